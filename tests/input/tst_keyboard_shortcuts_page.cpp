// The keyboard-shortcuts page over a main window on the stand-in core: what
// it lists, recording a combination with real key events, and what saving,
// clearing and resetting leave in the stored option.
#include "../dialogs/dialog_window.h"
#include "keyboard_fixture.h"
#include "test_main.h"

#include "bridge/quillon_impl.h"
#include "input/keyboard_shortcuts_page.h"
#include "input/shortcut_model.h"

#include <QFontInfo>
#include <QPushButton>
#include <QToolButton>

using namespace quillon;
using namespace quillon::input;
using namespace tavelin::test;

namespace {

// xkb key codes of the US layout.
constexpr quint32 kKeyCtrl = 37, kKeyShift = 50, kKeyAlt = 64, kKeyAltGr = 108, kKeyK = 45, kKeyF = 41, kKeyW = 25, kKeyQ = 24, kKeyTab = 23, kKeyF13 = 191,
                  kKeySemicolon = 47, kKeyEscape = 9;

// The two bindings list their modifiers in opposite order, yet the page shows both with Ctrl
// first: "Ctrl+Alt+F" and "Ctrl+Alt+W". "primary" stands for Ctrl here.
const QString kTwoBindings = QStringLiteral(R"({"enabled":true,"pass_through":true,"bindings":[
    {"action":"toggle_fullscreen","key":"f","mods":["alt","primary"]},
    {"action":"close_tab","key":"w","mods":["primary","alt"]}]})");

// The first entry of kTwoBindings, as it must still stand in the option after another action's
// binding was saved. JSON objects compare without regard to the order of their fields, but the
// order within "mods" counts.
const ShortcutBinding kFullscreenBinding{{"action", "toggle_fullscreen"}, {"key", "f"}, {"mods", QJsonArray{"alt", "primary"}}};

// A main window with the shortcuts page laid over it, for a given text of the stored option. The
// helpers look widgets up by object name on each call, because rows and dialogs come and go while
// a test runs.
struct PageWindow : DialogWindow
{
    explicit PageWindow(const QString &option)
    {
        // The option is written before the page is built, so the page finds it at its first look
        // and a test can check the rows at once.
        store(option);
        page = new DesktopKeyboardShortcutsPage(engine, *manager, {}, &window);
        page->setGeometry(window.rect());
        page->show();
    }
    // The destructor's body runs before the base class is torn down, so the core can still take
    // the write that empties the option.
    ~PageWindow() { store(QString()); }

    QuillonImpl &core() { return ffi->ffiBind(); }
    QString optionText() { return core().mainGetLocalOption(QString::fromLatin1(kKeyboardShortcutsOption)); }
    // Text that isn't a JSON object gives an empty object here. A test that needs the exact text
    // uses optionText().
    QJsonObject stored() { return QJsonDocument::fromJson(optionText().toUtf8()).object(); }
    // Waits for the write to finish, so that whatever runs next reads the new text.
    void store(const QString &text) { await(core().mainSetLocalOption(QString::fromLatin1(kKeyboardShortcutsOption), text)); }

    // Null when the action has no row. The helpers below that go through row() need one that
    // exists.
    QWidget *row(const QString &id) const { return page->findChild<QWidget *>(QStringLiteral("row-") + id); }
    QStringList rowIds() const
    {
        QStringList ids;
        // Only direct children of the scrolled body count, and they come in the order of their
        // parent's child list, so the result also shows the order of the rows. mid(4) cuts off
        // "row-".
        for (QWidget *w : page->body()->widget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (w->objectName().startsWith(QLatin1String("row-")))
                ids << w->objectName().mid(4);
        }
        return ids;
    }
    QString binding(const QString &id) const { return row(id)->findChild<QLabel *>(QStringLiteral("binding"))->text(); }
    // Null when nothing is bound to the action: the row then has no such button.
    QToolButton *clearButton(const QString &id) const { return row(id)->findChild<QToolButton *>(QStringLiteral("clear")); }

    // Null when no recording dialog is open, which edit() uses to wait for one.
    ShortcutRecordingContent *recording() const { return find<ShortcutRecordingContent>(); }
    // Opens the recording dialog for an action and returns true once its content has the focus.
    // Without that wait the first key from send() could go to a widget of the page instead.
    bool edit(const QString &id)
    {
        QTest::mouseClick(row(id)->findChild<QToolButton *>(QStringLiteral("edit")), Qt::LeftButton);
        return QTest::qWaitFor([this] { return recording() && recording()->hasFocus(); });
    }
    // Goes to whatever widget has the focus at that moment, and is handled before the call
    // returns. Some widget must therefore have the focus.
    void send(const Key &key)
    {
        // The event is built with no modifiers even while Ctrl is held, so a combination has to
        // come from the presses and releases of the modifier keys themselves. The native code goes
        // in as the scan code.
        QKeyEvent event(key.type, key.qtKey, Qt::NoModifier, key.native, 0, 0, key.text, key.autoRepeat);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    }
    QString shown(const char *name) const { return recording()->findChild<QLabel *>(QLatin1String(name))->text(); }
    QPushButton *button(const QString &key) const { return find<QPushButton>(key); }

    DesktopKeyboardShortcutsPage *page = nullptr;
};

// Everything is released again at the end, so the dialog has to keep the combination after the
// last key is up.
const QList<Key> kCtrlShiftK{press(kKeyCtrl, Qt::Key_Control), press(kKeyShift, Qt::Key_Shift), press(kKeyK, Qt::Key_K, "K"),
                             release(kKeyK, Qt::Key_K),        release(kKeyShift, Qt::Key_Shift), release(kKeyCtrl, Qt::Key_Control)};

} // namespace

class TstKeyboardShortcutsPage : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    // Counts over the whole journal, so tests compare against a count taken beforehand. Each
    // comparison adds 1 or 0.
    int reloads() const
    {
        int count = 0;
        for (const auto &entry : m_sim.entries())
            count += entry[QStringLiteral("op")].toString() == QLatin1String("main_reload_keyboard_shortcuts");
        return count;
    }

private Q_SLOTS:
    // On from the start of each test, since reloads() counts what the journal holds.
    void init() { m_sim.journal(true); }
    void cleanup() { m_sim.journal(false); }

    // Every action this platform can perform, under its group's heading, in
    // the catalogue's order; a binding in a fixed font whatever the switches say.
    void listsTheActions()
    {
        // One binding belongs to an action with a row, the other to reset_canvas, which has none
        // on this platform.
        PageWindow w(QStringLiteral(R"({"enabled":true,"pass_through":true,"bindings":[
            {"action":"toggle_fullscreen","key":"f","mods":["alt","primary"]},
            {"action":"reset_canvas","key":"r","mods":["primary"]}]})"));
        QStringList headings;
        // "subgroup-" names don't start with "group-", so this collects the main headings only.
        for (QLabel *label : w.page->findChildren<QLabel *>()) {
            if (label->objectName().startsWith(QLatin1String("group-")))
                headings << label->text();
        }
        QCOMPARE(headings, (QStringList{"Monitor", "Control Actions", "Display", "Keyboard", "Chat", "Other"}));
        QVERIFY(w.page->findChild<QWidget *>(QStringLiteral("subgroup-Codec")));
        QStringList expected;
        // The expected ids come from the same catalogue, cut down to what this platform can do, so
        // this checks the page's order and completeness and not the catalogue itself.
        for (const auto &entry : allActionEntries(filterKeyboardShortcutActionGroupsForPlatform(ShortcutModel::currentPlatformCapabilities())))
            expected << entry.id;
        QCOMPARE(w.rowIds(), expected);
        // A fixed number as well: an action dropped by the filter would be missing from both lists
        // above, and they would still agree.
        QCOMPARE(expected.size(), 54);
        // A binding in the option doesn't bring a row for an action the platform can't perform.
        QVERIFY(!w.row(QStringLiteral("reset_canvas")));

        // Stored as "alt", "primary" but shown as Ctrl+Alt+F: the display has its own order of
        // modifiers.
        QCOMPARE(w.binding(QStringLiteral("toggle_fullscreen")), QStringLiteral("Ctrl+Alt+F"));
        auto *bound = w.row(QStringLiteral("toggle_fullscreen"))->findChild<QLabel *>(QStringLiteral("binding"));
        // QFontInfo tells which font is really used, where the label's QFont would only tell which
        // one was asked for.
        QVERIFY(QFontInfo(bound->font()).fixedPitch());
        QVERIFY(w.clearButton(QStringLiteral("toggle_fullscreen")));
        // An unbound action shows a dash and has no clear button.
        QCOMPARE(w.binding(QStringLiteral("close_tab")), QStringLiteral("—"));
        QVERIFY(!w.clearButton(QStringLiteral("close_tab")));
        // The clear slot keeps its width: bound and unbound rows line up.
        QCOMPARE(w.row(QStringLiteral("close_tab"))->findChild<QToolButton *>(QStringLiteral("edit"))->x(),
                 w.row(QStringLiteral("switch_tab_next"))->findChild<QToolButton *>(QStringLiteral("edit"))->x());
        QCOMPARE(w.page->findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("Keyboard shortcuts"));
    }

    void onlyTheDescription_data()
    {
        QTest::addColumn<QString>("option");
        // A binding is present, so the empty list comes from the switch and not from a lack of
        // bindings.
        QTest::newRow("disabled") << QStringLiteral(R"({"enabled":false,"bindings":[{"action":"close_tab","key":"w","mods":["alt"]}]})");
        // The text "true" doesn't count as on; only a JSON true does.
        QTest::newRow("enabled as a text") << QStringLiteral(R"({"enabled":"true","bindings":[]})");
        // Text cut off in the middle and a valid array both count as an option that isn't enabled,
        // without an error on the page.
        QTest::newRow("malformed") << QStringLiteral(R"({"enabled":true,)");
        QTest::newRow("not an object") << QStringLiteral("[1,2]");
        QTest::newRow("never set") << QString();
    }
    void onlyTheDescription()
    {
        QFETCH(QString, option);
        PageWindow w(option);
        QCOMPARE(w.page->findChild<QLabel *>(QStringLiteral("description"))->text(), w.tr(QStringLiteral("shortcut-page-description")));
        // No rows and no headings either: the list is left out as a whole, and only the
        // description remains.
        QCOMPARE(w.rowIds(), QStringList());
        QVERIFY(!w.page->findChild<QLabel *>(QStringLiteral("group-Monitor")));
    }

    // Key events in order, then what the dialog for close_tab shows; the
    // option binds Ctrl+Alt+F to toggle_fullscreen and Ctrl+Alt+W to close_tab.
    void recording_data()
    {
        // "combo" is empty where the dialog is to show its prompt instead, and "button" is the one
        // of Save and Replace that is visible.
        QTest::addColumn<QList<Key>>("keys");
        QTest::addColumn<QString>("combo");
        QTest::addColumn<QString>("status"); // the status text, "{}" standing for a translated key's text
        QTest::addColumn<QString>("statusKey");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("ctrl shift k, all released") << kCtrlShiftK << QStringLiteral("Ctrl+Shift+K") << QString() << QStringLiteral("Valid")
                                                    << QStringLiteral("Save") << true;
        // The key is shown although it can't be saved alone; the status names the modifiers of
        // which one is missing.
        QTest::newRow("k alone") << QList<Key>{press(kKeyK, Qt::Key_K, "k")} << QStringLiteral("K") << QStringLiteral("Ctrl / Alt / Shift")
                                 << QStringLiteral("shortcut-must-include-modifiers") << QStringLiteral("Save") << false;
        // An unsupported key doesn't enter the combination. The held modifiers stay on show, and
        // the key's name goes into the status.
        QTest::newRow("f13") << QList<Key>{press(kKeyCtrl, Qt::Key_Control), press(kKeyF13, Qt::Key_F13)} << QStringLiteral("Ctrl")
                             << QStringLiteral("F13") << QStringLiteral("shortcut-key-not-supported") << QStringLiteral("Save") << false;
        QTest::newRow("punctuation") << QList<Key>{press(kKeyAlt, Qt::Key_Alt), press(kKeySemicolon, Qt::Key_Semicolon, ";")} << QStringLiteral("Alt")
                                     << QStringLiteral(";") << QStringLiteral("shortcut-key-not-supported") << QStringLiteral("Save") << false;
        // AltGr is refused as a key itself, not taken for a modifier. The Q after it doesn't
        // replace that message, and the combination stays empty.
        QTest::newRow("altgr with a key") << QList<Key>{press(kKeyAltGr, Qt::Key_AltGr), press(kKeyQ, Qt::Key_Q, "@")} << QString()
                                          << unsupportedKeyLabel(Qt::Key_AltGr) << QStringLiteral("shortcut-key-not-supported")
                                          << QStringLiteral("Save") << false;
        // The dialog, not its frame, takes Tab and Enter.
        QTest::newRow("ctrl tab") << QList<Key>{press(kKeyCtrl, Qt::Key_Control), press(kKeyTab, Qt::Key_Tab)} << QStringLiteral("Ctrl+Tab")
                                  << QString() << QStringLiteral("Valid") << QStringLiteral("Save") << true;
        // A combination in use can still be taken: the status names the action that has it, and
        // the button becomes Replace.
        QTest::newRow("another action's combination")
            << QList<Key>{press(kKeyCtrl, Qt::Key_Control), press(kKeyAlt, Qt::Key_Alt), press(kKeyF, Qt::Key_F, "f")} << QStringLiteral("Ctrl+Alt+F")
            << QStringLiteral(" \"Toggle fullscreen\"") << QStringLiteral("shortcut-already-bound-to") << QStringLiteral("Replace") << true;
        // Alt is pressed before Ctrl, and the result is still Ctrl+Alt+W. The action's own binding
        // isn't treated as a conflict.
        QTest::newRow("its own combination")
            << QList<Key>{press(kKeyAlt, Qt::Key_Alt), press(kKeyCtrl, Qt::Key_Control), press(kKeyW, Qt::Key_W, "w")} << QStringLiteral("Ctrl+Alt+W")
            << QString() << QStringLiteral("Valid") << QStringLiteral("Save") << true;
        // Ctrl stays down throughout. Pressing Shift after K was released starts a new
        // combination, so Ctrl+K is gone and there is nothing to save yet.
        QTest::newRow("a lone modifier after a combination")
            << QList<Key>{press(kKeyCtrl, Qt::Key_Control), press(kKeyK, Qt::Key_K, "k"), release(kKeyK, Qt::Key_K), press(kKeyShift, Qt::Key_Shift)}
            << QStringLiteral("Ctrl+Shift") << QString() << QStringLiteral("shortcut-recording-press-keys-tip") << QStringLiteral("Save") << false;
        // Ctrl is already up when the repeated K arrives. If the repeat were read as a key, it
        // would turn the valid Ctrl+K into a lone K that can't be saved.
        QTest::newRow("a repeat changes nothing")
            << QList<Key>{press(kKeyCtrl, Qt::Key_Control), press(kKeyK, Qt::Key_K, "k"), release(kKeyCtrl, Qt::Key_Control), press(kKeyK, Qt::Key_K, "k", true)}
            << QStringLiteral("Ctrl+K") << QString() << QStringLiteral("Valid") << QStringLiteral("Save") << true;
    }
    void recording()
    {
        QFETCH(QList<Key>, keys);
        QFETCH(QString, combo);
        QFETCH(QString, status);
        QFETCH(QString, statusKey);
        QFETCH(QString, button);
        QFETCH(bool, enabled);
        PageWindow w(kTwoBindings);
        QVERIFY(w.edit(QStringLiteral("close_tab")));
        QCOMPARE(w.find<QLabel>(QStringLiteral("title"))->text(), w.tr(QStringLiteral("Set shortcut")) + QStringLiteral(": Close tab"));
        // The dialog must not shrink to its short texts; 380 is the least width.
        QVERIFY(w.dialog()->width() >= 380);
        QCOMPARE(w.shown("combo"), w.tr(QStringLiteral("shortcut-recording-press-keys-tip")));
        for (const Key &key : keys)
            w.send(key);
        // After a row such as AltGr, with no combination, the prompt shown before the first key is
        // expected again.
        QCOMPARE(w.shown("combo"), combo.isEmpty() ? w.tr(QStringLiteral("shortcut-recording-press-keys-tip")) : combo);
        const QString translated = w.tr(statusKey);
        // Where the translation has a "{}", the status takes its place; otherwise it follows the
        // text. An empty status leaves a text without "{}" as it is.
        QCOMPARE(w.shown("status"), translated.contains(QLatin1String("{}")) ? QString(translated).replace(QStringLiteral("{}"), status)
                                                                              : translated + status);
        // isVisibleTo() asks whether the button would show when the dialog does, so the answer
        // doesn't depend on the state of the window on screen.
        QVERIFY(w.button(button)->isVisibleTo(w.dialog()));
        QCOMPARE(w.button(button)->isEnabled(), enabled);
        // Save and Replace take each other's place; both visible at once would leave open what a
        // click does to the other action.
        const QString other = button == QLatin1String("Save") ? QStringLiteral("Replace") : QStringLiteral("Save");
        QVERIFY(!w.button(other)->isVisibleTo(w.dialog()));
        // The focus must stay with the recording content, or the next key would no longer be
        // recorded.
        QVERIFY(w.recording()->hasFocus());
    }

    // What the dialog's end leaves in the option, and how many writes did it.
    void savingAndCancelling_data()
    {
        QTest::addColumn<QList<Key>>("keys");
        QTest::addColumn<QString>("button"); // empty: Escape
        QTest::addColumn<QJsonArray>("bindings");
        QTest::addColumn<QString>("closeTabShows");
        // Saved bindings list "primary" first. The arrays are compared in order, so these expect
        // exactly that.
        const ShortcutBinding moved{{"action", "close_tab"}, {"mods", QJsonArray{"primary", "alt"}}, {"key", "f"}};
        const ShortcutBinding own{{"action", "close_tab"}, {"mods", QJsonArray{"primary", "alt"}}, {"key", "w"}};
        const ShortcutBinding fresh{{"action", "close_tab"}, {"mods", QJsonArray{"primary", "shift"}}, {"key", "k"}};
        // Only one binding is left: toggle_fullscreen lost its combination, and close_tab's former
        // Ctrl+Alt+W was replaced, not kept beside the new one.
        QTest::newRow("another action's combination moves")
            << QList<Key>{press(kKeyCtrl, Qt::Key_Control), press(kKeyAlt, Qt::Key_Alt), press(kKeyF, Qt::Key_F, "f")} << QStringLiteral("Replace")
            << QJsonArray{moved} << QStringLiteral("Ctrl+Alt+F");
        // Saving an unchanged combination still writes once, and leaves a single binding for the
        // action.
        QTest::newRow("its own combination again")
            << QList<Key>{press(kKeyCtrl, Qt::Key_Control), press(kKeyAlt, Qt::Key_Alt), press(kKeyW, Qt::Key_W, "w")} << QStringLiteral("Save")
            << QJsonArray{kFullscreenBinding, own} << QStringLiteral("Ctrl+Alt+W");
        // The new binding comes after the one that stays, whose modifiers keep their stored order.
        QTest::newRow("a new one") << kCtrlShiftK << QStringLiteral("Save") << QJsonArray{kFullscreenBinding, fresh} << QStringLiteral("Ctrl+Shift+K");
        // The empty array isn't compared in this row: the option's text must be the same as
        // before, character for character.
        QTest::newRow("escape") << QList<Key>{press(kKeyCtrl, Qt::Key_Control), press(kKeyK, Qt::Key_K, "k")} << QString() << QJsonArray()
                                << QStringLiteral("Ctrl+Alt+W");
    }
    void savingAndCancelling()
    {
        QFETCH(QList<Key>, keys);
        QFETCH(QString, button);
        QFETCH(QJsonArray, bindings);
        QFETCH(QString, closeTabShows);
        PageWindow w(kTwoBindings);
        // Both are taken before the dialog opens, so opening it counts as part of what may not
        // write anything.
        const QString before = w.optionText();
        const int reloadsBefore = reloads();
        QVERIFY(w.edit(QStringLiteral("close_tab")));
        for (const Key &key : keys)
            w.send(key);
        if (button.isEmpty())
            w.send(press(kKeyEscape, Qt::Key_Escape));
        else
            QVERIFY(w.click(button));
        // The dialog goes a little after the key or click. Its end is awaited before looking at
        // the option.
        QTRY_VERIFY(!w.dialog());
        if (button.isEmpty()) {
            // That nothing was written can't be polled for. Waiting for an answer from the core
            // first gives a write still under way the time to show up in the journal.
            await(w.core().mainGetOption(QStringLiteral("barrier")));
            QCOMPARE(w.optionText(), before);
            QCOMPARE(reloads(), reloadsBefore);
        } else {
            // The reload marks a finished save, so the option is read only after it.
            QTRY_COMPARE(reloads(), reloadsBefore + 1);
            QCOMPARE(w.stored()[QStringLiteral("bindings")].toArray(), bindings);
            // The dialog doesn't deal with this switch, so saving a binding has to carry it over.
            QCOMPARE(w.stored()[QStringLiteral("pass_through")], QJsonValue(true));
        }
        QTRY_COMPARE(w.binding(QStringLiteral("close_tab")), closeTabShows);
        // Only Replace takes the combination away from toggle_fullscreen, and its row has to show
        // that too, although the dialog was opened for close_tab.
        QCOMPARE(w.binding(QStringLiteral("toggle_fullscreen")), button == QLatin1String("Replace") ? QStringLiteral("—") : QStringLiteral("Ctrl+Alt+F"));
    }

    // Clearing writes the option without the binding (and without what was
    // never a binding); the row then has nothing to clear.
    void clearing()
    {
        // The second entry has a text for "mods" instead of an array, so it doesn't count as a
        // binding. The third is valid and has to survive.
        PageWindow w(QStringLiteral(R"({"enabled":true,"bindings":[
            {"action":"toggle_fullscreen","key":"f","mods":["alt","primary"]},
            {"action":"close_tab","key":"w","mods":"primary"},
            {"action":"refresh","key":"r","mods":["shift"]}]})"));
        QTest::mouseClick(w.clearButton(QStringLiteral("toggle_fullscreen")), Qt::LeftButton);
        // The row changes after the click has been handled, so this waits; the missing button and
        // the stored option are checked after that.
        QTRY_COMPARE(w.binding(QStringLiteral("toggle_fullscreen")), QStringLiteral("—"));
        QVERIFY(!w.clearButton(QStringLiteral("toggle_fullscreen")));
        // Compares the whole option: "enabled" is kept, the entry with the malformed "mods" is
        // gone, and no "pass_through" is added where there was none.
        QCOMPARE(w.stored(), (QJsonObject{{"enabled", true}, {"bindings", QJsonArray{ShortcutBinding{{"action", "refresh"}, {"key", "r"}, {"mods", QJsonArray{"shift"}}}}}}));
        QCOMPARE(w.binding(QStringLiteral("refresh")), QStringLiteral("Shift+R"));
    }

    void reset_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QJsonObject>("switches"); // the option after, but for its bindings; empty: unchanged
        QTest::newRow("cancel") << kTwoBindings << QStringLiteral("Cancel") << QJsonObject();
        QTest::newRow("ok") << kTwoBindings << QStringLiteral("OK") << QJsonObject{{"enabled", true}, {"pass_through", true}};
        // A malformed option has no switch to keep, so the reset writes "enabled" as false. The
        // default bindings are stored, but the page lists nothing.
        QTest::newRow("ok over a malformed option") << QStringLiteral("{\"enabled\":tru") << QStringLiteral("OK") << QJsonObject{{"enabled", false}};
    }
    void reset()
    {
        QFETCH(QString, option);
        QFETCH(QString, answer);
        QFETCH(QJsonObject, switches);
        PageWindow w(option);
        QJsonArray defaults;
        for (const auto &binding : QJsonDocument::fromJson(w.core().mainGetDefaultKeyboardShortcuts().toUtf8()).array()) {
            // reset_canvas is among the core's defaults but can't be performed on this platform,
            // so the reset must not store it.
            if (binding[QStringLiteral("action")].toString() != QLatin1String("reset_canvas"))
                defaults.append(binding);
        }
        const int reloadsBefore = reloads();
        QTest::mouseClick(w.page->findChild<QPushButton *>(QStringLiteral("resetToDefaults")), Qt::LeftButton);
        // The click only opens a question. Nothing may be written before it is answered.
        QTRY_VERIFY(w.dialog());
        QCOMPARE(w.find<QLabel>(QStringLiteral("title"))->text(), QStringLiteral("Reset to defaults"));
        QCOMPARE(w.find<QLabel>(QStringLiteral("confirmText"))->text(), w.tr(QStringLiteral("shortcut-reset-confirm-tip")));
        QVERIFY(w.click(answer));
        QTRY_VERIFY(!w.dialog());
        // The cancel row: the text must be unchanged and no reload made. Waiting for the core's
        // answer first rules out a write that is merely late.
        if (switches.isEmpty()) {
            await(w.core().mainGetOption(QStringLiteral("barrier")));
            QCOMPARE(w.optionText(), option);
            QCOMPARE(reloads(), reloadsBefore);
            return;
        }
        QTRY_COMPARE(reloads(), reloadsBefore + 1);
        // The switches from before plus the default bindings, compared as a whole, so a field too
        // many fails as well.
        QJsonObject expected = switches;
        expected[QStringLiteral("bindings")] = defaults;
        QCOMPARE(w.stored(), expected);
        // Only enabled shortcuts are listed.
        QTRY_COMPARE(w.rowIds().isEmpty(), !switches[QStringLiteral("enabled")].toBool());
        // The default for close_tab happens to be the combination that kTwoBindings gives it.
        if (switches[QStringLiteral("enabled")].toBool())
            QCOMPARE(w.binding(QStringLiteral("close_tab")), QStringLiteral("Ctrl+Alt+W"));
    }
};

TAVELIN_TEST(TstKeyboardShortcutsPage)

#include "tst_keyboard_shortcuts_page.moc"
