// The simulated peers' files through the real binding: each peer's folder
// listed in its own path style, the home and the demo tree, the root as the
// peer's whole world, and this computer's folders.
#include "core_fixture.h"
#include "sim_control.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <fstream>
#include <memory>

using namespace quillon;
using namespace tavelin::test;

namespace {

// Text that is not JSON, or whose top level is an array, gives an empty object, so a bad answer
// shows up as missing keys.
QJsonObject listingOf(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// A file-transfer session and every event it got, as text and as objects.
struct FileSession
{
    explicit FileSession(QLibrary &core) : bound(QuillonWire::lookupIn(core)) {}
    ~FileSession()
    {
        // Only open() sets the peer, so a session that was never opened closes nothing. The close
        // runs in the destructor's body, while the binding and the subscription are still alive.
        if (!peer.isEmpty())
            await(api().sessionClose(id));
    }

    QuillonImpl &api() { return bound.binding; }

    // Adds the session, starts it and collects its events until one named "permission" arrives;
    // false means none came within 10 seconds. The listener holds this object's address, so a
    // FileSession must stay where it was built.
    bool open(const QString &peerId)
    {
        peer = peerId;
        api().sessionAddSync(id, peer, true, false, false, false, false, QString(), false, QString(), false, std::nullopt, QString());
        subscription = api().sessionStart(id, peer).listen(
            [this](EventToUI item) {
                // Other kinds of item in the stream are dropped. Both lists grow together, so
                // texts[i] is the source of events[i].
                if (const auto *e = std::get_if<EventToUI_Event>(&item)) {
                    texts.append(e->field0);
                    events.append(listingOf(e->field0));
                }
            },
            [](std::exception_ptr) {}, [] {});
        return QTest::qWaitFor([this] { return !named(QStringLiteral("permission")).isEmpty(); }, 10000);
    }

    // The matches keep their order of arrival and reach back to open(): front() is the oldest one,
    // and size() counts those of earlier requests too.
    QList<QJsonObject> named(const QString &name) const
    {
        QList<QJsonObject> out;
        for (const auto &e : events) {
            if (e.value(QLatin1String("name")).toString() == name)
                out.append(e);
        }
        return out;
    }

    // Asks for a remote listing and waits for its answer: the listing, or
    // {"error": text}.
    QJsonObject remoteListing(const QString &path, bool hidden = false)
    {
        // Marked before the request goes out: with 7 events already stored, only index 7 and later
        // can be the answer, so an older listing is not taken for it.
        const qsizetype before = events.size();
        await(api().sessionReadRemoteDir(id, path, hidden));
        QJsonObject answer;
        // The first listing or job error after the mark counts as the answer, whatever path it
        // names. Requests therefore have to go one at a time.
        const bool answered = QTest::qWaitFor([&] {
            for (qsizetype i = before; i < events.size(); ++i) {
                const QString name = events[i].value(QLatin1String("name")).toString();
                if (name == u"file_dir" || name == u"job_error") {
                    answer = events[i];
                    return true;
                }
            }
            return false;
        }, 10000);
        // Silence takes the same shape as a refusal, so a caller that looks for the "error" key
        // catches both.
        if (!answered)
            return {{"error", "no answer"}};
        if (answer.value(QLatin1String("name")).toString() == u"job_error")
            return {{"error", answer.value(QLatin1String("err")).toString()}, {"id", answer.value(QLatin1String("id"))}};
        // The event's "value" is itself JSON text inside the JSON event, hence the second parse.
        return listingOf(answer.value(QLatin1String("value")).toString());
    }

    // Members are destroyed in reverse order, so the binding, declared first, outlives the
    // subscription made through it.
    BoundEngine bound;
    QString peer;
    QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    StreamSubscription subscription;
    QList<QJsonObject> events;
    QStringList texts;
};

// Names come in the order of the listing, so tests sort them where the order does not matter. An
// answer without "entries", such as an error object, gives an empty list.
QStringList entryNames(const QJsonObject &listing)
{
    QStringList out;
    for (const auto &e : listing.value(QLatin1String("entries")).toArray())
        out.append(e[QStringLiteral("name")].toString());
    return out;
}

// Gives the first entry of that name, or an empty object if there is none; a field read from that
// then comes out as its default, such as 0 or an empty string.
QJsonObject entryNamed(const QJsonObject &listing, const QString &name)
{
    for (const auto &e : listing.value(QLatin1String("entries")).toArray()) {
        if (e[QStringLiteral("name")].toString() == name)
            return e.toObject();
    }
    return {};
}

// The folder must exist already, and a file of the same name is overwritten. A failed QVERIFY here
// marks the test as failed but returns only from this helper.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Each test describes its peer through the simulation control, opens a FileSession to it and
// compares the answers with what lies on disk. The library and the control are shared by the
// tests, while sessions and temporary folders belong to one test or one data row. Peers are set
// before the session is opened.
class TstPeerFiles : public QObject
{
    Q_OBJECT

private:
    QLibrary m_core{libraryPath("quillon")};
    SimControl m_control;

private Q_SLOTS:
    // When this check fails, Qt Test runs none of the test functions, so they can count on a
    // loaded library.
    void initTestCase() { QVERIFY2(m_core.load(), qPrintable(m_core.errorString())); }
    // Qt Test calls init() before every test function and every data row, so a peer or a held read
    // set up by one is reset before the next.
    void init() { m_control({{"op", "reset"}}); }
    // init() runs only ahead of a test, so the last one needs this reset after it.
    void cleanupTestCase() { m_control({{"op", "reset"}}); }

    void posixDemoPeerAnswersItsHome()
    {
        // The demo peer keeps its files in the configuration folder.
        FileSession s(m_core);
        QVERIFY(s.open(QStringLiteral("100000008")));
        // An empty path asks for the peer's home; the answer names the real path, here
        // /home/heidi.
        const QJsonObject home = s.remoteListing(QString());
        QCOMPARE(home.value(QLatin1String("path")).toString(), QStringLiteral("/home/heidi"));
        QStringList names = entryNames(home);
        names.sort();
        QCOMPARE(names, (QStringList{"Documents", "Downloads", "Music", "Pictures", "setup.zip", "todo.txt"}));
        // toInt() gives 0 for a missing value as well, but the comparison of names above has
        // already shown that Documents is there.
        QCOMPARE(entryNamed(home, QStringLiteral("Documents"))[QStringLiteral("entry_type")].toInt(), 0);
        // 1024 * 1024 + 123 is 1048699 bytes.
        QCOMPARE(entryNamed(home, QStringLiteral("setup.zip"))[QStringLiteral("size")].toInteger(), 1024 * 1024 + 123);
        QVERIFY(entryNames(s.remoteListing(QStringLiteral("/home/heidi"), true)).contains(QStringLiteral(".settings")));
        QCOMPARE(entryNames(s.remoteListing(QStringLiteral("/"))), QStringList{"home"});
        // The peer's "/" is a folder named after its ID, so its /home/heidi lies at
        // peer-files/100000008/home/heidi.
        const QString root = QString::fromUtf8(qgetenv("QUILLON_CONFIG_DIR")) + QStringLiteral("/peer-files/100000008");
        QVERIFY(QFileInfo(root + QStringLiteral("/home/heidi/Documents/Projects/Archive")).isDir());
    }

    void windowsDemoPeerListsItsDrives()
    {
        FileSession s(m_core);
        QVERIFY(s.open(QStringLiteral("100000001")));
        // On a Windows peer "/" stands for the list of drives. The names are not sorted here, so
        // their order is checked too.
        QCOMPARE(entryNames(s.remoteListing(QStringLiteral("/"))), (QStringList{"C:", "D:"}));
        const QJsonObject drive = s.remoteListing(QStringLiteral("C:\\"));
        QCOMPARE(drive.value(QLatin1String("path")).toString(), QStringLiteral("C:\\"));
        QCOMPARE(entryNames(drive), QStringList{"Users"});
        QCOMPARE(s.remoteListing(QString()).value(QLatin1String("path")).toString(), QStringLiteral("C:\\Users\\alice"));
    }

    void windowsPeerListsItsDrives()
    {
        QTemporaryDir root;
        // No platform is given, and the peer still answers with drives and backslashes. Its files
        // go into the temporary folder, where the test can look at them directly.
        QVERIFY(m_control.setPeers({QJsonObject{{"id", "410000001"}, {"username", "ann"}, {"files", QJsonObject{{"root", root.path()}}}}}));
        FileSession s(m_core);
        QVERIFY(s.open(QStringLiteral("410000001")));
        const QJsonObject drives = s.remoteListing(QStringLiteral("/"));
        QCOMPARE(drives.value(QLatin1String("path")).toString(), QStringLiteral("/"));
        QCOMPARE(entryNames(drives), (QStringList{"C:", "D:"}));
        for (const auto &drive : drives.value(QLatin1String("entries")).toArray())
            QCOMPARE(drive[QStringLiteral("entry_type")].toInt(), 3);
        // The path as asked, text for text.
        QCOMPARE(s.remoteListing(QStringLiteral("C:\\")).value(QLatin1String("path")).toString(), QStringLiteral("C:\\"));
        QCOMPARE(entryNames(s.remoteListing(QStringLiteral("C:\\"))), QStringList{"Users"});
        // A lower-case drive letter and forward slashes reach the same folder as C:\Users.
        QCOMPARE(entryNames(s.remoteListing(QStringLiteral("c:/Users"))), QStringList{"ann"});
        QStringList data = entryNames(s.remoteListing(QStringLiteral("D:\\Data")));
        data.sort();
        QCOMPARE(data, (QStringList{"backup.bin", "log.txt"}));
        QCOMPARE(s.remoteListing(QString()).value(QLatin1String("path")).toString(), QStringLiteral("C:\\Users\\ann"));
        // Each drive is a folder named by its letter without the colon:
        // C:\Users\ann\Documents\report.txt is C/Users/ann/Documents/report.txt under the root.
        QVERIFY(QFileInfo(root.filePath(QStringLiteral("C/Users/ann/Documents/report.txt"))).isFile());
        QVERIFY(QFileInfo(root.filePath(QStringLiteral("D/Data/backup.bin"))).isFile());
    }

    // Every row is a path the peer has to refuse, either for its form or because a link on the way
    // leads out of the root. The links named here are made by the test itself, under the home of
    // the user kim.
    void rootIsThePeersWholeWorld_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("path");
        QTest::newRow("relative") << QStringLiteral("Windows") << QStringLiteral("abc");
        QTest::newRow("up from a drive") << QStringLiteral("Windows") << QStringLiteral("C:\\..\\..\\etc");
        QTest::newRow("up from the root") << QStringLiteral("Linux") << QStringLiteral("/../x");
        QTest::newRow("posix relative") << QStringLiteral("Linux") << QStringLiteral("home");
        QTest::newRow("a drive it lacks") << QStringLiteral("Windows") << QStringLiteral("Q:\\");
        QTest::newRow("root-relative") << QStringLiteral("Windows") << QStringLiteral("\\Users");
        QTest::newRow("a share") << QStringLiteral("Windows") << QStringLiteral("\\\\server\\share");
        QTest::newRow("a stream") << QStringLiteral("Windows") << QStringLiteral("C:\\Users:x");
        // The + binds tighter than <<, so the row gets one string of 7 characters with the NUL in
        // sixth place. QString compares by length, so the part after the NUL counts in the
        // expected error as well.
        QTest::newRow("NUL") << QStringLiteral("Linux") << QStringLiteral("/home") + QChar(0) + QStringLiteral("x");
        QTest::newRow("link to an outside folder") << QStringLiteral("Linux") << QStringLiteral("/home/kim/escape");
        QTest::newRow("below that link") << QStringLiteral("Linux") << QStringLiteral("/home/kim/escape/x");
        QTest::newRow("link out by a relative target") << QStringLiteral("Linux") << QStringLiteral("/home/kim/up");
        QTest::newRow("Windows link to an outside folder") << QStringLiteral("Windows") << QStringLiteral("C:\\Users\\kim\\escape");
    }
    void rootIsThePeersWholeWorld()
    {
        QFETCH(QString, platform);
        QFETCH(QString, path);
        QTemporaryDir root;
        QTemporaryDir outside;
        // The file's name is the marker that the end of the test looks for in everything the
        // session received.
        writeBytes(outside.filePath(QStringLiteral("outside-secret.txt")), "secret");
        // With "seed" false the home starts empty, so what it lists later is what this test put
        // there.
        QVERIFY(m_control.setPeers({QJsonObject{{"id", "410000002"}, {"platform", platform}, {"username", "kim"},
                                                 {"files", QJsonObject{{"root", root.path()}, {"seed", false}}}}}));
        FileSession s(m_core);
        QVERIFY(s.open(QStringLiteral("410000002")));
        // The first read makes the peer's folder. The permission event comes just before the
        // connection counts as made, so a read at once can go unheard: it is asked again then.
        QJsonObject first;
        // Each try sends a new request and may itself wait 10 seconds for an answer, so 30 seconds
        // leave room for about three unheard ones.
        QTRY_VERIFY_WITH_TIMEOUT(!(first = s.remoteListing(QString())).contains(QLatin1String("error")), 30000);
        QVERIFY(first.value(QLatin1String("entries")).toArray().isEmpty());
        // The home on disk depends on the platform, and the links can only be made once the read
        // above has created it.
        const QString home = platform == u"Windows" ? root.filePath(QStringLiteral("C/Users/kim")) : root.filePath(QStringLiteral("home/kim"));
        QVERIFY(QFile::link(outside.path(), home + QStringLiteral("/escape")));
        // The target counts from the link's own folder. From home/kim, four steps up end two
        // levels above the root; from C/Users/kim they end one level above it. Fewer steps would
        // stay inside the root on Windows.
        QVERIFY(QFile::link(QStringLiteral("../../../.."), home + QStringLiteral("/up")));
        // A link that stays inside is followed.
        QVERIFY(QDir(home).mkdir(QStringLiteral("inside")));
        // The target is an absolute path of this computer, yet it lies under the root, so
        // following it is allowed.
        QVERIFY(QFile::link(home + QStringLiteral("/inside"), home + QStringLiteral("/here")));

        const QJsonObject answer = s.remoteListing(path);
        // The refusal repeats the path exactly as asked, without resolving dots or links.
        QCOMPARE(answer.value(QLatin1String("error")).toString(), QStringLiteral("Access denied: ") + path);
        QCOMPARE(answer.value(QLatin1String("id")).toString(), QStringLiteral("0"));

        // The home lists the links as links, and nothing from behind them.
        const QJsonObject listing = s.remoteListing(QString());
        // The type 1 marks the link itself; a folder such as Documents has type 0.
        QCOMPARE(entryNamed(listing, QStringLiteral("escape"))[QStringLiteral("entry_type")].toInt(), 1);
        QVERIFY(s.remoteListing(platform == u"Windows" ? QStringLiteral("C:\\Users\\kim\\here") : QStringLiteral("/home/kim/here"))
                    .contains(QLatin1String("entries")));
        await(s.api().sessionReadDirToRemoveRecursive(s.id, 5, QString(), true, true));
        await(s.api().sessionReadRemoteEmptyDirsRecursiveSync(s.id, QString(), true));
        QVERIFY(QTest::qWaitFor([&] { return !s.named(QStringLiteral("empty_dirs")).isEmpty(); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return s.named(QStringLiteral("file_dir")).size() >= 3; }, 10000));
        // The raw texts are searched rather than chosen fields, so the marker is found wherever it
        // stands, even in JSON nested inside an event.
        for (const QString &text : s.texts)
            QVERIFY2(!text.contains(QLatin1String("outside-secret")), qPrintable(text));
    }

    void emptyFoldersAndRemovalTreeOfThePeer()
    {
        QTemporaryDir root;
        // No username is given, and the home is then C:\Users\demo, filled with the demo tree.
        QVERIFY(m_control.setPeers({QJsonObject{{"id", "410000003"}, {"platform", "Windows"}, {"files", QJsonObject{{"root", root.path()}}}}}));
        FileSession s(m_core);
        QVERIFY(s.open(QStringLiteral("410000003")));
        await(s.api().sessionReadRemoteEmptyDirsRecursiveSync(s.id, QStringLiteral("C:\\Users\\demo"), false));
        QVERIFY(QTest::qWaitFor([&] { return !s.named(QStringLiteral("empty_dirs")).isEmpty(); }, 10000));
        const QJsonObject value = listingOf(s.named(QStringLiteral("empty_dirs")).front().value(QLatin1String("value")).toString());
        QCOMPARE(value.value(QLatin1String("path")).toString(), QStringLiteral("C:\\Users\\demo"));
        QStringList paths;
        for (const auto &dir : value.value(QLatin1String("empty_dirs")).toArray())
            paths.append(dir[QStringLiteral("path")].toString());
        paths.sort();
        // Only folders with nothing in them are reported: Projects holds plan.md and is left out,
        // while Archive inside it is listed with its full path.
        QCOMPARE(paths, (QStringList{"C:\\Users\\demo\\Documents\\Projects\\Archive", "C:\\Users\\demo\\Downloads"}));

        // The number 42 comes back as the "id" of the listing, which ties the answer to this
        // request.
        await(s.api().sessionReadDirToRemoveRecursive(s.id, 42, QStringLiteral("C:\\Users\\demo\\Documents"), true, true));
        // No listing was asked for earlier in this session, so the first file_dir event is the
        // answer to this call.
        QVERIFY(QTest::qWaitFor([&] { return !s.named(QStringLiteral("file_dir")).isEmpty(); }, 10000));
        const QJsonObject tree = listingOf(s.named(QStringLiteral("file_dir")).front().value(QLatin1String("value")).toString());
        QCOMPARE(tree.value(QLatin1String("id")).toInt(), 42);
        QStringList names = entryNames(tree);
        names.sort();
        // The names are relative to the folder asked for and use the peer's separator. The tree
        // holds files only, so the empty Archive is missing. Upper case sorts before lower case,
        // which puts Projects first.
        QCOMPARE(names, (QStringList{"Projects\\plan.md", "budget.csv", "report.txt"}));
    }

    void controlShapesTheAnswers()
    {
        QTemporaryDir root;
        QVERIFY(m_control.setPeers({QJsonObject{{"id", "410000004"}, {"platform", "Linux"}, {"files", QJsonObject{{"root", root.path()}}}}}));
        FileSession s(m_core);
        QVERIFY(s.open(QStringLiteral("410000004")));
        // Entries a real folder cannot hold, on the next listing only.
        const QJsonObject odd{{"entry_type", 4}, {"modified_time", 0}, {"name", "../escape"}, {"size", 1}};
        QVERIFY(!m_control({{"op", "add_entries"}, {"kind", "listing"}, {"entries", QJsonArray{odd}}}).contains(QLatin1String("error")));
        // The added entry is used up by one listing: the first read shows it, the second no longer
        // does.
        QVERIFY(entryNames(s.remoteListing(QStringLiteral("/"))).contains(QStringLiteral("../escape")));
        QVERIFY(!entryNames(s.remoteListing(QStringLiteral("/"))).contains(QStringLiteral("../escape")));
        // The failure, too, is spent on a single read; the same path answers normally right after.
        m_control({{"op", "fail_read"}, {"path", "/home"}, {"error", "Input/output error"}});
        QCOMPARE(s.remoteListing(QStringLiteral("/home")).value(QLatin1String("error")).toString(), QStringLiteral("Input/output error"));
        QVERIFY(s.remoteListing(QStringLiteral("/home")).contains(QLatin1String("entries")));
        // A held read is answered on release.
        m_control({{"op", "hold_reads"}, {"path", "/home"}});
        // Sent directly, because remoteListing() would wait its full 10 seconds for an answer that
        // is being held back.
        await(s.api().sessionReadRemoteDir(s.id, QStringLiteral("/home"), false));
        m_control({{"op", "sessions"}});
        QTest::qWait(50);
        // Counted before the release, since earlier listings of this test are among the events;
        // only a rise above this number shows the held answer.
        const qsizetype before = s.named(QStringLiteral("file_dir")).size();
        QCOMPARE(m_control({{"op", "release_reads"}, {"path", "/home"}})[QStringLiteral("released")].toInt(), 1);
        QVERIFY(QTest::qWaitFor([&] { return s.named(QStringLiteral("file_dir")).size() > before; }, 10000));
        // A kind the control does not know is answered with an error instead of being ignored.
        QVERIFY(m_control({{"op", "add_entries"}, {"kind", "other"}, {"entries", QJsonArray()}}).contains(QLatin1String("error")));
    }

    void localReads()
    {
        QTemporaryDir local;
        QTemporaryDir outside;
        writeBytes(outside.filePath(QStringLiteral("outside-secret.txt")), "x");
        writeBytes(local.filePath(QStringLiteral("a.txt")), "a");
        writeBytes(local.filePath(QStringLiteral("b.txt")), "bb");
        writeBytes(local.filePath(QStringLiteral(".hidden")), "h");
        QVERIFY(QDir(local.path()).mkdir(QStringLiteral("sub")));
        QVERIFY(QDir(local.path()).mkdir(QStringLiteral("empty")));
        writeBytes(local.filePath(QStringLiteral("sub/c.txt")), "ccc");
        QVERIFY(QFile::link(outside.path(), local.filePath(QStringLiteral("link"))));
        // The local reads go through a session as well, so a peer is needed even though none of
        // its files are read.
        QVERIFY(m_control.setPeers({QJsonObject{{"id", "410000005"}}}));
        FileSession s(m_core);
        QVERIFY(s.open(QStringLiteral("410000005")));

        // This call returns its listing directly, so no event has to be awaited.
        QStringList plain = entryNames(listingOf(await(s.api().sessionReadLocalDirSync(s.id, local.path(), false))));
        plain.sort();
        QCOMPARE(plain, (QStringList{"a.txt", "b.txt", "empty", "link", "sub"}));
        QVERIFY(entryNames(listingOf(await(s.api().sessionReadLocalDirSync(s.id, local.path(), true)))).contains(QStringLiteral(".hidden")));
        QCOMPARE(entryNamed(listingOf(await(s.api().sessionReadLocalDirSync(s.id, local.path(), false))), QStringLiteral("link"))[QStringLiteral("entry_type")].toInt(), 1);
        // A failed local read surfaces as an exception from await(), unlike a remote one, which
        // arrives as a job_error event.
        const QString missing = failureTextOf([&] { await(s.api().sessionReadLocalDirSync(s.id, local.filePath(QStringLiteral("none")), false)); });
        QVERIFY2(missing.contains(QLatin1String("No such file or directory")), qPrintable(missing));

        // The answer's top level is an array, which listingOf() would turn into an empty object.
        const QJsonArray empty = QJsonDocument::fromJson(await(s.api().sessionReadLocalEmptyDirsRecursiveSync(s.id, local.path(), false)).toUtf8()).array();
        // Only "empty" qualifies: "sub" holds c.txt, and the link is not counted as a folder.
        QCOMPARE(empty.size(), 1);
        QCOMPARE(empty[0][QStringLiteral("path")].toString(), local.filePath(QStringLiteral("empty")));

        // Three files (one in a folder, one hidden) and the link, nothing behind it.
        QFile::remove(local.filePath(QStringLiteral("b.txt")));
        // The fourth argument is false for this computer and true in the calls that read the peer;
        // the event then carries "is_local" as the text "true".
        await(s.api().sessionReadDirToRemoveRecursive(s.id, 3, local.path(), false, true));
        QVERIFY(QTest::qWaitFor([&] { return !s.named(QStringLiteral("file_dir")).isEmpty(); }, 10000));
        const QJsonObject event = s.named(QStringLiteral("file_dir")).front();
        QCOMPARE(event.value(QLatin1String("is_local")).toString(), QStringLiteral("true"));
        QStringList tree = entryNames(listingOf(event.value(QLatin1String("value")).toString()));
        tree.sort();
        // The link appears as an entry of its own, to be removed without touching its target. The
        // folder "empty" has no entry, and c.txt is named relative to the folder asked for.
        QCOMPARE(tree, (QStringList{".hidden", "a.txt", "link", "sub/c.txt"}));
        for (const QString &text : s.texts)
            QVERIFY(!text.contains(QLatin1String("outside-secret")));
    }

private:
    // Runs the call and returns the text of whatever it throws. If nothing is thrown the result is
    // an empty string, so a caller looking for a certain message fails then too.
    template<typename F>
    static QString failureTextOf(F &&f)
    {
        try {
            f();
        } catch (...) {
            // std::current_exception() gives the exception only while it is being handled, so it
            // has to be called inside the catch block.
            return errorText(std::current_exception());
        }
        return {};
    }
};

TAVELIN_TEST(TstPeerFiles)
#include "tst_peer_files.moc"
