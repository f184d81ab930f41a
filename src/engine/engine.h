// One engine per window: the window's identity, its ports and every
// per-window object. All of it lives on the GUI thread.
#pragma once

#include "engine_value.h"
#include "object_registry.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quillon::engine {

class MethodChannel;

class Engine : public QObject
{
    Q_OBJECT

public:
    using PortHandler = std::function<void(EngineValue &&message)>;

    explicit Engine(QObject *parent = nullptr);
    ~Engine() override;

    // Window identity, set once at start-up.
    int64_t windowId() const { return m_windowId; }
    void setWindowId(int64_t id) { m_windowId = id; }
    QString kind() const { return m_kind; }
    void setKind(const QString &kind) { m_kind = kind; }
    QStringList launchArguments() const { return m_launchArguments; }
    void setLaunchArguments(const QStringList &args) { m_launchArguments = args; }

    ObjectRegistry &registry() { return m_registry; }

    // Opens a receive port whose messages run handler on this engine's thread,
    // in the order they were posted. The name serves diagnostics only.
    EnginePort openPort(const QString &name, PortHandler handler);
    void closePort(EnginePort port);
    bool isPortOpen(EnginePort port) const { return m_ports.contains(port); }
    QString portName(EnginePort port) const;
    int openPortCount() const { return m_ports.size(); }

    // Work for this window that resumes only through the event loop (a
    // check sleeping between two core calls); held while the token lives.
    // Like unanswered core calls, a window should go once this is 0.
    std::shared_ptr<void> beginWork();
    int workInFlight() const { return *m_work; }

    // Counter per name, starting at 0 (names stream ports of one operation).
    int nextCounter(const QString &name) { return m_counters[name]++; }

    // Names of the bindings built in this engine; each may be built once.
    QSet<QString> &bindingClasses() { return m_bindingClasses; }

    // The named method channel of this engine (made on first use).
    MethodChannel &methodChannel(const QString &name);

    // The post function handed to the core. Safe from any thread.
    static bool postCObject(EnginePort port, EngineObject *message);
    static EnginePostCObjectFn postFunction() { return &Engine::postCObject; }

private:
    struct Port
    {
        QString name;
        std::shared_ptr<PortHandler> handler;
    };
    struct Inbox
    {
        std::mutex mutex;
        std::vector<std::pair<EnginePort, EngineValue>> items;
    };

    friend struct PortTable;
    void enqueue(EnginePort port, EngineValue &&value);
    void drainInbox();

    int64_t m_windowId = 0;
    QString m_kind;
    QStringList m_launchArguments;
    ObjectRegistry m_registry;
    QHash<EnginePort, Port> m_ports;
    QHash<QString, int> m_counters;
    QSet<QString> m_bindingClasses;
    QHash<QString, std::shared_ptr<MethodChannel>> m_channels;
    Inbox m_inbox;
    std::shared_ptr<int> m_work = std::make_shared<int>(0);
};

} // namespace quillon::engine
