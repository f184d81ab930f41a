// Renders the address-book dialogs to PNG files (docs/screenshots by
// default), light on the left and dark on the right: adding a peer to a
// book (add-to-address-book.png), changing the password a shared book
// keeps for a peer (shared-password.png), adding an ID to a shared book
// (add-id.png) and the colour of a tag (change-color.png). Runs on the stand-in core against
// a local directory server, offscreen or under Xvfb.
#include "directory_server.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "dialogs/address_book_dialogs.h"
#include "dialogs/color_picker_dialog.h"
#include "dialogs/dialog_text_field.h"
#include "dialogs/password_widget.h"
#include "directory/ab_model.h"
#include "directory/user_model.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace quillon;

namespace {

// Signs a demo user in to a local directory server, opens each dialog over a plain themed page,
// types where the picture needs it and saves the light and dark grabs as one image. main() fills
// the server before starting it; one Window then prepares the bridge, the options, the session and
// the first pull, and its shoot() serves every picture. Asynchronous steps are driven by this
// polling wait, which runs the event loop in 50 ms steps, at most 200 of them, and returns the
// last state of the condition.
template<typename F>
bool waitFor(F condition)
{
    for (int i = 0; i < 200 && !condition(); ++i)
        QTest::qWait(50);
    return condition();
}

template<typename T>
bool run(QCoro::Task<T> task)
{
    bool done = false;
    // The coroutine takes the task and the flag as parameters, which are kept in its frame.
    // Captures would live in the lambda object, a temporary that is gone after this statement
    // while the coroutine may still be suspended.
    [](QCoro::Task<T> task, bool *done) -> QCoro::Task<void> {
        co_await std::move(task);
        *done = true;
    }(std::move(task), &done);
    // True means that the task finished in time; the value it produced is dropped.
    return waitFor([&] { return done; });
}

QPixmap sideBySide(const QPixmap &left, const QPixmap &right)
{
    const qreal ratio = left.devicePixelRatio();
    // Sizes here are in device pixels, while the painter below works in logical ones. At a ratio
    // of 2, a page 560 wide gives a pixmap of 1120, so the right picture is drawn at x = 560.
    QPixmap both(left.width() + right.width(), std::max(left.height(), right.height()));
    both.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, and a shorter picture leaves part of its half unpainted.
    both.fill(Qt::transparent);
    QPainter painter(&both);
    painter.drawPixmap(0, 0, left);
    painter.drawPixmap(qRound(left.width() / ratio), 0, right);
    return both;
}

struct Window
{
    // Declared first and so destroyed last, after the bridge and the session that were created on
    // it.
    engine::Engine engine;
    std::shared_ptr<PlatformFFI> platform;
    std::shared_ptr<session::FFI> session;

    bool start(tavelin::test::DirectoryServer &server)
    {
        platform = PlatformFFI::install(engine, QStringLiteral(TAVELIN_LIBRARY_DIR "/libquillon.so"));
        if (!run(platform->init(QStringLiteral("main"))))
            return false;
        shell::useCoreTranslations(engine);
        QuillonImpl &core = platform->ffiBind();
        // The server address and the token must be stored before the session is created and pulls,
        // since the pull depends on both.
        run(core.mainSetOption(QStringLiteral("api-server"), server.url()));
        run(core.mainSetLocalOption(QStringLiteral("enable-http-through-core"), QStringLiteral("N")));
        run(core.mainSetLocalOption(QStringLiteral("access_token"), server.issueToken(QStringLiteral("ann"))));
        session = session::FFI::create(engine);
        // The token comes straight from the server and no sign-in takes place, so the user's name
        // is set by hand.
        session->userModel->userName.set(QStringLiteral("ann"));
        run(session->abModel->pullAb(directory::ForcePullAb::listAndCurrent));
        // Three names are the personal book plus the shared "Office" and "Lab" that main() adds.
        // Adding a book there means changing this number, or the wait runs out and start() fails.
        return waitFor([this] { return session->abModel->addressBookNames().size() == 3 && !session->abModel->current().pullBusy; });
    }
    ~Window()
    {
        // Empty when start() gave up before creating it.
        if (session)
            session->dialogManager().dismissAll();
        // Runs the event loop so that the dismissed dialogs can finish closing while the session
        // they were given still exists.
        QTest::qWait(300);
        session.reset();
        QTest::qWait(100);
    }

    // Opens a dialog over a page of the theme and grabs it.
    template<typename Open>
    QPixmap shoot(shell::ThemeMode mode, QSize size, Open open)
    {
        QWidget page;
        page.resize(size);
        shell::MyTheme::apply(&page, mode);
        page.setAutoFillBackground(true);
        page.show();
        shell::setRootOverlay(engine, &page);
        open(page);
        // Gives the dialog time to appear and settle before the grab.
        QTest::qWait(400);
        const QPixmap picture = page.grab();
        session->dialogManager().dismissAll();
        QTest::qWait(300);
        // The page is a local object, so the engine must let go of it before this function
        // returns. The dialogs are dismissed first for the same reason.
        shell::setRootOverlay(engine, nullptr);
        return picture;
    }
};

bool save(const QPixmap &picture, const QString &path)
{
    const bool ok = !picture.isNull() && picture.save(path);
    qInfo("%s %s", ok ? "wrote" : "failed to write", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    // QApplication picks its platform plugin when it is constructed, so this has to come before
    // it. A platform chosen by the caller or an available display is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The core keeps its settings in this throwaway folder, so a run neither reads nor changes
    // those of the user. The variable is set before the library is loaded.
    QTemporaryDir config;
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    QApplication app(argc, argv);
    shell::MyTheme::installAppStyle();
    const QString folder = app.arguments().value(1, QStringLiteral("docs/screenshots"));
    QDir().mkpath(folder);

    tavelin::test::DirectoryServer server;
    server.addUser(tavelin::test::DirectoryServer::User::make(QStringLiteral("ann"), QStringLiteral("ann-demo-1"), QStringLiteral("Ann Lee")));
    server.addUser(tavelin::test::DirectoryServer::User::make(QStringLiteral("cleo"), QStringLiteral("cleo-demo-3")));
    server.personalBook(QStringLiteral("ann"));
    server.addSharedBook(QStringLiteral("Office"), QStringLiteral("cleo"), QJsonValue(), {{QStringLiteral("ann"), 2}});
    const QString lab = server.addSharedBook(QStringLiteral("Lab"), QStringLiteral("cleo"), QJsonValue(), {{QStringLiteral("ann"), 3}});
    server.addBookPeer(lab, QJsonObject{{QStringLiteral("id"), QStringLiteral("100000006")}, {QStringLiteral("alias"), QStringLiteral("Test bench")},
                                        {QStringLiteral("password"), QStringLiteral("bench-pw")}});
    server.addBookTag(lab, QStringLiteral("bench"), 0xFF4CAF50);
    server.addBookTag(lab, QStringLiteral("night"), 0xFF3F51B5);
    if (!server.start())
        return 1;

    bool ok = true;
    {
        // The inner block ends the window before the server, the application and the settings
        // folder, all of which it uses.
        Window window;
        if (!window.start(server))
            return 1;
        auto peer = std::make_shared<directory::Peer>();
        peer->id = QStringLiteral("100000001");
        peer->alias = QStringLiteral("Front desk");
        auto addDialog = [&](shell::ThemeMode mode) {
            return window.shoot(mode, QSize(560, 360), [&](QWidget &) { dialogs::addPeersToAbDialog(*window.session, {peer}); });
        };
        // "&& ok" comes last so that a picture is still made after an earlier one failed. The two
        // shots may run in either order, as C++ leaves the order of arguments open, so neither may
        // depend on the other.
        ok = save(sideBySide(addDialog(shell::ThemeMode::light), addDialog(shell::ThemeMode::dark)),
                  folder + QStringLiteral("/add-to-address-book.png")) && ok;

        run(window.session->abModel->setCurrentName(QStringLiteral("Lab")));
        // Switching books does not mean its peers have arrived, so this waits for the one the
        // dialog needs. If it never comes, bench is null and the picture below is skipped and
        // counted as failed.
        waitFor([&] { return window.session->abModel->find(QStringLiteral("100000006")) != nullptr; });
        const directory::PeerPtr bench = window.session->abModel->find(QStringLiteral("100000006"));
        auto passwordDialog = [&](shell::ThemeMode mode) {
            return window.shoot(mode, QSize(560, 420), [&](QWidget &page) {
                dialogs::setSharedAbPasswordDialog(*window.session, QStringLiteral("Lab"), bench);
                QLineEdit *edit = nullptr;
                // The field is looked up by object name until the dialog has built it; only then
                // can text be typed into it.
                waitFor([&] {
                    auto *field = page.findChild<dialogs::PasswordWidget *>(QStringLiteral("password"));
                    edit = field ? field->field()->lineEdit() : nullptr;
                    return edit != nullptr;
                });
                if (edit)
                    QTest::keyClicks(edit, QStringLiteral("new-pw"));
            });
        };
        ok = bench && save(sideBySide(passwordDialog(shell::ThemeMode::light), passwordDialog(shell::ThemeMode::dark)),
                           folder + QStringLiteral("/shared-password.png")) && ok;

        auto addIdDialog = [&](shell::ThemeMode mode) {
            return window.shoot(mode, QSize(600, 560), [&](QWidget &page) {
                dialogs::addIdDialog(*window.session);
                dialogs::DialogTextField *id = nullptr;
                waitFor([&] { return (id = page.findChild<dialogs::DialogTextField *>(QStringLiteral("id"))) != nullptr; });
                if (id)
                    QTest::keyClicks(id->lineEdit(), QStringLiteral("100000002"));
            });
        };
        ok = save(sideBySide(addIdDialog(shell::ThemeMode::light), addIdDialog(shell::ThemeMode::dark)), folder + QStringLiteral("/add-id.png")) && ok;

        auto colorDialog = [&](shell::ThemeMode mode) {
            // The call names the tag but no book, and "bench" exists only in "Lab", so this
            // picture relies on that book having been made current above.
            return window.shoot(mode, QSize(560, 560), [&](QWidget &) { dialogs::changeAbTagColorDialog(*window.session, QStringLiteral("bench")); });
        };
        ok = save(sideBySide(colorDialog(shell::ThemeMode::light), colorDialog(shell::ThemeMode::dark)), folder + QStringLiteral("/change-color.png")) && ok;
    }
    return ok ? 0 : 1;
}
