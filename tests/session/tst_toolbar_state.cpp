// The toolbar flags of a tab: the pin read from the local UI option (bad
// values fall back to unpinned), collapse and hide loaded once per tab from
// the peer's toggles, and the session's shortcut actions acting on them.
#include "log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "input/shortcut_model.h"
#include "remote/session_shortcut_actions.h"
#include "remote/toolbar/tab_toolbar_state.h"

#include <QTest>

using namespace quillon;
using namespace tavelin::test;

namespace {

const QString kToolbarPeer = QStringLiteral("330000001");
// Built from the constant in ToolbarState, so a changed key there changes the tests with it.
const QString kPinKey = QString::fromLatin1(remote::ToolbarState::kPinOption);

} // namespace

// A switched flag is checked twice: on the object that switched it, and then through the core or a
// second state object, with window.barrier() in between. The journal runs from init() to
// cleanup(), so a test can count the calls that reached the core.
class TstToolbarState : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kToolbarPeer}}}));
        m_sim.journal(true);
    }
    void cleanup() { m_sim.journal(false); }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // The rows separate a pin that is absent from one that is malformed. An empty option, a
    // missing pin and a null pin give unpinned without a log line. A wrong type also gives
    // unpinned but logs one failure: the text "true" is not converted to a bool.
    void pinFromOption_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("pin");
        QTest::addColumn<bool>("decodeFailure");
        QTest::newRow("empty") << QString() << false << false;
        QTest::newRow("pinned") << QStringLiteral("{\"pin\":true}") << true << false;
        QTest::newRow("unpinned") << QStringLiteral("{\"pin\":false}") << false << false;
        QTest::newRow("no pin") << QStringLiteral("{}") << false << false;
        QTest::newRow("null pin") << QStringLiteral("{\"pin\":null}") << false << false;
        QTest::newRow("pin a text") << QStringLiteral("{\"pin\":\"true\"}") << false << true;
        QTest::newRow("an array") << QStringLiteral("[true]") << false << true;
        QTest::newRow("no JSON") << QStringLiteral("pin") << false << true;
    }
    void pinFromOption()
    {
        QFETCH(QString, stored);
        QFETCH(bool, pin);
        QFETCH(bool, decodeFailure);
        TestWindow window;
        // The option has to be stored before the state is built, because the pin is compared
        // straight after construction, without init().
        await(window.core().setLocalUiOption(kPinKey, stored));
        LogCapture log;
        auto state = std::make_shared<remote::ToolbarState>(window.core());
        QCOMPARE(state->pin.value(), pin);
        QCOMPARE(log.count(QStringLiteral("Failed to decode toolbar state ")), decodeFailure ? 1 : 0);
        // Building the state loads only the pin; collapse and hide stay off until init() has a
        // session to ask.
        QVERIFY(!state->collapse.value() && !state->hide.value() && !state->initialized.value());

        // Switching stores the flag for every later tab of this computer.
        state->switchPin();
        window.barrier();
        QCOMPARE(window.core().getLocalUiOption(kPinKey), pin ? QStringLiteral("{\"pin\":false}") : QStringLiteral("{\"pin\":true}"));
        // A fresh state reads back what the first one wrote. For the "[true]" row the pin starts
        // false, the switch stores {"pin":true}, and the new state is pinned, so a bad stored
        // value is replaced by a good one.
        QCOMPARE(remote::ToolbarState(window.core()).pin.value(), !pin);
        await(window.core().setLocalUiOption(kPinKey, QString()));
    }

    // Collapse and hide are the peer's: a tab of a later session of the same
    // peer loads what the earlier one switched. A second init while the
    // first waits asks nothing more.
    void collapseAndHideFollowThePeer()
    {
        TestWindow window;
        auto first = window.open(kToolbarPeer);
        QTRY_VERIFY(first->ffiModel->pi.isSet->value());
        auto state = std::make_shared<remote::ToolbarState>(window.core());
        // The task runs up to its first wait without being awaited, so the second init() below
        // really overlaps the first.
        QCoro::Task<void> load = state->init(first->sessionId);
        QVERIFY(state->initializing());
        QCoro::Task<void> again = state->init(first->sessionId);
        await(std::move(load));
        await(std::move(again));
        QVERIFY(state->initialized.value() && !state->initializing());
        // One question for collapse and one for hide. Had the overlapping init() asked as well,
        // the count would be 4.
        QCOMPARE(m_sim.countOf(QStringLiteral("session_get_toggle_option"), first->sessionId), 2);
        QVERIFY(!state->collapse.value() && !state->hide.value());
        // Initialised once: later calls ask nothing.
        await(state->init(first->sessionId));
        QCOMPARE(m_sim.countOf(QStringLiteral("session_get_toggle_option"), first->sessionId), 2);

        state->switchHide(first->sessionId);
        state->switchCollapse(first->sessionId);
        QVERIFY(state->hide.value() && state->collapse.value());
        window.barrier();
        await(first->close());

        auto second = window.open(kToolbarPeer);
        QTRY_VERIFY(second->ffiModel->pi.isSet->value());
        auto later = std::make_shared<remote::ToolbarState>(window.core());
        await(later->init(second->sessionId));
        QVERIFY(later->hide.value() && later->collapse.value());
        // Both flags were loaded as true, so switching them again turns the peer's toggles off.
        later->switchHide(second->sessionId);
        later->switchCollapse(second->sessionId);
        window.barrier();
        QVERIFY(!window.core().sessionGetToggleOptionSync(second->sessionId, QStringLiteral("hide-toolbar")));
    }

    // "pin_toolbar" and "toggle_toolbar" act on the tab's own flags.
    void shortcutActionsActOnTheTabsFlags()
    {
        TestWindow window;
        // Starts unpinned, so that one "pin_toolbar" must end in a pinned toolbar.
        await(window.core().setLocalUiOption(kPinKey, QString()));
        auto ffi = window.open(kToolbarPeer);
        QTRY_VERIFY(ffi->ffiModel->pi.isSet->value());
        auto state = std::make_shared<remote::ToolbarState>(window.core());
        auto shortcuts = std::dynamic_pointer_cast<input::ShortcutModel>(ffi->shortcutModel);
        QVERIFY(shortcuts);
        // Without a toolbar state there is nothing to act on, so no "toggle_toolbar" handler may
        // appear. The second registration passes the state and adds it.
        remote::registerSessionShortcutActions(ffi, nullptr, nullptr);
        QVERIFY(!shortcuts->hasHandler(QStringLiteral("toggle_toolbar")));
        remote::registerSessionShortcutActions(ffi, nullptr, state);
        shortcuts->onTriggered(QStringLiteral("toggle_toolbar"));
        QTRY_VERIFY(state->hide.value());
        shortcuts->onTriggered(QStringLiteral("pin_toolbar"));
        QTRY_VERIFY(state->pin.value());
        window.barrier();
        QVERIFY(window.core().sessionGetToggleOptionSync(ffi->sessionId, QStringLiteral("hide-toolbar")));
        // A second trigger shows that the action flips the flag and does not just set it.
        shortcuts->onTriggered(QStringLiteral("toggle_toolbar"));
        QTRY_VERIFY(!state->hide.value());
        window.barrier();
        await(window.core().setLocalUiOption(kPinKey, QString()));
    }
};

TAVELIN_TEST(TstToolbarState)
#include "tst_toolbar_state.moc"
