// The home tab's connection page in the main window as the program starts
// it: the id field with its grouping and autocomplete (the merged peers,
// their online state, the option list), Connect and its menu, the layout
// and the window events.
#include "directory_server.h"
#include "home_fixture.h"
#include "log_capture.h"
#include "test_main.h"

#include "directory/ab_model.h"
#include "directory/peers.h"
#include "home/all_peers_loader.h"
#include "home/autocomplete_options.h"
#include "home/connection_page.h"
#include "home/peer_tab_model.h"
#include "home/peer_tile.h"
#include "shell/connect.h"
#include "shell/desktop_tab_page.h"
#include "shell/state_global.h"
#include "ui/desktop_controls.h"
#include "ui/desktop_tab_controller.h"
#include "ui/popup_menu.h"
#include "ui/remote_id.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace quillon;
using namespace tavelin::test;
using home::ConnectionPage;
using std::chrono::milliseconds;

namespace {

QJsonObject record(const QString &id, const QString &host = {}, const QString &user = {})
{
    return {{"id", id}, {"hostname", host}, {"username", user}, {"platform", "Linux"}};
}

QString text(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace

class TstConnectionPage : public QObject
{
    Q_OBJECT

private:
    SimControl control;

    // The recent sessions as the core would load them.
    void recent(const QJsonArray &records, const QStringList &ids = {})
    {
        control({{"op", "broadcast"}, {"event", QJsonObject{{"name", "load_recent_peers"}, {"peers", text(records)}, {"ids", ids.join(QLatin1Char(','))}}}});
    }
    // The ids of each online query the core received, in order.
    QList<QStringList> queries()
    {
        QList<QStringList> out;
        for (const QJsonValue &entry : control.entries()) {
            if (entry[QStringLiteral("op")].toString() != QLatin1String("query_onlines"))
                continue;
            QStringList ids;
            for (const QJsonValue &id : entry[QStringLiteral("args")].toArray().at(0).toArray())
                ids.append(id.toString());
            out.append(ids);
        }
        return out;
    }
    QStringList relayIds()
    {
        QStringList out;
        for (const QJsonValue &entry : control.entries()) {
            if (entry[QStringLiteral("op")].toString() == QLatin1String("main_handle_relay_id"))
                out.append(entry[QStringLiteral("args")].toArray().at(0).toString());
        }
        return out;
    }
    static void type(ConnectionPage *page, const QString &keys)
    {
        page->idField()->setFocus();
        QTRY_VERIFY(page->idField()->hasFocus());
        QTest::keyClicks(page->idField(), keys);
    }
    static void clearField(ConnectionPage *page)
    {
        page->idField()->setFocus();
        page->idField()->selectAll();
        QTest::keyClick(page->idField(), Qt::Key_Backspace);
    }

private Q_SLOTS:
    void init()
    {
        control({{"op", "reset"}});
        control.setPeers({});
        control.journal(false);
    }
    void cleanup() { control.journal(false); }

    // Typed and edited digits are grouped in threes; the caret keeps its
    // distance from the end.
    void fieldGroupsAsTyped()
    {
        HomeHarness h;
        auto *page = h.page<ConnectionPage>();
        QVERIFY(page);
        QLineEdit *field = page->idField();
        type(page, QStringLiteral("123456"));
        QCOMPARE(field->text(), QStringLiteral("123 456"));
        QTest::keyClick(field, Qt::Key_7);
        QCOMPARE(field->text(), QStringLiteral("1 234 567"));
        QCOMPARE(field->cursorPosition(), 9);
        clearField(page);
        QTest::keyClicks(field, QStringLiteral("123456"));
        field->setCursorPosition(1);
        QTest::keyClick(field, Qt::Key_9);
        QCOMPARE(field->text(), QStringLiteral("1 923 456"));
        QCOMPARE(field->cursorPosition(), 3);
        clearField(page);
        QTest::keyClicks(field, QStringLiteral("123456"));
        field->setCursorPosition(4);
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(field->text(), QStringLiteral("123 456"));
        QCOMPARE(field->cursorPosition(), 4);
        // The id the page connects to follows the field; a name stays as typed.
        clearField(page);
        QTest::keyClicks(field, QStringLiteral("my host"));
        QCOMPARE(page->remoteIdController()->text(), QStringLiteral("my host"));
        QCOMPARE(page->remoteIdController()->id(), QStringLiteral("myhost"));
    }

    void connectAndEnterTakeTheCompactId()
    {
        HomeHarness h;
        auto *page = h.page<ConnectionPage>();
        control.journal(true);
        type(page, QStringLiteral("123456789"));
        QCOMPARE(page->idField()->text(), QStringLiteral("123 456 789"));
        QTest::mouseClick(page->connectButton(), Qt::LeftButton);
        QTRY_COMPARE(relayIds(), QStringList{QStringLiteral("123456789")});
        clearField(page);
        QTest::keyClicks(page->idField(), QStringLiteral("my host/r"));
        QTest::keyClick(page->idField(), Qt::Key_Return);
        QTRY_COMPARE(relayIds(), (QStringList{QStringLiteral("123456789"), QStringLiteral("myhost/r")}));
        // The remote window of the first (the second goes to it as a tab).
        QTRY_COMPARE(h.opened.size(), 1);
        QCOMPARE(h.opened[0][QStringLiteral("id")].toString(), QStringLiteral("123456789"));
        QCOMPARE(h.opened[0][QStringLiteral("type")].toInt(), 1);
    }

    // The menu's kinds, and the request-approval submenu's login method.
    void optionsMenuKinds()
    {
        HomeHarness h;
        auto *page = h.page<ConnectionPage>();
        type(page, QStringLiteral("100000004"));
        // Clicks the rows of path: the first in the menu, the next in its submenu.
        auto choose = [&](const QStringList &path) {
            QTest::mouseClick(page->optionsButton(), Qt::LeftButton);
            QTRY_VERIFY(page->optionsMenuOpen());
            for (int step = 0; step < path.size(); ++step) {
                auto find = [&]() -> shell::PopupMenuItem * {
                    for (auto *candidate : h.window.findChildren<shell::PopupMenuItem *>()) {
                        bool inSubmenu = false;
                        for (QWidget *up = candidate->parentWidget(); up && !inSubmenu; up = up->parentWidget())
                            inSubmenu = qobject_cast<shell::PopupMenuOverlay *>(up) != nullptr;
                        auto *label = candidate->findChild<QLabel *>();
                        if (candidate->isVisible() && label && label->text() == path[step] && inSubmenu == (step > 0))
                            return candidate;
                    }
                    return nullptr;
                };
                QTRY_VERIFY(find());
                QTest::mouseClick(find(), Qt::LeftButton);
            }
            QTRY_VERIFY(!page->optionsMenuOpen());
        };
        choose({QStringLiteral("Request approval"), QStringLiteral("Transfer file")});
        QTRY_COMPARE(h.opened.size(), 1);
        QCOMPARE(h.opened[0][QStringLiteral("type")].toInt(), 2);
        QCOMPARE(h.opened[0][QStringLiteral("loginMethod")].toString(), QStringLiteral("request-approval"));
        // Plain "Transfer file" asks the window that is open: no login method.
        h.plugin->setMethodHandler(1, [&h](QString method, QVariant argument, int64_t) -> QCoro::Task<QVariant> {
            QJsonObject call = QJsonDocument::fromJson(argument.toString().toUtf8()).object();
            call.insert(QStringLiteral("method"), method);
            h.opened.append(call);
            co_return QVariant();
        });
        choose({QStringLiteral("Transfer file")});
        QTRY_COMPARE(h.opened.size(), 2);
        QCOMPARE(h.opened[1][QStringLiteral("method")].toString(), QStringLiteral("new_file_transfer"));
        QVERIFY(!h.opened[1].contains(QStringLiteral("loginMethod")));
        // Dismissed without a choice: the glyph turns back.
        QTest::mouseClick(page->optionsButton(), Qt::LeftButton);
        QTRY_VERIFY(page->optionsMenuOpen());
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &h.window, Qt::Key_Escape);
        QTRY_VERIFY(!page->optionsMenuOpen());
    }

    // Three keys inside the debounce send one query; the same ids within
    // 5 s none; at most 20 ids are asked.
    void onlineQueriesAreDebounced()
    {
        HomeHarness h;
        // The peer directory's empty favourites: its own loop asks nothing.
        h.engine.registry().find<home::PeerTabModel>()->setCurrentTab(int(directory::PeerTabIndex::fav));
        auto *page = h.page<ConnectionPage>();
        QJsonArray records;
        for (int i = 1; i <= 25; ++i)
            records.append(record(QStringLiteral("7000000%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("host-%1").arg(i)));
        recent(records);
        QTRY_COMPARE(h.session()->recentPeersModel->peers().size(), 25);
        control.journal(true);
        type(page, QStringLiteral("700"));
        QTRY_COMPARE(page->peersLoader().mergedPeers().size(), 25);
        h.settle(); // the network's peers, asked for on the first focus, came
        const directory::PeerPtr first = page->peersLoader().mergedPeers().first();
        QCOMPARE(page->shownOptions().size(), 25);
        h.clock->advance(milliseconds(299));
        h.settle();
        QCOMPARE(queries().size(), 0);
        h.clock->advance(milliseconds(1));
        QTRY_COMPARE(queries().size(), 1);
        h.settle(); // answered: the query counts from now
        QCOMPARE(queries()[0].size(), 20);
        QCOMPARE(queries()[0].first(), QStringLiteral("700000001"));
        // The same options again within 5 s: nothing.
        QTest::keyClick(page->idField(), Qt::Key_0);
        h.clock->advance(milliseconds(300));
        h.settle();
        QCOMPARE(queries().size(), 1);
        h.clock->advance(milliseconds(5000));
        QTest::keyClick(page->idField(), Qt::Key_Backspace);
        h.clock->advance(milliseconds(300));
        QTRY_COMPARE(queries().size(), 2);
        // Typing merged nothing: the records are the same.
        QCOMPARE(page->peersLoader().mergedPeers().first(), first);
    }

    void failedQueryIsAskedAgain()
    {
        HomeHarness h;
        LogCapture log;
        control.journal(true);
        bool fail = true;
        home::AllPeersLoader loader(h.session(), *h.clock, [&](QStringList ids) -> QCoro::Task<void> {
            co_await h.core().queryOnlines(ids);
            if (std::exchange(fail, false))
                throw std::runtime_error("the rendezvous server did not answer");
        });
        loader.init({});
        auto peer = std::make_shared<directory::Peer>();
        peer->id = QStringLiteral("100000001");
        loader.queryOnlines({peer});
        h.clock->advance(milliseconds(300));
        QTRY_VERIFY(log.contains(QStringLiteral("query autocomplete online state failed: the rendezvous server did not answer")));
        loader.queryOnlines({peer});
        h.clock->advance(milliseconds(300));
        QTRY_COMPARE(queries().size(), 2);
        // Answered this time: the same ids again send nothing.
        h.settle();
        loader.queryOnlines({peer});
        h.clock->advance(milliseconds(300));
        h.settle();
        QCOMPARE(queries().size(), 2);
        // Closed: a pending query never goes, late answers change nothing.
        loader.queryOnlines({});
        loader.clear();
        loader.queryOnlines({peer});
        QVERIFY(!loader.queryPending());
        control({{"op", "broadcast"}, {"event", QJsonObject{{"name", "callback_query_onlines"}, {"onlines", "100000001"}, {"offlines", ""}}}});
        h.settle();
        QVERIFY(!peer->online);
    }

    // A peer of the address book that discovery also finds online is offered
    // once, with the book's record, online; a bare recent id with its
    // formatted id only, offline.
    void mergedOptionsAndTheirDots()
    {
        DirectoryServer server;
        QVERIFY(server.start());
        server.addUser(DirectoryServer::User::make(QStringLiteral("ann"), QStringLiteral("ann-pass-1")));
        server.addBookPeer(server.personalBook(QStringLiteral("ann")),
                           QJsonObject{{"id", "120000001"}, {"alias", "Office desk"}, {"tags", QJsonArray{"work"}}});
        const QString token = server.issueToken(QStringLiteral("ann"));
        withCore([&](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetOption(QStringLiteral("api-server"), server.url());
            co_await core.mainSetLocalOption(QStringLiteral("access_token"), token);
            co_await core.mainSetLocalOption(QStringLiteral("user_info"), QStringLiteral(R"({"name":"ann","status":1})"));
        });
        auto signOut = qScopeGuard([&] {
            withCore([](QuillonImpl &core) -> QCoro::Task<void> {
                co_await core.mainSetLocalOption(QStringLiteral("access_token"), QString());
                co_await core.mainSetLocalOption(QStringLiteral("user_info"), QString());
                co_await core.mainSetOption(QStringLiteral("api-server"), QString());
                co_await core.mainClearAb();
            });
        });
        control.setPeers({QJsonObject{{"id", "120000001"}, {"lan", true}, {"hostname", "lan-name"}}});
        HomeHarness h;
        auto *page = h.page<ConnectionPage>();
        QTRY_VERIFY_WITH_TIMEOUT(!h.session()->abModel->allPeers().isEmpty(), 15000);
        await(h.core().mainDiscover());
        QTRY_COMPARE(h.session()->lanPeersModel->peers().size(), 1);
        recent({record(QStringLiteral("555000111"))}, {QStringLiteral("555000111"), QStringLiteral("123456789")});
        QTRY_COMPARE(h.session()->recentPeersModel->ids().size(), 2);
        type(page, QStringLiteral("12"));
        QTRY_COMPARE(page->shownOptions().size(), 2);
        const directory::PeerPtr book = page->shownOptions()[0];
        QCOMPARE(book->id, QStringLiteral("120000001"));
        QCOMPARE(book->alias, QStringLiteral("Office desk"));
        QCOMPARE(book->hostname, QString()); // the book's record, not the network's
        QVERIFY(!book->online);
        h.clock->advance(milliseconds(300));
        // The options are rebuilt whenever a source changes: read them again.
        QTRY_VERIFY(page->shownOptions().size() == 2 && page->shownOptions()[0]->online);
        QCOMPARE(page->shownOptions()[0]->alias, QStringLiteral("Office desk"));
        const directory::PeerPtr bare = page->shownOptions()[1];
        QCOMPARE(bare->id, QStringLiteral("123456789"));
        QVERIFY(!bare->online);
        // As drawn: the alias with the id; the formatted id; the dots' colours.
        home::AutocompleteOptionsView *view = page->optionsView();
        QVERIFY(view && view->isVisible());
        QCOMPARE(view->listSize().height(), 100);
        QCOMPARE(view->model()->data(view->model()->index(0), Qt::ToolTipRole).toString(),
                 QStringLiteral("<p style='white-space:pre'>Tags: work</p>"));
        const QImage drawn = view->list()->viewport()->grab().toImage();
        auto hasColour = [&drawn](QColor colour, int fromY, int toY) {
            for (int y = fromY; y < toY; ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    if (drawn.pixelColor(x, y) == colour)
                        return true;
            return false;
        };
        const int rowHeight = home::AutocompletePeerDelegate::kRowHeight * drawn.height() / view->list()->viewport()->height();
        QVERIFY(hasColour(home::onlineDotColor(true), 0, rowHeight));
        QVERIFY(hasColour(home::onlineDotColor(false), rowHeight, 2 * rowHeight));
        // A click on an option writes its id and leaves the field.
        QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, view->list()->visualRect(view->model()->index(1)).center());
        QTRY_COMPARE(page->idField()->text(), QStringLiteral("123 456 789"));
        QVERIFY(!page->idField()->hasFocus());
        QVERIFY(!view->isVisible());
    }

    void optionListSizes()
    {
        HomeHarness h;
        auto *page = h.page<ConnectionPage>();
        QJsonArray records;
        for (int i = 1; i <= 6; ++i)
            records.append(record(QStringLiteral("12340%1").arg(i), QStringLiteral("desk-%1").arg(i)));
        records.append(record(QStringLiteral("555000"), QStringLiteral("lone")));
        recent(records);
        QTRY_COMPARE(h.session()->recentPeersModel->peers().size(), 7);
        type(page, QStringLiteral("lone"));
        QTRY_COMPARE(page->shownOptions().size(), 1);
        QTRY_COMPARE(page->optionsView()->listSize(), QSize(319, 52));
        // A narrower window narrows the open list with its field.
        QWidget *window = page->window();
        const QSize before = window->size();
        window->resize(300, before.height());
        QTRY_VERIFY(page->idField()->width() < 319);
        QTRY_COMPARE(page->optionsView()->listSize().width(), page->idField()->width());
        window->resize(before);
        QTRY_COMPARE(page->optionsView()->listSize(), QSize(319, 52));
        // "1 234" searches "1234".
        clearField(page);
        QTest::keyClicks(page->idField(), QStringLiteral("1234"));
        QCOMPARE(page->idField()->text(), QStringLiteral("1 234"));
        QTRY_COMPARE(page->shownOptions().size(), 6);
        QCOMPARE(page->optionsView()->listSize().height(), 200);
        QVERIFY(page->optionsView()->list()->verticalScrollBar()->maximum() > 0);
        // Escape closes the list, the field keeps the text and the focus.
        QTest::keyClick(page->idField(), Qt::Key_Escape);
        QVERIFY(!page->optionsView()->isVisible());
        QVERIFY(page->idField()->hasFocus());
        // Tab goes on to Connect.
        QTest::keyClick(page->idField(), Qt::Key_Tab);
        QTRY_VERIFY2(page->connectButton()->hasFocus(), QApplication::focusWidget() ? qPrintable(QApplication::focusWidget()->objectName()) : "none");
    }

    void layoutFollowsTheSize()
    {
        HomeHarness h;
        home::ConnectionPageOptions options;
        options.sidePanel = new QLabel(QStringLiteral("side"));
        options.sidePanel->setMinimumHeight(120);
        ConnectionPage page(h.engine, h.session(), options);
        page.resize(800, 600);
        page.show();
        QCoreApplication::processEvents();
        QVERIFY(page.isWide());
        QCOMPARE(page.peerBoxFrame()->height(), 255);
        QTRY_COMPARE(page.idCard()->geometry().top(), page.sidePanel()->geometry().top());
        page.setTextScaleFactor(1.2);
        QVERIFY(!page.isWide());
        QCOMPARE(page.peerBoxFrame()->height(), 220);
        QTRY_VERIFY(page.sidePanel()->geometry().top() > page.idCard()->geometry().bottom());
        // Without a side panel the card always has the row.
        ConnectionPage alone(h.engine, h.session(), {});
        alone.resize(1200, 600);
        QVERIFY(!alone.isWide());
    }

    void restoreAfterMinimizeRebuildsOnce()
    {
        HomeHarness h;
        auto *page = h.page<ConnectionPage>();
        int seen = 0;
        struct Counter : QObject
        {
            int &count;
            explicit Counter(int &c) : count(c) {}
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::LanguageChange)
                    ++count;
                return false;
            }
        } counter(seen);
        page->installEventFilter(&counter);
        shell::QuillonMultiWindowManager::instance(h.engine).rootWindow = &h.window;
        LogCapture log;
        auto rebuilds = [&log] { return log.count(QStringLiteral("=====Global State Rebuild")); };
        h.manager.emitEvent(engine::WindowEvent::maximize);
        QCOMPARE(rebuilds(), 0);
        h.manager.emitEvent(engine::WindowEvent::minimize);
        h.manager.emitEvent(engine::WindowEvent::restore);
        QCOMPARE(rebuilds(), 1);
        h.manager.emitEvent(engine::WindowEvent::restore);
        QCOMPARE(rebuilds(), 1);
        // The page read its texts again.
        QVERIFY(seen > 0);
        // Full screen has no resize edges; leaving it brings them back unless maximized.
        auto &state = shell::StateGlobal::instance(h.engine);
        h.manager.emitEvent(engine::WindowEvent::unmaximize);
        h.manager.emitEvent(engine::WindowEvent::enterFullScreen);
        QCOMPARE(state.resizeEdgeSize().value(), 0.0);
        h.manager.emitEvent(engine::WindowEvent::leaveFullScreen);
        QCOMPARE(state.resizeEdgeSize().value(), shell::StateGlobal::kResizeEdgeSize);
        h.manager.emitEvent(engine::WindowEvent::maximize);
        h.manager.emitEvent(engine::WindowEvent::enterFullScreen);
        h.manager.emitEvent(engine::WindowEvent::leaveFullScreen);
        QCOMPARE(state.resizeEdgeSize().value(), 0.0);
        page->removeEventFilter(&counter);
    }

    // The field shows the peer connected to last: in a new main window, and
    // whenever a connection starts elsewhere in the window.
    void fieldShowsThePeerConnectedToLast()
    {
        control({{"op", "record_recent"}, {"id", "100000001"}});
        {
            HomeHarness h;
            auto *page = h.page<ConnectionPage>();
            QTRY_COMPARE(page->idField()->text(), QStringLiteral("100 000 001"));
            QCOMPARE(page->remoteIdController()->id(), QStringLiteral("100000001"));
            // A peer card's connect writes both registered controllers.
            await(shell::connect(h.engine, nullptr, QStringLiteral("100000006")));
            QCOMPARE(page->idField()->text(), QStringLiteral("100 000 006"));
            QCOMPARE(h.engine.registry().find<shell::TextController>()->text(), QStringLiteral("100 000 006"));
        }
        // A page that goes takes its registry entries along.
        HomeHarness h;
        auto page = std::make_unique<ConnectionPage>(h.engine, h.session(), home::ConnectionPageOptions{});
        QCOMPARE(h.engine.registry().find<shell::IDTextEditingController>(), page->remoteIdController());
        page.reset();
        QVERIFY(!h.engine.registry().find<shell::IDTextEditingController>());
        QVERIFY(!h.engine.registry().find<shell::TextController>());
        // connect skips the fields that are not there.
        await(shell::connect(h.engine, nullptr, QStringLiteral("100000006")));
    }

    // A session window's "New Connection" asks the main window to come
    // forward: it shows the home tab with the keyboard in the ID field,
    // whatever tab was in front.
    void newConnectionLandsInTheIdField()
    {
        HomeHarness h;
        auto *page = h.page<ConnectionPage>();
        auto tabs = h.engine.registry().find<shell::DesktopTabController>();
        tabs->jumpToByKey(QString::fromLatin1(shell::kAccountTabKey));
        QTRY_VERIFY(!page->isVisible());
        await(h.plugin->invokeMethod(0, 0, QStringLiteral("main_window_on_top"), QString()));
        QTRY_VERIFY(page->isVisible());
        QCOMPARE(tabs->state.value().selectedTabInfo()->key, QString::fromLatin1(shell::kHomeTabKey));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(page->idField()));
    }

    void tagDots()
    {
        const home::TagPainter painter(3, {Qt::red, Qt::green, Qt::blue});
        // Reversed: the last tag is drawn next to the anchor.
        QCOMPARE(painter.colors().first(), QColor(Qt::blue));
        const QPainterPath leftmost = painter.dotPath(2);
        QVERIFY(leftmost.contains(QPointF(-12, 3)));
        QVERIFY(leftmost.contains(QPointF(-14, 3))); // whole: its left side too
        // A crescent: its circle less the one radius further left.
        const QPainterPath crescent = painter.dotPath(0);
        QVERIFY(crescent.contains(QPointF(-2, 3)));
        QVERIFY(!crescent.contains(QPointF(-5.5, 3)));
        QVERIFY(crescent.boundingRect().right() <= 0.01);
    }

    void tagTooltipIsEscaped()
    {
        HomeHarness h;
        directory::Peer peer;
        peer.tags = {QStringLiteral("<b>vip</b>"), QStringLiteral("a&b")};
        const QString tip = home::AutocompletePeerTile::toolTip(h.engine, peer);
        QVERIFY(tip.contains(QStringLiteral("&lt;b&gt;vip&lt;/b&gt;, a&amp;b")));
        QCOMPARE(home::AutocompletePeerTile::toolTip(h.engine, directory::Peer()), QString());
    }
};

TAVELIN_TEST(TstConnectionPage)
#include "tst_connection_page.moc"
