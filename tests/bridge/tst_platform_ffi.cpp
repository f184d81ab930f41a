// The window's bridge object: start-up against the test core and the
// stand-in core, the handler table, the app-wide stream and the frames.
#include "log_capture.h"
#include "test_values.h"
#include "platform_fixture.h"
#include "test_main.h"

#include <QRegularExpression>
#include <QTest>

#include <qcorotimer.h>

#include <chrono>

using namespace quillon;
using namespace tavelin::test;

namespace {

using tavelin::test::kSession;

// Keeps the order and the length of the call log: a record without an "op" text becomes an empty
// string instead of being skipped, so positions here match positions in the log.
QStringList opsOf(const QJsonArray &calls)
{
    QStringList ops;
    for (const auto &call : calls)
        ops.append(call[QStringLiteral("op")].toString());
    return ops;
}

// For text arguments. QJsonValue::toString() turns null and numbers into an empty string, so this
// cannot tell an absent argument from an empty one; the tests read numbers from the JSON directly.
QStringList textArgs(const QJsonValue &call)
{
    QStringList args;
    for (const auto &arg : call[QStringLiteral("args")].toArray())
        args.append(arg.toString());
    return args;
}

// A handler that notes its tag (and the event's name) when it runs.
PlatformFFI::Handler noting(QStringList &log, const QString &tag)
{
    // The log is held by reference and must outlive the handler; the tag is copied, so a temporary
    // may be passed.
    return [&log, tag](const QJsonObject &event) -> QCoro::Task<void> {
        // The tag "first" on the event "theme" gives "first:theme". The prefix shows which handler
        // ran, and the order of entries shows the order of the calls.
        log.append(tag + QLatin1Char(':') + event.value(QLatin1String("name")).toString());
        co_return;
    };
}

// Builds the reply [0, text], where 0 marks a stream item. The text goes in as a JSON string with
// its quotes escaped, so even a payload such as "not json" makes a valid script entry and fails
// only later, when the event itself is decoded.
QByteArray itemJson(const QByteArray &text)
{
    QJsonArray item{0, QString::fromUtf8(text)};
    return QJsonDocument(item).toJson(QJsonDocument::Compact);
}

} // namespace

// A test builds its own Window, with an engine and a bridge object of its own, while the recording
// core is shared and reset between tests. The usual order is: script the core's replies, announce
// the expected log messages, await the bridge's init, then compare the recorded calls. Scripts and
// announcements have to come first, because init makes its core calls and writes its log lines
// while it runs.
class TstPlatformFfi : public QObject
{
    Q_OBJECT

private:
    FakeCore m_core;
    QLibrary m_standIn{libraryPath("quillon")};

    // The order of the members matters: the bridge is declared last, so its pointer is released
    // before the engine it was installed in is destroyed. The facts stay reachable so that a test
    // can change them between install and init.
    struct Window
    {
        engine::Engine engine;
        std::shared_ptr<ScriptedFacts> facts = std::make_shared<ScriptedFacts>();
        std::shared_ptr<PlatformFFI> ffi;
        explicit Window(const QString &library = libraryPath("quillon_fake"))
        {
            // Done in the body, when the engine and the facts are already constructed. A failing
            // install throws out of the constructor.
            ffi = PlatformFFI::install(engine, library, facts);
        }
    };

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so calls recorded by one row
    // do not show up in the next. It is unrelated to the bridge's own init.
    void init() { m_core.reset(); }

    void startUpCallsInOrder_data()
    {
        QTest::addColumn<QString>("appType");
        QTest::addColumn<int>("windowId");
        QTest::addColumn<QString>("streamAppType");
        QTest::newRow("main") << QStringLiteral("main") << 0 << QStringLiteral("main");
        QTest::newRow("connection manager") << QStringLiteral("cm") << 0 << QStringLiteral("cm");
        // Of these rows, the remote window alone has its id in the stream's name: "remote" with id
        // 3 becomes "remote,3", while "file transfer" with id 5 stays as it is.
        QTest::newRow("remote window 3") << QStringLiteral("remote") << 3 << QStringLiteral("remote,3");
        QTest::newRow("file transfer") << QStringLiteral("file transfer") << 5 << QStringLiteral("file transfer");
        QTest::newRow("view camera") << QStringLiteral("view camera") << 6 << QStringLiteral("view camera");
        QTest::newRow("port forward") << QStringLiteral("port forward") << 7 << QStringLiteral("port forward");
        QTest::newRow("terminal") << QStringLiteral("terminal") << 8 << QStringLiteral("terminal");
    }
    void startUpCallsInOrder()
    {
        QFETCH(QString, appType);
        QFETCH(int, windowId);
        QFETCH(QString, streamAppType);
        Window window;
        // Set before init, because the first core call already carries the name made from this id.
        window.engine.setWindowId(windowId);
        const bool cm = appType == QLatin1String("cm");
        scriptStartup(m_core, cm);
        // Qt Test fails a test whose announced message does not arrive, so this checks the log
        // line as well as silencing it.
        QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("_appType:") + appType
                                                   + QStringLiteral(",info1-id:ada-pc.example.org,info2-name:ada-pc.example.org,dir:/home/ada/Documents")));
        // Completes after the last start-up call, so the results and the call log can be read
        // without further waiting.
        await(window.ffi->init(appType));

        QVERIFY(window.ffi->isInitialized());
        QCOMPARE(window.ffi->appType(), appType);
        QCOMPARE(window.ffi->windowsBuildNumber(), 19045);
        QCOMPARE(window.ffi->documentsDir(), QStringLiteral("/home/ada/Documents"));
        const QJsonArray calls = m_core.calls();
        QStringList expected{QStringLiteral("start_global_event_stream")};
        // The connection manager has one more call, right after the stream is opened and before
        // the device calls.
        if (cm)
            expected.append(QStringLiteral("cm_init"));
        expected << QStringLiteral("main_device_id") << QStringLiteral("main_device_name") << QStringLiteral("main_set_home_dir")
                 << QStringLiteral("main_init");
        QCOMPARE(opsOf(calls), expected);
        QCOMPARE(textArgs(calls.first()), QStringList{streamAppType});
        // The position of main_device_id: 1 normally, 2 when cm_init comes before it. The three
        // calls after it follow at base + 1 to base + 3, so main_init is at 4 or 5.
        const int base = cm ? 2 : 1;
        QCOMPARE(textArgs(calls[base]), QStringList{QStringLiteral("ada-pc.example.org")});
        QCOMPARE(textArgs(calls[base + 1]), QStringList{QStringLiteral("ada-pc.example.org")});
        // The home directory is passed as an empty text, whereas main_init below gets the
        // documents folder first and an empty text second.
        QCOMPARE(textArgs(calls[base + 2]), QStringList{QString()});
        QCOMPARE(textArgs(calls[base + 3]), (QStringList{QStringLiteral("/home/ada/Documents"), QString()}));
    }

    void missingFactsAreLoggedAndReplaced_data()
    {
        QTest::addColumn<bool>("nameFails");
        QTest::addColumn<bool>("buildFails");
        QTest::addColumn<bool>("documentsFail");
        // One fact fails per row, so the replacement values can be told apart.
        QTest::newRow("computer name") << true << false << false;
        QTest::newRow("build number") << false << true << false;
        QTest::newRow("documents folder") << false << false << true;
    }
    void missingFactsAreLoggedAndReplaced()
    {
        QFETCH(bool, nameFails);
        QFETCH(bool, buildFails);
        QFETCH(bool, documentsFail);
        Window window;
        // An empty computer name stands for one that could not be found.
        if (nameFails)
            window.facts->name.clear();
        window.facts->buildFails = buildFails;
        if (documentsFail) {
            window.facts->documents.clear();
            QTest::ignoreMessage(QtWarningMsg, "Failed to get documents directory: no documents folder");
        } else {
            // Serves both the name row and the build number row. Only the start of the message is
            // fixed, so the cause after it may change freely.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^get windows device info failed: ")));
        }
        scriptStartup(m_core);
        await(window.ffi->init(QStringLiteral("main")));

        QVERIFY(window.ffi->isInitialized());
        // The name and the build number fail together: when only the build number cannot be read,
        // the name is given up as well and the core is told "unknown", even though the facts still
        // hold a name.
        const QString name = nameFails || buildFails ? QStringLiteral("unknown") : QStringLiteral("ada-pc.example.org");
        QCOMPARE(textArgs(m_core.callsOf(QStringLiteral("main_device_id")).at(0)), QStringList{name});
        QCOMPARE(textArgs(m_core.callsOf(QStringLiteral("main_device_name")).at(0)), QStringList{name});
        // Without a documents folder start-up still goes on to main_init, with an empty first
        // argument.
        const QString appDir = documentsFail ? QString() : QStringLiteral("/home/ada/Documents");
        QCOMPARE(textArgs(m_core.callsOf(QStringLiteral("main_init")).at(0)), (QStringList{appDir, QString()}));
    }

    // Start-up makes its calls one after another, and an error reply ends the sequence: after
    // main_device_name fails, neither main_set_home_dir nor main_init may appear in the log.
    void failingCoreCallStopsTheRest()
    {
        Window window;
        m_core.script("main_device_id", "[0, null]");
        // An error reply is [1, code, message, details]. The code and the message come back in the
        // logged CoreCallError.
        m_core.script("main_device_name", "[1, \"E_NAME\", \"refused\", null]");
        QTest::ignoreMessage(QtWarningMsg, "initialize failed: CoreCallError(code: E_NAME, message: refused)");
        await(window.ffi->init(QStringLiteral("main"))); // completes: the failure is logged
        QCOMPARE(opsOf(m_core.calls()), (QStringList{QStringLiteral("start_global_event_stream"), QStringLiteral("main_device_id"),
                                                     QStringLiteral("main_device_name")}));
        // The binding was built before the failing call and stays usable.
        QVERIFY(window.ffi->isInitialized());
    }

    // A library that cannot be opened makes init itself throw, in contrast to a failing core call,
    // which is logged while init completes. Afterwards there is no binding, so ffiBind() throws.
    void unopenableCoreFailsInit()
    {
        Window window(QStringLiteral("/nonexistent/libquillon.so"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(window.ffi->init(QStringLiteral("main"))));
        QVERIFY(!window.ffi->isInitialized());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, window.ffi->ffiBind());
        // The recording core belongs to another library, so any call in its log would mean that
        // the given path was not used.
        QVERIFY(m_core.calls().isEmpty());
    }

    void coreWithoutFrameExportBuildsNoBinding()
    {
        // A library that opens but is no core.
        Window window(QStringLiteral("libm.so.6"));
        // session_get_rgba is looked up under its bare name, and its absence stops init before a
        // binding exists.
        QTest::ignoreMessage(QtWarningMsg, "initialize failed: Failed to lookup symbol 'session_get_rgba'");
        await(window.ffi->init(QStringLiteral("main")));
        QVERIFY(!window.ffi->isInitialized());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, window.ffi->ffiBind());
        // Reading a frame without a binding gives a null view, where ffiBind() throws; callers can
        // ask for frames before start-up has succeeded.
        QVERIFY(window.ffi->getRgba(kSession, 0, 4).isNull());
    }

    // Calling init again on the same bridge is refused by a logged error, not by an exception, and
    // leaves the first binding in place.
    void secondInitIsRefusedByTheBinding()
    {
        Window window;
        scriptStartup(m_core);
        await(window.ffi->init(QStringLiteral("main")));
        // The address is kept so that the comparison after the second init proves the object was
        // not replaced.
        QuillonImpl *first = &window.ffi->ffiBind();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^initialize failed: The binding must be a single instance")));
        await(window.ffi->init(QStringLiteral("main")));
        QCOMPARE(&window.ffi->ffiBind(), first);
    }

    // The bridge object is found through its engine. A second install in the same engine throws,
    // and instance() on another engine gives a different object, even though nothing was installed
    // there.
    void oneBridgeObjectPerEngine()
    {
        Window window;
        QCOMPARE(&PlatformFFI::instance(window.engine), window.ffi.get());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, PlatformFFI::install(window.engine, libraryPath("quillon_fake")));
        // Before init there is no app type to report, and asking for it throws instead of
        // returning an empty text.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, window.ffi->appType());
        engine::Engine other;
        QVERIFY(&PlatformFFI::instance(other) != window.ffi.get());
    }

    // Runs the same start-up against the other library, with no scripted replies, so the answers
    // come from that core itself.
    void initOverTheStandInCore()
    {
        Window window(libraryPath("quillon"));
        await(window.ffi->init(QStringLiteral("cm")));
        QVERIFY(window.ffi->isInitialized());
        QCOMPARE(window.ffi->translate(QStringLiteral("Connect"), QStringLiteral("de")), QStringLiteral("Verbinden"));
        // The stand-in has no frames yet.
        QCOMPARE(window.ffi->getRgbaSize(kSession, 0), uint64_t(0));
        QVERIFY(window.ffi->getRgba(kSession, 0, 16).isNull());
    }

    // The second registration returns false and changes nothing, which the log proves: the first
    // handler still runs, and runs once.
    void tagRegisteredTwiceWithoutReplaceIsRefused()
    {
        Window window;
        QStringList log;
        QVERIFY(window.ffi->registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"), noting(log, QStringLiteral("first"))));
        QVERIFY(!window.ffi->registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"), noting(log, QStringLiteral("second"))));
        QVERIFY(await(window.ffi->tryHandle(QJsonObject{{QStringLiteral("name"), QStringLiteral("theme")}})));
        QCOMPARE(log, QStringList{QStringLiteral("first:theme")});
    }

    void replaceKeepsThePosition()
    {
        Window window;
        QStringList log;
        const QString event = QStringLiteral("callback_query_onlines");
        // Three tags are used so that the replaced one sits in the middle: a replacement that
        // removed the entry and appended a new one would move it to the end.
        for (const char *tag : {"recent peer", "fav peer", "group peer"})
            window.ffi->registerEventHandler(event, QString::fromLatin1(tag), noting(log, QString::fromLatin1(tag)));
        // The final true asks for replacement. Without it, a tag already in use would be refused.
        QVERIFY(window.ffi->registerEventHandler(event, QStringLiteral("fav peer"), noting(log, QStringLiteral("new fav")), true));
        QCOMPARE(window.ffi->handlerNames(event),
                 (QStringList{QStringLiteral("recent peer"), QStringLiteral("fav peer"), QStringLiteral("group peer")}));
        await(window.ffi->tryHandle(QJsonObject{{QStringLiteral("name"), event}}));
        QCOMPARE(log, (QStringList{QStringLiteral("recent peer:") + event, QStringLiteral("new fav:") + event,
                                   QStringLiteral("group peer:") + event}));
    }

    void handlersRunInTurnWhateverTheyChange()
    {
        Window window;
        PlatformFFI &ffi = *window.ffi;
        QStringList log;
        const QString event = QStringLiteral("update-me");
        // The first waits, then removes itself and the last one: this
        // dispatch still runs all three, one after another.
        ffi.registerEventHandler(event, QStringLiteral("a"), [&](const QJsonObject &) -> QCoro::Task<void> {
            // The wait makes the order visible: if the dispatch did not wait for one handler
            // before starting the next, b and c would log ahead of a.
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            // The handler removes its own entry while it is still running. The lines after this
            // still use the lambda's captures, so the dispatch has to keep the handler alive after
            // its entry has gone.
            ffi.unregisterEventHandler(event, QStringLiteral("a"));
            ffi.unregisterEventHandler(event, QStringLiteral("c"));
            log.append(QStringLiteral("a"));
        });
        ffi.registerEventHandler(event, QStringLiteral("b"), noting(log, QStringLiteral("b")));
        ffi.registerEventHandler(event, QStringLiteral("c"), noting(log, QStringLiteral("c")));
        QVERIFY(await(ffi.tryHandle(QJsonObject{{QStringLiteral("name"), event}})));
        QCOMPARE(log, (QStringList{QStringLiteral("a"), QStringLiteral("b:update-me"), QStringLiteral("c:update-me")}));
        // Cleared so that the second dispatch shows the removals alone: a and c are gone, and b
        // runs by itself.
        log.clear();
        QVERIFY(await(ffi.tryHandle(QJsonObject{{QStringLiteral("name"), event}})));
        QCOMPARE(log, QStringList{QStringLiteral("b:update-me")});
    }

    void tryHandleFalseWithoutHandlers_data()
    {
        QTest::addColumn<QJsonObject>("event");
        QTest::newRow("no name") << QJsonObject{{QStringLiteral("dark"), QStringLiteral("Y")}};
        // A name that is a number counts as no name; it is not converted to the text "3".
        QTest::newRow("name not a text") << QJsonObject{{QStringLiteral("name"), 3}};
        QTest::newRow("no table") << QJsonObject{{QStringLiteral("name"), QStringLiteral("language")}};
        QTest::newRow("emptied table") << QJsonObject{{QStringLiteral("name"), QStringLiteral("emptied")}};
    }
    void tryHandleFalseWithoutHandlers()
    {
        QFETCH(QJsonObject, event);
        Window window;
        QStringList log;
        window.ffi->registerEventHandler(QStringLiteral("emptied"), QStringLiteral("x"), noting(log, QStringLiteral("x")));
        // Removing the last tag leaves the event without handlers, which must count the same as an
        // event that never had one. Removing an unknown tag on the next line must do no harm.
        window.ffi->unregisterEventHandler(QStringLiteral("emptied"), QStringLiteral("x"));
        window.ffi->unregisterEventHandler(QStringLiteral("emptied"), QStringLiteral("never there"));
        QVERIFY(!await(window.ffi->tryHandle(event)));
        QVERIFY(log.isEmpty());
    }

    // Follows seven stream items through the whole path: decode, look for handlers, then fall back
    // to the event callback. Items that cannot be decoded and handlers that throw cost one warning
    // each, and the stream goes on.
    void appWideStreamReachesHandlersAndFallback()
    {
        Window window;
        QStringList log;
        PlatformFFI &ffi = *window.ffi;
        ffi.registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"), noting(log, QStringLiteral("handler")));
        ffi.registerEventHandler(QStringLiteral("emptied"), QStringLiteral("x"), noting(log, QStringLiteral("x")));
        ffi.unregisterEventHandler(QStringLiteral("emptied"), QStringLiteral("x"));
        // The co_return is not reached, but it makes the lambda a coroutine: the exception is
        // stored in the task and comes out where the task is awaited, not at the call.
        ffi.registerEventHandler(QStringLiteral("boom"), QStringLiteral("thrower"), [](const QJsonObject &) -> QCoro::Task<void> {
            throw std::runtime_error("handler broke");
            co_return;
        });
        // The last callback installed is the one that runs.
        await(ffi.setEventCallback(noting(log, QStringLiteral("old fallback"))));
        await(ffi.setEventCallback(noting(log, QStringLiteral("fallback"))));

        // In order: two events without handlers, which go to the fallback; an array and a broken
        // text, which fail to decode; a handler that throws; a handled event; and one more for the
        // fallback, proving that the stream survived. That makes four log entries from seven
        // items.
        for (const char *item : {"{\"name\":\"nobody\"}", "{\"name\":\"emptied\"}", "[1,2]", "not json", "{\"name\":\"boom\"}",
                                 "{\"name\":\"theme\",\"dark\":\"Y\"}", "{\"name\":\"last\"}"})
            m_core.script("start_global_event_stream", itemJson(item));
        // The narrower pattern is announced first. The next one is wide enough to match this
        // warning too and could otherwise use up the wrong message.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^json.decode fail\\(\\): .*JSON object")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^json.decode fail\\(\\): ")));
        QTest::ignoreMessage(QtWarningMsg, "json.decode fail(): handler broke");
        scriptStartup(m_core);
        await(ffi.init(QStringLiteral("main")));
        // The items may still be on their way when init completes, so the test waits for the count
        // before comparing the order.
        QTRY_COMPARE(log.size(), 4);
        QCOMPARE(log, (QStringList{QStringLiteral("fallback:nobody"), QStringLiteral("fallback:emptied"), QStringLiteral("handler:theme"),
                                   QStringLiteral("fallback:last")}));
    }

    // With no event callback set, an event that finds no handler disappears, and the one after it
    // still reaches its handler.
    void eventsWithoutFallbackAreDropped()
    {
        Window window;
        QStringList log;
        window.ffi->registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"), noting(log, QStringLiteral("handler")));
        m_core.script("start_global_event_stream", itemJson("{\"name\":\"nobody\"}"));
        m_core.script("start_global_event_stream", itemJson("{\"name\":\"theme\"}"));
        // The reply [2] ends the stream, which is what produces the info message awaited at the
        // end.
        m_core.script("start_global_event_stream", "[2]");
        // Dropped quietly: no warning, and the stream goes on to the next event.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QTest::ignoreMessage(QtInfoMsg, "the app-wide event stream ended");
        // Must exist before init, or the end message could be logged before anything captures it.
        LogCapture captured;
        scriptStartup(m_core);
        await(window.ffi->init(QStringLiteral("main")));
        QTRY_COMPARE(log, QStringList{QStringLiteral("handler:theme")});
        // The stream's end comes after the last handler; wait for it too.
        QTRY_VERIFY(captured.contains(QStringLiteral("the app-wide event stream ended")));
    }

    // Destroying the window while a handler is suspended must neither cancel the handler nor crash
    // when it resumes. The handler touches just the two flags, which belong to the test and
    // outlive the window.
    void engineGoesAwayWhileAHandlerWaits()
    {
        // Held by pointer so that the test can destroy the window in the middle.
        auto window = std::make_unique<Window>();
        bool started = false;
        bool resumed = false;
        window->ffi->registerEventHandler(QStringLiteral("slow"), QStringLiteral("slow"), [&](const QJsonObject &) -> QCoro::Task<void> {
            started = true;
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
            resumed = true;
        });
        m_core.script("start_global_event_stream", itemJson("{\"name\":\"slow\"}"));
        scriptStartup(m_core);
        await(window->ffi->init(QStringLiteral("main")));
        // The handler must be waiting when the engine goes, not yet to start.
        QTRY_VERIFY(started);
        // Falls inside the handler's 50 ms wait, after started was set and before resumed is.
        window.reset();
        QTRY_VERIFY(resumed);
    }

    // getRgba returns a view that owns no memory. A null view means that there is no frame,
    // whether because init has not run or because the core has none to give.
    void framesAreReadInPlace()
    {
        Window window;
        QVERIFY(window.ffi->getRgba(kSession, 0, 4).isNull()); // before init
        scriptStartup(m_core);
        await(window.ffi->init(QStringLiteral("main")));
        // Drops the start-up calls, so the log below holds frame calls and nothing else.
        m_core.reset();

        QVERIFY(window.ffi->getRgba(kSession, 1, 4).isNull()); // no frame
        m_core.script("session_get_rgba", "[10, 20, 30, 40, 50, 60, 70, 80]");
        // Asks for 8 bytes, the length of the scripted frame. The caller supplies the size, and
        // the view carries it on.
        const QByteArrayView frame = window.ffi->getRgba(kSession, 2, 8);
        QCOMPARE(frame.size(), 8);
        // The same eight values in hexadecimal: 10 is 0x0a, 20 is 0x14, and so on up to 80, which
        // is 0x50.
        QCOMPARE(QByteArray(frame.data(), frame.size()), QByteArray("\x0a\x14\x1e\x28\x32\x3c\x46\x50"));
        // The export takes the session id as its text.
        const QJsonArray calls = m_core.callsOf(QStringLiteral("session_get_rgba"));
        // The request for 1 that found no frame reached the core too, so the request for 2 is the
        // second record.
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[1][QStringLiteral("args")][0].toString(), kSession);
        QCOMPARE(calls[1][QStringLiteral("args")][1].toInt(), 2);
    }

    void frameAndTextureCallsReachTheCore()
    {
        Window window;
        scriptStartup(m_core);
        await(window.ffi->init(QStringLiteral("main")));
        m_core.reset();
        // Synchronous replies are scripted as [value, success], unlike the leading action code of
        // asynchronous ones.
        m_core.script("session_get_rgba_size", "[64, true]");
        m_core.script("translate", "[\"Verbinden\", true]");
        QCOMPARE(window.ffi->getRgbaSize(kSession, 1), uint64_t(64));
        window.ffi->nextRgba(kSession, 1);
        // A value that is easy to recognise in the log, where it must arrive unchanged as the
        // third argument.
        window.ffi->registerGpuTexture(kSession, 1, 0xbeef);
        window.ffi->registerPixelbufferTexture(kSession, 2, 0);
        QCOMPARE(window.ffi->translate(QStringLiteral("Connect"), QStringLiteral("de")), QStringLiteral("Verbinden"));
        const QJsonArray calls = m_core.calls();
        // These calls go out synchronously and in the order written, so nothing has to be awaited
        // before the log is compared.
        QCOMPARE(opsOf(calls), (QStringList{QStringLiteral("session_get_rgba_size"), QStringLiteral("session_next_rgba"),
                                            QStringLiteral("session_register_gpu_texture"),
                                            QStringLiteral("session_register_pixelbuffer_texture"), QStringLiteral("translate")}));
        QCOMPARE(calls[2][QStringLiteral("args")][2].toInteger(), 0xbeef);
        QCOMPARE(calls[3][QStringLiteral("args")][1].toInt(), 2);
        QCOMPARE(textArgs(calls[4]), (QStringList{QStringLiteral("Connect"), QStringLiteral("de")}));
        // For this method name the answer is false.
        QVERIFY(!await(window.ffi->invokeMethod(QStringLiteral("anything"))));
    }
};

TAVELIN_TEST(TstPlatformFfi)
#include "tst_platform_ffi.moc"
