// A file-transfer window over the stand-in core with the session's file
// model installed: sessions to simulated peers whose files are folders of
// the test, the window's manual clock, and helpers to run that clock until
// the panes have read their folders.
#pragma once

#include "../session/session_fixture.h"
#include "log_capture.h"

#include "files/file_model.h"
#include "session/model_slots.h"

#include <QJsonArray>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>

namespace tavelin::test {

// Every session object of the test program gets the file model, as the program's do.
inline void installFileModel()
{
    quillon::session::SessionModelFactories factories = quillon::session::sessionModelFactories();
    factories.fileModel = quillon::files::makeFileModel;
    quillon::session::setSessionModelFactories(std::move(factories));
}

// What became of a task started in a test.
template<typename T>
struct Tracked
{
    bool done = false;
    std::optional<T> value;
};
template<>
struct Tracked<void>
{
    bool done = false;
};

template<typename T>
std::shared_ptr<Tracked<T>> follow(QCoro::Task<T> task)
{
    auto tracked = std::make_shared<Tracked<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<Tracked<T>> out) -> QCoro::Task<void> {
        out->value = co_await std::move(t);
        out->done = true;
    }(std::move(task), tracked);
    return tracked;
}

inline std::shared_ptr<Tracked<void>> follow(QCoro::Task<void> task)
{
    auto tracked = std::make_shared<Tracked<void>>();
    [](QCoro::Task<void> t, std::shared_ptr<Tracked<void>> out) -> QCoro::Task<void> {
        co_await std::move(t);
        out->done = true;
    }(std::move(task), tracked);
    return tracked;
}

struct FilesWindow
{
    // home: this computer's home folder, as the core reports it.
    explicit FilesWindow(const QString &home) { await(window.core().mainSetHomeDir(home)); }

    TestWindow window{quillon::shell::DesktopType::fileTransfer};
    std::shared_ptr<quillon::session::FFI> ffi;
    std::shared_ptr<quillon::files::FileModel> model;

    ~FilesWindow()
    {
        // The panes' start may still wait on the clock: let it end first.
        if (model)
            runFor(std::chrono::milliseconds(1500));
        model.reset();
    }

    // A file-transfer session to the peer; true once its peer info came.
    bool open(const QString &peerId, const QString &password = {})
    {
        quillon::session::StartArguments arguments;
        arguments.isFileTransfer = true;
        arguments.password = password;
        ffi = window.open(peerId, arguments);
        model = quillon::files::FileModel::of(*ffi);
        return model && QTest::qWaitFor([this] { return ffi->ffiModel->pi.isSet->value(); }, 10000);
    }

    quillon::files::FileController &local() { return model->localController(); }
    quillon::files::FileController &remote() { return model->remoteController(); }
    quillon::files::JobController &jobs() { return model->jobController(); }
    QString sessionId() const { return ffi->sessionId; }

    // Every call made so far is answered and its continuation has run.
    void settle(int rounds = 3)
    {
        for (int i = 0; i < rounds; ++i)
            window.barrier();
    }
    void advance(std::chrono::milliseconds by)
    {
        window.clock->advance(by);
        settle();
    }
    // Moves the clock on in small steps until the condition holds.
    bool runUntil(const std::function<bool()> &condition, int ms = 20000)
    {
        return QTest::qWaitFor(
            [&] {
                if (condition())
                    return true;
                window.clock->advance(std::chrono::milliseconds(50));
                window.barrier();
                return condition();
            },
            ms);
    }
    void runFor(std::chrono::milliseconds span)
    {
        for (auto done = std::chrono::milliseconds(0); done < span; done += std::chrono::milliseconds(50)) {
            window.clock->advance(std::chrono::milliseconds(50));
            window.barrier();
        }
    }
    // Both panes show a folder.
    bool ready()
    {
        return runUntil([this] { return !local().directory.value().path.isEmpty() && !remote().directory.value().path.isEmpty(); });
    }
};

inline QStringList entryNames(const quillon::files::FileDirectory &listing)
{
    QStringList out;
    for (const auto &entry : listing.entries)
        out.append(entry->name);
    return out;
}

} // namespace tavelin::test
