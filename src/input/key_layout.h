// The local keyboard layout, asked what a physical key means with Shift
// released: Qt reports Shift+1 as "!", a remote computer wants the key "1"
// and a Shift of its own. The lock keys and the layout group stay as they
// are, so numpad 1 with Num Lock is still 1 and a German layout's key is
// still its own.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace quillon::input {

// A key as Qt names it: a Qt::Key, flagged when it is on the keypad. Key 0
// is a key the layout knows but Qt has no name for (a dead key, a letter
// outside Latin-1).
struct LayoutKey
{
    int qtKey = 0;
    bool keypad = false;

    bool operator==(const LayoutKey &) const = default;
};

class KeyLayout
{
public:
    virtual ~KeyLayout() = default;
    // None when the event carries no native key the layout knows.
    virtual std::optional<LayoutKey> unshiftedKey(const QKeyEvent &event) const = 0;

    // The X server's keymap on X11, read again whenever the server loads
    // another (setxkbmap during a session), and the active layout on
    // Windows; none elsewhere, where callers fall back on the US layout.
    static std::shared_ptr<const KeyLayout> platform();
};

// A layout read from its source at once, and read again at the next key
// once told that the source changed.
class FollowingKeyLayout : public KeyLayout
{
public:
    using Source = std::function<std::shared_ptr<const KeyLayout>()>;
    explicit FollowingKeyLayout(Source source);

    // Whether the source gave a layout at all.
    bool hasLayout() const { return bool(m_current); }
    void keymapChanged() { m_stale = true; }
    std::optional<LayoutKey> unshiftedKey(const QKeyEvent &event) const override;

private:
    Source m_source;
    mutable std::shared_ptr<const KeyLayout> m_current;
    mutable bool m_stale = false;
};

// An X server event (xcb) that replaces the keymap: XKB's new keyboard or
// map notice. xkbFirstEvent is the XKB extension's first event code.
bool isXkbKeymapEvent(const void *xcbEvent, uint8_t xkbFirstEvent);

// An xkb keysym as a Qt key.
LayoutKey layoutKeyForKeysym(uint32_t keysym);

// An xkb keymap; native codes are xkb keycodes and native modifiers the X
// core state (modifier bits 0-7, the group in bits 13-14).
class XkbKeyLayout : public KeyLayout
{
public:
    ~XkbKeyLayout() override;
    // A keymap compiled from layout names such as "us" or "de"; none when
    // xkb does not know them.
    static std::shared_ptr<XkbKeyLayout> fromNames(const QString &layout, const QString &variant = {});
#if defined(TAVELIN_HAVE_XKB_X11)
    // The keymap the X server uses now; none without an X connection.
    static std::shared_ptr<XkbKeyLayout> fromX11Server();
#endif

    // 0 when the key gives no keysym.
    uint32_t unshiftedKeysym(uint32_t keycode, uint32_t xState) const;
    std::optional<LayoutKey> unshiftedKey(const QKeyEvent &event) const override;

private:
    struct Handles;
    explicit XkbKeyLayout(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> m_handles;
};

// Windows: ToUnicodeEx over the current key state with Shift taken out.
namespace windows_layout {
using KeyState = std::array<uint8_t, 256>;
inline constexpr uint8_t kDown = 0x80;
inline constexpr uint8_t kToggled = 0x01;
// The key state with both Shift keys up; toggles (Caps Lock, Num Lock) kept.
KeyState withoutShift(KeyState state);
// ToUnicodeEx (virtual key, scan code, key state) -> the characters, negative for a dead key.
using ToUnicode = std::function<int(uint32_t vk, uint32_t scan, const KeyState &state, QString &out)>;
// The key the layout types at this key without Shift; none for keys that type nothing.
std::optional<LayoutKey> unshiftedKey(uint32_t vk, uint32_t scan, const KeyState &state, bool keypad, const ToUnicode &toUnicode);
} // namespace windows_layout

} // namespace quillon::input
