// The toolbar's "Keyboard Settings" menu on sessions of the stand-in core
// (its sections by peer and session state, the view-mode and show-my-cursor
// actions) and the chooser of the local keyboard layout type.
#include "log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "input/input_model.h"
#include "input/shortcut_model.h"
#include "remote/toolbar/toolbar_keyboard_menu.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/popup_menu.h"
#include "session/image_model.h"
#include "ui/shared_helpers.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace quillon;
using namespace quillon::remote;
using namespace tavelin::test;

namespace {

// The shared states, the peer list, the stored options and the session all go by this id, so they
// have to agree on it.
const QString kKeyboardPeer = QStringLiteral("330000041");

// A session window with an overlay for the menu panel and the dialogs.
struct KeyboardWindow
{
    // The engine is given the address of a member, which is why the destructor sets the root
    // overlay back to null before the overlay is destroyed.
    KeyboardWindow()
    {
        overlay.resize(1000, 700);
        shell::setRootOverlay(window.engine, &overlay);
    }
    // Dialogs are dismissed and pending events delivered while session, overlay and window still
    // exist. After this body the members go in reverse order of declaration: ffi, overlay, window.
    ~KeyboardWindow()
    {
        // Null when a test ends before open() has made the session.
        if (ffi)
            ffi->dialogManager().dismissAll();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        window.barrier();
        shell::setRootOverlay(window.engine, nullptr);
    }
    // Sets up the shared states before the session starts, then waits for the peer's information.
    // False means it didn't arrive in time; callers check this, since the menu is built from that
    // information.
    bool open(quillon::session::StartArguments arguments = {})
    {
        shell::initSharedStates(window.engine.registry(), kKeyboardPeer);
        ffi = window.open(kKeyboardPeer, std::move(arguments));
        ffi->dialogManager().setOverlayState(&overlay);
        // Waits at most 10 seconds for the peer information to be marked as set.
        if (!QTest::qWaitFor([this] { return ffi->ffiModel->pi.isSet->value(); }, 10000))
            return false;
        window.barrier();
        // Removes what connecting may have put on the overlay, so that a dialog found later was
        // raised by the test itself.
        ffi->dialogManager().dismissAll();
        return true;
    }
    // Null while no chooser is open, which the tests use to check that it is absent.
    QWidget *chooser() { return ffi->dialogManager().dialogWidget(kbLayoutTypeChooserTag()); }

    // Declared first and so destroyed last: the overlay and the session reference go before the
    // window and its engine.
    TestWindow window;
    QWidget overlay;
    std::shared_ptr<quillon::session::FFI> ffi;
};

// The translation returns its key unchanged, so the expected labels in the tests are the
// untranslated keys.
ToolbarMenuHooks keyboardHooks()
{
    ToolbarMenuHooks hooks;
    hooks.translate = [](const QString &key) { return key; };
    return hooks;
}

// The panel's rows: the object name of each entry ("-" for a divider), the
// label for entries of a kind, "!" before a disabled one.
QStringList keyboardRows(const IconSubmenuButton *button)
{
    QStringList rows;
    // Each row of the panel is wrapped in one tracking widget, and the search returns them in
    // child order, so the result can be compared with the menu order.
    for (auto *track : button->panel()->findChildren<PointerTrackWidget *>()) {
        QWidget *entry = track->child();
        QString name = entry->objectName();
        if (qobject_cast<shell::PopupMenuDivider *>(entry))
            name = QStringLiteral("-");
        else if (name == QLatin1String("ckbMenuButton") || name == QLatin1String("menuButton") || name.isEmpty())
            name = entry->findChild<QLabel *>() ? entry->findChild<QLabel *>()->text() : name;
        // A divider stays "-" whatever its enabled state. A disabled entry labelled "Reverse mouse
        // wheel" becomes "!Reverse mouse wheel".
        rows << (entry->isEnabled() || name == QLatin1String("-") ? name : QStringLiteral("!") + name);
    }
    return rows;
}

} // namespace

// The session tests keep one order: describe the peer with setPeer(), make a KeyboardWindow, clear
// the stored options, open the session, and only then build the menu or register shortcuts. What a
// session finds at its start has to be in place before open().
class TstToolbarKeyboardMenu : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    // Replaces the core's whole peer list with this one peer. Fields in extra are laid over the
    // id, so a test names just what differs from the core's defaults.
    void setPeer(const QJsonObject &extra)
    {
        QJsonObject peer{{"id", kKeyboardPeer}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            peer[it.key()] = it.value();
        QVERIFY(m_sim.setPeers(QJsonArray{peer}));
    }
    // Writing an empty string clears an option. Callers do this before open(), so a session
    // doesn't start with a mode or toggle that an earlier test stored for the same peer.
    void clearPeerOptions(KeyboardWindow &w)
    {
        for (const char *key : {"keyboard_mode", "view-only", "show-my-cursor", "allow_swap_key", "swap-left-right-mouse",
                                "reverse_mouse_wheel"})
            await(w.window.core().mainSetPeerOption(kKeyboardPeer, QLatin1String(key), QString()));
    }
    // Opens the panel and waits for the session's keyboard mode.
    IconSubmenuButton *openMenu(KeyboardWindow &w, QWidget *control)
    {
        // The overlay becomes the parent and so deletes the control along with the KeyboardWindow.
        control->setParent(&w.overlay);
        w.overlay.show();
        control->show();
        // The panel is opened only once the overlay is really on screen. A window that is never
        // exposed gives null, which the callers check.
        if (!QTest::qWaitForWindowExposed(&w.overlay))
            return nullptr;
        auto *button = qobject_cast<IconSubmenuButton *>(control);
        button->openPanel();
        if (!button->panel())
            return nullptr;
        // The mode is answered asynchronously; the barrier and the round of events let the answer
        // reach the panel before the rows are read.
        w.window.barrier();
        QCoreApplication::processEvents();
        return button;
    }

private Q_SLOTS:
    void init() { m_sim({{"op", "reset"}}); }
    void cleanup()
    {
        // actions() turns the journal on and doesn't turn it off itself. Doing it here also covers
        // a test that stopped at a failed check.
        m_sim.journal(false);
        m_sim({{"op", "reset"}});
        QCoreApplication::processEvents();
    }

    void modes_data()
    {
        QTest::addColumn<bool>("uiSource");
        QTest::addColumn<QStringList>("supported");
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<QStringList>("offered");
        const QStringList all{"legacy", "map", "translate"};
        // With the UI source a single mode is offered: map if supported, otherwise legacy,
        // otherwise what is left, as the next two rows show.
        QTest::newRow("ui source prefers map") << true << all << false << QStringList{"map"};
        QTest::newRow("ui source, legacy without map") << true << QStringList{"legacy", "translate"} << false
                                                       << QStringList{"legacy"};
        QTest::newRow("ui source, neither") << true << QStringList{"translate"} << false << QStringList{"translate"};
        QTest::newRow("other source") << false << all << false << all;
        QTest::newRow("unsupported left out") << false << QStringList{"legacy"} << false << QStringList{"legacy"};
        QTest::newRow("wayland") << false << all << true << QStringList{"map"};
        // Wayland takes map or nothing. Unlike the UI source there is no fallback to legacy, so
        // the list is empty.
        QTest::newRow("wayland without map") << false << QStringList{"legacy", "translate"} << true << QStringList{};
    }
    void modes()
    {
        QFETCH(bool, uiSource);
        QFETCH(QStringList, supported);
        QFETCH(bool, wayland);
        QFETCH(QStringList, offered);
        // The set has no order, so the order of the result, legacy before map before translate,
        // comes from the function itself.
        QCOMPARE(offeredKeyboardModes(uiSource, QSet<QString>(supported.begin(), supported.end()), wayland), offered);
    }

    void inputSources_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("logged");
        QTest::newRow("two") << R"([["Input source 1","a"],["Input source 2","b"]])" << 2 << false;
        // A single source leaves nothing to choose between, so the result is empty although the
        // text was decoded, and nothing is logged.
        QTest::newRow("one") << R"([["Input source 1","a"]])" << 0 << false;
        // An empty text counts as no sources and not as an error, so it isn't logged, unlike the
        // broken text in the next row.
        QTest::newRow("empty text") << "" << 0 << false;
        QTest::newRow("bad json") << "[[" << 0 << true;
        // Valid JSON of the wrong shape is reported just like text that can't be parsed.
        QTest::newRow("no list") << R"({"a":1})" << 0 << true;
        // The entry with one element is dropped by itself: of three entries two remain, without a
        // message.
        QTest::newRow("bad pair skipped") << R"([["a","b"],["c"],["d","e"]])" << 2 << false;
    }
    void inputSources()
    {
        QFETCH(QString, json);
        QFETCH(int, count);
        QFETCH(bool, logged);
        // Has to exist before the parse, which writes its message while it runs.
        LogCapture log;
        QCOMPARE(parseInputSources(json).size(), count);
        QCOMPARE(log.contains(QStringLiteral("Failed to decode ") + json + QStringLiteral(", ")), logged);
    }

    // The sections by peer and session state, in menu order.
    void sections_data()
    {
        QTest::addColumn<QJsonObject>("peer");
        QTest::addColumn<QJsonValue>("sources");
        QTest::addColumn<bool>("viewOnly");
        QTest::addColumn<QStringList>("rows");
        // The tail shared by the rows where the session is in control, including its closing
        // divider; the view-only rows spell it out because each entry there has a "!".
        const QStringList toggles{"Reverse mouse wheel", "swap-left-right-mouse", "-"};
        // Null leaves the simulated core at its own list, which has two sources, as the first row
        // shows.
        const QJsonValue defaultSources = QJsonValue::Null;
        QTest::newRow("windows")
            << QJsonObject{} << defaultSources << false
            << (QStringList{"keyboardMode_map", "-", "inputSource_Input source 1", "inputSource_Input source 2", "-",
                            "viewMode", "showMyCursor", "-"}
                << toggles << "trackpadSpeed");
        // View mode and the cursor entry stay enabled while the rest is disabled. Otherwise a
        // view-only session could not be switched back from this menu.
        QTest::newRow("view only")
            << QJsonObject{} << defaultSources << true
            << (QStringList{"!keyboardMode_map", "-", "!inputSource_Input source 1", "!inputSource_Input source 2", "-",
                            "viewMode", "showMyCursor", "-", "!Reverse mouse wheel", "!swap-left-right-mouse", "-",
                            "!trackpadSpeed"});
        // With one source the source section disappears together with its divider. A Mac OS peer
        // adds the local keyboard type and the control-command swap.
        QTest::newRow("mac, one source")
            << QJsonObject{{"platform", "Mac OS"}} << QJsonValue(QJsonArray{QJsonValue(QJsonArray{"Input source 1", "a"})}) << true
            << (QStringList{"!keyboardMode_map", "-", "!localKeyboardType", "-", "viewMode", "showMyCursor", "-",
                            "!Swap control-command key", "!Reverse mouse wheel", "!swap-left-right-mouse", "-",
                            "!trackpadSpeed"});
        // Sources that can't be decoded only cost their own section; the remaining menu is the
        // same as with a single source.
        QTest::newRow("bad sources")
            << QJsonObject{} << QJsonValue("[[") << false
            << (QStringList{"keyboardMode_map", "-", "viewMode", "showMyCursor", "-"} << toggles << "trackpadSpeed");
        // The one supported mode, translate, is still offered, by the same fallback as in
        // modes_data(). The version lies just below 1.2.0, so view mode is shown but disabled.
        QTest::newRow("before 1.2.0, neither map nor legacy")
            << QJsonObject{{"version", "1.1.9"}, {"keyboard_modes", QJsonArray{"translate"}}} << defaultSources << false
            << (QStringList{"keyboardMode_translate", "-", "inputSource_Input source 1", "inputSource_Input source 2",
                            "-", "!viewMode", "showMyCursor", "-"}
                << toggles << "trackpadSpeed");
        QTest::newRow("wayland")
            << QJsonObject{{"platform", "Linux"}, {"platform_additions", QJsonObject{{"is_wayland", true}}}}
            << QJsonValue(QJsonArray{QJsonValue(QJsonArray{"Input source 1", "a"})}) << false
            << (QStringList{"keyboardMode_map", "-", "viewMode", "showMyCursor", "-"} << toggles << "trackpadSpeed");
        // An Android peer has no entry for showing the cursor, so view mode stands alone in its
        // section. This version is the last before the key entries appear.
        QTest::newRow("android 1.2.6")
            << QJsonObject{{"platform", "Android"}, {"version", "1.2.6"}}
            << QJsonValue(QJsonArray{QJsonValue(QJsonArray{"Input source 1", "a"})}) << false
            << (QStringList{"keyboardMode_map", "-", "viewMode", "-"} << toggles << "trackpadSpeed");
        // From 1.2.7 on, a divider and six key entries follow the trackpad speed.
        QTest::newRow("android 1.2.7")
            << QJsonObject{{"platform", "Android"}, {"version", "1.2.7"}}
            << QJsonValue(QJsonArray{QJsonValue(QJsonArray{"Input source 1", "a"})}) << false
            << (QStringList{"keyboardMode_map", "-", "viewMode", "-"} << toggles << "trackpadSpeed" << "-"
                                                                     << "android_Back" << "android_Home" << "android_Apps"
                                                                     << "android_Volume up" << "android_Volume down"
                                                                     << "android_Power");
    }
    void sections()
    {
        QFETCH(QJsonObject, peer);
        QFETCH(QJsonValue, sources);
        QFETCH(bool, viewOnly);
        QFETCH(QStringList, rows);
        setPeer(peer);
        // Set before the session opens, so that the menu is built from the sources of this row.
        m_sim({{"op", "input_sources"}, {"sources", sources}});
        KeyboardWindow w;
        clearPeerOptions(w);
        QVERIFY(w.open());
        // The offered modes depend on the input source. It is the second one in each row, even
        // where the core lists only the first, and the expected mode entries rely on that.
        QCOMPARE(shell::StateGlobal::instance(w.window.engine).getInputSource(), QStringLiteral("Input source 2"));
        // Set directly on the model before the menu is built, so the row tests how the menu is
        // drawn and not the way an option takes through the core.
        w.ffi->ffiModel->viewOnly = viewOnly;
        IconSubmenuButton *button = openMenu(w, buildKeyboardMenuControl(w.ffi, keyboardHooks()));
        QVERIFY(button);
        QCOMPARE(button->square()->toolTip(), QStringLiteral("Keyboard Settings"));
        // Retried because the rows may still be filling in when the panel has just opened.
        QTRY_COMPARE(keyboardRows(button), rows);
        button->closePanel();
    }

    // The toggles' shortcuts work before any menu opened, each press
    // inverts what the core has at that moment, and a view-only session's
    // toggles have none.
    void toggleShortcuts_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("viewOnly");
        QTest::addColumn<QStringList>("handlers");
        // Handlers are listed in the order of toolbarListActionIds(), since the test collects them
        // by walking that list. The control-command swap exists for Mac OS peers only.
        QTest::newRow("mac") << "Mac OS" << false << QStringList{"toggle_swap_ctrl_cmd", "toggle_swap_left_right_mouse"};
        QTest::newRow("windows") << "Windows" << false << QStringList{"toggle_swap_left_right_mouse"};
        QTest::newRow("view only") << "Mac OS" << true << QStringList{};
    }
    void toggleShortcuts()
    {
        QFETCH(QString, platform);
        QFETCH(bool, viewOnly);
        QFETCH(QStringList, handlers);
        setPeer({{"platform", platform}});
        KeyboardWindow w;
        clearPeerOptions(w);
        QVERIFY(w.open());
        w.ffi->ffiModel->viewOnly = viewOnly;
        const QList<ToolbarListRow> rows = toolbarListBuilders();
        // Takes the real builder out of the toolbar's own table and registers that row alone, so
        // no other list can add or remove handlers.
        auto row = std::find_if(rows.begin(), rows.end(), [](const ToolbarListRow &r) { return r.list == ToolbarList::keyboardToggles; });
        QVERIFY(row != rows.end() && row->builder);
        // Has to outlive the presses below, because a refresher whose page is gone runs nothing.
        QWidget page;
        registerToolbarShortcuts(ToolbarEntryContext{&page, keyboardHooks()}, kKeyboardPeer, w.ffi, {*row});
        // Lets the first build finish. No menu is opened in this test, so the handlers found
        // afterwards come from registration alone.
        w.window.barrier();
        auto shortcuts = std::dynamic_pointer_cast<input::ShortcutModel>(w.ffi->shortcutModel);
        QVERIFY(shortcuts);
        QStringList registered;
        for (const QString &id : toolbarListActionIds(ToolbarList::keyboardToggles)) {
            if (shortcuts->hasHandler(id))
                registered << id;
        }
        QCOMPARE(registered, handlers);
        // The view-only row ends here: with no handler registered there is nothing to press.
        if (!handlers.contains(QStringLiteral("toggle_swap_left_right_mouse")))
            return;
        const QString option = QStringLiteral("swap-left-right-mouse");
        // clearPeerOptions() left the option off, so the first press gives true and the second
        // false. A handler that kept the value of the first build would give true twice.
        for (bool expected : {true, false}) {
            shortcuts->onTriggered(QStringLiteral("toggle_swap_left_right_mouse"));
            QTRY_COMPARE(w.window.core().sessionGetToggleOptionSync(w.ffi->sessionId, option), expected);
        }
        // Waits for work the last press may have left before the window is torn down.
        w.window.barrier();
    }

    void translateLabel()
    {
        // Only the translate mode carries the "beta" suffix; the map label below has none.
        QCOMPARE(keyboardModeLabel(QStringLiteral("translate"), keyboardHooks()), QStringLiteral("Translate mode beta"));
        QCOMPARE(keyboardModeLabel(QStringLiteral("map"), keyboardHooks()), QStringLiteral("Map mode"));
    }

    // Choosing a mode sets it on the session; "Show my cursor" turned on
    // while in control also turns view mode on.
    void actions()
    {
        // Recent enough for view mode to be enabled, which it isn't below 1.2.0, so its entry can
        // be clicked further down.
        setPeer({{"version", "1.4.0"}});
        m_sim({{"op", "input_sources"}, {"sources", QJsonArray{QJsonValue(QJsonArray{"Input source 1", "a"})}}});
        KeyboardWindow w;
        clearPeerOptions(w);
        QVERIFY(w.open());
        // The session starts in a mode the menu doesn't offer. The map entry is then unselected at
        // first, and clicking it is a real change.
        await(w.window.core().sessionSetKeyboardMode(w.ffi->sessionId, QStringLiteral("legacy")));
        IconSubmenuButton *button = openMenu(w, buildKeyboardMenuControl(w.ffi, keyboardHooks()));
        QVERIFY(button);
        // The mode entries are added after the panel opens, so the entry is awaited before it is
        // used.
        QTRY_VERIFY(button->panel() && button->panel()->findChild<QWidget *>(QStringLiteral("keyboardMode_map")));
        // The session's mode is legacy: the one map entry is not the chosen one.
        QVERIFY(!button->panel()->findChild<RdoMenuButton *>(QStringLiteral("keyboardMode_map"))->isSelected());
        QTest::mouseClick(button->panel()->findChild<QWidget *>(QStringLiteral("keyboardMode_map")), Qt::LeftButton);
        w.window.barrier();
        QTRY_COMPARE(await(w.window.core().sessionGetKeyboardMode(w.ffi->sessionId)), std::optional<QString>("map"));
        // Choosing a mode also closes the menu, which is why the panel is opened again for the
        // next step.
        QTRY_VERIFY(!button->isOpen());

        quillon::session::FfiModel &model = *w.ffi->ffiModel;
        // The next check only means something if both options start off; with view mode already
        // on, the cursor entry would have nothing more to turn on.
        QVERIFY(!model.viewOnly && !model.showMyCursor);
        // Turned on only now, so the calls made while connecting and choosing the mode don't
        // appear among the entries read below.
        m_sim.journal(true);
        button->openPanel();
        QTRY_VERIFY(button->panel());
        QTest::mouseClick(button->panel()->findChild<QWidget *>(QStringLiteral("showMyCursor")), Qt::LeftButton);
        QTRY_VERIFY(model.viewOnly);
        QVERIFY(model.showMyCursor);
        QStringList toggled;
        // The option's name is the last argument of each recorded call. One click has to give
        // exactly two calls, first show-my-cursor and then view-only.
        for (const auto &entry : m_sim.entriesOf(QStringLiteral("session_toggle_option"), w.ffi->sessionId))
            toggled << entry[QStringLiteral("args")].toArray().last().toString();
        QCOMPARE(toggled, (QStringList{"show-my-cursor", "view-only"}));

        // View mode off again; the cursor option stays as the core has it.
        button->openPanel();
        QTRY_VERIFY(button->panel());
        QTest::mouseClick(button->panel()->findChild<QWidget *>(QStringLiteral("viewMode")), Qt::LeftButton);
        QTRY_VERIFY(!model.viewOnly);
        QVERIFY(model.showMyCursor);
        w.window.barrier();
    }

    // Camera sessions have no Keyboard menu; the button goes and comes back
    // with the keyboard permission.
    void keyboardPermission()
    {
        setPeer({});
        {
            // The scope tears the camera session and its overlay down before the second window
            // sets its own for the same peer.
            KeyboardWindow w;
            quillon::session::StartArguments camera;
            camera.isViewCamera = true;
            QVERIFY(w.open(camera));
            // The builder answers null for a camera session, so a caller has to check before
            // placing the control.
            QCOMPARE(buildKeyboardMenuControl(w.ffi, keyboardHooks()), nullptr);
        }
        KeyboardWindow w;
        QVERIFY(w.open());
        QWidget *control = buildKeyboardMenuControl(w.ffi, keyboardHooks());
        QVERIFY(control);
        control->setParent(&w.overlay);
        // Asks for visibility relative to the overlay, so the answer doesn't depend on the overlay
        // itself being shown.
        QVERIFY(control->isVisibleTo(&w.overlay));
        // The core withdraws the permission during the session. The same control is hidden and
        // later shown again; it isn't rebuilt, so a pointer to it stays valid.
        m_sim({{"op", "set_permissions"}, {"session", w.ffi->sessionId}, {"permissions", QJsonObject{{"keyboard", false}}}});
        QTRY_VERIFY(!control->isVisibleTo(&w.overlay));
        m_sim({{"op", "set_permissions"}, {"session", w.ffi->sessionId}, {"permissions", QJsonObject{{"keyboard", true}}}});
        QTRY_VERIFY(control->isVisibleTo(&w.overlay));
    }

    void localPlatform_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("local");
        // Only a Mac OS peer gives a platform name. An empty answer means that the local layout
        // type doesn't matter for this peer.
        QTest::newRow("mac") << "Mac OS" << "Windows";
        QTest::newRow("windows") << "Windows" << "";
        QTest::newRow("linux") << "Linux" << "";
        QTest::newRow("android") << "Android" << "";
    }
    void localPlatform()
    {
        QFETCH(QString, peer);
        QFETCH(QString, local);
        QCOMPARE(getLocalPlatformForKBLayoutType(peer), local);
    }

    // The chooser comes with the first image of a Mac OS peer unless the
    // type is known; a choice is stored and keeps the dialog open.
    void chooserAtFirstImage_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("offered");
        QTest::newRow("mac, none stored") << "Mac OS" << "" << true;
        // Just "ISO" and "Not ISO" count as known. Another stored text is treated like none, and
        // the question is asked again.
        QTest::newRow("mac, unknown stored") << "Mac OS" << "ANSI" << true;
        QTest::newRow("mac, ISO stored") << "Mac OS" << "ISO" << false;
        QTest::newRow("mac, Not ISO stored") << "Mac OS" << "Not ISO" << false;
        QTest::newRow("windows") << "Windows" << "" << false;
    }
    void chooserAtFirstImage()
    {
        QFETCH(QString, platform);
        QFETCH(QString, stored);
        QFETCH(bool, offered);
        // With a rate of 0 the first image comes from step() below, which leaves time to check
        // that no chooser is open before it.
        setPeer({{"platform", platform}, {"fps", 0}});
        KeyboardWindow w;
        // Stored before the session opens, so the type is already there when the first image
        // raises the question.
        await(w.window.core().setLocalKbLayoutType(stored));
        QVERIFY(w.open());
        addKBLayoutTypeChooserOnFirstImage(w.ffi);
        bool firstImage = false;
        // Added after the chooser's own callback. Once it has fired, a missing dialog really means
        // that none was offered, and not that the test looked too early.
        w.ffi->imageModel->addCallbackOnFirstImage([&firstImage](const QString &) { firstImage = true; });
        QVERIFY(!w.chooser());
        m_sim.step(w.ffi->sessionId);
        QTRY_VERIFY(firstImage);
        QCoreApplication::processEvents();
        // For a Mac OS peer the shared value takes over the stored text as it is, even the unknown
        // "ANSI"; for other peers it stays empty.
        QCOMPARE(kbLayoutTypeOf(w.window.engine)->value(), platform == QLatin1String("Mac OS") ? stored : QString());
        QCOMPARE(w.chooser() != nullptr, offered);
        // Cleared ahead of the early return, so the stored type doesn't reach the next row in the
        // rows without a dialog either.
        await(w.window.core().setLocalKbLayoutType(QString()));
        if (!offered)
            return;
        QWidget *dialog = w.chooser();
        auto *title = dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Select local keyboard type (Windows)"));
        auto *chooser = dialog->findChild<KBLayoutTypeChooser *>();
        QVERIFY(chooser);
        // The widths add up: 176 for the ISO side and 8 for the divider leave 176 of the 360 for
        // the other side.
        QCOMPARE(chooser->size(), QSize(360, 200));
        QCOMPARE(dialog->findChild<QWidget *>(QStringLiteral("kbChooser:ISO"))->width(), 176);
        QCOMPARE(dialog->findChild<QWidget *>(QStringLiteral("kbDivider"))->width(), 8);
        QVERIFY(dialog->findChild<QPushButton *>(QStringLiteral("close")));
    }

    // Choosing moves the border and stores the type; a core that keeps
    // nothing answers false and the choosers show what it reports.
    void choosing()
    {
        setPeer({{"platform", "Mac OS"}});
        KeyboardWindow w;
        await(w.window.core().setLocalKbLayoutType(QString()));
        QVERIFY(w.open());
        // Opens the dialog directly, without waiting for an image, since this test is about the
        // choice and not about when the question comes.
        showKBLayoutTypeChooser(QStringLiteral("Windows"), w.ffi->dialogManager());
        QTRY_VERIFY(w.chooser());
        auto *chooser = w.chooser()->findChild<KBLayoutTypeChooser *>();
        // Selected: the radio button on and the border in the selection
        // colour; a mix of the two shows up as not selected.
        auto selected = [chooser](const char *type) {
            const bool radio = chooser->findChild<QRadioButton *>(QStringLiteral("kbRadio:") + QLatin1String(type))->isChecked();
            const QColor border = chooser->imageOf(QLatin1String(type))->property("borderColor").value<QColor>();
            return radio && border == KBLayoutTypeChooser::selectedBorderColor();
        };
        // Not the opposite of selected(): the button must be off and the border fully transparent.
        // A half-updated choice satisfies neither, so it fails whichever is expected.
        auto plain = [chooser](const char *type) {
            const bool radio = chooser->findChild<QRadioButton *>(QStringLiteral("kbRadio:") + QLatin1String(type))->isChecked();
            const QColor border = chooser->imageOf(QLatin1String(type))->property("borderColor").value<QColor>();
            return !radio && border.alpha() == 0;
        };
        QVERIFY(plain("ISO") && plain("Not ISO"));

        // This choice clicks the picture and the next one the radio button, so both ways of
        // choosing are covered.
        QTest::mouseClick(chooser->imageOf(QStringLiteral("ISO")), Qt::LeftButton);
        QTRY_COMPARE(kbLayoutTypeOf(w.window.engine)->value(), QStringLiteral("ISO"));
        QVERIFY(selected("ISO") && plain("Not ISO"));
        QCOMPARE(w.window.core().getLocalKbLayoutType(), QStringLiteral("ISO"));

        QTest::mouseClick(chooser->findChild<QRadioButton *>(QStringLiteral("kbRadio:Not ISO")), Qt::LeftButton);
        QTRY_VERIFY(selected("Not ISO"));
        QVERIFY(plain("ISO"));
        QCOMPARE(w.window.core().getLocalKbLayoutType(), QStringLiteral("Not ISO"));
        // The dialog stays open after a choice, so the steps below can go on using the same
        // chooser.
        QVERIFY(w.chooser());

        // From here the core drops what it is told to store, which leaves "Not ISO" as the type it
        // reports.
        m_sim({{"op", "kb_layout_store"}, {"stored", false}});
        QCOMPARE(await(setLocalKbLayoutType(w.window.engine, QStringLiteral("ISO"))), false);
        QTest::mouseClick(chooser->imageOf(QStringLiteral("ISO")), Qt::LeftButton);
        // The display should not change, so there is nothing to retry on. A wrongly moved
        // selection gets time to appear before the checks.
        w.window.barrier();
        QCoreApplication::processEvents();
        QVERIFY(selected("Not ISO") && plain("ISO"));
        QCOMPARE(kbLayoutTypeOf(w.window.engine)->value(), QStringLiteral("Not ISO"));
        QVERIFY(w.chooser());
        // Storing has to work again before the type is cleared; in the other order the clearing
        // would be dropped and "Not ISO" would remain for later tests.
        m_sim({{"op", "kb_layout_store"}, {"stored", true}});
        await(w.window.core().setLocalKbLayoutType(QString()));
    }
};

TAVELIN_TEST(TstToolbarKeyboardMenu)
#include "tst_toolbar_keyboard_menu.moc"
