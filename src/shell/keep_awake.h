// The desktop's keep-awake behind WakelockManager: on Linux the session's
// screen saver is inhibited through D-Bus (org.freedesktop.ScreenSaver), on
// Windows the UI thread's execution state keeps the display on, one hold for
// the whole process. One per window, filed in its registry at start-up with
// the window's WakelockManager.
#pragma once

#include "ui/shared_helpers.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
} // namespace quillon

namespace quillon::shell {

// Inhibits the idle of the desktop session on the bus while asked to keep
// the display awake. Where no screen saver service answers, it says so in
// the log and does nothing else.
class ScreenSaverInhibitor : public QObject, public KeepAwake
{
    Q_OBJECT

public:
    // On the session bus, reached only once a session asks.
    explicit ScreenSaverInhibitor(QObject *parent = nullptr);
    explicit ScreenSaverInhibitor(QDBusConnection bus, QObject *parent = nullptr);
    // A held inhibit is released: the display may sleep again.
    ~ScreenSaverInhibitor() override;

    void setKeepDisplayAwake(bool on) override;
    // The service's cookie of the inhibit held now.
    std::optional<uint> cookie() const { return m_cookie; }

private:
    void follow();
    QDBusConnection &bus();

    std::optional<QDBusConnection> m_bus;
    bool m_wanted = false;
    bool m_asking = false;
    bool m_failed = false;
    std::optional<uint> m_cookie;
};

// One switch of the process shared by every window: on while any window's
// part asks for it. Windows keeps one execution state per thread and every
// window runs on the UI thread, so a window switching its own off would
// clear another's that still shows a session.
class SharedKeepAwake : public std::enable_shared_from_this<SharedKeepAwake>
{
public:
    // apply(on) sets the platform's switch: on when the first part asks, off
    // when the last one lets go. Made only through std::make_shared.
    explicit SharedKeepAwake(std::function<void(bool)> apply);

    // A window's part: asking twice holds once, and a part that goes away
    // lets go of what it held. It keeps the shared switch alive.
    std::shared_ptr<KeepAwake> part();
    int holders() const { return m_holders; }

private:
    class Part;
    void hold();
    void release();

    std::function<void(bool)> m_apply;
    int m_holders = 0;
};

// The keep-awake of this system: the screen saver's on the session bus on
// Linux, the execution state on Windows.
std::shared_ptr<KeepAwake> makeSystemKeepAwake();

// Files the window's WakelockManager over the keep-awake already filed in
// the window's registry (tests file their own), else over the system's,
// which it files too. The manager reads "keep-awake-during-outgoing-sessions"
// (on unless "N") through core.
std::shared_ptr<WakelockManager> installWakelockManager(engine::Engine &engine, QuillonImpl &core);

} // namespace quillon::shell
