/*
 * Turns a Qt key event into the UiKeyEvent that carries a USB HID usage, dropping events that have
 * none. The usage comes from the platform's native code, looked up by bisection in one of two
 * tables whose order is checked at compile time. Qt's own key decides only when the event has no
 * native code, and then characters are placed as on a US keyboard. Zero means "no usage" all the
 * way through: the lookups return it, and uiKeyEventFrom logs such a key once and gives no event.
 */
#include "input/key_usage.h"

#include "input/input_log.h"

#include <QKeyEvent>
#include <QSet>

#include <algorithm>
#include <array>

namespace quillon::input {

namespace {

using hid::consumer;
using hid::keyboard;

// Sorted by native code; checked below so that lookups can bisect.
constexpr NativeKeyUsage kXkbUsages[] = {
    {9, keyboard(0x29)},   // Escape
    {10, keyboard(0x1E)},  {11, keyboard(0x1F)}, {12, keyboard(0x20)}, {13, keyboard(0x21)}, {14, keyboard(0x22)},
    {15, keyboard(0x23)},  {16, keyboard(0x24)}, {17, keyboard(0x25)}, {18, keyboard(0x26)}, {19, keyboard(0x27)},
    {20, keyboard(0x2D)},  // minus
    {21, keyboard(0x2E)},  // equal
    {22, keyboard(0x2A)},  // Backspace
    {23, keyboard(0x2B)},  // Tab
    {24, keyboard(0x14)},  {25, keyboard(0x1A)}, {26, keyboard(0x08)}, {27, keyboard(0x15)}, {28, keyboard(0x17)}, // q w e r t
    {29, keyboard(0x1C)},  {30, keyboard(0x18)}, {31, keyboard(0x0C)}, {32, keyboard(0x12)}, {33, keyboard(0x13)}, // y u i o p
    {34, keyboard(0x2F)},  {35, keyboard(0x30)}, // [ ]
    {36, keyboard(0x28)},  // Return
    {37, hid::leftControl},
    {38, keyboard(0x04)},  {39, keyboard(0x16)}, {40, keyboard(0x07)}, {41, keyboard(0x09)}, {42, keyboard(0x0A)}, // a s d f g
    {43, keyboard(0x0B)},  {44, keyboard(0x0D)}, {45, keyboard(0x0E)}, {46, keyboard(0x0F)},                       // h j k l
    {47, keyboard(0x33)},  {48, keyboard(0x34)}, {49, keyboard(0x35)}, // ; ' `
    {50, hid::leftShift},
    {51, keyboard(0x31)},  // backslash
    {52, keyboard(0x1D)},  {53, keyboard(0x1B)}, {54, keyboard(0x06)}, {55, keyboard(0x19)}, {56, keyboard(0x05)}, // z x c v b
    {57, keyboard(0x11)},  {58, keyboard(0x10)}, // n m
    {59, keyboard(0x36)},  {60, keyboard(0x37)}, {61, keyboard(0x38)}, // , . /
    {62, hid::rightShift},
    {63, keyboard(0x55)},  // keypad *
    {64, hid::leftAlt},
    {65, keyboard(0x2C)},  // Space
    {66, keyboard(0x39)},  // Caps Lock
    {67, keyboard(0x3A)},  {68, keyboard(0x3B)}, {69, keyboard(0x3C)}, {70, keyboard(0x3D)}, {71, keyboard(0x3E)}, // F1-F5
    {72, keyboard(0x3F)},  {73, keyboard(0x40)}, {74, keyboard(0x41)}, {75, keyboard(0x42)}, {76, keyboard(0x43)}, // F6-F10
    {77, keyboard(0x53)},  // Num Lock
    {78, keyboard(0x47)},  // Scroll Lock
    {79, keyboard(0x5F)},  {80, keyboard(0x60)}, {81, keyboard(0x61)}, {82, keyboard(0x56)}, // keypad 7 8 9 -
    {83, keyboard(0x5C)},  {84, keyboard(0x5D)}, {85, keyboard(0x5E)}, {86, keyboard(0x57)}, // keypad 4 5 6 +
    {87, keyboard(0x59)},  {88, keyboard(0x5A)}, {89, keyboard(0x5B)}, // keypad 1 2 3
    {90, keyboard(0x62)},  {91, keyboard(0x63)}, // keypad 0 .
    {93, keyboard(0x94)},  // Zenkaku/Hankaku
    {94, keyboard(0x64)},  // the key left of Z on 102-key boards
    {95, keyboard(0x44)},  {96, keyboard(0x45)}, // F11 F12
    {97, keyboard(0x87)},  // Ro
    {98, keyboard(0x92)},  {99, keyboard(0x93)}, // Katakana, Hiragana
    {100, keyboard(0x8A)}, // Henkan
    {101, keyboard(0x88)}, // Katakana/Hiragana
    {102, keyboard(0x8B)}, // Muhenkan
    {103, keyboard(0x8C)}, // keypad Japanese comma
    {104, keyboard(0x58)}, // keypad Enter
    {105, hid::rightControl},
    {106, keyboard(0x54)}, // keypad /
    {107, keyboard(0x46)}, // Print Screen
    {108, hid::rightAlt},
    {110, keyboard(0x4A)}, // Home
    {111, keyboard(0x52)}, // Up
    {112, keyboard(0x4B)}, // Page Up
    {113, keyboard(0x50)}, // Left
    {114, keyboard(0x4F)}, // Right
    {115, keyboard(0x4D)}, // End
    {116, keyboard(0x51)}, // Down
    {117, keyboard(0x4E)}, // Page Down
    {118, keyboard(0x49)}, // Insert
    {119, keyboard(0x4C)}, // Delete
    {121, consumer(0xE2)}, // Mute
    {122, consumer(0xEA)}, // Volume Down
    {123, consumer(0xE9)}, // Volume Up
    {124, keyboard(0x66)}, // Power
    {125, keyboard(0x67)}, // keypad =
    {127, keyboard(0x48)}, // Pause
    {129, keyboard(0x85)}, // keypad comma
    {130, keyboard(0x90)}, // Hangul
    {131, keyboard(0x91)}, // Hanja
    {132, keyboard(0x89)}, // Yen
    {133, hid::leftMeta},
    {134, hid::rightMeta},
    {135, keyboard(0x65)}, // Menu
    {136, keyboard(0x78)}, // Stop
    {137, keyboard(0x79)}, // Again
    {139, keyboard(0x7A)}, // Undo
    {141, keyboard(0x7C)}, // Copy
    {143, keyboard(0x7D)}, // Paste
    {144, keyboard(0x7E)}, // Find
    {145, keyboard(0x7B)}, // Cut
    {146, keyboard(0x75)}, // Help
    {148, consumer(0x192)}, // Calculator
    {158, consumer(0x196)}, // browser
    {163, consumer(0x18A)}, // mail
    {164, consumer(0x22A)}, // bookmarks
    {166, consumer(0x224)}, // Back
    {167, consumer(0x225)}, // Forward
    {171, consumer(0xB5)}, // next track
    {172, consumer(0xCD)}, // play/pause
    {173, consumer(0xB6)}, // previous track
    {174, consumer(0xB7)}, // stop
    {180, consumer(0x223)}, // home page
    {181, consumer(0x227)}, // refresh
    {191, keyboard(0x68)}, {192, keyboard(0x69)}, {193, keyboard(0x6A)}, {194, keyboard(0x6B)}, // F13-F16
    {195, keyboard(0x6C)}, {196, keyboard(0x6D)}, {197, keyboard(0x6E)}, {198, keyboard(0x6F)}, // F17-F20
    {199, keyboard(0x70)}, {200, keyboard(0x71)}, {201, keyboard(0x72)}, {202, keyboard(0x73)}, // F21-F24
    {225, consumer(0x221)}, // search
};

// Windows scan codes, with 0x100 added for the extended keys. That bit separates keys that share a
// base code: 0x1D is left Control and 0x11D right Control, 0x1C is Enter and 0x11C keypad Enter,
// 0x47 is keypad 7 and 0x147 Home. A code that has lost the bit would therefore find a different
// key, not fail. New rows go in at their numeric place, as for the table above.
constexpr NativeKeyUsage kWindowsUsages[] = {
    {0x01, keyboard(0x29)}, // Escape
    {0x02, keyboard(0x1E)}, {0x03, keyboard(0x1F)}, {0x04, keyboard(0x20)}, {0x05, keyboard(0x21)}, {0x06, keyboard(0x22)},
    {0x07, keyboard(0x23)}, {0x08, keyboard(0x24)}, {0x09, keyboard(0x25)}, {0x0A, keyboard(0x26)}, {0x0B, keyboard(0x27)},
    {0x0C, keyboard(0x2D)}, {0x0D, keyboard(0x2E)}, // - =
    {0x0E, keyboard(0x2A)}, // Backspace
    {0x0F, keyboard(0x2B)}, // Tab
    {0x10, keyboard(0x14)}, {0x11, keyboard(0x1A)}, {0x12, keyboard(0x08)}, {0x13, keyboard(0x15)}, {0x14, keyboard(0x17)},
    {0x15, keyboard(0x1C)}, {0x16, keyboard(0x18)}, {0x17, keyboard(0x0C)}, {0x18, keyboard(0x12)}, {0x19, keyboard(0x13)},
    {0x1A, keyboard(0x2F)}, {0x1B, keyboard(0x30)}, // [ ]
    {0x1C, keyboard(0x28)}, // Enter
    {0x1D, hid::leftControl},
    {0x1E, keyboard(0x04)}, {0x1F, keyboard(0x16)}, {0x20, keyboard(0x07)}, {0x21, keyboard(0x09)}, {0x22, keyboard(0x0A)},
    {0x23, keyboard(0x0B)}, {0x24, keyboard(0x0D)}, {0x25, keyboard(0x0E)}, {0x26, keyboard(0x0F)},
    {0x27, keyboard(0x33)}, {0x28, keyboard(0x34)}, {0x29, keyboard(0x35)}, // ; ' `
    {0x2A, hid::leftShift},
    {0x2B, keyboard(0x31)}, // backslash
    {0x2C, keyboard(0x1D)}, {0x2D, keyboard(0x1B)}, {0x2E, keyboard(0x06)}, {0x2F, keyboard(0x19)}, {0x30, keyboard(0x05)},
    {0x31, keyboard(0x11)}, {0x32, keyboard(0x10)},
    {0x33, keyboard(0x36)}, {0x34, keyboard(0x37)}, {0x35, keyboard(0x38)}, // , . /
    {0x36, hid::rightShift},
    {0x37, keyboard(0x55)}, // keypad *
    {0x38, hid::leftAlt},
    {0x39, keyboard(0x2C)}, // Space
    {0x3A, keyboard(0x39)}, // Caps Lock
    {0x3B, keyboard(0x3A)}, {0x3C, keyboard(0x3B)}, {0x3D, keyboard(0x3C)}, {0x3E, keyboard(0x3D)}, {0x3F, keyboard(0x3E)},
    {0x40, keyboard(0x3F)}, {0x41, keyboard(0x40)}, {0x42, keyboard(0x41)}, {0x43, keyboard(0x42)}, {0x44, keyboard(0x43)},
    {0x45, keyboard(0x48)}, // Pause (Num Lock is the extended code)
    {0x46, keyboard(0x47)}, // Scroll Lock
    {0x47, keyboard(0x5F)}, {0x48, keyboard(0x60)}, {0x49, keyboard(0x61)}, {0x4A, keyboard(0x56)},
    {0x4B, keyboard(0x5C)}, {0x4C, keyboard(0x5D)}, {0x4D, keyboard(0x5E)}, {0x4E, keyboard(0x57)},
    {0x4F, keyboard(0x59)}, {0x50, keyboard(0x5A)}, {0x51, keyboard(0x5B)}, {0x52, keyboard(0x62)}, {0x53, keyboard(0x63)},
    {0x56, keyboard(0x64)}, // the key left of Z on 102-key boards
    {0x57, keyboard(0x44)}, {0x58, keyboard(0x45)}, // F11 F12
    {0x59, keyboard(0x67)}, // keypad =
    {0x64, keyboard(0x68)}, {0x65, keyboard(0x69)}, {0x66, keyboard(0x6A)}, {0x67, keyboard(0x6B)}, // F13-F16
    {0x68, keyboard(0x6C)}, {0x69, keyboard(0x6D)}, {0x6A, keyboard(0x6E)}, {0x6B, keyboard(0x6F)}, // F17-F20
    {0x6C, keyboard(0x70)}, {0x6D, keyboard(0x71)}, {0x6E, keyboard(0x72)}, // F21-F23
    {0x70, keyboard(0x88)}, // Katakana/Hiragana
    {0x73, keyboard(0x87)}, // Ro
    {0x76, keyboard(0x73)}, // F24
    {0x79, keyboard(0x8A)}, // Henkan
    {0x7B, keyboard(0x8B)}, // Muhenkan
    {0x7D, keyboard(0x89)}, // Yen
    {0x7E, keyboard(0x85)}, // keypad comma
    {0xF1, keyboard(0x91)}, // Hanja
    {0xF2, keyboard(0x90)}, // Hangul
    {0x110, consumer(0xB6)}, // previous track
    {0x119, consumer(0xB5)}, // next track
    {0x11C, keyboard(0x58)}, // keypad Enter
    {0x11D, hid::rightControl},
    {0x120, consumer(0xE2)}, // Mute
    {0x121, consumer(0x192)}, // Calculator
    {0x122, consumer(0xCD)}, // play/pause
    {0x124, consumer(0xB7)}, // stop
    {0x12E, consumer(0xEA)}, // Volume Down
    {0x130, consumer(0xE9)}, // Volume Up
    {0x132, consumer(0x223)}, // home page
    {0x135, keyboard(0x54)}, // keypad /
    {0x137, keyboard(0x46)}, // Print Screen
    {0x138, hid::rightAlt},
    {0x145, keyboard(0x53)}, // Num Lock
    {0x147, keyboard(0x4A)}, // Home
    {0x148, keyboard(0x52)}, // Up
    {0x149, keyboard(0x4B)}, // Page Up
    {0x14B, keyboard(0x50)}, // Left
    {0x14D, keyboard(0x4F)}, // Right
    {0x14F, keyboard(0x4D)}, // End
    {0x150, keyboard(0x51)}, // Down
    {0x151, keyboard(0x4E)}, // Page Down
    {0x152, keyboard(0x49)}, // Insert
    {0x153, keyboard(0x4C)}, // Delete
    {0x15B, hid::leftMeta},
    {0x15C, hid::rightMeta},
    {0x15D, keyboard(0x65)}, // Menu
    {0x15E, keyboard(0x66)}, // Power
    {0x165, consumer(0x221)}, // search
    {0x169, consumer(0x225)}, // Forward
    {0x16A, consumer(0x224)}, // Back
    {0x16C, consumer(0x18A)}, // mail
};

// Checks for strictly rising codes, so a duplicate fails as well as a row out of place. A
// duplicate matters because the bisection would find only the first of the two rows and the other
// would be dead.
template<std::size_t N>
constexpr bool sortedByNative(const NativeKeyUsage (&table)[N])
{
    // Starts at 1 because each row is compared with the one before it.
    for (std::size_t i = 1; i < N; ++i) {
        if (table[i - 1].native >= table[i].native)
            return false;
    }
    return true;
}
// A misplaced row stops the build here. Otherwise lookup() could miss keys that are in the table,
// and they would go unsent with nothing but a log line to show for it.
static_assert(sortedByNative(kXkbUsages));
static_assert(sortedByNative(kWindowsUsages));

// Returns the usage for a native code, or 0 when the table has no row for it. The table must be
// sorted by native code.
uint32_t lookup(std::span<const NativeKeyUsage> table, uint32_t native)
{
    // Finds the first row whose code is not below the one wanted, which need not be an exact
    // match.
    const auto it = std::lower_bound(table.begin(), table.end(), native,
                                     [](const NativeKeyUsage &row, uint32_t code) { return row.native < code; });
    // Both checks are needed. Code 92 is absent from the xkb table, so the search stops at the row
    // for 93 and the comparison turns it down; code 226 lies past the last row, so the search
    // gives end(), which must not be read.
    return it != table.end() && it->native == native ? it->usage : 0;
}

// A row for the fallback by Qt key. Several Qt keys may share a usage, as Key_Less and Key_Comma
// do, because the usage names the physical key and not the character. Qt's Key_Shift and
// Key_Control do not tell left from right, so their rows settle on the left one.
struct QtKeyUsage
{
    int qtKey;
    uint32_t usage;
};

// Keys without a letter, digit or function number of their own. Shifted
// characters name the key that types them on the US layout.
constexpr QtKeyUsage kQtKeyUsages[] = {
    {Qt::Key_Space, keyboard(0x2C)},      {Qt::Key_Exclam, keyboard(0x1E)},     {Qt::Key_QuoteDbl, keyboard(0x34)},
    {Qt::Key_NumberSign, keyboard(0x20)}, {Qt::Key_Dollar, keyboard(0x21)},     {Qt::Key_Percent, keyboard(0x22)},
    {Qt::Key_Ampersand, keyboard(0x24)},  {Qt::Key_Apostrophe, keyboard(0x34)}, {Qt::Key_ParenLeft, keyboard(0x26)},
    {Qt::Key_ParenRight, keyboard(0x27)}, {Qt::Key_Asterisk, keyboard(0x25)},   {Qt::Key_Plus, keyboard(0x2E)},
    {Qt::Key_Comma, keyboard(0x36)},      {Qt::Key_Minus, keyboard(0x2D)},      {Qt::Key_Period, keyboard(0x37)},
    {Qt::Key_Slash, keyboard(0x38)},      {Qt::Key_Colon, keyboard(0x33)},      {Qt::Key_Semicolon, keyboard(0x33)},
    {Qt::Key_Less, keyboard(0x36)},       {Qt::Key_Equal, keyboard(0x2E)},      {Qt::Key_Greater, keyboard(0x37)},
    {Qt::Key_Question, keyboard(0x38)},   {Qt::Key_At, keyboard(0x1F)},         {Qt::Key_BracketLeft, keyboard(0x2F)},
    {Qt::Key_Backslash, keyboard(0x31)},  {Qt::Key_BracketRight, keyboard(0x30)}, {Qt::Key_AsciiCircum, keyboard(0x23)},
    {Qt::Key_Underscore, keyboard(0x2D)}, {Qt::Key_QuoteLeft, keyboard(0x35)},  {Qt::Key_BraceLeft, keyboard(0x2F)},
    {Qt::Key_Bar, keyboard(0x31)},        {Qt::Key_BraceRight, keyboard(0x30)}, {Qt::Key_AsciiTilde, keyboard(0x35)},
    {Qt::Key_Escape, keyboard(0x29)},     {Qt::Key_Tab, keyboard(0x2B)},        {Qt::Key_Backtab, keyboard(0x2B)},
    {Qt::Key_Backspace, keyboard(0x2A)},  {Qt::Key_Return, keyboard(0x28)},     {Qt::Key_Enter, keyboard(0x58)},
    {Qt::Key_Insert, keyboard(0x49)},     {Qt::Key_Delete, keyboard(0x4C)},     {Qt::Key_Pause, keyboard(0x48)},
    {Qt::Key_Print, keyboard(0x46)},      {Qt::Key_SysReq, keyboard(0x46)},     {Qt::Key_Home, keyboard(0x4A)},
    {Qt::Key_End, keyboard(0x4D)},        {Qt::Key_Left, keyboard(0x50)},       {Qt::Key_Up, keyboard(0x52)},
    {Qt::Key_Right, keyboard(0x4F)},      {Qt::Key_Down, keyboard(0x51)},       {Qt::Key_PageUp, keyboard(0x4B)},
    {Qt::Key_PageDown, keyboard(0x4E)},   {Qt::Key_Shift, hid::leftShift},      {Qt::Key_Control, hid::leftControl},
    {Qt::Key_Meta, hid::leftMeta},        {Qt::Key_Alt, hid::leftAlt},          {Qt::Key_AltGr, hid::rightAlt},
    {Qt::Key_CapsLock, keyboard(0x39)},   {Qt::Key_NumLock, keyboard(0x53)},    {Qt::Key_ScrollLock, keyboard(0x47)},
    {Qt::Key_Super_L, hid::leftMeta},     {Qt::Key_Super_R, hid::rightMeta},    {Qt::Key_Menu, keyboard(0x65)},
    {Qt::Key_VolumeDown, consumer(0xEA)}, {Qt::Key_VolumeMute, consumer(0xE2)}, {Qt::Key_VolumeUp, consumer(0xE9)},
    {Qt::Key_MediaPlay, consumer(0xCD)},  {Qt::Key_MediaStop, consumer(0xB7)},  {Qt::Key_MediaPrevious, consumer(0xB6)},
    {Qt::Key_MediaNext, consumer(0xB5)},  {Qt::Key_MediaTogglePlayPause, consumer(0xCD)},
};

} // namespace

// The span points at a constant array with static storage, so callers may keep it for as long as
// the program runs.
std::span<const NativeKeyUsage> xkbKeyUsages()
{
    return kXkbUsages;
}

std::span<const NativeKeyUsage> windowsScanCodeUsages()
{
    return kWindowsUsages;
}

// Settled at build time: Windows builds read native codes as scan codes, and all others read them
// as xkb keycodes.
NativeKeyCodes platformNativeKeyCodes()
{
#if defined(Q_OS_WIN)
    return NativeKeyCodes::windowsScanCodes;
#else
    return NativeKeyCodes::xkb;
#endif
}

// The code set must match the origin of the number, for a mismatch gives a wrong key and not an
// error: 38 is A among xkb keycodes, but as a Windows scan code it is 0x26, which is L. Any value
// other than xkb selects the Windows table.
uint32_t usageForNativeCode(NativeKeyCodes codes, uint32_t native)
{
    return lookup(codes == NativeKeyCodes::xkb ? xkbKeyUsages() : windowsScanCodeUsages(), native);
}

// Goes by Qt key alone, so position and side are lost: a keypad digit gives the usage of the digit
// row. The ranges are computed and the rest is searched in kQtKeyUsages; 0 means that the key is
// in neither.
uint32_t usageForQtKey(int qtKey)
{
    // Qt has one key per letter whatever its case, and HID numbers the letters in alphabetical
    // order from 0x04. Qt::Key_Q is 16 past Qt::Key_A and gives 0x14, the same usage that the
    // native tables hold for Q.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        constexpr uint8_t kLetters[26] = {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
                                          0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D};
        return keyboard(kLetters[qtKey - Qt::Key_A]);
    }
    // Zero needs a case of its own, since HID puts it after 9 while Qt puts it before 1. The
    // formula below would give 0x1E - 1 = 0x1D, which is the usage of Z.
    if (qtKey == Qt::Key_0)
        return keyboard(0x27);
    // Counts up from 1 at 0x1E: Qt::Key_5 is 4 further on and gives 0x22.
    if (qtKey >= Qt::Key_1 && qtKey <= Qt::Key_9)
        return keyboard(0x1E + static_cast<uint32_t>(qtKey - Qt::Key_1));
    // F1 to F12 and F13 to F24 are two separate runs in HID, though Qt numbers them as one. F12 is
    // 0x3A + 11 = 0x45, but F13 starts again at 0x68, so a single formula would send F13 as 0x46,
    // Print Screen.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return keyboard(0x3A + static_cast<uint32_t>(qtKey - Qt::Key_F1));
    if (qtKey >= Qt::Key_F13 && qtKey <= Qt::Key_F24)
        return keyboard(0x68 + static_cast<uint32_t>(qtKey - Qt::Key_F13));
    // A plain search from the front, as this table is not sorted by Qt key and has no check that
    // it is.
    for (const auto &row : kQtKeyUsages) {
        if (row.qtKey == qtKey)
            return row.usage;
    }
    return 0;
}

// Meant for key presses and releases: whatever is not a KeyPress is treated as a release. No value
// means that there is nothing to send, either because the release belongs to auto-repeat or
// because the key has no usage. The codes argument says how to read the event's native scan code.
std::optional<UiKeyEvent> uiKeyEventFrom(const QKeyEvent &event, NativeKeyCodes codes)
{
    const bool press = event.type() == QEvent::KeyPress;
    // X11 reports a held key as release and press pairs marked auto-repeat:
    // the key never went up.
    if (!press && event.isAutoRepeat())
        return std::nullopt;
    UiKeyEvent key;
    // For a key held on X11, the first press is down, each marked release has already been
    // dropped, each marked press is repeat, and the final unmarked release is up. The receiver
    // thus sees one down and one up around the repeats.
    key.kind = !press ? KeyKind::up : event.isAutoRepeat() ? KeyKind::repeat : KeyKind::down;
    key.qtKey = event.key();
    key.time = event.timestamp();
    // Text is taken from presses and repeats only; a release leaves the field as it was created.
    if (press)
        key.text = event.text();
    const uint32_t native = event.nativeScanCode();
    // The native code comes first because it names the physical key, whatever the layout types
    // there. The Qt key is used only when the native code is 0, not when the table lacks the code,
    // so an unlisted native key is dropped even if Qt has a name for it.
    key.usage = native ? usageForNativeCode(codes, native) : usageForQtKey(event.key());
    if (key.usage == 0) {
        // Kept for the life of the process, so that a key without a usage is logged on its first
        // event and not again on every repeat.
        static QSet<quint64> logged;
        // Bit 32 marks ids made from a Qt key. Native codes fit in 32 bits, so the two kinds
        // cannot collide: native code 0x41 is stored as 0x41, while Qt key 0x41 without a native
        // code becomes 0x100000041.
        const quint64 id = native ? native : (quint64(1) << 32) | uint32_t(event.key());
        if (!logged.contains(id)) {
            logged.insert(id);
            qCInfo(lcInput) << "no USB HID usage for native key" << native << "Qt key" << Qt::hex << event.key() << "; not sent";
        }
        return std::nullopt;
    }
    return key;
}

} // namespace quillon::input
