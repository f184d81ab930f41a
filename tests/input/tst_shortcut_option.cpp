// The stored shortcut settings through a window over the stand-in core: the
// cached configuration, binding display texts, the two switches and the one
// writer they share.
#include "platform_fixture.h"
#include "test_main.h"

#include "input/shortcut_model.h"

#include <quillon/simulator.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace quillon;
using namespace quillon::input;
using namespace tavelin::test;

namespace {

// Text that is not a JSON object comes back as an empty object. Comparing parsed objects leaves
// member order and spacing in the stored text out of the result.
QJsonObject jsonObjectOf(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Seven entries chosen for their edge cases. The last has no key and is dropped on reading, which
// leaves six. One is reset_canvas, which the active configuration leaves out as well, giving five.
// close_tab appears twice to show which binding is displayed, and the modifiers are listed in an
// order that differs from the displayed one.
const QString kBindingsOption = QStringLiteral(R"({"enabled":true,"bindings":[
    {"action":"toggle_fullscreen","key":"f","mods":["alt","primary"]},
    {"action":"switch_tab_prev","key":"page_up","mods":["primary"]},
    {"action":"switch_display_all","key":"digit7","mods":[]},
    {"action":"close_tab","key":"w","mods":["shift","ctrl"]},
    {"action":"close_tab","key":"q","mods":["alt"]},
    {"action":"reset_canvas","key":"r","mods":["primary","shift"]},
    {"action":"refresh","mods":[]}]})");

} // namespace

// A window bound to the stand-in core, with the core's test control.
struct StandInShortcutWindow
{
    // Installs the bindings on the engine and waits for init before any test code runs, since
    // core() and the option calls go through that ffi. The control library is opened from the same
    // path, so its calls are meant to reach the same core state that the window uses. A failed
    // load ends the run, because resolve() would then have nothing to offer.
    StandInShortcutWindow()
        : control(libraryPath("quillon"))
    {
        ffi = PlatformFFI::install(engine, libraryPath("quillon"), std::make_shared<ScriptedFacts>());
        await(ffi->init(QStringLiteral("main")));
        if (!control.load())
            qFatal("cannot load the stand-in core: %s", qPrintable(control.errorString()));
    }

    QuillonImpl &core() { return ffi->ffiBind(); }
    QString stored() { return core().mainGetLocalOption(QStringLiteral("keyboard-shortcuts")); }
    void store(const QString &text) { await(core().mainSetLocalOption(QStringLiteral("keyboard-shortcuts"), text)); }

    // The answer is allocated by the library and must go back through the library's own release
    // function, exactly once. It is parsed into a QJsonObject first, so the returned value no
    // longer depends on that buffer.
    QJsonObject simControl(const QJsonObject &request)
    {
        auto fn = reinterpret_cast<quillon_sim_control_fn>(control.resolve("quillon_sim_control"));
        auto release = reinterpret_cast<quillon_sim_free_fn>(control.resolve("quillon_sim_free"));
        char *answer = fn(QJsonDocument(request).toJson(QJsonDocument::Compact).constData());
        const QJsonObject out = QJsonDocument::fromJson(answer).object();
        release(answer);
        return out;
    }
    // Counts reload entries by adding each comparison as 0 or 1. It works only while journaling is
    // enabled, and reading does not empty the journal: enablingSeedsTheDefaults sees 1 after its
    // first write and 2 after its second.
    int reloads()
    {
        int count = 0;
        for (const auto &entry : simControl({{"op", "journal"}})[QStringLiteral("entries")].toArray())
            count += entry[QStringLiteral("op")].toString() == QLatin1String("main_reload_keyboard_shortcuts");
        return count;
    }
    // Builds the list that enabling is expected to store, from the core's own defaults in their
    // own order. The tests thus need no copy of the default bindings, only the rule that
    // reset_canvas is left out.
    QJsonArray coreDefaultsWithoutResetCanvas()
    {
        QJsonArray kept;
        for (const auto &binding : QJsonDocument::fromJson(core().mainGetDefaultKeyboardShortcuts().toUtf8()).array()) {
            if (binding[QStringLiteral("action")].toString() != QLatin1String("reset_canvas"))
                kept.append(binding);
        }
        return kept;
    }

    // Members are destroyed in reverse order, so the control library handle and this struct's hold
    // on the ffi go before the engine they were set up with.
    quillon::engine::Engine engine;
    std::shared_ptr<PlatformFFI> ffi;
    QLibrary control;
};

class TstShortcutOption : public QObject
{
    Q_OBJECT

private:
    // Rebuilt for each test function and data row, so the configuration cached per engine never
    // carries over, although the core's store does.
    std::unique_ptr<StandInShortcutWindow> m_window;

private Q_SLOTS:
    // Journaling starts after the clearing write, so the journal covers what the test itself does.
    // Several tests compare reloads() with absolute numbers and therefore need a count that begins
    // at zero here.
    void init()
    {
        m_window = std::make_unique<StandInShortcutWindow>();
        // The core's store lives for the whole run: start from no option.
        m_window->store(QString());
        m_window->simControl({{"op", "journal"}, {"enable", true}});
    }
    void cleanup()
    {
        // Must come before the reset: the request goes through the window's control library.
        m_window->simControl({{"op", "journal"}, {"enable", false}});
        m_window.reset();
    }

    // Checks when the cached configuration is replaced. The comparisons between results of
    // config() are about identity, not content: a new text must give a new object, and the same
    // text must give back the very same one. The active variant is cached beside the full one and
    // follows the same rule.
    void configFollowsTheText()
    {
        auto &engine = m_window->engine;
        const auto empty = ShortcutModel::config(engine);
        QVERIFY(!empty->enabled() && !empty->passThrough() && empty->bindings().isEmpty());

        m_window->store(kBindingsOption);
        const auto config = ShortcutModel::config(engine);
        const auto active = ShortcutModel::config(engine, true);
        QVERIFY(config != empty);
        QVERIFY(ShortcutModel::isEnabled(engine));
        QVERIFY(!ShortcutModel::isPassThrough(engine));
        // Seven stored entries less the one without a key make 6; the active variant also leaves
        // out reset_canvas and has 5. Stored order is kept, so reset_canvas is at index 5, the
        // last place.
        QCOMPARE(config->bindings().size(), 6);
        QCOMPARE(active->bindings().size(), 5);
        QCOMPARE(config->bindings().at(5).value(QLatin1String("action")).toString(), QStringLiteral("reset_canvas"));
        // Unchanged text: the same objects, parsed once.
        QCOMPARE(ShortcutModel::config(engine), config);
        QCOMPARE(ShortcutModel::config(engine, true), active);

        // This text has no bindings member at all, which reads as an empty list rather than as a
        // failure.
        m_window->store(QStringLiteral(R"({"enabled":true,"pass_through":true})"));
        QVERIFY(ShortcutModel::config(engine) != config);
        QVERIFY(ShortcutModel::isPassThrough(engine));
        QVERIFY(ShortcutModel::config(engine, true)->bindings().isEmpty());
    }

    // The cache belongs to an engine, not to the process. Reading through the window's engine
    // fills that engine's state, while a second engine that has read nothing still has no last
    // text.
    void configPerWindow()
    {
        m_window->store(kBindingsOption);
        const auto first = ShortcutModel::config(m_window->engine);
        quillon::engine::Engine other;
        QCOMPARE(ShortcutWindowState::of(other)->lastConfigText, std::nullopt);
        QCOMPARE(ShortcutWindowState::of(m_window->engine)->config, first);
    }

    // Each row gives an option text, an action and the expected display. Modifiers appear in the
    // order Ctrl, Alt, Shift whatever their stored order, and both "primary" and "ctrl" are shown
    // as Ctrl.
    void formatFor_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("requireEnabled");
        QTest::addColumn<QString>("shown"); // empty: none
        const QString disabled = QString(kBindingsOption).replace(QStringLiteral(R"("enabled":true)"), QStringLiteral(R"("enabled":false)"));
        // Keeps enabled true, so in the pass-through rows only the second switch can suppress the
        // text.
        const QString passThrough = QString(kBindingsOption).replace(QStringLiteral(R"("enabled":true)"), QStringLiteral(R"("enabled":true,"pass_through":true)"));
        QTest::newRow("alt primary") << kBindingsOption << "toggle_fullscreen" << true << "Ctrl+Alt+F";
        QTest::newRow("page_up") << kBindingsOption << "switch_tab_prev" << true << "Ctrl+PgUp";
        QTest::newRow("no mods, digit") << kBindingsOption << "switch_display_all" << true << "7";
        // close_tab is bound to w with shift and ctrl, then to q with alt. The first entry wins,
        // and its modifiers are reordered to Ctrl+Shift.
        QTest::newRow("first of two, fixed order") << kBindingsOption << "close_tab" << true << "Ctrl+Shift+W";
        // Display reads the full stored list, so reset_canvas gets a text here even though the
        // active configuration excludes it.
        QTest::newRow("stored reset_canvas") << kBindingsOption << "reset_canvas" << true << "Ctrl+Shift+R";
        QTest::newRow("binding without key") << kBindingsOption << "refresh" << true << "";
        QTest::newRow("no binding") << kBindingsOption << "toggle_mute" << true << "";
        QTest::newRow("disabled") << disabled << "toggle_fullscreen" << true << "";
        QTest::newRow("disabled, not required") << disabled << "toggle_fullscreen" << false << "Ctrl+Alt+F";
        QTest::newRow("pass-through") << passThrough << "toggle_fullscreen" << true << "";
        QTest::newRow("pass-through, not required") << passThrough << "toggle_fullscreen" << false << "Ctrl+Alt+F";
        // The string "true" is not the JSON value true, so shortcuts count as disabled although
        // the binding itself is well formed.
        QTest::newRow("enabled as text") << R"({"enabled":"true","bindings":[{"action":"refresh","key":"f5","mods":[]}]})"
                                         << "refresh" << true << "";
        // Neither this row nor the next requires the switch, so the empty result comes from the
        // absence of bindings and not from shortcuts being off.
        QTest::newRow("not JSON") << "{" << "refresh" << false << "";
        QTest::newRow("no option") << "" << "refresh" << false << "";
    }
    void formatFor()
    {
        QFETCH(QString, option);
        QFETCH(QString, action);
        QFETCH(bool, requireEnabled);
        QFETCH(QString, shown);
        m_window->store(option);
        // value_or turns "no binding" into an empty string so that one text column can hold either
        // outcome. The next test checks for std::nullopt itself.
        QCOMPARE(ShortcutDisplay::formatFor(m_window->engine, action, requireEnabled).value_or(QString()), shown);
    }

    // The decoded map is built on the first lookup and shared by later ones for other actions,
    // until the text changes. The state is fetched before anything is stored and is still the one
    // that formatFor updates.
    void formatForDecodesOncePerText()
    {
        auto &engine = m_window->engine;
        const auto state = ShortcutWindowState::of(engine);
        m_window->store(kBindingsOption);
        QCOMPARE(ShortcutDisplay::formatFor(engine, QStringLiteral("toggle_fullscreen")), QStringLiteral("Ctrl+Alt+F"));
        const auto decoded = state->displayMap;
        QVERIFY(decoded);
        QCOMPARE(ShortcutDisplay::formatFor(engine, QStringLiteral("close_tab")), QStringLiteral("Ctrl+Shift+W"));
        QCOMPARE(state->displayMap, decoded);

        // An array is valid JSON but not an option object, so the lookup finds nothing and the
        // earlier map is dropped rather than left to answer for the old text.
        m_window->store(QStringLiteral("[]"));
        QCOMPARE(ShortcutDisplay::formatFor(engine, QStringLiteral("close_tab")), std::nullopt);
        QVERIFY(!state->displayMap);
    }

    // init() leaves no option, so there is no bindings member, and enabling fills it from the
    // defaults in the same write that sets the switch. That makes one stored text and one reload.
    void enablingSeedsTheDefaults()
    {
        auto &engine = m_window->engine;
        await(ShortcutModel::setEnabled(engine, true));
        const QJsonArray defaults = m_window->coreDefaultsWithoutResetCanvas();
        // Guards the comparison below, which would prove little if the core returned few or no
        // defaults.
        QVERIFY(defaults.size() > 5);
        QCOMPARE(jsonObjectOf(m_window->stored()), (QJsonObject{{"enabled", true}, {"bindings", defaults}}));
        QCOMPARE(m_window->reloads(), 1);
        QVERIFY(ShortcutModel::isEnabled(engine));
        QCOMPARE(ShortcutDisplay::formatFor(engine, QStringLiteral("toggle_fullscreen")), QStringLiteral("Ctrl+Alt+F"));
        QCOMPARE(ShortcutDisplay::formatFor(engine, QStringLiteral("reset_canvas")), std::nullopt);

        // Off keeps the bindings; on again does not seed a second time.
        await(ShortcutModel::setEnabled(engine, false));
        QCOMPARE(jsonObjectOf(m_window->stored()), (QJsonObject{{"enabled", false}, {"bindings", defaults}}));
        QCOMPARE(m_window->reloads(), 2);
    }

    // An empty array counts as bindings that are present; only a missing member is seeded.
    // Switching off first makes the second call a real change from false to true.
    void emptyBindingsStayEmpty()
    {
        auto &engine = m_window->engine;
        m_window->store(QStringLiteral(R"({"enabled":true,"bindings":[]})"));
        await(ShortcutModel::setEnabled(engine, false));
        await(ShortcutModel::setEnabled(engine, true));
        QCOMPARE(jsonObjectOf(m_window->stored()), (QJsonObject{{"enabled", true}, {"bindings", QJsonArray()}}));
    }

    // Enabling also filters the stored bindings. The first entry goes because "meta" is not an
    // accepted modifier, the third because its key is a number. The survivor is kept whole,
    // including its extra "note" member, and unrelated top-level members such as "theme" stay too.
    void enablingDropsMalformedBindingsAndKeepsOtherMembers()
    {
        m_window->store(QStringLiteral(R"({"pass_through":true,"theme":"kept","bindings":[
            {"action":"refresh","key":"f5","mods":["meta"]},
            {"action":"close_tab","key":"w","mods":["primary"],"note":1},
            {"action":"refresh","key":5,"mods":[]}]})"));
        await(ShortcutModel::setEnabled(m_window->engine, true));
        const QJsonObject expected{{"enabled", true}, {"pass_through", true}, {"theme", "kept"},
                                   {"bindings", QJsonArray{QJsonObject{{"action", "close_tab"}, {"key", "w"}, {"mods", QJsonArray{"primary"}}, {"note", 1}}}}};
        QCOMPARE(jsonObjectOf(m_window->stored()), expected);
    }

    // The array row holds an object with enabled set, to show that nothing inside a wrong outer
    // type is picked up.
    void passThroughOverUnreadableText_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("not JSON") << "not json {";
        QTest::newRow("an array") << R"([{"enabled":true}])";
        QTest::newRow("nothing") << "";
    }
    void passThroughOverUnreadableText()
    {
        QFETCH(QString, before);
        m_window->store(before);
        await(ShortcutModel::setPassThrough(m_window->engine, true));
        // Compares the exact text: the writer starts from an empty object, adds its single member
        // and stores compact JSON. Setting pass-through neither adds "enabled" nor seeds bindings.
        QCOMPARE(m_window->stored(), QStringLiteral(R"({"pass_through":true})"));
        QCOMPARE(m_window->reloads(), 1);
    }

    // Each write reads the option; without taking turns the second would read
    // the text from before the first landed and lose its member.
    void writesStartedTogetherBothLand()
    {
        auto &engine = m_window->engine;
        m_window->store(QStringLiteral(R"({"bindings":[]})"));
        // The three writes are started without waiting in between. The bindings array already
        // exists, so enabling seeds nothing, and the final list can hold only what the third write
        // appends.
        auto enable = ShortcutModel::setEnabled(engine, true);
        auto passThrough = ShortcutModel::setPassThrough(engine, true);
        // The callback receives the option as read during its own turn, so it changes the member
        // in place and leaves the other members as the earlier writes stored them.
        auto custom = updateKeyboardShortcutsOption(engine, [](QJsonObject &option, QuillonImpl &) {
            QJsonArray bindings = option.value(QLatin1String("bindings")).toArray();
            bindings.append(QJsonObject{{"action", "refresh"}, {"key", "f5"}, {"mods", QJsonArray()}});
            option.insert(QLatin1String("bindings"), bindings);
        });
        // Awaited in the reverse of the starting order, so the result cannot depend on the caller
        // waiting for them in sequence.
        await(std::move(custom));
        await(std::move(passThrough));
        await(std::move(enable));
        const QJsonObject expected{{"enabled", true}, {"pass_through", true},
                                   {"bindings", QJsonArray{QJsonObject{{"action", "refresh"}, {"key", "f5"}, {"mods", QJsonArray()}}}}};
        QCOMPARE(jsonObjectOf(m_window->stored()), expected);
        // The writes are not merged: each of the three stores its text and triggers its own
        // reload.
        QCOMPARE(m_window->reloads(), 3);
    }
};

// Core failures, through the scriptable test core.
class TstShortcutOptionFailures : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests of this class, so init() resets its scripts and recorded calls before
    // each function and data row.
    FakeCore m_core;

private Q_SLOTS:
    void init() { m_core.reset(); }

    void defaultsNotAnArrayStoreNothing_data()
    {
        QTest::addColumn<QString>("defaults");
        QTest::newRow("object") << "{}";
        QTest::newRow("not JSON") << "[{";
        QTest::newRow("empty") << "";
    }
    // The scripted option has no bindings, so enabling must ask for the defaults. When these are
    // not an array, the await fails before anything is stored or reloaded, and the option keeps
    // its previous text.
    void defaultsNotAnArrayStoreNothing()
    {
        QFETCH(QString, defaults);
        InitializedWindow window(m_core);
        // The replies are built through QJsonDocument because the values are themselves JSON text
        // or broken JSON, whose quotes have to be escaped inside the outer array.
        m_core.script("main_get_local_option", QJsonDocument(QJsonArray{R"({"pass_through":true})", true}).toJson(QJsonDocument::Compact));
        m_core.script("main_get_default_keyboard_shortcuts", QJsonDocument(QJsonArray{defaults, true}).toJson(QJsonDocument::Compact));
        QVERIFY(!failureText([&] { await(ShortcutModel::setEnabled(window.engine, true)); }).isEmpty());
        QVERIFY(m_core.callsOf(QStringLiteral("main_set_local_option")).isEmpty());
        QVERIFY(m_core.callsOf(QStringLiteral("main_reload_keyboard_shortcuts")).isEmpty());

        // The failed write gave up its turn: the next one runs.
        m_core.script("main_get_local_option", R"(["", true])");
        m_core.script("main_set_local_option", "[0, null]");
        await(ShortcutModel::setPassThrough(window.engine, true));
        // The calls are counted from the reset, so exactly one write shows that the failed attempt
        // stored nothing even later. Argument 0 is the option name and argument 1 the text.
        const QJsonArray writes = m_core.callsOf(QStringLiteral("main_set_local_option"));
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes.at(0)[QStringLiteral("args")].toArray().at(1).toString(), QStringLiteral(R"({"pass_through":true})"));
        QCOMPARE(m_core.callsOf(QStringLiteral("main_reload_keyboard_shortcuts")).size(), 1);
    }
};

// Q_OBJECT classes declared in a source file need the generated moc file included after them,
// which is why that include ends the file.
TAVELIN_TEST(TstShortcutOption)
TAVELIN_TEST(TstShortcutOptionFailures)
#include "tst_shortcut_option.moc"
