#include "engine.h"

#include "method_channel.h"

#include <QMetaObject>

#include <atomic>
#include <utility>
#include <unordered_map>

namespace quillon::engine {

// Process-wide map from port number to the engine that owns it; the core's
// post function carries nothing but the port number.
struct PortTable
{
    std::mutex mutex;
    std::unordered_map<EnginePort, Engine *> ports;
    // Start above 32 bits so that every caller handles 64-bit port numbers.
    std::atomic<EnginePort> next{(EnginePort(1) << 32) + 1};

    static PortTable &instance()
    {
        static PortTable table;
        return table;
    }
};

Engine::Engine(QObject *parent)
    : QObject(parent)
{
}

std::shared_ptr<void> Engine::beginWork()
{
    ++*m_work;
    // The token may outlive the engine; the count it holds goes with it.
    return std::shared_ptr<void>(nullptr, [work = m_work](void *) { --*work; });
}

Engine::~Engine()
{
    // Per-window objects go first: they may still close their ports.
    m_registry.clear();
    // Handlers may own objects that close their ports as they go away:
    // let them do so against an empty table.
    const auto ports = std::exchange(m_ports, {});
    auto &table = PortTable::instance();
    std::lock_guard lock(table.mutex);
    for (auto it = ports.cbegin(); it != ports.cend(); ++it)
        table.ports.erase(it.key());
}

EnginePort Engine::openPort(const QString &name, PortHandler handler)
{
    auto &table = PortTable::instance();
    const EnginePort port = table.next.fetch_add(1);
    m_ports.insert(port, Port{name, std::make_shared<PortHandler>(std::move(handler))});
    std::lock_guard lock(table.mutex);
    table.ports.emplace(port, this);
    return port;
}

void Engine::closePort(EnginePort port)
{
    if (!m_ports.remove(port))
        return;
    auto &table = PortTable::instance();
    std::lock_guard lock(table.mutex);
    table.ports.erase(port);
}

QString Engine::portName(EnginePort port) const
{
    auto it = m_ports.constFind(port);
    return it == m_ports.cend() ? QString() : it->name;
}

MethodChannel &Engine::methodChannel(const QString &name)
{
    auto &channel = m_channels[name];
    if (!channel)
        channel = std::make_shared<MethodChannel>(name);
    return *channel;
}

bool Engine::postCObject(EnginePort port, EngineObject *message)
{
    auto &table = PortTable::instance();
    {
        std::lock_guard lock(table.mutex);
        if (!table.ports.count(port))
            return false;
    }
    EngineValue value;
    try {
        value = EngineValue::fromObject(message);
    } catch (const std::exception &) {
        // Malformed or too big: refused, and nothing of it was taken over.
        return false;
    }
    std::lock_guard lock(table.mutex);
    auto it = table.ports.find(port);
    // Closed meanwhile: the message was accepted and is dropped, as one
    // already queued would be.
    if (it != table.ports.end())
        it->second->enqueue(port, std::move(value));
    return true;
}

// Called with the port table locked, so the engine cannot go away meanwhile.
void Engine::enqueue(EnginePort port, EngineValue &&value)
{
    bool wake = false;
    {
        std::lock_guard lock(m_inbox.mutex);
        wake = m_inbox.items.empty();
        m_inbox.items.emplace_back(port, std::move(value));
    }
    // One wake-up per batch keeps the event queue short under load.
    if (wake)
        QMetaObject::invokeMethod(this, &Engine::drainInbox, Qt::QueuedConnection);
}

void Engine::drainInbox()
{
    std::vector<std::pair<EnginePort, EngineValue>> items;
    {
        std::lock_guard lock(m_inbox.mutex);
        items.swap(m_inbox.items);
    }
    for (auto &[port, value] : items) {
        auto it = m_ports.find(port);
        if (it == m_ports.end())
            continue; // closed after the message was posted
        // Copy the handler: it may close its own port while it runs.
        const std::shared_ptr<PortHandler> handler = it->handler;
        (*handler)(std::move(value));
    }
}

} // namespace quillon::engine
