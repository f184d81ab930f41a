// The toolbar's entry records: the registration of their actions as the
// session's shortcut handlers, the refreshers that rebuild a list before
// its shortcut runs, and the menu items made of them.
#include "log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "input/shortcut_model.h"
#include "remote/toolbar/toolbar_entries.h"

#include <QTest>

using namespace quillon;
using namespace quillon::remote;
using namespace tavelin::test;

namespace {

// init() gives the simulated core this one peer, and the tests that need a session open the same
// id, so both must use this constant.
const QString kTextMenuPeer = QStringLiteral("330000021");

// The session keeps its shortcut model behind a more general pointer. The cast yields null when
// the model is of another type, which registrationStep() checks before use.
std::shared_ptr<input::ShortcutModel> shortcutsOf(const std::shared_ptr<session::FFI> &ffi)
{
    return std::dynamic_pointer_cast<input::ShortcutModel>(ffi->shortcutModel);
}

// A stored option a list shows as a check entry; counts the builds.
struct FakeOption
{
    // Starts on, so the first press has to turn it off and the second on again.
    bool value = true;
    // Tells a rebuild apart from a handler run: 1 after registration, then one more for each press
    // that rebuilds.
    int builds = 0;
};

ToolbarListBuilder fakeToggleBuilder(std::shared_ptr<FakeOption> option, QString actionId)
{
    // The captures live in the lambda, not in the coroutine frame. That holds here because the
    // body never suspends; with an await ahead of them, option and actionId could be read after
    // the builder is gone.
    return [option, actionId](ToolbarEntryContext, QString, std::shared_ptr<session::FFI> ffi) -> QCoro::Task<void> {
        ++option->builds;
        TToggleMenu toggle;
        toggle.child = QStringLiteral("Fake");
        // A copy taken at build time. The registered handler sends the inverse of this copy, so
        // without a rebuild a second press would send the same value again.
        toggle.value = option->value;
        toggle.onChanged = [option](bool v) { option->value = v; };
        toggle.actionId = actionId;
        // The last argument lists the ids the cursor list owns, so that an owned id without an
        // entry in this build loses its earlier handler.
        registerToggleMenuShortcuts(*ffi, {toggle}, toolbarListActionIds(ToolbarList::cursor));
        co_return;
    };
}

} // namespace

class TstToolbarEntries : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kTextMenuPeer}}}));
    }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // What one build leaves registered under an id, by the kind of entry.
    void registrationStep_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("value");
        QTest::addColumn<bool>("handler");
        QTest::addColumn<QString>("ran"); // what the handler called
        // The handler sends the inverse of the value the record was built with: true arrives in
        // onChanged as false and is noted as "changed:false".
        QTest::newRow("check on") << "check" << true << true << true << "changed:false";
        QTest::newRow("check off") << "check" << true << false << true << "changed:true";
        QTest::newRow("check disabled") << "check" << false << true << false << "";
        // A radio entry sends its own value, "own", and inverts nothing, so the value column plays
        // no part in the radio rows.
        QTest::newRow("radio") << "radio" << true << false << true << "changed:own";
        QTest::newRow("radio disabled") << "radio" << false << false << false << "";
        QTest::newRow("command") << "command" << true << false << true << "pressed";
        QTest::newRow("command disabled") << "command" << false << false << false << "";
        // The list is built without the entry, and the handler left by the earlier build has to
        // go.
        QTest::newRow("not offered") << "none" << true << false << false << "";
    }
    void registrationStep()
    {
        QFETCH(QString, kind);
        QFETCH(bool, enabled);
        QFETCH(bool, value);
        QFETCH(bool, handler);
        QFETCH(QString, ran);
        TestWindow window;
        auto ffi = window.open(kTextMenuPeer);
        QVERIFY(waitConnected(*ffi));
        auto shortcuts = shortcutsOf(ffi);
        QVERIFY(shortcuts);
        // Must be one of the displayToggle ids, or the "not offered" row would have no reason to
        // drop its handler.
        const QString id = QStringLiteral("toggle_mute");
        const QStringList own = toolbarListActionIds(ToolbarList::displayToggle);
        // A handler of an earlier build, and one of another list.
        registerToolbarShortcut(*ffi, id, [] {});
        // Not owned by the list under test, so it has to survive each row; a registration that
        // emptied the whole model would fail on it.
        registerToolbarShortcut(*ffi, QStringLiteral("codec_vp9"), [] {});

        QStringList calls;
        if (kind == QLatin1String("check")) {
            // The callback starts empty, and an empty callback is what makes an entry disabled.
            // The enabled column only decides whether one is filled in.
            TToggleMenu toggle{QStringLiteral("Mute"), value, {}, id};
            if (enabled)
                toggle.onChanged = [&calls](bool v) { calls << (v ? QStringLiteral("changed:true") : QStringLiteral("changed:false")); };
            // The entries come back from the call, a disabled one too, so the size is 1 whether or
            // not a handler was registered.
            QCOMPARE(registerToggleMenuShortcuts(*ffi, {toggle}, own).size(), 1);
        } else if (kind == QLatin1String("radio")) {
            TRadioMenu<QString> radio{QStringLiteral("Own"), QStringLiteral("own"), QStringLiteral("other"), {}, id};
            if (enabled)
                radio.onChanged = [&calls](std::optional<QString> v) { calls << QStringLiteral("changed:") + v.value_or(QString()); };
            QCOMPARE(registerRadioMenuShortcuts<QString>(*ffi, {radio}, own).size(), 1);
        } else if (kind == QLatin1String("command")) {
            TTextMenu entry{QStringLiteral("Press"), {}, {}, false, id};
            if (enabled)
                entry.onPressed = [&calls] { calls << QStringLiteral("pressed"); };
            registerTextMenuShortcuts(*ffi, {entry}, own);
        } else {
            // With no entries given, the owned ids are all that tells the call which earlier
            // handler to remove.
            registerToggleMenuShortcuts(*ffi, {}, own);
        }
        QCOMPARE(shortcuts->hasHandler(id), handler);
        QVERIFY(shortcuts->hasHandler(QStringLiteral("codec_vp9")));
        if (!handler) {
            // Capturing starts before the press, so the message about the missing handler can't
            // slip past.
            LogCapture log;
            shortcuts->onTriggered(id);
            QTRY_VERIFY(log.contains(QStringLiteral("shortcut_triggered: no handler for toggle_mute")));
            QVERIFY(calls.isEmpty());
            return;
        }
        shortcuts->onTriggered(id);
        QTRY_COMPARE(calls, QStringList{ran});
    }

    // A divider registers nothing, and the ids are registered in list order:
    // an entry without action after one with the same id drops it again.
    void laterEntryWins()
    {
        TestWindow window;
        auto ffi = window.open(kTextMenuPeer);
        QVERIFY(waitConnected(*ffi));
        auto shortcuts = shortcutsOf(ffi);
        const QString id = QStringLiteral("refresh");
        TTextMenu first{QStringLiteral("A"), [] {}, {}, false, id};
        TTextMenu divider;
        divider.divider = true;
        // The divider carries an id and a callback on purpose: if its divider flag were ignored,
        // insert_lock would gain a handler.
        divider.actionId = QStringLiteral("insert_lock");
        divider.onPressed = [] {};
        TTextMenu disabled{QStringLiteral("B"), {}, {}, false, id};
        registerTextMenuShortcuts(*ffi, {first, divider, disabled}, toolbarListActionIds(ToolbarList::controls));
        QVERIFY(!shortcuts->hasHandler(id));
        QVERIFY(!shortcuts->hasHandler(QStringLiteral("insert_lock")));
    }

    // Each press first rebuilds the list, so a check entry's shortcut pressed
    // twice turns its option off and on again.
    void refresherRereadsBeforeEachPress()
    {
        TestWindow window;
        auto ffi = window.open(kTextMenuPeer);
        QVERIFY(waitConnected(*ffi));
        auto shortcuts = shortcutsOf(ffi);
        QWidget page;
        auto option = std::make_shared<FakeOption>();
        const QString id = QStringLiteral("toggle_zoom_cursor");
        // The controls row has no builder. Registration has to pass over it and still build the
        // cursor list after it.
        registerToolbarShortcuts({&page, {}}, kTextMenuPeer, ffi,
                                 {{ToolbarList::controls, {}}, {ToolbarList::cursor, fakeToggleBuilder(option, id)}});
        // Built once at once, so the shortcut works before any menu opened.
        QTRY_COMPARE(option->builds, 1);
        QVERIFY(shortcuts->hasHandler(id));
        shortcuts->onTriggered(id);
        // Build 2 reads true and the handler stores false; the next press makes build 3, which
        // reads false and stores true. With the value of build 1 both presses would store false.
        QTRY_COMPARE(option->builds, 2);
        QTRY_VERIFY(!option->value);
        shortcuts->onTriggered(id);
        QTRY_COMPARE(option->builds, 3);
        QTRY_VERIFY(option->value);
    }

    // A page already gone clears the model and runs nothing; a closed
    // session runs nothing at all.
    void goneOrClosedRunsNothing_data()
    {
        QTest::addColumn<bool>("closeSession");
        QTest::newRow("page gone") << false;
        QTest::newRow("session closed") << true;
    }
    void goneOrClosedRunsNothing()
    {
        QFETCH(bool, closeSession);
        TestWindow window;
        auto ffi = window.open(kTextMenuPeer);
        QVERIFY(waitConnected(*ffi));
        auto shortcuts = shortcutsOf(ffi);
        // Held by pointer so that the test can destroy the page while the session and its handlers
        // live on.
        auto page = std::make_unique<QWidget>();
        auto option = std::make_shared<FakeOption>();
        const QString id = QStringLiteral("toggle_show_remote_cursor");
        registerToolbarShortcuts({page.get(), {}}, kTextMenuPeer, ffi, {{ToolbarList::cursor, fakeToggleBuilder(option, id)}});
        QTRY_COMPARE(option->builds, 1);
        // Belongs to no list registered here, so its removal below shows that the whole model is
        // cleared and not just the cursor ids.
        registerToolbarShortcut(*ffi, QStringLiteral("toggle_fullscreen"), [] {});
        if (closeSession)
            await(ffi->close());
        else
            page.reset();
        shortcuts->onTriggered(id);
        // Nothing is expected to happen, so there is no change to wait for. The barrier and a
        // round of events give a wrongly started rebuild time to show up in the count.
        window.barrier();
        QCoreApplication::processEvents();
        QCOMPARE(option->builds, 1);
        QVERIFY(option->value);
        if (!closeSession) {
            QTRY_VERIFY(!shortcuts->hasHandler(id));
            QVERIFY(!shortcuts->hasHandler(QStringLiteral("toggle_fullscreen")));
        }
    }

    // The items made of records: a divider, a disabled entry, the values.
    void menuItems()
    {
        ToolbarMenuHooks hooks;
        TTextMenu divider;
        divider.divider = true;
        // The item is made without a parent, so the test owns it and each reset() deletes the one
        // before.
        std::unique_ptr<QWidget> item(toolbarTextMenuItem(divider, hooks));
        QVERIFY(qobject_cast<shell::PopupMenuDivider *>(item.get()));

        int presses = 0;
        TTextMenu command{QStringLiteral("Go"), [&presses] { ++presses; }, [] { return new QWidget; }};
        item.reset(toolbarTextMenuItem(command, hooks));
        QVERIFY(qobject_cast<MenuButton *>(item.get()) && item->isEnabled());
        static_cast<MenuButton *>(item.get())->click();
        QCOMPARE(presses, 1);
        // Only the label is given; the missing callback alone disables the entry.
        item.reset(toolbarTextMenuItem(TTextMenu{QStringLiteral("Off")}, hooks));
        QVERIFY(!item->isEnabled());

        // A disabled check entry still shows its value: the state is true although nothing can
        // change it.
        std::unique_ptr<CkbMenuButton> check(toolbarToggleMenuItem(TToggleMenu{QStringLiteral("C"), true}, hooks));
        QCOMPARE(check->value(), std::optional<bool>(true));
        QVERIFY(!check->isEnabled());

        std::optional<QString> chosen;
        // The entry's value and the group's value are both "a", which makes it the selected one.
        // Clicking it still reports "a", so a repeated choice isn't swallowed.
        TRadioMenu<QString> radio{QStringLiteral("R"), QStringLiteral("a"), QStringLiteral("a"),
                                  [&chosen](std::optional<QString> v) { chosen = v; }};
        std::unique_ptr<RdoMenuButton> rdo(toolbarRadioMenuItem(radio, hooks, false));
        QVERIFY(rdo->isSelected() && rdo->isEnabled());
        rdo->click();
        QCOMPARE(chosen, std::optional<QString>(QStringLiteral("a")));
    }
};

TAVELIN_TEST(TstToolbarEntries)
#include "tst_toolbar_entries.moc"
