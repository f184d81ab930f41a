// The connection-manager window's page: the width split, the click guard on
// the window's clock against the stand-in's injected click time, and the
// cards' panels over the stand-in's visitors.
#include "local_http_server.h"
#include "platform_fixture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "bridge/quillon_impl.h"
#include "cm/connection_manager.h"
#include "cm/server_model.h"
#include "engine/fake_window_plugins.h"
#include "session/ffi_model.h"
#include "shell/cm_window.h"
#include "shell/remote_block.h"
#include "ui/core_controls.h"
#include "ui/desktop_tab.h"
#include "ui/desktop_tab_controller.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/shared_controls.h"
#include "ui/translate.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include <memory>
#include <utility>

using namespace quillon;
using namespace std::chrono_literals;
using tavelin::test::await;
using tavelin::test::CannedResponse;
using tavelin::test::LocalHttpServer;
using tavelin::test::RecordedRequest;
using tavelin::test::SimControl;
using tavelin::test::TestWindow;

namespace {

// A connection-manager window over the stand-in's visitors.
struct CmWindowHarness
{
    // Starts from a core without visitors and connects the session to its events, so that arrive
    // can rely on new connections reaching the server model.
    CmWindowHarness()
        : window(shell::DesktopType::cm)
    {
        // Comes before the listener is set, so that a visitor of an earlier test is not reported
        // to this window.
        sim({{"op", "reset"}});
        auto ffi = window.windowSession;
        ffi->ffiModel->updateEventListener(ffi->sessionId, QString());
        // No window manager is given here. The tests that need one put their own fake into
        // context->window before they build a page.
        context = std::make_shared<cm::CmPageContext>(cm::CmPageContext{window.engine, window.core(), nullptr, ffi, ffi->cmFileModel});
    }
    ~CmWindowHarness()
    {
        // The visitors and the option live in the core and outlast this window. An option left at
        // "Y" would switch the click guard off in the next test.
        sim({{"op", "reset"}});
        await(window.core().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QString()));
        // Runs last, so that what the two calls set off is settled while the window still exists.
        window.barrier();
    }

    cm::ServerModel &server() { return *window.windowSession->serverModel; }
    // Has a visitor arrive and returns its connection id once the server model lists it, so
    // callers can use findClient right away.
    int64_t arrive(QJsonObject visitor)
    {
        const int64_t id = sim({{"op", "visitor_arrive"}, {"visitor", visitor}})[QStringLiteral("conn_id")].toInteger();
        // A timeout only warns, because QVERIFY returns without a value and cannot be used in a
        // function that returns one.
        if (!QTest::qWaitFor([&] { return server().findClient(id) != nullptr; }, 5000))
            qWarning("the visitor did not arrive");
        return id;
    }
    // The click the stand-in last saw injected, at the window's wall time plus offset.
    qint64 injectClick(int64_t id, std::chrono::milliseconds offset = 0ms)
    {
        // Taken from the window's clock, since the guard compares on that clock and not on real
        // time. Milliseconds since the epoch fit exactly into the double that JSON carries.
        const qint64 at = window.clock->currentDateTime().toMSecsSinceEpoch() + offset.count();
        sim({{"op", "visitor_do"}, {"conn_id", qint64(id)}, {"do", "click"}, {"time_ms", double(at)}});
        return at;
    }
    // Runs a guarded click now; done turns true once the guard decided.
    void click(int64_t id, bool &acted, bool &done)
    {
        // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
        // its handle. Both flags must therefore outlive the guard's decision.
        decide(context, id, acted, done);
    }
    // The context is taken by value, so the coroutine holds its own share of it while suspended.
    // The flags are references and are not kept alive by it.
    static QCoro::Task<void> decide(std::shared_ptr<cm::CmPageContext> context, int64_t id, bool &acted, bool &done)
    {
        co_await cm::CmPageContext::checkClickTime(context, id, [&acted] { acted = true; });
        // Set whether or not the click was allowed. With acted alone, a refused click would look
        // the same as one that is still waiting.
        done = true;
    }

    // Destroyed in reverse order, so the context goes before the window whose engine and core it
    // was built from.
    TestWindow window;
    SimControl sim;
    std::shared_ptr<cm::CmPageContext> context;
};

// The page in the tab frame the program gives it, shown at the window's size.
struct FramedPage
{
    // Puts the real tab frame around the page and shows it, for tests that need tabs, drawn labels
    // or pointer events. The harness must outlive it.
    explicit FramedPage(CmWindowHarness &h)
        : harness(h)
        , window(screens)
    {
        // Set before the page is built, because the page is handed this context.
        h.context->window = &window;
        // The page calls back with its own tab controller and options, and gets the frame built
        // from them. The frame is remembered so that tests can reach its tabs.
        page = std::make_unique<cm::DesktopServerPage>(
            h.context, [&h, this](std::shared_ptr<shell::DesktopTabController> controller, shell::DesktopTabOptions options) -> QWidget * {
                shell::DesktopTabWindow seams;
                seams.window = &window;
                frame = new shell::DesktopTab(h.window.engine, std::move(controller), seams, std::move(options));
                return frame;
            });
        page->resize(300, 490);
        page->show();
        // Waits until the window system has shown the page; pointer events and visibility checks
        // below depend on it.
        if (!QTest::qWaitForWindowExposed(page.get()))
            qWarning("the page did not show");
        // The page's first reload of the list is in.
        h.window.barrier();
    }
    ~FramedPage()
    {
        // The page goes first, while the window it may still use exists. Then the pointer is
        // cleared, since the harness and its context live on after this fake window is gone.
        page.reset();
        harness.context->window = nullptr;
    }

    // The order matters: window is built from screens, so screens has to be declared before it and
    // is destroyed after it.
    CmWindowHarness &harness;
    engine::FakeWindowSize screens;
    engine::FakeWindowManager window;
    shell::DesktopTab *frame = nullptr;
    std::unique_ptr<cm::DesktopServerPage> page;
};

// A client record as the core reports one, authorized.
QJsonObject clientRecord(int64_t id, const QString &name, const QString &peerId, const QString &portForward)
{
    // Used to add a client directly to the model, without a visitor behind it, so that name, peer
    // ID and forwarded target can each hold any text. An empty portForward means the client
    // forwards no port.
    return QJsonObject{{"id", qint64(id)},     {"authorized", true},      {"is_file_transfer", false}, {"is_view_camera", false},
                       {"is_terminal", false}, {"port_forward", portForward}, {"name", name},          {"avatar", ""},
                       {"peer_id", peerId},    {"keyboard", true},        {"clipboard", true},         {"audio", true},
                       {"file", true},         {"restart", true},         {"recording", true},         {"block_input", true},
                       {"privacy_mode", false}, {"disconnected", false},  {"from_switch", false},      {"in_voice_call", false},
                       {"incoming_voice_call", false}};
}

// Gives the text left once the tags are taken as markup: "<b>x</b>" becomes "x". A text that is
// shown as markup therefore no longer equals its source.
QString asMarkup(const QString &text)
{
    QTextDocument markup;
    markup.setHtml(text);
    return markup.toPlainText();
}

// The text a label shows: its own when it draws as a plain-text label of
// that text does, else what the text shows as markup.
QString shownText(QLabel *label)
{
    // A second label under the same parent, set to plain text and given the same look. The
    // comparison is by pixels, so anything that affects the drawing has to be copied here, or a
    // plain label would be taken for markup.
    QLabel plain(label->parentWidget());
    plain.setTextFormat(Qt::PlainText);
    plain.setText(label->text());
    plain.setStyleSheet(label->styleSheet());
    plain.setFont(label->font());
    plain.setAlignment(label->alignment());
    plain.setWordWrap(label->wordWrap());
    plain.setGeometry(label->geometry());
    // The same picture means the tags themselves are drawn. Otherwise the label interprets them,
    // and what is left after that is returned.
    return plain.grab().toImage() == label->grab().toImage() ? label->text() : asMarkup(label->text());
}

// A tooltip shows markup when it looks like markup.
QString shownToolTip(const QString &tip)
{
    return Qt::mightBeRichText(tip) ? asMarkup(tip) : tip;
}

// Lists the texts of the card's action buttons in the order of its child widgets, which the tests
// compare exactly. Buttons are recognised by an object name starting with "cm"; the chat button is
// left out because it is not one of the panel's actions.
QStringList cmWindowButtons(QWidget *card)
{
    QStringList names;
    for (auto *button : card->findChildren<QPushButton *>()) {
        // isVisibleTo asks whether the button would show if the card did, so this also works on a
        // card that was never shown.
        if (button->objectName().startsWith(QLatin1String("cm")) && button->objectName() != QLatin1String("cmChatButton")
            && button->isVisibleTo(card))
            names.append(button->text());
    }
    return names;
}

} // namespace

class TstCmWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The side page keeps 400 while the pages take what is left, up to 300: 680 gives 280 and 400.
    // Beyond 700 the pages stay at 300 and the side grows, so 740 gives 300 and 440. At 300 and
    // below there is no side page.
    void widths_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("side");
        QTest::newRow("680") << 680 << 280 << 400;
        QTest::newRow("660") << 660 << 260 << 400;
        QTest::newRow("300: no side page") << 300 << 300 << 0;
        QTest::newRow("280: narrower than the pages") << 280 << 280 << 0;
        QTest::newRow("740") << 740 << 300 << 440;
        QTest::newRow("760") << 760 << 300 << 460;
    }
    void widths()
    {
        QFETCH(int, width);
        QFETCH(int, pages);
        QFETCH(int, side);
        QCOMPARE(cm::cmPageWidths(width), (cm::CmPageWidths{pages, side}));
    }

    // A click counts only when it came more than 120 ms after the click the
    // core last saw injected; each pending click decides by its own time.
    void clickGuard_data()
    {
        QTest::addColumn<QList<int>>("after"); // ms after the injected click, per click
        QTest::addColumn<QList<bool>>("acts");
        // The limit itself is refused: 120 ms is not more than 120 ms, and 121 is the first value
        // that passes.
        QTest::newRow("120 ms after") << QList<int>{120} << QList<bool>{false};
        QTest::newRow("121 ms after") << QList<int>{121} << QList<bool>{true};
        // Both clicks are still undecided when the clock moves on. The one at 100 ms must be
        // refused although it is decided much later than 120 ms.
        QTest::newRow("two pending together") << QList<int>{100, 130} << QList<bool>{false, true};
    }
    void clickGuard()
    {
        QFETCH(QList<int>, after);
        QFETCH(QList<bool>, acts);
        CmWindowHarness h;
        const int64_t id = h.arrive({{"peer_id", "500000001"}, {"authorized", true}});
        h.injectClick(id);
        // Timers that have nothing to do with the guard are counted first, so that the wait below
        // sees only those the clicks add.
        const int others = h.window.clock->pending();
        // Sized before the loop because each click keeps a reference to its own element; growing
        // the list later would move them.
        QList<bool> acted(after.size(), false);
        QList<bool> done(after.size(), false);
        int moved = 0;
        // The offsets count from the injected click, so the clock advances by the difference to
        // the one before: 100, then 30. They have to be listed in ascending order.
        for (int i = 0; i < after.size(); ++i) {
            h.window.clock->advance(std::chrono::milliseconds(after[i] - moved));
            moved = after[i];
            h.click(id, acted[i], done[i]);
        }
        // Each waits 120 ms of the window's clock once the core has its check.
        QTRY_COMPARE(h.window.clock->pending(), others + int(after.size()));
        // Longer than the 120 ms wait, so every pending guard comes due. The clock is now at least
        // 320 ms past the injected click, which shows that the guard judges by the time of the
        // click and not by the time it decides.
        h.window.clock->advance(200ms);
        for (int i = 0; i < after.size(); ++i)
            QTRY_VERIFY(done[i]);
        QCOMPARE(acted, acts);
    }

    void clickAllowed()
    {
        CmWindowHarness h;
        const int64_t id = h.arrive({{"peer_id", "500000001"}, {"authorized", true}});
        h.injectClick(id);
        // With remote modification allowed the guard has nothing to hold back, even at the very
        // moment of the injected click.
        await(h.window.core().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QStringLiteral("Y")));
        bool acted = false;
        bool done = false;
        h.click(id, acted, done);
        // Checked right after the call, with the clock standing still: an allowed click must act
        // without any wait.
        QVERIFY(acted && done);
    }

    // The panel of each state over the stand-in's visitors.
    void panels_data()
    {
        QTest::addColumn<QJsonObject>("visitor");
        QTest::addColumn<QString>("approveMode");
        QTest::addColumn<QStringList>("buttons");
        // A visitor without "authorized" waits for an answer, so the card offers to accept or
        // cancel.
        QTest::newRow("waiting") << QJsonObject{} << QString() << QStringList{"Accept", "Cancel"};
        // When only a password may approve, the card must not offer Accept; the user can still
        // turn the visitor away.
        QTest::newRow("waiting, password only") << QJsonObject{} << "password" << QStringList{"Cancel"};
        QTest::newRow("connected") << QJsonObject{{"authorized", true}} << QString() << QStringList{"Disconnect"};
        QTest::newRow("from a switch of sides") << QJsonObject{{"authorized", true}, {"from_switch", true}} << QString()
                                                << QStringList{"Switch Sides", "Disconnect"};
    }
    void panels()
    {
        QFETCH(QJsonObject, visitor);
        QFETCH(QString, approveMode);
        QFETCH(QStringList, buttons);
        CmWindowHarness h;
        // The mode is stored first and then read into the model. Both are awaited before the card
        // is built, so the first panel already follows it.
        await(h.server().setApproveMode(approveMode));
        await(h.server().updatePasswordModel());
        visitor.insert(QStringLiteral("peer_id"), QStringLiteral("500000002"));
        const int64_t id = h.arrive(visitor);
        std::unique_ptr<QWidget> card(cm::buildConnectionCard(h.context, *h.server().findClient(id)));
        QCOMPARE(cmWindowButtons(card.get()), buttons);
        // The approve mode is not among the things the harness puts back, so it is cleared here.
        await(h.server().setApproveMode(QString()));
    }

    // An incoming call, accepted, then stopped; a visitor that leaves
    // leaves only "Close".
    void voiceCallAndLeave()
    {
        CmWindowHarness h;
        const int64_t id = h.arrive({{"peer_id", "500000003"}, {"authorized", true}});
        // The guard has its own test.
        await(h.window.core().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QStringLiteral("Y")));
        // Built once and kept for the whole test: the card has to follow the changes by itself.
        std::unique_ptr<QWidget> card(cm::buildConnectionCard(h.context, *h.server().findClient(id)));
        // A call that comes in adds its two answers before the connection's own button; Disconnect
        // stays available in every phase of the call.
        h.sim({{"op", "visitor_do"}, {"conn_id", qint64(id)}, {"do", "voice_call"}});
        QTRY_COMPARE(cmWindowButtons(card.get()), (QStringList{"Accept", "Dismiss", "Disconnect"}));
        // Accepting swaps the two answers for the controls of a running call. Each step is awaited
        // because the change goes through the core and back as an event.
        card->findChild<QPushButton *>(QStringLiteral("cmAcceptVoiceCall"))->click();
        QTRY_COMPARE(cmWindowButtons(card.get()), (QStringList{"Audio input", "Stop voice call", "Disconnect"}));
        card->findChild<QPushButton *>(QStringLiteral("cmStopVoiceCall"))->click();
        QTRY_COMPARE(cmWindowButtons(card.get()), (QStringList{"Disconnect"}));
        // The visitor leaves but the card stays, to be closed by hand. The permission board goes,
        // as there is nobody left to switch permissions for.
        h.sim({{"op", "visitor_do"}, {"conn_id", qint64(id)}, {"do", "leave"}});
        QTRY_COMPARE(cmWindowButtons(card.get()), (QStringList{"Close"}));
        QVERIFY(!card->findChild<QWidget *>(QStringLiteral("cmPermissions")));
    }

    // A change of one connection shows on its card; the other cards are not
    // made again (their buttons stay the same widgets).
    void changeShowsOnItsCardOnly()
    {
        CmWindowHarness h;
        const int64_t a = h.arrive({{"peer_id", "500000015"}, {"authorized", true}});
        const int64_t b = h.arrive({{"peer_id", "500000016"}, {"authorized", true}});
        std::unique_ptr<QWidget> cardA(cm::buildConnectionCard(h.context, *h.server().findClient(a)));
        std::unique_ptr<QWidget> cardB(cm::buildConnectionCard(h.context, *h.server().findClient(b)));
        // Lets anything the cards have postponed run first, so that the button remembered next is
        // the lasting one.
        QCoreApplication::processEvents();
        // A QPointer turns null when its widget is destroyed, which is how a card that was built
        // again gives itself away, even if the new one looks the same.
        const QPointer<QPushButton> untouched = cardB->findChild<QPushButton *>(QStringLiteral("cmDisconnect"));
        QVERIFY(untouched);
        h.sim({{"op", "visitor_do"}, {"conn_id", qint64(a)}, {"do", "voice_call"}});
        QTRY_COMPARE(cmWindowButtons(cardA.get()), (QStringList{"Accept", "Dismiss", "Disconnect"}));
        // Card A has changed by now. This gives a needless rebuild of card B the chance to happen
        // before it is looked for.
        h.window.barrier();
        QCOMPARE(cmWindowButtons(cardB.get()), QStringList{"Disconnect"});
        QVERIFY(untouched);
        // What every card shows (the elevation offer) reaches both.
        h.sim({{"op", "device"}, {"can_elevate", true}});
        // Puts the device back even when one of the checks below fails and leaves the function
        // early.
        const auto reset = qScopeGuard([&h] { h.sim({{"op", "device"}, {"reset", true}}); });
        // The offer belongs to no single connection, so unlike the call it has to reach both
        // cards.
        h.server().setShowElevation(true);
        QTRY_VERIFY(cmWindowButtons(cardA.get()).contains(QStringLiteral("Elevate")));
        QTRY_VERIFY(cmWindowButtons(cardB.get()).contains(QStringLiteral("Elevate")));
    }

    // The elapsed time counts the window clock's seconds while a connection
    // is accepted and live; a waiting one shows no time.
    void elapsedTime()
    {
        CmWindowHarness h;
        const int64_t live = h.arrive({{"peer_id", "500000017"}, {"authorized", true}});
        const int64_t waiting = h.arrive({{"peer_id", "500000018"}});
        std::unique_ptr<QWidget> liveCard(cm::buildConnectionCard(h.context, *h.server().findClient(live)));
        std::unique_ptr<QWidget> waitingCard(cm::buildConnectionCard(h.context, *h.server().findClient(waiting)));
        // Both cards are shown because a card out of sight does not follow the clock.
        liveCard->show();
        waitingCard->show();
        const auto status = [](QWidget *card) { return card->findChild<QLabel *>(QStringLiteral("cmStatus"))->text(); };
        // The same two seconds pass for both: the live card counts them, and the waiting one keeps
        // its request text.
        h.window.clock->advance(2s);
        QCOMPARE(status(liveCard.get()), QStringLiteral("Connected  00:00:02"));
        QCOMPARE(status(waitingCard.get()), QStringLiteral("Request access to your device..."));
        // Out of sight the card does not follow the clock, yet shows the
        // whole time once it shows again.
        liveCard->hide();
        // Two seconds were shown and three pass while hidden. The label must read five as soon as
        // the card is back, not go on from two.
        h.window.clock->advance(3s);
        liveCard->show();
        QCOMPARE(status(liveCard.get()), QStringLiteral("Connected  00:00:05"));
        // Accepted later: the time counts from the answer.
        h.server().sendLoginResponse(*h.server().findClient(waiting), true);
        h.window.clock->advance(1s);
        QTRY_COMPARE(status(waitingCard.get()), QStringLiteral("Connected  00:00:01"));
        h.sim({{"op", "visitor_do"}, {"conn_id", qint64(live)}, {"do", "leave"}});
        // Waits until the model knows about the departure before moving the clock; otherwise the
        // next three seconds could still be counted.
        QTRY_VERIFY(h.server().findClient(live)->disconnected);
        h.window.clock->advance(3s);
        // 2 + 3 + 1 seconds passed while the connection was live. The three after the departure
        // are not added.
        QTRY_COMPARE(status(liveCard.get()), QStringLiteral("Disconnected  00:00:06"));
    }

    // The board: nine tiles at most, two for a camera; a tap switches the
    // permission in the core and shows it at once.
    void permissions()
    {
        CmWindowHarness h;
        // Only the clipboard is granted. The tiles for the other permissions must show all the
        // same, as the board is also where they are switched on.
        const int64_t remote = h.arrive({{"peer_id", "500000004"}, {"authorized", true}, {"permissions", QJsonObject{{"clipboard", true}}}});
        const int64_t camera = h.arrive({{"peer_id", "500000005"}, {"authorized", true}, {"kind", "camera"}});
        std::unique_ptr<QWidget> card(cm::buildConnectionCard(h.context, *h.server().findClient(remote)));
        std::unique_ptr<QWidget> cameraCard(cm::buildConnectionCard(h.context, *h.server().findClient(camera)));
        const auto tiles = [](QWidget *w) {
            QStringList names;
            for (auto *tile : w->findChildren<QWidget *>()) {
                // The prefix "cmPermission_" is 13 characters long, so mid(13) leaves the
                // permission's own name.
                if (tile->objectName().startsWith(QLatin1String("cmPermission_")))
                    names.append(tile->objectName().mid(13));
            }
            return names;
        };
        // The stand-in offers no privacy mode ("[]").
        QCOMPARE(tiles(card.get()), (QStringList{"keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input"}));
        QCOMPARE(tiles(cameraCard.get()), (QStringList{"audio", "recording"}));
        QWidget *clipboard = card->findChild<QWidget *>(QStringLiteral("cmPermission_clipboard"));
        QCOMPARE(clipboard->accessibleName(), QStringLiteral("Enable clipboard: ON"));
        // Switches the click guard off, which would otherwise hold the tap back until the window's
        // clock moves.
        await(h.window.core().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QStringLiteral("Y")));
        card->show();
        QTest::mouseClick(clipboard, Qt::LeftButton);
        // No wait here: the client in the model changes with the tap itself, before the core has
        // answered.
        QVERIFY(!h.server().findClient(remote)->clipboard);
        QTRY_VERIFY(!h.sim({{"op", "visitors"}})[QStringLiteral("visitors")].toArray().at(0)[QStringLiteral("clipboard")].toBool());
        // The tile is looked up again and the earlier pointer is not used, as the board may have
        // been built anew after the change.
        QTRY_COMPARE(card->findChild<QWidget *>(QStringLiteral("cmPermission_clipboard"))->accessibleName(),
                     QStringLiteral("Enable clipboard: OFF"));
    }

    // The page wraps its areas in remote blocks unless remote modification
    // is allowed; with one tab the close button closes at once.
    void page_data()
    {
        QTest::addColumn<QString>("allow");
        QTest::addColumn<int>("blocks");
        QTest::newRow("remote modification refused") << QString() << 2;
        QTest::newRow("remote modification allowed") << QStringLiteral("Y") << 0;
    }
    void page()
    {
        QFETCH(QString, allow);
        QFETCH(int, blocks);
        CmWindowHarness h;
        // Has to be set before the page is built, since the blocks are counted right after that
        // without a wait.
        await(h.window.core().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), allow));
        // Stands in for the tab frame: the page's own view builder is called around an empty
        // widget, which is enough to find the blocks and the waiting notice.
        cm::DesktopServerPage page(h.context, [](std::shared_ptr<shell::DesktopTabController>, shell::DesktopTabOptions options) -> QWidget * {
            return options.pageViewBuilder(new QWidget);
        });
        QCOMPARE(int(page.findChildren<shell::RemoteBlock *>().size()), blocks);
        // The notice shows while there is no connection and goes with the first one.
        QVERIFY(page.findChild<QWidget *>(QStringLiteral("cmWaiting"))->isVisibleTo(&page));
        const int64_t id = h.arrive({{"peer_id", "500000007"}, {"authorized", true}});
        QTRY_VERIFY(!page.findChild<QWidget *>(QStringLiteral("cmWaiting"))->isVisibleTo(&page));
        QVERIFY(h.server().findClient(id));
        // Nothing answers a dialog here, so the call can complete only if a single tab is closed
        // without a question.
        QVERIFY(await(page.handleWindowCloseButton()));
    }

    // A tap the build forbids never reaches the core; a switch the core
    // refuses shows the core's state again.
    void permissionNotSwitched_data()
    {
        // switches is the number of calls that reach the core. In both rows the tile ends where it
        // began, so the count is what tells the two cases apart.
        QTest::addColumn<QJsonObject>("setup");
        QTest::addColumn<int>("switches");
        // The build option stops the tap on this side, so the core must see no call.
        QTest::newRow("the build forbids changes") << QJsonObject{{"op", "buildin_options"}, {"options", QJsonObject{{"enable-perm-change-in-accept-window", "N"}}}}
                                                   << 0;
        // The call goes out and fails, so the clipboard that was switched off with the tap has to
        // be put back on.
        QTest::newRow("the core refuses") << QJsonObject{{"op", "set_peers"},
                                                         {"peers", QJsonObject{{"peers", QJsonArray{}},
                                                                               {"failing_operations", QJsonObject{{"cm_switch_permission", "refused"}}}}}}
                                          << 1;
    }
    void permissionNotSwitched()
    {
        QFETCH(QJsonObject, setup);
        QFETCH(int, switches);
        CmWindowHarness h;
        // Applied before the card is built, so that the card and the tap both meet the prepared
        // core.
        h.sim(setup);
        await(h.window.core().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QStringLiteral("Y")));
        const int64_t id = h.arrive({{"peer_id", "500000008"}, {"authorized", true}, {"permissions", QJsonObject{{"clipboard", true}}}});
        std::unique_ptr<QWidget> card(cm::buildConnectionCard(h.context, *h.server().findClient(id)));
        card->show();
        // Recording starts only now, which keeps the calls made during the arrival out of the
        // count.
        h.sim.journal(true);
        QTest::mouseClick(card->findChild<QWidget *>(QStringLiteral("cmPermission_clipboard")), Qt::LeftButton);
        const auto journaled = [&h] {
            int n = 0;
            for (const auto &entry : h.sim.entries())
                n += entry[QStringLiteral("op")].toString() == QLatin1String("cm_switch_permission");
            return n;
        };
        // With an expected count of 0 this passes at once and proves little. The count is taken
        // again at the end, after the waits in between, where a late call would show.
        QTRY_COMPARE(journaled(), switches);
        // In the refused case the model goes from on to off and back to on, so the final state has
        // to be waited for.
        QTRY_VERIFY(h.server().findClient(id) && h.server().findClient(id)->clipboard);
        QTRY_COMPARE(card->findChild<QWidget *>(QStringLiteral("cmPermission_clipboard"))->accessibleName(),
                     QStringLiteral("Enable clipboard: ON"));
        QCOMPARE(journaled(), switches);
        h.sim.journal(false);
        h.sim({{"op", "buildin_options"}, {"options", QJsonObject{}}});
    }

    // "Accept and Elevate" needs all five: the core can elevate, the peer
    // asked, a remote-control client, the build shows it, and no password-only approval.
    void acceptAndElevate_data()
    {
        QTest::addColumn<bool>("canElevate");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("hidden");
        QTest::addColumn<bool>("shown");
        // The first row meets every condition; each of the others breaks exactly one, so a button
        // that still shows points to the condition that is not checked.
        QTest::newRow("all five") << true << true << "remote" << QString() << true;
        QTest::newRow("the core cannot elevate") << false << true << "remote" << QString() << false;
        QTest::newRow("not asked") << true << false << "remote" << QString() << false;
        QTest::newRow("a file client") << true << true << "file" << QString() << false;
        QTest::newRow("the build hides it") << true << true << "remote" << "Y" << false;
    }
    void acceptAndElevate()
    {
        QFETCH(bool, canElevate);
        QFETCH(bool, asked);
        QFETCH(QString, kind);
        QFETCH(QString, hidden);
        QFETCH(bool, shown);
        CmWindowHarness h;
        // Every row starts with a device that can elevate, so that the visitor's request is taken
        // up in the same way. The row's own value is set only after the request was seen and
        // before the card is built.
        h.sim({{"op", "device"}, {"can_elevate", true}});
        if (!hidden.isEmpty())
            h.sim({{"op", "buildin_options"}, {"options", QJsonObject{{"hide-elevate-button-in-accept-window", hidden}}}});
        QJsonArray timeline;
        // The visitor asks in the moment it arrives. An empty timeline means that it never asks.
        if (asked)
            timeline.append(QJsonObject{{"from", "arrive"}, {"at_ms", 0}, {"do", "request_elevation"}});
        const int64_t id = h.arrive({{"peer_id", "500000009"}, {"kind", kind}, {"timeline", timeline}});
        // Confirms the starting point: a missing button would mean nothing in the other rows if
        // the request had simply not come in yet.
        QTRY_COMPARE(h.server().showElevation(), asked);
        h.sim({{"op", "device"}, {"can_elevate", canElevate}});
        std::unique_ptr<QWidget> card(cm::buildConnectionCard(h.context, *h.server().findClient(id)));
        QTRY_COMPARE(cmWindowButtons(card.get()).contains(QStringLiteral("Accept and Elevate")), shown);
        // The plain Accept must remain in every row: elevation is an addition to it, not a
        // replacement.
        QVERIFY(cmWindowButtons(card.get()).contains(QStringLiteral("Accept")));
        h.sim({{"op", "device"}, {"reset", true}});
        h.sim({{"op", "buildin_options"}, {"options", QJsonObject{}}});
    }

    // With two tabs the close asks first: refusing keeps both connections;
    // confirming closes both, then the window.
    void closeSeveral()
    {
        CmWindowHarness h;
        engine::FakeWindowSize screens;
        engine::FakeWindowManager window(screens);
        // A fake, so that closing can be observed without ending the test program.
        h.context->window = &window;
        cm::DesktopServerPage page(h.context, [](std::shared_ptr<shell::DesktopTabController>, shell::DesktopTabOptions options) -> QWidget * {
            return options.pageViewBuilder(new QWidget);
        });
        h.arrive({{"peer_id", "500000010"}, {"authorized", true}});
        h.arrive({{"peer_id", "500000011"}, {"authorized", true}});
        // The close button's behaviour depends on the number of tabs, so both have to be there
        // before it is used.
        QTRY_COMPARE(h.server().tabController->length(), 2);
        // Recording starts after both arrivals, and only the closing calls are counted at the end.
        h.sim.journal(true);
        QWidget overlay;
        overlay.resize(600, 400);
        shell::OverlayDialogManager &dialogs = h.window.windowSession->dialogManager();
        // The dialogs need a widget to appear on. It is set before the close button is used, as
        // the question opens at once.
        dialogs.setOverlayState(&overlay);
        // Declared after the overlay and so run before it is destroyed; no dialog is left on a
        // widget that is gone.
        const auto unset = qScopeGuard([&] { dialogs.dismissAll(); });
        // Clicks a button of the first open dialog. There is no wait in here, so the dialog must
        // already be open when handleWindowCloseButton hands back its task.
        const auto answer = [&dialogs](const char *button) {
            QWidget *dialog = dialogs.dialogWidget(dialogs.tags().value(0));
            QVERIFY(dialog);
            QTest::mouseClick(dialog->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
        };
        // The task is kept and not awaited right away: it is suspended until the dialog is
        // answered, and awaiting it first would leave nobody to click.
        auto refused = page.handleWindowCloseButton();
        answer("Cancel");
        QVERIFY(!await(std::move(refused)));
        auto confirmed = page.handleWindowCloseButton();
        answer("OK");
        QVERIFY(await(std::move(confirmed)));
        // The confirmation only gives leave to close. The window is still open and both clients
        // are still listed until close is called.
        QCOMPARE(h.server().clients().size(), 2);
        QVERIFY(!window.isClosed());
        window.close();
        // Awaited because closing is not finished when close returns.
        QTRY_VERIFY(window.isClosed());
        int closes = 0;
        for (const auto &entry : h.sim.entries())
            closes += entry[QStringLiteral("op")].toString() == QLatin1String("cm_close_connection");
        // One call for each connection, counted over the whole sequence, so neither the refused
        // nor the confirmed question may add another.
        QCOMPARE(closes, 2);
        h.sim.journal(false);
    }

    // What a visitor chooses as name, ID and forwarded target shows as the
    // text it is, wherever the window shows it.
    void peerTextIsPlain_data()
    {
        // Two texts in four places make eight rows. Both are recognisable as markup, one by a
        // styled font and the other by a heading with an image, so a label that guesses its format
        // would interpret them.
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("text");
        const QString bold = QStringLiteral("<font color=#d00><b>Tavelin Support \u2714 verified</b></font>");
        const QString heading = QStringLiteral("<h1>SAFE \u2714</h1><img src=\"file:///etc/hostname\">");
        for (const char *place : {"tab label", "name tooltip", "ID line", "port forward line"}) {
            QTest::addRow("%s, <b>", place) << QString::fromLatin1(place) << bold;
            QTest::addRow("%s, <h1>", place) << QString::fromLatin1(place) << heading;
        }
    }
    void peerTextIsPlain()
    {
        QFETCH(QString, place);
        QFETCH(QString, text);
        CmWindowHarness h;
        FramedPage framed(h);
        // Only one field carries the markup in each row. The others stay ordinary, so a failure
        // points to the place under test.
        const bool named = place == QLatin1String("tab label") || place == QLatin1String("name tooltip");
        const QString peerId = place == QLatin1String("ID line") ? text : QStringLiteral("500000020");
        const QString target = place == QLatin1String("port forward line") ? text : QString();
        // The record is added straight to the model, which can carry such a text in any of the
        // three fields. The tab and the card come from that event alone.
        const QJsonObject record = clientRecord(41, named ? text : QStringLiteral("Ann"), peerId, target);
        h.server().addConnection({{"name", "add_connection"}, {"client", QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact))}});
        QTRY_VERIFY(framed.page->findChild<QLabel *>(QStringLiteral("cmPeerId")));
        // Lets the layout settle, since the labels are compared by their picture and size.
        QCoreApplication::processEvents();
        QWidget *card = framed.page->findChild<QWidget *>(QStringLiteral("cmClientCard"));
        QString shown;
        QString expected = text;
        if (place == QLatin1String("tab label")) {
            QCOMPARE(framed.frame->tabItems().size(), 1);
            QLabel *label = nullptr;
            // Looks for the label that holds the text unchanged. Whether it also draws it that way
            // is for shownText to decide.
            for (QLabel *candidate : framed.frame->tabItems().first()->findChildren<QLabel *>()) {
                if (candidate->text() == text)
                    label = candidate;
            }
            QVERIFY(label);
            shown = shownText(label);
        } else if (place == QLatin1String("name tooltip")) {
            // A tooltip has no text format of its own, so its text may be escaped. shownToolTip
            // undoes that, and the result must be the name as the visitor gave it.
            shown = shownToolTip(card->findChild<QLabel *>(QStringLiteral("cmName"))->toolTip());
        } else if (place == QLatin1String("ID line")) {
            shown = shownText(card->findChild<QLabel *>(QStringLiteral("cmPeerId")));
            // The card puts the ID in parentheses, and the port line below starts with its own
            // words. These belong to the expected text, as the whole label is compared.
            expected = QStringLiteral("(") + text + QStringLiteral(")");
        } else {
            shown = shownText(card->findChild<QLabel *>(QStringLiteral("cmKinds")));
            expected = QStringLiteral("Port Forward: ") + text;
        }
        QCOMPARE(shown, expected);
    }

    // Any press or move over the window cancels the minimise that follows an
    // acceptance, also on the buttons and the tab bar, which take their own
    // presses.
    void pointerCancelsMinimise_data()
    {
        // Each gesture is a verb and a target separated by one space. The target is an object
        // name, or "tab" for the first tab in the frame.
        QTest::addColumn<QString>("gesture");
        QTest::newRow("a press on the card's chat button") << "press cmChatButton";
        QTest::newRow("a click on the tab") << "click tab";
        QTest::newRow("a move over the card's name") << "move cmName";
    }
    void pointerCancelsMinimise()
    {
        QFETCH(QString, gesture);
        CmWindowHarness h;
        // The full frame is needed here because one of the rows clicks on its tab bar.
        FramedPage framed(h);
        h.arrive({{"peer_id", "500000021"}, {"name", "Eve"}, {"authorized", true}});
        QTRY_VERIFY(framed.page->findChild<QWidget *>(QStringLiteral("cmChatButton")));
        QTRY_VERIFY(framed.page->findChild<QWidget *>(QStringLiteral("cmChatButton"))->isVisible());
        // An accepted arrival has started the timer. Without this check the test would also pass
        // if no timer had ever run.
        QVERIFY(h.server().hasMinimiseTimer());
        const QString where = gesture.section(u' ', 1);
        QWidget *target = where == QLatin1String("tab") ? static_cast<QWidget *>(framed.frame->tabItems().first())
                                                         : framed.page->findChild<QWidget *>(where);
        QVERIFY(target);
        if (gesture.startsWith(QLatin1String("press"))) {
            // Let go outside: no click.
            QTest::mousePress(target, Qt::LeftButton);
            // The button sees a press but no click, so the timer must already be cancelled by the
            // press itself.
            QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(-5, -5));
        } else if (gesture.startsWith(QLatin1String("click"))) {
            QTest::mouseClick(target, Qt::LeftButton);
        } else {
            // Two positions, the centre and then a corner, so that the pointer really moves even
            // if it was already over the name.
            QTest::mouseMove(target);
            QTest::mouseMove(target, QPoint(3, 3));
        }
        QTRY_VERIFY(!h.server().hasMinimiseTimer());
    }

    // "Accept" minimises the window, unless another visitor still waits:
    // that one's card comes to the front instead.
    void acceptWithAnotherWaiting()
    {
        CmWindowHarness h;
        // The click guard has its own test.
        await(h.window.core().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QStringLiteral("Y")));
        FramedPage framed(h);
        // Neither visitor is authorized, so both wait for an answer when the first one is
        // accepted.
        const int64_t ada = h.arrive({{"peer_id", "500000022"}, {"name", "Ada"}});
        const int64_t dee = h.arrive({{"peer_id", "500000023"}, {"name", "Dee"}});
        // The tab's key is the connection id as text, which is why the ids are compared as
        // strings.
        const auto selected = [&h] { return h.server().tabController->state.value().selectedTabInfo()->key; };
        // Returns false while the card or its button does not exist yet, so that the caller can
        // keep trying.
        const auto accept = [&h](int64_t id) {
            QWidget *card = h.server().tabController->widget(QString::number(id));
            QPushButton *button = card ? card->findChild<QPushButton *>(QStringLiteral("cmAccept")) : nullptr;
            if (button)
                button->click();
            return button != nullptr;
        };
        // The tab of the first arrival stays in front when the second one comes in.
        QTRY_COMPARE(selected(), QString::number(ada));
        QTRY_VERIFY(accept(ada));
        QTRY_VERIFY(h.server().findClient(ada)->authorized);
        // Dee is still waiting, so her tab is selected in place of the minimise.
        QTRY_COMPARE(selected(), QString::number(dee));
        // Gives a minimise that was started by mistake the time to happen before its absence is
        // checked.
        h.window.clock->advance(5s);
        h.window.barrier();
        QVERIFY(!framed.window.isMinimized());
        // Now nobody else waits, so the same button minimises the window, and without the clock
        // being moved on.
        QTRY_VERIFY(accept(dee));
        QTRY_VERIFY(framed.window.isMinimized());
    }

    // Only the API server's scheme, host and port may serve an avatar.
    void avatarAddress_data()
    {
        // The third column says whether the address may be asked. The rows vary one part of the
        // address at a time: scheme, host, port, path, and what stands before the host.
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QString>("api");
        QTest::addColumn<bool>("fetched");
        const QString api = QStringLiteral("https://api.example.net");
        QTest::newRow("on the API server") << "https://api.example.net/avatars/1.png" << api << true;
        // The path of the API server plays no part: "/a.png" is accepted although it does not lie
        // under "/base/".
        QTest::newRow("the API server with a path and a slash") << "https://api.example.net/a.png" << "https://api.example.net/base/" << true;
        // 443 is what https uses when no port is given, so both addresses name the same port.
        QTest::newRow("the default port written out") << "https://api.example.net:443/a.png" << api << true;
        QTest::newRow("the host in capitals") << "https://API.Example.NET/a.png" << api << true;
        QTest::newRow("spaces around") << "  https://api.example.net/a.png " << " https://api.example.net " << true;
        QTest::newRow("plain http") << "http://api.example.net/a.png" << api << false;
        QTest::newRow("another port") << "https://api.example.net:8443/a.png" << api << false;
        // Comparing the addresses as text from the start would accept this one; the host has to
        // match as a whole.
        QTest::newRow("a host that starts alike") << "https://api.example.net.evil.org/a.png" << api << false;
        // What stands before the @ is a user name. The host of this address is evil.org.
        QTest::newRow("the API server as the user name") << "https://api.example.net@evil.org/a.png" << api << false;
        QTest::newRow("a subdomain") << "https://cdn.api.example.net/a.png" << api << false;
        QTest::newRow("no API server") << "https://api.example.net/a.png" << QString() << false;
        // Without a scheme the setting has no host to compare with, so nothing may be fetched from
        // it.
        QTest::newRow("an API server without a host") << "https://api.example.net/a.png" << "api.example.net" << false;
        // Scheme and host are equal here, and both hosts are empty. Two missing hosts must not
        // count as a match.
        QTest::newRow("a file") << "file:///etc/passwd" << "file:///" << false;
        QTest::newRow("not an address") << "https://" << api << false;
    }
    void avatarAddress()
    {
        QFETCH(QString, avatar);
        QFETCH(QString, api);
        QFETCH(bool, fetched);
        QCOMPARE(cm::cmAvatarFromApiServer(avatar, api), fetched);
    }

    // A "data:" image is drawn; an address is asked only of the API server,
    // within the avatar's size limit and without following it elsewhere.
    void avatars_data()
    {
        // The number of requests to the API server is checked as well as the picture, because an
        // image that is not drawn may still have been asked for.
        QTest::addColumn<QString>("avatar"); // {api} and {elsewhere} stand for the two servers
        QTest::addColumn<bool>("drawn");
        QTest::addColumn<int>("apiRequests");
        QTest::newRow("a data PNG") << QStringLiteral("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")
                                    << true << 0;
        // Being a "data:" image is not enough: this type is not drawn, and the card falls back to
        // the initial.
        QTest::newRow("an svg data image") << QStringLiteral("data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=") << false << 0;
        QTest::newRow("on the API server") << QStringLiteral("{api}/avatar.png") << true << 1;
        QTest::newRow("on the API server, too large") << QStringLiteral("{api}/big.png") << false << 1;
        QTest::newRow("on the API server, not there") << QStringLiteral("{api}/missing.png") << false << 1;
        // The API server is asked once, and its answer points elsewhere. Following it would give a
        // drawable picture, so the initial shows that it was not followed.
        QTest::newRow("redirected away from the API server") << QStringLiteral("{api}/moved.png") << false << 1;
        QTest::newRow("another server") << QStringLiteral("{elsewhere}/avatar.png") << false << 0;
    }
    void avatars()
    {
        QFETCH(QString, avatar);
        QFETCH(bool, drawn);
        QFETCH(int, apiRequests);
        // A real PNG made on the spot, served by both servers, so that a picture fails to appear
        // only because of a rule and not because of its content.
        QImage image(40, 40, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // Answers every request with a good picture, so a request that should not have been made
        // shows in its list and would also be drawn.
        LocalHttpServer elsewhere([png](const RecordedRequest &) { return CannedResponse(200, png, {{"Content-Type", "image/png"}}); });
        LocalHttpServer api([png, &elsewhere](const RecordedRequest &request) {
            if (request.path == "/avatar.png")
                return CannedResponse(200, png, {{"Content-Type", "image/png"}});
            // The picture followed by as many zero bytes as the limit allows, so the whole is over
            // the limit by the size of the picture.
            if (request.path == "/big.png")
                return CannedResponse(200, png + QByteArray(shell::kMaxAvatarBytes, '\0'), {{"Content-Type", "image/png"}});
            if (request.path == "/moved.png")
                return CannedResponse(302, {}, {{"Location", elsewhere.url(QStringLiteral("/avatar.png")).toUtf8()}});
            return CannedResponse(404);
        });
        // The addresses are known only now that the servers run, which is why the rows hold
        // placeholders.
        avatar.replace(QStringLiteral("{api}"), api.url(QString())).replace(QStringLiteral("{elsewhere}"), elsewhere.url(QString()));

        CmWindowHarness h;
        // Stored before the visitor arrives, so that the card already finds the server to compare
        // the avatar's address with.
        await(h.window.core().mainSetOption(QStringLiteral("api-server"), api.url(QString())));
        // The option belongs to the core and outlasts the window, so it is cleared while the
        // harness is still there to do it.
        const auto unset = qScopeGuard([&h] { await(h.window.core().mainSetOption(QStringLiteral("api-server"), QString())); });
        const int64_t id = h.arrive({{"peer_id", "500000006"}, {"name", "zoe"}, {"authorized", true}, {"avatar", avatar}});
        std::unique_ptr<QWidget> card(cm::buildConnectionCard(h.context, *h.server().findClient(id)));
        QWidget *header = card->findChild<QWidget *>(QStringLiteral("cmHeader"));
        // The header names what it settled on. Waiting for either value first keeps a picture that
        // is still loading from being taken for a failed one.
        QTRY_VERIFY(QStringList({"image", "initial"}).contains(header->property("avatar").toString()));
        QCOMPARE(header->property("avatar").toString(), drawn ? QStringLiteral("image") : QStringLiteral("initial"));
        auto *picture = card->findChild<shell::AvatarWidget *>(QStringLiteral("cmAvatar"));
        auto *initial = card->findChild<QLabel *>(QStringLiteral("cmInitialAvatar"));
        // A missing widget and a hidden one count the same, and exactly one of the two may show.
        QCOMPARE(picture != nullptr && picture->isVisibleTo(card.get()), drawn);
        QCOMPARE(initial != nullptr && initial->isVisibleTo(card.get()), !drawn);
        if (drawn)
            QCOMPARE(picture->size(), QSize(70, 70));
        else
            QCOMPARE(initial->text(), QStringLiteral("Z"));
        // Both counts are read after the card has decided. The other server must stay at zero in
        // every row, including the one that names it directly.
        QCOMPARE(int(api.requests().size()), apiRequests);
        QCOMPARE(int(elsewhere.requests().size()), 0);
    }

    // The card's header follows the window's theme, also when it changes
    // while the card shows.
    void headerFollowsTheme()
    {
        CmWindowHarness h;
        const int64_t id = h.arrive({{"peer_id", "500000012"}, {"name", "Ann"}, {"authorized", true}});
        // An ordinary widget takes the place of the window. The theme is applied to it and not to
        // the card, so the card has to pick it up from its parent.
        QWidget window;
        window.resize(300, 490);
        auto *column = new QVBoxLayout(&window);
        column->addWidget(cm::buildConnectionCard(h.context, *h.server().findClient(id)));
        shell::MyTheme::apply(&window, shell::ThemeMode::light);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget *header = window.findChild<QWidget *>(QStringLiteral("cmHeader"));
        auto *name = window.findChild<QLabel *>(QStringLiteral("cmName"));
        // The card's background and the name's colour, drawn.
        const auto background = [header] { return header->grab().toImage().pixelColor(header->width() / 2, 3); };
        QTRY_VERIFY(name->isVisible());
        // Checks the light start first, with wide margins on both sides, so that the exact colours
        // may change without breaking the test.
        QVERIFY2(background().lightness() > 200, qPrintable(background().name()));
        QVERIFY(name->palette().color(QPalette::WindowText).lightness() < 100);
        auto *chat = window.findChild<QPushButton *>(QStringLiteral("cmChatButton"));
        const auto icon = [chat] { return chat->icon().pixmap(22).toImage(); };
        // Kept as the reference: the icon must differ from it in the dark theme and be the same
        // again after the return to light.
        const QImage lightIcon = icon();
        // Goes to dark and back, so a card that follows only the first change fails on the second.
        for (const auto &[mode, dark] : {std::pair{shell::ThemeMode::dark, true}, std::pair{shell::ThemeMode::light, false}}) {
            shell::MyTheme::apply(&window, mode);
            // The widgets learn of the new theme through events, so those are handled before
            // anything is drawn.
            QCoreApplication::processEvents();
            QCOMPARE(background().lightness() < 80, dark);
            QCOMPARE(name->palette().color(QPalette::WindowText).lightness() > 150, dark);
            QCOMPARE(icon() != lightIcon, dark);
        }
    }

    // "Audio input" lists the microphones as a menu, once; without one it
    // tells so in a box.
    void audioInput_data()
    {
        QTest::addColumn<QJsonArray>("inputs");
        QTest::newRow("no microphone") << QJsonArray{};
        QTest::newRow("two microphones") << QJsonArray{"Desk Mic", "Headset"};
    }
    void audioInput()
    {
        QFETCH(QJsonArray, inputs);
        CmWindowHarness h;
        // The texts compared below come through the core's translations, so these have to be in
        // use before the card and the box are built.
        shell::useCoreTranslations(h.window.engine);
        h.sim({{"op", "device"}, {"sound_inputs", inputs}});
        // A null value hands the device back its own inputs, also when a check ends the test
        // early.
        const auto restore = qScopeGuard([&h] { h.sim({{"op", "device"}, {"sound_inputs", QJsonValue()}}); });
        const int64_t id = h.arrive({{"peer_id", "500000013"}, {"authorized", true}});
        await(h.window.core().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QStringLiteral("Y")));
        QWidget overlay;
        overlay.resize(600, 400);
        shell::OverlayDialogManager &dialogs = h.window.windowSession->dialogManager();
        dialogs.setOverlayState(&overlay);
        // Runs before the overlay is destroyed, as it is declared after it.
        const auto unset = qScopeGuard([&] { dialogs.dismissAll(); });
        std::unique_ptr<QWidget> card(cm::buildConnectionCard(h.context, *h.server().findClient(id)));
        card->show();
        // The button for the inputs belongs to a running call, so one has to come in and be
        // accepted first.
        h.sim({{"op", "visitor_do"}, {"conn_id", qint64(id)}, {"do", "voice_call"}});
        QTRY_VERIFY(card->findChild<QPushButton *>(QStringLiteral("cmAcceptVoiceCall")));
        card->findChild<QPushButton *>(QStringLiteral("cmAcceptVoiceCall"))->click();
        QTRY_VERIFY(card->findChild<QPushButton *>(QStringLiteral("cmAudioInput")));
        // A press without a release is enough: both the menu and the box open on the press.
        QTest::mousePress(card->findChild<QPushButton *>(QStringLiteral("cmAudioInput")), Qt::LeftButton);
        if (inputs.isEmpty()) {
            // The box opens only after the list of inputs has come back from the core, so it is
            // waited for.
            QTRY_COMPARE(dialogs.tags().size(), 1);
            QStringList texts;
            for (auto *label : dialogs.dialogWidget(dialogs.tags().first())->findChildren<QLabel *>())
                texts << label->text();
            QVERIFY2(texts.contains(QStringLiteral("Prompt")), qPrintable(texts.join(u'|')));
            QVERIFY2(texts.contains(QStringLiteral("No audio input device found.")), qPrintable(texts.join(u'|')));
            // An empty menu must not open in addition to the box.
            QVERIFY(!card->findChild<QMenu *>());
            return;
        }
        QTRY_VERIFY(card->findChild<QMenu *>(QStringLiteral("cmAudioInputMenu")));
        auto *menu = card->findChild<QMenu *>(QStringLiteral("cmAudioInputMenu"));
        QStringList items;
        for (QAction *item : menu->actions()) {
            QVERIFY(item->isCheckable());
            items << item->text();
        }
        QCOMPARE(items, (QStringList{"Desk Mic", "Headset"}));
        // Headset has to start unchecked, or choosing it below would prove nothing.
        QVERIFY(!menu->actions().at(1)->isChecked());
        // The choice is stored and the inputs listed again; the menu does not come back.
        QSignalSpy listed(card->findChild<shell::AudioInput *>(), &shell::AudioInput::refreshed);
        menu->actions().at(1)->trigger();
        // Turns null once the menu is destroyed, which the check below waits for.
        QPointer<QMenu> chosen(menu);
        // trigger runs the action without closing the menu as a real click would, so it is closed
        // by hand.
        menu->close();
        QTRY_COMPARE(listed.count(), 1);
        // Read back from the core, which shows that the choice was stored and not just ticked in
        // the menu.
        QCOMPARE(await(h.window.core().getVoiceCallInputDevice(true)), QStringLiteral("Headset"));
        QTRY_VERIFY(!chosen);
        QCoreApplication::processEvents();
        // The renewed list of inputs must not open the menu a second time; only a press does that.
        QVERIFY(!card->findChild<QMenu *>());
        QVERIFY(dialogs.tags().isEmpty());
    }
};

TAVELIN_TEST(TstCmWindow)

#include "tst_connection_manager.moc"
