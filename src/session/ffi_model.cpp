#include "session/ffi_model.h"

#include "session/cursor_model.h"
#include "session/ffi.h"
#include "session/image_model.h"
#include "session/session_flag_models.h"
#include "session/session_log.h"

#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "ui/overlay_dialog_manager.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quillon::session {

namespace {

// A "displays" value: the JSON text of a list of display objects.
std::optional<QList<Display>> displaysOf(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8());
    if (!document.isArray())
        return std::nullopt;
    QList<Display> displays;
    for (const QJsonValue &entry : document.array())
        displays.append(Display::fromEvent(entry.toObject()));
    return displays;
}

void cancel(std::shared_ptr<SessionTimer> &timer)
{
    if (timer)
        timer->cancel();
    timer.reset();
}

} // namespace

FfiModel::FfiModel(engine::Engine &engine, std::weak_ptr<FFI> parent, QString sessionId)
    : m_engine(engine)
    , m_parent(std::move(parent))
    , m_sessionId(std::move(sessionId))
    , m_permissions(std::make_shared<Permissions>())
{
    clear();
    // One map: the cached copy always shows the current grants.
    cachedPeerData.permissions = m_permissions;
}

FfiModel::~FfiModel()
{
    // Timers still pending find nothing to act on.
    for (auto *timer : {&pendingMonitorRestoreTimer, &reconnectTimer, &restartReconnectTimer, &waitingTimer, &screenshotTimer})
        cancel(*timer);
}

void FfiModel::clear()
{
    pi = PeerInfo();
    selectedMonitor.reset();
    cancelPendingMonitorRestore();
    secure.reset();
    direct.reset();
    cancel(reconnectTimer);
    resetRestartReconnectState();
    clearPermissions();
    cancel(waitingTimer);
    cancel(screenshotTimer);
}

QCoro::Task<void> FfiModel::handlePeerInfo(QJsonObject event, QString peerId, bool cached)
{
    Q_UNUSED(peerId)
    Q_UNUSED(cached)
    auto session = m_parent.lock();
    if (session)
        session->chatModel->voiceCallStatus.set(cm::VoiceCallStatus::notStarted);
    QJsonObject info = event;
    info.remove(QStringLiteral("resolutions"));
    cachedPeerData.peerInfo = info;
    if (session)
        session->dialogManager().dismissAll();
    pi.version = event.value(QLatin1String("version")).toString();
    pi.username = event.value(QLatin1String("username")).toString();
    pi.hostname = event.value(QLatin1String("hostname")).toString();
    pi.platform = event.value(QLatin1String("platform")).toString();
    pi.sasEnabled = event.value(QLatin1String("sas_enabled")).toString() == QLatin1String("true");
    bool ok = false;
    const int current = event.value(QLatin1String("current_display")).toString().toInt(&ok);
    if (ok) {
        if (pi.primaryDisplay == -1)
            pi.primaryDisplay = current;
        pi.currentDisplay = current;
    }
    const ConnType kind = session ? session->connType() : ConnType::defaultConn;
    if (kind == ConnType::fileTransfer) {
        if (session)
            session->fileModel->onReady();
    } else if (kind == ConnType::terminal) {
        if (session) {
            for (const auto &[id, terminal] : session->terminalModels())
                terminal->onReady();
        }
    } else if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
        if (const auto displays = displaysOf(event.value(QLatin1String("displays")))) {
            pi.displays = *displays;
            if (!displays->isEmpty()) {
                reconnectDelaySeconds = 1;
                resetRestartReconnectState();
                waitingForFirstImage.set(true);
                waitingAfterRenderSwitch = false;
            }
        }
    }
    pi.isSet->set(true);
    notifyListeners();
    co_return;
}

QCoro::Task<void> FfiModel::handleSyncPeerInfo(QJsonObject event, QString sessionId, QString peerId)
{
    Q_UNUSED(sessionId)
    Q_UNUSED(peerId)
    const QJsonValue value = event.value(QLatin1String("displays"));
    if (!value.isUndefined()) {
        cachedPeerData.peerInfo.insert(QStringLiteral("displays"), value);
        if (const auto displays = displaysOf(value))
            pi.displays = *displays;
    }
    notifyListeners();
    co_return;
}

QCoro::Task<void> FfiModel::handlePlatformAdditions(QJsonObject event)
{
    const QJsonValue value = event.value(QLatin1String("platform_additions"));
    if (!value.isString() || value.toString().isEmpty())
        co_return;
    const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8());
    if (!document.isObject()) {
        qCWarning(lcSession) << "Failed to decode platformAdditions " << value.toString();
        co_return;
    }
    const QJsonObject additions = document.object();
    for (auto it = additions.begin(); it != additions.end(); ++it)
        pi.platformAdditions.insert(it.key(), it.value());
    for (const char *key : {"quillon_virtual_displays", "amyuni_virtual_displays"}) {
        if (!additions.contains(QLatin1String(key)))
            pi.platformAdditions.remove(QLatin1String(key));
    }
    cachedPeerData.peerInfo.insert(QStringLiteral("platform_additions"),
                                   QString::fromUtf8(QJsonDocument(pi.platformAdditions).toJson(QJsonDocument::Compact)));
}

QCoro::Task<void> FfiModel::handleCachedPeerData(CachedPeerData data, QString peerId)
{
    handleMsgBox(QJsonObject{{QStringLiteral("type"), QStringLiteral("success")},
                             {QStringLiteral("title"), QStringLiteral("Successful")},
                             {QStringLiteral("text"), QStringLiteral("Connected, waiting for image...")},
                             {QStringLiteral("link"), QString()}},
                 m_sessionId);
    updatePrivacyMode(m_sessionId, peerId);
    setConnectionType(peerId, data.secure, data.direct, data.streamType);
    const std::shared_ptr<FfiModel> self = shared_from_this();
    co_await handlePeerInfo(data.peerInfo, peerId, true);
    if (!data.lastCursorId.isEmpty()) {
        updateLastCursorId(data.lastCursorId);
        handleCursorId(data.lastCursorId);
    }
}

void FfiModel::handleSwitchDisplay(const QJsonObject &event, const QString &sessionId, const QString &peerId)
{
    Q_UNUSED(event)
    Q_UNUSED(sessionId)
    Q_UNUSED(peerId)
}

QCoro::Task<void> FfiModel::handleCursorData(QString id, int64_t hotx, int64_t hoty, int64_t width, int64_t height, QByteArray colors)
{
    cachedPeerData.lastCursorId = QJsonObject{{QStringLiteral("id"), id}};
    auto session = m_parent.lock();
    if (!session)
        co_return;
    const std::shared_ptr<CursorModel> cursor = session->cursorModel;
    session.reset();
    cursor->id = id;
    co_await cursor->updateCursorData(std::move(id), hotx, hoty, width, height, std::move(colors));
}

void FfiModel::updateLastCursorId(const QJsonObject &event)
{
    if (auto session = m_parent.lock())
        session->cursorModel->id = event.value(QLatin1String("id")).toString();
}

void FfiModel::handleCursorId(const QJsonObject &event)
{
    cachedPeerData.lastCursorId = event;
    if (auto session = m_parent.lock())
        session->cursorModel->updateCursorId(event);
}

void FfiModel::handleMsgBox(const QJsonObject &event, const QString &sessionId)
{
    Q_UNUSED(sessionId)
    qCDebug(lcSession).noquote() << QStringLiteral("msgbox ") + event.value(QLatin1String("type")).toString();
}

void FfiModel::handleToast(const QJsonObject &event)
{
    Q_UNUSED(event)
}

void FfiModel::cancelMsgBox(const QJsonObject &event, const QString &sessionId)
{
    auto session = m_parent.lock();
    if (!session)
        return;
    session->dialogManager().dismissByTag(sessionId + QLatin1Char('-') + event.value(QLatin1String("tag")).toString());
}

void FfiModel::resetRestartReconnectState()
{
    cancel(restartReconnectTimer);
}

void FfiModel::updatePermission(const QJsonObject &event, const QString &peerId)
{
    Q_UNUSED(peerId)
    for (auto it = event.begin(); it != event.end(); ++it) {
        if (it.key() == QLatin1String("name") || it.key().isEmpty())
            continue;
        m_permissions->insert(it.key(), it.value().toString() == QLatin1String("true"));
    }
    QStringList grants;
    for (auto it = m_permissions->cbegin(); it != m_permissions->cend(); ++it)
        grants.append(it.key() + QLatin1Char(':') + (it.value() ? QStringLiteral("true") : QStringLiteral("false")));
    qCInfo(lcSession).noquote() << QStringLiteral("updatePermission: {") + grants.join(QStringLiteral(", ")) + QLatin1Char('}');
    notifyListeners();
}

void FfiModel::setPermissions(const Permissions &permissions)
{
    *m_permissions = permissions;
}

void FfiModel::clearPermissions()
{
    m_permissions->clear();
}

void FfiModel::setConnectionType(const QString &peerId, bool isSecure, bool isDirect, const QString &streamType)
{
    Q_UNUSED(peerId)
    secure = isSecure;
    direct = isDirect;
    cachedPeerData.secure = isSecure;
    cachedPeerData.direct = isDirect;
    cachedPeerData.streamType = streamType;
}

void FfiModel::updatePrivacyMode(const QString &sessionId, const QString &peerId)
{
    Q_UNUSED(sessionId)
    Q_UNUSED(peerId)
    notifyListeners();
}

void FfiModel::updateBlockInputState(const QJsonObject &event, const QString &peerId)
{
    Q_UNUSED(event)
    Q_UNUSED(peerId)
    notifyListeners();
}

void FfiModel::handleMultipleWindowsSession(const QJsonObject &event, const QString &sessionId)
{
    Q_UNUSED(event)
    Q_UNUSED(sessionId)
}

void FfiModel::handlePortableServiceRunning(const QJsonObject &event)
{
    auto session = m_parent.lock();
    if (!session)
        return;
    session->elevationModel->portableServiceRunning = event.value(QLatin1String("running")).toString() == QLatin1String("true");
    session->elevationModel->notifyListeners();
}

void FfiModel::onUrlSchemeReceived(const QJsonObject &event)
{
    Q_UNUSED(event)
}

void FfiModel::handleSyncPeerOption(const QJsonObject &event, const QString &peerId)
{
    Q_UNUSED(event)
    Q_UNUSED(peerId)
}

void FfiModel::handleFollowCurrentDisplay(const QJsonObject &event, const QString &sessionId, const QString &peerId)
{
    Q_UNUSED(event)
    Q_UNUSED(sessionId)
    Q_UNUSED(peerId)
}

void FfiModel::handleUseTextureRender(const QJsonObject &event, const QString &sessionId)
{
    Q_UNUSED(event)
    Q_UNUSED(sessionId)
}

void FfiModel::handlePrinterRequest(const QJsonObject &event, const QString &sessionId)
{
    Q_UNUSED(event)
    Q_UNUSED(sessionId)
}

void FfiModel::handleScreenshot(const QJsonObject &event, const QString &sessionId)
{
    Q_UNUSED(event)
    Q_UNUSED(sessionId)
}

void FfiModel::cancelPendingMonitorRestore()
{
    cancel(pendingMonitorRestoreTimer);
    pendingMonitorRestore.reset();
}

void FfiModel::stopPendingMonitorRestoreTimer()
{
    cancel(pendingMonitorRestoreTimer);
}

std::optional<int> FfiModel::takePendingMonitorRestore()
{
    const std::optional<int> target = pendingMonitorRestore;
    cancelPendingMonitorRestore();
    return target;
}

} // namespace quillon::session
