/*
 * Keeps the display awake while a session asks for it, through one of two platform paths that
 * share the KeepAwake interface. ScreenSaverInhibitor is a small state machine:
 * setKeepDisplayAwake records the wish, and follow() compares it with the cookie held and sends
 * the D-Bus call that closes the gap, running again when an Inhibit is answered. SharedKeepAwake
 * instead counts the parts that want the display on and flips one switch at the first hold and the
 * last release. installWakelockManager joins whichever keep-awake the registry holds to a
 * WakelockManager and to the user's option.
 */
#include "shell/keep_awake.h"

#include "shell/shell_log.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace quillon::shell {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

QDBusMessage screenSaverCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

#ifdef Q_OS_WIN
// The process's one hold, on the UI thread where every window asks for it.
std::shared_ptr<SharedKeepAwake> executionStateKeepAwake()
{
    // Built on the first call and kept until the process ends, so the windows' parts count on the
    // same object. ES_CONTINUOUS makes the flags last until the next call, and passed alone it
    // clears them; a result of 0 means the call failed.
    static const auto shared = std::make_shared<SharedKeepAwake>([](bool on) {
        if (!SetThreadExecutionState(on ? ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED : ES_CONTINUOUS))
            qCWarning(lcShell) << "keep-awake: SetThreadExecutionState failed";
    });
    return shared;
}
#endif

} // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(QObject *parent) : QObject(parent)
{
}

ScreenSaverInhibitor::ScreenSaverInhibitor(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{
}

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    // Tests m_bus itself instead of calling bus(), which would open a connection just to tear
    // down. NoBlock sends the release without waiting, as nobody is left to take the answer.
    if (m_cookie && m_bus && m_bus->isConnected()) {
        QDBusMessage release = screenSaverCall(QStringLiteral("UnInhibit"));
        release << *m_cookie;
        m_bus->call(release, QDBus::NoBlock);
    }
}

QDBusConnection &ScreenSaverInhibitor::bus()
{
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    return *m_bus;
}

void ScreenSaverInhibitor::setKeepDisplayAwake(bool on)
{
    // The failure is forgotten on a change from off to on. Repeating "on" while already wanted
    // leaves m_failed set, so a missing service is not asked and logged again.
    if (on && !m_wanted)
        m_failed = false; // a new ask tries the service again
    m_wanted = on;
    follow();
}

// One call at a time: an answer that comes after the ask changed is followed up.
void ScreenSaverInhibitor::follow()
{
    // Example: off arrives while Inhibit is unanswered, so this returns with m_wanted false. The
    // answer then brings cookie 7, the handler calls follow() again, and the branch below releases
    // 7.
    if (m_asking)
        return;
    if (!m_wanted && m_cookie) {
        QDBusMessage release = screenSaverCall(QStringLiteral("UnInhibit"));
        // The cookie is cleared before the call goes out, so a second follow() cannot release it
        // twice, and a new ask may send its Inhibit without waiting for this answer.
        release << *std::exchange(m_cookie, std::nullopt);
        auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(release), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher *call) {
            if (call->isError())
                qCWarning(lcShell).noquote() << QStringLiteral("keep-awake: the screen saver did not take the release back: ")
                        + call->error().message();
            else
                qCInfo(lcShell) << "keep-awake: the screen saver may start again";
            call->deleteLater();
        });
        return;
    }
    if (!m_wanted || m_cookie || m_failed)
        return;
    if (!bus().isConnected()) {
        m_failed = true;
        qCWarning(lcShell) << "keep-awake: no session bus; the screen saver may start during sessions";
        return;
    }
    QDBusMessage inhibit = screenSaverCall(QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("Tavelin") << QStringLiteral("A remote session is shown");
    m_asking = true;
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(inhibit), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        // Deleted later, not here, because the watcher is still emitting its signal and is read
        // below.
        call->deleteLater();
        m_asking = false;
        // The typed reply also turns an answer that is not a single uint into an error, so
        // reply.value() is read from a valid cookie.
        const QDBusPendingReply<uint> reply = *call;
        if (reply.isError()) {
            m_failed = true;
            qCWarning(lcShell).noquote() << QStringLiteral("keep-awake: no screen saver service answers on the session bus (")
                    + reply.error().message() + QStringLiteral("); the screen saver may start during sessions");
        } else {
            m_cookie = reply.value();
            qCInfo(lcShell) << "keep-awake: the screen saver is held off";
        }
        // The wish may have changed during the wait. After a failure this ends at the m_failed
        // test, so it does not loop.
        follow();
    });
}

// One window's share of the count. m_on tells whether this part is counted now, which keeps its
// hold() and release() calls in pairs and m_holders from going below 0.
class SharedKeepAwake::Part final : public KeepAwake
{
public:
    explicit Part(std::shared_ptr<SharedKeepAwake> shared) : m_shared(std::move(shared)) {}
    ~Part() override
    {
        if (m_on)
            m_shared->release();
    }
    void setKeepDisplayAwake(bool on) override
    {
        if (on == m_on)
            return;
        m_on = on;
        on ? m_shared->hold() : m_shared->release();
    }

private:
    std::shared_ptr<SharedKeepAwake> m_shared;
    bool m_on = false;
};

SharedKeepAwake::SharedKeepAwake(std::function<void(bool)> apply) : m_apply(std::move(apply))
{
}

std::shared_ptr<KeepAwake> SharedKeepAwake::part()
{
    return std::make_shared<Part>(shared_from_this());
}

void SharedKeepAwake::hold()
{
    // With two windows the count goes 0 to 1 (switch on), 1 to 2 (nothing), 2 to 1 (nothing) and 1
    // to 0 (switch off).
    if (m_holders++ == 0)
        m_apply(true);
}

void SharedKeepAwake::release()
{
    if (--m_holders == 0)
        m_apply(false);
}

std::shared_ptr<KeepAwake> makeSystemKeepAwake()
{
#ifdef Q_OS_WIN
    return executionStateKeepAwake()->part();
#else
    return std::make_shared<ScreenSaverInhibitor>();
#endif
}

std::shared_ptr<WakelockManager> installWakelockManager(engine::Engine &engine, QuillonImpl &core)
{
    engine::ObjectRegistry &registry = engine.registry();
    std::shared_ptr<KeepAwake> platform = registry.find<KeepAwake>();
    if (!platform)
        platform = registry.put<KeepAwake>(makeSystemKeepAwake());
    QuillonImpl *bind = &core;
    const std::weak_ptr<PlatformFFI> ffi = PlatformFFI::instance(engine).shared_from_this();
    // The weak pointer is tested before bind is touched: once the window's PlatformFFI is gone the
    // option reads as off and the raw core pointer is not followed.
    auto optionOn = [ffi, bind] {
        // On unless switched off.
        return !ffi.expired() && bind->mainGetLocalOption(QStringLiteral("keep-awake-during-outgoing-sessions")) != QLatin1String("N");
    };
    return registry.put(std::make_shared<WakelockManager>(std::move(platform), std::move(optionOn)), QString(), true);
}

} // namespace quillon::shell
