/*
 * Reads which lock keys are on and reports them as a bit mask. The build picks a Windows or an X11
 * reader, and a source with a fixed value stands in where neither applies. The chosen source is
 * kept in the engine's registry, so later lookups through of() reuse it.
 */
#include "input/lock_modes.h"

#include "input/input_log.h"

#include "engine/engine.h"

#include <QGuiApplication>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(TAVELIN_HAVE_XKB_INDICATORS)
#include <X11/XKBlib.h>
#endif

namespace quillon::input {

namespace {

#if defined(Q_OS_WIN)
class WindowsLockModes : public LockModeSource
{
public:
    int lockModes() override
    {
        int modes = 0;
        // The low bit of GetKeyState is the toggle, not whether the key is down. Caps Lock and Num
        // Lock on together give 2 | 4 = 6.
        if (GetKeyState(VK_CAPITAL) & 1)
            modes |= lock::capsLock;
        if (GetKeyState(VK_NUMLOCK) & 1)
            modes |= lock::numLock;
        if (GetKeyState(VK_SCROLL) & 1)
            modes |= lock::scrollLock;
        return modes;
    }
};
#elif defined(TAVELIN_HAVE_XKB_INDICATORS)
// The core keyboard's indicator bits; which bit is which lock is asked
// once by the indicators' names.
class XkbLockModes : public LockModeSource
{
public:
    explicit XkbLockModes(Display *display) : m_display(display)
    {
        const std::pair<const char *, int> named[] = {{"Caps Lock", lock::capsLock}, {"Num Lock", lock::numLock}, {"Scroll Lock", lock::scrollLock}};
        for (const auto &[name, mode] : named) {
            int index = -1;
            // True means only an existing atom is returned, so a name the server does not know
            // gives None and that lock is left out.
            const Atom atom = XInternAtom(m_display, name, True);
            // The index must stay below 32 because it shifts a 32-bit mask; index 2 becomes the
            // bit 4.
            if (atom != None && XkbGetNamedIndicator(m_display, atom, &index, nullptr, nullptr, nullptr) && index >= 0 && index < 32)
                m_bits.push_back({1u << index, mode});
        }
    }

    int lockModes() override
    {
        unsigned state = 0;
        if (XkbGetIndicatorState(m_display, XkbUseCoreKbd, &state) != Success)
            return 0;
        int modes = 0;
        for (const auto &[bit, mode] : m_bits) {
            if (state & bit)
                modes |= mode;
        }
        return modes;
    }

private:
    // Borrowed from Qt's application object and not closed here.
    Display *m_display;
    std::vector<std::pair<unsigned, int>> m_bits;
};
#endif

} // namespace

std::shared_ptr<LockModeSource> LockModeSource::platform()
{
#if defined(Q_OS_WIN)
    return std::make_shared<WindowsLockModes>();
#elif defined(TAVELIN_HAVE_XKB_INDICATORS)
    // Null without a GUI application or when Qt runs on a platform other than X11; both fall
    // through to the fixed source.
    if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (Display *display = x11->display())
            return std::make_shared<XkbLockModes>(display);
    }
#endif
    qCInfo(lcInput) << "no way to read the lock keys on this platform; keys go without lock modes";
    return std::make_shared<SettableLockModes>();
}

std::shared_ptr<LockModeSource> LockModeSource::of(engine::Engine &engine)
{
    if (auto source = engine.registry().find<LockModeSource>())
        return source;
    auto source = platform();
    // Filed under the base type, since that is the type the lookup above asks for.
    engine.registry().put<LockModeSource>(source);
    return source;
}

} // namespace quillon::input
