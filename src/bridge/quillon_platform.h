// Argument encoders and the three ways of running a core call.
#pragma once

#include "core_call_error.h"
#include "quillon_wire.h"
#include "wire_decode.h"
#include "wire_stream.h"
#include "engine/engine.h"

#include <quillon/wire_types.h>

#include <QCoroTask>
#include <QScopeGuard>

#include <coroutine>
#include <memory>
#include <optional>

namespace quillon {

class QuillonPlatform
{
public:
    QuillonPlatform(engine::Engine &engine, QuillonWire::SymbolLookup lookup);

    QuillonWire &wire() { return m_wire; }
    engine::Engine &engine() { return m_engine; }
    // Async calls the core has not answered yet. Their coroutines resume only
    // through this engine, so a window should go once this is 0.
    int pendingReplies() const { return *m_pending; }

    // First half of encoding: checks and converts the app's values, before
    // anything is allocated in the core.
    static QByteArray textBytes(const QString &text) { return text.toUtf8(); }
    static std::optional<QByteArray> optTextBytes(const std::optional<QString> &text);
    // Throws WireFormatError unless the text is an RFC 4122 UUID (or the nil UUID).
    static QByteArray sessionIdBytes(const QString &uuid);
    static QList<QByteArray> textListBytes(const QStringList &texts);

    // Second half: records allocated by the core, handed over with the call.
    wire_uint_8_list *newText(const QByteArray &bytes);
    wire_uint_8_list *newOptText(const std::optional<QByteArray> &bytes);
    wire_StringList *newTextList(const QList<QByteArray> &texts);
    wire_int_32_list *newI32List(const QList<int32_t> &numbers);

    // Async: the export is called before this returns; a missing export
    // throws here and no task is made.
    template<typename R, typename F>
    QCoro::Task<R> executeAsync(const ops::Descriptor &op, F &&step)
    {
        QFunctionPointer fn = m_wire.resolve(op);
        resolveAllocators(op);
        auto pending = openReply(op);
        try {
            step(*this, fn, pending->port);
        } catch (...) {
            m_engine.closePort(pending->port);
            --*m_pending;
            throw;
        }
        return awaitReply<R>(std::move(pending));
    }

    template<typename R, typename F>
    R executeSync(const ops::Descriptor &op, F &&step)
    {
        WireSyncReturn record = nullptr;
        try {
            QFunctionPointer fn = m_wire.resolve(op);
            resolveAllocators(op);
            record = step(*this, fn);
        } catch (const std::exception &error) {
            throw CoreCallError(QStringLiteral("EXECUTE_SYNC_ABORT"), QString::fromUtf8(error.what()), callSite(op));
        }
        auto release = qScopeGuard([this, record] { freeSyncReturn(record); });
        try {
            const EngineValue value = EngineValue::fromObject(record);
            const auto &items = value.toArray();
            if (items.size() != 2)
                throw engine::EngineTypeError("a synchronous return record holds two items");
            if (!items[1].toBool())
                throw CoreCallError(QStringLiteral("EXECUTE_SYNC"), items[0].toText());
            return decodeValue<R>(items[0]);
        } catch (const CoreCallError &) {
            throw;
        } catch (const std::exception &error) {
            throw CoreCallError(QStringLiteral("EXECUTE_SYNC_ABORT"), QString::fromUtf8(error.what()), callSite(op));
        }
    }

    // Nothing reaches the core until the stream is listened to.
    template<typename R, typename F>
    Stream<R> executeStream(const ops::Descriptor &op, F &&step)
    {
        auto fn = std::make_shared<QFunctionPointer>();
        auto core = std::make_shared<detail::StreamCore>(
            m_engine, QString::fromLatin1(op.name),
            [this, &op, fn] {
                *fn = m_wire.resolve(op);
                resolveAllocators(op);
            },
            [this, fn, step = std::forward<F>(step)](EnginePort port) { step(*this, *fn, port); });
        return Stream<R>(std::move(core));
    }

private:
    struct PendingReply
    {
        EnginePort port = 0;
        std::optional<EngineValue> message;
        std::coroutine_handle<> waiter;
    };
    struct ReplyAwaiter
    {
        std::shared_ptr<PendingReply> pending;
        bool await_ready() const noexcept { return pending->message.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
        EngineValue await_resume() { return std::move(*pending->message); }
    };

    std::shared_ptr<PendingReply> openReply(const ops::Descriptor &op);
    // Looks up every allocator the operation's arguments need before the
    // first record is made, so that a missing one leaves nothing behind.
    void resolveAllocators(const ops::Descriptor &op);

    template<typename R>
    static QCoro::Task<R> awaitReply(std::shared_ptr<PendingReply> pending)
    {
        // A named awaiter: GCC 12 destroys a braced temporary in a co_await
        // twice, which here would drop a reference the reply still needs.
        ReplyAwaiter awaiter{pending};
        const EngineValue message = co_await awaiter;
        ReplyMessage reply = readReply(message);
        if (reply.kind == ReplyMessage::Kind::Error)
            std::rethrow_exception(reply.error);
        if (reply.kind == ReplyMessage::Kind::End)
            throw WireError("Bad state: the reply port was closed without a value");
        co_return decodeValue<R>(reply.value);
    }

    void freeSyncReturn(WireSyncReturn record) noexcept;
    static QVariant callSite(const ops::Descriptor &op);

    engine::Engine &m_engine;
    QuillonWire m_wire;
    std::shared_ptr<int> m_pending = std::make_shared<int>(0);
};

} // namespace quillon
