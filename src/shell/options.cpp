/*
 * Translates between the stored option texts and booleans, and decides when local input gives way
 * to a remote user. The class of a key, taken from its name, fixes how a missing or unusual text
 * is read and what is written back, so reading and writing both go through that one
 * classification. The Options object, one per engine registry, fetches and stores the texts over
 * the engine's bridge, and its coroutines combine several such answers into one verdict.
 */
#include "options.h"

#include "bridge/platform_ffi.h"
#include "engine/engine.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <coroutine>

namespace quillon::shell {

namespace {

const QString kYes = QStringLiteral("Y");
const QString kNo = QStringLiteral("N");

// A coarse timer may fire early, and here the wait is the rule itself.
struct PreciseSleep
{
    std::chrono::milliseconds duration;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const
    {
        // The timer has no context object, so it resumes the waiter even if the engine has gone
        // meanwhile; the caller has to check that itself after the wait.
        QTimer::singleShot(duration, Qt::PreciseTimer, [waiter] { waiter.resume(); });
    }
    void await_resume() const noexcept {}
};


QString pick(bool customClient, const char *customText)
{
    return customClient ? QString::fromLatin1(customText) : QString();
}

} // namespace

// The three exact names must be tested before the "enable-" prefix, which they also match;
// otherwise they would fall into DefaultOn and switching them on could store the default text
// instead of "Y".
BoolOptionClass boolOptionClass(const QString &key)
{
    if (key == QLatin1String("enable-udp-punch") || key == QLatin1String("enable-ipv6-punch")
        || key == QLatin1String("enable-webrtc"))
        return BoolOptionClass::DefaultOnExplicit;
    if (key.startsWith(QLatin1String("enable-")))
        return BoolOptionClass::DefaultOn;
    if (key.startsWith(QLatin1String("allow-")) || key == QLatin1String("stop-service")
        || key == QLatin1String("direct-server") || key == QLatin1String("force-always-relay"))
        return BoolOptionClass::DefaultOff;
    return BoolOptionClass::Other;
}

bool option2bool(const QString &key, const QString &value)
{
    // Only an exact "Y" switches these on, so an unset or unknown text reads as off.
    if (boolOptionClass(key) == BoolOptionClass::DefaultOff)
        return value == kYes;
    // Stored settings rely on this: anything but "N" is on, the unset value too.
    return value != kNo;
}

// Writes the default text for the state that is the key's default, and an explicit letter for the
// other. For a DefaultOn key, off gives "N", while on gives "Y" in a custom client and a null text
// elsewhere; option2bool reads both of the latter as on.
QString bool2option(const QString &key, bool on, bool customClient)
{
    switch (boolOptionClass(key)) {
    case BoolOptionClass::DefaultOn:
        return on ? defaultOptionYes(customClient) : kNo;
    case BoolOptionClass::DefaultOff:
        return on ? kYes : defaultOptionNo(customClient);
    case BoolOptionClass::DefaultOnExplicit:
    case BoolOptionClass::Other:
        // These two classes have no default text to fall back on, so both states are stored
        // explicitly.
        break;
    }
    return on ? kYes : kNo;
}

QString defaultOptionYes(bool customClient) { return pick(customClient, "Y"); }
QString defaultOptionNo(bool customClient) { return pick(customClient, "N"); }
QString defaultOptionLang(bool customClient) { return pick(customClient, "default"); }
QString defaultOptionTheme(bool customClient) { return pick(customClient, "system"); }
QString defaultOptionWhitelist(bool customClient) { return pick(customClient, ","); }
QString defaultOptionApproveMode(bool customClient) { return pick(customClient, "password-click"); }
QString defaultOptionAccessMode(bool customClient) { return pick(customClient, "custom"); }

bool isRemoteMouseRecent(qint64 nowMs, double remoteMouseTimeMs)
{
    // Without this test a time of plus infinity would give a difference of minus infinity and
    // count as recent.
    if (!std::isfinite(remoteMouseTimeMs))
        return false;
    // A remote move during the wait gives a negative difference: recent too.
    return static_cast<double>(nowMs) - remoteMouseTimeMs < static_cast<double>(kRemoteMouseBlockMs);
}

Options &Options::instance(engine::Engine &engine)
{
    auto &registry = engine.registry();
    // Reuses the registered object, so the cached client kind is shared by all callers on this
    // engine.
    if (auto options = registry.find<Options>())
        return *options;
    return *registry.put(std::make_shared<Options>(engine));
}

Options::Options(engine::Engine &engine, Clock now)
    : m_engine(engine)
    , m_now(now ? std::move(now) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
{
}

QuillonImpl &Options::bind()
{
    return PlatformFFI::instance(m_engine).ffiBind();
}

bool Options::isCustomClient()
{
    // Asked once and then kept for the life of this object.
    if (!m_customClient)
        m_customClient = bind().isCustomClient();
    return *m_customClient;
}

QCoro::Task<bool> Options::mainGetBoolOption(QString key)
{
    const QString value = co_await bind().mainGetOption(key);
    co_return option2bool(key, value);
}

bool Options::mainGetBoolOptionSync(const QString &key)
{
    return option2bool(key, bind().mainGetOptionSync(key));
}

QCoro::Task<void> Options::mainSetBoolOption(QString key, bool on)
{
    // The text is taken before the call: the wait must not touch this object.
    const QString value = bool2option(key, on);
    co_await bind().mainSetOption(key, value);
}

bool Options::mainGetLocalBoolOptionSync(const QString &key)
{
    return option2bool(key, bind().mainGetLocalOption(key));
}

QCoro::Task<void> Options::mainSetLocalBoolOption(QString key, bool on)
{
    const QString value = bool2option(key, on);
    co_await bind().mainSetLocalOption(key, value);
}

bool Options::mainGetPeerBoolOptionSync(const QString &peerId, const QString &key)
{
    return option2bool(key, bind().mainGetPeerOptionSync(peerId, key));
}

bool Options::isOptionFixed(const QString &key)
{
    return bind().mainIsOptionFixed(key);
}

bool Options::buildinOptionIsY(const QString &key)
{
    return bind().mainGetBuildinOption(key) == kYes;
}

bool Options::isChangeIdDisabled() { return buildinOptionIsY(QStringLiteral("disable-change-id")); }
bool Options::isChangePermanentPasswordDisabled() { return buildinOptionIsY(QStringLiteral("disable-change-permanent-password")); }
bool Options::isUnlockPinDisabled() { return buildinOptionIsY(QStringLiteral("disable-unlock-pin")); }

bool Options::whitelistSet(const QString &key)
{
    const QString value = bind().mainGetOptionSync(key);
    // A lone comma, which is also the custom client's default, counts as no whitelist.
    return !value.isEmpty() && value != QLatin1String(",");
}

bool Options::whitelistNotEmpty() { return whitelistSet(QStringLiteral("whitelist")); }
bool Options::idWhitelistNotEmpty() { return whitelistSet(QStringLiteral("id-whitelist")); }

QCoro::Task<bool> Options::canBeBlocked()
{
    QuillonImpl &api = bind();
    const QString permission = co_await api.mainGetCommon(QStringLiteral("is-remote-modify-enabled-by-control-permissions"));
    // The control permission outranks the local settings: "true" or "false" settles the answer at
    // once, and any other text falls through to the access mode.
    if (permission == QLatin1String("true"))
        co_return false;
    if (permission == QLatin1String("false"))
        co_return true;
    const QString accessMode = co_await api.mainGetOption(QStringLiteral("access-mode"));
    const QString allowKey = QStringLiteral("allow-remote-config-modification");
    const QString allow = co_await api.mainGetOption(allowKey);
    // "view" blocks and "full" does not, whatever the modification option says. For other modes
    // the option decides, and as an "allow-" key it lifts the block only when it is exactly "Y".
    if (accessMode == QLatin1String("view"))
        co_return true;
    if (accessMode == QLatin1String("full"))
        co_return false;
    co_return !option2bool(allowKey, allow);
}

// Both parameters are taken by value so that the coroutine frame keeps the observable and the
// predicate alive across the waits. A predicate that answers false clears the block at once,
// without asking for the mouse time.
QCoro::Task<void> Options::shouldBeBlocked(std::shared_ptr<engine::Observable<bool>> block, BlockPredicate use)
{
    // The window may close during the waits; then nothing is left to do.
    QPointer<engine::Engine> alive(&m_engine);
    // Held until the coroutine ends, on the early returns too.
    const auto work = m_engine.beginWork();
    if (use) {
        const bool applies = co_await use();
        if (!applies) {
            block->set(false);
            co_return;
        }
        if (!alive)
            co_return;
    }
    // Taken before the wait, so remote input during the wait still counts. With now at 10000 and a
    // remote move at 10400 the difference is -400, which is below the limit.
    const qint64 now = m_now();
    QuillonImpl &api = bind();
    co_await api.mainCheckMouseTime();
    // Named: GCC 12 destroys a braced temporary in a co_await twice.
    PreciseSleep blockWait{std::chrono::milliseconds(kRemoteMouseBlockMs)};
    co_await blockWait;
    // The engine may have gone during the sleep, and api was obtained through it, so this check
    // must come before the next call.
    if (!alive)
        co_return;
    const double remoteMouseTime = co_await api.mainGetMouseTime();
    block->set(isRemoteMouseRecent(now, remoteMouseTime));
}

} // namespace quillon::shell
