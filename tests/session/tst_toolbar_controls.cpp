// The "Control Actions" entries on the stand-in core: which entries a
// session gets for its kind, permissions, platform and state, and what
// they (and their shortcuts) make the core do.
#include "log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "input/shortcut_model.h"
#include "remote/toolbar/toolbar_control_entries.h"
#include "session/session_flag_models.h"
#include "shell/shared_states.h"
#include "ui/overlay_dialog_manager.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace quillon;
using namespace quillon::remote;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

// The one peer id this file uses. ControlsWindow writes it into the described peer, and the
// "second session" row opens it again, so both sessions belong to the same peer.
const QString kControlsPeer = QStringLiteral("330000031");

// Flattens a list to its labels with "-" for a divider, so a single comparison checks which
// entries exist, their order and where the divider sits.
QStringList labelsOf(const QList<TTextMenu> &entries)
{
    QStringList out;
    for (const TTextMenu &entry : entries)
        out << (entry.divider ? QStringLiteral("-") : entry.child.text);
    return out;
}

// The result points into the caller's list. A caller that reads the entry keeps the list in a
// local first; passing build() directly works only where the pointer is merely tested for null,
// since that temporary list dies at the end of the statement.
const TTextMenu *entryOf(const QList<TTextMenu> &entries, const QString &label)
{
    for (const TTextMenu &entry : entries) {
        if (!entry.divider && entry.child.text == label)
            return &entry;
    }
    return nullptr;
}

// A window with one session to a described peer, its dialogs drawn in an overlay.
struct ControlsWindow
{
    explicit ControlsWindow(SimControl &sim, QJsonObject peer, quillon::session::StartArguments arguments = {})
        : sim(sim)
    {
        // The peer is a copy, so a row describes just what matters to it and the id is filled in
        // here.
        peer[QStringLiteral("id")] = kControlsPeer;
        // Only a missing key gets the default. The "no version" row passes an empty string, which
        // counts as present and is kept.
        if (!peer.contains(QLatin1String("version")))
            peer[QStringLiteral("version")] = QStringLiteral("1.4.5");
        // The core has to know the peer before window.open() starts a session to it.
        sim.setPeers(QJsonArray{peer});
        overlay.resize(900, 700);
        // What the page makes for its peer.
        shell::BlockInputState::init(window.engine.registry(), kControlsPeer);
        ffi = window.open(kControlsPeer, arguments);
        // Dialogs become children of this overlay, which is what lets dialog() find them by object
        // name.
        ffi->dialogManager().setOverlayState(&overlay);
        // A camera session skips waitConnected() and relies on the peer information alone; the
        // other sessions need both. The outcome is kept in a field because a failed QVERIFY merely
        // returns from the function it stands in, so in a constructor it would not stop the test.
        // Each test therefore checks "connected" first.
        connected = (arguments.isViewCamera || waitConnected(*ffi)) && QTest::qWaitFor([this] { return ffi->ffiModel->pi.isSet->value(); }, 10000);
        window.barrier();
    }
    // Runs before the members are destroyed, so open dialogs are dismissed while the overlay they
    // are drawn in still exists.
    ~ControlsWindow() { ffi->dialogManager().dismissAll(); }

    // Types into the OS password dialog and presses OK.
    bool submitOsPassword(const QString &text)
    {
        // Each lookup may find nothing. The method then returns false, and the caller's QVERIFY
        // fails in place of a null pointer being used.
        QWidget *box = dialog(QStringLiteral("osPasswordDialog"));
        QWidget *field = box ? box->findChild<QWidget *>(QStringLiteral("osPassword")) : nullptr;
        QLineEdit *edit = field ? field->findChild<QLineEdit *>() : nullptr;
        if (!edit)
            return false;
        // Clears the field first, so that what is submitted is exactly the given text even if the
        // dialog opens with a stored password in it.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        // The button is found by its visible text. The method returns right after the click,
        // because pressing OK may close the dialog whose children this loop walks over.
        for (auto *button : box->findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("OK")) {
                button->click();
                return true;
            }
        }
        return false;
    }
    // Builds the entries afresh from the session's present state. This is more than a read: the
    // shortcut handlers follow each build, which shortcutsFollowTheEntries() and screenshot()
    // depend on.
    QList<TTextMenu> build() { return toolbarControls({&page, {}}, kControlsPeer, ffi); }
    // The session holds its shortcut model under a base type. The cast gives null if it is some
    // other model.
    std::shared_ptr<input::ShortcutModel> shortcuts() const { return std::dynamic_pointer_cast<input::ShortcutModel>(ffi->shortcutModel); }
    // Counts journalled calls of this session only, so a second session to the same peer does not
    // disturb the number.
    int count(const QString &op) const { return sim.countOf(op, ffi->sessionId); }
    QWidget *dialog(const QString &name) const { return overlay.findChild<QWidget *>(name); }
    // Presses an entry as the menu would, on a newly built list that stays alive through the call.
    // A missing entry and one without a handler both give false, so a true result also proves that
    // the label was offered and enabled at that moment.
    bool press(const QString &label)
    {
        const QList<TTextMenu> entries = build();
        const TTextMenu *entry = entryOf(entries, label);
        if (!entry || !entry->onPressed)
            return false;
        entry->onPressed();
        return true;
    }

    SimControl &sim;
    // Members are destroyed in reverse order: the session pointer goes first, then the overlay and
    // the page, and the window last.
    TestWindow window;
    QWidget page;
    QWidget overlay;
    std::shared_ptr<quillon::session::FFI> ffi;
    bool connected = false;
};

} // namespace

class TstToolbarControls : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

private Q_SLOTS:
    void init()
    {
        // The core is reset before the journal is switched on. The tests compare call totals, such
        // as 1 after the first press and 2 after the second, so recording has to be running before
        // a session is opened.
        m_sim({{"op", "reset"}});
        m_sim.journal(true);
    }
    void cleanup() { m_sim.journal(false); }
    // Leaves the core without this class's peers and permissions for whatever uses it next.
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // The entries for the session's kind, the peer and the session's state.
    void entries_data()
    {
        QTest::addColumn<QJsonObject>("peer");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("viewOnly");
        QTest::addColumn<bool>("portableService");
        QTest::addColumn<bool>("secondSession");
        QTest::addColumn<QStringList>("labels");
        // The run of entries, closing divider included, that appears unchanged in each row except
        // the camera's. The rows put the entries that depend on platform, permission or state
        // before and after it.
        const QStringList siblings{"Transfer file", "View camera", "Terminal (beta)", "TCP tunneling", "Note", "-"};
        const QJsonObject windows{{"platform", "Windows"}};
        const QJsonObject linux_{{"platform", "Linux"}};
        // A camera session gets two entries even from a Windows peer: nothing that types,
        // transfers or restarts.
        QTest::newRow("camera") << windows << true << false << false << false << QStringList{"Refresh", "Take screenshot"};
        // The base case for Windows. Without "sas_enabled" there is a "Request Elevation" entry
        // and no "Insert Ctrl + Alt + Del".
        QTest::newRow("windows")
            << windows << false << false << false << false
            << (QStringList{"Request Elevation", "OS Password", "Send clipboard keystrokes"} + siblings
                + QStringList{"Restart remote device", "Insert Lock", "Block user input", "Switch Sides", "Refresh", "Take screenshot"});
        // Differs from the row above in one entry: with the service running there is no elevation
        // left to request.
        QTest::newRow("windows, portable service running")
            << windows << false << false << true << false
            << (QStringList{"OS Password", "Send clipboard keystrokes"} + siblings
                + QStringList{"Restart remote device", "Insert Lock", "Block user input", "Switch Sides", "Refresh", "Take screenshot"});
        // "sas_enabled" swaps two entries against the plain Windows row: "Request Elevation" goes
        // and "Insert Ctrl + Alt + Del" comes.
        QTest::newRow("windows with sas")
            << QJsonObject{{"platform", "Windows"}, {"sas_enabled", true}} << false << false << false << false
            << (QStringList{"OS Password", "Send clipboard keystrokes"} + siblings
                + QStringList{"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Block user input", "Switch Sides",
                              "Refresh", "Take screenshot"});
        // Without the keyboard permission everything that acts through input disappears, and
        // elevation, "Block user input" and "Switch Sides" go with it. Restart, refresh and
        // screenshot do not depend on it.
        QTest::newRow("keyboard withdrawn")
            << QJsonObject{{"platform", "Windows"}, {"permissions", QJsonObject{{"keyboard", false}}}} << false << false << false << false
            << (siblings + QStringList{"Restart remote device", "Refresh", "Take screenshot"});
        // Against the "linux" row only the two "Insert" entries are missing. The password, the
        // clipboard keystrokes and "Switch Sides" remain in view-only mode.
        QTest::newRow("view-only")
            << linux_ << false << true << false << false
            << (QStringList{"OS Password", "Send clipboard keystrokes"} + siblings
                + QStringList{"Restart remote device", "Switch Sides", "Refresh", "Take screenshot"});
        // Linux gets "Insert Ctrl + Alt + Del" without "sas_enabled", and neither "Request
        // Elevation" nor "Block user input", which the rows show for Windows peers only.
        QTest::newRow("linux")
            << linux_ << false << false << false << false
            << (QStringList{"OS Password", "Send clipboard keystrokes"} + siblings
                + QStringList{"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Switch Sides", "Refresh", "Take screenshot"});
        // Same peer as in the "linux" row. The second session costs just the "Switch Sides" entry.
        QTest::newRow("second session")
            << linux_ << false << false << false << true
            << (QStringList{"OS Password", "Send clipboard keystrokes"} + siblings
                + QStringList{"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Refresh", "Take screenshot"});
        // Compared with "windows with sas", the two withdrawn permissions remove "Restart remote
        // device" and "Block user input", which leaves the old version to account for the missing
        // "Switch Sides". "Refresh" is still offered at this version.
        QTest::newRow("restart and block withdrawn, old peer")
            << QJsonObject{{"platform", "Windows"}, {"version", "1.1.9"}, {"sas_enabled", true},
                           {"permissions", QJsonObject{{"restart", false}, {"block_input", false}}}}
            << false << false << false << false
            << (QStringList{"OS Password", "Send clipboard keystrokes"} + siblings
                + QStringList{"Insert Ctrl + Alt + Del", "Insert Lock", "Refresh", "Take screenshot"});
        // The peer has the default version 1.4.5, so it is the platform that removes the clipboard
        // keystrokes, restart and "Switch Sides" here.
        QTest::newRow("android")
            << QJsonObject{{"platform", "Android"}} << false << false << false << false
            << (QStringList{"OS Password"} + siblings + QStringList{"Insert Lock", "Refresh", "Take screenshot"});
        // An empty version takes away both "Refresh" and "Switch Sides", the entries that need to
        // know what the peer supports.
        QTest::newRow("no version")
            << QJsonObject{{"platform", "Mac OS"}, {"version", ""}} << false << false << false << false
            << (QStringList{"OS Password", "Send clipboard keystrokes"} + siblings
                + QStringList{"Restart remote device", "Insert Lock", "Take screenshot"});
    }
    void entries()
    {
        QFETCH(QJsonObject, peer);
        QFETCH(bool, camera);
        QFETCH(bool, viewOnly);
        QFETCH(bool, portableService);
        QFETCH(bool, secondSession);
        QFETCH(QStringList, labels);
        quillon::session::StartArguments arguments;
        arguments.isViewCamera = camera;
        ControlsWindow w(m_sim, peer, arguments);
        QVERIFY(w.connected);
        // Both states are written straight into the models after connecting. build() reads them
        // when it runs, so there is no answer from the core to wait for.
        w.ffi->ffiModel->viewOnly = viewOnly;
        w.ffi->elevationModel->portableServiceRunning = portableService;
        // The local pointer is gone again before build() runs, yet the row expects the effect of
        // two sessions. The second one thus has to stay open without this pointer.
        if (secondSession) {
            auto other = w.window.open(kControlsPeer);
            QVERIFY(waitConnected(*other));
        }
        QCOMPARE(labelsOf(w.build()), labels);
    }

    // Shortcuts follow the entries at each build: withdrawn keyboard, no
    // handler; "reset_canvas" never has one; Ctrl+Alt+Del reaches the core.
    void shortcutsFollowTheEntries()
    {
        ControlsWindow w(m_sim, QJsonObject{{"platform", "Linux"}});
        QVERIFY(w.connected);
        // Registration alone is not what the first checks look at: the build() that follows brings
        // the handlers in line with the entries.
        registerToolbarShortcuts({&w.page, {}}, kControlsPeer, w.ffi);
        w.build();
        auto shortcuts = w.shortcuts();
        QVERIFY(shortcuts->hasHandler(QStringLiteral("send_ctrl_alt_del")));
        QVERIFY(!shortcuts->hasHandler(QStringLiteral("reset_canvas")));
        shortcuts->onTriggered(QStringLiteral("send_ctrl_alt_del"));
        // The trigger returns before the call shows up in the core's journal, so the count is
        // polled.
        QTRY_COMPARE(w.count(QStringLiteral("session_ctrl_alt_del")), 1);

        // A shortcut without a handler leaves no trace except its log line, so the capture has to
        // exist before such a shortcut is triggered.
        LogCapture log;
        shortcuts->onTriggered(QStringLiteral("reset_canvas"));
        QTRY_VERIFY(log.contains(QStringLiteral("shortcut_triggered: no handler for reset_canvas")));
        // The permission is withdrawn through the core, as a real peer would do it. The test waits
        // until the model has taken the change; a trigger before that would still find the
        // handler.
        m_sim({{"op", "set_permissions"}, {"session", w.ffi->sessionId}, {"permissions", QJsonObject{{"keyboard", false}}}});
        QTRY_VERIFY(!w.ffi->ffiModel->keyboard());
        // The refresher rebuilds the list before the handler would run.
        shortcuts->onTriggered(QStringLiteral("send_ctrl_alt_del"));
        QTRY_VERIFY(log.contains(QStringLiteral("shortcut_triggered: no handler for send_ctrl_alt_del")));
        // Still the one call from the first trigger. The log line above has already been seen, so
        // the second trigger is known to be finished.
        QCOMPARE(w.count(QStringLiteral("session_ctrl_alt_del")), 1);
    }

    // A screenshot of one display waits for the core's event or 30 s; a
    // merged view of all displays is refused with a box.
    void screenshot()
    {
        ControlsWindow w(m_sim, QJsonObject{{"platform", "Linux"}});
        QVERIFY(w.connected);
        QVERIFY(w.press(QStringLiteral("Take screenshot")));
        QTRY_COMPARE(w.count(QStringLiteral("session_take_screenshot")), 1);
        // Kept in a local because "pending" points into it and is read on the next lines.
        QList<TTextMenu> entries = w.build();
        const TTextMenu *pending = entryOf(entries, QStringLiteral("Taking screenshot ..."));
        QVERIFY(pending && !pending->onPressed);
        // While a screenshot is pending the shortcut is off as well, so the keyboard cannot start
        // a second one.
        QVERIFY(!w.shortcuts()->hasHandler(QStringLiteral("screenshot")));
        // Checks both sides of the limit on the window's clock without real waiting: at 29 s the
        // entry is still pending, and one more second makes 30 s and brings the normal label back.
        w.window.clock->advance(29s);
        QVERIFY(entryOf(w.build(), QStringLiteral("Taking screenshot ...")));
        w.window.clock->advance(1s);
        QVERIFY(entryOf(w.build(), QStringLiteral("Take screenshot")));

        // Display -1 is the merged view of all displays.
        w.ffi->ffiModel->pi.currentDisplay = -1;
        QVERIFY(w.press(QStringLiteral("Take screenshot")));
        QTRY_VERIFY(w.ffi->dialogManager().tags().size() == 1);
        // Still 1 from the first press: the refusal happens before anything is sent to the core.
        QCOMPARE(w.count(QStringLiteral("session_take_screenshot")), 1);
        // A refused press must not start the 30 s timer, or the entry would read "Taking
        // screenshot ..." for a request that was never made.
        QVERIFY(!w.ffi->ffiModel->screenshotTimer);
        // The box is reached through its tag, which works because exactly one dialog is open at
        // this point.
        QWidget *box = w.ffi->dialogManager().dialogWidget(w.ffi->dialogManager().tags().first());
        QVERIFY(box);
        bool titled = false;
        for (auto *label : box->findChildren<QLabel *>())
            titled = titled || label->text() == QLatin1String("Take screenshot");
        QVERIFY(titled);
    }

    // A stored OS password is typed at once; none opens the dialog that
    // types what it stores; the edit button's dialog only stores.
    void osPassword()
    {
        ControlsWindow w(m_sim, QJsonObject{{"platform", "Linux"}});
        QVERIFY(w.connected);
        // An empty value stands for no stored password. Without this, one kept from before would
        // be typed at once and the dialog awaited below would not open.
        await(w.window.core().sessionPeerOption(w.ffi->sessionId, QStringLiteral("os-password"), QString()));
        QVERIFY(w.press(QStringLiteral("OS Password")));
        QTRY_VERIFY(w.dialog(QStringLiteral("osPasswordDialog")));
        QVERIFY(w.submitOsPassword(QStringLiteral("pw1")));
        QTRY_VERIFY(!w.dialog(QStringLiteral("osPasswordDialog")));
        // Pressing OK in this dialog both stores the password and types it, hence one call.
        QTRY_COMPARE(w.count(QStringLiteral("session_input_os_password")), 1);

        // Stored now: typed without a dialog.
        QVERIFY(w.press(QStringLiteral("OS Password")));
        QTRY_COMPARE(w.count(QStringLiteral("session_input_os_password")), 2);
        QVERIFY(!w.dialog(QStringLiteral("osPasswordDialog")));

        // The edit button (its press also reaching the entry) opens the dialog and types nothing.
        const QList<TTextMenu> entries = w.build();
        const TTextMenu *entry = entryOf(entries, QStringLiteral("OS Password"));
        QVERIFY(entry && entry->trailingIcon);
        // trailingIcon is a factory: it makes a new button that belongs to the caller, so it is
        // held in a unique_ptr.
        std::unique_ptr<QWidget> edit(entry->trailingIcon());
        // The order matters. The edit button's click has to mark editing as under way before the
        // entry's own press arrives; pressed first, the entry would type the stored password and
        // the count would reach 3.
        static_cast<QToolButton *>(edit.get())->click();
        entry->onPressed();
        QTRY_VERIFY(w.dialog(QStringLiteral("osPasswordDialog")));
        QVERIFY(w.submitOsPassword(QStringLiteral("pw2")));
        QTRY_VERIFY(!w.dialog(QStringLiteral("osPasswordDialog")));
        // The count below is read once, without polling. The barrier comes first so that an
        // unwanted typing call has had its chance to be journalled.
        w.window.barrier();
        QCOMPARE(w.count(QStringLiteral("session_input_os_password")), 2);
        // The mark has to be cleared once the dialog is done, because while it is set a plain
        // press of the entry types nothing.
        QVERIFY(!ControlActionsWindowState::of(w.window.engine).osPasswordEditing);
    }

    // Block input toggles the peer's option by its state, and the label follows.
    void blockInput()
    {
        ControlsWindow w(m_sim, QJsonObject{{"platform", "Windows"}});
        QVERIFY(w.connected);
        QVERIFY(w.press(QStringLiteral("Block user input")));
        QTRY_COMPARE(w.count(QStringLiteral("session_toggle_option")), 1);
        // Argument 1 of the journalled call is the option's name. Blocking and unblocking go
        // through the same call and differ only in this string.
        QCOMPARE(m_sim.entriesOf(QStringLiteral("session_toggle_option"), w.ffi->sessionId).first()[QStringLiteral("args")].toArray().at(1).toString(),
                 QStringLiteral("block-input"));
        // press() succeeds only if the list already carries the new label, so this also checks
        // that the state flipped after the first press.
        QVERIFY(w.press(QStringLiteral("Unblock user input")));
        QTRY_COMPARE(w.count(QStringLiteral("session_toggle_option")), 2);
        QCOMPARE(m_sim.entriesOf(QStringLiteral("session_toggle_option"), w.ffi->sessionId).at(1)[QStringLiteral("args")].toArray().at(1).toString(),
                 QStringLiteral("unblock-input"));
        QVERIFY(entryOf(w.build(), QStringLiteral("Block user input")));
    }

    // Typing the clipboard into a Wayland peer asks first; the consent holds
    // for the session (or, remembered, for the peer) until it is forgotten.
    void waylandKeyboardConsent()
    {
        ControlsWindow w(m_sim, QJsonObject{{"platform", "Linux"}, {"platform_additions", QJsonObject{{"is_wayland", true}}}});
        QVERIFY(w.connected);
        auto &services = ControlActionsWindowState::of(w.window.engine);
        // Replaces the clipboard and the link opener for this window, so the test depends on
        // neither the system clipboard nor a browser.
        services.clipboardText = [] { return QStringLiteral("typed text"); };
        QList<QUrl> opened;
        services.launchUrl = [&opened](const QUrl &url) {
            opened << url;
            return true;
        };
        const QString dialogName = QStringLiteral("waylandKeyboardDialog");
        const QString reset = QStringLiteral("wayland-keyboard-input-reset-choice-tip");
        // The reset entry is offered only while there is a consent to forget.
        QVERIFY(!entryOf(w.build(), reset));

        QVERIFY(w.press(QStringLiteral("Send clipboard keystrokes")));
        QTRY_VERIFY(w.dialog(dialogName));
        w.dialog(dialogName)->findChild<QPushButton *>(QStringLiteral("waylandKeyboardWhy"))->click();
        // The help button opens the link and leaves the question open: nothing is typed yet, and
        // the same dialog is still there for the OK click below.
        QCOMPARE(opened, QList<QUrl>{QUrl(QString::fromLatin1(kWaylandKeyboardHelpUrl))});
        QCOMPARE(w.count(QStringLiteral("session_input_string")), 0);
        w.dialog(dialogName)->findChild<QPushButton *>(QStringLiteral("waylandKeyboardOk"))->click();
        QTRY_VERIFY(!w.dialog(dialogName));
        QTRY_COMPARE(w.count(QStringLiteral("session_input_string")), 1);
        QCOMPARE(m_sim.entriesOf(QStringLiteral("session_input_string"), w.ffi->sessionId).first()[QStringLiteral("args")].toArray().at(1).toString(),
                 QStringLiteral("typed text"));
        // Agreeing without "remember" is enough to bring up the reset entry, while the peer's
        // stored option stays unset. The consent then lives with the session alone.
        QVERIFY(entryOf(w.build(), reset));
        QVERIFY(!w.window.core().mainGetPeerOptionSync(kControlsPeer, QStringLiteral("allow-wayland-keyboard")).startsWith(u'Y'));

        // Agreed for this session: typed at once.
        QVERIFY(w.press(QStringLiteral("Send clipboard keystrokes")));
        QTRY_COMPARE(w.count(QStringLiteral("session_input_string")), 2);
        QVERIFY(!w.dialog(dialogName));

        // Forgotten: asked again; remembered this time, stored for the peer.
        QVERIFY(w.press(reset));
        // Polled, with a fresh build on each try, because forgetting the consent may take effect
        // only after the press returns.
        QTRY_VERIFY(!entryOf(w.build(), reset));
        QVERIFY(w.press(QStringLiteral("Send clipboard keystrokes")));
        QTRY_VERIFY(w.dialog(dialogName));
        w.dialog(dialogName)->findChild<QCheckBox *>(QStringLiteral("waylandKeyboardRemember"))->setChecked(true);
        // Waits until the box really shows as checked before OK is pressed, so that the dialog has
        // taken in the choice.
        QTRY_VERIFY(w.dialog(dialogName)->findChild<QCheckBox *>(QStringLiteral("waylandKeyboardRemember"))->isChecked());
        w.dialog(dialogName)->findChild<QPushButton *>(QStringLiteral("waylandKeyboardOk"))->click();
        QTRY_VERIFY(!w.dialog(dialogName));
        QTRY_COMPARE(w.count(QStringLiteral("session_input_string")), 3);
        QTRY_COMPARE(w.window.core().mainGetPeerOptionSync(kControlsPeer, QStringLiteral("allow-wayland-keyboard")), QStringLiteral("Y"));
    }

    // While the continuation runs both buttons are off; when it fails they
    // come back and the dialog stays.
    void waylandConsentFailure()
    {
        ControlsWindow w(m_sim, QJsonObject{{"platform", "Linux"}, {"platform_additions", QJsonObject{{"is_wayland", true}}}});
        QVERIFY(w.connected);
        // Shared between the test and the continuation, which loops until the test sets it. The
        // continuation is a coroutine lambda: its captures live in the lambda object and not in
        // the coroutine's frame, so the dialog has to keep the callback alive while it runs.
        auto gate = std::make_shared<bool>(false);
        auto &clock = *w.window.clock;
        showWaylandKeyboardInputWarningDialog(w.ffi->sessionId, w.ffi, kControlsPeer, [gate, &clock]() -> QCoro::Task<void> {
            while (!*gate)
                co_await clock.sleep(std::chrono::milliseconds(10));
            throw std::runtime_error("no keyboard");
        });
        const QString dialogName = QStringLiteral("waylandKeyboardDialog");
        QTRY_VERIFY(w.dialog(dialogName));
        LogCapture log;
        w.dialog(dialogName)->findChild<QPushButton *>(QStringLiteral("waylandKeyboardOk"))->click();
        QTRY_VERIFY(!w.dialog(dialogName)->findChild<QPushButton *>(QStringLiteral("waylandKeyboardOk"))->isEnabled());
        QVERIFY(!w.dialog(dialogName)->findChild<QPushButton *>(QStringLiteral("waylandKeyboardCancel"))->isEnabled());
        *gate = true;
        // The gate is opened before the clock moves. The continuation sleeps in steps of 10 ms on
        // this clock; if it woke to a closed gate it would sleep again, with nothing left to wake
        // it.
        clock.advance(std::chrono::milliseconds(10));
        QTRY_VERIFY(w.dialog(dialogName)->findChild<QPushButton *>(QStringLiteral("waylandKeyboardOk"))->isEnabled());
        QVERIFY(w.dialog(dialogName)->findChild<QPushButton *>(QStringLiteral("waylandKeyboardCancel"))->isEnabled());
        QVERIFY(log.contains(QStringLiteral("Failed to enable Wayland keyboard input consent: ")));
        // A failed continuation must not count as consent, so the next attempt has to ask again.
        QVERIFY(!isWaylandKeyboardPromptSuppressedForConnection(w.window.engine, w.ffi->sessionId));
        // Shows that the button works again and not merely looks enabled: the dialog closes.
        w.dialog(dialogName)->findChild<QPushButton *>(QStringLiteral("waylandKeyboardCancel"))->click();
        QTRY_VERIFY(!w.dialog(dialogName));
    }
};

TAVELIN_TEST(TstToolbarControls)
#include "tst_toolbar_controls.moc"
