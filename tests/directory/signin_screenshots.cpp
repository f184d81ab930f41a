// Renders the sign-in dialogs to PNG files (docs/screenshots by default):
// the dialog with two providers, the second-factor dialog and a provider
// waiting with its URL. Runs on the stand-in core against a local directory
// server, offscreen or under Xvfb.
#include "directory_server.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "dialogs/password_widget.h"
#include "dialogs/login_dialog.h"
#include "dialogs/oidc_auth.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace quillon;

namespace {

// Runs the event loop for 300 ms first, so that pending layout and painting are done before the
// grab. A picture that cannot be written gives false, which ends up in the exit code.
bool save(QWidget &window, const QString &path)
{
    QTest::qWait(300);
    const bool ok = window.grab().save(path);
    qInfo("%s %s", ok ? "wrote" : "failed to write", qPrintable(path));
    return ok;
}

// Polls at most 200 times, 50 ms apart, so it gives up after about 10 seconds. The condition is
// evaluated once more for the result, so it must stand being called again after it has held.
template<typename F>
bool waitFor(F condition)
{
    for (int i = 0; i < 200 && !condition(); ++i)
        QTest::qWait(50);
    return condition();
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt picks its platform plugin inside the QApplication constructor, so this has to be set
    // before app exists.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    QApplication app(argc, argv);
    const QString folder = app.arguments().value(1, QStringLiteral("docs/screenshots"));
    QDir().mkpath(folder);

    tavelin::test::DirectoryServer server;
    server.addUser(tavelin::test::DirectoryServer::User::make(QStringLiteral("cleo"), QStringLiteral("cleo-demo-3"), QStringLiteral("Cleo"),
                                                              tavelin::test::DirectoryServer::SignInCheck::secondFactor));
    server.setProviders({{QStringLiteral("github"), QString(), QStringLiteral("cleo")}, {QStringLiteral("keycloak"), QString(), QStringLiteral("cleo")}},
                        false);
    if (!server.start())
        return 1;

    // The inner block ends the engine, session and page while the server and the application are
    // still alive.
    bool ok = true;
    {
        engine::Engine engine;
        auto platform = PlatformFFI::install(engine, QStringLiteral(TAVELIN_LIBRARY_DIR "/libquillon.so"));
        bool ready = false;
        // The lambda takes its values as parameters because those are copied into the coroutine
        // frame. Captures would live in the temporary closure, which is gone after this statement
        // while init() may still be suspended.
        [](std::shared_ptr<PlatformFFI> platform, bool *ready) -> QCoro::Task<void> {
            co_await platform->init(QStringLiteral("main"));
            *ready = true;
        }(platform, &ready);
        waitFor([&] { return ready; });
        shell::useCoreTranslations(engine);
        QuillonImpl &core = platform->ffiBind();
        core.mainSetOption(QStringLiteral("api-server"), server.url());
        core.mainSetLocalOption(QStringLiteral("enable-http-through-core"), QStringLiteral("N"));
        auto session = session::FFI::create(engine);
        shell::OverlayDialogManager manager(engine);
        // The callback refers to the local manager, which is destroyed before session would be.
        // That is why session is reset by hand at the end of the block.
        session->userModel->setDialogManager([&manager] { return &manager; });
        // The URL stays on screen: the page is never approved and nothing opens a browser.
        directory::setSignInServices(engine, {[](const QUrl &) { return true; }, {}});

        QWidget page;
        page.resize(760, 720);
        shell::MyTheme::apply(&page, shell::ThemeMode::light);
        page.show();
        shell::setRootOverlay(engine, &page);

        directory::loginDialog(session->userModel);
        QWidget *dialog = nullptr;
        // The dialog can be there before its provider buttons, so the wait also asks for one of
        // them.
        waitFor([&] {
            dialog = page.findChild<QWidget *>(QStringLiteral("loginDialog"));
            return dialog && dialog->findChild<directory::WidgetOP *>(QStringLiteral("provider:keycloak"));
        });
        // ok stands last, so an earlier failure does not keep a later picture from being taken. A
        // dialog that did not appear counts as a failure.
        ok = dialog && save(page, folder + QStringLiteral("/sign-in.png")) && ok;

        if (dialog) {
            auto *keycloak = dialog->findChild<directory::WidgetOP *>(QStringLiteral("provider:keycloak"));
            QTest::mouseClick(keycloak->button(), Qt::LeftButton);
            // The URL arrives only after the server has answered the click, and the picture has to
            // show it.
            waitFor([&] { return !keycloak->authUrl().isEmpty(); });
            ok = save(page, folder + QStringLiteral("/sign-in-provider-waiting.png")) && ok;
            QTest::mouseClick(keycloak->button(), Qt::LeftButton); // a fresh attempt leaves the page untouched
            manager.dismissAll();
            QTest::qWait(200);
        }

        directory::verificationCodeDialog(session->userModel, std::nullopt, QStringLiteral("s"), false);
        QWidget *code = nullptr;
        waitFor([&] { return (code = page.findChild<QWidget *>(QStringLiteral("verificationDialog"))) != nullptr; });
        ok = code && save(page, folder + QStringLiteral("/sign-in-second-factor.png")) && ok;
        manager.dismissAll();
        QTest::qWait(500);
        session.reset();
        QTest::qWait(200);
    }
    return ok ? 0 : 1;
}
