// The local keyboard's lock state as the core takes it with every key:
// 2 Caps Lock, 4 Num Lock, 8 Scroll Lock; 0 none.
#pragma once

#include <memory>

namespace quillon::engine {
class Engine;
}

namespace quillon::input {

namespace lock {
inline constexpr int capsLock = 2;
inline constexpr int numLock = 4;
inline constexpr int scrollLock = 8;
} // namespace lock

class LockModeSource
{
public:
    virtual ~LockModeSource() = default;
    // Read at the moment of sending, so a lock toggled elsewhere counts.
    virtual int lockModes() = 0;

    // The window's source: the one filed in its registry, else the
    // platform's, filed there on first use.
    static std::shared_ptr<LockModeSource> of(engine::Engine &engine);
    // X11 indicators, Windows key states; one that answers 0 elsewhere.
    static std::shared_ptr<LockModeSource> platform();
};

// Tests and platforms without a way to ask.
class SettableLockModes : public LockModeSource
{
public:
    explicit SettableLockModes(int modes = 0) : m_modes(modes) {}
    int lockModes() override { return m_modes; }
    void set(int modes) { m_modes = modes; }

private:
    int m_modes;
};

} // namespace quillon::input
