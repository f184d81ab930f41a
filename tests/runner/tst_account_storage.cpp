// The account-storage channel on Linux: the saved login in an encrypted
// record with a per-user key file.
#include "await_task.h"
#include "test_main.h"

#include "account_storage.h"

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "shell/app_entry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace tavelin::runner;
using quillon::engine::MethodCallError;
using tavelin::test::await;

namespace {

// username is a QVariant so that a test can pass a value that is no text. An invalid session
// leaves the key out, which is also how read answers for a login without one.
QVariantMap profile(const QVariant &username, const QVariant &session = {})
{
    QVariantMap map{{QStringLiteral("username"), username}};
    if (session.isValid())
        map.insert(QStringLiteral("session"), session);
    return map;
}

// The mask drops the file type and keeps the permission bits. If stat fails, the zeroed info gives
// 0, which matches none of the expected modes.
mode_t modeOf(const QString &path)
{
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Calls go through the channel as the app makes them, while m_store gives the tests the paths and
// a way to write records directly. Members are destroyed in reverse order, the engine first and
// the folder last.
class TestAccountStorage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<KeyFileStore> m_store;
    std::unique_ptr<AccountStorage> m_storage;
    std::unique_ptr<quillon::engine::Engine> m_engine;

    // Two levels below the temporary folder: neither exists at the first test, so the store has to
    // create both.
    QString folder() const { return m_dir.filePath(QStringLiteral("config/tavelin")); }

    QVariant call(const QString &method, const QVariant &arguments = {})
    {
        return await(m_engine->methodChannel(QLatin1String(tavelin::kAccountStorageChannelName)).invokeMethod(method, arguments));
    }

    // Turns the outcome into text, code/message for a thrown error and success otherwise, so that
    // one comparison covers both.
    QString errorOf(const QString &method, const QVariant &arguments = {})
    {
        try {
            call(method, arguments);
        } catch (const MethodCallError &error) {
            return error.code() + QLatin1Char('/') + error.message();
        }
        return QStringLiteral("success");
    }

private Q_SLOTS:
    void init()
    {
        QDir(folder()).removeRecursively();
        m_store = std::make_unique<KeyFileStore>(folder());
        m_storage = std::make_unique<AccountStorage>(*m_store);
        m_engine = std::make_unique<quillon::engine::Engine>();
        openAccountStorageChannel(m_engine->methodChannel(QLatin1String(tavelin::kAccountStorageChannelName)), *m_storage);
    }

    void readBeforeSaveIsNull()
    {
        QCOMPARE(call(QStringLiteral("read")), QVariant());
        QCOMPARE(call(QStringLiteral("clearSession")), QVariant());
        QVERIFY(!QFile::exists(m_store->recordPath()));
    }

    void saveReadClearRoundTrip()
    {
        const QString name = QStringLiteral("li.wei@example.com");
        // The line feeds matter: the record's plaintext is the name, a line feed, then the
        // session, so the first one ends the name and those in the session have to survive.
        const QString session = QStringLiteral("{\"username\":\"li\",\n\"cookie\":\"c\"}\n");
        QCOMPARE(call(QStringLiteral("save"), profile(name, session)), QVariant());
        QCOMPARE(call(QStringLiteral("read")), QVariant(profile(name, session)));

        QVERIFY(!contents(m_store->recordPath()).contains(name.toUtf8()));
        QVERIFY(!contents(m_store->recordPath()).contains("cookie"));
        QCOMPARE(modeOf(m_store->recordPath()), mode_t(0600));
        QCOMPARE(modeOf(m_store->keyPath()), mode_t(0600));
        QCOMPARE(modeOf(folder()), mode_t(0700));

        QCOMPARE(call(QStringLiteral("clearSession")), QVariant());
        QCOMPARE(call(QStringLiteral("read")), QVariant(profile(name)));
        QCOMPARE(call(QStringLiteral("clearSession")), QVariant());

        // A second store on the same folder reads it back.
        KeyFileStore again(folder());
        AccountStorage storage(again);
        QCOMPARE(QString::fromStdString(storage.load()->username.text()), name);
    }

    void saveLimits_data()
    {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<bool>("ok");
        QTest::newRow("name of 1024 bytes") << QVariant(profile(QString(1024, QLatin1Char('a')))) << true;
        QTest::newRow("name of 1025 bytes") << QVariant(profile(QString(1025, QLatin1Char('a')))) << false;
        // The limit counts UTF-8 bytes, not characters: 341 * 3 + 2 = 1025.
        QTest::newRow("name of 1025 bytes in 342 characters") << QVariant(profile(QString(QString(341, QChar(0x4E2D)) + QStringLiteral("ab")))) << false;
        QTest::newRow("session of 16384 bytes") << QVariant(profile(QStringLiteral("a"), QString(16384, QLatin1Char('s')))) << true;
        QTest::newRow("session of 16385 bytes") << QVariant(profile(QStringLiteral("a"), QString(16385, QLatin1Char('s')))) << false;
        // A line feed is refused because it would end the name early in the record; a carriage
        // return has no such role.
        QTest::newRow("carriage return in the name") << QVariant(profile(QStringLiteral("a\rb"))) << true;
        QTest::newRow("line feed in the name") << QVariant(profile(QStringLiteral("a\nb"))) << false;
        QTest::newRow("empty name") << QVariant(profile(QString())) << false;
        QTest::newRow("name not a text") << QVariant(profile(5)) << false;
        QTest::newRow("no arguments") << QVariant() << false;
        QTest::newRow("a list") << QVariant(QVariantList{QStringLiteral("a")}) << false;
    }
    // init() has emptied the folder, so the null read after a refused save shows that it left
    // nothing behind.
    void saveLimits()
    {
        QFETCH(QVariant, arguments);
        QFETCH(bool, ok);
        QCOMPARE(errorOf(QStringLiteral("save"), arguments),
                 ok ? QStringLiteral("success") : QStringLiteral("invalid_profile/Invalid account profile"));
        // What was stored reads back as it was given, the largest included.
        QCOMPARE(call(QStringLiteral("read")), ok ? arguments : QVariant());
    }

    // Unlike a name that is no text, a session that is no text is not refused: the save succeeds
    // without it, and the old session goes as well.
    void sessionOfAnotherKindIsStoredEmpty()
    {
        call(QStringLiteral("save"), profile(QStringLiteral("a"), QStringLiteral("old")));
        call(QStringLiteral("save"), profile(QStringLiteral("b"), 7));
        QCOMPARE(call(QStringLiteral("read")), QVariant(profile(QStringLiteral("b"))));
    }

    void unreadableRecordsReadAsNoLogin()
    {
        call(QStringLiteral("save"), profile(QStringLiteral("a"), QStringLiteral("s")));
        // Damaged record.
        QByteArray record = contents(m_store->recordPath());
        // Flipping one bit of the last byte keeps the length, so the record has to be rejected by
        // its content.
        record[record.size() - 1] = char(record.at(record.size() - 1) ^ 1);
        QFile file(m_store->recordPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(record);
        file.close();
        QCOMPARE(call(QStringLiteral("read")), QVariant());
        QCOMPARE(call(QStringLiteral("clearSession")), QVariant());
        QCOMPARE(contents(m_store->recordPath()), record); // left as it was

        // Another key (another user's or a lost one).
        call(QStringLiteral("save"), profile(QStringLiteral("a"), QStringLiteral("s")));
        // The saved record is intact this time; without its key it reads as no login, not as an
        // error.
        QVERIFY(QFile::remove(m_store->keyPath()));
        QCOMPARE(call(QStringLiteral("read")), QVariant());

        // Plaintexts whose line feed is missing, first or too late.
        const std::vector<std::string> plaintexts{"name only", "\nsession", std::string(1025, 'n').append("\ns")};
        // Writing through the store passes by the checks of save, so the parsing of the decrypted
        // plaintext is what is tested. In the last one the line feed follows 1025 bytes, one more
        // than a name may have.
        for (const std::string &plaintext : plaintexts) {
            QVERIFY(m_store->write(plaintext));
            QCOMPARE(call(QStringLiteral("read")), QVariant());
        }
    }

    void linkedKeyFileIsRefused()
    {
        call(QStringLiteral("save"), profile(QStringLiteral("a")));
        const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere.key"));
        // The link leads to the same key bytes, so the read fails for the link itself, not for a
        // wrong or missing key.
        QVERIFY(QFile::rename(m_store->keyPath(), elsewhere));
        QVERIFY(QFile::link(elsewhere, m_store->keyPath()));
        QCOMPARE(call(QStringLiteral("read")), QVariant());
    }

    void otherMethodsAreNotImplemented()
    {
        // The part before the slash is the code; the message is left open.
        QCOMPARE(errorOf(QStringLiteral("delete")).section(QLatin1Char('/'), 0, 0), QStringLiteral("NotImplemented"));
    }
};

TAVELIN_TEST(TestAccountStorage)
#include "tst_account_storage.moc"
