// A main window's bridge and session object over the stand-in core, for the
// tests of the peer directory against the local directory server.
#pragma once

#include "await_task.h"
#include "directory_server.h"
#include "platform_fixture.h"
#include "test_values.h"

#include "directory/ab_model.h"
#include "directory/group_model.h"
#include "session/ffi.h"
#include "shell/http_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace tavelin::test {

inline const QByteArray kGatewayPage = "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n"
                                       "<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";

// The book and group pulls the user model started (a sign-in starts them)
// end before their window goes: they still read the window's engine when
// they fail.
inline void waitForDirectoryPulls(const quillon::session::FFI &session)
{
    QElapsedTimer waited;
    waited.start();
    auto busy = [&session] {
        if (session.abModel->pullRunning() || session.abModel->cacheWriting() || session.groupModel->isPulling.value())
            return true;
        for (const auto &entry : session.abModel->bookMap()) {
            if (entry.second->pullBusy)
                return true;
        }
        return false;
    };
    while (busy() && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Requests still polling the window's core (a sign-out stops waiting for its
// request but the request runs on) end before the window goes.
inline void waitForRequests(quillon::engine::Engine &engine)
{
    QElapsedTimer waited;
    waited.start();
    while (quillon::shell::httpRequestsInFlight(engine) > 0 && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A main window's bridge object and session object on the stand-in core.
struct AccountWindow
{
    AccountWindow()
    {
        facts = std::make_shared<ScriptedFacts>();
        platform = quillon::PlatformFFI::install(engine, libraryPath("quillon"), facts);
        await(platform->init(QStringLiteral("main")));
        session = quillon::session::FFI::create(engine);
    }
    ~AccountWindow()
    {
        if (session)
            waitForDirectoryPulls(*session);
        waitForRequests(engine);
        session.reset();
        waitForRequests(engine);
        waitForCoreReplies(engine);
        settle();
    }
    quillon::QuillonImpl &core() { return platform->ffiBind(); }
    // The core answers in order: one more answer means the calls started
    // before it (writes not waited for) are done. The address-book cache
    // reaches the core once its text is built.
    void settle()
    {
        QElapsedTimer waited;
        waited.start();
        while (session && session->abModel->cacheWriting() && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        await(core().mainGetApiServer());
    }

    quillon::engine::Engine engine;
    std::shared_ptr<ScriptedFacts> facts;
    std::shared_ptr<quillon::PlatformFFI> platform;
    std::shared_ptr<quillon::session::FFI> session;
};

inline DirectoryServer::Fault faultOn(const char *method, const char *path)
{
    DirectoryServer::Fault fault;
    fault.method = method;
    fault.path = QLatin1String(path);
    return fault;
}

} // namespace tavelin::test
