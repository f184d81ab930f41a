/*
 * Moves the system cursor by a relative offset when the app calls bumpMouse. The installed handler
 * passes each call to handleHostCall, which takes the offset from bumpOffset and adds it to the
 * position a CursorControl reports. QtCursorControl is the control that works through QCursor.
 */
#include "host_channel.h"

#include "engine/method_channel.h"

#include <QCursor>
#include <QVariantList>
#include <QVariantMap>

namespace tavelin::runner {

namespace {

int offsetValue(const QVariant &value)
{
    // A 64-bit integer or a double is not an offset, whatever its value.
    return value.typeId() == QMetaType::Int ? value.toInt() : 0;
}

} // namespace

std::optional<QPoint> QtCursorControl::position()
{
    return QCursor::pos();
}

void QtCursorControl::setPosition(const QPoint &position)
{
    QCursor::setPos(position);
}

QPoint bumpOffset(const QVariant &arguments)
{
    if (arguments.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = arguments.toMap();
        // A missing key yields an invalid value and so 0: a map with only dx = 5 gives (5, 0).
        return {offsetValue(map.value(QStringLiteral("dx"))), offsetValue(map.value(QStringLiteral("dy")))};
    }
    if (arguments.typeId() == QMetaType::QVariantList) {
        const QVariantList list = arguments.toList();
        return {list.size() > 0 ? offsetValue(list.at(0)) : 0, list.size() > 1 ? offsetValue(list.at(1)) : 0};
    }
    return {};
}

QCoro::Task<QVariant> handleHostCall(CursorControl &cursor, QString method, QVariant arguments)
{
    if (method != QLatin1String("bumpMouse"))
        throw quillon::engine::MethodNotImplemented(method);
    const QPoint offset = bumpOffset(arguments);
    const std::optional<QPoint> position = cursor.position();
    // Without a position there is nothing to add to; false tells the app that the cursor stayed
    // put. Otherwise (100, 50) with offset (-10, 5) becomes (90, 55).
    if (!position)
        co_return QVariant(false);
    cursor.setPosition(*position + offset);
    co_return QVariant(true);
}

void openHostChannel(quillon::engine::MethodChannel &channel, CursorControl &cursor)
{
    channel.setMethodCallHandler([&cursor](const QString &method, const QVariant &arguments) {
        return handleHostCall(cursor, method, arguments);
    });
}

} // namespace tavelin::runner
