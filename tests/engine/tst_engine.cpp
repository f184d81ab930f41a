// The engine layer: ports and the post function, the object registry,
// observable values and method channels.
#include "await_task.h"
#include "test_main.h"

#include "engine/engine.h"
#include "engine/method_channel.h"

#include <QCoroTask>
#include <QTest>

#include <atomic>
#include <thread>

using namespace quillon::engine;
using tavelin::test::await;

namespace {

// A message [sender, sequence] as the core would build it on its stack.
bool postPair(EnginePort port, int32_t sender, int32_t sequence)
{
    // The objects and the pointer array live in this stack frame and are gone once the function
    // returns, so the post must copy what it needs before it returns. The result tells whether the
    // port took the message.
    EngineObject a{}, b{};
    a.type = EngineObject_kInt32;
    a.value.as_int32 = sender;
    b.type = EngineObject_kInt32;
    b.value.as_int32 = sequence;
    EngineObject *items[] = {&a, &b};
    EngineObject message{};
    message.type = EngineObject_kArray;
    message.value.as_array = {2, items};
    return Engine::postCObject(port, &message);
}

// Counts finalizer runs. It is shared by the tests in this file, so a test that reads it sets it
// back to 0 first.
std::atomic<int> s_releases{0};
void countRelease(void *, void *peer)
{
    // Senders here pass the same pointer as data and as peer, so freeing the peer frees the bytes.
    // A second run for one buffer would be a double delete as well as a wrong count.
    delete[] static_cast<uint8_t *>(peer);
    s_releases.fetch_add(1);
}

// Message objects a core could post by mistake (or by an attacker's reply).
enum class Malformed {
    NegativeArrayLength,
    ArrayWithoutItems,
    NullItem,
    UnknownKind,
    NegativeTypedDataLength,
    NegativeExternalLength,
    UnknownElementType,
    UnknownExternalElementType,
    SizeOverflows,
    TypedDataWithoutBytes,
    NestedTooDeep,
};

// Builds [external data, the malformed item]; owns every part.
struct MalformedMessage
{
    // The valid external item comes first, so a reader going in order has already met data it
    // could take over when it reaches the bad one. Refusing must still leave that data with the
    // sender. The struct holds pointers into itself (parts, items, nested), so it must not be
    // copied or moved after construction.
    explicit MalformedMessage(Malformed shape)
    {
        external = new uint8_t[4]{1, 2, 3, 4};
        first.type = EngineObject_kExternalTypedData;
        first.value.as_external_typed_data = {EngineTypedData_kUint8, 4, external, external, &countRelease};
        static uint8_t bytes[8] = {};
        switch (shape) {
        case Malformed::NegativeArrayLength:
            // The items pointer is valid here, so the length alone is wrong.
            bad.type = EngineObject_kArray;
            bad.value.as_array = {-1, items};
            break;
        case Malformed::ArrayWithoutItems:
            bad.type = EngineObject_kArray;
            bad.value.as_array = {2, nullptr};
            break;
        case Malformed::NullItem:
            bad.type = EngineObject_kArray;
            items[0] = nullptr;
            bad.value.as_array = {1, items};
            break;
        case Malformed::UnknownKind:
            bad.type = 9;
            break;
        case Malformed::NegativeTypedDataLength:
            bad.type = EngineObject_kTypedData;
            bad.value.as_typed_data = {EngineTypedData_kUint8, -1, bytes};
            break;
        case Malformed::NegativeExternalLength:
            bad.type = EngineObject_kExternalTypedData;
            // There is no finalizer, so the static bytes could not be freed even if this object
            // were taken over.
            bad.value.as_external_typed_data = {EngineTypedData_kInt32, -4, bytes, nullptr, nullptr};
            break;
        case Malformed::UnknownElementType:
            bad.type = EngineObject_kTypedData;
            bad.value.as_typed_data = {6, 1, bytes};
            break;
        case Malformed::UnknownExternalElementType:
            bad.type = EngineObject_kExternalTypedData;
            bad.value.as_external_typed_data = {-1, 1, bytes, nullptr, nullptr};
            break;
        case Malformed::SizeOverflows:
            bad.type = EngineObject_kTypedData;
            // With 64-bit pointers the length is 2^61 - 1. Times 8 bytes per element that makes
            // 2^64 - 8, which does not fit a signed size and would wrap to -8. A check on the
            // length alone would let it through.
            bad.value.as_typed_data = {EngineTypedData_kFloat64, INTPTR_MAX / 4, bytes};
            break;
        case Malformed::TypedDataWithoutBytes:
            bad.type = EngineObject_kTypedData;
            bad.value.as_typed_data = {EngineTypedData_kUint8, 3, nullptr};
            break;
        case Malformed::NestedTooDeep:
            // 10,000 lists, each holding the next.
            nested.resize(10000);
            // The vector gets its full size before the loop because the levels point at one
            // another; growing it later would move them and leave those pointers dangling. The
            // last level has no next one, so it becomes an empty list of length 0.
            for (std::size_t i = 0; i < nested.size(); ++i) {
                nested[i].object.type = EngineObject_kArray;
                nested[i].item = i + 1 < nested.size() ? &nested[i + 1].object : nullptr;
                nested[i].object.value.as_array = {nested[i].item ? 1 : 0, &nested[i].item};
            }
            // This copies just the outermost object. Its array pointer still leads into nested[0],
            // so nested has to live as long as the message.
            bad = nested[0].object;
            break;
        }
        parts[0] = &first;
        parts[1] = &bad;
        message.type = EngineObject_kArray;
        message.value.as_array = {2, parts};
    }
    ~MalformedMessage()
    {
        // The sender's own release after a refused post.
        delete[] external;
    }

    // One list together with the single slot its array points to. Keeping the slot beside the
    // object gives the pointer a stable address.
    struct Level
    {
        EngineObject object{};
        EngineObject *item = nullptr;
    };
    uint8_t *external = nullptr;
    EngineObject first{}, bad{}, message{};
    EngineObject *items[1] = {&first};
    EngineObject *parts[2] = {};
    std::vector<Level> nested;
};


} // namespace

// Lets Malformed travel through QVariant, which the test's data column and QFETCH need. The macro
// specialises a Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Malformed)

class TstEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void postsReachTheirPortOnTheEngineThread()
    {
        Engine engine;
        QList<EngineValue> got;
        const EnginePort port = engine.openPort(QStringLiteral("p"), [&](EngineValue &&v) {
            QCOMPARE(QThread::currentThread(), engine.thread());
            got.append(std::move(v));
        });
        // Port numbers are expected to need more than 32 bits, so one squeezed into an int32 on
        // the way would no longer match.
        QVERIFY(port > (EnginePort(1) << 32));
        // Joining at once means the post has finished before the next check, while this thread has
        // not yet run its event loop. The message can therefore only be waiting; QTRY_COMPARE then
        // runs the loop and lets it arrive.
        std::thread([port] { QVERIFY(postPair(port, 1, 2)); }).join();
        QVERIFY(got.isEmpty()); // queued, never delivered inside post
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(got[0].toArray()[1].toInteger(), 2);
    }

    void unknownAndClosedPortsRefusePosts()
    {
        Engine engine;
        int delivered = 0;
        const EnginePort port = engine.openPort(QStringLiteral("p"), [&](EngineValue &&) { ++delivered; });
        // Accepted because the port is still open. No event loop runs before closePort, so the
        // message is still queued when the port closes.
        QVERIFY(postPair(port, 0, 0));
        engine.closePort(port);
        QVERIFY(!postPair(port, 0, 1));
        QVERIFY(!postPair(12345, 0, 0));
        // Runs the event loop so that a message wrongly kept would have time to arrive; without
        // the wait the count would be 0 in any case.
        QTest::qWait(10);
        QCOMPARE(delivered, 0); // queued before the close, dropped after it
        EnginePort other = 0;
        {
            // The port number outlives its engine. Posting is a static call that takes just the
            // number, so it must find out by itself that the owner is gone.
            Engine gone;
            other = gone.openPort(QStringLiteral("q"), [](EngineValue &&) {});
        }
        QVERIFY(!postPair(other, 0, 0));
    }

    void messagesAreDeepCopies()
    {
        Engine engine;
        EngineValue got;
        const EnginePort port = engine.openPort(QStringLiteral("p"), [&](EngineValue &&v) { got = std::move(v); });
        char text[] = "hello";
        uint8_t bytes[] = {1, 2, 3};
        EngineObject s{}, td{};
        s.type = EngineObject_kString;
        s.value.as_string = text;
        td.type = EngineObject_kTypedData;
        td.value.as_typed_data = {EngineTypedData_kUint8, 3, bytes};
        EngineObject *items[] = {&s, &td};
        EngineObject message{};
        message.type = EngineObject_kArray;
        message.value.as_array = {2, items};
        QVERIFY(Engine::postCObject(port, &message));
        // Both buffers change after the post but before the event loop has run. A value that still
        // pointed at them would read "jello" and start with 9.
        text[0] = 'j';
        bytes[0] = 9;
        QTRY_VERIFY(!got.isNull());
        QCOMPARE(got.toArray()[0].toText(), QStringLiteral("hello"));
        QCOMPARE(got.toArray()[1].typedDataBytes(), QByteArray("\x01\x02\x03", 3));
    }

    void externalDataIsTakenOverAndReleasedOnce()
    {
        Engine engine;
        s_releases = 0;
        std::optional<EngineValue> kept;
        const EnginePort port = engine.openPort(QStringLiteral("p"), [&](EngineValue &&v) { kept = std::move(v); });
        auto *data = new uint8_t[4]{1, 2, 3, 4};
        EngineObject ext{};
        ext.type = EngineObject_kExternalTypedData;
        ext.value.as_external_typed_data = {EngineTypedData_kUint8, 4, data, data, &countRelease};
        QVERIFY(Engine::postCObject(port, &ext));
        QTRY_VERIFY(kept.has_value());
        QCOMPARE(kept->typedDataBytes(), QByteArray("\x01\x02\x03\x04", 4));
        QCOMPARE(s_releases.load(), 0);
        // The copy shares the external bytes. Dropping the first holder leaves the count at 0, and
        // the finalizer runs when the last holder lets go.
        EngineValue copy = *kept;
        kept.reset();
        QCOMPARE(s_releases.load(), 0);
        copy = EngineValue();
        QCOMPARE(s_releases.load(), 1);

        // A refused post leaves the data with the sender.
        engine.closePort(port);
        auto *more = new uint8_t[1]{7};
        ext.value.as_external_typed_data = {EngineTypedData_kUint8, 1, more, more, &countRelease};
        QVERIFY(!Engine::postCObject(port, &ext));
        QCOMPARE(s_releases.load(), 1);
        // The sender frees the buffer itself, since the refused post did not run the finalizer and
        // the count stayed at 1. Had the engine taken it over, this would free it twice.
        delete[] more;
    }

    void invalidObjectsAreRefused()
    {
        Engine engine;
        const EnginePort port = engine.openPort(QStringLiteral("p"), [](EngineValue &&) {});
        EngineObject bad{};
        bad.type = 42;
        QVERIFY(!Engine::postCObject(port, &bad));
        // The same object is refused in two ways: the post returns false, while reading it
        // directly throws. The text checked below carries the offending type number, 42.
        QVERIFY_THROWS_EXCEPTION(EngineTypeError, EngineValue::fromObject(&bad));
        try {
            EngineValue::fromObject(&bad);
        } catch (const EngineTypeError &e) {
            QCOMPARE(QLatin1String(e.what()), QLatin1String("Can't read invalid data type 42"));
        }
    }

    // Supplies the rows for the test of the same name, which Qt Test runs once per row. The column
    // name must match the variable in QFETCH.
    void malformedMessagesAreRefusedWithNothingTakenOver_data()
    {
        QTest::addColumn<Malformed>("shape");
        QTest::newRow("array of length -1") << Malformed::NegativeArrayLength;
        QTest::newRow("array without items") << Malformed::ArrayWithoutItems;
        QTest::newRow("null item") << Malformed::NullItem;
        QTest::newRow("unknown kind") << Malformed::UnknownKind;
        QTest::newRow("typed data of length -1") << Malformed::NegativeTypedDataLength;
        QTest::newRow("external data of length -4") << Malformed::NegativeExternalLength;
        QTest::newRow("unknown element type") << Malformed::UnknownElementType;
        QTest::newRow("unknown external element type") << Malformed::UnknownExternalElementType;
        QTest::newRow("size overflows") << Malformed::SizeOverflows;
        QTest::newRow("typed data without bytes") << Malformed::TypedDataWithoutBytes;
        QTest::newRow("10,000 nested lists") << Malformed::NestedTooDeep;
    }
    void malformedMessagesAreRefusedWithNothingTakenOver()
    {
        QFETCH(Malformed, shape);
        Engine engine;
        s_releases = 0;
        int delivered = 0;
        const EnginePort port = engine.openPort(QStringLiteral("p"), [&](EngineValue &&) { ++delivered; });
        {
            // The inner scope makes the message's destructor run before the count is read. That
            // destructor deletes the bytes directly and not through countRelease, so any count
            // above 0 would come from the engine.
            MalformedMessage message(shape);
            QVERIFY(!Engine::postCObject(port, &message.message));
            QVERIFY_THROWS_EXCEPTION(EngineTypeError, EngineValue::fromObject(&message.message));
        }
        // The sender released its data; the engine released nothing.
        QCOMPARE(s_releases.load(), 0);
        // The port still works.
        QVERIFY(postPair(port, 1, 2));
        QTRY_COMPARE(delivered, 1);
    }

    void deepButBoundedNestingIsRead()
    {
        Engine engine;
        EngineValue got;
        const EnginePort port = engine.openPort(QStringLiteral("p"), [&](EngineValue &&v) { got = std::move(v); });
        // Sized up front, as pointers to the elements are taken below. Level 0 is the outermost
        // list and level 59 is empty.
        std::vector<EngineObject> levels(60);
        std::vector<EngineObject *> items(60, nullptr);
        for (std::size_t i = 0; i < levels.size(); ++i) {
            levels[i].type = EngineObject_kArray;
            items[i] = i + 1 < levels.size() ? &levels[i + 1] : nullptr;
            levels[i].value.as_array = {items[i] ? 1 : 0, &items[i]};
        }
        QVERIFY(Engine::postCObject(port, &levels[0]));
        QTRY_VERIFY(!got.isNull());
        // Counts the outer list as 1 and adds one for each step down. From level 0 to the empty
        // level 59 there are 59 steps, which gives 60.
        int depth = 1;
        for (const EngineValue *v = &got; !v->toArray().empty(); v = &v->toArray()[0])
            ++depth;
        QCOMPARE(depth, 60);
    }

    void manyThreadsManyPortsNothingLostOrderKept()
    {
        constexpr int kThreads = 8;
        constexpr int kPorts = 4;
        constexpr int kPerThreadPerPort = 3200; // 102,400 messages in all
        Engine first;
        Engine second; // ports spread over two engines
        // Indexed by port, then by sender. Starting at -1 makes 0 the first sequence number that
        // counts as in order.
        std::vector<std::vector<int32_t>> lastSeen(kPorts, std::vector<int32_t>(kThreads, -1));
        std::vector<EnginePort> ports;
        int received = 0;
        bool ordered = true;
        for (int p = 0; p < kPorts; ++p) {
            Engine &engine = p % 2 ? second : first;
            // The port index is captured by value because the loop variable changes. The handlers
            // of both engines run on this thread, where the engines were created, so the plain
            // counters they share need no lock.
            ports.push_back(engine.openPort(QStringLiteral("stress"), [&, p](EngineValue &&v) {
                const auto &items = v.toArray();
                const auto sender = items[0].toInteger();
                const auto sequence = static_cast<int32_t>(items[1].toInteger());
                // Once false, this stays false, so a single gap, repeat or swap is remembered to
                // the end. Order is checked per sender and port; nothing is assumed between
                // different senders.
                ordered = ordered && sequence == lastSeen[p][sender] + 1;
                lastSeen[p][sender] = sequence;
                ++received;
            }));
        }
        const EnginePort closed = first.openPort(QStringLiteral("closed"), [](EngineValue &&) {});
        first.closePort(closed);

        std::atomic<int> refused{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPerThreadPerPort; ++i) {
                    for (int p = 0; p < kPorts; ++p) {
                        if (!postPair(ports[p], t, i))
                            failed.fetch_add(1);
                    }
                    // A post to the closed port is mixed in at i = 0, 64, ... 3136, which is 50
                    // times per thread. With 8 threads the refusals must come to 400, and they
                    // must not disturb the posts to open ports.
                    if (i % 64 == 0 && !postPair(closed, t, i))
                        refused.fetch_add(1);
                }
            });
        }
        // This thread delivers nothing while it waits here, so the messages pile up in the queues.
        // Posting must not wait for the receiver, or the join would hang.
        for (auto &thread : threads)
            thread.join();
        QCOMPARE(failed.load(), 0);
        QCOMPARE(refused.load(), kThreads * ((kPerThreadPerPort + 63) / 64));
        // Expects 8 * 4 * 3200 = 102,400 deliveries and runs the event loop until they are in or
        // 20 seconds have passed.
        QTRY_COMPARE_WITH_TIMEOUT(received, kThreads * kPorts * kPerThreadPerPort, 20000);
        QVERIFY(ordered);
        for (const auto &perPort : lastSeen) {
            // A last number of 3199, together with unbroken order from 0, shows that nothing was
            // lost or doubled for that sender and port.
            for (int32_t last : perPort)
                QCOMPARE(last, kPerThreadPerPort - 1);
        }
    }

    void handlerMayCloseItsOwnPort()
    {
        Engine engine;
        int delivered = 0;
        EnginePort port = 0;
        // The handler captures port by reference, since the number is known only when openPort
        // returns. It runs later, from the event loop, and so sees the assigned value.
        port = engine.openPort(QStringLiteral("once"), [&](EngineValue &&) {
            ++delivered;
            engine.closePort(port);
        });
        QVERIFY(postPair(port, 0, 0));
        // Taken because the port is still open, but the first delivery closes the port, so this
        // second message must be dropped from the queue.
        QVERIFY(postPair(port, 0, 1));
        QTRY_COMPARE(delivered, 1);
        QTest::qWait(10);
        QCOMPARE(delivered, 1);
        QVERIFY(!engine.isPortOpen(port));
    }

    void workInFlightCountsLiveTokensEvenPastTheEngine()
    {
        // Declared outside the engine's scope so that this token is released after the engine is
        // destroyed.
        std::shared_ptr<void> outliving;
        {
            Engine engine;
            auto first = engine.beginWork();
            outliving = engine.beginWork();
            QCOMPARE(engine.workInFlight(), 2);
            first.reset();
            QCOMPARE(engine.workInFlight(), 1);
        }
        // Dropped after its engine went: nothing left to count, no crash.
        outliving.reset();
    }

    void registryKeepsObjectsByTypeAndTag()
    {
        ObjectRegistry registry;
        auto a = registry.put(std::make_shared<QString>(QStringLiteral("a")), QStringLiteral("peer1"));
        // Same tag, different type: the two entries live side by side, and removing the QString
        // below leaves the int in place.
        registry.put(std::make_shared<int>(5), QStringLiteral("peer1"));
        QVERIFY(registry.isRegistered<QString>(QStringLiteral("peer1")));
        QVERIFY(!registry.isRegistered<QString>(QStringLiteral("peer2")));
        QCOMPARE(*registry.find<int>(QStringLiteral("peer1")), 5);
        // A second put keeps the first unless asked to replace.
        auto kept = registry.put(std::make_shared<QString>(QStringLiteral("b")), QStringLiteral("peer1"));
        // A put that does not replace returns the object already stored, not the one passed in.
        // Callers must go on with the returned pointer.
        QCOMPARE(kept, a);
        registry.put(std::make_shared<QString>(QStringLiteral("c")), QStringLiteral("peer1"), true);
        QCOMPARE(*registry.find<QString>(QStringLiteral("peer1")), QStringLiteral("c"));
        QVERIFY(registry.remove<QString>(QStringLiteral("peer1")));
        QVERIFY(!registry.remove<QString>(QStringLiteral("peer1")));
        QVERIFY(registry.find<QString>(QStringLiteral("peer1")) == nullptr);
        QVERIFY(registry.isRegistered<int>(QStringLiteral("peer1")));
    }

    void observableValuesNotifyOnChange()
    {
        ObjectRegistry registry;
        auto flag = registry.putValue(QStringLiteral("block_input_peer1"), false);
        QCOMPARE(registry.findValue<bool>(QStringLiteral("block_input_peer1")), flag);
        QList<bool> seen;
        int second = -1;
        // The listener captures second by reference, as that id is assigned further down. When the
        // value changes, it removes the other listener before its turn, and the removed one must
        // not run in that same round.
        const int first = flag->listen([&](const bool &v) {
            seen.append(v);
            flag->unlisten(second); // removing another listener mid-notify is safe
        });
        second = flag->listen([&](const bool &) { QFAIL("unlistened listener ran"); });
        flag->set(false); // no change, no call
        flag->set(true);
        QCOMPARE(seen, QList<bool>{true});
        flag->unlisten(first);
        // This is a real change from true to false, but both listeners are gone by now, so seen
        // keeps its single entry.
        flag->set(false);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(flag->listenerCount(), 0);
    }

    void methodChannels()
    {
        Engine engine;
        MethodChannel &channel = engine.methodChannel(QStringLiteral("org.tavelin/host"));
        // Asking again for the same name returns the same channel, so a handler set through one
        // reference serves the other too.
        QCOMPARE(&engine.methodChannel(QStringLiteral("org.tavelin/host")), &channel);
        try {
            // With no handler set, the call fails with its own code, unlike a handler that does
            // not know the method, which gives NotImplemented below.
            await(channel.invokeMethod(QStringLiteral("bumpMouse")));
            QFAIL("no error");
        } catch (const MethodCallError &e) {
            QCOMPARE(e.code(), QStringLiteral("MissingPluginException"));
        }
        channel.setMethodCallHandler([](const QString &method, const QVariant &args) -> QCoro::Task<QVariant> {
            // Thrown inside the coroutine, so the exception travels with the task and reaches the
            // caller at the await, as a MethodCallError.
            if (method != QLatin1String("bumpMouse"))
                throw MethodNotImplemented(method);
            const auto map = args.toMap();
            co_return map.value(QStringLiteral("dx")).toInt() + map.value(QStringLiteral("dy")).toInt();
        });
        const QVariantMap delta{{QStringLiteral("dx"), 3}, {QStringLiteral("dy"), -1}};
        // The map passes through as the call's arguments: 3 + (-1) = 2, which co_return wraps in a
        // QVariant.
        QCOMPARE(await(channel.invokeMethod(QStringLiteral("bumpMouse"), delta)), QVariant(2));
        try {
            await(channel.invokeMethod(QStringLiteral("jump")));
            QFAIL("no error");
        } catch (const MethodCallError &e) {
            QCOMPARE(e.code(), QStringLiteral("NotImplemented"));
        }
    }
};

TAVELIN_TEST(TstEngine)
#include "tst_engine.moc"
