// The catalogue of bindable actions, its platform filter, and the checks on
// stored binding records: pure functions, no core.
#include "test_main.h"

#include "input/keyboard_shortcut_catalogue.h"
#include "input/shortcut_config.h"
#include "input/shortcut_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace quillon::input;

namespace {

// Compares the action catalogue, stored binding records and key names with fixed expectations,
// without opening a session. The first class flattens the catalogue's groups into ids or short
// shape strings, then checks its order, its filtering by platform capabilities and the key labels.
// The second parses configuration text into a ShortcutConfig and follows the records through
// validation, platform filtering, seeding and modifier ordering. Both rely on filtering returning
// a new value, so the source can be compared again afterwards. The helpers reduce nested
// structures to string lists, which makes a failed compare readable.
QStringList catalogueIds(const QList<KeyboardShortcutActionGroup> &groups)
{
    QStringList ids;
    for (const auto &entry : allActionEntries(groups))
        ids.append(entry.id);
    return ids;
}

// "T:" a subgroup with its entry count, "e:" a direct entry.
QStringList childShape(const KeyboardShortcutActionGroup &group)
{
    QStringList shape;
    for (const auto &child : group.children) {
        // A child is either a direct entry or a subgroup. The else branch relies on there being
        // just these two, as std::get throws when the variant holds something else.
        if (const auto *entry = std::get_if<KeyboardShortcutActionEntry>(&child))
            shape.append(QStringLiteral("e:") + entry->id);
        else {
            const auto &subgroup = std::get<KeyboardShortcutActionSubgroup>(child);
            // Gives for example "T:Codec/6" for the Codec subgroup with its six entries.
            shape.append(QStringLiteral("T:%1/%2").arg(subgroup.titleKey).arg(subgroup.entries.size()));
        }
    }
    return shape;
}

// Reduces records to their action names, one per record and in order. A record whose action is
// missing or not a string gives an empty string instead of being skipped, so the list still shows
// that it is there.
QStringList bindingActions(const QList<ShortcutBinding> &bindings)
{
    QStringList actions;
    for (const auto &binding : bindings)
        actions.append(binding.value(QLatin1String("action")).toString());
    return actions;
}

} // namespace

class TstShortcutCatalogue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void catalogueOrderAndShape()
    {
        const auto &groups = kKeyboardShortcutActionGroups();
        const QStringList ids = catalogueIds(groups);
        QCOMPARE(ids.size(), 55);
        // A set drops duplicates, so a size equal to the list's proves that no id occurs twice. An
        // added action has to be counted here and in platformFilter().
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 55);
        QCOMPARE(ids.first(), QStringLiteral("switch_display_next"));
        QCOMPARE(ids.at(4), QStringLiteral("reset_canvas"));
        QCOMPARE(ids.last(), QStringLiteral("switch_tab_prev"));

        QStringList titles;
        for (const auto &group : groups)
            titles.append(group.titleKey);
        QCOMPARE(titles, (QStringList{"Monitor", "Control Actions", "Display", "Keyboard", "Chat", "Other"}));

        // Subgroups and direct entries interleave in display order.
        const QStringList display = childShape(groups.at(2));
        // The number after the slash is the subgroup's entry count. Virtual display has a single
        // entry, which platformFilter() uses to make a whole subgroup vanish.
        QCOMPARE(display.mid(0, 4), (QStringList{"T:View Mode/3", "T:Image Quality/3", "T:Codec/6", "T:Virtual display/1"}));
        QCOMPARE(display.at(4), QStringLiteral("e:toggle_show_remote_cursor"));
        QCOMPARE(display.at(13), QStringLiteral("e:toggle_true_color"));
        QCOMPARE(display.at(14), QStringLiteral("T:Privacy mode/2"));
        // With 15 children, index 14 is the last, so Privacy mode closes the group after the
        // direct entry at 13.
        QCOMPARE(display.size(), 15);
        QCOMPARE(childShape(groups.at(3)).first(), QStringLiteral("T:Keyboard mode/3"));
        QCOMPARE(childShape(groups.at(3)).size(), 7);

        // One key serves as a subgroup title and as a label.
        const auto entries = allActionEntries(groups);
        const auto viewOnly = std::find_if(entries.begin(), entries.end(), [](const auto &e) { return e.id == QLatin1String("toggle_view_only"); });
        QCOMPARE(viewOnly->labelKey, QStringLiteral("View Mode"));
        // Built once: the same list every time.
        QCOMPARE(&kKeyboardShortcutActionGroups(), &groups);
    }

    void platformFilter()
    {
        const auto all = catalogueIds(kKeyboardShortcutActionGroups());
        const auto filtered = filterKeyboardShortcutActionGroupsForPlatform(currentPlatformCapabilities());
        QStringList expected = all;
        // The expectation is the full list less one id, so it checks the order of the rest too. It
        // holds where the current platform cannot reset the canvas.
        expected.removeAll(QStringLiteral("reset_canvas"));
        QCOMPARE(catalogueIds(filtered), expected);
        QCOMPARE(filtered.size(), 6);
        // The catalogue itself is untouched.
        QCOMPARE(catalogueIds(kKeyboardShortcutActionGroups()).size(), 55);

        // A subgroup or a group left without entries goes; the rest keep order.
        ShortcutPlatformCapabilities caps;
        // Without this flag reset_canvas would be filtered out as well, and the count below would
        // be 50 instead of 51.
        caps.canResetCanvas = true;
        // Four hidden ids take 55 entries down to 51. Codec shrinks from 6 to 5, Virtual display
        // loses its one entry and goes, and hiding the chat and voice call actions leaves Chat
        // empty, so six groups become five.
        caps.hiddenActionIds = {"plug_out_all_virtual_displays", "toggle_chat", "toggle_voice_call", "codec_vp8"};
        const auto hidden = filterKeyboardShortcutActionGroupsForPlatform(caps);
        QCOMPARE(hidden.size(), 5);
        QVERIFY(catalogueIds(hidden).contains(QStringLiteral("reset_canvas")));
        QCOMPARE(catalogueIds(hidden).size(), 51);
        const QStringList display = childShape(hidden.at(2));
        // With Virtual display gone, the first direct entry moves up from index 4 to index 3.
        QCOMPARE(display.mid(0, 4), (QStringList{"T:View Mode/3", "T:Image Quality/3", "T:Codec/5", "e:toggle_show_remote_cursor"}));
        QCOMPARE(hidden.last().titleKey, QStringLiteral("Other"));
    }

    // The keys are names as binding records store them. Some have a fixed short label, digit names
    // lose their prefix, and letters and function keys are shown in upper case.
    void keyDisplay_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("shown");
        QTest::newRow("page_up") << "page_up" << "PgUp";
        QTest::newRow("page_down") << "page_down" << "PgDn";
        QTest::newRow("delete") << "delete" << "Del";
        QTest::newRow("insert") << "insert" << "Ins";
        QTest::newRow("arrow_left") << "arrow_left" << "Left";
        QTest::newRow("digit7") << "digit7" << "7";
        QTest::newRow("digit0") << "digit0" << "0";
        QTest::newRow("letter") << "a" << "A";
        QTest::newRow("function key") << "f5" << "F5";
    }
    void keyDisplay()
    {
        QFETCH(QString, key);
        QFETCH(QString, shown);
        QCOMPARE(ShortcutDisplay::keyDisplay(key), shown);
    }
};

class TstShortcutBindings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("passThrough");
        QTest::addColumn<QStringList>("actions");
        const QString good = QStringLiteral(R"({"action":"refresh","key":"f5","mods":[]})");
        // Text that is empty, malformed or not a JSON object gives a disabled configuration
        // without bindings; the caller gets no error.
        QTest::newRow("empty") << "" << false << false << QStringList();
        QTest::newRow("not JSON") << "{enabled" << false << false << QStringList();
        QTest::newRow("array") << "[1]" << false << false << QStringList();
        QTest::newRow("flags") << R"({"enabled":true,"pass_through":true})" << true << true << QStringList();
        // The flags count as set only when they are JSON booleans: the string "true" and the
        // number 1 both read as off.
        QTest::newRow("text true is off") << R"({"enabled":"true","pass_through":1})" << false << false << QStringList();
        QTest::newRow("bindings not a list") << R"({"enabled":true,"bindings":{}})" << true << false << QStringList();
        // One bad record must not cost the user the others. Those dropped have, in turn, an
        // unknown modifier, no mods, mods that are not a list, a numeric key, a non-string among
        // the mods, no action, and no object at all. An empty mods list is valid, as are repeated
        // modifiers and extra fields. The flags are absent and so read as off.
        QTest::newRow("bad bindings dropped, rest kept")
            << QStringLiteral(R"({"bindings":[%1,
                 {"action":"a1","key":"x","mods":["meta"]},
                 {"action":"a2","key":"x"},
                 {"action":"a3","key":"x","mods":"ctrl"},
                 {"action":"a4","key":7,"mods":[]},
                 {"action":"a5","key":"x","mods":["alt",1]},
                 {"key":"x","mods":[]},
                 "refresh",
                 {"action":"close_tab","key":"w","mods":["shift","alt","alt"],"note":"kept"}]})")
                   .arg(good)
            << false << false << QStringList{"refresh", "close_tab"};
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(bool, passThrough);
        QFETCH(QStringList, actions);
        const ShortcutConfig config = ShortcutConfig::parse(text);
        QCOMPARE(config.enabled(), enabled);
        QCOMPARE(config.passThrough(), passThrough);
        // Bindings are reported even when the configuration is disabled, as the last row shows; a
        // caller has to check enabled() itself.
        QCOMPARE(bindingActions(config.bindings()), actions);
    }

    void keptAsStored()
    {
        const auto config = ShortcutConfig::parse(QStringLiteral(R"({"bindings":[{"action":"close_tab","key":"w","mods":["shift","alt","alt"],"note":"kept"}]})"));
        const ShortcutBinding binding = config.bindings().value(0);
        // Parsing validates but does not tidy: the repeated alt, the order and the unknown note
        // field all survive. Ordering modifiers is a separate step, done by
        // canonicalShortcutModsForSave().
        QCOMPARE(binding.value(QLatin1String("mods")).toArray(), (QJsonArray{"shift", "alt", "alt"}));
        QCOMPARE(binding.value(QLatin1String("note")).toString(), QStringLiteral("kept"));
    }

    void forPlatform()
    {
        const auto config = ShortcutConfig::parse(QStringLiteral(R"({"enabled":true,"pass_through":true,"bindings":[
            {"action":"reset_canvas","key":"r","mods":[]},
            {"action":"not_in_catalogue","key":"q","mods":[]},
            {"action":"refresh","key":"f5","mods":[]}]})"));
        const ShortcutConfig active = config.forPlatform(currentPlatformCapabilities());
        // An action the catalogue does not know is kept; the filter removes what the platform
        // cannot do, not what it fails to recognise.
        QCOMPARE(bindingActions(active.bindings()), (QStringList{"not_in_catalogue", "refresh"}));
        QVERIFY(active.enabled() && active.passThrough());
        // forPlatform() leaves the configuration it is called on unchanged, so reset_canvas is
        // still first there.
        QCOMPARE(bindingActions(config.bindings()).first(), QStringLiteral("reset_canvas"));

        ShortcutPlatformCapabilities caps;
        caps.hiddenActionIds = {"refresh"};
        const auto defaults = QJsonDocument::fromJson(R"([{"action":"reset_canvas","key":"r","mods":["primary"]},
            {"action":"refresh","key":"f5","mods":[]}, {"action":"close_tab","key":"w","mods":["meta"]},
            {"action":"toggle_fullscreen","key":"f","mods":["primary","alt"]}])").array();
        // Three of the four defaults fall away for different reasons: reset_canvas because caps
        // does not allow it, refresh because it is hidden, close_tab because meta is not a known
        // modifier.
        QCOMPARE(bindingActions(filterDefaultBindingsForPlatform(defaults, caps)), QStringList{"toggle_fullscreen"});
        // A string holding JSON text is not parsed a second time; a value that is not an array
        // gives no defaults.
        QVERIFY(filterDefaultBindingsForPlatform(QJsonValue(QStringLiteral("[]")), caps).isEmpty());
    }

    void seeding()
    {
        // What counts is whether the bindings key exists, not its value. An empty list or even
        // null means no seeding, so a user who removed every binding does not get the defaults
        // back.
        QVERIFY(shouldSeedDefaultShortcutBindings(QJsonObject{{"enabled", true}}));
        QVERIFY(!shouldSeedDefaultShortcutBindings(QJsonObject{{"bindings", QJsonArray()}}));
        QVERIFY(!shouldSeedDefaultShortcutBindings(QJsonObject{{"bindings", QJsonValue::Null}}));
    }

    void canonicalMods_data()
    {
        QTest::addColumn<QStringList>("mods");
        QTest::addColumn<QStringList>("ordered");
        QTest::newRow("shift primary") << QStringList{"shift", "primary"} << QStringList{"primary", "shift"};
        QTest::newRow("alt ctrl") << QStringList{"alt", "ctrl"} << QStringList{"ctrl", "alt"};
        QTest::newRow("all four") << QStringList{"shift", "alt", "ctrl", "primary"} << QStringList{"primary", "ctrl", "alt", "shift"};
        QTest::newRow("unknown dropped") << QStringList{"meta", "alt"} << QStringList{"alt"};
        QTest::newRow("none") << QStringList() << QStringList();
    }
    void canonicalMods()
    {
        QFETCH(QStringList, mods);
        QFETCH(QStringList, ordered);
        // A QSet has no defined iteration order, so the function has to impose its own: primary,
        // ctrl, alt, shift. Names outside these four are left out.
        QCOMPARE(canonicalShortcutModsForSave(QSet<QString>(mods.begin(), mods.end())), ordered);
    }

    void physicalKeyNames_data()
    {
        // A USB HID usage with the page in the upper 16 bits and the key's id in the lower:
        // 0x70004 is page 0x07, id 0x04.
        QTest::addColumn<uint>("usage");
        QTest::addColumn<QString>("name"); // empty: no name
        QTest::newRow("a") << 0x70004u << "a";
        QTest::newRow("z") << 0x7001Du << "z";
        // Digits run from 1 to 9 and then 0, so 0x7001E plus 8 gives digit9 at 0x70026, and digit0
        // comes after it at 0x70027 instead of before digit1.
        QTest::newRow("1") << 0x7001Eu << "digit1";
        QTest::newRow("9") << 0x70026u << "digit9";
        QTest::newRow("0") << 0x70027u << "digit0";
        QTest::newRow("enter") << 0x70028u << "enter";
        // Keypad Enter shares its name with the main key, while keypad 1 below has no name and
        // does not pass for digit1.
        QTest::newRow("keypad enter") << 0x70058u << "enter";
        QTest::newRow("f1") << 0x7003Au << "f1";
        QTest::newRow("f12") << 0x70045u << "f12";
        QTest::newRow("page down") << 0x7004Eu << "page_down";
        QTest::newRow("arrow up") << 0x70052u << "arrow_up";
        QTest::newRow("escape") << 0x70029u << "";
        QTest::newRow("keypad 1") << 0x70059u << "";
        QTest::newRow("left control") << 0x700E0u << "";
        // This row and the next have the same low part as "a", 0x04, but another page or none, so
        // the page has to be checked as well as the id.
        QTest::newRow("consumer page") << 0xC0004u << "";
        QTest::newRow("no page") << 0x00004u << "";
    }
    void physicalKeyNames()
    {
        QFETCH(uint, usage);
        QFETCH(QString, name);
        // value_or() turns a missing name into an empty string, which is how the rows mark a key
        // that cannot be bound.
        QCOMPARE(physicalKeyName(usage).value_or(QString()), name);
    }
};

// Each class is registered by itself, and the single moc include below serves both.
TAVELIN_TEST(TstShortcutCatalogue)
TAVELIN_TEST(TstShortcutBindings)
#include "tst_shortcut_catalogue.moc"
