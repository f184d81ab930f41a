// Windows for the session tests: an engine with its bridge object over the
// stand-in core, a manual session clock, the window-wide session object,
// and the stand-in's test control (simulated peers, the journal).
#pragma once

#include "await_task.h"
#include "core_fixture.h"
#include "manual_session_clock.h"
#include "sim_control.h"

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
