// The call wire against the scriptable test core: argument encoding, the
// three call modes, the reply rules and the decoders.
#include "test_values.h"
#include "core_fixture.h"
#include "test_main.h"

#include <QSignalSpy>
#include <QTest>

using namespace quillon;
using namespace tavelin::test;

namespace quillon {
// Lets QCOMPARE print both items when they differ. It sits in the namespace quillon so that
// argument-dependent lookup finds it. Qt Test releases the result with delete[], which is why it
// is made with qstrdup.
char *toString(const EventToUI &item)
{
    return qstrdup(debugText(item).toUtf8().constData());
}
} // namespace quillon

namespace {

// A well-formed id whose bytes are zero: it must cross like any other and not be taken for an
// absent one.
const QString kNil = QStringLiteral("00000000-0000-0000-0000-000000000000");
using tavelin::test::kSession;

// Collects a stream's items and how it ended.
template<typename T>
struct Collector
{
    QList<T> items;
    // Empty means that no error has arrived; ended() depends on that.
    QString error;
    bool done = false;
    // A stream finishes either way, by an error or by its end. Waiting on done alone would run
    // into the timeout when an error comes.
    bool ended() const { return done || !error.isEmpty(); }

    // The callbacks hold this, so the collector must stay in place for as long as the stream can
    // deliver. The returned subscription may be ignored: several tests drop it and still receive
    // their items.
    StreamSubscription listen(Stream<T> stream)
    {
        return stream.listen([this](T item) { items.append(std::move(item)); },
                             [this](std::exception_ptr e) {
                                 try {
                                     // An exception_ptr cannot be read directly; rethrowing it is
                                     // the way to reach its text.
                                     std::rethrow_exception(e);
                                 } catch (const std::exception &ex) {
                                     error = QString::fromUtf8(ex.what());
                                 }
                             },
                             [this] { done = true; });
    }
};

} // namespace

// Tests run against a binding built anew for each one over the shared recording core. They script
// the core's replies, call an operation, and then compare the decoded result or error with the
// arguments the core saw. Replies are used up in the order they were scripted, one per call for
// plain operations, while a stream takes its script as a sequence of messages. Several tests also
// check that no port stays open or that records were released, since such leaks would not show in
// the results.
class TstQuillonWire : public QObject
{
    Q_OBJECT

private:
    FakeCore m_core;
    // Holds the engine together with its one binding. It is a pointer so that both can be replaced
    // between tests.
    std::unique_ptr<BoundEngine> m_bound;
    // Usable between init() and cleanup(); outside them there is no binding to refer to.
    QuillonImpl &api() { return m_bound->binding; }

private Q_SLOTS:
    void init()
    {
        m_core.reset();
        // A new engine per test satisfies the rule of one binding per engine and starts the stream
        // port counters at 0 again.
        m_bound = std::make_unique<BoundEngine>(m_core.lookup());
    }
    // Takes the binding down after each test, well before the core member it looks its symbols up
    // in is destroyed.
    void cleanup() { m_bound.reset(); }

    void textArgumentsCrossAsTheirBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("peer 123");
        // Several bytes per character, so a length counted in characters instead of bytes would
        // cut the text short.
        QTest::newRow("cjk and emoji") << QStringLiteral("远程桌面 🙂");
    }
    void textArgumentsCrossAsTheirBytes()
    {
        QFETCH(QString, text);
        // [0, null] is success without a value, the reply for operations that return nothing.
        m_core.script("main_device_id", "[0, null]");
        await(api().mainDeviceId(text));
        const auto calls = m_core.callsOf(QStringLiteral("main_device_id"));
        QCOMPARE(calls.size(), 1);
        // An empty text is a record of count 0, never a null pointer.
        QCOMPARE(calls[0][QStringLiteral("args")][0].toVariant(), QVariant(text.isNull() ? QStringLiteral("") : text));
    }

    void optionalTextAbsentIsNull()
    {
        m_core.script("main_http_request", "[0, null]");
        m_core.script("main_http_request", "[0, null]");
        // nullopt must arrive as null. The next call passes a null QString inside a filled
        // optional, which is a present, empty text.
        await(api().mainHttpRequest(QStringLiteral("u"), QStringLiteral("get"), std::nullopt, QStringLiteral("{}")));
        await(api().mainHttpRequest(QStringLiteral("u"), QStringLiteral("post"), QString(), QStringLiteral("{}")));
        const auto calls = m_core.callsOf(QStringLiteral("main_http_request"));
        QCOMPARE(calls.size(), 2);
        QVERIFY(calls[0][QStringLiteral("args")][2].isNull());
        // The default "absent" comes back when the value is not a text, so a null here would not
        // pass for an empty one.
        QCOMPARE(calls[1][QStringLiteral("args")][2].toString(QStringLiteral("absent")), QStringLiteral(""));
    }

    void sessionIdsCrossAsSixteenBytes_data()
    {
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("seen");
        QTest::newRow("nil") << kNil << kNil;
        QTest::newRow("v4") << kSession << kSession;
        // The id crosses as bytes, so letter case is lost and the core writes it back in lower
        // case.
        QTest::newRow("upper case") << kSession.toUpper() << kSession;
    }
    void sessionIdsCrossAsSixteenBytes()
    {
        QFETCH(QString, uuid);
        QFETCH(QString, seen);
        m_core.script("session_get_rgba_size", "[7, true]");
        QCOMPARE(api().sessionGetRgbaSize(uuid, 1), uint64_t(7));
        const auto call = m_core.callsOf(QStringLiteral("session_get_rgba_size")).at(0);
        // The core turns the 16 bytes back into text; anything but 16 would be null.
        QCOMPARE(call[QStringLiteral("args")][0].toString(), seen);
        QCOMPARE(call[QStringLiteral("args")][1].toInt(), 1);
    }

    void badSessionIdNeverReachesTheCore_data()
    {
        QTest::addColumn<QString>("uuid");
        QTest::newRow("empty") << QString();
        QTest::newRow("braced") << QLatin1Char('{') + kSession + QLatin1Char('}');
        QTest::newRow("no dashes") << QString(kSession).remove(QLatin1Char('-'));
        // The fourth group starts with 1, where the UUID standard's variant needs 8, 9, a or b.
        // The rest of the id is well formed, so the variant alone causes the refusal.
        QTest::newRow("bad variant") << QStringLiteral("3f2504e0-4f89-41d3-1a0c-0305e82c3301");
        // The variant digit is right here, and the leading z is what fails.
        QTest::newRow("not hex") << QStringLiteral("zf2504e0-4f89-41d3-9a0c-0305e82c3301");
    }
    void badSessionIdNeverReachesTheCore()
    {
        QFETCH(QString, uuid);
        // The id is checked while the arguments are encoded. A synchronous call and an
        // asynchronous one fail alike, both by throwing from the method itself, which is why the
        // second is not awaited.
        QVERIFY_THROWS_EXCEPTION(WireFormatError, api().sessionGetRgbaSize(uuid, 0));
        QVERIFY_THROWS_EXCEPTION(WireFormatError, api().sessionGetCursorShape(uuid, QStringLiteral("1")));
        QVERIFY(m_core.calls().isEmpty());
    }

    void listsAndNumbersCrossInOrder()
    {
        m_core.script("main_store_fav", "[0, null]");
        // The null text in the middle must keep its place and arrive as an empty text, so the list
        // still has three entries.
        await(api().mainStoreFav({QStringLiteral("a"), QString(), QStringLiteral("ü")}));
        QCOMPARE(m_core.callsOf(QStringLiteral("main_store_fav")).at(0)[QStringLiteral("args")][0].toVariant(),
                 QVariant(QVariantList{QStringLiteral("a"), QStringLiteral(""), QStringLiteral("ü")}));

        Collector<EventToUI> events;
        // Zero, a negative number and the largest int32 show that sign and full width survive.
        events.listen(api().sessionStartWithDisplays(kSession, QStringLiteral("peer"), {0, -1, 2147483647}));
        // The log is polled, so the test does not depend on how soon after listen the core has
        // recorded the call.
        QTRY_COMPARE(m_core.callsOf(QStringLiteral("session_start_with_displays")).size(), 1);
        QCOMPARE(m_core.callsOf(QStringLiteral("session_start_with_displays")).at(0)[QStringLiteral("args")][2].toVariant(),
                 QVariant(QVariantList{0, -1, 2147483647}));

        m_core.script("cm_check_clients_length", "[0, null]");
        // 2^40 is 1099511627776: too large for 32 bits, so a cut would show, yet below 2^53, so
        // comparing it as a double is exact.
        await(api().cmCheckClientsLength(uint64_t(1) << 40));
        QCOMPARE(m_core.callsOf(QStringLiteral("cm_check_clients_length")).at(0)[QStringLiteral("args")][0].toDouble(),
                 double(uint64_t(1) << 40));
    }

    void asyncReplyRules_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("error");
        // The first element is the action: 0 carries a value, 1 an error, 2 an end. Anything else
        // is reported with its raw contents.
        QTest::newRow("value") << QByteArray("[0, \"on\"]") << QStringLiteral("on") << QString();
        QTest::newRow("null for a text") << QByteArray("[0, null]") << QString()
                                         << QStringLiteral("type 'Null' is not a subtype of type 'String'");
        QTest::newRow("int for a text") << QByteArray("[0, 5]") << QString()
                                        << QStringLiteral("type 'int' is not a subtype of type 'String'");
        QTest::newRow("core error") << QByteArray("[1, \"E1\", \"went wrong\", null]") << QString()
                                    << QStringLiteral("CoreCallError(code: E1, message: went wrong)");
        // An end belongs to streams. For a single reply it means that no value came, which is an
        // error.
        QTest::newRow("end on a reply port") << QByteArray("[2]") << QString()
                                             << QStringLiteral("Bad state: the reply port was closed without a value");
        QTest::newRow("unsupported action") << QByteArray("[7, \"x\"]") << QString()
                                            << QStringLiteral("Unsupported message, action=7 raw=[7, x]");
        QTest::newRow("not an array") << QByteArray("\"hello\"") << QString()
                                      << QStringLiteral("type 'String' is not a subtype of type 'List'");
    }
    // Each row fills either the value or the error and leaves the other empty, so one body can
    // check success and failure.
    void asyncReplyRules()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, value);
        QFETCH(QString, error);
        m_core.script("main_get_option", reply);
        QString got;
        // The text is empty when nothing was thrown. On failure got is not assigned and stays
        // empty, as the row expects.
        const QString failure = failureText([&] { got = await(api().mainGetOption(QStringLiteral("k"))); });
        QCOMPARE(failure, error);
        QCOMPARE(got, value);
        // A reply port takes one message: it is closed by its first.
        QCOMPARE(m_bound->engine.openPortCount(), 0);
    }

    // Two replies are used up by two calls: null details become an invalid variant, and an array
    // becomes a variant list with its element types kept.
    void coreErrorCarriesCodeMessageAndDetails()
    {
        m_core.script("main_get_option", "[1, \"C\", \"M\", null]");
        m_core.script("main_get_option", "[1, \"C2\", \"M2\", [1, \"two\"]]");
        try {
            await(api().mainGetOption(QStringLiteral("k")));
            // QFAIL returns from the test function, so a call that unexpectedly succeeds cannot go
            // on to the checks below.
            QFAIL("no error");
        } catch (const CoreCallError &e) {
            QCOMPARE(e.code(), QStringLiteral("C"));
            QCOMPARE(e.message(), QStringLiteral("M"));
            QVERIFY(!e.details().isValid());
        }
        try {
            await(api().mainGetOption(QStringLiteral("k")));
            QFAIL("no error");
        } catch (const CoreCallError &e) {
            QCOMPARE(e.details(), QVariant(QVariantList{1, QStringLiteral("two")}));
        }
    }

    void optionalResults()
    {
        m_core.script("main_get_http_status", "[0, null]");
        m_core.script("main_get_http_status", "[0, \" \"]");
        // null is an absent result, while the single space in the second reply is a value and must
        // not be trimmed away.
        QCOMPARE(await(api().mainGetHttpStatus(QStringLiteral("u"))), std::nullopt);
        QCOMPARE(await(api().mainGetHttpStatus(QStringLiteral("u"))), std::optional(QStringLiteral(" ")));

        m_core.script("session_get_custom_image_quality", "[0, null]");
        // A typed list of 32-bit integers; the -1 shows that it is read as signed.
        m_core.script("session_get_custom_image_quality", "[0, {\"$i32\": [50, -1]}]");
        // A byte list is refused where an int32 list is expected, even though its one value, 50,
        // would fit.
        m_core.script("session_get_custom_image_quality", "[0, {\"$bytes\": [50]}]");
        QCOMPARE(await(api().sessionGetCustomImageQuality(kSession)), std::nullopt);
        QCOMPARE(await(api().sessionGetCustomImageQuality(kSession)), std::optional(QList<int32_t>{50, -1}));
        QVERIFY(!failureText([&] { await(api().sessionGetCustomImageQuality(kSession)); }).isEmpty());

        m_core.script("main_get_fav", "[0, [\"a\", \"b\"]]");
        // One element of the wrong type fails the whole list; no partial result is returned.
        m_core.script("main_get_fav", "[0, [\"a\", 3]]");
        QCOMPARE(await(api().mainGetFav()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(failureText([&] { await(api().mainGetFav()); }), QStringLiteral("type 'int' is not a subtype of type 'String'"));
    }

    void cursorShape_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("five items") << QByteArray("[0, [1, 2, 1, 1, {\"$bytes\": [255, 0, 0, 255]}]]") << QString();
        // The same bytes handed over as external data must decode to the same shape as a plain
        // byte list.
        QTest::newRow("external bytes") << QByteArray("[0, [1, 2, 1, 1, {\"$ext\": [255, 0, 0, 255]}]]") << QString();
        // The length is checked from both sides, with one item too few and one too many, before
        // the items are used.
        QTest::newRow("four items") << QByteArray("[0, [1, 2, 1, 1]]")
                                    << QStringLiteral("unexpected arr length: expect 5 but see 4");
        QTest::newRow("six items") << QByteArray("[0, [1, 2, 1, 1, {\"$bytes\": []}, 0]]")
                                   << QStringLiteral("unexpected arr length: expect 5 but see 6");
        QTest::newRow("text for a number") << QByteArray("[0, [\"1\", 2, 1, 1, {\"$bytes\": []}]]")
                                           << QStringLiteral("type 'String' is not a subtype of type 'int'");
    }
    // The items are positional: hotx, then hoty, and the colour bytes in fifth place.
    void cursorShape()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        m_core.script("session_get_cursor_shape", reply);
        // Stays empty when the call fails, so the fields are read only in the rows that expect no
        // error.
        std::optional<CursorShape> shape;
        QCOMPARE(failureText([&] { shape = await(api().sessionGetCursorShape(kSession, QStringLiteral("7"))); }), error);
        if (error.isEmpty()) {
            QVERIFY(shape);
            QCOMPARE(shape->hotx, qint64(1));
            QCOMPARE(shape->hoty, qint64(2));
            // The length is given because the data contains zero bytes; without it the array would
            // stop after 0xff.
            QCOMPARE(shape->colors, QByteArray("\xff\x00\x00\xff", 4));
        }
    }

    // External data comes with a release that the receiving side must run exactly once.
    void externalDataIsReleasedOnce()
    {
        m_core.script("session_get_cursor_shape", "[0, [0, 0, 1, 1, {\"$ext\": [1, 2, 3, 4]}]]");
        auto shape = await(api().sessionGetCursorShape(kSession, QStringLiteral("1")));
        QCOMPARE(shape->colors.size(), 4);
        // The release has already happened while shape is still alive, so its colours cannot
        // depend on the external buffer.
        QCOMPARE(m_core.externalReleases(), 1);
    }

    // Takes four replies in turn: a success, a failure reported by the core, a record that cannot
    // be read, and a value of the wrong type. The outcome differs, but the duty to release the
    // record does not.
    void syncCalls()
    {
        // Success, reported failure and an unreadable record: each record is released once.
        m_core.script("translate", "[\"Verbinden\", true]");
        m_core.script("translate", "[\"no such locale\", false]");
        m_core.script("translate", "{\"$invalid\": 42}");
        m_core.script("translate", "[5, true]");
        QCOMPARE(api().translate(QStringLiteral("Connect"), QStringLiteral("de")), QStringLiteral("Verbinden"));
        // The flag false makes the first element an error message. The code is EXECUTE_SYNC and
        // there are no details, which sets it apart from failures on this side of the wire.
        try {
            api().translate(QStringLiteral("Connect"), QStringLiteral("xx"));
            QFAIL("no error");
        } catch (const CoreCallError &e) {
            QCOMPARE(e.code(), QStringLiteral("EXECUTE_SYNC"));
            QCOMPARE(e.message(), QStringLiteral("no such locale"));
            QVERIFY(!e.details().isValid());
        }
        // The two remaining replies reach the core's caller but fail in decoding. Both become
        // EXECUTE_SYNC_ABORT, with the decoder's text as the message and some details attached.
        for (const char *expected : {"Can't read invalid data type 42", "type 'int' is not a subtype of type 'String'"}) {
            try {
                api().translate(QStringLiteral("Connect"), QStringLiteral("de"));
                QFAIL("no error");
            } catch (const CoreCallError &e) {
                QCOMPARE(e.code(), QStringLiteral("EXECUTE_SYNC_ABORT"));
                QCOMPARE(e.message(), QLatin1String(expected));
                QVERIFY(e.details().isValid());
            }
        }
        // Four calls and four releases: the three that threw must have released their records too.
        // A count of 5 would mean a double release.
        QCOMPARE(m_core.syncFrees(), 4);
    }

    void missingExportFailsThatOperationOnlyAndIsLookedUpAgain()
    {
        // A lookup that fails for wire_main_get_option until allowed.
        QLibrary &library = m_core.library;
        // Captured by reference, so the test can open the gate later without building a new
        // binding.
        bool allow = false;
        int attempts = 0;
        auto lookup = [&](const char *symbol) -> QFunctionPointer {
            if (qstrcmp(symbol, "wire_main_get_option") == 0 || qstrcmp(symbol, "wire_main_get_local_option") == 0
                || qstrcmp(symbol, "wire_main_get_fav") == 0 || qstrcmp(symbol, "wire_start_global_event_stream") == 0) {
                // Counts lookups of the four gated symbols alone; other symbols go straight to the
                // library.
                ++attempts;
                if (!allow)
                    return nullptr;
            }
            return library.resolve(symbol);
        };
        BoundEngine bound(lookup);
        // Async: the method itself throws; no pending result.
        QVERIFY_THROWS_EXCEPTION(SymbolLookupError, bound.binding.mainGetOption(QStringLiteral("k")));
        // Sync: EXECUTE_SYNC_ABORT.
        try {
            bound.binding.mainGetLocalOption(QStringLiteral("k"));
            QFAIL("a call of a missing export succeeded");
        } catch (const CoreCallError &e) {
            QCOMPARE(e.code(), QStringLiteral("EXECUTE_SYNC_ABORT"));
            QCOMPARE(e.message(), QStringLiteral("Failed to lookup symbol 'wire_main_get_local_option'"));
        }
        // Stream: the error arrives after listen and ends the stream.
        Collector<QString> events;
        events.listen(bound.binding.startGlobalEventStream(QStringLiteral("main")));
        // Checked right after listen returns: the error must not be delivered from inside listen,
        // where the caller does not yet hold its subscription.
        QVERIFY(events.error.isEmpty());
        QTRY_COMPARE(events.error, QStringLiteral("Failed to lookup symbol 'wire_start_global_event_stream'"));
        // An error ends the stream by itself and is not followed by an end as well.
        QVERIFY(!events.done);
        // Other operations keep working.
        m_core.script("main_device_id", "[0, null]");
        await(bound.binding.mainDeviceId(QStringLiteral("x")));
        // The next use looks the export up again.
        allow = true;
        m_core.script("main_get_option", "[0, \"v\"]");
        m_core.script("main_get_option", "[0, \"w\"]");
        QCOMPARE(await(bound.binding.mainGetOption(QStringLiteral("k"))), QStringLiteral("v"));
        // Three failed lookups, for the option, the local option and the stream, plus the one that
        // has just succeeded.
        QCOMPARE(attempts, 4);
        // Once found, an export is kept.
        QCOMPARE(await(bound.binding.mainGetOption(QStringLiteral("k"))), QStringLiteral("w"));
        // Still 4, so the second call used the stored function.
        QCOMPARE(attempts, 4);
    }

    // Argument records are allocated by the core, so an absent allocator stops a call halfway
    // through its preparation. Whatever was opened or allocated by then has to be given back.
    void missingAllocatorLeavesNothingBehind()
    {
        QLibrary &library = m_core.library;
        QByteArray missing = "new_uint_8_list_0";
        // Compares contents, not pointers. The variable is captured by reference, so changing it
        // below redirects the same lookup.
        auto lookup = [&](const char *symbol) -> QFunctionPointer { return missing == symbol ? nullptr : library.resolve(symbol); };
        BoundEngine bound(lookup);
        const QString noTexts = QStringLiteral("Failed to lookup symbol 'new_uint_8_list_0'");
        QCOMPARE(failureText([&] { bound.binding.mainGetOption(QStringLiteral("k")); }), noTexts);
        // A text list needs its list and its texts: the list is not made
        // when the texts cannot be (the sanitizer build sees any record leak).
        QCOMPARE(failureText([&] { bound.binding.mainStoreFav({QStringLiteral("a")}); }), noTexts);
        try {
            bound.binding.mainGetLocalOption(QStringLiteral("k"));
            QFAIL("a call without its allocator succeeded");
        } catch (const CoreCallError &e) {
            QCOMPARE(e.code(), QStringLiteral("EXECUTE_SYNC_ABORT"));
            QCOMPARE(e.message(), noTexts);
        }
        Collector<QString> events;
        events.listen(bound.binding.startGlobalEventStream(QStringLiteral("main")));
        // As with an absent export, a stream reports the failure through its error callback after
        // listen, not by throwing.
        QTRY_COMPARE(events.error, noTexts);

        // No reply port left open, and the core never called.
        QCOMPARE(bound.engine.openPortCount(), 0);

        missing = "new_StringList_0";
        // A new binding, so no function found by the first one can hide the change.
        BoundEngine other(lookup);
        QCOMPARE(failureText([&] { other.binding.mainStoreFav({QStringLiteral("a")}); }), QStringLiteral("Failed to lookup symbol 'new_StringList_0'"));
        QCOMPARE(other.engine.openPortCount(), 0);
        // Covers both bindings: the core was not called by any of the attempts above.
        QVERIFY(m_core.calls().isEmpty());
    }

    void integersOutOfRangeAreDecodeErrors_data()
    {
        QTest::addColumn<QByteArray>("op");
        QTest::addColumn<QByteArray>("reply");
        // Holds the expected number as text, or the expected error text in the rows that must
        // fail.
        QTest::addColumn<QString>("result");
        QTest::newRow("i32 largest") << QByteArray("get_double_click_time") << QByteArray("[2147483647, true]") << QStringLiteral("2147483647");
        QTest::newRow("i32 smallest") << QByteArray("get_double_click_time") << QByteArray("[-2147483648, true]") << QStringLiteral("-2147483648");
        // One above the largest int32, 2147483647, and the row after it one below the smallest.
        // Without the range check these would wrap into plausible numbers.
        QTest::newRow("i32 above") << QByteArray("get_double_click_time") << QByteArray("[2147483648, true]")
                                   << QStringLiteral("the value 2147483648 is out of range for int32");
        QTest::newRow("i32 below") << QByteArray("get_double_click_time") << QByteArray("[-2147483649, true]")
                                   << QStringLiteral("the value -2147483649 is out of range for int32");
        // 2^32 is valid for an unsigned size and shows that the value is not cut to 32 bits.
        QTest::newRow("usize") << QByteArray("main_max_encrypt_len") << QByteArray("[4294967296, true]") << QStringLiteral("4294967296");
        QTest::newRow("usize negative") << QByteArray("main_max_encrypt_len") << QByteArray("[-1, true]")
                                        << QStringLiteral("the value -1 is out of range for an unsigned size");
        QTest::newRow("async usize negative") << QByteArray("cm_get_clients_length") << QByteArray("[0, -5]")
                                              << QStringLiteral("the value -5 is out of range for an unsigned size");
        // 4294967296 cut to 32 bits would be 0, a believable result, so it has to be refused.
        QTest::newRow("optional i32 above") << QByteArray("session_get_trackpad_speed") << QByteArray("[0, 4294967296]")
                                            << QStringLiteral("the value 4294967296 is out of range for int32");
    }
    void integersOutOfRangeAreDecodeErrors()
    {
        QFETCH(QByteArray, op);
        QFETCH(QByteArray, reply);
        QFETCH(QString, result);
        m_core.script(op.constData(), reply);
        QString got;
        // Picks the operation named by the row and turns its number into text, so that signed,
        // unsigned, synchronous and asynchronous results share one comparison.
        const QString failure = failureText([&] {
            if (op == "get_double_click_time")
                got = QString::number(api().getDoubleClickTime());
            else if (op == "main_max_encrypt_len")
                got = QString::number(api().mainMaxEncryptLen());
            else if (op == "cm_get_clients_length")
                got = QString::number(await(api().cmGetClientsLength()));
            else
                got = QString::number(await(api().sessionGetTrackpadSpeed(kSession)).value_or(0));
        });
        // Synchronous calls wrap the decoding error as EXECUTE_SYNC_ABORT.
        QVERIFY2(failure.isEmpty() ? got == result : failure.contains(result), qPrintable(failure.isEmpty() ? got : failure));
    }

    void listenerThatThrowsKeepsItsStream()
    {
        m_core.script("start_global_event_stream", "[0, \"a\"]");
        m_core.script("start_global_event_stream", "[0, \"b\"]");
        m_core.script("start_global_event_stream", "[2]");
        QStringList items;
        QString error;
        bool done = false;
        // The warning names the stream and carries the listener's own text, so the culprit can be
        // found.
        QTest::ignoreMessage(QtWarningMsg, "a listener of the stream start_global_event_stream failed: listener broke on a");
        api().startGlobalEventStream(QStringLiteral("main"))
            .listen(
                [&](QString item) {
                    // Appended before the throw, so "a" counts as delivered although its listener
                    // failed.
                    items.append(item);
                    if (item == QLatin1String("a"))
                        throw std::runtime_error("listener broke on a");
                },
                [&](std::exception_ptr e) { error = errorText(e); }, [&] { done = true; });
        QTRY_VERIFY(done);
        QCOMPARE(items, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        // A failure in the listener is not an error of the stream, so the error callback must stay
        // silent.
        QCOMPARE(error, QString());
    }

    void secondBindingInOneEngineIsRefused()
    {
        // The constructor itself refuses. The message has to name both the rule and the class.
        const QString error = failureText([&] { QuillonImpl second(m_bound->engine, m_core.lookup()); });
        QVERIFY2(error.contains(QStringLiteral("single instance")), qPrintable(error));
        QVERIFY(error.contains(QStringLiteral("QuillonImpl")));
        // The first binding still works, and another engine gets its own.
        m_core.script("main_device_id", "[0, null]");
        await(api().mainDeviceId(QStringLiteral("x")));
        BoundEngine other(m_core.lookup());
        // Nothing is scripted for this call, so it may fail for other reasons; the check is
        // limited to lookup errors.
        QVERIFY(!failureText([&] { other.binding.translate(QStringLiteral("a"), QStringLiteral("b")); }).contains(QStringLiteral("lookup")));
    }

    // store_post_cobject is needed while the binding is built, unlike operation exports, whose
    // absence shows when they are used. The constructor throws, and the engine must not count the
    // failed attempt as its one binding.
    void bindingNeedsStorePostCObject()
    {
        QLibrary &library = m_core.library;
        quillon::engine::Engine engine;
        auto lookup = [&](const char *symbol) -> QFunctionPointer {
            // Hides one symbol and passes the others through, so the failure can have just this
            // cause.
            return qstrcmp(symbol, "store_post_cobject") == 0 ? nullptr : library.resolve(symbol);
        };
        QVERIFY_THROWS_EXCEPTION(SymbolLookupError, QuillonImpl(engine, lookup));
        // Nothing was left behind: a binding can still be built.
        QuillonImpl binding(engine, m_core.lookup());
    }

    void streamsItemsInOrderAndEnd()
    {
        // Escaped twice: the event is JSON text inside a JSON reply inside a C++ literal. The
        // listener receives {"name":"a"}.
        m_core.script("start_global_event_stream", "[0, \"{\\\"name\\\":\\\"a\\\"}\"]");
        m_core.script("start_global_event_stream", "[0, \"{\\\"name\\\":\\\"b\\\"}\"]");
        m_core.script("start_global_event_stream", "[2]");
        // Posted after the end, so it must not appear among the items.
        m_core.script("start_global_event_stream", "[0, \"after end\"]");
        Collector<QString> events;
        events.listen(api().startGlobalEventStream(QStringLiteral("remote,3")));
        QTRY_VERIFY(events.ended());
        QVERIFY(events.done);
        QVERIFY(events.error.isEmpty());
        QCOMPARE(events.items, (QStringList{QStringLiteral("{\"name\":\"a\"}"), QStringLiteral("{\"name\":\"b\"}")}));
        QCOMPARE(m_core.callsOf(QStringLiteral("start_global_event_stream")).at(0)[QStringLiteral("args")][0].toString(),
                 QStringLiteral("remote,3"));
        // The end closes the stream's port without a cancel from the listener.
        QCOMPARE(m_bound->engine.openPortCount(), 0);
    }

    // An item is itself an array whose first element is a tag: 0 an event, 1 a frame, 2 a texture,
    // 3 a cursor. The fields follow in the order of the type's members.
    void eventToUiItems()
    {
        m_core.script("session_start", "[0, [0, \"{\\\"name\\\":\\\"peer_info\\\"}\"]]");
        m_core.script("session_start", "[0, [1, 0]]");
        m_core.script("session_start", "[0, [2, 1, true]]");
        m_core.script("session_start", "[0, [3, \"12\", 1, 2, 1, 1, {\"$bytes\": [1, 2, 3, 4]}]]");
        m_core.script("session_start", "[0, [4, 0]]");
        m_core.script("session_start", "[0, [1, 1]]");
        Collector<EventToUI> events;
        events.listen(api().sessionStart(kSession, QStringLiteral("peer")));
        QTRY_VERIFY(events.ended());
        // Tag 4 is an error that ends the stream: the last item never arrives.
        QCOMPARE(events.error, QStringLiteral("unreachable"));
        // Four of the six messages become items: the fifth is the error and the sixth comes after
        // it.
        QCOMPARE(events.items.size(), 4);
        QCOMPARE(events.items[0], EventToUI(EventToUI_Event{QStringLiteral("{\"name\":\"peer_info\"}")}));
        QCOMPARE(events.items[1], EventToUI(EventToUI_Rgba{0}));
        QCOMPARE(events.items[2], EventToUI(EventToUI_Texture{1, true}));
        const EventToUI cursor = EventToUI_Cursor{QStringLiteral("12"), 1, 2, 1, 1, QByteArray("\x01\x02\x03\x04", 4)};
        QCOMPARE(events.items[3], cursor);
        // Equal values must hash alike, although their byte arrays were built separately.
        QCOMPARE(qHash(events.items[3]), qHash(cursor));
        // Differs from the cursor above in the last colour byte alone, so equality has to look
        // into the bytes.
        QVERIFY(events.items[3] != EventToUI(EventToUI_Cursor{QStringLiteral("12"), 1, 2, 1, 1, QByteArray("\x01\x02\x03\x05", 4)}));
        QCOMPARE(debugText(events.items[2]), QStringLiteral("EventToUI.texture(field0: 1, field1: true)"));
        QCOMPARE(debugText(events.items[3]),
                 QStringLiteral("EventToUI.cursor(id: 12, hotx: 1, hoty: 2, width: 1, height: 1, colors: [1, 2, 3, 4])"));
        QCOMPARE(debugText(events.items[0]), QStringLiteral("EventToUI.event(field0: {\"name\":\"peer_info\"})"));
        QCOMPARE(debugText(events.items[1]), QStringLiteral("EventToUI.rgba(field0: 0)"));
    }

    // An error message counts as the last one: the item before it is delivered, the item after it
    // is not, and the end callback stays unused.
    void streamErrorFromTheCoreEndsIt()
    {
        m_core.script("start_global_event_stream", "[0, \"x\"]");
        m_core.script("start_global_event_stream", "[1, \"gone\", \"peer went away\", null]");
        m_core.script("start_global_event_stream", "[0, \"y\"]");
        Collector<QString> events;
        events.listen(api().startGlobalEventStream(QStringLiteral("main")));
        QTRY_VERIFY(events.ended());
        QCOMPARE(events.items, QStringList{QStringLiteral("x")});
        QCOMPARE(events.error, QStringLiteral("CoreCallError(code: gone, message: peer went away)"));
        QVERIFY(!events.done);
    }

    void streamPortsAreCountedPerOperation()
    {
        Collector<QString> first, second;
        auto a = first.listen(api().startGlobalEventStream(QStringLiteral("main")));
        auto b = second.listen(api().startGlobalEventStream(QStringLiteral("cm")));
        // Names are the operation plus a counter from 0. Both streams come from the same
        // operation, so the second gets 1 although its argument differs.
        QCOMPARE(m_bound->engine.portName(a.port()), QStringLiteral("start_global_event_stream_0"));
        QCOMPARE(m_bound->engine.portName(b.port()), QStringLiteral("start_global_event_stream_1"));
        // The export gets the port first.
        const auto calls = m_core.callsOf(QStringLiteral("start_global_event_stream"));
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0][QStringLiteral("port")].toInteger(), a.port());
        QCOMPARE(calls[1][QStringLiteral("port")].toInteger(), b.port());
        // Neither stream has been ended by the core, so both are cancelled before their collectors
        // go out of scope.
        a.cancel();
        b.cancel();
    }

    // Asking for a stream prepares it, and listen starts it. The inner block drops one that nobody
    // listened to, which must leave no call behind.
    void unlistenedStreamCallsNothingAndListensOnce()
    {
        {
            auto unused = api().startGlobalEventStream(QStringLiteral("main"));
            Q_UNUSED(unused);
        }
        auto stream = api().startGlobalEventStream(QStringLiteral("main"));
        QCOMPARE(m_core.calls().size(), 0);
        auto subscription = stream.listen([](QString) {});
        // The call has already been made when listen returns, so nothing is awaited here.
        QCOMPARE(m_core.calls().size(), 1);
        // The stream can be started once; a second listen throws instead of calling the core
        // again.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, stream.listen([](QString) {}));
        subscription.cancel();
    }

    void cancelledStreamDeliversNothingMore()
    {
        Collector<QString> events;
        auto subscription = events.listen(api().startGlobalEventStream(QStringLiteral("main")));
        // Noted before the cancel, so that a message can be posted to it afterwards.
        const EnginePort port = subscription.port();
        subscription.cancel();
        QVERIFY(!subscription.isActive());
        // A post after the cancel is refused and nothing is delivered.
        EngineObject text{};
        text.type = EngineObject_kString;
        // The field takes a pointer to non-const characters; the literal must not be written
        // through it.
        text.value.as_string = const_cast<char *>("late");
        // Left at its zero value, which is the action code for an item. The message built below is
        // [0, "late"], valid if the port were still open.
        EngineObject zero{};
        zero.type = EngineObject_kInt32;
        EngineObject *items[] = {&zero, &text};
        EngineObject message{};
        message.type = EngineObject_kArray;
        message.value.as_array = {2, items};
        // The result false is how a core learns that nobody listens any more.
        QVERIFY(!quillon::engine::Engine::postCObject(port, &message));
        // Gives the event loop time to deliver anything wrongly queued; without it the checks
        // below would pass too early.
        QTest::qWait(20);
        QVERIFY(events.items.isEmpty());
        // A cancel is silent: it triggers neither the end callback nor the error callback.
        QVERIFY(!events.ended());
    }
};

TAVELIN_TEST(TstQuillonWire)
#include "tst_quillon_wire.moc"
