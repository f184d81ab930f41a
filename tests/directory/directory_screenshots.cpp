// The peer tabs in the main window's home tab (its peer panel), signed in as the demo
// account "ann" of the local directory server and its demo data, in the
// light and the dark theme: the group tab, the address-book tab, and the
// address-book tab of an older server (its one-document book).
// Usage: directory_screenshots OUTPUT_FOLDER
#include "directory_server.h"

#include "app/app_parts.h"
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "directory/ab_model.h"
#include "directory/group_model.h"
#include "engine/engine.h"
#include "engine/qt_window_manager.h"
#include "home/peer_tab_model.h"
#include "session/ffi.h"
#include "shell/app_start.h"
#include "ui/desktop_tab_controller.h"
#include "ui/my_theme.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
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
bool storeSignedIn(const QString &core, const QString &theme, const QString &api, const QString &token)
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
        done = true;
    };
    store();
    const QDeadlineTimer deadline(10000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return done;
}

enum class PeerTab { addressBook, group };

bool shoot(const QString &file, const QString &theme, tavelin::test::DirectoryServer &server, PeerTab tab)
{
    const QString core = QCoreApplication::applicationDirPath() + QStringLiteral("/libquillon.so");
    if (!storeSignedIn(core, theme, server.url(), server.issueToken(QStringLiteral("ann"))))
        return false;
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
        tabs->setCurrentTab(int(tab == PeerTab::addressBook ? quillon::directory::PeerTabIndex::ab : quillon::directory::PeerTabIndex::group));
    // The tabs as a user leaves them: a user picked in the group tab's side
    // panel, a tag selected in the book.
    if (auto ffi = session()) {
        ffi->groupModel->isSelectedDeviceGroup.set(false);
        ffi->groupModel->selectedAccessibleItemName.set(QStringLiteral("ann"));
        if (tab == PeerTab::addressBook && ffi->abModel->current().bookTags.value().contains(QStringLiteral("work")))
            ffi->abModel->current().selectedTagList.set({QStringLiteral("work")});
    }
    settle(500);
    QWidget *panel = window.findChild<QWidget *>(QStringLiteral("peerPanel"));
    const bool saved = (panel ? panel->grab() : window.grab()).save(file);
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
    bool ok = shoot(out.filePath(QStringLiteral("group-tab-light.png")), QStringLiteral("light"), server, PeerTab::group);
    ok &= shoot(out.filePath(QStringLiteral("group-tab-dark.png")), QStringLiteral("dark"), server, PeerTab::group);
    ok &= shoot(out.filePath(QStringLiteral("ab-tab-light.png")), QStringLiteral("light"), server, PeerTab::addressBook);
    ok &= shoot(out.filePath(QStringLiteral("ab-tab-dark.png")), QStringLiteral("dark"), server, PeerTab::addressBook);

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
    ok &= shoot(out.filePath(QStringLiteral("ab-tab-legacy.png")), QStringLiteral("light"), older, PeerTab::addressBook);
    return ok ? 0 : 1;
}
