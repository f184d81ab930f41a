// Streams of the call wire: nothing happens until the one listener comes;
// then a receive port is opened and the core posts items to it.
#pragma once

#include "wire_decode.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace quillon {

namespace engine {
class Engine;
}

namespace detail {

// The untyped part of a stream; items are decoded by Stream<T>.
class StreamCore : public std::enable_shared_from_this<StreamCore>
{
public:
    using Start = std::function<void(EnginePort port)>;      // calls the export
    using Resolve = std::function<void()>;                   // throws when the export is missing
    using OnItem = std::function<void(const EngineValue &)>; // throws on a decoding failure
    using OnError = std::function<void(std::exception_ptr)>;
    using OnDone = std::function<void()>;

    StreamCore(engine::Engine &engine, QString opName, Resolve resolve, Start start);
    ~StreamCore();

    void listen(OnItem onItem, OnError onError, OnDone onDone);
    void cancel();
    bool isActive() const { return m_port != 0; }
    EnginePort port() const { return m_port; }

    // Runs a listener's code: what it throws is logged and the stream goes
    // on, as the listener's own fault is no fault of the stream.
    void runListener(const std::function<void()> &code) const;

private:
    void onMessage(EngineValue &&message);
    void finish();
    void fail(std::exception_ptr error);

    QPointer<engine::Engine> m_engine;
    QString m_opName;
    Resolve m_resolve;
    Start m_start;
    bool m_listened = false;
    EnginePort m_port = 0;
    OnItem m_onItem;
    OnError m_onError;
    OnDone m_onDone;
};

} // namespace detail

// Cancels the stream it was made for; the core is not told.
class StreamSubscription
{
public:
    StreamSubscription() = default;
    explicit StreamSubscription(std::shared_ptr<detail::StreamCore> core) : m_core(std::move(core)) {}
    void cancel()
    {
        if (m_core)
            m_core->cancel();
    }
    bool isActive() const { return m_core && m_core->isActive(); }
    EnginePort port() const { return m_core ? m_core->port() : 0; }

private:
    std::shared_ptr<detail::StreamCore> m_core;
};

template<typename T>
class Stream
{
public:
    explicit Stream(std::shared_ptr<detail::StreamCore> core) : m_core(std::move(core)) {}

    // Exactly one of onError and onDone ends the stream. A second listen throws.
    StreamSubscription listen(std::function<void(T)> onData,
                              std::function<void(std::exception_ptr)> onError = {},
                              std::function<void()> onDone = {})
    {
        // A value that does not decode ends the stream; a listener that
        // throws does not.
        m_core->listen(
            [onData = std::move(onData), core = m_core.get()](const EngineValue &value) {
                T item = decodeValue<T>(value);
                core->runListener([&] { onData(std::move(item)); });
            },
            std::move(onError), std::move(onDone));
        return StreamSubscription(m_core);
    }

private:
    std::shared_ptr<detail::StreamCore> m_core;
};

} // namespace quillon
