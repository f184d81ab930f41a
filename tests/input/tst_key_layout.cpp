// The local layout's key with Shift released: xkb keymaps compiled from
// layout names, and the Windows key state handed to ToUnicodeEx, with a
// scripted German layout in its place.
#include "input/key_layout.h"
#include "test_main.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>

#include <xkbcommon/xkbcommon-keysyms.h>

using namespace quillon::input;

namespace {
constexpr uint32_t kShift = 0x1, kLock = 0x2, kControl = 0x4, kNumLock = 0x10;
}

class TstKeyLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void xkbKeysyms_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<uint>("keycode");
        QTest::addColumn<uint>("state");
        QTest::addColumn<uint>("keysym");
        QTest::newRow("us Shift+1 is 1") << "us" << 10u << kShift << uint(XKB_KEY_1);
        QTest::newRow("us Shift+Caps Lock+a is still the letter") << "us" << 38u << (kShift | kLock) << uint(XKB_KEY_A);
        QTest::newRow("us numpad 1 with Num Lock") << "us" << 87u << kNumLock << uint(XKB_KEY_KP_1);
        QTest::newRow("us numpad 1 with Num Lock and Shift") << "us" << 87u << (kNumLock | kShift) << uint(XKB_KEY_KP_1);
        QTest::newRow("us numpad 1 without Num Lock") << "us" << 87u << 0u << uint(XKB_KEY_KP_End);
        QTest::newRow("us Control stays") << "us" << 38u << kControl << uint(XKB_KEY_a);
        QTest::newRow("us right Alt") << "us" << 108u << 0u << uint(XKB_KEY_Alt_R);
        QTest::newRow("de right Alt is AltGr") << "de" << 108u << 0u << uint(XKB_KEY_ISO_Level3_Shift);
        QTest::newRow("de Shift+7 is 7") << "de" << 16u << kShift << uint(XKB_KEY_7);
        QTest::newRow("de y and z trade places") << "de" << 29u << 0u << uint(XKB_KEY_z);
        QTest::newRow("de ä") << "de" << 48u << kShift << uint(XKB_KEY_adiaeresis);
        QTest::newRow("de dead key") << "de" << 49u << 0u << uint(XKB_KEY_dead_circumflex);
    }
    void xkbKeysyms()
    {
        QFETCH(QString, layout);
        QFETCH(uint, keycode);
        QFETCH(uint, state);
        QFETCH(uint, keysym);
        const auto keymap = XkbKeyLayout::fromNames(layout);
        QVERIFY(keymap);
        QCOMPARE(keymap->unshiftedKeysym(keycode, state), keysym);
    }

    void keysAsQtNamesThem()
    {
        QCOMPARE(layoutKeyForKeysym(XKB_KEY_a), (LayoutKey{Qt::Key_A, false}));
        QCOMPARE(layoutKeyForKeysym(XKB_KEY_A), (LayoutKey{Qt::Key_A, false}));
        QCOMPARE(layoutKeyForKeysym(XKB_KEY_adiaeresis), (LayoutKey{Qt::Key_Adiaeresis, false}));
        QCOMPARE(layoutKeyForKeysym(XKB_KEY_ssharp), (LayoutKey{Qt::Key_ssharp, false}));
        QCOMPARE(layoutKeyForKeysym(XKB_KEY_KP_1), (LayoutKey{Qt::Key_1, true}));
        QCOMPARE(layoutKeyForKeysym(XKB_KEY_KP_End), (LayoutKey{Qt::Key_End, true}));
        QCOMPARE(layoutKeyForKeysym(XKB_KEY_F12), (LayoutKey{Qt::Key_F12, false}));
        QCOMPARE(layoutKeyForKeysym(XKB_KEY_dead_circumflex), LayoutKey{});

        // A whole event: the native code and X state it carries decide, not its Qt key.
        const auto de = XkbKeyLayout::fromNames(QStringLiteral("de"));
        QVERIFY(de);
        const QKeyEvent shifted(QEvent::KeyPress, Qt::Key_Slash, Qt::ShiftModifier, 16, 0, kShift, QStringLiteral("/"));
        QCOMPARE(de->unshiftedKey(shifted), (LayoutKey{Qt::Key_7, false}));
        const QKeyEvent synthetic(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCOMPARE(de->unshiftedKey(synthetic), std::nullopt);
        QVERIFY(!XkbKeyLayout::fromNames(QStringLiteral("no-such-layout")));
    }

    // A keymap loaded while a view is open (setxkbmap de) is followed from the next key on.
    void followsANewKeymap()
    {
        // The key right of P, xkb keycode 34: "[" on a US keymap, "ü" on a German one.
        std::shared_ptr<const KeyLayout> next = XkbKeyLayout::fromNames(QStringLiteral("us"));
        int reads = 0;
        FollowingKeyLayout layout([&] {
            ++reads;
            return next;
        });
        QVERIFY(layout.hasLayout());
        const QKeyEvent key(QEvent::KeyPress, Qt::Key_BracketLeft, Qt::NoModifier, 34, 0, 0, QStringLiteral("["));
        QCOMPARE(layout.unshiftedKey(key), (LayoutKey{Qt::Key_BracketLeft, false}));
        next = XkbKeyLayout::fromNames(QStringLiteral("de"));
        QCOMPARE(layout.unshiftedKey(key), (LayoutKey{Qt::Key_BracketLeft, false}));
        QCOMPARE(reads, 1); // not told: not read again
        layout.keymapChanged();
        QCOMPARE(layout.unshiftedKey(key), (LayoutKey{Qt::Key_Udiaeresis, false}));
        QCOMPARE(reads, 2);
        // A source with no answer now keeps the keymap there was.
        next = nullptr;
        layout.keymapChanged();
        QCOMPARE(layout.unshiftedKey(key), (LayoutKey{Qt::Key_Udiaeresis, false}));
        QVERIFY(!FollowingKeyLayout([] { return std::shared_ptr<const KeyLayout>(); }).hasLayout());

        // The X server's XKB notices of a new keymap, told by the extension's first event code (85 here).
        const uint8_t newKeyboard[32] = {85, 0};
        const uint8_t map[32] = {85, 1};
        const uint8_t state[32] = {85, 2};
        const uint8_t sentByAClient[32] = {85 | 0x80, 1};
        const uint8_t other[32] = {84, 0};
        QVERIFY(isXkbKeymapEvent(newKeyboard, 85));
        QVERIFY(isXkbKeymapEvent(map, 85));
        QVERIFY(isXkbKeymapEvent(sentByAClient, 85));
        QVERIFY(!isXkbKeymapEvent(state, 85));
        QVERIFY(!isXkbKeymapEvent(other, 85));
        QVERIFY(!isXkbKeymapEvent(newKeyboard, 0));
    }

    // Under an X server only (QT_QPA_PLATFORM=xcb): its keymap, whatever Latin layout it has.
    void x11ServerKeymap()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server");
        const auto layout = KeyLayout::platform();
        QVERIFY(layout);
        const QKeyEvent shiftOne(QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, 10, 0, kShift, QStringLiteral("!"));
        QCOMPARE(layout->unshiftedKey(shiftOne), (LayoutKey{Qt::Key_1, false}));
        const QKeyEvent numpad(QEvent::KeyPress, Qt::Key_End, Qt::ShiftModifier | Qt::KeypadModifier, 87, 0, kShift | kNumLock);
        QCOMPARE(layout->unshiftedKey(numpad), (LayoutKey{Qt::Key_1, true}));
    }

    void windowsKeyState()
    {
        using namespace windows_layout;
        KeyState state{};
        state[0x10] = state[0xA0] = kDown; // Shift held
        state[0x14] = kToggled;            // Caps Lock on
        state[0x11] = kDown;               // Control held
        const KeyState without = withoutShift(state);
        QCOMPARE(without[0x10], uint8_t(0));
        QCOMPARE(without[0xA0], uint8_t(0));
        QCOMPARE(without[0x14], kToggled);
        QCOMPARE(without[0x11], kDown);

        // A German layout as ToUnicodeEx answers it.
        QList<uint8_t> seenShift;
        const ToUnicode german = [&](uint32_t vk, uint32_t, const KeyState &keys, QString &out) {
            const bool shift = keys[0x10] & kDown;
            seenShift << keys[0x10];
            switch (vk) {
            case '7':
                out = shift ? QStringLiteral("/") : QStringLiteral("7");
                return 1;
            case 0xDE: // the ä key
                out = shift ? QStringLiteral("Ä") : QStringLiteral("ä");
                return 1;
            case 0xDC: // ^, a dead key
                return -1;
            case 0x61: // numpad 1
                out = QStringLiteral("1");
                return 1;
            case 0x0D:
                out = QStringLiteral("\r");
                return 1;
            default:
                return 0;
            }
        };
        QCOMPARE(unshiftedKey('7', 0x08, state, false, german), (LayoutKey{Qt::Key_7, false}));
        QCOMPARE(seenShift, QList<uint8_t>{0});
        QCOMPARE(unshiftedKey(0xDE, 0x28, state, false, german), (LayoutKey{Qt::Key_Adiaeresis, false}));
        QCOMPARE(unshiftedKey(0xDC, 0x29, state, false, german), LayoutKey{});
        QCOMPARE(unshiftedKey(0x61, 0x4F, state, true, german), (LayoutKey{Qt::Key_1, true}));
        // Keys that type nothing or a control character keep the key Qt names.
        QCOMPARE(unshiftedKey(0x0D, 0x1C, state, false, german), std::nullopt);
        QCOMPARE(unshiftedKey(0x25, 0x14B, state, false, german), std::nullopt);
        QCOMPARE(unshiftedKey(0, 0, state, false, german), std::nullopt);
    }
};

TAVELIN_TEST(TstKeyLayout)
#include "tst_key_layout.moc"
