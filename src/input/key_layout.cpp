/*
 * Works out which Qt key a physical key stands for once Shift is left out, from an xkb keymap or,
 * on Windows, from ToUnicodeEx. KeyLayout::platform() picks the source: a WindowsKeyLayout, or on
 * X11 one shared FollowingKeyLayout around the server's keymap. There a native event filter does
 * no more than mark the layout stale, and the next key asked about reads the keymap again. Both
 * roads name printable characters through qtKeyForCharacter and keep two answers apart: no value
 * when the key gives nothing to go by, and key 0 when it has no Qt name.
 */
#include "input/key_layout.h"

#include "input/input_log.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <xkbcommon/xkbcommon.h>
#if defined(TAVELIN_HAVE_XKB_X11)
#include <xkbcommon/xkbcommon-x11.h>
#endif
#endif

#include <algorithm>
#include <array>

namespace quillon::input {

namespace {

#if !defined(Q_OS_WIN)
// The keypad flag is what tells XKB_KEY_KP_Home from XKB_KEY_Home, since both become Qt::Key_Home.
struct KeysymKey
{
    uint32_t keysym;
    int qtKey;
    bool keypad;
};

// The keysyms of keys that type no character.
constexpr KeysymKey kKeysymKeys[] = {
    {XKB_KEY_BackSpace, Qt::Key_Backspace, false},  {XKB_KEY_Tab, Qt::Key_Tab, false},
    {XKB_KEY_ISO_Left_Tab, Qt::Key_Tab, false},     {XKB_KEY_Return, Qt::Key_Return, false},
    {XKB_KEY_Pause, Qt::Key_Pause, false},          {XKB_KEY_Scroll_Lock, Qt::Key_ScrollLock, false},
    {XKB_KEY_Escape, Qt::Key_Escape, false},        {XKB_KEY_Delete, Qt::Key_Delete, false},
    {XKB_KEY_Home, Qt::Key_Home, false},            {XKB_KEY_Left, Qt::Key_Left, false},
    {XKB_KEY_Up, Qt::Key_Up, false},                {XKB_KEY_Right, Qt::Key_Right, false},
    {XKB_KEY_Down, Qt::Key_Down, false},            {XKB_KEY_Prior, Qt::Key_PageUp, false},
    {XKB_KEY_Next, Qt::Key_PageDown, false},        {XKB_KEY_End, Qt::Key_End, false},
    {XKB_KEY_Insert, Qt::Key_Insert, false},        {XKB_KEY_Print, Qt::Key_Print, false},
    {XKB_KEY_Menu, Qt::Key_Menu, false},            {XKB_KEY_Num_Lock, Qt::Key_NumLock, false},
    {XKB_KEY_Caps_Lock, Qt::Key_CapsLock, false},   {XKB_KEY_Shift_L, Qt::Key_Shift, false},
    {XKB_KEY_Shift_R, Qt::Key_Shift, false},        {XKB_KEY_Control_L, Qt::Key_Control, false},
    {XKB_KEY_Control_R, Qt::Key_Control, false},    {XKB_KEY_Alt_L, Qt::Key_Alt, false},
    {XKB_KEY_Alt_R, Qt::Key_Alt, false},            {XKB_KEY_Meta_L, Qt::Key_Meta, false},
    {XKB_KEY_Meta_R, Qt::Key_Meta, false},          {XKB_KEY_Super_L, Qt::Key_Meta, false},
    {XKB_KEY_Super_R, Qt::Key_Meta, false},         {XKB_KEY_ISO_Level3_Shift, Qt::Key_AltGr, false},
    {XKB_KEY_Mode_switch, Qt::Key_AltGr, false},    {XKB_KEY_KP_Enter, Qt::Key_Enter, true},
    {XKB_KEY_KP_Home, Qt::Key_Home, true},          {XKB_KEY_KP_Left, Qt::Key_Left, true},
    {XKB_KEY_KP_Up, Qt::Key_Up, true},              {XKB_KEY_KP_Right, Qt::Key_Right, true},
    {XKB_KEY_KP_Down, Qt::Key_Down, true},          {XKB_KEY_KP_Prior, Qt::Key_PageUp, true},
    {XKB_KEY_KP_Next, Qt::Key_PageDown, true},      {XKB_KEY_KP_End, Qt::Key_End, true},
    {XKB_KEY_KP_Begin, Qt::Key_Clear, true},        {XKB_KEY_KP_Insert, Qt::Key_Insert, true},
    {XKB_KEY_KP_Delete, Qt::Key_Delete, true},      {XKB_KEY_KP_Multiply, Qt::Key_Asterisk, true},
    {XKB_KEY_KP_Add, Qt::Key_Plus, true},           {XKB_KEY_KP_Separator, Qt::Key_Comma, true},
    {XKB_KEY_KP_Subtract, Qt::Key_Minus, true},     {XKB_KEY_KP_Decimal, Qt::Key_Period, true},
    {XKB_KEY_KP_Divide, Qt::Key_Slash, true},       {XKB_KEY_KP_Equal, Qt::Key_Equal, true},
    {XKB_KEY_KP_0, Qt::Key_0, true},                {XKB_KEY_KP_1, Qt::Key_1, true},
    {XKB_KEY_KP_2, Qt::Key_2, true},                {XKB_KEY_KP_3, Qt::Key_3, true},
    {XKB_KEY_KP_4, Qt::Key_4, true},                {XKB_KEY_KP_5, Qt::Key_5, true},
    {XKB_KEY_KP_6, Qt::Key_6, true},                {XKB_KEY_KP_7, Qt::Key_7, true},
    {XKB_KEY_KP_8, Qt::Key_8, true},                {XKB_KEY_KP_9, Qt::Key_9, true},
    {XKB_KEY_KP_Space, Qt::Key_Space, true},        {XKB_KEY_KP_Tab, Qt::Key_Tab, true},
    {XKB_KEY_Clear, Qt::Key_Clear, false},
};
#endif

// Qt names Latin-1 keys by their upper-case code point.
int qtKeyForCharacter(char32_t c)
{
    // This and the next test must precede the last one, or 'a' would pass as 0x61 instead of 0x41,
    // Qt::Key_A.
    if (c >= 0x61 && c <= 0x7a)
        return int(c - 0x20);
    // Accented letters take the same step: ä (0xe4) becomes 0xc4. The division sign 0xf7 sits
    // among them but is no letter, and would turn into the multiplication sign 0xd7. ÿ (0xff) is
    // left out because its capital lies outside Latin-1.
    if (c >= 0xe0 && c <= 0xfe && c != 0xf7)
        return int(c - 0x20);
    if ((c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0xff))
        return int(c);
    return 0;
}

} // namespace

#if !defined(Q_OS_WIN)
LayoutKey layoutKeyForKeysym(uint32_t keysym)
{
    // Both number ranges run without gaps, so the offset carries over: XKB_KEY_F5 is 4 past F1 and
    // gives Qt::Key_F1 + 4, which is Qt::Key_F5.
    if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F24)
        return {Qt::Key_F1 + int(keysym - XKB_KEY_F1), false};
    for (const KeysymKey &key : kKeysymKeys) {
        if (key.keysym == keysym)
            return {key.qtKey, key.keypad};
    }
    // Keysyms below 0x100 equal their Latin-1 code point, so they can be handed on as characters.
    if (keysym < 0x100)
        return {qtKeyForCharacter(keysym), false};
    // Dead keys and letters of other scripts end here as key 0, which still says that the layout
    // has the key.
    return {};
}

// XkbKeyLayout

struct XkbKeyLayout::Handles
{
    // Filled in this order, since the keymap is compiled in the context and the state is made from
    // the keymap.
    xkb_context *context = nullptr;
    xkb_keymap *keymap = nullptr;
    xkb_state *state = nullptr;
    // Also runs on a half-filled set when a factory gives up early: xkbcommon's unref functions
    // ignore null, so handles that were never made need no check.
    ~Handles()
    {
        xkb_state_unref(state);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
};

// Expects all three handles to be filled, as both factories see to; unshiftedKeysym uses the state
// without a check.
XkbKeyLayout::XkbKeyLayout(std::unique_ptr<Handles> handles) : m_handles(std::move(handles)) {}

// Defaulted here and not in the header, because unique_ptr can delete Handles only where the type
// is complete.
XkbKeyLayout::~XkbKeyLayout() = default;

std::shared_ptr<XkbKeyLayout> XkbKeyLayout::fromNames(const QString &layout, const QString &variant)
{
    auto handles = std::make_unique<Handles>();
    // The flag keeps xkbcommon from taking default names out of the environment, so the result
    // does not vary with the user's XKB_DEFAULT_ variables.
    handles->context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!handles->context)
        return nullptr;
    // names holds bare pointers into these two arrays, so both must live until the keymap is
    // compiled.
    const QByteArray layoutName = layout.toUtf8();
    const QByteArray variantName = variant.toUtf8();
    xkb_rule_names names{};
    names.rules = "evdev";
    names.model = "pc105";
    names.layout = layoutName.constData();
    names.variant = variant.isEmpty() ? nullptr : variantName.constData();
    handles->keymap = xkb_keymap_new_from_names(handles->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!handles->keymap)
        return nullptr;
    handles->state = xkb_state_new(handles->keymap);
    if (!handles->state)
        return nullptr;
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<XkbKeyLayout>(new XkbKeyLayout(std::move(handles)));
}

#if defined(TAVELIN_HAVE_XKB_X11)
std::shared_ptr<XkbKeyLayout> XkbKeyLayout::fromX11Server()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return nullptr;
    // The extension must be set up on the connection before xkbcommon can ask for the device and
    // its keymap.
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return nullptr;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0)
        return nullptr;
    auto handles = std::make_unique<Handles>();
    handles->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!handles->context)
        return nullptr;
    handles->keymap = xkb_x11_keymap_new_from_device(handles->context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!handles->keymap)
        return nullptr;
    // Starts with no modifiers and the first group; unshiftedKeysym supplies the real ones with
    // each lookup.
    handles->state = xkb_state_new(handles->keymap);
    if (!handles->state)
        return nullptr;
    return std::shared_ptr<XkbKeyLayout>(new XkbKeyLayout(std::move(handles)));
}
#endif

// Gives the keysym for the modifiers and group in xState, less Shift. With xState 0x2011 (Shift,
// modifier bit 0x10, group 1) the lookup runs with modifiers 0x10 and group 1.
uint32_t XkbKeyLayout::unshiftedKeysym(uint32_t keycode, uint32_t xState) const
{
    constexpr uint32_t kShiftMask = 0x1;
    // The core modifiers are the keymap's first eight; which of them is
    // locked or held does not change the level a key gives.
    const uint32_t modifiers = xState & 0xff & ~kShiftMask;
    const uint32_t group = (xState >> 13) & 0x3;
    // Replaces the whole state: the modifiers go in as held, the group as the locked layout, and
    // the zeros clear the rest. Nothing carries over from the previous key, so one xkb_state can
    // serve every call of this const method.
    xkb_state_update_mask(m_handles->state, modifiers, 0, 0, 0, 0, group);
    return xkb_state_key_get_one_sym(m_handles->state, keycode);
}

std::optional<LayoutKey> XkbKeyLayout::unshiftedKey(const QKeyEvent &event) const
{
    const uint32_t keycode = event.nativeScanCode();
    if (keycode == 0 || !xkb_keycode_is_legal_ext(keycode))
        return std::nullopt;
    const uint32_t keysym = unshiftedKeysym(keycode, event.nativeModifiers());
    // No keysym means no answer at all, unlike a keysym without a Qt name, which comes back as key
    // 0.
    if (keysym == XKB_KEY_NoSymbol)
        return std::nullopt;
    return layoutKeyForKeysym(keysym);
}
#endif

FollowingKeyLayout::FollowingKeyLayout(Source source) : m_source(std::move(source))
{
    // Read at once so that hasLayout() can be asked right after construction.
    if (m_source)
        m_current = m_source();
}

std::optional<LayoutKey> FollowingKeyLayout::unshiftedKey(const QKeyEvent &event) const
{
    // The flag is cleared before the source is asked: a failed read is not tried again until the
    // next keymapChanged(), and a change reported during the read still counts.
    if (m_stale) {
        m_stale = false;
        // A source that cannot answer now keeps the keymap there was.
        if (auto fresh = m_source ? m_source() : nullptr)
            m_current = std::move(fresh);
    }
    return m_current ? m_current->unshiftedKey(event) : std::nullopt;
}

bool isXkbKeymapEvent(const void *xcbEvent, uint8_t xkbFirstEvent)
{
    // Every XKB event has the extension's event code, without the sent-by-a-client bit, and its own kind next.
    constexpr uint8_t kNewKeyboardNotify = 0;
    constexpr uint8_t kMapNotify = 1;
    const auto *bytes = static_cast<const uint8_t *>(xcbEvent);
    // With first event code 85 (0x55), a first byte of 0x55 or 0xD5 matches, as the mask drops the
    // top bit. Code 0 stands for an unknown extension and matches nothing, without touching the
    // event.
    return xkbFirstEvent != 0 && (bytes[0] & 0x7f) == xkbFirstEvent && (bytes[1] == kNewKeyboardNotify || bytes[1] == kMapNotify);
}

#if defined(TAVELIN_HAVE_XKB_X11)
namespace {

// Marks the layout stale on the X server's keymap notices; Qt, which selects
// them, handles them after. Lives as long as the application.
class X11KeymapWatch : public QObject, public QAbstractNativeEventFilter
{
public:
    X11KeymapWatch(uint8_t xkbFirstEvent, QObject *application) : QObject(application), m_xkbFirstEvent(xkbFirstEvent)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    // Weak, so the watch, which outlives the views, does not keep the layout alive.
    std::weak_ptr<FollowingKeyLayout> layout;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        // The type name is checked first, because only an xcb event may be read as raw bytes.
        if (eventType == "xcb_generic_event_t" && isXkbKeymapEvent(message, m_xkbFirstEvent)) {
            if (auto following = layout.lock())
                following->keymapChanged();
        }
        // False lets the event travel on to Qt.
        return false;
    }

private:
    uint8_t m_xkbFirstEvent;
};

// One layout for every view, while any view holds it, and one watch.
std::shared_ptr<const KeyLayout> x11FollowingLayout()
{
    // Neither static owns its object: the layout goes with its last holder, and the watch belongs
    // to the application, whose end resets the QPointer.
    static std::weak_ptr<FollowingKeyLayout> shared;
    static QPointer<X11KeymapWatch> watch;
    if (auto layout = shared.lock())
        return layout;
    auto layout = std::make_shared<FollowingKeyLayout>([] { return XkbKeyLayout::fromX11Server(); });
    if (!layout->hasLayout())
        return nullptr;
    if (!watch) {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        uint8_t firstEvent = 0;
        if (x11 && x11->connection()
            && xkb_x11_setup_xkb_extension(x11->connection(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                           XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent, nullptr))
            watch = new X11KeymapWatch(firstEvent, qGuiApp);
    }
    // Points an existing watch at the new layout when an earlier one has been released. Without a
    // watch the layout still works but keeps the keymap it first read.
    if (watch)
        watch->layout = layout;
    shared = layout;
    return layout;
}

} // namespace
#endif

// Windows

namespace windows_layout {

namespace {
constexpr uint32_t kVkShift = 0x10;
constexpr uint32_t kVkLeftShift = 0xA0;
constexpr uint32_t kVkRightShift = 0xA1;
} // namespace

KeyState withoutShift(KeyState state)
{
    // Only the down bit goes: 0x81 becomes 0x01, so the toggle bit survives.
    for (uint32_t vk : {kVkShift, kVkLeftShift, kVkRightShift})
        state[vk] &= uint8_t(~kDown);
    return state;
}

std::optional<LayoutKey> unshiftedKey(uint32_t vk, uint32_t scan, const KeyState &state, bool keypad, const ToUnicode &toUnicode)
{
    if (!toUnicode || vk == 0 || vk > 0xFE)
        return std::nullopt;
    QString typed;
    const int count = toUnicode(vk, scan, withoutShift(state), typed);
    if (count < 0)
        return LayoutKey{}; // a dead key: a key of the layout without a name of Qt's
    if (count == 0 || typed.isEmpty())
        return std::nullopt;
    // When a key types several characters, the first UTF-16 unit alone names it.
    const char32_t c = typed.at(0).unicode();
    // Control characters come from keys Qt names by the virtual key (Tab, Enter, Escape, Backspace).
    if (c < 0x20)
        return std::nullopt;
    return LayoutKey{qtKeyForCharacter(c), keypad};
}

} // namespace windows_layout

#if defined(Q_OS_WIN)
namespace {
class WindowsKeyLayout : public KeyLayout
{
public:
    std::optional<LayoutKey> unshiftedKey(const QKeyEvent &event) const override
    {
        windows_layout::KeyState state{};
        if (!GetKeyboardState(state.data()))
            return std::nullopt;
        // Asked anew for each key, so a switch of the active layout needs no notice here. Zero
        // means the calling thread, whose key state was read above.
        const HKL layout = GetKeyboardLayout(0);
        return windows_layout::unshiftedKey(
            event.nativeVirtualKey(), event.nativeScanCode(), state, event.modifiers().testFlag(Qt::KeypadModifier),
            [layout](uint32_t vk, uint32_t scan, const windows_layout::KeyState &keys, QString &out) {
                wchar_t buffer[8] = {};
                // Flag 4: leave the keyboard's dead-key state as it is.
                const int count = ToUnicodeEx(vk, scan, keys.data(), buffer, 8, 4, layout);
                if (count > 0)
                    out = QString::fromWCharArray(buffer, count);
                return count;
            });
    }
};
} // namespace
#endif

std::shared_ptr<const KeyLayout> KeyLayout::platform()
{
#if defined(Q_OS_WIN)
    return std::make_shared<WindowsKeyLayout>();
#elif defined(TAVELIN_HAVE_XKB_X11)
    // Under another Qt platform, such as Wayland, the result is null even in a build with X11
    // support.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (auto layout = x11FollowingLayout())
            return layout;
        qCInfo(lcInput) << "no keymap from the X server; keys follow the US layout";
    }
    return nullptr;
#else
    return nullptr;
#endif
}

} // namespace quillon::input
