/*
 * Converts call arguments into the core's wire structures and opens the ports its replies arrive
 * on. Text is first turned into UTF-8 or id bytes, then copied into lists that the core's own
 * exported allocators create. A reply is tracked by a PendingReply shared between the port's
 * callback, which holds it weakly, and whoever awaits it.
 */
#include "quillon_platform.h"

#include <QRegularExpression>

#include <cstring>
#include <string_view>

namespace quillon {

QuillonPlatform::QuillonPlatform(engine::Engine &engine, QuillonWire::SymbolLookup lookup)
    : m_engine(engine)
    , m_wire(std::move(lookup))
{
}

std::optional<QByteArray> QuillonPlatform::optTextBytes(const std::optional<QString> &text)
{
    return text ? std::optional(text->toUtf8()) : std::nullopt;
}

QByteArray QuillonPlatform::sessionIdBytes(const QString &uuid)
{
    static const QRegularExpression rfc4122(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"),
        QRegularExpression::CaseInsensitiveOption);
    // The nil id needs its own test because its version digit is 0, which the pattern does not
    // accept.
    static const QString nil = QStringLiteral("00000000-0000-0000-0000-000000000000");
    if (uuid != nil && !rfc4122.match(uuid).hasMatch())
        throw WireFormatError(QStringLiteral("Invalid session id: '%1' is not an RFC 4122 UUID").arg(uuid).toStdString());
    QString hex = uuid;
    hex.remove(QLatin1Char('-'));
    // Without its hyphens the id is 32 hex digits, which become 16 raw bytes; upper and lower case
    // give the same result.
    return QByteArray::fromHex(hex.toLatin1());
}

QList<QByteArray> QuillonPlatform::textListBytes(const QStringList &texts)
{
    QList<QByteArray> out;
    out.reserve(texts.size());
    for (const QString &text : texts)
        out.append(text.toUtf8());
    return out;
}

wire_uint_8_list *QuillonPlatform::newText(const QByteArray &bytes)
{
    auto alloc = m_wire.resolveAs<new_uint_8_list_0_fn>(SupportExport::NewUint8List);
    wire_uint_8_list *list = alloc(static_cast<int32_t>(bytes.size()));
    // An empty text still yields an allocated list of length 0; only the copy is skipped.
    if (!bytes.isEmpty())
        std::memcpy(list->ptr, bytes.constData(), static_cast<size_t>(bytes.size()));
    return list;
}

wire_uint_8_list *QuillonPlatform::newOptText(const std::optional<QByteArray> &bytes)
{
    // Null stands for an absent value, which keeps it distinct from an empty text.
    return bytes ? newText(*bytes) : nullptr;
}

wire_StringList *QuillonPlatform::newTextList(const QList<QByteArray> &texts)
{
    auto alloc = m_wire.resolveAs<new_StringList_0_fn>(SupportExport::NewStringList);
    wire_StringList *list = alloc(static_cast<int32_t>(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i)
        list->ptr[i] = newText(texts[i]);
    return list;
}

wire_int_32_list *QuillonPlatform::newI32List(const QList<int32_t> &numbers)
{
    auto alloc = m_wire.resolveAs<new_int_32_list_0_fn>(SupportExport::NewInt32List);
    wire_int_32_list *list = alloc(static_cast<int32_t>(numbers.size()));
    // The allocator counts elements but memcpy counts bytes: 3 numbers are 12 bytes.
    if (!numbers.isEmpty())
        std::memcpy(list->ptr, numbers.constData(), static_cast<size_t>(numbers.size()) * sizeof(int32_t));
    return list;
}

std::shared_ptr<QuillonPlatform::PendingReply> QuillonPlatform::openReply(const ops::Descriptor &op)
{
    auto pending = std::make_shared<PendingReply>();
    engine::Engine *engine = &m_engine;
    ++*m_pending;
    pending->port = engine->openPort(QString::fromLatin1(op.name), [engine, count = m_pending, weak = std::weak_ptr(pending)](EngineValue &&message) {
        // Counted down before the weak pointer is tested, so a reply that nobody awaits any more
        // still leaves the pending count right.
        --*count;
        auto pending = weak.lock();
        if (!pending)
            return;
        // A single-reply port closes with its first message.
        engine->closePort(pending->port);
        pending->message = std::move(message);
        // If no one waits yet, the message simply stays stored. Otherwise the handle is cleared
        // before resuming, so it cannot be resumed twice, and the local shared pointer keeps the
        // reply alive meanwhile.
        if (pending->waiter)
            std::exchange(pending->waiter, nullptr).resume();
    });
    return pending;
}

// Looks up the allocators an operation's arguments will need without allocating anything. A text
// list needs two, one for the list and one for its elements, as newTextList shows; types not named
// here need none.
void QuillonPlatform::resolveAllocators(const ops::Descriptor &op)
{
    for (int i = 0; i < op.argCount; ++i) {
        const std::string_view type = op.argTypes[i];
        if (type == "text" || type == "utf8" || type == "opt_text" || type == "session_id") {
            m_wire.resolve(SupportExport::NewUint8List);
        } else if (type == "text_list") {
            m_wire.resolve(SupportExport::NewStringList);
            m_wire.resolve(SupportExport::NewUint8List);
        } else if (type == "i32_list") {
            m_wire.resolve(SupportExport::NewInt32List);
        }
    }
}

void QuillonPlatform::freeSyncReturn(WireSyncReturn record) noexcept
{
    if (!record)
        return;
    try {
        m_wire.resolveAs<free_WireSyncReturn_fn>(SupportExport::FreeWireSyncReturn)(record);
    } catch (const std::exception &) {
        // Without the export the record cannot be released; nothing else to do.
    }
}

QVariant QuillonPlatform::callSite(const ops::Descriptor &op)
{
    // An operation named "abc" gives "at wire_abc".
    return QStringLiteral("at wire_%1").arg(QLatin1String(op.name));
}

} // namespace quillon
