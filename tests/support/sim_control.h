// The stand-in core's test control (quillon/simulator.h) from a test.
#pragma once

#include "core_fixture.h"

#include <quillon/simulator.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>

namespace tavelin::test {

// Sends JSON requests to the control function of the loaded core library and reads its JSON
// answers. All the helpers go through operator(), each naming its operation in "op" and picking
// one field out of the answer; a missing field reads as 0, false or empty.
class SimControl
{
public:
    SimControl()
        : m_core(libraryPath("quillon"))
    {
        // Nothing here can work without the library, so a failed load stops the whole test
        // program.
        if (!m_core.load())
            qFatal("cannot load the stand-in core: %s", qPrintable(m_core.errorString()));
        m_control = reinterpret_cast<quillon_sim_control_fn>(m_core.resolve("quillon_sim_control"));
        m_free = reinterpret_cast<quillon_sim_free_fn>(m_core.resolve("quillon_sim_free"));
    }

    QJsonObject operator()(const QJsonObject &request) const
    {
        // The temporary byte array lives until the end of this statement, so the pointer stays
        // valid for the whole call.
        char *answer = m_control(QJsonDocument(request).toJson(QJsonDocument::Compact).constData());
        const QJsonObject out = QJsonDocument::fromJson(answer).object();
        // The text belongs to the library and must go back through its own free function, after
        // the parse above has read it.
        m_free(answer);
        return out;
    }

    // Peers that answer at once and draw frames only when stepped.
    bool setPeers(const QJsonArray &peers) const
    {
        QJsonArray described;
        for (const auto &p : peers) {
            QJsonObject peer = p.toObject();
            // Zero is filled in only where a key is absent, so a peer that states its own latency
            // or frame rate keeps it.
            for (const char *key : {"latency_ms", "fps"}) {
                if (!peer.contains(QLatin1String(key)))
                    peer[QLatin1String(key)] = 0;
            }
            described.append(peer);
        }
        // True when the core reports no skipped peer.
        return (*this)({{"op", "set_peers"}, {"peers", described}})[QStringLiteral("skipped")].toInt() == 0;
    }

    void journal(bool on) const { (*this)({{"op", "journal"}, {"enable", on}}); }
    QJsonArray entries(bool clear = false) const
    {
        return (*this)({{"op", "journal"}, {"clear", clear}})[QStringLiteral("entries")].toArray();
    }
    // The journal's entries of one operation for one session, in order.
    QJsonArray entriesOf(const QString &op, const QString &sessionId) const
    {
        // Reads without clearing, so several counts can be taken from the same journal.
        QJsonArray out;
        for (const auto &entry : entries()) {
            if (entry[QStringLiteral("op")].toString() != op)
                continue;
            // The session id may stand at any position among the arguments, but must equal one of
            // them as a whole.
            const QJsonArray args = entry[QStringLiteral("args")].toArray();
            if (args.contains(QJsonValue(sessionId)))
                out.append(entry);
        }
        return out;
    }
    int countOf(const QString &op, const QString &sessionId) const { return static_cast<int>(entriesOf(op, sessionId).size()); }

    QJsonObject session(const QString &sessionId) const
    {
        for (const auto &s : (*this)({{"op", "sessions"}})[QStringLiteral("sessions")].toArray()) {
            if (s[QStringLiteral("session")].toString() == sessionId)
                return s.toObject();
        }
        // An empty object means that no session has this id.
        return {};
    }
    int step(const QString &sessionId, int count = 1) const
    {
        return (*this)({{"op", "step"}, {"session", sessionId}, {"count", count}})[QStringLiteral("frames")].toInt();
    }
    bool inject(const QString &sessionId, const QJsonValue &event) const
    {
        return (*this)({{"op", "inject_event"}, {"session", sessionId}, {"event", event}})[QStringLiteral("posted")].toBool();
    }
    bool injectItem(const QString &sessionId, const QJsonArray &item) const
    {
        return (*this)({{"op", "inject_item"}, {"session", sessionId}, {"item", item}})[QStringLiteral("posted")].toBool();
    }

private:
    QLibrary m_core;
    quillon_sim_control_fn m_control = nullptr;
    quillon_sim_free_fn m_free = nullptr;
};

} // namespace tavelin::test
