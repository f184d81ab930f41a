// A JSON object text whose members keep the order they are given in, for
// the messages whose key order is part of their format (Qt's objects sort
// their keys). Each key and value is written by Qt's JSON writer.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <initializer_list>
#include <utility>

namespace quillon::engine {

using OrderedMembers = QList<std::pair<QString, QJsonValue>>;

// Compact; an undefined value leaves its member out.
QByteArray orderedJson(const OrderedMembers &members);
QByteArray orderedJson(std::initializer_list<std::pair<QString, QJsonValue>> members);

} // namespace quillon::engine
