/*
 * Runs the program from its arguments to the end of the event loop. The order matters: the core is
 * loaded first and may handle the start itself, then the arguments are filtered and a running
 * instance is offered them. Only a start that nobody else took builds the engine, the channels,
 * the window and the app. At the end a main window's process begins to listen, so that later
 * starts can be handed to it.
 */
#include "posix_runner.h"

#include "account_storage.h"
#include "core_library.h"
#include "host_channel.h"
#include "single_instance.h"
#include "startup_logic.h"

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "shell/app_entry.h"
#include "shell/launch.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QScreen>

#include <cstdio>

Q_LOGGING_CATEGORY(lcRunner, "tavelin.runner")

namespace tavelin::runner {

namespace {

// Windows error ERROR_NOT_SUPPORTED: the tool mode's result on this system.
constexpr int kErrorNotSupported = 50;

// Leaves out the program name at index 0. An invalid argument keeps its place as an empty text, so
// those after it do not shift.
std::vector<std::string> runnerArguments(int argc, char **argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Like an unconvertible argument on Windows: it travels on as an empty text.
        if (!isValidUtf8(arg))
            arg.clear();
        args.push_back(std::move(arg));
    }
    return args;
}

QStringList toQStringList(const std::vector<std::string> &texts)
{
    QStringList list;
    list.reserve(qsizetype(texts.size()));
    for (const std::string &text : texts)
        list.append(QString::fromStdString(text));
    return list;
}

// A point outside every screen falls back to the primary one; nullopt means there is no screen at
// all.
std::optional<WorkArea> workAreaAt(const QPoint &point)
{
    QScreen *screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    const QRect area = screen->availableGeometry();
    // Right and bottom lie one past the area. QRect::right() would be one less: for left 0 and
    // width 1920 it is 1919, while the sum gives 1920.
    return WorkArea{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
}

// Works in two passes: the frame is first chosen for the screen at the origin, then fitted to the
// screen that holds its centre, which may be another one. At x = 10 and width 1280 the centre is
// at 650.
Frame firstWindowFrame()
{
    const Frame frame = initialFrame(workAreaAt(QPoint(0, 0)));
    const QPoint centre(int(int32_t(frame.x) + int32_t(frame.width) / 2), int(int32_t(frame.y) + int32_t(frame.height) / 2));
    return fitFrame(frame, workAreaAt(centre));
}

void bringForward(QWidget *window)
{
    // Comes first because it also ends the minimised state, in which raising the window would show
    // nothing.
    window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace

int runPosixProgram(int argc, char **argv)
{
    // Tested before the core is loaded, so this answer does not depend on the library being
    // present.
    if (argc > 1 && std::string_view(argv[1]) == kServiceControlSwitch) {
        std::fprintf(stderr, "Services are a Windows feature; this system has none to control.\n");
        std::fprintf(stderr, "Quillon service control failed with Windows error %d\n", kErrorNotSupported);
        return kErrorNotSupported;
    }

    CoreLibrary core;
    if (!core.load(programFolder())) {
        std::printf("%s\n", qPrintable(core.error()));
        std::fflush(stdout);
        return 1;
    }
    const std::optional<std::vector<std::string>> coreTexts = core.startupTexts();
    if (!coreTexts)
        return 0;

    // Must run before QApplication is built, which removes the options it knows from argc and
    // argv. Every later decision uses this filtered list, not argv.
    const std::vector<std::string> args = applyInstallFilter(runnerArguments(argc, argv), core.installationDisabled());
    const QString appName = core.appName();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kDefaultAppName.data(), kDefaultAppName.size()));
    // No display name: the platform would append it to every window title,
    // and the titles name the program already ("Tavelin - Install").

    const WindowKind kind = windowKindFor(args);
    std::unique_ptr<SingleInstance> instance;
    // Without a private folder instance stays null: the start goes on, but neither hands over nor
    // listens.
    if (const std::optional<QString> folder = ensurePrivateFolder(defaultInstanceFolder())) {
        instance = std::make_unique<SingleInstance>(instanceSocketPath(*folder, appName));
        // A start that is to be its own instance skips the handover and never contacts the socket.
        if (decideInstance(true, args) != InstanceDecision::NewInstance) {
            switch (instance->handOver(toQStringList(args))) {
            case SingleInstance::HandOver::Taken:
                qCDebug(lcRunner) << "handed the start over to the running instance";
                return 1;
            case SingleInstance::HandOver::NoAnswer:
                // A main window runs: a second one would take its place.
                std::fprintf(stderr, "The running instance did not answer; this start ends.\n");
                return 1;
            // Nobody serves the socket, so this process carries on and may serve it itself further
            // down.
            case SingleInstance::HandOver::NoInstance:
                break;
            }
        }
    }

    // The core's texts join only here, after the handover, so a running instance receives the
    // arguments without them.
    const QStringList entryArgs = toQStringList(entryArguments(args, *coreTexts));
    quillon::engine::Engine engine;
    QtCursorControl cursor;
    openHostChannel(engine.methodChannel(QLatin1String(kHostChannelName)), cursor);
    KeyFileStore accountStore(defaultAccountFolder());
    AccountStorage accountStorage(accountStore);
    openAccountStorageChannel(engine.methodChannel(QLatin1String(kAccountStorageChannelName)), accountStorage);

    QMainWindow window;
    window.setWindowTitle(QString::fromStdU16String(windowTitle(appName.toStdU16String(), kind)));
    const Frame frame = firstWindowFrame();
    window.setGeometry(int(int32_t(frame.x)), int(int32_t(frame.y)), int(frame.width), int(frame.height));

    AppEntry entry;
    entry.entryArguments = entryArgs;
    entry.window = &window;
    entry.engine = &engine;
    entry.core = &core.library();
    // The entry holds plain pointers to locals of this function. A null result ends the program
    // with 1 before the event loop starts.
    std::unique_ptr<App> appInstance = tavelinAppMain(entry);
    if (!appInstance)
        return 1;
    // Links and "--password" carry secrets.
    qCDebug(lcRunner) << "started" << window.windowTitle() << "with" << quillon::shell::redactedArguments(entryArgs);

    // Only the main window's own process takes later starts: a main-kind
    // window started beside it ("--cm" or "--install" further on) does not.
    if (instance && kind == WindowKind::Main && !allowsSecondInstance(args) && instance->listen()) {
        // Connecting after listen loses nothing, since new connections are reported by the event
        // loop, which starts only at exec. The window is the context object, so both connections
        // end with it.
        QObject::connect(instance.get(), &SingleInstance::showRequested, &window, [&window] { bringForward(&window); });
        QObject::connect(instance.get(), &SingleInstance::commandLineReceived, &window,
                         [&appInstance](const QStringList &arguments) { appInstance->handleCommandLine(arguments); });
    }

    const int code = app.exec();
    // The app was given pointers to the window, the engine and the core library, so it is
    // destroyed while all three still exist.
    appInstance.reset();
    return code;
}

} // namespace tavelin::runner
