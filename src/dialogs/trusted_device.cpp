/*
 * Decodes the core's JSON list of trusted devices and words the time each has left. The list is
 * fetched as text, each entry is turned into a record with strict type checks, and the result is
 * sorted by time. One bad field fails the whole list through a single exception type, whose
 * message gains the entry's index on the way up.
 */
#include "dialogs/trusted_device.h"

#include "bridge/core_result_forms.h"
#include "bridge/quillon_impl.h"
#include "dialogs/dialog_helpers.h"
#include "ui/translate.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace quillon::dialogs {

namespace {

constexpr double kMsPerDay = 86'400'000.0;

// Being noreturn, it lets callers use the checked value right after the test.
[[noreturn]] void failList(const QString &text)
{
    throw TrustedDeviceListError(text.toStdString());
}

qint64 deviceInteger(const QJsonObject &map, QLatin1String key)
{
    const auto value = forms::jsonInteger(map.value(key));
    if (!value)
        failList(QStringLiteral("\"%1\" is not a whole number").arg(key));
    return *value;
}

QString deviceText(const QJsonObject &map, QLatin1String key)
{
    const QJsonValue value = map.value(key);
    if (!value.isString())
        failList(QStringLiteral("\"%1\" is not a text").arg(key));
    return value.toString();
}

} // namespace

TrustedDevice TrustedDevice::fromJson(const QJsonObject &map)
{
    TrustedDevice device;
    const QJsonValue record = map.value(QLatin1String("record_id"));
    if (!record.isArray())
        failList(QStringLiteral("\"record_id\" is not a list of bytes"));
    // The range check comes before the narrowing to char, so each number fits one byte: 200 is
    // kept as 0xC8, while 256 or -1 fails the list.
    for (const QJsonValue &byte : record.toArray()) {
        const auto value = forms::jsonInteger(byte);
        if (!value || *value < 0 || *value > 255)
            failList(QStringLiteral("\"record_id\" is not a list of bytes"));
        device.recordId.append(char(*value));
    }
    device.time = deviceInteger(map, QLatin1String("time"));
    device.expiresAt = deviceInteger(map, QLatin1String("expires_at"));
    device.id = deviceText(map, QLatin1String("id"));
    device.name = deviceText(map, QLatin1String("name"));
    device.platform = deviceText(map, QLatin1String("platform"));
    return device;
}

QList<TrustedDevice> TrustedDevice::parseList(const QString &text)
{
    QString error;
    const auto object = forms::jsonObject(text, &error);
    if (!object)
        failList(QStringLiteral("Invalid list of trusted devices: ") + error);
    const QJsonValue list = object->value(QLatin1String("devices"));
    if (!list.isArray())
        failList(QStringLiteral("Invalid list of trusted devices: no \"devices\""));
    QList<TrustedDevice> devices;
    const QJsonArray items = list.toArray();
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!items[i].isObject())
            failList(QStringLiteral("Invalid trusted device %1: not an object").arg(i));
        // Caught only to add the zero-based index: a second entry without "id" reads: Invalid
        // trusted device 1: "id" is not a text.
        try {
            devices.append(fromJson(items[i].toObject()));
        } catch (const TrustedDeviceListError &bad) {
            failList(QStringLiteral("Invalid trusted device %1: %2").arg(i).arg(QString::fromStdString(bad.what())));
        }
    }
    // Stable, so devices with equal times keep the core's order.
    std::stable_sort(devices.begin(), devices.end(), [](const TrustedDevice &a, const TrustedDevice &b) { return a.time > b.time; });
    return devices;
}

QCoro::Task<QList<TrustedDevice>> TrustedDevice::get(engine::Engine &engine)
{
    const QString text = co_await coreOf(engine).mainGetTrustedDevices();
    co_return parseList(text);
}

QString TrustedDevice::daysRemaining(engine::Engine &engine, qint64 nowMs) const
{
    if (expiresAt == 0)
        return shell::translate(engine, QStringLiteral("Forever"));
    // With 129,600,000 ms left this is 1.5, shown as "2". Ten hours left is about 0.42 and shows
    // "0" although the trust has not yet expired.
    const double days = double(expiresAt - nowMs) / kMsPerDay;
    if (days < 0)
        return QStringLiteral("0");
    // floor(d + 0.5): a half rounds up.
    return QString::number(qint64(std::floor(days + 0.5)));
}

} // namespace quillon::dialogs
