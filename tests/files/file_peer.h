// A file-transfer session with a simulated peer of the stand-in core, as
// the file model will hold it: the window's binding, a manual session
// clock, and the session's events handed to the fetcher (and to whoever
// else listens).
#pragma once

#include "core_fixture.h"
#include "manual_session_clock.h"
#include "sim_control.h"

#include "bridge/core_call_error.h"
#include "files/file_fetcher.h"
#include "files/job_controller.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTest>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tavelin::test {

// What became of a task started in a test.
template<typename T>
struct Outcome
{
    bool done = false;
    std::optional<T> value;
    // Set in place of value when the task threw. done turns true either way, so a test reads these
    // two to learn which way it ended.
    QString error;
};

template<typename T>
std::shared_ptr<Outcome<T>> track(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    // The coroutine lambda captures nothing and gets its task and outcome as parameters.
    // Parameters are copied into the coroutine frame, while captures would live in the temporary
    // closure, which is gone at the end of this statement even if the task is still suspended.
    [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> o) -> QCoro::Task<void> {
        try {
            o->value = co_await std::move(t);
        } catch (...) {
            o->error = quillon::errorText(std::current_exception());
        }
        // Set last, after value or error, so a waiter that sees done can read the result.
        o->done = true;
    }(std::move(task), outcome);
    return outcome;
}

class FilePeer
{
public:
    explicit FilePeer(QLibrary &core)
        : bound(quillon::QuillonWire::lookupIn(core))
    {
    }
    ~FilePeer() { close(); }

    quillon::QuillonImpl &api() { return bound.binding; }

    // Opens a file-transfer session and waits until it is connected.
    bool open(const QString &peer)
    {
        // A non-empty peerId marks the session as open and makes close() end it. It is set before
        // the calls below, so a session that never connects is closed as well.
        peerId = peer;
        api().sessionAddSync(sessionId, peer, true, false, false, false, false, QString(), false, QString(), false, std::nullopt,
                             QString());
        // Listening starts before fetcher and jobs exist. take() therefore tests both pointers,
        // and an event that arrives too early is recorded but not routed.
        subscription = api().sessionStart(sessionId, peer).listen([this](quillon::EventToUI item) { take(std::move(item)); },
                                                                   [](std::exception_ptr) {}, [] {});
        fetcher = std::make_unique<quillon::files::FileFetcher>(api(), clock, [this] { return sessionId; });
        quillon::files::JobController::Context context;
        context.core = &api();
        context.clock = &clock;
        context.jobID = &jobID;
        context.getSessionID = [this] { return sessionId; };
        // Read when the controller asks, so a test may set dialogs after open().
        context.getDialogManager = [this] { return dialogs; };
        jobs = std::make_unique<quillon::files::JobController>(std::move(context));
        // The first "permission" event is taken as the sign that the peer is connected.
        return waitFor([this] { return count(QStringLiteral("permission")) > 0; });
    }

    void close()
    {
        // jobs and fetcher go before the session. Events that come in while the close is awaited
        // then find null pointers in take() and are merely recorded. Clearing peerId makes a
        // second close(), such as the destructor's, do nothing more.
        jobs.reset();
        fetcher.reset();
        if (!peerId.isEmpty()) {
            await(api().sessionClose(sessionId));
            peerId.clear();
        }
    }

    // Everything the peers had due by now has reached this window.
    void settle(const SimControl &control)
    {
        control({{"op", "sessions"}});
        // Several rounds, because handling one event can queue another.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    bool waitFor(const std::function<bool()> &condition, int ms = 10000)
    {
        return QTest::qWaitFor(condition, ms);
    }

    int count(const QString &name) const
    {
        int n = 0;
        // The comparison binds tighter than +=, so a match adds 1.
        for (const QJsonObject &e : events)
            n += e.value(QLatin1String("name")).toString() == name;
        return n;
    }
    // The events of that name, oldest first.
    QList<QJsonObject> named(const QString &name) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &e : events) {
            if (e.value(QLatin1String("name")).toString() == name)
                out.append(e);
        }
        return out;
    }

    BoundEngine bound;
    QString peerId;
    QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ManualSessionClock clock;
    std::unique_ptr<quillon::files::FileFetcher> fetcher;
    // Job ids from the core; the window's one.
    quillon::files::JobID jobID{[this] { return api().mainGetCommonSync(QStringLiteral("transfer-job-id")); }};
    std::unique_ptr<quillon::files::JobController> jobs;
    quillon::shell::OverlayDialogManager *dialogs = nullptr;
    QList<QJsonObject> events;
    QStringList texts; // every event as it came
    // Runs for every event after the fetcher saw it.
    std::function<void(const QJsonObject &)> onEvent;
    // When off, the events are still recorded and passed to onEvent, but fetcher does not get
    // them; routeToJobs does the same for jobs. With both on, a job_error goes to both.
    bool routeToFetcher = true;
    bool routeToJobs = true;

private:
    void take(quillon::EventToUI item)
    {
        const auto *event = std::get_if<quillon::EventToUI_Event>(&item);
        if (!event)
            return;
        // texts and events grow together, so texts[i] is the raw form of events[i]. Text that is
        // not a JSON object adds an empty object, whose name matches no route.
        texts.append(event->field0);
        const QJsonObject e = QJsonDocument::fromJson(event->field0.toUtf8()).object();
        events.append(e);
        const QString name = e.value(QLatin1String("name")).toString();
        if (fetcher && routeToFetcher) {
            if (name == u"file_dir") {
                decodeThenComplete(e);
            } else if (name == u"empty_dirs") {
                // Keeps a missing or non-string field (nullopt) apart from an empty string.
                auto text = [&e](const char *key) -> std::optional<QString> {
                    const QJsonValue v = e.value(QLatin1String(key));
                    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
                };
                fetcher->tryCompleteEmptyDirsTask(text("value"), text("is_local"));
            } else if (name == u"job_error") {
                fetcher->tryCompleteWithJobError(e);
            }
        }
        if (jobs && routeToJobs) {
            if (name == u"job_progress")
                jobs->tryUpdateJobProgress(e);
            else if (name == u"job_done")
                jobs->jobDone(e);
            else if (name == u"job_error")
                jobs->jobError(e);
            else if (name == u"load_last_job")
                jobs->loadLastJob(e);
            else if (name == u"update_folder_files")
                jobs->updateFolderFiles(e);
        }
        if (onEvent)
            onEvent(e);
    }

    void decodeThenComplete(const QJsonObject &e)
    {
        // The event is copied into the coroutine frame, since the caller's reference ends with
        // take() while the decoding may still be suspended.
        [](FilePeer *self, QJsonObject event, std::weak_ptr<char> alive) -> QCoro::Task<void> {
            const quillon::files::FileDirEvent decoded = co_await self->m_decoder.decode(event);
            // alive is tested first, because self may be read only while the FilePeer exists.
            // fetcher is null once close() has run.
            if (!alive.expired() && self->fetcher)
                self->fetcher->tryCompleteTask(decoded);
        }(this, e, m_alive);
    }

    quillon::files::FileDirDecoder m_decoder;
    quillon::StreamSubscription subscription;
    // Declared last and so destroyed first: the weak pointers held by running decodes expire
    // before the other members go.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

} // namespace tavelin::test
