/*
 * Turns C message objects into C++ values and reads those values back out. A message first passes
 * through validate, which walks the whole tree and throws EngineTypeError on anything malformed;
 * read then builds the value and leans on those checks, so it must not be given an unvalidated
 * object. Plain data is copied, while external buffers are taken over in place under one flag
 * shared by the whole message. The typed accessors throw on a value of another kind, whereas
 * toVariant and debugText walk nested values of every kind.
 */
#include "engine_value.h"

#include <QStringList>

#include <atomic>
#include <limits>
#include <optional>

namespace quillon::engine {

namespace {

// Deeper than any message of the core; bounds the recursion of every reader.
constexpr int kMaxDepth = 64;

// Bytes of typed data, or nullopt when the type or the length is not one
// that a real buffer can have.
std::optional<qsizetype> bytesOfTypedData(int32_t type, intptr_t length, const void *data)
{
    const std::size_t elementSize = engine_typed_data_element_size(type);
    // A size of 0 marks an unusable type; refusing it here also keeps the division below from
    // dividing by zero.
    if (elementSize == 0 || length < 0)
        return std::nullopt;
    // Compares by division because the product itself could overflow. With 8-byte elements and a
    // 64-bit qsizetype, the longest accepted length is 1152921504606846975.
    if (static_cast<std::size_t>(length) > static_cast<std::size_t>(std::numeric_limits<qsizetype>::max()) / elementSize)
        return std::nullopt;
    // A null pointer is fine for an empty buffer, but not when there are bytes to read.
    if (length > 0 && !data)
        return std::nullopt;
    return static_cast<qsizetype>(static_cast<std::size_t>(length) * elementSize);
}

// Checks a whole message before anything of it is read into a value.
void validate(const EngineObject *object, int depth)
{
    if (!object)
        throw EngineTypeError("Can't read a null message object");
    // The outermost object has depth 0, so a leaf inside 64 nested arrays still passes and one
    // inside 65 throws.
    if (depth > kMaxDepth)
        throw EngineTypeError("Can't read a message nested deeper than " + std::to_string(kMaxDepth));
    switch (object->type) {
    case EngineObject_kNull:
    case EngineObject_kBool:
    case EngineObject_kInt32:
    case EngineObject_kInt64:
    case EngineObject_kDouble:
    // The string pointer is not examined here; read copes with a null one.
    case EngineObject_kString:
        return;
    case EngineObject_kArray: {
        const auto &array = object->value.as_array;
        if (array.length < 0 || (array.length > 0 && !array.values))
            throw EngineTypeError("Can't read an array of length " + std::to_string(array.length));
        // A null element pointer is refused by the check at the top of the recursive call, so one
        // bad element rejects the whole message.
        for (intptr_t i = 0; i < array.length; ++i)
            validate(array.values[i], depth + 1);
        return;
    }
    case EngineObject_kTypedData: {
        const auto &td = object->value.as_typed_data;
        if (!bytesOfTypedData(td.type, td.length, td.values))
            throw EngineTypeError("Can't read typed data of type " + std::to_string(td.type) + " and length " + std::to_string(td.length));
        return;
    }
    case EngineObject_kExternalTypedData: {
        const auto &ext = object->value.as_external_typed_data;
        if (!bytesOfTypedData(ext.type, ext.length, ext.data))
            throw EngineTypeError("Can't read typed data of type " + std::to_string(ext.type) + " and length " + std::to_string(ext.length));
        return;
    }
    }
    // Reached by type numbers without a case above. Since read turns unknown types into a null
    // value, this is the only place where they are reported.
    throw EngineTypeError("Can't read invalid data type " + std::to_string(static_cast<int>(object->type)));
}

} // namespace

// Reads a validated object. External data is held by owners that release
// nothing until taken is set, which happens once the whole value is built.
EngineValue EngineValue::read(const EngineObject *object, const std::shared_ptr<std::atomic<bool>> &taken)
{
    switch (object->type) {
    case EngineObject_kBool:
        return EngineValue(object->value.as_bool);
    case EngineObject_kInt32:
        return EngineValue(object->value.as_int32);
    case EngineObject_kInt64:
        return EngineValue(object->value.as_int64);
    case EngineObject_kDouble:
        return EngineValue(object->value.as_double);
    case EngineObject_kString:
        // Validation lets a null string pointer through, and it reads as empty text.
        return EngineValue(QString::fromUtf8(object->value.as_string ? object->value.as_string : ""));
    case EngineObject_kArray: {
        Array items;
        // The cast relies on validate having refused negative lengths.
        items.reserve(static_cast<std::size_t>(object->value.as_array.length));
        for (intptr_t i = 0; i < object->value.as_array.length; ++i)
            items.push_back(read(object->value.as_array.values[i], taken));
        return EngineValue(std::move(items));
    }
    case EngineObject_kTypedData: {
        const auto &td = object->value.as_typed_data;
        // Dereferenced unchecked: validate has already obtained a size from the same three
        // arguments.
        const qsizetype size = *bytesOfTypedData(td.type, td.length, td.values);
        // The bytes are copied, so the value does not depend on the sender's buffer afterwards.
        return EngineValue(TypedData{static_cast<EngineTypedDataType>(td.type),
                                     size ? QByteArray(reinterpret_cast<const char *>(td.values), size) : QByteArray()});
    }
    case EngineObject_kExternalTypedData: {
        const auto &ext = object->value.as_external_typed_data;
        ExternalData data;
        data.type = static_cast<EngineTypedDataType>(ext.type);
        data.data = reinterpret_cast<const char *>(ext.data);
        data.size = *bytesOfTypedData(ext.type, ext.length, ext.data);
        auto callback = ext.callback;
        void *peer = ext.peer;
        // Copies of the value share this owner, and the deleter runs on whichever thread drops the
        // last one. It also runs for a null data pointer, so an empty buffer still gets its
        // callback and its peer can be released.
        data.owner = std::shared_ptr<const void>(ext.data, [callback, peer, taken](const void *) {
            if (callback && taken->load())
                callback(nullptr, peer);
        });
        return EngineValue(std::move(data));
    }
    // Covers the null object, the one validated type without a case of its own.
    default:
        return EngineValue();
    }
}

EngineValue EngineValue::fromObject(const EngineObject *object)
{
    validate(object, 0);
    // Nothing is taken over unless all of it is: on a failure (no memory)
    // the sender keeps its external data and releases it itself.
    auto taken = std::make_shared<std::atomic<bool>>(false);
    EngineValue value = read(object, taken);
    // Must follow read: if read throws, the owners built so far are destroyed with the flag still
    // false and call nothing back. From here on, each owner calls its callback when its last copy
    // goes.
    taken->store(true);
    return value;
}

void EngineValue::typeError(const char *expected) const
{
    // Always throws, which is why the accessors can end with this call and no return. Asking a
    // string for a bool gives "type 'String' is not a subtype of type 'bool'".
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
    // Both integer widths are accepted and the narrower is widened, so callers need not know which
    // one was sent.
    if (auto v = std::get_if<int32_t>(&m_value))
        return *v;
    if (auto v = std::get_if<int64_t>(&m_value))
        return *v;
    typeError("int");
}

double EngineValue::toDouble() const
{
    // Integers are not converted: a value holding the int32 5 throws here.
    if (auto v = std::get_if<double>(&m_value))
        return *v;
    typeError("double");
}

// The reference points into this value, so it must not be used after the value is destroyed or
// reassigned.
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
    // A view without a copy and without a share in the owner: it is valid only while some copy of
    // this value keeps the external data alive.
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
        // Names qint64 explicitly, as int64_t can be a different C++ type of the same width on
        // some platforms.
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
        // Building from pointer and length copies the bytes, where returning the array itself
        // would share the raw view. The element type is not carried into the variant.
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
        // The default format keeps six significant digits, so 3.14159265 prints as 3.14159.
        return QString::number(std::get<double>(m_value));
    case Kind::String:
        return std::get<QString>(m_value);
    case Kind::Array: {
        QStringList items;
        // Strings are added unquoted: the integer 1, the text a and true print as [1, a, true].
        for (const auto &item : std::get<Array>(m_value))
            items.append(item.debugText());
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Kind::TypedData:
    case Kind::ExternalTypedData: {
        QStringList items;
        const QByteArray bytes = typedDataBytes();
        // Prints bytes rather than elements, and goes through unsigned char so that 0xFF shows as
        // 255 instead of -1.
        for (char byte : bytes)
            items.append(QString::number(static_cast<unsigned char>(byte)));
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    }
    return {};
}

// Both integer widths share one name, as do both forms of typed data, so error texts do not tell
// them apart.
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
