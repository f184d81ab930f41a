/*
 * Keeps a session's connection figures and the switch for showing them, and notifies listeners
 * after updates. Reports go through updateQualityStatus, where textField and rateText turn JSON
 * fields into texts and throw on a wrong kind, which skips the notification. The session is held
 * weakly and locked for each use, since it may already be gone.
 */
#include "session/quality_monitor_model.h"

#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/session_log.h"

#include "bridge/quillon_impl.h"

#include <QJsonDocument>
#include <QStringList>

#include <stdexcept>

namespace quillon::session {

namespace {

// The field as a text: absent is empty, any other kind is an error.
QString textField(const QJsonObject &event, const char *key)
{
    const QJsonValue value = event.value(QLatin1String(key));
    if (value.isUndefined())
        return {};
    if (!value.isString())
        throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
    return value.toString();
}

// Whole rates lose their fraction, so 30.0 becomes "30" while 29.5 stays "29.5". A text passes
// through unchanged.
QString rateText(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        return number == double(qint64(number)) ? QString::number(qint64(number)) : QString::number(number);
    }
    if (value.isString())
        return value.toString();
    throw std::invalid_argument("a frame rate is neither a number nor a text");
}

} // namespace

void QualityMonitorModel::checkShowQualityMonitor(const QString &sessionId)
{
    auto session = m_parent.lock();
    if (!session)
        return;
    bool show = false;
    // A failed read keeps the last known setting instead of hiding or showing the figures on a
    // guess.
    try {
        show = session->core().sessionGetToggleOptionSync(sessionId, QStringLiteral("show-quality-monitor"));
    } catch (const std::exception &e) {
        qCWarning(lcSession) << "the quality monitor setting cannot be read:" << e.what();
        return;
    }
    if (show == m_show)
        return;
    m_show = show;
    notifyListeners();
}

void QualityMonitorModel::updateQualityStatus(const QJsonObject &event)
{
    try {
        // Pairs each event key with a pointer to its member, so one loop fills them all. An absent
        // or empty text keeps the earlier figure.
        const struct
        {
            const char *key;
            std::optional<QString> QualityMonitorData::*field;
        } texts[] = {
            {"speed", &QualityMonitorData::speed},
            {"delay", &QualityMonitorData::delay},
            {"target_bitrate", &QualityMonitorData::targetBitrate},
            {"codec_format", &QualityMonitorData::codecFormat},
            {"chroma", &QualityMonitorData::chroma},
        };
        for (const auto &entry : texts) {
            const QString value = textField(event, entry.key);
            if (!value.isEmpty())
                m_data.*entry.field = value;
        }
        const QString fps = textField(event, "fps");
        if (!fps.isEmpty()) {
            // The field is a text that itself holds a JSON object, with display indexes as keys,
            // so it needs a second parse.
            const QJsonDocument document = QJsonDocument::fromJson(fps.toUtf8());
            if (!document.isObject())
                throw std::invalid_argument("\"fps\" is not a JSON object");
            const QJsonObject rates = document.object();
            auto session = m_parent.lock();
            if (!session) {
                m_data.fps.reset();
            } else {
                const PeerInfo &pi = session->ffiModel->pi;
                // At -1 the rates of all displays are joined in index order, with 0 for a missing
                // one: two displays and {"0":30} give "30 0". Otherwise only the current display's
                // rate is taken, and fps keeps its old text when the object has no such key.
                if (pi.currentDisplay == -1 && !rates.isEmpty()) {
                    QStringList all;
                    for (qsizetype display = 0; display < pi.displays.size(); ++display) {
                        const QJsonValue rate = rates.value(QString::number(display));
                        all.append(rate.isUndefined() ? QStringLiteral("0") : rateText(rate));
                    }
                    m_data.fps = all.join(QLatin1Char(' '));
                } else if (const QJsonValue rate = rates.value(QString::number(pi.currentDisplay)); !rate.isUndefined()) {
                    m_data.fps = rateText(rate);
                }
            }
        }
    } catch (const std::exception &) {
        // A malformed report is dropped quietly: the next one comes within a second.
        return;
    }
    notifyListeners();
}

} // namespace quillon::session
