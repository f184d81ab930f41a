// The Display menu's lists and the menu itself over the simulated peers:
// which entries exist, what they are enabled for and what they send, and
// the "Display Settings" panel opened offscreen.
#include "fake_menu_clock.h"
#include "full_log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "input/shortcut_model.h"
#include "remote/toolbar/toolbar_display_entries.h"
#include "remote/toolbar/toolbar_display_menu.h"
#include "session/canvas_model.h"
#include "session/ffi_model.h"
#include "session/quality_monitor_model.h"
#include "shell/shared_states.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/popup_menu.h"

#include <QJsonArray>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTest>
#include <QToolButton>

using namespace quillon;
using namespace quillon::remote;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

// The one peer id of this file. Options stored under it outlast a session, which is why connect()
// clears them.
const QString kEntriesPeer = QStringLiteral("340000002");

// Completes a partial peer description. Unless the caller names displays there are two, side by
// side: 1280x720 at x = 0 and 1024x768 starting at x = 1280, where the first one ends. The privacy
// tests need the second to have a display with index 1.
QJsonObject entriesPeer(QJsonObject peer = {})
{
    peer[QStringLiteral("id")] = kEntriesPeer;
    if (!peer.contains(QLatin1String("displays")))
        peer[QStringLiteral("displays")] = QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}},
                                                      QJsonObject{{"x", 1280}, {"y", 0}, {"width", 1024}, {"height", 768}}};
    return peer;
}

// Works for any entry type with a child.text, so choice lists and toggle lists share it.
template<typename Entry>
QStringList labelsOf(const QList<Entry> &entries)
{
    QStringList out;
    for (const Entry &e : entries)
        out << e.child.text;
    return out;
}

// The result points into the given list, which has to outlive it. Most callers use it without a
// null check, after the labels have been compared.
template<typename Entry>
const Entry *entryNamed(const QList<Entry> &entries, const QString &label)
{
    for (const Entry &e : entries) {
        if (e.child.text == label)
            return &e;
    }
    return nullptr;
}

// The texts of a panel's rows, in order; dividers as "--".
QStringList rowTexts(const QList<QWidget *> &rows)
{
    QStringList out;
    for (QWidget *row : rows) {
        // findChild() looks only below a widget, so the row itself is tested too: a divider may be
        // the row or sit inside it.
        if (row->findChild<shell::PopupMenuDivider *>() || qobject_cast<shell::PopupMenuDivider *>(row)) {
            out << QStringLiteral("--");
            continue;
        }
        // The controls are reduced to a fixed marker, so the expected lists do not depend on the
        // texts shown inside them.
        if (row->findChild<CustomScaleControls *>()) {
            out << QStringLiteral("[custom scale]");
            continue;
        }
        // Empty labels are skipped and the rest joined with spaces. A row without any text still
        // adds an empty string, so it shows up in the comparison and is not lost.
        QStringList texts;
        for (QLabel *label : row->findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                texts << label->text();
        }
        out << texts.join(QLatin1Char(' '));
    }
    return out;
}

// Matches the whole text of any label in the row and gives the first such row. The callers use the
// result directly, so the text has to be in the panel.
QWidget *rowWith(const QList<QWidget *> &rows, const QString &text)
{
    for (QWidget *row : rows) {
        for (QLabel *label : row->findChildren<QLabel *>()) {
            if (label->text() == text)
                return row;
        }
    }
    return nullptr;
}

// The translation returns its key, so the tests compare with the keys themselves, whatever the
// language.
ToolbarMenuHooks plainHooks()
{
    ToolbarMenuHooks hooks;
    hooks.translate = [](const QString &key) { return key; };
    return hooks;
}

} // namespace

class TstToolbarDisplayEntries : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    // Opens a session to the one peer and waits until it is usable. It returns null on failure,
    // because QVERIFY cannot be used in a function that returns a value; the tests check the
    // pointer at once.
    std::shared_ptr<session::FFI> connect(TestWindow &window, const QJsonObject &peer = entriesPeer(),
                                          session::StartArguments arguments = {})
    {
        if (!m_sim.setPeers(QJsonArray{peer}))
            return nullptr;
        // Tests leave values behind for the shared peer id, such as the view style at the end of
        // menuSections(). They are emptied before the session opens, so that each test starts from
        // the defaults.
        for (const char *key : {"view_style", "scroll_style", "codec-preference", "image_quality", "privacy-mode",
                                "privacy-mode-impl-key", "disable-clipboard", "show-remote-cursor", "follow-remote-cursor"})
            await(window.core().mainSetPeerOption(kEntriesPeer, QLatin1String(key), QString()));
        // Creates the peer's shared states. Tests later use the result of find() without a null
        // check, so the states have to exist by then.
        shell::initSharedStates(window.engine.registry(), kEntriesPeer);
        // Read before the arguments are moved into open(); afterwards their content can no longer
        // be relied on.
        const bool camera = arguments.isViewCamera;
        auto ffi = window.open(kEntriesPeer, std::move(arguments));
        // A camera sends no cursor: its peer information marks it connected.
        if (camera ? !QTest::qWaitFor([&] { return ffi->ffiModel->pi.isSet->value(); }, 10000) : !waitConnected(*ffi))
            return nullptr;
        window.barrier();
        return ffi;
    }

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        // The journal has to be recording before a test acts, since what was sent is judged by the
        // calls found in it.
        m_sim.journal(true);
    }
    void cleanup() { m_sim.journal(false); }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // No alternative codec: no choice at all; "Auto" names the codec in use.
    void codecs_data()
    {
        QTest::addColumn<QJsonValue>("alternatives");
        QTest::addColumn<QString>("preference");
        QTest::addColumn<QStringList>("labels");
        // Codecs that are named but all false count the same as no offer.
        QTest::newRow("none offered") << QJsonValue(QJsonObject{{"vp8", false}, {"av1", false}}) << "auto" << QStringList();
        // A null value makes codecs() leave the key out of the peer altogether.
        QTest::newRow("absent") << QJsonValue() << "auto" << QStringList();
        // VP9 is listed although the peer names only VP8 as an alternative. With "auto" preferred,
        // the codec in use goes into the first label.
        QTest::newRow("auto with VP9 in use") << QJsonValue(QJsonObject{{"vp8", true}}) << "auto"
                                              << QStringList{"Auto (VP9)", "VP8", "VP9"};
        // With AV1 preferred, "Auto" carries no codec name even though VP9 is in use. The codecs
        // that were not offered, VP8 among them, are left out.
        QTest::newRow("chosen codec") << QJsonValue(QJsonObject{{"av1", true}, {"h265", true}}) << "av1"
                                      << QStringList{"Auto", "VP9", "AV1", "H265"};
        // The number 1 is not accepted as true, and one bad value voids the whole offer: H264 is a
        // proper true here and is still not listed.
        QTest::newRow("not a bool") << QJsonValue(QJsonObject{{"vp8", 1}, {"h264", true}}) << "auto" << QStringList();
    }
    void codecs()
    {
        QFETCH(QJsonValue, alternatives);
        QFETCH(QString, preference);
        QFETCH(QStringList, labels);
        TestWindow window;
        QJsonObject peer = entriesPeer();
        // A default-made QJsonValue is null, which is how the "absent" row arrives here.
        if (!alternatives.isUndefined() && !alternatives.isNull())
            peer[QStringLiteral("alternative_codecs")] = alternatives;
        auto ffi = connect(window, peer);
        QVERIFY(ffi);
        await(window.core().sessionPeerOption(ffi->sessionId, QStringLiteral("codec-preference"), preference));
        // Reports VP9 as the codec in use. The list takes the name in "Auto (VP9)" from the
        // quality model, so the test waits until the report has arrived there before building.
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "update_quality_status"}, {"codec_format", "VP9"}}));
        QTRY_COMPARE(ffi->qualityMonitorModel->data().codecFormat, std::optional<QString>(QStringLiteral("VP9")));
        const auto codecs = await(toolbarCodec(ffi));
        QCOMPARE(labelsOf(codecs), labels);
        auto shortcuts = std::dynamic_pointer_cast<input::ShortcutModel>(ffi->shortcutModel);
        // Building the list also sets its shortcuts: there is a handler exactly when there is a
        // choice.
        QCOMPARE(shortcuts->hasHandler(QStringLiteral("codec_auto")), !labels.isEmpty());
        if (labels.isEmpty())
            return;
        // Choosing stores the preference for the peer and asks for the codec.
        m_sim.entries(true);
        // Picks the last entry of the row, VP9 in one and H265 in the other, and passes that
        // entry's own value as the menu would.
        entryNamed(codecs, labels.last())->onChanged(codecs.last().value);
        // The two checks below read once without polling, so the stored preference and the codec
        // request both have to be through by then.
        window.barrier();
        window.barrier();
        QCOMPARE(*await(window.core().sessionGetOption(ffi->sessionId, QStringLiteral("codec-preference"))), codecs.last().value);
        QCOMPARE(m_sim.countOf(QStringLiteral("session_change_prefer_codec"), ffi->sessionId), 1);
    }

    // View-only: the clipboard shows as disabled and cannot be changed, the
    // remote cursor cannot be shown; sound and the quality monitor stay.
    void viewOnlyToggles()
    {
        TestWindow window;
        auto ffi = connect(window, entriesPeer({{"version", "1.3.0"}}));
        QVERIFY(ffi);
        // Set on the model after connecting; the lists read it when they are built, so each change
        // of it needs a new build.
        ffi->ffiModel->viewOnly = true;
        const auto display = await(toolbarDisplayToggle(kEntriesPeer, ffi));
        QStringList labels = labelsOf(display);
        // Offered once the peer's first quality report named VP9, which may come first on a loaded machine.
        labels.removeAll(QStringLiteral("True color (4:4:4)"));
        QCOMPARE(labels, (QStringList{"Show quality monitor", "Mute", "Disable clipboard", "Lock after session end"}));
        // In view-only mode the entry is checked although the option itself was never set. A
        // missing onChanged is what marks an entry as disabled.
        const TToggleMenu *clipboard = entryNamed(display, QStringLiteral("Disable clipboard"));
        QVERIFY(clipboard->value);
        QVERIFY(!clipboard->onChanged);
        QVERIFY(entryNamed(display, QStringLiteral("Mute"))->onChanged);
        QVERIFY(entryNamed(display, QStringLiteral("Show quality monitor"))->onChanged);
        // Still listed, but it cannot be changed from a view-only session.
        QVERIFY(!entryNamed(display, QStringLiteral("Lock after session end"))->onChanged);
        const auto cursor = await(toolbarCursor(kEntriesPeer, ffi));
        QVERIFY(!entryNamed(cursor, QStringLiteral("Show remote cursor"))->onChanged);
        // A disabled entry's shortcut does nothing.
        auto shortcuts = std::dynamic_pointer_cast<input::ShortcutModel>(ffi->shortcutModel);
        QVERIFY(!shortcuts->hasHandler(QStringLiteral("toggle_disable_clipboard")));
        QVERIFY(shortcuts->hasHandler(QStringLiteral("toggle_mute")));

        // Back to control: the toggle flips the session option.
        ffi->ffiModel->viewOnly = false;
        const auto again = await(toolbarDisplayToggle(kEntriesPeer, ffi));
        // Unchecked again: view-only mode only affected how the entry was shown and left the
        // session's option alone. The list is new because the earlier entry has no handler to
        // call.
        QVERIFY(!entryNamed(again, QStringLiteral("Disable clipboard"))->value);
        entryNamed(again, QStringLiteral("Disable clipboard"))->onChanged(true);
        QTRY_VERIFY(window.core().sessionGetToggleOptionSync(ffi->sessionId, QStringLiteral("disable-clipboard")));
    }

    // Following the remote cursor shows it and locks the show entry.
    void cursorFollowLocksShow()
    {
        TestWindow window;
        auto ffi = connect(window, entriesPeer({{"version", "1.3.0"}}));
        QVERIFY(ffi);
        // connect() emptied the option, so this toggle turns following on. The next line confirms
        // that showing the cursor is still off before the list is built.
        await(window.core().sessionToggleOption(ffi->sessionId, QStringLiteral("follow-remote-cursor")));
        QVERIFY(!window.core().sessionGetToggleOptionSync(ffi->sessionId, QStringLiteral("show-remote-cursor")));
        // Building the list has an effect here: as following is on, it also switches on showing
        // the cursor, which the check after the labels reads back from the core.
        const auto cursor = await(toolbarCursor(kEntriesPeer, ffi));
        QCOMPARE(labelsOf(cursor), (QStringList{"Show remote cursor", "Follow remote cursor", "Follow remote window focus",
                                                "Zoom cursor"}));
        QVERIFY(window.core().sessionGetToggleOptionSync(ffi->sessionId, QStringLiteral("show-remote-cursor")));
        QVERIFY(cursor.first().value);
        QVERIFY(!cursor.first().onChanged);
        // The lock is kept in a state shared per peer, so other parts of the window can read it
        // without this list.
        QVERIFY(shell::ShowRemoteCursorLockState::find(window.engine.registry(), kEntriesPeer)->value());

        // All displays in one view: no follow entries, the lock is cleared.
        ffi->ffiModel->pi.currentDisplay = -1;
        // The new build has to undo what the first one did: the follow entries go, the lock is
        // cleared and the show entry can be changed again.
        const auto all = await(toolbarCursor(kEntriesPeer, ffi));
        QCOMPARE(labelsOf(all), (QStringList{"Show remote cursor", "Zoom cursor"}));
        QVERIFY(!shell::ShowRemoteCursorLockState::find(window.engine.registry(), kEntriesPeer)->value());
        QVERIFY(all.first().onChanged);
        // Toggles the option a second time, which turns following off again.
        await(window.core().sessionToggleOption(ffi->sessionId, QStringLiteral("follow-remote-cursor")));
    }

    // Turning privacy mode on away from the first display needs a peer that
    // allows display switching in privacy mode.
    void privacyDisplayCheck_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("impl");
        // The display is an index from 0, while the row names and the message count from 1:
        // "display 2" is index 1.
        QTest::addColumn<int>("display");
        QTest::addColumn<bool>("sent");
        // The rows come in pairs around one condition each. At index 1 the exclude implementation
        // is sent for 1.4.8 and refused for 1.4.7.
        QTest::newRow("1.4.8 exclude, display 2") << "1.4.8" << "privacy_mode_impl_exclude_from_capture" << 1 << true;
        QTest::newRow("1.4.7 exclude, display 2") << "1.4.7" << "privacy_mode_impl_exclude_from_capture" << 1 << false;
        // On the first display even the older version may turn it on.
        QTest::newRow("1.4.7 exclude, display 1") << "1.4.7" << "privacy_mode_impl_exclude_from_capture" << 0 << true;
        // The version alone is not enough: the virtual display implementation is refused away from
        // the first display on 1.4.8 too.
        QTest::newRow("1.4.8 virtual display, display 2") << "1.4.8" << "privacy_mode_impl_virtual_display" << 1 << false;
    }
    void privacyDisplayCheck()
    {
        QFETCH(QString, version);
        QFETCH(QString, impl);
        QFETCH(int, display);
        QFETCH(bool, sent);
        TestWindow window;
        // Each implementation is a pair of key and label. The menu shows the label, while the key
        // is what the core and the shared state deal in.
        const QJsonArray impls{QJsonArray{"privacy_mode_impl_exclude_from_capture", "Exclude"},
                               QJsonArray{"privacy_mode_impl_virtual_display", "Virtual"}};
        auto ffi = connect(window, entriesPeer({{"platform", "Windows"}, {"version", version},
                                                {"features", QJsonObject{{"privacy_mode", true}}},
                                                {"platform_additions", QJsonObject{{"supported_privacy_mode_impl", impls}}}}));
        QVERIFY(ffi);
        // Declared after the session, so it is destroyed first. The message box is dismissed
        // further down, before that happens.
        QWidget overlay;
        overlay.resize(900, 700);
        ffi->dialogManager().setOverlayState(&overlay);
        ffi->ffiModel->pi.currentDisplay = display;
        // The empty name says that no implementation is active, so both are offered for turning
        // on.
        const auto entries = toolbarPrivacyMode(QString(), ffi);
        QCOMPARE(labelsOf(entries), (QStringList{"Exclude", "Virtual"}));
        // The remembered time starts one hour before the window's clock, 3600 s. A toggle that
        // goes out therefore gives a clearly different value, and the check further down can tell
        // the two cases apart.
        const QDateTime before = togglePrivacyModeTime(window.engine);
        QCOMPARE(before, window.clock->currentDateTime().toLocalTime().addSecs(-3600));
        m_sim.entries(true);
        entryNamed(entries, impl == QLatin1String("privacy_mode_impl_virtual_display") ? QStringLiteral("Virtual")
                                                                                         : QStringLiteral("Exclude"))
            ->onChanged(true);
        window.barrier();
        QCOMPARE(m_sim.countOf(QStringLiteral("session_toggle_privacy_mode"), ffi->sessionId), sent ? 1 : 0);
        // Rebuilds the tag under which the message box is registered: session id, type, title,
        // text and link, joined with "-". The link is empty, so the tag ends in "-". A change to
        // any of these parts in the box has to be repeated here.
        const QString boxTag = QStringList{ffi->sessionId, QStringLiteral("custom-nook-nocancel-hasclose"), QStringLiteral("info"),
                                           QStringLiteral("Please switch to Display 1 first"), QString()}
                                   .join(QLatin1Char('-'));
        // Either the request goes out or the box appears, never both and never neither.
        QCOMPARE(ffi->dialogManager().existing(boxTag), !sent);
        QCOMPARE(togglePrivacyModeTime(window.engine) != before, sent);
        ffi->dialogManager().dismissAll();
        if (sent) {
            // The shared state changes only once the core has answered, so it is polled.
            QTRY_COMPARE(shell::PrivacyModeState::find(window.engine.registry(), kEntriesPeer)->value(), impl);
            // Withdrawn permission: only the active implementation is left, to turn it off.
            ffi->ffiModel->setPermissions({{QStringLiteral("privacy_mode"), false}});
            // This time the active implementation is passed in. With the permission gone the other
            // one is dropped, and the remaining entry is checked and keeps its handler, since a
            // user must still be able to leave privacy mode.
            const auto left = toolbarPrivacyMode(impl, ffi);
            QCOMPARE(left.size(), 1);
            QVERIFY(left.first().value);
            QVERIFY(left.first().onChanged);
            // Turns it off directly in the core, so the next row does not start in privacy mode.
            await(window.core().sessionTogglePrivacyMode(ffi->sessionId, impl, false));
        }
    }

    void amyuniVirtualDisplays_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("minus");
        QTest::addColumn<bool>("plus");
        QTest::addColumn<bool>("plugOut");
        // With no virtual display there is nothing to remove, so both minus and plugging out are
        // off.
        QTest::newRow("none") << 0 << false << true << false;
        QTest::newRow("two") << 2 << true << true << true;
        // Four is the limit: plus is off, the other two remain.
        QTest::newRow("four") << 4 << true << false << true;
    }
    void amyuniVirtualDisplays()
    {
        QFETCH(int, count);
        QFETCH(bool, minus);
        QFETCH(bool, plus);
        QFETCH(bool, plugOut);
        TestWindow window;
        auto ffi = connect(window, entriesPeer({{"platform", "Windows"},
                                                {"platform_additions", QJsonObject{{"is_installed", true}, {"idd_impl", "amyuni_idd"},
                                                                                   {"amyuni_virtual_displays", count}}}}));
        QVERIFY(ffi);
        int clicks = 0;
        // The rows come back without an owner, which is why the test deletes them at the end. The
        // callback counts how often a row reports a click.
        const QList<QWidget *> rows = getVirtualDisplayMenuChildren(ffi, kEntriesPeer, [&] { ++clicks; }, plainHooks());
        // The first row holds the counter with its two buttons and the last one plugs everything
        // out.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0]->findChild<QToolButton *>(QStringLiteral("virtualDisplayMinus"))->isEnabled(), minus);
        QCOMPARE(rows[0]->findChild<QToolButton *>(QStringLiteral("virtualDisplayPlus"))->isEnabled(), plus);
        QCOMPARE(rows[0]->findChild<QLabel *>(QStringLiteral("virtualDisplayCount"))->text(), QString::number(count));
        QCOMPARE(rows[2]->isEnabled(), plugOut);
        // Skipped in the "four" row, where the button is disabled and has nothing to send.
        if (plus) {
            m_sim.entries(true);
            rows[0]->findChild<QToolButton *>(QStringLiteral("virtualDisplayPlus"))->click();
            window.barrier();
            QCOMPARE(clicks, 1);
            const QJsonArray sent = m_sim.entriesOf(QStringLiteral("session_toggle_virtual_display"), ffi->sessionId);
            QCOMPARE(sent.size(), 1);
            // Argument 2 tells plugging in from plugging out; plus has to send true.
            QCOMPARE(sent[0][QStringLiteral("args")].toArray().at(2).toBool(), true);
        }
        qDeleteAll(rows);
    }

    // Without a setting of the session the user's default decides.
    void reverseWheelDefault_data()
    {
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("userDefault");
        QTest::addColumn<bool>("checked");
        // An empty session value means that the session has no setting of its own.
        QTest::newRow("default on") << "" << "Y" << true;
        QTest::newRow("default off") << "" << "N" << false;
        // A stored "N" is a setting like any other and beats a default of "Y"; only an empty value
        // falls through to the default.
        QTest::newRow("session wins") << "N" << "Y" << false;
    }
    void reverseWheelDefault()
    {
        QFETCH(QString, session);
        QFETCH(QString, userDefault);
        QFETCH(bool, checked);
        TestWindow window;
        // This option is not among those connect() clears, so it is emptied here, before the
        // session opens.
        await(window.core().mainSetPeerOption(kEntriesPeer, QStringLiteral("reverse_mouse_wheel"), QString()));
        auto ffi = connect(window);
        QVERIFY(ffi);
        // Changed after connecting, which is early enough because the list reads the default when
        // it is built.
        await(window.core().mainSetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"), userDefault));
        if (!session.isEmpty())
            await(window.core().sessionSetReverseMouseWheel(ffi->sessionId, session));
        const auto toggles = toolbarKeyboardToggles(ffi);
        const TToggleMenu *reverse = entryNamed(toggles, QStringLiteral("Reverse mouse wheel"));
        QVERIFY(reverse);
        QCOMPARE(reverse->value, checked);
        // The user default belongs to no peer, so it has to be put back by hand or it would affect
        // later tests.
        await(window.core().mainSetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"), QString()));
        await(window.core().sessionSetReverseMouseWheel(ffi->sessionId, QString()));
    }

    // The panel of a remote-control tab and of a camera tab, per view style.
    void menuSections_data()
    {
        QTest::addColumn<bool>("camera");
        QTest::addColumn<QString>("viewStyle");
        QTest::addColumn<QStringList>("rows");
        const QStringList quality{"Image Quality"};
        // An adaptive view has no section for scrolling and offers "Zoom cursor".
        QTest::newRow("adaptive") << false << "adaptive"
                                  << QStringList{"Scale original", "Scale adaptive", "Scale custom", "--", "Image Quality",
                                                 "Resolution", "--", "Show remote cursor", "Follow remote cursor",
                                                 "Follow remote window focus", "Zoom cursor", "--", "Show quality monitor",
                                                 "Mute", "Disable clipboard", "Lock after session end", "Privacy mode"};
        // At original size the image can be larger than the view, so the scroll section appears;
        // "Zoom cursor" is gone.
        QTest::newRow("original") << false << "original"
                                  << QStringList{"Scale original", "Scale adaptive", "Scale custom", "--", "ScrollAuto",
                                                 "Scrollbar", "ScrollEdge", "--", "Image Quality", "Resolution", "--",
                                                 "Show remote cursor", "Follow remote cursor", "Follow remote window focus",
                                                 "--", "Show quality monitor", "Mute", "Disable clipboard",
                                                 "Lock after session end", "Privacy mode"};
        // A custom scale has the scroll section and "Zoom cursor" together, and its slider comes
        // right below the scale choices.
        QTest::newRow("custom") << false << "custom"
                                << QStringList{"Scale original", "Scale adaptive", "Scale custom", "[custom scale]", "--",
                                               "ScrollAuto", "Scrollbar", "ScrollEdge", "--", "Image Quality", "Resolution",
                                               "--", "Show remote cursor", "Follow remote cursor",
                                               "Follow remote window focus", "Zoom cursor", "--", "Show quality monitor",
                                               "Mute", "Disable clipboard", "Lock after session end", "Privacy mode"};
        // The camera tab drops resolution, cursor, sound, clipboard, lock and privacy, though the
        // peer describes itself just as in the other rows.
        QTest::newRow("camera") << true << "adaptive"
                                << QStringList{"Scale original", "Scale adaptive", "Scale custom", "--", "Image Quality", "--",
                                               "Show quality monitor"};
    }
    void menuSections()
    {
        QFETCH(bool, camera);
        QFETCH(QString, viewStyle);
        QFETCH(QStringList, rows);
        TestWindow window;
        session::StartArguments arguments;
        arguments.isViewCamera = camera;
        const QJsonArray offered{QJsonObject{{"width", 1280}, {"height", 720}}, QJsonObject{{"width", 1024}, {"height", 768}}};
        auto ffi = connect(window,
                           entriesPeer({{"version", "1.3.0"}, {"resolutions", offered}, {"features", QJsonObject{{"privacy_mode", true}}}}),
                           arguments);
        QVERIFY(ffi);
        // Stored before the menu is built, since the style decides which sections the panel gets.
        await(window.core().sessionSetViewStyle(ffi->sessionId, viewStyle));
        QWidget host;
        host.resize(900, 800);
        host.show();
        // The clicks below need a window that is really shown.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        FakeMenuClock clock;
        IconSubmenuButton *button = buildDisplayMenuControl({kEntriesPeer, ffi, {}, plainHooks(), [&] { return &host; }, {}}, &host);
        // The button keeps a pointer to the local clock, so it is deleted explicitly before the
        // test returns.
        button->setMenuClock(&clock);
        button->show();
        DisplayMenu *menu = displayMenuOf(button);
        QVERIFY(menu);
        QTest::mouseClick(button->square(), Qt::LeftButton);
        QVERIFY(button->isOpen());
        // The panel opens at once, but its lists are fetched from the core. The rows are complete
        // only when the menu reports ready.
        QTRY_VERIFY(menu->isReady());
        window.barrier();
        QStringList shown = rowTexts(button->panel()->menu()->items());
        // Offered once the peer's first quality report named VP9.
        shown.removeAll(QStringLiteral("True color (4:4:4)"));
        QCOMPARE(shown, rows);
        if (viewStyle == QLatin1String("original")) {
            // The image fits the view: no scrolling to choose.
            ffi->canvasModel->imageOverflow.set(false);
            menu->refresh();
            QTRY_VERIFY(!rowWith(button->panel()->menu()->items(), QStringLiteral("ScrollAuto"))->findChild<RdoMenuButton *>()->isEnabled());
            // Scrolling has to be possible again before "ScrollEdge" can be chosen below.
            ffi->canvasModel->imageOverflow.set(true);
            menu->refresh();
            QTRY_VERIFY(rowWith(button->panel()->menu()->items(), QStringLiteral("ScrollAuto"))->findChild<RdoMenuButton *>()->isEnabled());
            // "ScrollEdge" keeps the menu open and adds the thickness slider.
            rowWith(button->panel()->menu()->items(), QStringLiteral("ScrollEdge"))->findChild<RdoMenuButton *>()->click();
            QTRY_VERIFY(button->isOpen() && button->panel()->findChild<EdgeThicknessControl *>());
            QCOMPARE(*await(window.core().sessionGetScrollStyle(ffi->sessionId)), QStringLiteral("scrolledge"));
            // Removes the style chosen by the click, so it does not stay with the peer.
            await(window.core().sessionSetScrollStyle(ffi->sessionId, QString()));
        }
        if (viewStyle == QLatin1String("adaptive") && !camera) {
            // "Scale custom" keeps the menu open; the slider fades in.
            rowWith(button->panel()->menu()->items(), QStringLiteral("Scale custom"))->findChild<RdoMenuButton *>()->click();
            QVERIFY(button->isOpen());
            // The panel is checked for null on each try and fetched anew, because the click
            // changes the style and the panel is filled again.
            QTRY_VERIFY(button->panel() && button->panel()->findChild<CustomScaleControls *>());
            auto *fade = button->panel()->findChild<QPropertyAnimation *>(QStringLiteral("slotFade"));
            QVERIFY(fade);
            QCOMPARE(fade->duration(), DisplayMenu::kSlotFadeMs);
            QCOMPARE(*await(window.core().sessionGetViewStyle(ffi->sessionId)), QStringLiteral("custom"));
            // Back to "original" closes it.
            rowWith(button->panel()->menu()->items(), QStringLiteral("Scale original"))->findChild<RdoMenuButton *>()->click();
            // Closing is immediate, whereas the stored style is read only after the barrier.
            QVERIFY(!button->isOpen());
            window.barrier();
            QCOMPARE(*await(window.core().sessionGetViewStyle(ffi->sessionId)), QStringLiteral("original"));
        }
        button->closePanel();
        // Deleted while the host, the clock and the session still exist. The barriers after it let
        // calls that are still under way finish before those go out of scope.
        delete button;
        window.barrier();
        window.barrier();
    }

    // One implementation: one entry; several: a submenu after a divider.
    void menuPrivacy_data()
    {
        QTest::addColumn<QJsonArray>("impls");
        QTest::addColumn<QString>("last");
        // The inner array is wrapped in a QJsonValue on purpose. Braces around a single QJsonArray
        // may be taken as a copy of it, which would give a flat list of two strings where a list
        // with one pair is needed.
        QTest::newRow("one") << QJsonArray{QJsonValue(QJsonArray{"privacy_mode_impl_mag", "Mag"})} << "Privacy mode";
        // The expected end of the panel, with "|" between rows: here a divider and then the
        // submenu.
        QTest::newRow("two") << QJsonArray{QJsonArray{"privacy_mode_impl_mag", "Mag"},
                                           QJsonArray{"privacy_mode_impl_virtual_display", "Virtual"}}
                             << "--|Privacy mode";
    }
    void menuPrivacy()
    {
        QFETCH(QJsonArray, impls);
        QFETCH(QString, last);
        TestWindow window;
        auto ffi = connect(window, entriesPeer({{"features", QJsonObject{{"privacy_mode", true}}},
                                                {"platform_additions", QJsonObject{{"supported_privacy_mode_impl", impls}}}}));
        QVERIFY(ffi);
        QWidget host;
        host.resize(900, 800);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        IconSubmenuButton *button = buildDisplayMenuControl({kEntriesPeer, ffi, {}, plainHooks(), [&] { return &host; }, {}}, &host);
        button->show();
        QTest::mouseClick(button->square(), Qt::LeftButton);
        QTRY_VERIFY(displayMenuOf(button)->isReady());
        const QStringList texts = rowTexts(button->panel()->menu()->items());
        // "--|Privacy mode" splits into two texts, so the last two rows are compared; the single
        // entry compares just the last row.
        const QStringList tail = last.split(QLatin1Char('|'));
        QCOMPARE(texts.mid(texts.size() - tail.size()), tail);
        // With two implementations there is still one row of this name, because the choices are
        // inside its submenu.
        QCOMPARE(texts.count(QStringLiteral("Privacy mode")), 1);
        delete button;
        window.barrier();
        window.barrier();
    }

    // The registration table builds the display lists once: their
    // shortcuts work before any menu is opened.
    void shortcutsWithoutMenu()
    {
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        QWidget page;
        // No list is built by the test itself here: registering has to do it.
        registerToolbarShortcuts(ToolbarEntryContext{&page, plainHooks()}, kEntriesPeer, ffi);
        auto shortcuts = std::dynamic_pointer_cast<input::ShortcutModel>(ffi->shortcutModel);
        // Polled, because the lists behind these handlers are built from answers of the core that
        // arrive after the registration returns.
        QTRY_VERIFY(shortcuts->hasHandler(QStringLiteral("view_mode_original")));
        QTRY_VERIFY(shortcuts->hasHandler(QStringLiteral("image_quality_best")));
        QTRY_VERIFY(shortcuts->hasHandler(QStringLiteral("toggle_quality_monitor")));
        QVERIFY(!shortcuts->hasHandler(QStringLiteral("codec_auto"))); // no alternative codec
        ffi->shortcutModel->onTriggered(QStringLiteral("view_mode_original"));
        // The shortcut has to do what a click on the entry does, so the result is read back from
        // the core and not from the menu.
        QTRY_COMPARE(await(window.core().sessionGetViewStyle(ffi->sessionId)), std::optional<QString>(QStringLiteral("original")));
        ffi->shortcutModel->onTriggered(QStringLiteral("image_quality_best"));
        QTRY_COMPARE(await(window.core().sessionGetImageQuality(ffi->sessionId)), std::optional<QString>(QStringLiteral("best")));
        // Lets work that is still under way finish while the page and the session exist.
        window.barrier();
        window.barrier();
    }
};

TAVELIN_TEST(TstToolbarDisplayEntries)
#include "tst_toolbar_display_entries.moc"
