// Windows for the session tests: an engine with its bridge object over the
// stand-in core, a manual session clock, the window-wide session object,
// and the stand-in's test control (simulated peers, the journal).
#pragma once

#include "await_task.h"
#include "core_fixture.h"
#include "manual_session_clock.h"

#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "session/cursor_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "shell/launch.h"

#include <quillon/simulator.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QTest>

namespace tavelin::test {

// The stand-in core's test control.
class SimControl
{
public:
    SimControl() : m_core(libraryPath("quillon"))
    {
        if (!m_core.load())
            qFatal("cannot load the stand-in core: %s", qPrintable(m_core.errorString()));
        m_control = reinterpret_cast<quillon_sim_control_fn>(m_core.resolve("quillon_sim_control"));
        m_free = reinterpret_cast<quillon_sim_free_fn>(m_core.resolve("quillon_sim_free"));
    }

    QJsonObject operator()(const QJsonObject &request) const
    {
        char *answer = m_control(QJsonDocument(request).toJson(QJsonDocument::Compact).constData());
        const QJsonObject out = QJsonDocument::fromJson(answer).object();
        m_free(answer);
        return out;
    }

    // Peers that answer at once and draw frames only when stepped.
    bool setPeers(const QJsonArray &peers) const
    {
        QJsonArray described;
        for (const auto &p : peers) {
            QJsonObject peer = p.toObject();
            for (const char *key : {"latency_ms", "fps"}) {
                if (!peer.contains(QLatin1String(key)))
                    peer[QLatin1String(key)] = 0;
            }
            described.append(peer);
        }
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
        QJsonArray out;
        for (const auto &entry : entries()) {
            if (entry[QStringLiteral("op")].toString() != op)
                continue;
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

inline QString appTypeOf(quillon::shell::DesktopType type)
{
    using quillon::shell::DesktopType;
    switch (type) {
    case DesktopType::main: return QStringLiteral("main");
    case DesktopType::cm: return QStringLiteral("cm");
    case DesktopType::remote: return QStringLiteral("remote");
    case DesktopType::fileTransfer: return QStringLiteral("file transfer");
    case DesktopType::viewCamera: return QStringLiteral("view camera");
    case DesktopType::portForward: return QStringLiteral("port forward");
    case DesktopType::terminal: return QStringLiteral("terminal");
    }
    return QStringLiteral("main");
}

// One window of a kind over the stand-in core.
struct TestWindow
{
    explicit TestWindow(quillon::shell::DesktopType type = quillon::shell::DesktopType::remote, int64_t windowId = 1)
        : clock(std::make_shared<ManualSessionClock>())
    {
        engine.registry().put<quillon::session::SessionClock>(clock);
        if (type != quillon::shell::DesktopType::main)
            engine.setWindowId(windowId);
        quillon::shell::WindowGlobals::of(engine).thisDesktopType = type;
        platform = quillon::PlatformFFI::install(engine, libraryPath("quillon"));
        await(platform->init(appTypeOf(type)));
        if (!platform->isInitialized())
            qFatal("the window did not start on the stand-in core");
        windowSession = quillon::session::FFI::create(engine);
        engine.registry().put(windowSession);
    }

    // Every session is closed and every call the window made is answered
    // before the engine goes.
    ~TestWindow()
    {
        for (const auto &ffi : sessions) {
            if (!ffi->peerId().isEmpty())
                await(ffi->close());
        }
        // A frame handled just before the close starts a short chain of
        // calls (the scroll style, then the edge thickness): each round
        // trip answers one link of it.
        for (int i = 0; i < 3; ++i)
            barrier();
        sessions.clear();
        windowSession.reset();
    }

    quillon::QuillonImpl &core() { return platform->ffiBind(); }

    // A session object of this window, started for the peer.
    std::shared_ptr<quillon::session::FFI> open(const QString &peerId, quillon::session::StartArguments arguments = {},
                                                const QString &sessionId = {})
    {
        auto ffi = quillon::session::FFI::create(engine, sessionId);
        sessions.append(ffi);
        ffi->start(peerId, std::move(arguments));
        return ffi;
    }

    // One round trip through the core's worker: every call made before it
    // has been answered, and what the core posted before has been handled.
    void barrier()
    {
        await(core().mainGetOption(QStringLiteral("barrier")));
        QCoreApplication::processEvents();
    }

    quillon::engine::Engine engine;
    std::shared_ptr<ManualSessionClock> clock;
    std::shared_ptr<quillon::PlatformFFI> platform;
    std::shared_ptr<quillon::session::FFI> windowSession;
    QList<std::shared_ptr<quillon::session::FFI>> sessions;
};

// Connected: the peer sent its cursor position.
inline bool waitConnected(const quillon::session::FFI &ffi)
{
    return QTest::qWaitFor([&ffi] { return ffi.cursorModel->x != -10000; }, 10000);
}

} // namespace tavelin::test
