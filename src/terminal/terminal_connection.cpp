// The connection handling of the terminal window: the tab's session
// arguments and the counted session of each peer.
#include "terminal/terminal_connection.h"

#include "terminal/terminal_log.h"

#include "bridge/core_call_error.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/run_detached.h"
#include "shell/deep_links.h"
#include "ui/overlay_dialog_manager.h"

#include <algorithm>

namespace quillon::terminal {

// getConnection files a session under this tag and closeEntry looks it up again, so both must
// build it here; peer 42 gives terminal_42.
QString termTagOf(const QString &peerId)
{
    return QStringLiteral("terminal_") + peerId;
}

// ---------------------------------------------------------------- arguments

PeerConnectArguments PeerConnectArguments::parse(const QJsonObject &arguments)
{
    // Nothing here fails on bad input: a missing or wrongly typed text field becomes an empty
    // string and a flag becomes false.
    PeerConnectArguments out;
    out.id = arguments.value(QLatin1String("id")).toString();
    // The type is checked first so that a missing password stays unset, distinct from an empty
    // one; connToken is handled the same way below.
    if (arguments.value(QLatin1String("password")).isString())
        out.password = arguments.value(QLatin1String("password")).toString();
    out.loginMethod = arguments.value(QLatin1String("loginMethod")).toString();
    out.isSharedPassword = arguments.value(QLatin1String("isSharedPassword")).toBool(false);
    out.forceRelay = arguments.value(QLatin1String("forceRelay")).toBool(false);
    if (arguments.value(QLatin1String("connToken")).isString())
        out.connToken = arguments.value(QLatin1String("connToken")).toString();
    return out;
}

session::StartArguments PeerConnectArguments::startArguments() const
{
    session::StartArguments start;
    start.forceRelay = forceRelay;
    start.isSharedPassword = isSharedPassword;
    start.loginMethod = loginMethod;
    start.password = password.value_or(QString());
    start.connToken = connToken;
    return start;
}

TerminalConnectionArguments TerminalConnectionArguments::parse(const QJsonObject &arguments)
{
    TerminalConnectionArguments out;
    // Assigning through the base reference replaces the shared fields and leaves isTerminalAdmin
    // to be read on its own.
    static_cast<PeerConnectArguments &>(out) = PeerConnectArguments::parse(arguments);
    out.isTerminalAdmin = arguments.value(QLatin1String("isTerminalAdmin")).toBool(false);
    return out;
}

// ---------------------------------------------------------------- connections

TerminalConnectionManager &TerminalConnectionManager::of(engine::Engine &engine)
{
    // The first call for an engine files the manager in its registry and later calls find that
    // one, so the use counts are shared by the whole window.
    if (auto manager = engine.registry().find<TerminalConnectionManager>())
        return *manager;
    return *engine.registry().put(std::make_shared<TerminalConnectionManager>(engine));
}

std::shared_ptr<session::FFI> TerminalConnectionManager::getConnection(const TerminalConnectionArguments &arguments)
{
    const QString &peer = arguments.id;
    auto it = m_connections.find(peer);
    // A closed session is not handed out again, even while pages count on it. With two pages on a
    // closed object, a third call moves that entry with its count of 2 to m_replaced and starts a
    // new one with a count of 1.
    if (it == m_connections.end() || it->second.ffi->isClosed()) {
        if (it != m_connections.end()) {
            // Pages of the closed object still give it back.
            if (it->second.count > 0)
                m_replaced.push_back(it->second);
            m_connections.erase(it);
        }
        termWindowLog(QStringLiteral("[TerminalConnectionManager] Creating new terminal connection for peer ") + peer);
        auto ffi = session::FFI::create(m_engine);
        session::StartArguments start = arguments.startArguments();
        // Set here because startArguments also serves port-forwarding windows.
        start.isTerminal = true;
        {
            // The core reads the variable as the session is added, and only then.
            std::optional<shell::TerminalAdminScope> admin;
            // The scope object lives until the end of this block, so start below runs within it.
            // If making it fails, the optional stays empty and the session still starts, without
            // the administrator setting.
            if (arguments.isTerminalAdmin) {
                try {
                    admin.emplace(m_engine);
                } catch (...) {
                    qCWarning(lcTerminal).noquote() << QStringLiteral("Failed to set IS_TERMINAL_ADMIN, the terminal opens as the user: ")
                                                           + errorText(std::current_exception());
                }
            }
            ffi->start(peer, std::move(start));
        }
        // Entered after start has returned: if create or start throws, the peer is left without an
        // entry.
        m_connections[peer] = Entry{ffi, 1};
        m_engine.registry().put(ffi, termTagOf(peer), true);
        termWindowLog(QStringLiteral("[TerminalConnectionManager] New connection created. Total connections: ")
                      + QString::number(m_connections.size()));
        return ffi;
    }
    Entry &entry = it->second;
    // The count is lifted to at least zero before the new use is added: 2 becomes 3, and a
    // negative count would become 1.
    entry.count = std::max(entry.count, 0) + 1;
    termWindowLog(QStringLiteral("[TerminalConnectionManager] Reusing existing connection for peer %1. Reference count: %2").arg(peer).arg(entry.count));
    return entry.ffi;
}

void TerminalConnectionManager::releaseConnection(const QString &peerId, const std::shared_ptr<session::FFI> &ffi)
{
    auto it = m_connections.find(peerId);
    // The pointer decides which count goes down, so a page holding a replaced object cannot use up
    // the new session's count. A null ffi stands for the peer's current entry.
    if (it == m_connections.end() || (ffi && it->second.ffi != ffi)) {
        // An object that a newer one replaced: its own count.
        for (auto r = m_replaced.begin(); r != m_replaced.end(); ++r) {
            if (r->ffi != ffi)
                continue;
            // The entry is erased after closeEntry, which receives r->ffi by reference and would
            // otherwise read a destroyed element.
            if (--r->count <= 0) {
                closeEntry(peerId, r->ffi);
                m_replaced.erase(r);
            }
            return;
        }
        termWindowLog(QStringLiteral("[TerminalConnectionManager] Releasing connection for peer %1. Current ref count: 0").arg(peerId));
        return;
    }
    Entry &entry = it->second;
    termWindowLog(QStringLiteral("[TerminalConnectionManager] Releasing connection for peer %1. Current ref count: %2").arg(peerId).arg(entry.count));
    if (entry.count > 1) {
        --entry.count;
        termWindowLog(QStringLiteral("[TerminalConnectionManager] Connection still in use. New ref count: %1").arg(entry.count));
        return;
    }
    termWindowLog(QStringLiteral("[TerminalConnectionManager] Closing connection for peer %1 (last reference)").arg(peerId));
    // This copy keeps the session alive once its entry is gone. Erasing before closing means that
    // lookups made during the close no longer find the peer.
    const std::shared_ptr<session::FFI> closing = entry.ffi;
    m_connections.erase(it);
    closeEntry(peerId, closing);
}

void TerminalConnectionManager::closeEntry(const QString &peerId, const std::shared_ptr<session::FFI> &ffi)
{
    ffi->dialogManager().dismissAll();
    // The close runs as a detached task, so releaseConnection returns without waiting for it.
    if (!ffi->isClosed())
        session::runDetachedTask(ffi->close(), QStringLiteral("closing the terminal session of ") + peerId);
    // The tag may already name a newer session of the same peer; it is removed just when it still
    // points at the object being closed.
    if (m_engine.registry().find<session::FFI>(termTagOf(peerId)) == ffi)
        m_engine.registry().remove<session::FFI>(termTagOf(peerId));
}

std::shared_ptr<session::FFI> TerminalConnectionManager::getExistingConnection(const QString &peerId) const
{
    auto it = m_connections.find(peerId);
    // The object returned may already be closed; hasConnection adds that check.
    return it == m_connections.end() ? nullptr : it->second.ffi;
}

bool TerminalConnectionManager::hasConnection(const QString &peerId) const
{
    auto ffi = getExistingConnection(peerId);
    return ffi && !ffi->isClosed();
}

int TerminalConnectionManager::getTerminalCount(const QString &peerId) const
{
    auto it = m_connections.find(peerId);
    // Pages still holding a replaced object are not in this number.
    return it == m_connections.end() ? 0 : it->second.count;
}

} // namespace quillon::terminal
