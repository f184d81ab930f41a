// Arguments of the long operations reach the core in wire order, each in its
// own slot and width: the test core records what it decoded from each slot.
#include "test_values.h"
#include "core_fixture.h"
#include "test_main.h"

#include "quillon_operations.h"
#include "quillon_wire_fn.h"

#include <QTest>

#include <algorithm>
#include <limits>
#include <type_traits>

using namespace quillon;
using namespace tavelin::test;

// The exact C signatures the binding calls: a bool is one byte, a u64 a full
// 64-bit integer, the optional text a (nullable) byte-list pointer.
static_assert(sizeof(bool) == 1);
// The whole function type is compared, so a parameter added, dropped or moved past one of another
// type stops the build. Neighbours of the same type, such as the five bools in a row, could trade
// places without changing this type; sessionAddSyncThirteenArguments tells them apart at run time.
static_assert(std::is_same_v<wire_session_add_sync_fn,
                             WireSyncReturn (*)(wire_uint_8_list *, wire_uint_8_list *, bool, bool, bool, bool, bool,
                                                wire_uint_8_list *, bool, wire_uint_8_list *, bool, wire_uint_8_list *,
                                                wire_uint_8_list *)>);
// The first two parameters share one type, so this cannot tell the id from the session id.
// sessionAddExistedSyncTakesTheIdFirst checks that order by value.
static_assert(std::is_same_v<wire_session_add_existed_sync_fn,
                             WireSyncReturn (*)(wire_uint_8_list *, wire_uint_8_list *, wire_int_32_list *, bool)>);
// The leading int64_t is not one of the operation's own arguments: the descriptor lists two, and
// two are expected in the core's record.
static_assert(std::is_same_v<wire_main_test_if_valid_server_fn, void (*)(int64_t, wire_uint_8_list *, bool)>);
static_assert(std::is_same_v<wire_main_test_wallpaper_fn, void (*)(int64_t, uint64_t)>);

namespace {

using tavelin::test::kSession;

// Picks the arguments of one recorded call, counted from 0 in call order. With too few calls it
// gives an empty array, so a caller that checks the size first reports 0 instead of 13 rather than
// a puzzling slot mismatch.
QJsonArray argsOf(FakeCore &core, const char *op, int call = 0)
{
    const QJsonArray calls = core.callsOf(QLatin1String(op));
    return calls.size() > call ? calls[call][QStringLiteral("args")].toArray() : QJsonArray();
}

} // namespace

class TstArgumentOrder : public QObject
{
    Q_OBJECT

private:
    // Declared before m_bound, so it is destroyed after it: the engine is built on this core's
    // lookup and must go first.
    FakeCore m_core;
    std::unique_ptr<BoundEngine> m_bound;
    // Usable between init() and cleanup() only; outside them m_bound is null.
    QuillonImpl &api() { return m_bound->binding; }

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row. The reset has to come
    // first, since the tests count calls and frees from zero: each row expects its call at index 0
    // and one free.
    void init()
    {
        m_core.reset();
        m_bound = std::make_unique<BoundEngine>(m_core.lookup());
    }
    // Runs after a failed check too, so the engine is gone before the next init() resets the core
    // under it.
    void cleanup() { m_bound.reset(); }

    // The positional checks below trust the table's order; this pins it.
    void descriptorsListArgumentsInWireOrder_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QStringList>("args");
        // A position in this list is the slot number the later checks use: sessionId is 0,
        // switchUuid 7, forceRelay 8, loginMethod 12.
        QTest::newRow("session_add_sync") << QStringLiteral("session_add_sync") << QStringList{
            QStringLiteral("sessionId:session_id"), QStringLiteral("id:text"), QStringLiteral("isFileTransfer:bool"),
            QStringLiteral("isViewCamera:bool"), QStringLiteral("isPortForward:bool"), QStringLiteral("isRdp:bool"),
            QStringLiteral("isTerminal:bool"), QStringLiteral("switchUuid:text"), QStringLiteral("forceRelay:bool"),
            QStringLiteral("password:text"), QStringLiteral("isSharedPassword:bool"), QStringLiteral("connToken:opt_text"),
            QStringLiteral("loginMethod:text")};
        QTest::newRow("session_add_existed_sync") << QStringLiteral("session_add_existed_sync") << QStringList{
            QStringLiteral("id:text"), QStringLiteral("sessionId:session_id"), QStringLiteral("displays:i32_list"),
            QStringLiteral("isViewCamera:bool")};
        QTest::newRow("main_test_if_valid_server") << QStringLiteral("main_test_if_valid_server") << QStringList{
            QStringLiteral("server:text"), QStringLiteral("testWithProxy:bool")};
        QTest::newRow("main_test_wallpaper") << QStringLiteral("main_test_wallpaper") << QStringList{
            QStringLiteral("second:u64")};
    }
    void descriptorsListArgumentsInWireOrder()
    {
        QFETCH(QString, op);
        QFETCH(QStringList, args);
        const auto *found = std::find_if(std::begin(ops::kOperations), std::end(ops::kOperations),
                                         [&](const ops::Descriptor &d) { return op == QLatin1String(d.name); });
        // Must stand before the loop, which reads through found; for an unknown name that would be
        // one past the last entry.
        QVERIFY(found != std::end(ops::kOperations));
        QStringList seen;
        // Name and type are joined so that one list comparison covers names, types, order and
        // count, for example "id:text" in slot 1.
        for (int i = 0; i < found->argCount; ++i)
            seen.append(QLatin1String(found->argNames[i]) + QLatin1Char(':') + QLatin1String(found->argTypes[i]));
        QCOMPARE(seen, args);
    }

    // One flag on at a time, so a swapped or shifted bool shows in the wrong slot.
    void sessionAddSyncThirteenArguments_data()
    {
        QTest::addColumn<int>("flagOn"); // index among the seven bools, -1: none
        QTest::addColumn<std::optional<QString>>("connToken");
        // -1 matches no flag index, so all seven bools must arrive as false.
        QTest::newRow("remote control, no token") << -1 << std::optional<QString>();
        QTest::newRow("file transfer, token") << 0 << std::optional<QString>(QStringLiteral("tok-1"));
        QTest::newRow("view camera") << 1 << std::optional<QString>();
        QTest::newRow("port forward") << 2 << std::optional<QString>();
        QTest::newRow("rdp") << 3 << std::optional<QString>();
        QTest::newRow("terminal") << 4 << std::optional<QString>();
        // A token that is present but empty: it must arrive as an empty text, while the rows
        // without a token expect null.
        QTest::newRow("force relay") << 5 << std::optional<QString>(QString());
        QTest::newRow("shared password") << 6 << std::optional<QString>();
    }
    void sessionAddSyncThirteenArguments()
    {
        QFETCH(int, flagOn);
        QFETCH(std::optional<QString>, connToken);
        const auto on = [flagOn](int i) { return flagOn == i; };
        // The first item of the scripted answer is the text the call returns, here an empty one.
        m_core.script("session_add_sync", "[\"\", true]");
        const QString result = api().sessionAddSync(kSession, QStringLiteral("123456789"), on(0), on(1), on(2), on(3), on(4),
                                                    QStringLiteral("switch-uuid"), on(5), QStringLiteral("pw"), on(6),
                                                    connToken, QStringLiteral("login"));
        QCOMPARE(result, QString());

        const QJsonArray args = argsOf(m_core, "session_add_sync");
        QCOMPARE(args.size(), 13);
        QCOMPARE(args[0].toString(), kSession);
        QCOMPARE(args[1].toString(), QStringLiteral("123456789"));
        // Maps flag index to wire slot. The first five flags are contiguous; flag 5 (force relay)
        // is in slot 8 because the switch uuid takes 7, and flag 6 in slot 10 because the password
        // takes 9.
        const int boolSlots[7] = {2, 3, 4, 5, 6, 8, 10};
        for (int i = 0; i < 7; ++i) {
            // toBool() gives false for anything that is not a bool, so without this check a wrong
            // type would pass wherever the flag is off.
            QVERIFY2(args[boolSlots[i]].isBool(), qPrintable(QStringLiteral("slot %1").arg(boolSlots[i])));
            QCOMPARE(args[boolSlots[i]].toBool(), on(i));
        }
        QCOMPARE(args[7].toString(), QStringLiteral("switch-uuid"));
        QCOMPARE(args[9].toString(), QStringLiteral("pw"));
        if (connToken) {
            // toString() also gives an empty text for null, which would let the "force relay" row
            // pass with its token lost.
            QVERIFY(args[11].isString());
            QCOMPARE(args[11].toString(), *connToken);
        } else {
            // Absent: a null pointer, not an empty text.
            QVERIFY(args[11].isNull());
        }
        QCOMPARE(args[12].toString(), QStringLiteral("login"));
        // One synchronous call, one release of its answer: 0 would mean a leak, 2 a double free.
        QCOMPARE(m_core.syncFrees(), 1);
    }

    // A null QString given for a plain text argument must still reach the core as an empty text;
    // null is kept for the absent optional token.
    void sessionAddSyncEmptyTextsAreNotNull()
    {
        m_core.script("session_add_sync", "[\"\", true]");
        api().sessionAddSync(kSession, QStringLiteral("1"), false, false, false, false, false, QString(), false, QString(),
                             false, std::nullopt, QString());
        const QJsonArray args = argsOf(m_core, "session_add_sync");
        QCOMPARE(args.size(), 13);
        for (int slot : {7, 9, 12}) {
            QVERIFY2(args[slot].isString(), qPrintable(QStringLiteral("slot %1").arg(slot)));
            // The fallback "absent" comes back for any value that is not a text, so a null slot
            // cannot pass as empty.
            QCOMPARE(args[slot].toString(QStringLiteral("absent")), QString());
        }
        QVERIFY(args[11].isNull());
    }

    void sessionAddExistedSyncTakesTheIdFirst()
    {
        // Scripted answers are used up in order: the first call gets the empty text, the second
        // the message.
        m_core.script("session_add_existed_sync", "[\"\", true]");
        m_core.script("session_add_existed_sync", "[\"no such connection\", true]");
        QCOMPARE(api().sessionAddExistedSync(QStringLiteral("987654321"), kSession, {1, 0, 3}, true), QString());
        // A join that fails is an answer, not an error.
        QCOMPARE(api().sessionAddExistedSync(QStringLiteral("987654321"), kSession, {2}, false),
                 QStringLiteral("no such connection"));

        const QJsonArray first = argsOf(m_core, "session_add_existed_sync", 0);
        QCOMPARE(first.size(), 4);
        QCOMPARE(first[0].toString(), QStringLiteral("987654321"));
        QCOMPARE(first[1].toString(), kSession);
        // The displays are deliberately unsorted, so a list that was sorted on the way would
        // differ.
        QCOMPARE(first[2].toVariant(), QVariant(QVariantList{1, 0, 3}));
        QCOMPARE(first[3], QJsonValue(true));
        const QJsonArray second = argsOf(m_core, "session_add_existed_sync", 1);
        QCOMPARE(second[2].toVariant(), QVariant(QVariantList{2}));
        // Comparing whole JSON values checks the type as well: a null or missing slot is not equal
        // to false.
        QCOMPARE(second[3], QJsonValue(false));
    }

    void testIfValidServerSendsItsBoolAfterTheText()
    {
        // Here the text that await() yields is the second item of the answer. Each call is awaited
        // before the next starts, which fixes both the answer it gets and its index in the record.
        m_core.script("main_test_if_valid_server", "[0, \"\"]");
        m_core.script("main_test_if_valid_server", "[0, \"invalid_http\"]");
        QCOMPARE(await(api().mainTestIfValidServer(QStringLiteral("id.example:21116"), true)), QString());
        QCOMPARE(await(api().mainTestIfValidServer(QStringLiteral("proxy.example:1080"), false)), QStringLiteral("invalid_http"));

        const QJsonArray withProxy = argsOf(m_core, "main_test_if_valid_server", 0);
        QCOMPARE(withProxy.size(), 2);
        QCOMPARE(withProxy[0].toString(), QStringLiteral("id.example:21116"));
        QCOMPARE(withProxy[1], QJsonValue(true));
        const QJsonArray without = argsOf(m_core, "main_test_if_valid_server", 1);
        QCOMPARE(without[0].toString(), QStringLiteral("proxy.example:1080"));
        QCOMPARE(without[1], QJsonValue(false));
    }

    void u64ArgumentKeepsAllSixtyFourBits_data()
    {
        QTest::addColumn<quint64>("second");
        QTest::addColumn<QByteArray>("recorded");
        QTest::newRow("five seconds") << quint64(5) << QByteArray("[5]");
        // 2^32 + 1: cut to 32 bits it would be recorded as 1.
        QTest::newRow("above 32 bits") << (quint64(1) << 32) + 1 << QByteArray("[4294967297]");
        // 2^64 - 1: read as a signed number it would be recorded as -1.
        QTest::newRow("top bit set") << std::numeric_limits<quint64>::max() << QByteArray("[18446744073709551615]");
    }
    void u64ArgumentKeepsAllSixtyFourBits()
    {
        QFETCH(quint64, second);
        QFETCH(QByteArray, recorded);
        m_core.script("main_test_wallpaper", "[0, null]");
        await(api().mainTestWallpaper(second));
        // Read the core's own record as text: a JSON double would round the largest values.
        const auto calls = reinterpret_cast<fake_core_calls_fn>(m_core.library.resolve("fake_core_calls"));
        // resolve() gives null when the library has no such symbol, so this must come before the
        // call.
        QVERIFY(calls);
        const QByteArray text(calls());
        // The brackets are part of the searched text, so [5] cannot match inside a longer number
        // such as 55. On failure the core's whole record is printed.
        QVERIFY2(text.contains(QByteArray(QByteArray("\"args\":") + recorded)), text.constData());
    }
};

TAVELIN_TEST(TstArgumentOrder)
#include "tst_argument_order.moc"
