// The peer tabs in the main window's home tab (its peer panel), signed in as the demo
// account "ann" of the local directory server and its demo data, in the
// light and the dark theme: each of the five tabs in big tiles (recent
// sessions with demo peers and an id no peer answers, favourites, the demo
// peers discovered on this network, the address book, the group), small
// tiles, list rows, the multi-selection bar, the RDP settings dialog, and
// the address-book tab of an older server (its one-document book).
// Usage: directory_screenshots OUTPUT_FOLDER
#include "directory_server.h"

#include "app/app_parts.h"
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "directory/ab_model.h"
#include "directory/group_model.h"
#include "engine/engine.h"
#include "engine/qt_window_manager.h"
#include "home/peer_card_menu.h"
#include "home/peer_tab_model.h"
#include "session/ffi.h"
#include "shell/app_start.h"
#include "ui/desktop_tab_controller.h"
#include "ui/my_theme.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLibrary>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Stores what a signed-in start finds: the server, the token, the user.
bool storeSignedIn(const QString &core, const QString &theme, const QString &api, const QString &token, int cardStyle)
{
    quillon::engine::Engine setup;
    quillon::PlatformFFI::install(setup, core);
    bool done = false;
    auto store = [&]() -> QCoro::Task<void> {
        auto &platform = quillon::PlatformFFI::instance(setup);
        co_await platform.init(QStringLiteral("main"));
        auto &bind = platform.ffiBind();
        co_await bind.mainSetLocalOption(QStringLiteral("theme"), theme);
        co_await bind.mainSetOption(QStringLiteral("api-server"), api);
        co_await bind.mainSetLocalOption(QStringLiteral("access_token"), token);
        co_await bind.mainSetLocalOption(QStringLiteral("user_info"), QStringLiteral(R"({"name":"ann","display_name":"Ann Lee","avatar":"","status":1})"));
        co_await bind.setLocalUiOption(QStringLiteral("peer-card-ui-type"), QString::number(cardStyle));
        co_await bind.mainStoreFav({QStringLiteral("100000001"), QStringLiteral("100000006")});
        done = true;
    };
    store();
    const QDeadlineTimer deadline(10000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return done;
}

using quillon::directory::PeerTabIndex;

// What a scene does to the window before it is grabbed.
enum class Scene { tab, multiSelection, rdpDialog };

// The stand-in core's test control, as the check scripts reach it.
void simControl(const QString &core, const QByteArray &request)
{
    QLibrary library(core);
    if (!library.load())
        return;
    using Control = char *(*)(const char *);
    using Release = void (*)(char *);
    auto control = reinterpret_cast<Control>(library.resolve("quillon_sim_control"));
    auto release = reinterpret_cast<Release>(library.resolve("quillon_sim_free"));
    if (control && release)
        release(control(request.constData()));
}

// Sessions with three demo peers and one with an id no peer answers.
void recordRecentSessions(const QString &core)
{
    simControl(core, R"({"op":"record_recent","id":"123456789","hostname":"old-laptop","platform":"Windows"})");
    simControl(core, R"({"op":"record_recent","id":"100000008","hostname":"demo-wayland","platform":"Linux"})");
    simControl(core, R"({"op":"record_recent","id":"100000002","hostname":"demo-mac","platform":"Mac OS"})");
    simControl(core, R"({"op":"record_recent","id":"100000001","hostname":"demo-desk","platform":"Windows"})");
}

bool shoot(const QString &file, const QString &theme, tavelin::test::DirectoryServer &server, PeerTabIndex tab,
           quillon::home::PeerUiType style = quillon::home::PeerUiType::grid, Scene scene = Scene::tab)
{
    const QString core = QCoreApplication::applicationDirPath() + QStringLiteral("/libquillon.so");
    if (!storeSignedIn(core, theme, server.url(), server.issueToken(QStringLiteral("ann")), int(style)))
        return false;
    recordRecentSessions(core);
    quillon::engine::Engine engine;
    QMainWindow window;
    // The home tab's peer panel sits under the id card: a window tall enough
    // to show it whole.
    window.resize(1200, 900);
    quillon::engine::QtWindowManager windowManager(&window, 0);
    quillon::engine::QtWindowSize windowSize(&window);
    quillon::shell::WindowApp app({&window, &engine, &windowManager, &windowSize, core, {}});
    app.main({});
    auto session = [&engine] { return engine.registry().find<quillon::session::FFI>(); };
    const QDeadlineTimer deadline(15000);
    auto pulled = [&session] {
        auto ffi = session();
        return ffi && ffi->groupModel->pulledOnce() && ffi->abModel->pulledOnce && !ffi->abModel->current().pullBusy;
    };
    while (!deadline.hasExpired() && !pulled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (auto tabs = engine.registry().find<quillon::shell::DesktopTabController>())
        tabs->jumpToByKey(QStringLiteral("Home"));
    if (auto tabs = engine.registry().find<quillon::home::PeerTabModel>())
        tabs->setCurrentTab(int(tab));
    // The tabs as a user leaves them: a user picked in the group tab's side
    // panel, a tag selected in the book.
    if (auto ffi = session()) {
        ffi->groupModel->isSelectedDeviceGroup.set(false);
        ffi->groupModel->selectedAccessibleItemName.set(QStringLiteral("ann"));
        if (tab == PeerTabIndex::ab && ffi->abModel->current().bookTags.value().contains(QStringLiteral("work")))
            ffi->abModel->current().selectedTagList.set({QStringLiteral("work")});
    }
    // Online states and discovery answer within a few polls.
    settle(1500);
    if (scene == Scene::multiSelection) {
        if (auto tabs = engine.registry().find<quillon::home::PeerTabModel>()) {
            tabs->setMultiSelectionMode(true);
            const QList<quillon::directory::PeerPtr> peers = tabs->currentTabCachedPeers();
            for (int i = 0; i < std::min<qsizetype>(2, peers.size()); ++i)
                tabs->select(peers[i]);
        }
        settle(300);
    } else if (scene == Scene::rdpDialog) {
        quillon::home::rdpDialog(engine, QStringLiteral("100000001"));
        settle(500);
    }
    QWidget *panel = window.findChild<QWidget *>(QStringLiteral("peerPanel"));
    // A dialog covers the whole window, not the panel alone.
    const bool saved = (panel && scene != Scene::rdpDialog ? panel->grab() : window.grab()).save(file);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    return saved;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir config;
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    qunsetenv("QUILLON_PEERS_FILE");
    QApplication application(argc, argv);
    quillon::shell::MyTheme::installAppStyle();
    quillon::app::installAppParts();
    tavelin::test::DirectoryServer server;
    QString error;
    if (!server.loadData(QStringLiteral(TAVELIN_SOURCE_DIR "/tests/support/directory_demo.json"), &error) || !server.start()) {
        std::fprintf(stderr, "directory_screenshots: the demo server did not start %s\n", qPrintable(error));
        return 1;
    }
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    bool ok = true;
    const std::pair<const char *, PeerTabIndex> tabs[] = {{"recent", PeerTabIndex::recent}, {"fav", PeerTabIndex::fav},
                                                          {"lan", PeerTabIndex::lan}, {"ab", PeerTabIndex::ab},
                                                          {"group", PeerTabIndex::group}};
    for (const auto &[name, tab] : tabs) {
        for (const char *theme : {"light", "dark"})
            ok &= shoot(out.filePath(QStringLiteral("peers-%1-%2.png").arg(QLatin1String(name), QLatin1String(theme))),
                        QLatin1String(theme), server, tab);
    }
    using quillon::home::PeerUiType;
    ok &= shoot(out.filePath(QStringLiteral("peers-small-tiles.png")), QStringLiteral("light"), server, PeerTabIndex::recent, PeerUiType::tile);
    ok &= shoot(out.filePath(QStringLiteral("peers-list.png")), QStringLiteral("light"), server, PeerTabIndex::recent, PeerUiType::list);
    ok &= shoot(out.filePath(QStringLiteral("peers-multi-selection.png")), QStringLiteral("light"), server, PeerTabIndex::recent,
                PeerUiType::grid, Scene::multiSelection);
    ok &= shoot(out.filePath(QStringLiteral("peers-rdp-dialog.png")), QStringLiteral("dark"), server, PeerTabIndex::recent,
                PeerUiType::grid, Scene::rdpDialog);

    tavelin::test::DirectoryServer older;
    older.setLegacyServer(true);
    if (!older.loadData(QStringLiteral(TAVELIN_SOURCE_DIR "/tests/support/directory_demo.json"), &error) || !older.start()) {
        std::fprintf(stderr, "directory_screenshots: the older server did not start %s\n", qPrintable(error));
        return 1;
    }
    older.setLegacyBook(QStringLiteral("ann"),
                        QStringLiteral(R"({"tags":["work","home"],"peers":[{"id":"100000001","alias":"Office","tags":["work"]},)"
                                       R"({"id":"100000002","tags":["home"]},{"id":"100000006","alias":"Three screens","tags":[]}],)"
                                       R"("tag_colors":"{\"work\":4282557941}"})"));
    ok &= shoot(out.filePath(QStringLiteral("ab-tab-legacy.png")), QStringLiteral("light"), older, PeerTabIndex::ab);
    return ok ? 0 : 1;
}
