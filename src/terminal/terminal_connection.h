// How the tabs of a terminal window connect: the arguments of a tab's
// session, and the counted session of each peer that the tabs share.
#pragma once

#include <QJsonObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quillon::engine {
class Engine;
}

namespace quillon::session {
class FFI;
struct StartArguments;
} // namespace quillon::session

namespace quillon::terminal {

// The registry tag of a peer's terminal session.
QString termTagOf(const QString &peerId);

// How a tab's session of a peer connects, in a terminal or port-forwarding
// window: from the window arguments or the call that adds the tab.
struct PeerConnectArguments
{
    QString id;
    std::optional<QString> password;
    QString loginMethod;
    bool isSharedPassword = false;
    bool forceRelay = false;
    std::optional<QString> connToken;

    static PeerConnectArguments parse(const QJsonObject &arguments);
    // What the session starts with (no password: an empty one).
    session::StartArguments startArguments() const;
};

// How a tab's terminal session connects: from the window arguments or a "new_terminal" call.
struct TerminalConnectionArguments : PeerConnectArguments
{
    // A new session of the peer is added as the administrator's.
    bool isTerminalAdmin = false;

    static TerminalConnectionArguments parse(const QJsonObject &arguments);
};

// The terminal session of each peer in one window, with the number of pages
// that use it; filed in the window's registry, made on first use.
class TerminalConnectionManager
{
public:
    explicit TerminalConnectionManager(engine::Engine &engine) : m_engine(engine) {}
    static TerminalConnectionManager &of(engine::Engine &engine);

    // The peer's live session object, started when there is none; counts one use.
    std::shared_ptr<session::FFI> getConnection(const TerminalConnectionArguments &arguments);
    // Gives back one use of the object a page took; the last use closes it.
    void releaseConnection(const QString &peerId, const std::shared_ptr<session::FFI> &ffi);
    std::shared_ptr<session::FFI> getExistingConnection(const QString &peerId) const;
    bool hasConnection(const QString &peerId) const;
    int getTerminalCount(const QString &peerId) const;
    int connectionCount() const { return int(m_connections.size()); }

private:
    struct Entry
    {
        std::shared_ptr<session::FFI> ffi;
        int count = 0;
    };
    void closeEntry(const QString &peerId, const std::shared_ptr<session::FFI> &ffi);

    engine::Engine &m_engine;
    std::map<QString, Entry> m_connections;
    // Closed objects that a newer one replaced, while pages still hold them.
    std::vector<Entry> m_replaced;
};

} // namespace quillon::terminal
