/*
 * Puts the braces, colons and commas of the object in place itself and leaves the quoting and
 * escaping to Qt.
 */
#include "engine/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quillon::engine {

namespace {

// One value as Qt writes it: inside a one-element array, then unwrapped.
QByteArray valueJson(const QJsonValue &value)
{
    // The document takes an array or object, not a bare value: ["a"] loses its first and last
    // character and leaves "a".
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

} // namespace

QByteArray orderedJson(const OrderedMembers &members)
{
    QByteArray out = "{";
    for (const auto &[key, value] : members) {
        if (value.isUndefined())
            continue;
        // Tests what is written, not the position, so a skipped first member leaves no stray
        // comma.
        if (out.size() > 1)
            out += ',';
        out += valueJson(key) + ':' + valueJson(value);
    }
    out += '}';
    return out;
}

QByteArray orderedJson(std::initializer_list<std::pair<QString, QJsonValue>> members)
{
    return orderedJson(OrderedMembers(members));
}

} // namespace quillon::engine
