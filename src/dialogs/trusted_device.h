// One device this computer trusts to skip the second factor, as the core
// lists it.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <stdexcept>

namespace quillon::engine {
class Engine;
}

namespace quillon::dialogs {

// A device list that cannot be read: what() is the text to show.
struct TrustedDeviceListError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct TrustedDevice
{
    QByteArray recordId; // the core's key of the record
    qint64 time = 0;
    qint64 expiresAt = 0; // milliseconds since 1970 UTC; 0: never expires
    QString id;
    QString name;
    QString platform;

    bool operator==(const TrustedDevice &) const = default;

    // Every key must be there with its type ("record_id" a list of bytes);
    // throws TrustedDeviceListError otherwise.
    static TrustedDevice fromJson(const QJsonObject &map);
    // The core's list, newest first; throws when any part of it does not
    // read (a core failure as the core's error, a bad list as
    // TrustedDeviceListError): a partial list would hide devices.
    static QCoro::Task<QList<TrustedDevice>> get(engine::Engine &engine);
    // The decoding step of get().
    static QList<TrustedDevice> parseList(const QString &text);

    // "Forever" (translated) when it never expires, "0" once expired, else
    // the days left rounded to the nearest whole day (a half rounds up).
    QString daysRemaining(engine::Engine &engine, qint64 nowMs) const;
};

} // namespace quillon::dialogs
