// Key events as the input model takes them: the physical key as a USB HID
// usage (page in the upper 16 bits), the logical key and the typed text.
// The usage comes from the platform's native key code through constant
// tables; an event without one maps through its Qt key on the US layout.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <span>

class QKeyEvent;

namespace quillon::input {

enum class KeyKind { down, repeat, up };

struct UiKeyEvent
{
    KeyKind kind = KeyKind::down;
    uint32_t usage = 0; // 0x0007xxxx keyboard page, 0x000Cxxxx consumer page
    int qtKey = 0;      // Qt::Key; the same for both sides of a modifier
    QString text;       // empty for key-ups and keys that type nothing
    uint64_t time = 0;  // the event's time stamp, milliseconds
};

struct NativeKeyUsage
{
    uint32_t native;
    uint32_t usage;
};

// Keyboard-page usages the key path names.
namespace hid {
constexpr uint32_t keyboard(uint32_t id) { return 0x70000u | id; }
constexpr uint32_t consumer(uint32_t id) { return 0xC0000u | id; }
inline constexpr uint32_t leftControl = keyboard(0xE0);
inline constexpr uint32_t leftShift = keyboard(0xE1);
inline constexpr uint32_t leftAlt = keyboard(0xE2);
inline constexpr uint32_t leftMeta = keyboard(0xE3);
inline constexpr uint32_t rightControl = keyboard(0xE4);
inline constexpr uint32_t rightShift = keyboard(0xE5);
inline constexpr uint32_t rightAlt = keyboard(0xE6);
inline constexpr uint32_t rightMeta = keyboard(0xE7);
} // namespace hid

// xkb keycodes (evdev + 8): X11, Wayland and the offscreen platform.
std::span<const NativeKeyUsage> xkbKeyUsages();
// Windows set-1 scan codes, with Qt's extended bit 0x100.
std::span<const NativeKeyUsage> windowsScanCodeUsages();

enum class NativeKeyCodes { xkb, windowsScanCodes };
// The native codes of the platform this program runs on.
NativeKeyCodes platformNativeKeyCodes();

// 0 when the table has no usage for the code.
uint32_t usageForNativeCode(NativeKeyCodes codes, uint32_t native);
// The usage of a Qt key on the US layout; 0 when it has none.
uint32_t usageForQtKey(int qtKey);

// The key record of a Qt key event; none for events the model must not see
// (an X11 auto-repeat release) and for keys without a usage (logged once
// per key).
std::optional<UiKeyEvent> uiKeyEventFrom(const QKeyEvent &event, NativeKeyCodes codes = platformNativeKeyCodes());

} // namespace quillon::input
