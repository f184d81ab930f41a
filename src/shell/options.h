// Options: the one place where option texts become booleans and back, the
// default texts of custom-client builds, and the rule that keeps a remote
// controller's injected mouse away from the settings panes.
#pragma once

#include "engine/object_registry.h"

#include <QCoroTask>
#include <QString>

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

// How a boolean option's key stores its value.
enum class BoolOptionClass {
    DefaultOn,         // "enable-..." keys: on unless "N"; on is the default text
    DefaultOnExplicit, // "enable-udp-punch", "enable-ipv6-punch", "enable-webrtc": "Y" or "N"
    DefaultOff,        // "allow-..." keys and a few others: on only for "Y"; off is the default text
    Other,             // on unless "N"; "Y" or "N"
};

BoolOptionClass boolOptionClass(const QString &key);
bool option2bool(const QString &key, const QString &value);
QString bool2option(const QString &key, bool on, bool customClient);

// Default texts: custom-client builds store them explicitly, others leave
// the option unset so that the core's default applies.
QString defaultOptionYes(bool customClient);
QString defaultOptionNo(bool customClient);
QString defaultOptionLang(bool customClient);
QString defaultOptionTheme(bool customClient);
QString defaultOptionWhitelist(bool customClient);
QString defaultOptionApproveMode(bool customClient);
QString defaultOptionAccessMode(bool customClient);

// The last injected remote mouse input is recent enough to block a pane.
// A mouse time that is not a number never blocks.
constexpr qint64 kRemoteMouseBlockMs = 120;
bool isRemoteMouseRecent(qint64 nowMs, double remoteMouseTimeMs);

// The option helpers of one window, over its binding. Filed in the
// engine's registry; all calls on the window's UI thread.
class Options
{
public:
    // Milliseconds since the epoch.
    using Clock = std::function<qint64()>;
    using BlockPredicate = std::function<QCoro::Task<bool>()>;

    static Options &instance(engine::Engine &engine);
    explicit Options(engine::Engine &engine, Clock now = {});

    // Asked from the core once per window.
    bool isCustomClient();
    QString defaultOptionYes() { return shell::defaultOptionYes(isCustomClient()); }
    QString defaultOptionNo() { return shell::defaultOptionNo(isCustomClient()); }
    QString defaultOptionLang() { return shell::defaultOptionLang(isCustomClient()); }
    QString defaultOptionTheme() { return shell::defaultOptionTheme(isCustomClient()); }
    QString defaultOptionWhitelist() { return shell::defaultOptionWhitelist(isCustomClient()); }
    QString defaultOptionApproveMode() { return shell::defaultOptionApproveMode(isCustomClient()); }
    QString defaultOptionAccessMode() { return shell::defaultOptionAccessMode(isCustomClient()); }
    QString bool2option(const QString &key, bool on) { return shell::bool2option(key, on, isCustomClient()); }

    // Core failures reach the caller unchanged.
    QCoro::Task<bool> mainGetBoolOption(QString key);
    bool mainGetBoolOptionSync(const QString &key);
    QCoro::Task<void> mainSetBoolOption(QString key, bool on);
    bool mainGetLocalBoolOptionSync(const QString &key);
    QCoro::Task<void> mainSetLocalBoolOption(QString key, bool on);
    bool mainGetPeerBoolOptionSync(const QString &peerId, const QString &key);
    bool isOptionFixed(const QString &key);

    bool isChangeIdDisabled();
    bool isChangePermanentPasswordDisabled();
    bool isUnlockPinDisabled();
    bool whitelistNotEmpty();
    bool idWhitelistNotEmpty();

    // Whether this computer's settings may be shielded from remote input at all.
    QCoro::Task<bool> canBeBlocked();
    // Sets block to whether a remote controller moved the mouse within the
    // last 120 ms; use (when given) answering false clears it at once.
    QCoro::Task<void> shouldBeBlocked(std::shared_ptr<engine::Observable<bool>> block, BlockPredicate use = {});

private:
    QuillonImpl &bind();
    bool buildinOptionIsY(const QString &key);
    bool whitelistSet(const QString &key);

    engine::Engine &m_engine;
    Clock m_now;
    std::optional<bool> m_customClient;
};

} // namespace quillon::shell
