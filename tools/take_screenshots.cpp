// Renders the app's windows on the stand-in core, and the frames of a
// simulated peer's displays, into PNG files for the README.
// Usage: take_screenshots OUTPUT_FOLDER
#include "app/app_parts.h"
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/qt_window_manager.h"
#include "input/input_model.h"
#include "input/trackpad_speed.h"
#include "remote/remote_page.h"
#include "remote/session_host_page.h"
#include "remote/toolbar/tab_toolbar_state.h"
#include "remote/toolbar/toolbar_buttons.h"
#include "remote/toolbar/toolbar_frame.h"
#include "cm/chat_model.h"
#include "cm/cm_file_model.h"
#include "cm/file_transfer_log_page.h"
#include "files/file_controller.h"
#include "files/file_manager_view.h"
#include "files/file_model.h"
#include "shell/launch.h"
#include "ui/overlay_dialog_manager.h"
#include "dialogs/dialog_text_field.h"
#include "home/desktop_home_page.h"
#include "home/permanent_password_dialog.h"
#include "shell/desktop_tab_page.h"
#include "shell/state_global.h"
#include "ui/menu_entry.h"
#include "ui/msg_box.h"
#include "remote/toolbar/toolbar_keyboard_menu.h"
#include "remote/toolbar/toolbar_monitor_menu.h"
#include "directory/user_model.h"
#include "session/ffi.h"
#include "settings/desktop_about_page.h"
#include "settings/desktop_setting_page.h"
#include "settings/network_tab.h"
#include "settings/safety_tab.h"
#include "settings/install_page.h"
#include "settings/update_download.h"
#include "engine/folder_picker.h"
#include "session/ffi_model.h"
#include "shell/connect.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_view.h"
#include "shell/app_entry.h"
#include "shell/app_start.h"
#include "ui/desktop_tab_controller.h"
#include "ui/my_theme.h"
#include "ui/text_controller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QMainWindow>
#include <QScrollArea>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QMap>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

// Runs a nested event loop for the given time. Unlike a sleep it lets timers, painting, coroutines
// and the core's events go on, which is how windows, dialogs and sessions get ready between the
// steps of this tool. The times passed in are allowances and not signals; where a state can be
// tested for, settleUntil is used instead.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// prepare runs once the window has started, before the picture is taken.
bool shoot(const QString &file, const QStringList &args, const QString &theme, QSize size,
           const std::function<void(quillon::engine::Engine &)> &prepare = {})
{
    // The engine, the window and the two window helpers are declared before the app that holds
    // pointers to them, so the app is destroyed first.
    quillon::engine::Engine engine;
    QMainWindow window;
    window.resize(size);
    quillon::engine::QtWindowManager windowManager(&window, 0);
    quillon::engine::QtWindowSize windowSize(&window);
    const QString core = QCoreApplication::applicationDirPath() + QStringLiteral("/libquillon.so");
    quillon::shell::WindowApp app({&window, &engine, &windowManager, &windowSize, core, {}});
    // The theme is the user's stored choice, read at start.
    {
        // A separate engine writes the theme, because the option must be in the configuration
        // before app.main reads it. The block ends its life before the real program starts; what
        // carries over is the configuration both engines use.
        quillon::engine::Engine setup;
        quillon::PlatformFFI::install(setup, core);
        bool done = false;
        // The coroutine uses its captures after it has been suspended, so the lambda must be a
        // named local that lives until done is set. Calling it as a temporary would leave the
        // resumed body with a destroyed closure.
        auto store = [&]() -> QCoro::Task<void> {
            co_await quillon::PlatformFFI::instance(setup).init(QStringLiteral("main"));
            co_await quillon::PlatformFFI::instance(setup).ffiBind().mainSetLocalOption(QStringLiteral("theme"), theme);
            done = true;
        };
        // Runs up to its first suspension. The loop below then hands events to it until both steps
        // are finished, sleeping while there are none.
        store();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    app.main(args);
    settle(1500);
    if (prepare)
        prepare(engine);
    // Sized a second time because the program's start or the prepared steps may have changed the
    // size; the short wait lets the layout follow before the grab.
    window.resize(size);
    settle(300);
    const bool saved = window.grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    return saved;
}

// The program's own entry with a link-derived switch: the session window it
// opens is the picture.
bool shootSessionWindow(const QString &file, const QStringList &args, QSize size,
                        const std::function<void(QWidget &)> &prepare = {}, int settleMs = 2000)
{
    // The core is expected beside this executable. Without it there is no session to show, so the
    // shot fails before a window is made.
    QLibrary core(QCoreApplication::applicationDirPath() + QStringLiteral("/libquillon.so"));
    if (!core.load())
        return false;
    quillon::engine::Engine engine;
    QMainWindow window;
    tavelin::AppEntry entry{args, &window, &engine, &core};
    // The returned value is kept until the function ends, so what the entry set up is still there
    // while the session window is drawn.
    auto app = tavelin::tavelinAppMain(entry);
    settle(settleMs);
    // Takes the first visible main window that is not the one made above and returns from inside
    // the loop. Any further window is left alone, and reaching the end of the loop means that no
    // session window was opened in the time given.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top == &window || !top->isVisible() || !qobject_cast<QMainWindow *>(top))
            continue;
        // Sized before prepare runs, because the prepared steps may work with positions in the
        // window, as the toolbar drags do. Menus and dialogs opened by prepare then get a longer
        // wait than a plain window needs.
        top->resize(size);
        if (prepare)
            prepare(*top);
        settle(prepare ? 1500 : 300);
        const bool saved = top->grab().save(file);
        std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
        return saved;
    }
    std::printf("no session window for %s\n", qPrintable(args.join(QLatin1Char(' '))));
    return false;
}

// Null when the window holds no remote page, for instance when the session did not get that far.
// The callers then skip their steps, and the window is still photographed as it is.
quillon::remote::RemotePage *remotePage(QWidget &top)
{
    return top.findChild<quillon::remote::RemotePage *>();
}

// A local option of the running program (the whole tool shares one configuration).
void setLocalOption(QWidget &top, const QString &key, const QString &value)
{
    // Waits until the core has taken the value, so that a menu opened right afterwards finds it.
    // Without a remote page nothing is stored.
    if (auto *page = remotePage(top))
        QCoro::waitFor(page->ffi()->core().mainSetLocalOption(key, value));
}

// The page's toolbar pinned, so that it stays expanded; the pin rebuilds the bar.
quillon::remote::RemoteToolbar *pinnedToolbar(QWidget &top)
{
    auto *page = remotePage(top);
    if (!page || !page->toolbar())
        return nullptr;
    // switchPin toggles, so the current state is tested first: a second call on a pinned toolbar
    // would unpin it. The toolbar is asked for again after the wait, since the pin rebuilds it and
    // an earlier pointer could be stale.
    if (!page->toolbarState()->pin.value()) {
        page->toolbarState()->switchPin();
        settle(300);
    }
    return page->toolbar();
}

// The panel of the page's own toolbar control with this object name, opened.
quillon::remote::IconSubmenuButton *openToolbarPanel(QWidget &top, const QString &name)
{
    auto *toolbar = pinnedToolbar(top);
    if (!toolbar)
        return nullptr;
    // Looked up by object name in the freshly pinned toolbar. A control that is not there is
    // reported by name, but the picture is still taken, so watch the output as well as the exit
    // code.
    auto *button = toolbar->findChild<quillon::remote::IconSubmenuButton *>(name);
    if (!button) {
        std::printf("no toolbar control %s\n", qPrintable(name));
        return nullptr;
    }
    button->openPanel();
    return button;
}

// Mouse events on the toolbar's drag handle, at window positions.
void sendHandleMouse(QWidget &handle, QEvent::Type type, QPoint windowPosition)
{
    // The position is given in the window's coordinates and turned into global and then handle
    // coordinates for each event. The handle may move while it is dragged, so its own coordinates
    // would not be a fixed reference.
    QWidget *top = handle.window();
    const QPointF global = top->mapToGlobal(QPointF(windowPosition));
    // Qt reports the buttons still down after the event: none once the left button is released,
    // the left one during press and move.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, handle.mapFromGlobal(global), global, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&handle, &event);
}

// Carries the drag handle to a window position, dropping it there or not.
void dragToolbarHandle(QWidget &top, QPoint to, bool drop)
{
    auto *toolbar = pinnedToolbar(top);
    QWidget *handle = toolbar ? toolbar->dragHandle() : nullptr;
    if (!handle)
        return;
    // The drag starts from the middle of the handle, expressed in the window's coordinates like
    // the target.
    const QPoint from = handle->mapTo(&top, handle->rect().center());
    sendHandleMouse(*handle, QEvent::MouseButtonPress, from);
    // Moves in eight equal steps, so the toolbar sees a drag and not one jump. With a way of 400
    // by 80 pixels the moves are 50 by 10 each, and the eighth lands exactly on the target.
    constexpr int steps = 8;
    for (int i = 1; i <= steps; ++i)
        sendHandleMouse(*handle, QEvent::MouseMove, from + (to - from) * i / steps);
    // Without the release the drag stays in progress, which keeps the docking preview on screen
    // for the picture.
    if (drop)
        sendHandleMouse(*handle, QEvent::MouseButtonRelease, to);
}

// A request to the stand-in core's test control (this device's simulated state).
void simControl(const QByteArray &request)
{
    // Loading the library again in the same process gives the instance already loaded, so the
    // request reaches the state the running windows see.
    QLibrary core(QCoreApplication::applicationDirPath() + QStringLiteral("/libquillon.so"));
    if (!core.load())
        return;
    using Control = char *(*)(const char *);
    using Release = void (*)(char *);
    // Both functions are looked up before either is used. A core without them makes the request do
    // nothing, without a message.
    auto control = reinterpret_cast<Control>(core.resolve("quillon_sim_control"));
    auto release = reinterpret_cast<Release>(core.resolve("quillon_sim_free"));
    // The answer is memory of the core and goes back through the core's own release function. Its
    // content is ignored, so a refused request goes unnoticed here.
    if (control && release)
        release(control(request.constData()));
}

// Usable directly as the prepare step of shoot. When the program has registered no tab controller,
// the window stays on the tab it started with.
void showHomeTab(quillon::engine::Engine &engine)
{
    if (auto tabs = engine.registry().find<quillon::shell::DesktopTabController>())
        tabs->jumpToByKey(QStringLiteral("Home"));
}

// The permanent password dialog over the settings' safety page, after OK
// with eight lower-case letters: two rules fail and the error line shows.
void showPermanentPasswordError(quillon::engine::Engine &engine)
{
    quillon::shell::DesktopTabPage::switch2page(engine, quillon::settings::SettingsTabKey::safety);
    settle(300);
    // This has to return while the dialog is still open, because the steps below fill it in and
    // press its button.
    QCoro::waitFor(quillon::home::setPasswordDialog(engine));
    settle(300);
    QWidget *overlay = quillon::shell::rootOverlay(engine);
    if (!overlay)
        return;
    // The same text goes into both fields, so the two agree and the error shown comes from the
    // password rules and not from a mismatch.
    for (const char *name : {"password", "confirmation"}) {
        if (auto *field = overlay->findChild<quillon::dialogs::DialogTextField *>(QLatin1String(name)))
            field->controller()->setText(QStringLiteral("abcdefgh"));
    }
    // The button is found by its object name. The click runs the dialog's own check, as a user's
    // click would.
    if (auto *ok = overlay->findChild<QAbstractButton *>(QStringLiteral("OK")))
        ok->click();
}

// The proxy dialog after OK with a port above 65535: the core's answer
// under "Server".
void showProxyError(quillon::engine::Engine &engine)
{
    quillon::shell::DesktopTabPage::switch2page(engine, quillon::settings::SettingsTabKey::network);
    settle(300);
    auto ffi = engine.registry().find<quillon::session::FFI>();
    if (!ffi)
        return;
    // The dialog is opened through the session object's dialog manager, so that object must
    // already be in the registry; without it the shot shows just the Network page.
    QCoro::waitFor(quillon::settings::changeSocks5Proxy(ffi->dialogManager()));
    settle(300);
    QWidget *overlay = quillon::shell::rootOverlay(engine);
    if (!overlay)
        return;
    // 99999 does not fit a 16-bit port number, whose highest value is 65535. The address is
    // otherwise well formed, so the port is what there is to object to.
    if (auto *field = overlay->findChild<quillon::dialogs::DialogTextField *>(QStringLiteral("proxy")))
        field->controller()->setText(QStringLiteral("socks5://proxy.example:99999"));
    if (auto *field = overlay->findChild<quillon::dialogs::DialogTextField *>(QStringLiteral("username")))
        field->controller()->setText(QStringLiteral("me"));
    if (auto *ok = overlay->findChild<QAbstractButton *>(QStringLiteral("OK")))
        ok->click();
    // The answer comes back through the event loop after the click, so the error line needs this
    // time to appear.
    settle(500);
}

// The settings tab at one of its pages.
std::function<void(quillon::engine::Engine &)> showSettings(quillon::settings::SettingsTabKey page)
{
    // The page is captured by value, since the function returned here runs later, inside shoot,
    // when the argument of showSettings no longer exists.
    return [page](quillon::engine::Engine &engine) {
        quillon::shell::DesktopTabPage::switch2page(engine, page);
        settle(300);
    };
}

// The Security tab, unlocked by the simulated super-user permission, with
// the row named scrolled into view.
std::function<void(quillon::engine::Engine &)> showUnlockedSecurity(const char *row)
{
    // Captures the pointer and not the text, so row must stay valid until the step has run. The
    // callers pass string literals, which do.
    return [row](quillon::engine::Engine &engine) {
        quillon::shell::DesktopTabPage::switch2page(engine, quillon::settings::SettingsTabKey::safety);
        settle(300);
        quillon::settings::SafetyTab *tab = nullptr;
        // The windows are searched in turn and the first Security tab found is kept. Without one
        // the step ends, and the picture shows the window as it is.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (!tab)
                tab = top->findChild<quillon::settings::SafetyTab *>();
        }
        if (!tab)
            return;
        // The unlock has to finish first: the row is then searched for in the unlocked page, after
        // a wait in which it can be laid out.
        QCoro::waitFor(tab->unlock());
        settle(500);
        auto *scroll = tab->findChild<QScrollArea *>();
        // The row is looked up by object name inside the scrolled content. The margins of 0 scroll
        // just far enough to show it; an unknown name leaves the page at its top.
        if (QWidget *target = scroll ? scroll->widget()->findChild<QWidget *>(QLatin1String(row)) : nullptr)
            scroll->ensureWidgetVisible(target, 0, 0);
        settle(200);
    };
}

// The settings of an incoming-only build: the classic look, without Display.
bool shootClassicSettings(const QString &file)
{
    // Set by the inner window's own save. The main window's picture is a by-product in the
    // temporary folder, so the result of shoot is not used; saved stays false if the inner part is
    // not reached.
    bool saved = false;
    shoot(QDir::temp().filePath(QStringLiteral("tavelin-main.png")), {}, QStringLiteral("light"), QSize(900, 560),
          [&](quillon::engine::Engine &engine) {
              quillon::shell::SettingsTabsBuild build;
              build.incomingOnly = true;
              // The tab list of the incoming-only build goes into the registry under its tag
              // before the settings page is built, so the page is made with those tabs.
              engine.registry().put(std::make_shared<QList<quillon::settings::SettingsTabKey>>(quillon::shell::settingsTabKeys(build)),
                                    QString::fromLatin1(quillon::shell::kSettingsTabKeysTag), true);
              // A second window inside the prepared step. Being a local, it is destroyed with its
              // page before the step returns, while the engine it was built on still exists.
              QMainWindow window;
              quillon::shell::MyTheme::apply(&window, quillon::shell::ThemeMode::light);
              window.setCentralWidget(new quillon::settings::DesktopSettingPage(engine, quillon::shell::SettingsPageArgs{}));
              window.resize(quillon::shell::getIncomingOnlySettingsSize());
              window.show();
              settle(800);
              saved = window.grab().save(file);
              std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
          });
    return saved;
}

// Opens the notices over the About page. The call's result is not waited for, as the dialog has to
// stay open for the picture; the last wait gives it time to be drawn.
void showOpenSourceNotices(quillon::engine::Engine &engine)
{
    quillon::shell::DesktopTabPage::switch2page(engine, quillon::settings::SettingsTabKey::about);
    settle(300);
    if (auto ffi = engine.registry().find<quillon::session::FFI>())
        quillon::settings::showDesktopOpenSourceNotices(ffi->dialogManager());
    settle(300);
}

// The home tab of an incoming-only build: its pane in a window of the size
// the pane asks for. extra runs before the picture (a newer version).
bool shootIncomingOnlyHome(const QString &file, const QString &theme, const std::function<void(quillon::engine::Engine &)> &extra = {})
{
    // Lives outside the prepared step so that the window has an owner from the moment it is made,
    // but it is emptied inside that step, before the engine goes away.
    std::unique_ptr<QWidget> pane;
    bool saved = false;
    shoot(QDir::temp().filePath(QStringLiteral("tavelin-main.png")), {}, theme, QSize(900, 560), [&](quillon::engine::Engine &engine) {
        // Runs before the home page is built, so that the page already sees a state set here, such
        // as the address of a newer version.
        if (extra)
            extra(engine);
        quillon::shell::HomePageArgs args;
        args.workspaceLayout = false;
        args.build.incomingOnly = true;
        auto ffi = engine.registry().find<quillon::session::FFI>();
        if (!ffi)
            return;
        auto *window = new QMainWindow;
        pane.reset(window);
        quillon::shell::MyTheme::apply(window, theme == QLatin1String("dark") ? quillon::shell::ThemeMode::dark : quillon::shell::ThemeMode::light);
        auto *home = new quillon::home::DesktopHomePage(engine, ffi, args);
        window->setCentralWidget(home);
        // Starts at the fixed size less 11 by 38 pixels. Once laid out, the page is told to work
        // out the size it needs, and the window then takes that one.
        window->resize(quillon::shell::getIncomingOnlyHomeSize() - QSize(11, 38));
        window->show();
        settle(800);
        home->updateWindowSize();
        window->resize(quillon::shell::incomingOnlyHomeSize());
        settle(500);
        saved = window->grab().save(file);
        std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
        // Destroys the window and its home page now: the engine and the session object they use
        // belong to the surrounding shoot and are gone after it returns.
        pane.reset();
    });
    return saved;
}

// The first frame of each display of the three-display demo peer, as the
// stand-in core hands it over.
// The install window with folder chosen through "Change Path", then
// "Accept and Install" pressed: the folder check's dialog, or the core's refusal.
std::function<void(quillon::engine::Engine &)> installInto(const QString &folder)
{
    return [folder](quillon::engine::Engine &engine) {
        // A picker that answers with the given folder, so no file dialog of the system opens and
        // waits for a user. It must be registered before "Change Path" is pressed.
        auto picker = std::make_shared<quillon::engine::FakeFolderPicker>();
        picker->answer = folder;
        engine.registry().put<quillon::engine::FolderPicker>(picker, QString(), true);
        QWidget *overlay = quillon::shell::rootOverlay(engine);
        // The install page is looked for in the root overlay. If either is missing, neither button
        // is pressed and the plain window is photographed.
        auto *body = overlay ? overlay->findChild<quillon::settings::InstallPageBody *>() : nullptr;
        if (!body)
            return;
        body->changePathButton()->click();
        // The chosen folder arrives through the event loop, so it is given time to reach the page
        // before the install button is pressed with it.
        settle(300);
        body->installButton()->click();
        settle(500);
    };
}

// The install window in both themes, the folder check's warning and the core's refusal.
bool shootInstallWindow(const QDir &out)
{
    // Holds the folders offered to the installer. It is declared first and removed on return, so
    // the paths are valid during all four shots.
    QTemporaryDir folders;
    // Prepares the two cases: "used" already holds a Tavelin folder with a file named tavelin in
    // it, which brings up the warning, and "plain" is an empty file where a folder is expected,
    // which leads to the core's refusal. Opening for writing is enough to create the files, and
    // the temporary QFile objects close them at once.
    QDir(folders.path()).mkpath(QStringLiteral("used/Tavelin"));
    QFile(folders.filePath(QStringLiteral("used/Tavelin/tavelin"))).open(QIODevice::WriteOnly);
    QFile(folders.filePath(QStringLiteral("plain"))).open(QIODevice::WriteOnly);
    const QStringList install{QStringLiteral("--install")};
    bool ok = shoot(out.filePath(QStringLiteral("install.png")), install, QStringLiteral("light"), QSize(800, 600));
    ok &= shoot(out.filePath(QStringLiteral("install-dark.png")), install, QStringLiteral("dark"), QSize(800, 600));
    ok &= shoot(out.filePath(QStringLiteral("install-warning.png")), install, QStringLiteral("light"), QSize(800, 600),
                installInto(folders.filePath(QStringLiteral("used"))));
    ok &= shoot(out.filePath(QStringLiteral("install-error.png")), install, QStringLiteral("dark"), QSize(800, 600),
                installInto(folders.filePath(QStringLiteral("plain"))));
    return ok;
}

// Talks to the core directly, without a window or a session page. The stream's listener collects
// sizes and first frames, the loop below it waits for three of them, and the session is closed
// before the files are written.
bool shootSimulatedDisplays(const QDir &out)
{
    QLibrary core(QCoreApplication::applicationDirPath() + QStringLiteral("/libquillon.so"));
    if (!core.load())
        return false;
    auto getRgba = reinterpret_cast<session_get_rgba_fn>(core.resolve("session_get_rgba"));
    quillon::engine::Engine engine;
    quillon::QuillonImpl api(engine, quillon::QuillonWire::lookupIn(core));
    const QString peer = QStringLiteral("100000006");
    const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Kept as UTF-8 bytes because the pixel function takes a C string, and made once because the
    // listener needs it for each frame.
    const QByteArray sessionText = session.toUtf8();
    api.sessionAddSync(session, peer, false, false, false, false, false, QString(), false, QString(), false, std::nullopt, QString());
    // Filled from the switch_display events and keyed by display number. A frame brings no size of
    // its own, so the size must be known before its pixels can be read.
    QMap<int64_t, QSize> sizes;
    QMap<int64_t, QImage> frames;
    // The listener runs from the event loop and writes to the locals above through references, so
    // the stream has to be cancelled before they go out of scope.
    auto stream = api.sessionStart(session, peer).listen([&](quillon::EventToUI item) {
        if (const auto *event = std::get_if<quillon::EventToUI_Event>(&item)) {
            const QJsonObject e = QJsonDocument::fromJson(event->field0.toUtf8()).object();
            const QString name = e[QStringLiteral("name")].toString();
            // Once the peer has described itself, displays 0, 1 and 2 are requested together; the
            // loop below counts on a frame from each of them.
            if (name == QLatin1String("peer_info"))
                api.sessionSwitchDisplay(true, session, {0, 1, 2});
            // The event carries its numbers as text, hence the way through toString before the
            // conversion.
            if (name == QLatin1String("switch_display"))
                sizes[e[QStringLiteral("display")].toString().toLongLong()] =
                    QSize(e[QStringLiteral("width")].toString().toInt(), e[QStringLiteral("height")].toString().toInt());
            return;
        }
        const auto *frame = std::get_if<quillon::EventToUI_Rgba>(&item);
        if (!frame)
            return;
        const int64_t display = frame->field0;
        const QSize size = sizes.value(display);
        const uint64_t bytes = api.sessionGetRgbaSize(session, static_cast<uint64_t>(display));
        const uint8_t *pixels = getRgba(sessionText.constData(), static_cast<int32_t>(display));
        // Keeps the first frame of a display, and only when the buffer has four bytes for each
        // pixel of the announced size: 1920 by 1080 needs 8294400 bytes. A frame that does not fit
        // its size is passed over and a later one is taken. The copy is needed because this QImage
        // merely points into the core's buffer.
        if (!frames.contains(display) && pixels && bytes == uint64_t(size.width()) * size.height() * 4)
            frames[display] = QImage(pixels, size.width(), size.height(), size.width() * 4, QImage::Format_RGBA8888).copy();
        // Tells the core that this frame is done with, also when it was not kept. It must come
        // after the copy, since the buffer may be filled again from here on.
        api.sessionNextRgba(session, static_cast<uint64_t>(display));
    });
    // Gives up after ten seconds, so a peer that sends fewer frames cannot hang the tool. The
    // frames that did arrive are still written, but the result is then false.
    const QDeadlineTimer deadline(10000);
    while (frames.size() < 3 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // Stops the listener first, so no event reaches it while the session is being closed.
    stream.cancel();
    bool closed = false;
    // A named local for the same reason as the coroutine in shoot: its closure must outlive the
    // suspension until closed is set.
    auto close = [&]() -> QCoro::Task<void> {
        co_await api.sessionClose(session);
        closed = true;
    };
    close();
    while (!closed)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    bool ok = frames.size() == 3;
    for (auto it = frames.cbegin(); it != frames.cend(); ++it) {
        const QString file = out.filePath(QStringLiteral("sim-display-%1.png").arg(it.key()));
        const bool saved = it.value().save(file);
        std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
        ok &= saved;
    }
    return ok;
}

// One pane of a file-transfer session with the demo peer 100000001 (a
// Windows computer): its drive list, with the drive menu open.
bool shootFilePane(const QString &file, quillon::shell::ThemeMode mode)
{
    quillon::engine::Engine engine;
    // The window's number and type are set before the core is installed and initialised, so this
    // engine stands for a file-transfer window from the start.
    engine.setWindowId(2);
    quillon::shell::WindowGlobals::of(engine).thisDesktopType = quillon::shell::DesktopType::fileTransfer;
    quillon::PlatformFFI::install(engine, QCoreApplication::applicationDirPath() + QStringLiteral("/libquillon.so"));
    QCoro::waitFor(quillon::PlatformFFI::instance(engine).init(QStringLiteral("file transfer")));
    // Two session objects: this one is registered as the window's own, while the one below carries
    // the connection to the peer and is handed to the view directly.
    auto windowSession = quillon::session::FFI::create(engine);
    engine.registry().put(windowSession);
    auto ffi = quillon::session::FFI::create(engine);
    quillon::session::StartArguments arguments;
    arguments.isFileTransfer = true;
    ffi->start(QStringLiteral("100000001"), arguments);
    const auto model = quillon::files::FileModel::of(*ffi);
    if (!model)
        return false;
    // Declared after the session objects, so the window and the view in it are destroyed before
    // them.
    QMainWindow window;
    window.resize(620, 520);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(12, 12, 12, 12);
    auto *view = new quillon::files::FileManagerView(engine, model->remoteController(), ffi);
    column->addWidget(view);
    window.setCentralWidget(body);
    quillon::shell::MyTheme::apply(&window, mode);
    // Gives the session's dialogs a window to appear over. It is set before the long wait in which
    // the connection comes up.
    ffi->dialogManager().setOverlayState(&window);
    window.show();
    settle(2500);
    // The root of a Windows peer is its list of drives. The listing is waited for, so the drive
    // menu opens over a filled pane.
    QCoro::waitFor(model->remoteController().openDirectory(QStringLiteral("/")));
    settle(300);
    view->showDriveMenu();
    settle(800);
    const bool saved = window.grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    // The file model is closed before the session it works through, and the last wait lets the
    // closing run out while the engine still exists.
    QCoro::waitFor(model->close());
    QCoro::waitFor(ffi->close());
    settle(300);
    return saved;
}

// The controlled side's file log with each kind of entry: a file sent and
// one being received, a removal, a new folder and a rename.
bool shootCmFileLog(const QString &file, quillon::shell::ThemeMode mode)
{
    using namespace std::chrono_literals;
    quillon::engine::Engine engine;
    // The model's clock reads this variable, so time stands still until the code moves it, and the
    // picture does not depend on how fast the tool runs. It is declared before the model, whose
    // clock refers to it.
    std::chrono::milliseconds now{0};
    auto model = std::make_shared<quillon::cm::CmFileModel>(std::weak_ptr<quillon::cm::SessionParent>(), [&now] { return now; });
    model->ensureLog(1);
    // Builds the event in the form the model takes: the record is packed as JSON text under a key
    // naming its kind, inside the outer map, and not as a nested object.
    const auto event = [&model](const char *key, const QJsonObject &record) {
        model->onFileTransferLog({{"name", "cm_file_transfer_log"},
                                  {QLatin1String(key), QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact))}});
    };
    // A finished transfer: finishedSize and transferred both equal the total of 4718592 bytes, and
    // done is set.
    const QJsonObject sent{{"connId", 1}, {"id", 1}, {"dataSource", "reports/2026-q3.pdf"}, {"isRemote", true}, {"totalSize", 4718592},
                           {"finishedSize", 4718592}, {"transferred", 4718592}, {"done", true}};
    // Begins at zero bytes and is sent again below with the same id 2, so the second event updates
    // this entry.
    QJsonObject received{{"connId", 1}, {"id", 2}, {"dataSource", "photos/holiday.zip"}, {"isRemote", false}, {"totalSize", 52428800},
                         {"finishedSize", 0}, {"transferred", 0}};
    event("transfer", sent);
    event("transfer", received);
    event("remove", QJsonObject{{"connId", 1}, {"id", 3}, {"path", "old/notes.txt"}});
    event("create_dir", QJsonObject{{"connId", 1}, {"id", 4}, {"path", "projects/new"}, {"dir", true}});
    event("rename", QJsonObject{{"connId", 1}, {"path", "draft.txt"}, {"newName", "final.txt"}});
    // One second passes on the model's clock between the two events of the running transfer. It
    // then stands at 20971520 of 52428800 bytes, which is 40 percent, with 1153434 bytes, about
    // 1.1 MiB, counted as transferred.
    now += 1s;
    received[QStringLiteral("finishedSize")] = 20971520;
    received[QStringLiteral("transferred")] = 1153434;
    event("transfer", received);
    model->updateCurrentClientId(1);
    QMainWindow window;
    window.resize(300, 490);
    window.setCentralWidget(new quillon::cm::FileTransferLogPage(engine, model));
    quillon::shell::MyTheme::apply(&window, mode);
    window.show();
    settle(300);
    const bool saved = window.grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    return saved;
}

// The connection-manager window over visitors of the stand-in core, each
// arriving through its test control before the prepared steps run. The
// visitors go again afterwards.
bool shootCm(const QString &file, const QString &theme, QSize size, const QList<QByteArray> &visitors,
             const std::function<void(quillon::engine::Engine &)> &prepare = {})
{
    // Starts from a core without visitors, so those of an earlier picture do not show up in this
    // one.
    simControl(R"({"op":"reset"})");
    // Both captures are references; that holds because shoot runs the step before it returns.
    return shoot(file, {QStringLiteral("--cm")}, theme, size, [&visitors, &prepare](quillon::engine::Engine &engine) {
        // The visitor is JSON text already, so it is placed in the request as it stands, without
        // quotes or escaping. A malformed visitor would spoil the whole request.
        for (const QByteArray &visitor : visitors)
            simControl(R"({"op":"visitor_arrive","visitor":)" + visitor + "}");
        settle(1500);
        if (prepare)
            prepare(engine);
    });
}

// The connection manager's side page with a file client's log.
void openCmFileLog(quillon::engine::Engine &engine)
{
    // This is a toggle, so it opens the page only when the page is closed, as it is in a freshly
    // started window.
    if (auto ffi = engine.registry().find<quillon::session::FFI>())
        QCoro::waitFor(ffi->chatModel->toggleCMFilePage());
    settle(800);
}

// A widget of the running program's windows, by type and name.
template<typename T>
T *findInWindows(const QString &name = {})
{
    // Without a name, a child of type T under any name matches. The first match in the order of
    // the windows wins, and null means that none has one yet, which lets the callers poll with it.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (T *found = top->findChild<T *>(name))
            return found;
    }
    return nullptr;
}

// Tests the condition about every 100 ms and returns as soon as it holds. It is tested before the
// deadline, so a state reached during the last pause still counts, and one that holds already
// costs no wait.
bool settleUntil(const std::function<bool()> &done, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        settle(100);
    }
    return true;
}

// The release server built beside this tool (with the tests), its key
// trusted through the stand-in's test control while it runs.
class ReleaseServerProcess
{
public:
    ~ReleaseServerProcess()
    {
        // Also runs when start failed or was never called; killing a process that is not running
        // does nothing. The wait is limited to three seconds, and the key is withdrawn so that the
        // core no longer accepts this server's releases.
        m_process.kill();
        m_process.waitForFinished(3000);
        simControl(R"({"op":"update_key","key":null})");
    }
    // The manifest's address; empty when the server is missing or silent.
    QString start(const QStringList &args)
    {
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/release_server");
        if (!QFileInfo(program).isExecutable()) {
            std::printf("no %s: build it for the update pictures\n", qPrintable(program));
            return {};
        }
        m_process.start(program, args);
        QString key;
        QString manifest;
        // One limit of ten seconds for the whole start, not for each line: every wait below gets
        // just the time that remains.
        const QDeadlineTimer deadline(10000);
        while (manifest.isEmpty() && !deadline.hasExpired()) {
            // Waits on the process itself, without an event loop. False means that the time is up
            // or the server has ended, and both leave the addresses empty.
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(deadline.remainingTime())))
                break;
            while (m_process.canReadLine()) {
                // Lines of exactly two words count, a name and its value; others are skipped. The
                // outer loop ends once the manifest is known, so the server has to print its key
                // before that line or together with it.
                const QList<QByteArray> words = m_process.readLine().trimmed().split(' ');
                if (words.size() != 2)
                    continue;
                if (words[0] == "public_key")
                    key = QString::fromLatin1(words[1]);
                else if (words[0] == "manifest")
                    manifest = QString::fromLatin1(words[1]);
            }
        }
        if (key.isEmpty() || manifest.isEmpty())
            return {};
        // The core must trust the key before the caller uses the address returned here. The
        // request is built with QJsonDocument, so the key is quoted properly.
        simControl(QJsonDocument(QJsonObject{{QStringLiteral("op"), QStringLiteral("update_key")}, {QStringLiteral("key"), key}})
                       .toJson(QJsonDocument::Compact));
        return manifest;
    }

private:
    QProcess m_process;
};

// The in-app update's dialogs over the main window: verifying the release
// (its answer held back), the download's progress, the prompt that starts
// the update, and a transfer cut half-way with its reason.
bool shootUpdateDialogs(const QDir &out)
{
    bool ok = true;
    const QSize size(1200, 800);
    ok &= shoot(out.filePath(QStringLiteral("update-verifying.png")), {}, QStringLiteral("light"), size, [](quillon::engine::Engine &engine) {
        showHomeTab(engine);
        // The answer to this operation is held back, so the dialog stays in its verifying state
        // however quickly the check would end. It has to be asked for before the update is
        // started.
        simControl(R"({"op":"hold_reply","operation":"main_get_common"})");
        quillon::settings::handleUpdate(engine, QStringLiteral("http://127.0.0.1:9/release.json"));
        settleUntil([] { return findInWindows<QProgressBar>(QStringLiteral("updateVerifying")) != nullptr; }, 5000);
    });
    // Lifts the hold after the picture; otherwise the stages below would wait for the same answer
    // and never get past verifying.
    simControl(R"({"op":"release_reply","operation":"main_get_common"})");

    // One picture: its file and theme, how the server is to behave, and the test that tells when
    // the state to be shown is reached.
    struct Stage
    {
        const char *file;
        const char *theme;
        QStringList serverArgs;
        std::function<bool()> reached;
    };
    // 8388608 bytes in pieces of 65536 make 128 pieces with a pause set between them, which
    // stretches the download so that it can be caught while it is running. The other stages need
    // no such pacing: they wait for the prompt or for the failure.
    const QList<Stage> stages{
        {"update-progress.png", "light", {QStringLiteral("--size"), QStringLiteral("8388608"), QStringLiteral("--piece"), QStringLiteral("65536"),
                                          QStringLiteral("--pause"), QStringLiteral("100")},
         [] {
             // The progress widget does not exist until the download begins, so the test has to
             // cope with null before it reads the bar.
             auto *progress = findInWindows<quillon::settings::UpdateProgress>();
             return progress && progress->barValue() > 250;
         }},
        // The count-down runs 5 s: the picture is taken within its first seconds.
        {"update-prompt.png", "light", {QStringLiteral("--size"), QStringLiteral("1048576")},
         [] { return findInWindows<quillon::shell::CountDownButton>() != nullptr; }},
        {"update-failed.png", "dark", {QStringLiteral("--size"), QStringLiteral("4194304"), QStringLiteral("--body"), QStringLiteral("cut")},
         [] { return findInWindows<QLabel>(QStringLiteral("updateFailureReason")) != nullptr; }},
    };
    for (const Stage &stage : stages) {
        // A server for each stage, made inside the loop: it is stopped and its key withdrawn
        // before the next one starts with its own key.
        ReleaseServerProcess server;
        const QString manifest = server.start(stage.serverArgs);
        // Without a server there is nothing to show. The stage counts as failed, and the remaining
        // ones are still tried.
        if (manifest.isEmpty()) {
            ok = false;
            continue;
        }
        bool reached = false;
        ok &= shoot(out.filePath(QLatin1String(stage.file)), {}, QLatin1String(stage.theme), size, [&](quillon::engine::Engine &engine) {
            showHomeTab(engine);
            quillon::settings::handleUpdate(engine, manifest);
            // When the state does not come within 15 seconds, the picture is taken all the same,
            // which helps to see where the update got stuck, but the run is reported as failed
            // below.
            reached = settleUntil(stage.reached, 15000);
        });
        if (!reached) {
            std::printf("the update did not reach the state of %s\n", stage.file);
            ok = false;
        }
    }
    return ok;
}

bool shootCmWindows(const QDir &out)
{
    // The visitors as the test control takes them. The first lacks the authorized flag and so
    // waits to be accepted; the other two arrive connected, the last with two uploads that run on
    // their own while the window is open.
    const QByteArray waiting = R"({"conn_id":1,"peer_id":"300000001","name":"Ada Lovelace"})";
    const QByteArray connected = R"({"conn_id":2,"peer_id":"300000002","name":"Bo Chen","authorized":true,)"
                                 R"("permissions":{"audio":false,"restart":false}})";
    const QByteArray files = R"({"conn_id":3,"peer_id":"300000003","name":"Di Files","kind":"file","authorized":true,)"
                             R"("timeline":[{"at_ms":0,"do":"upload","name":"report.pdf","size":3000000,"rate":600000},)"
                             R"({"at_ms":0,"do":"upload","name":"photos.zip","size":90000000,"rate":9000000}]})";
    // The visitor writes; the window comes back with its chat open.
    const auto chat = [](const char *conn) {
        return [conn](quillon::engine::Engine &) {
            // The number goes into the JSON without quotes, so conn must be the text of the
            // conn_id of a visitor that has already arrived.
            simControl(QByteArray(R"({"op":"visitor_do","conn_id":)") + conn + R"(,"do":"chat","text":"Hello! Could you open the report for me?"})");
            settle(1500);
        };
    };
    bool ok = true;
    ok &= shootCm(out.filePath(QStringLiteral("cm-waiting.png")), QStringLiteral("light"), QSize(300, 490), {waiting});
    ok &= shootCm(out.filePath(QStringLiteral("cm-connected.png")), QStringLiteral("light"), QSize(300, 490), {connected},
                  [](quillon::engine::Engine &) { settle(2000); });
    ok &= shootCm(out.filePath(QStringLiteral("cm-chat.png")), QStringLiteral("light"), QSize(700, 490), {connected}, chat("2"));
    ok &= shootCm(out.filePath(QStringLiteral("cm-file-log.png")), QStringLiteral("light"), QSize(700, 490), {files},
                  [](quillon::engine::Engine &engine) {
                      settle(1500);
                      openCmFileLog(engine);
                  });
    ok &= shootCm(out.filePath(QStringLiteral("cm-voice-call.png")), QStringLiteral("light"), QSize(300, 490), {connected},
                  [](quillon::engine::Engine &) {
                      simControl(R"({"op":"visitor_do","conn_id":2,"do":"voice_call"})");
                      settle(800);
                  });
    ok &= shootCm(out.filePath(QStringLiteral("cm-dark.png")), QStringLiteral("dark"), QSize(700, 490), {waiting, connected}, chat("2"));
    // Removes the last picture's visitors, since shootCm clears them at its start and not at its
    // end.
    simControl(R"({"op":"reset"})");
    return ok;
}

} // namespace

// A terminal view over a demo peer's shell: its printf of the 16 ANSI
// colours, the 256-colour cube, bold, underline, reverse and CJK text, with
// a selection over part of it.
bool shootTerminalColours(const QString &file)
{
    using namespace quillon;
    engine::Engine engine;
    engine.setWindowId(1);
    shell::WindowGlobals::of(engine).thisDesktopType = shell::DesktopType::terminal;
    auto platform = PlatformFFI::install(engine, QCoreApplication::applicationDirPath() + QStringLiteral("/libquillon.so"));
    QCoro::waitFor(platform->init(QStringLiteral("terminal")));
    auto windowSession = session::FFI::create(engine);
    engine.registry().put(windowSession);
    // The connection to the demo peer, apart from the session object registered for the window
    // above; the terminal model is built on this one.
    auto ffi = session::FFI::create(engine);
    session::StartArguments args;
    args.isTerminal = true;
    ffi->start(QStringLiteral("100000001"), args);
    auto model = std::make_shared<terminal::TerminalModel>(ffi, 1);
    terminal::TerminalController controller;
    QWidget page;
    page.setStyleSheet(QStringLiteral("background: #2b2b2b"));
    page.resize(760, 470);
    auto *view = new terminal::TerminalView(model->terminal(), controller, session::SessionClock::of(engine), &page);
    view->setGeometry(page.rect());
    page.show();
    // Registered once the view has been laid out and shown. The loop below then waits up to 15
    // seconds for the terminal to open.
    ffi->registerTerminalModel(1, model);
    QDeadlineTimer deadline(15000);
    while (!model->opened() && !deadline.hasExpired())
        settle(100);
    settle(800);
    // The doubled backslashes leave the escapes for the shell's printf to turn into control bytes.
    // The first loop breaks the line after colour 7, giving two rows of eight. The second breaks
    // it where (i - 15) % 36 is 0, first at 51, so the 216 colours from 16 to 231 fill six rows of
    // 36. The octal escapes at the end produce UTF-8 text.
    model->terminal().paste(QStringLiteral(
        "clear; for i in $(seq 0 15); do printf '\\033[48;5;%dm %2d \\033[0m' $i $i; [ $i = 7 ] && echo; done; echo; "
        "for i in $(seq 16 231); do printf '\\033[48;5;%dm  \\033[0m' $i; [ $(( (i - 15) % 36 )) = 0 ] && echo; done; "
        "printf '\\033[1mbold\\033[0m \\033[4munderline\\033[0m \\033[7mreverse\\033[0m \\033[31;41m\\033[37m red \\033[0m "
        "\\344\\270\\255\\346\\226\\207 \\346\\274\\242\\345\\255\\227 text\\n'"));
    // The paste only puts the command on the line; the Enter key runs it.
    model->terminal().keyInput(terminal::TerminalKey::enter);
    settle(1500);
    const auto &term = model->terminal();
    // Finds the output line by its first word; the initial clear has taken the typed command off
    // the screen. "bold underline" fills columns 0 to 13, and the second anchor is at column 14.
    // If no row matches, the picture has no selection.
    for (int r = 0; r < term.rows(); ++r) {
        if (term.screenText(r).startsWith(QStringLiteral("bold"))) {
            controller.setSelection(term.anchorAt(r, 0), term.anchorAt(r, 14), term.isAltBuffer());
            break;
        }
    }
    settle(300);
    const bool saved = page.grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    // The view draws from the model's terminal, so it goes before the model is disposed. Deleting
    // it also takes it out of the page, which therefore does not delete it again.
    delete view;
    model->dispose();
    QCoro::waitFor(ffi->close());
    settle(300);
    return saved;
}

// The General tab in both themes (with a stored Wayland selection and the
// wallpaper row), the Printer tab with two printers, and the classic Account
// tab of a signed-in user.
bool shootSettingsTabs(const QDir &out)
{
    using quillon::settings::SettingsTabKey;
    bool ok = true;
    // Set before the windows start and kept for the shots up to the reset at the end of this
    // function.
    simControl(R"({"op":"device","installed":true,"remove_wallpaper":true,"wayland_restore_token":"demo"})");
    ok &= shoot(out.filePath(QStringLiteral("settings-general.png")), {}, QStringLiteral("light"), QSize(1200, 800),
                showSettings(SettingsTabKey::general));
    ok &= shoot(out.filePath(QStringLiteral("settings-general-dark.png")), {}, QStringLiteral("dark"), QSize(1200, 800),
                showSettings(SettingsTabKey::general));
    simControl(R"({"op":"set_printers","printers":["Office","Lab"]})");
    ok &= shoot(out.filePath(QStringLiteral("settings-printer.png")), {}, QStringLiteral("light"), QSize(1200, 800),
                showSettings(SettingsTabKey::printer));
    simControl(R"({"op":"set_printers","printers":[]})");
    ok &= shoot(out.filePath(QStringLiteral("settings-account-classic.png")), {}, QStringLiteral("light"), QSize(1200, 800),
                [](quillon::engine::Engine &engine) {
                    if (auto ffi = engine.registry().find<quillon::session::FFI>()) {
                        // Signs in by setting the names on the user model, without a server or an
                        // account. This comes before the switch to the Account tab, so the tab
                        // opens for a signed-in user.
                        ffi->userModel->displayName.set(QStringLiteral("Ann Lee"));
                        ffi->userModel->userName.set(QStringLiteral("ann"));
                    }
                    // showSettings returns the step rather than running it, hence the second pair
                    // of parentheses.
                    showSettings(SettingsTabKey::account)(engine);
                });
    simControl(R"({"op":"device","reset":true})");
    return ok;
}

// Without a second argument nearly all pictures are made, one after the other; a known second
// argument picks one group. The shots share one configuration and one simulated device, so what
// one sets the next one sees: several shots exist only to undo a setting, and moving one can
// change those after it.
int main(int argc, char *argv[])
{
    // A fresh configuration folder for this run, removed at its end, so the user's own settings
    // are neither read nor changed. The variable must be set before the core is first loaded and
    // initialised.
    QTemporaryDir config;
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    qunsetenv("QUILLON_PEERS_FILE"); // the demo peers
    QApplication app(argc, argv);
    quillon::shell::MyTheme::installAppStyle();
    // The windows get the pages the program gives them.
    quillon::app::installAppParts();
    // The folder has to exist already, because saving a picture does not create it.
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    bool ok = true;
    // "take_screenshots DIR install" renders the install window's pictures only.
    if (argc > 2 && QLatin1String(argv[2]) == QLatin1String("install"))
        return shootInstallWindow(out) ? 0 : 1;
    // "take_screenshots DIR settings-tabs" renders the General, Printer and Account tabs only.
    if (argc > 2 && QLatin1String(argv[2]) == QLatin1String("settings-tabs"))
        return shootSettingsTabs(out) ? 0 : 1;
    // "take_screenshots DIR file-pane" renders the file pane's pictures only.
    const bool filePaneOnly = argc > 2 && QLatin1String(argv[2]) == QLatin1String("file-pane");
    // "take_screenshots DIR update" renders the in-app update's dialogs only.
    if (argc > 2 && QLatin1String(argv[2]) == QLatin1String("update"))
        return shootUpdateDialogs(out) ? 0 : 1;
    // "take_screenshots DIR cm" renders the connection-manager window's pictures only.
    if (argc > 2 && QLatin1String(argv[2]) == QLatin1String("cm"))
        return shootCmWindows(out) ? 0 : 1;
    // "take_screenshots DIR cm-file-log" renders the file log's page only.
    if (argc > 2 && QLatin1String(argv[2]) == QLatin1String("cm-file-log"))
        return shootCmFileLog(out.filePath(QStringLiteral("cm-file-log-page.png")), quillon::shell::ThemeMode::light) ? 0 : 1;
    // Made ahead of the two choices below, so "file-pane" ends after them, "terminal" renders them
    // too, and an unknown second argument leads to the full run.
    ok &= shootFilePane(out.filePath(QStringLiteral("file-pane.png")), quillon::shell::ThemeMode::light);
    ok &= shootFilePane(out.filePath(QStringLiteral("file-pane-dark.png")), quillon::shell::ThemeMode::dark);
    if (filePaneOnly)
        return ok ? 0 : 1;
    if (argc > 2 && QString::fromLocal8Bit(argv[2]) == QStringLiteral("terminal"))
        return shootTerminalColours(out.filePath(QStringLiteral("terminal-colours.png"))) ? 0 : 1;
    ok &= shootCmFileLog(out.filePath(QStringLiteral("cm-file-log-page.png")), quillon::shell::ThemeMode::light);
    ok &= shoot(out.filePath(QStringLiteral("main-light.png")), {}, QStringLiteral("light"), QSize(900, 560));
    ok &= shoot(out.filePath(QStringLiteral("main-dark.png")), {}, QStringLiteral("dark"), QSize(900, 560));
    // The home tab: on a computer where the program is installed (no help
    // card) in both themes, then as a fresh one sees it (the "Install" card).
    simControl(R"({"op":"device","reset":true,"installed":true,"connecting_ms":0})");
    ok &= shoot(out.filePath(QStringLiteral("home-light.png")), {}, QStringLiteral("light"), QSize(1200, 800), showHomeTab);
    ok &= shoot(out.filePath(QStringLiteral("home-dark.png")), {}, QStringLiteral("dark"), QSize(1200, 800), showHomeTab);
    ok &= shootIncomingOnlyHome(out.filePath(QStringLiteral("home-incoming-only.png")), QStringLiteral("light"));
    ok &= shoot(out.filePath(QStringLiteral("permanent-password-light.png")), {}, QStringLiteral("light"), QSize(1200, 800),
                showPermanentPasswordError);
    ok &= shoot(out.filePath(QStringLiteral("permanent-password-dark.png")), {}, QStringLiteral("dark"), QSize(1200, 800),
                showPermanentPasswordError);
    // A newer version on offer to an installed incoming-only build.
    simControl(R"({"op":"device","new_version":"1.5.0"})");
    ok &= shootIncomingOnlyHome(out.filePath(QStringLiteral("home-help-card.png")), QStringLiteral("light"), [](quillon::engine::Engine &engine) {
        quillon::shell::StateGlobal::instance(engine).updateUrl.set(QStringLiteral("https://tavelin.org/download/tavelin-1.5.0.exe"));
    });
    // Takes the offered version and the installed state back, so the shots that follow show no
    // help card for them.
    simControl(R"({"op":"device","reset":true})");
    // The main tab page narrower than 660: the compact rail, on the home tab.
    ok &= shoot(out.filePath(QStringLiteral("main-compact.png")), {}, QStringLiteral("light"), QSize(640, 480),
                [](quillon::engine::Engine &engine) {
                    if (auto tabs = engine.registry().find<quillon::shell::DesktopTabController>())
                        tabs->jumpToByKey(QStringLiteral("Home"));
                });
    {
        using quillon::settings::SettingsTabKey;
        ok &= shoot(out.filePath(QStringLiteral("settings-workspace.png")), {}, QStringLiteral("light"), QSize(1200, 800),
                    showSettings(SettingsTabKey::general));
        ok &= shoot(out.filePath(QStringLiteral("settings-workspace-dark.png")), {}, QStringLiteral("dark"), QSize(1200, 800),
                    showSettings(SettingsTabKey::safety));
        ok &= shootClassicSettings(out.filePath(QStringLiteral("settings-classic.png")));
        ok &= shoot(out.filePath(QStringLiteral("settings-compact.png")), {}, QStringLiteral("light"), QSize(560, 520),
                    showSettings(SettingsTabKey::general));
        ok &= shoot(out.filePath(QStringLiteral("about.png")), {}, QStringLiteral("light"), QSize(1200, 800), showSettings(SettingsTabKey::about));
        ok &= shoot(out.filePath(QStringLiteral("open-source-notices.png")), {}, QStringLiteral("light"), QSize(1200, 800),
                    showOpenSourceNotices);
        // The Security tab of an installed copy: locked; unlocked with two-factor
        // login on; and with rows a build fixes.
        simControl(R"({"op":"device","installed":true,"super_user":true})");
        ok &= shoot(out.filePath(QStringLiteral("settings-security-locked.png")), {}, QStringLiteral("light"), QSize(1200, 800),
                    showSettings(SettingsTabKey::safety));
        ok &= shoot(out.filePath(QStringLiteral("settings-security.png")), {}, QStringLiteral("light"), QSize(1200, 800),
                    [](quillon::engine::Engine &engine) {
                        // Stored before the page is opened, so the tab is built with two-factor
                        // login already on.
                        QCoro::waitFor(quillon::PlatformFFI::instance(engine).ffiBind().mainSetOption(QStringLiteral("2fa"),
                                                                                                      QStringLiteral("JBSWY3DPEHPK3PXP")));
                        showUnlockedSecurity("twoFactor_inset")(engine);
                    });
        simControl(R"({"op":"fixed_options","keys":["enable-lan-discovery","direct-server","allow-auto-disconnect"]})");
        ok &= shoot(out.filePath(QStringLiteral("settings-security-custom.png")), {}, QStringLiteral("dark"), QSize(1200, 800),
                    [](quillon::engine::Engine &engine) {
                        auto &core = quillon::PlatformFFI::instance(engine).ffiBind();
                        // The option was stored by the shot before this one and would still be
                        // set, since the configuration is shared. The empty value clears it.
                        QCoro::waitFor(core.mainSetOption(QStringLiteral("2fa"), QString()));
                        for (const char *key : {"direct-server", "allow-auto-disconnect"})
                            QCoro::waitFor(core.mainSetOption(QLatin1String(key), QStringLiteral("Y")));
                        QCoro::waitFor(core.mainSetOption(QStringLiteral("direct-access-port"), QStringLiteral("21118")));
                        showUnlockedSecurity("option_direct-server")(engine);
                    });
        // The fixed options are lifted separately, in addition to the device's state.
        simControl(R"({"op":"fixed_options","keys":[]})");
        simControl(R"({"op":"device","reset":true})");
        // The Network tab on a private server; the proxy dialog after a port
        // the core refuses; the Display tab with the custom quality sliders.
        simControl(R"({"op":"device","public_server":false})");
        ok &= shoot(out.filePath(QStringLiteral("settings-network.png")), {}, QStringLiteral("light"), QSize(1200, 800),
                    showSettings(SettingsTabKey::network));
        ok &= shoot(out.filePath(QStringLiteral("proxy-dialog-error.png")), {}, QStringLiteral("dark"), QSize(1200, 800),
                    showProxyError);
        simControl(R"({"op":"device","reset":true,"hwdecodings":{"h265":true},)"
                   R"("privacy_mode_impls":"[[\"privacy_mode_impl_mag\",\"privacy_mode_impl_mag_tip\"],)"
                   R"([\"privacy_mode_impl_virtual_display\",\"privacy_mode_impl_virtual_display_tip\"]]",)"
                   R"("default_privacy_mode_impl":"privacy_mode_impl_mag"})");
        ok &= shoot(out.filePath(QStringLiteral("settings-display.png")), {}, QStringLiteral("light"), QSize(1200, 800),
                    [](quillon::engine::Engine &engine) {
                        auto &core = quillon::PlatformFFI::instance(engine).ffiBind();
                        // The custom quality makes the sliders appear, so it must be stored before
                        // the Display tab is built.
                        QCoro::waitFor(core.mainSetUserDefaultOption(QStringLiteral("image_quality"), QStringLiteral("custom")));
                        QCoro::waitFor(core.mainSetUserDefaultOption(QStringLiteral("scroll_style"), QStringLiteral("scrolledge")));
                        showSettings(SettingsTabKey::display)(engine);
                        // Put back once the page is open, so that the sessions photographed later
                        // start from the usual defaults.
                        QCoro::waitFor(core.mainSetUserDefaultOption(QStringLiteral("image_quality"), QString()));
                        QCoro::waitFor(core.mainSetUserDefaultOption(QStringLiteral("scroll_style"), QString()));
                    });
        simControl(R"({"op":"device","reset":true})");
    }
    ok &= shootSettingsTabs(out);
    ok &= shootInstallWindow(out);
    ok &= shootSessionWindow(out.filePath(QStringLiteral("connect-session-window.png")),
                             {QStringLiteral("--connect"), QStringLiteral("123456789")}, QSize(900, 560));
    ok &= shootSimulatedDisplays(out);
    // A session of the demo peer on screen, and the three-display peer with
    // every display shown (as the monitor menu's "all" will switch it).
    ok &= shootSessionWindow(out.filePath(QStringLiteral("session-desktop.png")), {QStringLiteral("--connect"), QStringLiteral("100000001")},
                             QSize(960, 600), {}, 3000);
    ok &= shootSessionWindow(out.filePath(QStringLiteral("session-all-displays.png")),
                             {QStringLiteral("--connect"), QStringLiteral("100000006")}, QSize(1200, 420), [](QWidget &top) {
                                 auto *page = remotePage(top);
                                 if (!page)
                                     return;
                                 const auto &ffi = page->ffi();
                                 // The number of displays comes from what the peer has announced,
                                 // so this needs the connection to be up; the 3000 ms at the end
                                 // of the call allow for that.
                                 const int count = static_cast<int>(ffi->ffiModel->pi.displays.size());
                                 quillon::shell::openMonitorInTheSameTab(ffi->core(), ffi->sessionId, -1, count);
                                 // The call before tells the core, this one tells the page's own
                                 // model, and both get -1 for all displays.
                                 ffi->ffiModel->switchToNewDisplay(-1, ffi->sessionId, ffi->peerId());
                             }, 3000);
    // The trackpad speed dialog over the demo peer's session, the slider moved to 250.
    ok &= shootSessionWindow(out.filePath(QStringLiteral("trackpad-speed-dialog.png")),
                             {QStringLiteral("--connect"), QStringLiteral("100000001")}, QSize(960, 600), [](QWidget &top) {
                                 auto *page = remotePage(top);
                                 if (!page)
                                     return;
                                 const auto &ffi = page->ffi();
                                 quillon::input::trackpadSpeedDialog(ffi->sessionId, ffi);
                                 // The dialog is built by the time the call above returns, so its
                                 // slider can be looked up at once. Setting the value moves it as
                                 // a user would, and the dialog shows 250.
                                 if (auto *slider = top.findChild<QSlider *>(QStringLiteral("trackpadSpeedSlider")))
                                     slider->setValue(250);
                             }, 3000);
    // Relative mouse mode on over the demo peer's session: its exit tip.
    ok &= shootSessionWindow(out.filePath(QStringLiteral("relative-mouse-tip.png")),
                             {QStringLiteral("--connect"), QStringLiteral("100000001")}, QSize(960, 600), [](QWidget &top) {
                                 auto *page = remotePage(top);
                                 if (!page)
                                     return;
                                 // The page holds its input model through a base type; the cast
                                 // gives null for another kind, and the step then does nothing.
                                 if (auto input = std::dynamic_pointer_cast<quillon::input::InputModel>(page->ffi()->inputModel))
                                     input->setRelativeMouseMode(true);
                             }, 3000);
    // The toolbar's Keyboard Settings menu, the Select Monitor panel of the
    // three-display peer and the keyboard layout chooser.
    ok &= shootSessionWindow(out.filePath(QStringLiteral("remote-menu-keyboard.png")),
                             {QStringLiteral("--connect"), QStringLiteral("100000001")}, QSize(960, 600), [](QWidget &top) {
                                 openToolbarPanel(top, QStringLiteral("keyboardMenu"));
                             }, 3000);
    ok &= shootSessionWindow(out.filePath(QStringLiteral("remote-menu-monitors.png")),
                             {QStringLiteral("--connect"), QStringLiteral("100000006")}, QSize(960, 600), [](QWidget &top) {
                                 openToolbarPanel(top, QStringLiteral("monitorMenu"));
                             }, 3000);
    ok &= shootSessionWindow(out.filePath(QStringLiteral("kb-layout-chooser.png")),
                             {QStringLiteral("--connect"), QStringLiteral("100000001")}, QSize(960, 600), [](QWidget &top) {
                                 if (auto *page = remotePage(top))
                                     quillon::remote::showKBLayoutTypeChooser(QStringLiteral("Windows"),
                                                                              page->ffi()->dialogManager());
                             }, 3000);
    // The toolbar itself: pinned at the top, its Control actions menu with
    // a shortcut's hint, the connected voice call and the Display Settings
    // menu with the custom-scale slider and its Resolution submenu.
    const QStringList demo{QStringLiteral("--connect"), QStringLiteral("100000001")};
    ok &= shootSessionWindow(out.filePath(QStringLiteral("remote-toolbar.png")), demo, QSize(960, 600),
                             [](QWidget &top) { pinnedToolbar(top); }, 3000);
    const QString lockBinding = QStringLiteral(
        R"({"enabled":true,"bindings":[{"action":"insert_lock","mods":["primary","alt"],"key":"l"}]})");
    ok &= shootSessionWindow(out.filePath(QStringLiteral("remote-menu-control-actions.png")), demo, QSize(960, 600),
                             [lockBinding](QWidget &top) {
                                 // Stored before the menu is opened, because the hint beside the
                                 // entry comes from this binding.
                                 setLocalOption(top, QStringLiteral("keyboard-shortcuts"), lockBinding);
                                 openToolbarPanel(top, QStringLiteral("controlMenu"));
                             }, 3000);
    ok &= shootSessionWindow(out.filePath(QStringLiteral("remote-voice-call.png")), demo, QSize(960, 600),
                             [](QWidget &top) {
                                 auto *page = remotePage(top);
                                 if (!page)
                                     return;
                                 // The demo peer never picks up: its answer is staged here.
                                 page->ffi()->chatModel->onVoiceCallStarted();
                                 // The toolbar gets its voice call control in answer to the
                                 // started call, so it needs a moment before the control can be
                                 // found by name.
                                 settle(300);
                                 openToolbarPanel(top, QStringLiteral("voiceCallMenu"));
                             }, 3000);
    auto customScale = [](QWidget &top) {
        if (auto *page = remotePage(top)) {
            const auto &ffi = page->ffi();
            // The order matters: the core stores the style, the canvas then reads it again, and
            // the menu opened last shows the scale slider that goes with "custom".
            QCoro::waitFor(ffi->core().sessionSetViewStyle(ffi->sessionId, QStringLiteral("custom")));
            QCoro::waitFor(ffi->canvasModel->updateViewStyle());
            settle(300);
        }
        return openToolbarPanel(top, QStringLiteral("displayMenuButton"));
    };
    ok &= shootSessionWindow(out.filePath(QStringLiteral("remote-menu-display.png")), demo, QSize(960, 720),
                             [customScale](QWidget &top) { customScale(top); }, 3000);
    {
        // The view style is the peer's: back to fitted for the shots after.
        const QTemporaryDir scratch;
        // Made for its side effect: the picture goes to a folder that is removed at the end of the
        // block. Its result still counts, as a failure here would spoil the shots after it.
        ok &= shootSessionWindow(scratch.filePath(QStringLiteral("fitted.png")), demo, QSize(960, 600), [](QWidget &top) {
            if (auto *page = remotePage(top))
                QCoro::waitFor(page->ffi()->core().sessionSetViewStyle(page->ffi()->sessionId, QStringLiteral("adaptive")));
        }, 3000);
    }
    // The three-display peer offers resolutions.
    ok &= shootSessionWindow(out.filePath(QStringLiteral("remote-menu-resolution.png")),
                             {QStringLiteral("--connect"), QStringLiteral("100000006")}, QSize(960, 720),
                             [](QWidget &top) {
                                 if (!openToolbarPanel(top, QStringLiteral("displayMenuButton")))
                                     return;
                                 settle(500);
                                 // The entry is recognised by its label's text, so this works
                                 // while the menu is in English. The label is tested for null
                                 // first, since an item may have none.
                                 for (auto *item : top.findChildren<quillon::shell::PopupSubMenuItem *>()) {
                                     if (item->findChild<QLabel *>() && item->findChild<QLabel *>()->text() == QLatin1String("Resolution"))
                                         item->openSubmenu();
                                 }
                             }, 3000);
    ok &= shootSessionWindow(out.filePath(QStringLiteral("remote-toolbar-collapsed.png")), demo, QSize(960, 600),
                             [](QWidget &top) {
                                 auto *page = remotePage(top);
                                 if (!page || !pinnedToolbar(top))
                                     return;
                                 // Toggles the flag, so the toolbar is pinned and known to exist
                                 // first. The flag is kept for the peer and has to be undone by
                                 // the next shot.
                                 page->toolbarState()->switchCollapse(page->ffi()->sessionId);
                             }, 3000);
    // Expanded again for the shots after this one (the flag is the peer's).
    const QTemporaryDir scratch;
    ok &= shootSessionWindow(scratch.filePath(QStringLiteral("expanded.png")), demo, QSize(960, 600), [](QWidget &top) {
        // Toggles only when the toolbar is collapsed; otherwise this shot would cause the state it
        // is meant to undo.
        if (auto *page = remotePage(top); page && page->toolbarState()->collapse.value())
            page->toolbarState()->switchCollapse(page->ffi()->sessionId);
    }, 3000);
    // Four-edge docking: the preview while the handle is carried toward the
    // right edge, then the toolbar dropped there.
    auto fourEdges = [](QWidget &top) {
        // Storing the option alone does not change a toolbar that is already built, so the toolbar
        // is told to take up its docking options before the drag begins.
        setLocalOption(top, QStringLiteral("allow-multi-edge-toolbar-dock"), QStringLiteral("Y"));
        if (auto *toolbar = pinnedToolbar(top))
            QCoro::waitFor(toolbar->syncDockingOptions(true));
    };
    ok &= shootSessionWindow(out.filePath(QStringLiteral("remote-toolbar-drag.png")), demo, QSize(960, 600),
                             [fourEdges](QWidget &top) {
                                 fourEdges(top);
                                 // In a window of 960 by 600 the handle is carried to (930, 240)
                                 // and held there, so the preview shows.
                                 dragToolbarHandle(top, QPoint(top.width() - 30, top.height() * 2 / 5), false);
                             }, 3000);
    ok &= shootSessionWindow(out.filePath(QStringLiteral("remote-toolbar-right.png")), demo, QSize(960, 600),
                             [fourEdges](QWidget &top) {
                                 fourEdges(top);
                                 // Dropped at (940, 300) in the same window, half-way down the
                                 // right edge, so the toolbar docks there.
                                 dragToolbarHandle(top, QPoint(top.width() - 20, top.height() / 2), true);
                             }, 3000);
    ok &= shootUpdateDialogs(out);
    // Last: the stand-in's reset between them forgets what the shots above set.
    ok &= shootCmWindows(out);
    return ok ? 0 : 1;
}
