// Recording a key combination for the shortcuts page, and the page's
// changes to the stored option through a window over the stand-in core.
#include "platform_fixture.h"
#include "test_main.h"

#include "input/shortcut_model.h"
#include "input/shortcut_recording.h"

#include <quillon/simulator.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLibrary>
#include <QTest>

using namespace quillon;
using namespace quillon::input;
using namespace tavelin::test;

namespace {

// Held modifiers as letters: c(ontrol), a(lt), s(hift), g (AltGr).
ShortcutKeyPress keyPress(int qtKey, const QString &held, bool keypad = false)
{
    // Letters are looked up with contains(), so their order is irrelevant: "sac" and "acs" give
    // the same press. When the pressed key is itself a modifier, the callers list it among the
    // held ones too, as in "cs" for Shift pressed while Ctrl is down.
    ShortcutKeyPress press;
    press.qtKey = qtKey;
    press.keypad = keypad;
    press.control = held.contains(QLatin1Char('c'));
    press.alt = held.contains(QLatin1Char('a'));
    press.shift = held.contains(QLatin1Char('s'));
    press.altGr = held.contains(QLatin1Char('g'));
    return press;
}

// Ctrl+Alt+F and Ctrl+W are taken. The first has its modifiers stored as alt, primary, so a
// conflict is found only if modifiers are compared without regard to order.
const QList<ShortcutBinding> kExisting{
    {{"action", "toggle_fullscreen"}, {"key", "f"}, {"mods", QJsonArray{"alt", "primary"}}},
    {{"action", "close_tab"}, {"key", "w"}, {"mods", QJsonArray{"primary"}}},
};

struct RecordingPageWindow
{
    RecordingPageWindow() : control(libraryPath("quillon"))
    {
        ffi = PlatformFFI::install(engine, libraryPath("quillon"), std::make_shared<ScriptedFacts>());
        await(ffi->init(QStringLiteral("main")));
        if (!control.load())
            qFatal("cannot load the stand-in core: %s", qPrintable(control.errorString()));
        sim({{"op", "journal"}, {"enable", true}});
    }
    // The core's store outlives the window, and the constructor does not clear it. Emptying the
    // option here is what gives the next test a clean start. Both calls need the members, which
    // are still alive in the destructor body.
    ~RecordingPageWindow()
    {
        sim({{"op", "journal"}, {"enable", false}});
        store(QString());
    }

    QuillonImpl &core() { return ffi->ffiBind(); }
    // Anything other than a JSON object reads as an empty object here.
    QJsonObject stored() { return QJsonDocument::fromJson(core().mainGetLocalOption(QStringLiteral("keyboard-shortcuts")).toUtf8()).object(); }
    void store(const QString &text) { await(core().mainSetLocalOption(QStringLiteral("keyboard-shortcuts"), text)); }
    // The library allocates the answer, so its own free function must release it, after the parse
    // has taken what it needs.
    QJsonObject sim(const QJsonObject &request)
    {
        auto fn = reinterpret_cast<quillon_sim_control_fn>(control.resolve("quillon_sim_control"));
        auto release = reinterpret_cast<quillon_sim_free_fn>(control.resolve("quillon_sim_free"));
        char *answer = fn(QJsonDocument(request).toJson(QJsonDocument::Compact).constData());
        const QJsonObject out = QJsonDocument::fromJson(answer).object();
        release(answer);
        return out;
    }
    // The journal keeps its entries when read, so callers compare with a count taken earlier
    // instead of expecting a fixed number.
    int reloads()
    {
        int count = 0;
        for (const auto &entry : sim({{"op", "journal"}})[QStringLiteral("entries")].toArray())
            count += entry[QStringLiteral("op")].toString() == QLatin1String("main_reload_keyboard_shortcuts");
        return count;
    }

    // Declared first and therefore destroyed last, after the control handle and this struct's hold
    // on the ffi.
    quillon::engine::Engine engine;
    std::shared_ptr<PlatformFFI> ffi;
    QLibrary control;
};

} // namespace

// Lets the type be stored in a QVariant, which test data columns of QList<ShortcutKeyPress> need.
// The macro has to stand outside any namespace and ahead of that use.
Q_DECLARE_METATYPE(quillon::input::ShortcutKeyPress)

class TstShortcutRecording : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Key presses in order; what the dialog would show after the last.
    void recording_data()
    {
        // combo is the text shown after the last press and refused the label of a key that cannot
        // be used. A refused key is not part of combo, though the modifiers held with it still
        // are.
        QTest::addColumn<QList<ShortcutKeyPress>>("presses");
        QTest::addColumn<QString>("combo");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("refused");
        using S = ShortcutRecording::Status;
        QTest::newRow("ctrl shift k")
            << QList<ShortcutKeyPress>{keyPress(Qt::Key_Control, "c"), keyPress(Qt::Key_Shift, "cs"), keyPress(Qt::Key_K, "cs")}
            << QStringLiteral("Ctrl+Shift+K") << int(S::valid) << QString();
        // A plain key is displayed but is not enough by itself: the status asks for modifiers and
        // saving stays blocked.
        QTest::newRow("k alone") << QList<ShortcutKeyPress>{keyPress(Qt::Key_K, "")} << QStringLiteral("K") << int(S::mustIncludeModifiers)
                                 << QString();
        QTest::newRow("f13") << QList<ShortcutKeyPress>{keyPress(Qt::Key_F13, "c")} << QStringLiteral("Ctrl") << int(S::unsupported)
                             << QStringLiteral("F13");
        QTest::newRow("punctuation") << QList<ShortcutKeyPress>{keyPress(Qt::Key_Semicolon, "a")} << QStringLiteral("Alt")
                                     << int(S::unsupported) << QStringLiteral(";");
        // The same key code arrives with the keypad flag set, and that flag alone makes it
        // unsupported.
        QTest::newRow("keypad digit") << QList<ShortcutKeyPress>{keyPress(Qt::Key_5, "c", true)} << QStringLiteral("Ctrl")
                                      << int(S::unsupported) << QStringLiteral("5");
        // AltGr is what gets refused, not Q, so the label names AltGr and nothing is shown as the
        // combination. The expected label comes from the same function, so the row does not fix
        // its wording.
        QTest::newRow("altgr with a key") << QList<ShortcutKeyPress>{keyPress(Qt::Key_Q, "g")} << QString() << int(S::unsupported)
                                          << unsupportedKeyLabel(Qt::Key_AltGr);
        // Ctrl+K is complete after the first press. Pressing Alt alone then discards the K and
        // shows only the held modifiers, waiting for a key again.
        QTest::newRow("lone modifier after a combination")
            << QList<ShortcutKeyPress>{keyPress(Qt::Key_K, "c"), keyPress(Qt::Key_Alt, "ca")} << QStringLiteral("Ctrl+Alt")
            << int(S::pressKeys) << QString();
        QTest::newRow("nothing but F5 with all three")
            << QList<ShortcutKeyPress>{keyPress(Qt::Key_F5, "sac")} << QStringLiteral("Ctrl+Alt+Shift+F5") << int(S::valid) << QString();
        QTest::newRow("another action's combination")
            << QList<ShortcutKeyPress>{keyPress(Qt::Key_F, "ac")} << QStringLiteral("Ctrl+Alt+F") << int(S::conflict) << QString();
        // A conflict needs the key and the whole modifier set to match: Ctrl+F is free although
        // Ctrl+Alt+F is taken.
        QTest::newRow("same key, other modifiers")
            << QList<ShortcutKeyPress>{keyPress(Qt::Key_F, "c")} << QStringLiteral("Ctrl+F") << int(S::valid) << QString();
        QTest::newRow("its own combination")
            << QList<ShortcutKeyPress>{keyPress(Qt::Key_G, "c")} << QStringLiteral("Ctrl+G") << int(S::valid) << QString();
    }
    void recording()
    {
        QFETCH(QList<ShortcutKeyPress>, presses);
        QFETCH(QString, combo);
        QFETCH(int, status);
        QFETCH(QString, refused);
        QList<ShortcutBinding> existing = kExisting;
        // Gives the action being recorded a binding of its own, Ctrl+G, on top of the two others.
        // The last row presses exactly that and must not be told of a conflict with itself.
        existing.append(ShortcutBinding{{"action", "toggle_view_only"}, {"key", "g"}, {"mods", QJsonArray{"primary"}}});
        ShortcutRecording recording(QStringLiteral("toggle_view_only"), existing);
        for (const ShortcutKeyPress &press : presses)
            recording.press(press);
        QCOMPARE(recording.combo(), combo);
        QCOMPARE(int(recording.status()), status);
        QCOMPARE(recording.unsupportedLabel().value_or(QString()), refused);
        // A conflict does not block saving, since the combination can be taken over from the other
        // action. The remaining statuses do block it.
        QCOMPARE(recording.canSave(), status == int(ShortcutRecording::Status::valid) || status == int(ShortcutRecording::Status::conflict));
    }

    // One recording receives several presses, and each replaces the outcome of the one before:
    // Ctrl+Alt+Shift+F is free, Ctrl+Alt+F belongs to toggle_fullscreen, and the last press is
    // free again.
    void conflictAndSavedBinding()
    {
        ShortcutRecording recording(QStringLiteral("close_tab"), kExisting);
        recording.press(keyPress(Qt::Key_F, "sac"));
        QVERIFY(!recording.conflictActionId());
        recording.press(keyPress(Qt::Key_F, "ac"));
        QCOMPARE(recording.conflictActionId(), std::optional<QString>(QStringLiteral("toggle_fullscreen")));
        recording.press(keyPress(Qt::Key_F, "sca"));
        // The saved modifiers come in the fixed order primary, alt, shift, with control written as
        // "primary". JSON arrays compare in order, so this pins the sequence and not just the set.
        QCOMPARE(recording.binding(), (ShortcutBinding{{"action", "close_tab"}, {"mods", QJsonArray{"primary", "alt", "shift"}}, {"key", "f"}}));
        // Its own binding is no conflict.
        ShortcutRecording own(QStringLiteral("close_tab"), kExisting);
        own.press(keyPress(Qt::Key_W, "c"));
        QCOMPARE(int(own.status()), int(ShortcutRecording::Status::valid));
    }

    // Reading for the page yields "enabled" and "bindings" in each row, with false and an empty
    // list where the text has null or is no object. Other members pass through. Malformed entries
    // such as the number 1 are also kept at this stage; they are dropped when bindings are
    // written.
    void pageOption_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QJsonObject>("read");
        const QJsonObject empty{{"enabled", false}, {"bindings", QJsonArray()}};
        QTest::newRow("empty") << QString() << empty;
        QTest::newRow("not json") << QStringLiteral("{") << empty;
        QTest::newRow("a list") << QStringLiteral("[]") << empty;
        QTest::newRow("nulls") << QStringLiteral(R"({"enabled":null,"bindings":null,"pass_through":true})")
                               << QJsonObject{{"enabled", false}, {"bindings", QJsonArray()}, {"pass_through", true}};
        QTest::newRow("kept") << QStringLiteral(R"({"enabled":true,"bindings":[1],"x":"y"})")
                              << QJsonObject{{"enabled", true}, {"bindings", QJsonArray{1}}, {"x", "y"}};
    }
    void pageOption()
    {
        QFETCH(QString, text);
        QFETCH(QJsonObject, read);
        QCOMPARE(readShortcutsPageOption(text), read);
    }

    // Saving a combination another action had moves it in one write;
    // clearing removes the action's bindings and drops malformed ones.
    void bindingsMovedAndCleared()
    {
        RecordingPageWindow window;
        window.store(QStringLiteral(R"({"enabled":true,"pass_through":true,"bindings":[
            {"action":"toggle_fullscreen","key":"f","mods":["alt","primary"]},
            {"action":"close_tab","key":"w","mods":["primary"]},
            {"action":"refresh","mods":[]}]})"));
        // Taken after the setup write, so the check below measures the change alone.
        const int before = window.reloads();
        const ShortcutBinding moved{{"action", "close_tab"}, {"mods", QJsonArray{"primary", "alt"}}, {"key", "f"}};
        // The last argument names the action that gives up its bindings. Removing them and adding
        // the new one share a single write, so there is one reload and no stored text in which
        // both actions hold Ctrl+Alt+F.
        await(setShortcutBinding(window.engine, QStringLiteral("close_tab"), moved, QStringLiteral("toggle_fullscreen")));
        QCOMPARE(window.reloads(), before + 1);
        // One entry remains of three: toggle_fullscreen lost its binding, the old Ctrl+W of
        // close_tab was replaced, and the keyless refresh entry was dropped.
        QCOMPARE(window.stored()[QStringLiteral("bindings")].toArray(), QJsonArray{moved});
        QCOMPARE(window.stored()[QStringLiteral("pass_through")].toBool(), true);
        QCOMPARE(ShortcutDisplay::formatFor(window.engine, QStringLiteral("close_tab"), false), std::optional<QString>(QStringLiteral("Ctrl+Alt+F")));

        // std::nullopt in place of a binding clears the action. With no fourth argument, no other
        // action is affected.
        await(setShortcutBinding(window.engine, QStringLiteral("close_tab"), std::nullopt));
        QCOMPARE(window.stored()[QStringLiteral("bindings")].toArray(), QJsonArray());
        QVERIFY(!ShortcutDisplay::formatFor(window.engine, QStringLiteral("close_tab"), false));
    }

    // Reset: the defaults as bindings, the switches as they were; over a
    // malformed option shortcuts stay off.
    void resetToDefaults()
    {
        RecordingPageWindow window;
        // The expected list is taken from the core and filtered by the same rule as seeding:
        // reset_canvas is left out.
        QJsonArray defaults;
        for (const auto &binding : QJsonDocument::fromJson(window.core().mainGetDefaultKeyboardShortcuts().toUtf8()).array()) {
            if (binding[QStringLiteral("action")].toString() != QLatin1String("reset_canvas"))
                defaults.append(binding);
        }
        // Without this check an empty default list would make the first comparison pass even if
        // the reset changed nothing.
        QVERIFY(!defaults.isEmpty());
        window.store(QStringLiteral(R"({"enabled":true,"pass_through":true,"bindings":[]})"));
        await(resetShortcutsToDefaults(window.engine));
        // Unlike enabling, which leaves an empty bindings array alone, a reset replaces it.
        QCOMPARE(window.stored(), (QJsonObject{{"enabled", true}, {"pass_through", true}, {"bindings", defaults}}));

        window.store(QStringLiteral("not json"));
        await(resetShortcutsToDefaults(window.engine));
        // Nothing can be read from the malformed text, so "enabled" is written as false and no
        // pass_through member appears.
        QCOMPARE(window.stored(), (QJsonObject{{"enabled", false}, {"bindings", defaults}}));
    }
};

// The generated moc file has to follow the Q_OBJECT class it serves.
TAVELIN_TEST(TstShortcutRecording)

#include "tst_shortcut_recording.moc"
