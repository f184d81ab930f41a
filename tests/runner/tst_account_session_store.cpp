// The saved login over the runner's Linux storage channel, in process: what
// the app writes, and how it reads back what the record holds.
#include "await_task.h"
#include "test_main.h"

#include "account_storage.h"

#include "account/platform_account_session_store.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "shell/app_entry.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace tavelin::runner;
using quillon::account::AccountSession;
using quillon::account::PlatformAccountSessionStore;
using quillon::account::SavedAccount;
using quillon::engine::MethodCallError;
using tavelin::test::await;

namespace {

// Builds the stored text by hand. The values go in raw: expiresAt carries its own quotes where a
// test wants a JSON string, and a quote inside another value has to arrive escaped. One arg() call
// with four values fills the markers in a single pass, so a % in a value is left alone.
QString sessionText(const QString &username, const QString &expiresAt, const QString &cookie = QStringLiteral("abc"),
                    const QString &signature = QStringLiteral("sig"))
{
    return QStringLiteral("{\"username\":\"%1\",\"origin\":\"https://127.0.0.1:4433\",\"cookie\":\"%2\","
                          "\"signature\":\"%3\",\"expiresAt\":%4}")
        .arg(username, cookie, signature, expiresAt);
}

} // namespace

// Members are declared from the files up to the store under test, so they are destroyed in the
// opposite order, the users before what they use. A save goes from the store through the engine's
// channel to AccountStorage and from there to the key file store.
class TestAccountSessionStore : public QObject
{
    Q_OBJECT

private:
    // One folder serves all tests of the class, which is why init() empties it.
    QTemporaryDir m_dir;
    std::unique_ptr<KeyFileStore> m_keyStore;
    std::unique_ptr<AccountStorage> m_storage;
    std::unique_ptr<quillon::engine::Engine> m_engine;
    std::unique_ptr<PlatformAccountSessionStore> m_store;

    // Looked up by name on each call; the tests rely on the engine giving the same channel that
    // init() opened the storage on.
    quillon::engine::MethodChannel &channel()
    {
        return m_engine->methodChannel(QLatin1String(tavelin::kAccountStorageChannelName));
    }
    // What the runner holds, as the raw channel answers it.
    QVariant raw() { return await(channel().invokeMethod(QStringLiteral("read"))); }
    // Goes around the store, so that a test can plant a session text the store did not write.
    void putRaw(const QVariantMap &arguments) { await(channel().invokeMethod(QStringLiteral("save"), arguments)); }

private Q_SLOTS:
    void init()
    {
        const QString folder = m_dir.filePath(QStringLiteral("tavelin"));
        QDir(folder).removeRecursively();
        m_keyStore = std::make_unique<KeyFileStore>(folder);
        m_storage = std::make_unique<AccountStorage>(*m_keyStore);
        m_engine = std::make_unique<quillon::engine::Engine>();
        openAccountStorageChannel(channel(), *m_storage);
        m_store = std::make_unique<PlatformAccountSessionStore>(channel());
    }

    void saveWritesCompactTextInKeyOrderAndReadsBack()
    {
        // 9:05:07.123 local time; milliseconds are kept, the zone becomes UTC.
        const QDateTime expiry(QDate(2031, 3, 7), QTime(9, 5, 7, 123), Qt::LocalTime);
        const AccountSession session{QStringLiteral("https://127.0.0.1:4433"), QStringLiteral("a%2Fb+c=="),
                                     QStringLiteral("x.y_z~-/"), expiry};
        await(m_store->save(QStringLiteral("li.wei"), session));

        const QVariantMap stored = raw().toMap();
        QCOMPARE(stored.value(QStringLiteral("username")).toString(), QStringLiteral("li.wei"));
        // The text is compared whole, so key order, spacing and the unquoted number all count. The
        // cookie's %2 looks like a marker too, but a single arg() fills just the lowest one, %1.
        QCOMPARE(stored.value(QStringLiteral("session")).toString(),
                 QStringLiteral("{\"username\":\"li.wei\",\"origin\":\"https://127.0.0.1:4433\",\"cookie\":\"a%2Fb+c==\","
                                "\"signature\":\"x.y_z~-/\",\"expiresAt\":%1}")
                     .arg(expiry.toMSecsSinceEpoch()));

        const std::optional<SavedAccount> saved = await(m_store->read());
        QVERIFY(saved && saved->session);
        QCOMPARE(saved->username, QStringLiteral("li.wei"));
        QCOMPARE(saved->session->origin, session.origin);
        QCOMPARE(saved->session->cookie, session.cookie);
        QCOMPARE(saved->session->signature, session.signature);
        // Two QDateTime values are equal when they name the same instant, whatever their zones, so
        // the UTC form needs a check of its own.
        QCOMPARE(saved->session->expiresAt, expiry);
        QCOMPARE(saved->session->expiresAt.timeSpec(), Qt::UTC);

        // A name that needs escaping survives the hand-built text.
        await(m_store->save(QStringLiteral("q\"\\名"), session));
        // The session comes back only if the name inside the text equals the saved one, as the row
        // written for another user shows, so the cookie also proves that the name was escaped and
        // parsed correctly.
        QCOMPARE(await(m_store->read())->session->cookie, session.cookie);

        // A name alone replaces the session; clearing keeps the name.
        await(m_store->save(QStringLiteral("li.wei"), std::nullopt));
        // The map has no session key at all, rather than an empty one, and the session saved
        // before is gone.
        QCOMPARE(raw(), QVariant(QVariantMap{{QStringLiteral("username"), QStringLiteral("li.wei")}}));
        await(m_store->save(QStringLiteral("li.wei"), session));
        await(m_store->clearSession());
        const std::optional<SavedAccount> cleared = await(m_store->read());
        QVERIFY(cleared && !cleared->session);
        QCOMPARE(cleared->username, QStringLiteral("li.wei"));
    }

    void storedSessionTexts_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QVariant>("session");
        QTest::addColumn<bool>("readable");
        const QString a = QStringLiteral("a");
        QTest::newRow("valid") << a << QVariant(sessionText(a, QStringLiteral("1900000000000"))) << true;
        QTest::newRow("no session") << a << QVariant() << false;
        QTest::newRow("expiry as a JSON string") << a << QVariant(sessionText(a, QStringLiteral("\"1900000000000\""))) << false;
        QTest::newRow("expiry with a fraction") << a << QVariant(sessionText(a, QStringLiteral("1900000000000.5"))) << false;
        // Both limits are inclusive. They and their neighbours are below 2^53 in size, so a JSON
        // number read as a double still tells 8640000000000000 from 8640000000000001.
        QTest::newRow("expiry at the upper limit") << a << QVariant(sessionText(a, QStringLiteral("8640000000000000"))) << true;
        QTest::newRow("expiry past the upper limit") << a << QVariant(sessionText(a, QStringLiteral("8640000000000001"))) << false;
        QTest::newRow("expiry at the lower limit") << a << QVariant(sessionText(a, QStringLiteral("-8640000000000000"))) << true;
        QTest::newRow("expiry past the lower limit") << a << QVariant(sessionText(a, QStringLiteral("-8640000000000001"))) << false;
        // An expiry of 1 is within the limits, and the lower-limit row shows that a time long past
        // is still read, so the cookie is what spoils this row.
        QTest::newRow("space in the cookie") << a << QVariant(sessionText(a, QStringLiteral("1"), QStringLiteral("a b"))) << false;
        QTest::newRow("semicolon in the cookie") << a << QVariant(sessionText(a, QStringLiteral("1"), QStringLiteral("a;b"))) << false;
        // The backslash keeps the JSON valid: the parsed signature is a"b, and it is refused for
        // its quote, not as a broken text.
        QTest::newRow("quote in the signature")
            << a << QVariant(sessionText(a, QStringLiteral("1"), QStringLiteral("ab"), QStringLiteral("a\\\"b"))) << false;
        QTest::newRow("empty cookie") << a << QVariant(sessionText(a, QStringLiteral("1"), QString())) << false;
        QTest::newRow("written for another user") << QStringLiteral("b") << QVariant(sessionText(a, QStringLiteral("1"))) << false;
        QTest::newRow("not JSON") << a << QVariant(QStringLiteral("{\"username\":")) << false;
        QTest::newRow("a JSON array") << a << QVariant(QStringLiteral("[\"a\"]")) << false;
        QTest::newRow("origin not a text")
            << a << QVariant(QStringLiteral("{\"username\":\"a\",\"origin\":1,\"cookie\":\"c\",\"signature\":\"s\",\"expiresAt\":1}"))
            << false;
    }
    void storedSessionTexts()
    {
        QFETCH(QString, username);
        QFETCH(QVariant, session);
        QFETCH(bool, readable);
        QVariantMap arguments{{QStringLiteral("username"), username}};
        // Leaves the key out instead of sending a null session.
        if (session.isValid())
            arguments.insert(QStringLiteral("session"), session);
        putRaw(arguments);

        // A bad session never hides the saved name.
        const std::optional<SavedAccount> saved = await(m_store->read());
        QVERIFY(saved);
        QCOMPARE(saved->username, username);
        QCOMPARE(saved->session.has_value(), readable);
    }

    void nothingOrAnEmptyNameReadsAsNone()
    {
        QVERIFY(!await(m_store->read()));
        // The runner refuses an empty name, so the empty answer comes from a channel of our own.
        quillon::engine::MethodChannel empty(QStringLiteral("empty/account_storage"));
        // The session is well formed and its name matches the empty one, so the empty name alone
        // must make the answer none.
        empty.setMethodCallHandler([](const QString &, const QVariant &) -> QCoro::Task<QVariant> {
            co_return QVariantMap{{QStringLiteral("username"), QString()},
                                  {QStringLiteral("session"), sessionText(QString(), QStringLiteral("1"))}};
        });
        QVERIFY(!await(PlatformAccountSessionStore(empty).read()));
    }

    void channelErrorsPassOn()
    {
        QString code;
        try {
            // 1025 bytes is one over the runner's limit, and its error has to reach the caller
            // with the code unchanged. Had nothing been thrown, code would stay empty and the
            // comparison below would fail.
            await(m_store->save(QString(1025, QLatin1Char('n')), std::nullopt));
        } catch (const MethodCallError &error) {
            code = error.code();
            QVERIFY(!PlatformAccountSessionStore::isMissingChannel(error));
        }
        QCOMPARE(code, QStringLiteral("invalid_profile"));

        // No runner behind the channel: each call reports the missing channel.
        quillon::engine::MethodChannel missing{QString::fromLatin1(tavelin::kAccountStorageChannelName)};
        PlatformAccountSessionStore store(missing);
        int missingCount = 0;
        // Generic because read() returns another task type than save(). A call that succeeds or
        // fails with some other error adds nothing, so a count of 3 proves the missing channel for
        // all three calls.
        const auto count = [&missingCount](auto &&task) {
            try {
                await(std::move(task));
            } catch (const MethodCallError &error) {
                missingCount += PlatformAccountSessionStore::isMissingChannel(error) ? 1 : 0;
            }
        };
        count(store.read());
        count(store.save(QStringLiteral("a"), std::nullopt));
        count(store.clearSession());
        QCOMPARE(missingCount, 3);
    }
};

TAVELIN_TEST(TestAccountSessionStore)
#include "tst_account_session_store.moc"
