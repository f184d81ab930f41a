#include "engine_value.h"

#include <QStringList>

namespace quillon::engine {

EngineValue EngineValue::fromObject(const EngineObject *object)
{
    if (!object)
        throw EngineTypeError("Can't read a null message object");
    switch (object->type) {
    case EngineObject_kNull:
        return EngineValue();
    case EngineObject_kBool:
        return EngineValue(object->value.as_bool);
    case EngineObject_kInt32:
        return EngineValue(object->value.as_int32);
    case EngineObject_kInt64:
        return EngineValue(object->value.as_int64);
    case EngineObject_kDouble:
        return EngineValue(object->value.as_double);
    case EngineObject_kString:
        return EngineValue(QString::fromUtf8(object->value.as_string ? object->value.as_string : ""));
    case EngineObject_kArray: {
        Array items;
        items.reserve(static_cast<std::size_t>(object->value.as_array.length));
        for (intptr_t i = 0; i < object->value.as_array.length; ++i)
            items.push_back(fromObject(object->value.as_array.values[i]));
        return EngineValue(std::move(items));
    }
    case EngineObject_kTypedData: {
        const auto &td = object->value.as_typed_data;
        const auto size = static_cast<qsizetype>(td.length * engine_typed_data_element_size(td.type));
        return EngineValue(TypedData{td.type, QByteArray(reinterpret_cast<const char *>(td.values), size)});
    }
    case EngineObject_kExternalTypedData: {
        const auto &ext = object->value.as_external_typed_data;
        ExternalData data;
        data.type = ext.type;
        data.data = reinterpret_cast<const char *>(ext.data);
        data.size = static_cast<qsizetype>(ext.length * engine_typed_data_element_size(ext.type));
        auto callback = ext.callback;
        void *peer = ext.peer;
        data.owner = std::shared_ptr<const void>(ext.data, [callback, peer](const void *) {
            if (callback)
                callback(nullptr, peer);
        });
        return EngineValue(std::move(data));
    }
    }
    throw EngineTypeError("Can't read invalid data type " + std::to_string(static_cast<int>(object->type)));
}

void EngineValue::typeError(const char *expected) const
{
    throw EngineTypeError(QStringLiteral("type '%1' is not a subtype of type '%2'")
                              .arg(kindName(kind()), QLatin1String(expected))
                              .toStdString());
}

bool EngineValue::toBool() const
{
    if (auto v = std::get_if<bool>(&m_value))
        return *v;
    typeError("bool");
}

int64_t EngineValue::toInteger() const
{
    if (auto v = std::get_if<int32_t>(&m_value))
        return *v;
    if (auto v = std::get_if<int64_t>(&m_value))
        return *v;
    typeError("int");
}

double EngineValue::toDouble() const
{
    if (auto v = std::get_if<double>(&m_value))
        return *v;
    typeError("double");
}

const QString &EngineValue::toText() const
{
    if (auto v = std::get_if<QString>(&m_value))
        return *v;
    typeError("String");
}

const EngineValue::Array &EngineValue::toArray() const
{
    if (auto v = std::get_if<Array>(&m_value))
        return *v;
    typeError("List");
}

EngineTypedDataType EngineValue::typedDataType() const
{
    if (auto v = std::get_if<TypedData>(&m_value))
        return v->type;
    if (auto v = std::get_if<ExternalData>(&m_value))
        return v->type;
    typeError("TypedData");
}

QByteArray EngineValue::typedDataBytes() const
{
    if (auto v = std::get_if<TypedData>(&m_value))
        return v->bytes;
    if (auto v = std::get_if<ExternalData>(&m_value))
        return QByteArray::fromRawData(v->data, v->size);
    typeError("TypedData");
}

QVariant EngineValue::toVariant() const
{
    switch (kind()) {
    case Kind::Null:
        return {};
    case Kind::Bool:
        return std::get<bool>(m_value);
    case Kind::Int32:
        return std::get<int32_t>(m_value);
    case Kind::Int64:
        return QVariant::fromValue<qint64>(std::get<int64_t>(m_value));
    case Kind::Double:
        return std::get<double>(m_value);
    case Kind::String:
        return std::get<QString>(m_value);
    case Kind::Array: {
        QVariantList list;
        for (const auto &item : std::get<Array>(m_value))
            list.append(item.toVariant());
        return list;
    }
    case Kind::TypedData:
    case Kind::ExternalTypedData:
    {
        // A deep copy: external data must not outlive its owner.
        const QByteArray bytes = typedDataBytes();
        return QByteArray(bytes.constData(), bytes.size());
    }
    }
    return {};
}

QString EngineValue::debugText() const
{
    switch (kind()) {
    case Kind::Null:
        return QStringLiteral("null");
    case Kind::Bool:
        return std::get<bool>(m_value) ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Int32:
    case Kind::Int64:
        return QString::number(toInteger());
    case Kind::Double:
        return QString::number(std::get<double>(m_value));
    case Kind::String:
        return std::get<QString>(m_value);
    case Kind::Array: {
        QStringList items;
        for (const auto &item : std::get<Array>(m_value))
            items.append(item.debugText());
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Kind::TypedData:
    case Kind::ExternalTypedData: {
        QStringList items;
        const QByteArray bytes = typedDataBytes();
        for (char byte : bytes)
            items.append(QString::number(static_cast<unsigned char>(byte)));
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    }
    return {};
}

QString EngineValue::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Null:
        return QStringLiteral("Null");
    case Kind::Bool:
        return QStringLiteral("bool");
    case Kind::Int32:
    case Kind::Int64:
        return QStringLiteral("int");
    case Kind::Double:
        return QStringLiteral("double");
    case Kind::String:
        return QStringLiteral("String");
    case Kind::Array:
        return QStringLiteral("List");
    case Kind::TypedData:
    case Kind::ExternalTypedData:
        return QStringLiteral("TypedData");
    }
    return QStringLiteral("unknown");
}

} // namespace quillon::engine
