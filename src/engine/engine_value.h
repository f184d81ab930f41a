// The app-side copy of an engine message object.
#pragma once

#include <quillon/engine_object.h>

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

namespace quillon::engine {

// Raised when a value is not of the kind its reader expects.
class EngineTypeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class EngineValue
{
public:
    enum class Kind { Null, Bool, Int32, Int64, Double, String, Array, TypedData, ExternalTypedData };

    struct TypedData
    {
        EngineTypedDataType type = EngineTypedData_kUint8;
        QByteArray bytes;
    };
    // Data taken over without a copy; the core's release callback runs when
    // the last copy of this value goes away.
    struct ExternalData
    {
        EngineTypedDataType type = EngineTypedData_kUint8;
        std::shared_ptr<const void> owner;
        const char *data = nullptr;
        qsizetype size = 0; // in bytes
    };
    using Array = std::vector<EngineValue>;

    EngineValue() = default;
    explicit EngineValue(bool value) : m_value(value) {}
    explicit EngineValue(int32_t value) : m_value(value) {}
    explicit EngineValue(int64_t value) : m_value(value) {}
    explicit EngineValue(double value) : m_value(value) {}
    explicit EngineValue(QString value) : m_value(std::move(value)) {}
    explicit EngineValue(Array value) : m_value(std::move(value)) {}
    explicit EngineValue(TypedData value) : m_value(std::move(value)) {}
    explicit EngineValue(ExternalData value) : m_value(std::move(value)) {}

    // Deep copy of a message object. External typed data is taken over.
    // The whole object is checked first (kinds, element types, lengths,
    // nesting): EngineTypeError for one that is not valid, and then
    // nothing is taken over.
    static EngineValue fromObject(const EngineObject *object);

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isInteger() const { return kind() == Kind::Int32 || kind() == Kind::Int64; }

    // Typed readers; each throws EngineTypeError on another kind.
    bool toBool() const;
    int64_t toInteger() const;
    double toDouble() const;
    const QString &toText() const;
    const Array &toArray() const;
    EngineTypedDataType typedDataType() const;
    QByteArray typedDataBytes() const; // typed or external typed data; no copy for external data

    // Any value as a QVariant (null becomes an invalid QVariant).
    QVariant toVariant() const;
    // For error texts and logs.
    QString debugText() const;
    static QString kindName(Kind kind);

private:
    [[noreturn]] void typeError(const char *expected) const;
    static EngineValue read(const EngineObject *object, const std::shared_ptr<std::atomic<bool>> &taken);

    std::variant<std::monostate, bool, int32_t, int64_t, double, QString, Array, TypedData, ExternalData> m_value;
};

} // namespace quillon::engine
