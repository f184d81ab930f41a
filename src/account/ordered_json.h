// JSON objects whose keys keep the order they were given in, for the records
// and reports whose key order is part of their format (Qt's objects sort
// their keys).
#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace quillon::account {

using OrderedJson = nlohmann::ordered_json;

// A text as a JSON string, an absent one as null.
inline OrderedJson jsonString(const QString &text)
{
    return text.toStdString();
}
inline OrderedJson jsonString(const std::optional<QString> &text)
{
    return text ? jsonString(*text) : OrderedJson(nullptr);
}

// Compact, UTF-8, with only what JSON must escape escaped.
inline QByteArray jsonBytes(const OrderedJson &value)
{
    return QByteArray::fromStdString(value.dump());
}

} // namespace quillon::account
