// The stand-in core's release check and download, against a local release
// server: the signature, size and digest decide; nothing downloaded runs.
#include "core_fixture.h"
#include "release_server.h"
#include "sim_control.h"
#include "test_main.h"

#include "bridge/wire_stream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTest>

using namespace quillon;
using namespace tavelin::test;

namespace {

// Takes releases through the core from manifest to kept file and checks each stage from outside:
// the answers, the events, the folder on disk and the server's counters. A test sets the update
// key, has the manifest verified, starts the download with the URL that came back and then polls
// the state kept under the download's id. Verification has to come first, since a URL that did not
// pass it is refused. The folder and the key outlive a single test, so both are reset around each
// one.
QDir downloadsDir()
{
    return QDir(qEnvironmentVariable("QUILLON_CONFIG_DIR") + QStringLiteral("/downloads"));
}

// Hidden files are listed too, so a leftover cannot escape by a leading dot. A folder that does
// not exist gives an empty list as well.
QStringList downloadedFiles()
{
    return downloadsDir().entryList(QDir::Files | QDir::Hidden);
}

// The events of one name the core sends while it lives.
struct EventLog
{
    // The callback holds this object's address, so a log has to stay where it was built. The list
    // is declared ahead of the subscription and so exists before the first event can arrive.
    explicit EventLog(QuillonImpl &api)
        : events()
        , subscription(api.startGlobalEventStream(QStringLiteral("main")).listen([this](QString e) {
            events.append(QJsonDocument::fromJson(e.toUtf8()).object());
        }))
    {
    }
    ~EventLog() { subscription.cancel(); }
    // Keeps the order of arrival, so callers can wait for a count and then read the newest event
    // by index.
    QList<QJsonObject> named(const QString &name) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &e : events) {
            if (e[QStringLiteral("name")].toString() == name)
                out.append(e);
        }
        return out;
    }
    QList<QJsonObject> events;
    StreamSubscription subscription;
};

// An answer that is not JSON, such as the error for an unknown id, becomes an empty object.
// Reading a missing key from this non-const result gives null, while a const copy gives undefined,
// for which isNull() is false.
QJsonObject snapshot(QuillonImpl &api, const QString &id)
{
    return QJsonDocument::fromJson(api.mainGetCommonSync(QStringLiteral("download-data-") + id).toUtf8()).object();
}

} // namespace

class TstUpdateDownload : public QObject
{
    Q_OBJECT

private:
    // Verifies the server's release and starts its download: the id.
    QString start(QuillonImpl &api, EventLog &log, ReleaseServer &server)
    {
        const QString url = await(api.mainGetCommon(QStringLiteral("verified-download-url-") + server.manifestUrl()));
        // A failed check answers "error:" and a sentence in place of the URL. QVERIFY cannot be
        // used in a function that returns a value, so failures here give an empty id, which the
        // callers check.
        if (url != server.payloadUrl()) {
            qWarning("verification answered %s", qPrintable(url));
            return {};
        }
        // Counted before the request, so the wait below ends on a new event and not on one from an
        // earlier download.
        const int before = int(log.named(QStringLiteral("download-new-version")).size());
        await(api.mainSetCommon(QStringLiteral("download-new-version"), url));
        if (!QTest::qWaitFor([&] { return log.named(QStringLiteral("download-new-version")).size() > before; }, 10000))
            return {};
        // An event without an id gives an empty string, which callers treat like any other failed
        // start.
        return log.named(QStringLiteral("download-new-version")).last()[QStringLiteral("id")].toString();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_core.load(), qPrintable(m_core.errorString())); }
    // Qt Test calls this before every data row too, so each row starts with no files and no key of
    // the row before.
    void init()
    {
        downloadsDir().removeRecursively();
        m_control({{"op", "update_key"}, {"key", QJsonValue()}});
    }
    // Runs even when a check failed halfway, so a key set by a test does not stay behind.
    void cleanup() { m_control({{"op", "update_key"}, {"key", QJsonValue()}}); }

    // Each way a release fails its check answers its own sentence, and
    // nothing is fetched beyond the manifest.
    void verificationFailures_data()
    {
        // Holds either one of four words that verificationFailures() knows or the release text
        // itself, in which %1 stands for a digest of the right form.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("another key") << "other-key" << "The release signature is not valid.";
        QTest::newRow("no key") << "no-key" << "Downloads cannot be verified in this build.";
        QTest::newRow("404") << "404" << "The release manifest could not be fetched: the server answered HTTP 404.";
        QTest::newRow("over 64 KiB") << "large" << "The release manifest is larger than 64 KiB.";
        QTest::newRow("file URL") << R"({"version":"2","url":"file:///etc/passwd","size":5,"sha256":"%1"})"
                                  << "The release URL is not an http(s) address.";
        QTest::newRow("size 0") << R"({"version":"2","url":"x.bin","size":0,"sha256":"%1"})" << "The release size is not between 1 byte and 1 GiB.";
        // 1 GiB is 1073741824 bytes, so this is the first size over the limit.
        QTest::newRow("size over 1 GiB") << R"({"version":"2","url":"x.bin","size":1073741825,"sha256":"%1"})"
                                         << "The release size is not between 1 byte and 1 GiB.";
        QTest::newRow("size as text") << R"({"version":"2","url":"x.bin","size":"5","sha256":"%1"})"
                                      << "The release size is not between 1 byte and 1 GiB.";
        QTest::newRow("short digest") << R"({"version":"2","url":"x.bin","size":5,"sha256":"abc"})" << "The release digest is not 64 hex digits.";
        // Becomes 64 times the letter g: the length is right, so only the check of the digits can
        // refuse it.
        QTest::newRow("digest not hex") << R"({"version":"2","url":"x.bin","size":5,"sha256":"%G"})" << "The release digest is not 64 hex digits.";
        QTest::newRow("release not JSON") << "not json" << "The release manifest is malformed.";
        // An older release signed once is a replay; the version is signed with the rest.
        QTest::newRow("older than this one") << R"({"version":"0.9.12","url":"x.bin","size":5,"sha256":"%1"})"
                                             << "The release 0.9.12 is older than this version 1.0.0.";
        QTest::newRow("no version") << R"({"url":"x.bin","size":5,"sha256":"%1"})" << "The release version is missing.";
        // A version of the wrong type counts as missing and is not converted to text.
        QTest::newRow("version as a number") << R"({"version":2,"url":"x.bin","size":5,"sha256":"%1"})" << "The release version is missing.";
    }
    void verificationFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, sentence);
        // A name no other test verifies, whatever port the server gets.
        ReleaseServer server(1024, QStringLiteral("unverified.bin"));
        // By default the key matches the server, so in the rows that change the release text the
        // signature is not what fails.
        QString key = server.publicKey();
        if (kind == QLatin1String("other-key"))
            key = ReleaseServer::otherPublicKey();
        else if (kind == QLatin1String("no-key"))
            key.clear();
        else if (kind == QLatin1String("404"))
            server.setManifestNotFound(true);
        else if (kind == QLatin1String("large"))
            server.setManifestPadding(64 * 1024);
        else
            server.setReleaseText(QString(kind).replace(QStringLiteral("%1"), QString(64, QLatin1Char('a'))).replace(QStringLiteral("%G"), QString(64, QLatin1Char('g'))).toUtf8());
        m_control({{"op", "update_key"}, {"key", key}});
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        const QString answer = await(bound.binding.mainGetCommon(QStringLiteral("verified-download-url-") + server.manifestUrl()));
        QCOMPARE(answer, QStringLiteral("error:") + sentence);
        QCOMPARE(server.payloadRequests(), 0);
        // What failed its check is never downloaded.
        EventLog log(bound.binding);
        // Passes the URL straight on, without a successful check before it, as a caller that
        // ignored the error would.
        await(bound.binding.mainSetCommon(QStringLiteral("download-new-version"), server.payloadUrl()));
        QTRY_COMPARE(log.named(QStringLiteral("download-new-version")).size(), 1);
        QVERIFY(!log.named(QStringLiteral("download-new-version"))[0][QStringLiteral("error")].toString().isEmpty());
        QCOMPARE(server.payloadRequests(), 0);
    }

    // A verified release lands under its own name, private and not
    // executable; "update-me" checks it again and runs nothing.
    void downloadKeepsVerifiedFile()
    {
        ReleaseServer server(3 << 20);
        m_control({{"op", "update_key"}, {"key", server.publicKey()}});
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        auto &api = bound.binding;
        EventLog log(api);
        const QString id = start(api, log, server);
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(snapshot(api, id)[QStringLiteral("finished")].toBool(), 20000);
        const QJsonObject done = snapshot(api, id);
        QCOMPARE(done[QStringLiteral("total_size")].toInteger(), server.payload().size());
        QCOMPARE(done[QStringLiteral("downloaded_size")].toInteger(), server.payload().size());
        // Being const, this object gives undefined for a missing key, so the check passes only if
        // the core sent an explicit null.
        QVERIFY(done[QStringLiteral("error")].isNull());
        // Comparing the whole listing also shows that no part file was left beside the result.
        QCOMPARE(downloadedFiles(), QStringList{QStringLiteral("tavelin-2.0.0.bin")});
        const QString path = downloadsDir().filePath(QStringLiteral("tavelin-2.0.0.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == server.payload());
        file.close();
        // The mask keeps only the unwanted bits, so an empty result means that none of them is
        // set.
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther | QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());
        QCOMPARE(QFileInfo(downloadsDir().path()).permissions() & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup), QFileDevice::Permissions());

        // Removing the downloader drops the state kept under its id but not the file, which the
        // steps below still need.
        await(api.mainSetCommon(QStringLiteral("remove-downloader"), id));
        QCOMPARE(api.mainGetCommonSync(QStringLiteral("download-data-") + id), QStringLiteral("error:Downloader not found"));
        QVERIFY(QFileInfo::exists(path));

        // The release is named by its URL here, so this works although the id is already gone. The
        // log is never emptied: the three attempts are told apart by the counts 1, 2 and 3.
        await(api.mainSetCommon(QStringLiteral("update-me"), server.payloadUrl()));
        QTRY_COMPARE(log.named(QStringLiteral("update-me")).size(), 1);
        // This build's expected end: an outcome, no error.
        QVERIFY(!log.named(QStringLiteral("update-me"))[0].contains(QStringLiteral("error")));
        QCOMPARE(log.named(QStringLiteral("update-me"))[0][QStringLiteral("msg")].toString(),
                 QStringLiteral("This build does not install updates. The verified download is kept at ") + path + QStringLiteral("."));
        QVERIFY(!(QFileInfo(path).permissions() & QFile::ExeOwner));

        // Changed on disk after the check: refused.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Overwrites one byte in place. The length stays at 3145728 bytes, so a comparison of
        // sizes alone would miss the change.
        file.seek(10);
        file.write("X");
        file.close();
        await(api.mainSetCommon(QStringLiteral("update-me"), server.payloadUrl()));
        QTRY_COMPARE(log.named(QStringLiteral("update-me")).size(), 2);
        QCOMPARE(log.named(QStringLiteral("update-me"))[1][QStringLiteral("error")].toString(),
                 QStringLiteral("The downloaded file changed after it was verified."));
        // A file that is gone is answered with the same sentence as one that was changed.
        QFile::remove(path);
        await(api.mainSetCommon(QStringLiteral("update-me"), server.payloadUrl()));
        QTRY_COMPARE(log.named(QStringLiteral("update-me")).size(), 3);
        QCOMPARE(log.named(QStringLiteral("update-me"))[2][QStringLiteral("error")].toString(),
                 QStringLiteral("The downloaded file changed after it was verified."));
    }

    // A transfer that goes wrong ends with its reason and leaves nothing.
    void downloadFailures_data()
    {
        QTest::addColumn<int>("body");
        QTest::addColumn<QString>("reason");
        // The byte counts in these rows follow from the 4 << 20 in downloadFailures(): 4194304 in
        // full and 2097152 for half. A change of size there has to be made here too.
        QTest::newRow("cut at half") << int(ReleaseServer::Body::CutInHalf) << "The download ended after 2097152 of 4194304 bytes.";
        QTest::newRow("other bytes") << int(ReleaseServer::Body::OtherBytes) << "The downloaded file does not match the published SHA-256 digest.";
        QTest::newRow("longer") << int(ReleaseServer::Body::Longer) << "The server sent more than the published 4194304 bytes.";
        QTest::newRow("missing") << int(ReleaseServer::Body::NotFound) << "The server answered HTTP 404.";
    }
    void downloadFailures()
    {
        QFETCH(int, body);
        QFETCH(QString, reason);
        ReleaseServer server(4 << 20);
        server.setBody(ReleaseServer::Body(body));
        m_control({{"op", "update_key"}, {"key", server.publicKey()}});
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        auto &api = bound.binding;
        EventLog log(api);
        const QString id = start(api, log, server);
        // An id shows that the manifest passed, so the failure that follows belongs to the
        // transfer.
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!snapshot(api, id)[QStringLiteral("error")].isNull(), 20000);
        const QJsonObject failed = snapshot(api, id);
        QCOMPARE(failed[QStringLiteral("error")].toString(), reason);
        QVERIFY(!failed[QStringLiteral("finished")].toBool());
        // Holds for the longer body too: bytes beyond the published size are not counted.
        QVERIFY(failed[QStringLiteral("downloaded_size")].toInteger() <= server.payload().size());
        QCOMPARE(downloadedFiles(), QStringList());
        await(api.mainSetCommon(QStringLiteral("update-me"), server.payloadUrl()));
        QTRY_COMPARE(log.named(QStringLiteral("update-me")).size(), 1);
        QVERIFY(!log.named(QStringLiteral("update-me"))[0][QStringLiteral("error")].toString().isEmpty());
    }

    // Part files a killed run or another process left (named as the first
    // downloads of a process once were) neither stop a download nor go.
    void partsOfOtherRunsStay()
    {
        // init() removed the folder, so it has to be made before files can be put in it.
        QVERIFY(downloadsDir().mkpath(QStringLiteral(".")));
        QStringList others;
        for (int i = 1; i <= 100; ++i) {
            others << QStringLiteral("%1.part").arg(i);
            QFile part(downloadsDir().filePath(others.last()));
            QVERIFY(part.open(QIODevice::WriteOnly));
            part.write("another run's bytes");
        }
        ReleaseServer server(256 << 10);
        m_control({{"op", "update_key"}, {"key", server.publicKey()}});
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        auto &api = bound.binding;
        EventLog log(api);
        const QString id = start(api, log, server);
        QVERIFY(!id.isEmpty());
        // Stops on an error as well as on success, so a failed download is reported with its
        // reason by the next check and not as a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(snapshot(api, id)[QStringLiteral("finished")].toBool() || !snapshot(api, id)[QStringLiteral("error")].isNull(),
                                 20000);
        QVERIFY2(snapshot(api, id)[QStringLiteral("error")].isNull(), qPrintable(snapshot(api, id)[QStringLiteral("error")].toString()));
        QStringList expected = others;
        expected << QStringLiteral("tavelin-2.0.0.bin");
        // Both lists get the same plain string order, since the order of a folder listing may
        // differ from it.
        expected.sort();
        QStringList files = downloadedFiles();
        files.sort();
        QCOMPARE(files, expected);
        for (const QString &name : std::as_const(others)) {
            QFile part(downloadsDir().filePath(name));
            QVERIFY(part.open(QIODevice::ReadOnly));
            QCOMPARE(part.readAll(), QByteArray("another run's bytes"));
        }
    }

    // Cancel stops the transfer at once: the id is gone, the part file too,
    // and the server sees its connection closed.
    void cancelStopsTransfer()
    {
        ReleaseServer server(4 << 20);
        // Slows the sending, so that the body of 4194304 bytes, 64 times 65536, is still under way
        // when the cancel comes. A finished download would have no part file left to look at.
        server.setPacing(64 * 1024, 50);
        m_control({{"op", "update_key"}, {"key", server.publicKey()}});
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        auto &api = bound.binding;
        EventLog log(api);
        const QString id = start(api, log, server);
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(snapshot(api, id)[QStringLiteral("downloaded_size")].toInteger() > 0, 10000);
        // One part file of a name no other download has.
        const QStringList parts = downloadedFiles();
        QCOMPARE(parts.size(), 1);
        QVERIFY2(parts[0].endsWith(QLatin1String(".part")) && parts[0] != id + QStringLiteral(".part"), qPrintable(parts[0]));
        QCOMPARE(QFileInfo(downloadsDir().filePath(parts[0])).permissions() & (QFile::ExeOwner | QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());
        // The two checks that follow do not retry: once this call has completed, the id and the
        // part file must already be gone.
        await(api.mainSetCommon(QStringLiteral("cancel-downloader"), id));
        QCOMPARE(api.mainGetCommonSync(QStringLiteral("download-data-") + id), QStringLiteral("error:Downloader not found"));
        QCOMPARE(downloadedFiles(), QStringList());
        // The server learns of the closed connection a little later, hence the wait. The folder is
        // then listed again, in case the ending transfer wrote its file anew.
        QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, 10000);
        QCOMPARE(downloadedFiles(), QStringList());
    }

private:
    // Only names the library; initTestCase() loads it, before init() and the tests run.
    QLibrary m_core{libraryPath("quillon")};
    SimControl m_control;
};

TAVELIN_TEST(TstUpdateDownload)
#include "tst_update_download.moc"
