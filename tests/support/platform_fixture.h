// A window's bridge object over a test core, with the computer's facts set
// by the test.
#pragma once

#include "core_fixture.h"

#include "bridge/platform_ffi.h"
#include "bridge/system_facts.h"
#include "engine/window_manager.h"

#include "bridge/quillon_impl.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <stdexcept>

namespace tavelin::test {

// Answers to calls made so far reach their coroutines (which may call again,
// or sleep as work in flight) before a window goes: an answer to a gone
// engine never resumes its coroutine. 50 ms with nothing pending counts as done.
inline void waitForCoreReplies(quillon::engine::Engine &engine)
{
    auto &ffi = quillon::PlatformFFI::instance(engine);
    if (!ffi.isInitialized())
        return;
    quillon::QuillonPlatform &platform = ffi.ffiBind().platform();
    QElapsedTimer waited;
    waited.start();
    QElapsedTimer quiet;
    quiet.start();
    while (waited.elapsed() < 10000) {
        if (platform.pendingReplies() > 0 || engine.workInFlight() > 0)
            quiet.restart();
        else if (quiet.elapsed() >= 50)
            return;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    qWarning("a window went with core calls or work still pending after 10 s");
}

// A window fixture's engine, kept past the fixture's own members: its window
// and pages go first and their closing calls reach the core, then this waits
// for the answers before the engine goes (an unanswered call's coroutine
// would stay for ever).
struct KeptEngine
{
    quillon::engine::Engine engine;
    ~KeptEngine() { waitForCoreReplies(engine); }
};

// One 1920 x 1080 screen with a 40-pixel task bar at the bottom.
inline const QList<quillon::engine::ScreenInfo> kOneScreen{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0}};

// Facts a test sets; an empty text stands for a fact the system cannot give.
struct ScriptedFacts : quillon::SystemFacts
{
    QString documents = QStringLiteral("/home/ada/Documents");
    QString name = QStringLiteral("ada-pc.example.org");
    int build = 19045;
    bool buildFails = false;

    QString documentsDir() override
    {
        if (documents.isEmpty())
            throw std::runtime_error("no documents folder");
        return documents;
    }
    QString computerName() override
    {
        if (name.isEmpty())
            throw std::runtime_error("no computer name");
        return name;
    }
    int windowsBuildNumber() override
    {
        if (buildFails)
            throw std::runtime_error("no version record");
        return build;
    }
};

// The replies the start-up calls of a window need from the test core.
inline void scriptStartup(FakeCore &core, bool cm = false)
{
    if (cm)
        core.script("cm_init", "[0, null]");
    for (const char *op : {"main_device_id", "main_device_name", "main_set_home_dir", "main_init"})
        core.script(op, "[0, null]");
}

// An engine whose bridge object has been initialised over the test core.
struct InitializedWindow
{
    explicit InitializedWindow(FakeCore &core, const QString &appType = QStringLiteral("main"))
    {
        facts = std::make_shared<ScriptedFacts>();
        ffi = quillon::PlatformFFI::install(engine, libraryPath("quillon_fake"), facts);
        scriptStartup(core, appType == QLatin1String("cm"));
        await(ffi->init(appType));
        if (!ffi->isInitialized())
            qFatal("the bridge object did not initialise over the test core");
        core.reset();
    }
    quillon::engine::Engine engine;
    std::shared_ptr<ScriptedFacts> facts;
    std::shared_ptr<quillon::PlatformFFI> ffi;
};

} // namespace tavelin::test
