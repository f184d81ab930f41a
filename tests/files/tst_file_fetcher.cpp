// The directory fetcher against a simulated Windows peer of the stand-in
// core, its timers on a manual clock: joined reads, time-outs, reconnects,
// the home request, errors, and answers that come before the call's reply.
#include "file_peer.h"
#include "test_main.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <fstream>

using namespace quillon::files;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

// The device id under which init() registers the simulated peer and then opens it; both calls need
// the same one.
const QString kPeer = QStringLiteral("400000001");
// A request for the empty path is answered under this path, not under "". The tests of the home
// request depend on that difference.
const QString kHome = QStringLiteral("C:\\Users\\demo");
const QString kSessionChanged = QStringLiteral("Remote directory read cancelled because the session changed");

QStringList namesOf(const FileDirectory &listing)
{
    QStringList out;
    for (const EntryPtr &e : listing.entries)
        out.append(e->name);
    return out;
}

// Builds the value text of a file_dir event, so that a test can hand an answer to the fetcher
// without the peer. With no entries given it still writes "entries": [], which counts as an empty
// listing; a value that lacks the key does not.
QString listingValue(qint64 id, const QString &path, const QJsonArray &entries = {})
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"id", id}, {"path", path}, {"entries", entries}}).toJson(QJsonDocument::Compact));
}

} // namespace

// Each test starts reads with track(), which gives a handle with done, error and value, then
// steers the outcome from three sides: the control holds, releases or fails the peer's answers,
// the manual clock makes time-outs fall due, and some tests feed events straight into the fetcher.
// A check made right after a call shows that the fetcher acts within that call; results that need
// the event loop are awaited with waitFor().
class TstFileFetcher : public QObject
{
    Q_OBJECT

private:
    SimControl m_control;
    QLibrary m_core{libraryPath("quillon")};
    // The root of the simulated peer's files. It lives as long as the test object, so the tests
    // share it, while the peer and its fetcher are made anew for each test.
    QTemporaryDir m_root;
    std::unique_ptr<FilePeer> m_peer;

    // Valid from init() until the fetcher is destroyed; fetcherThatGoesFailsItsReads() ends it
    // early and must not call this afterwards.
    FileFetcher &fetcher() { return *m_peer->fetcher; }
    void settle() { m_peer->settle(m_control); }
    // Leaves reads of this path unanswered until release() is called with the same path. This
    // keeps a read pending for as long as a test needs it.
    void hold(const QString &path) { m_control({{"op", "hold_reads"}, {"path", path}}); }
    void release(const QString &path) { m_control({{"op", "release_reads"}, {"path", path}}); }
    // Counts the read requests that this session sent to the core, not the calls to the fetcher:
    // joined reads count once, and a read still waiting for its turn counts zero.
    int reads() const { return m_control.countOf(QStringLiteral("session_read_remote_dir"), m_peer->sessionId); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY2(m_core.load(), qPrintable(m_core.errorString()));
    }

    void init()
    {
        // The order matters: the reset clears what the last test set up, the peer must be known
        // before it is opened, and the journal starts last so that reads() begins from the test's
        // own requests.
        m_control({{"op", "reset"}});
        QVERIFY(m_control.setPeers({QJsonObject{{"id", kPeer}, {"files", QJsonObject{{"root", m_root.path()}}}}}));
        m_peer = std::make_unique<FilePeer>(m_core);
        QVERIFY(m_peer->open(kPeer));
        m_control.journal(true);
    }

    void cleanup()
    {
        m_control.journal(false);
        m_peer.reset();
    }

    void joinedReadsSendOneRequest()
    {
        const auto first = track(fetcher().fetchDirectory(QStringLiteral("C:\\"), false, false));
        // Made before the event loop runs again, so the first read is still pending and this one,
        // with the same path and hidden flag, joins it.
        const auto second = track(fetcher().fetchDirectory(QStringLiteral("C:\\"), false, false));
        QVERIFY(fetcher().hasPendingRemoteRead(QStringLiteral("C:\\")));
        QVERIFY(m_peer->waitFor([&] { return first->done && second->done; }));
        QVERIFY2(first->error.isEmpty(), qPrintable(first->error));
        QCOMPARE(first->value->path, QStringLiteral("C:\\"));
        QCOMPARE(namesOf(*first->value), QStringList{"Users"});
        // One listing for both: the very same rows.
        QCOMPARE(second->value->entries.front(), first->value->entries.front());
        QCOMPARE(reads(), 1);
        QVERIFY(!fetcher().hasPendingRemoteRead(QStringLiteral("C:\\")));
    }

    void heldReadTimesOut()
    {
        hold(QStringLiteral("C:\\"));
        const auto read = track(fetcher().fetchDirectory(QStringLiteral("C:\\"), false, false));
        settle();
        // One millisecond short of the 30 s limit: 29999 ms must leave the read pending, and the 1
        // ms that follows must end it.
        m_peer->clock.advance(29999ms);
        QVERIFY(!read->done);
        m_peer->clock.advance(1ms);
        QVERIFY(m_peer->waitFor([&] { return read->done; }));
        QCOMPARE(read->error, QStringLiteral("Failed to read dir, timeout"));
        // The answer that comes late matches nothing.
        release(QStringLiteral("C:\\"));
        // Waits until the late answer has really arrived; otherwise the check below would pass
        // before the fetcher had seen it.
        QVERIFY(m_peer->waitFor([&] { return m_peer->count(QStringLiteral("file_dir")) == 1; }));
        QVERIFY(!fetcher().hasPendingRemoteRead(QStringLiteral("C:\\")));
    }

    void reconnectFailsPlainReadsAtOnce()
    {
        // All three are held, so no answer can complete a read before the session changes.
        for (const char *path : {"C:\\", "C:\\Users", "/@quillon/tree/primary/Documents"})
            hold(QString::fromLatin1(path));
        const auto plain = track(fetcher().fetchDirectory(QStringLiteral("C:\\"), false, false));
        const auto ordinary = track(fetcher().readEmptyDirs(QStringLiteral("C:\\Users"), false, false));
        const auto tree = track(fetcher().readEmptyDirs(QStringLiteral("/@quillon/tree/primary/Documents"), false, false));
        settle();
        // The plain read fails within this call. The empty-folder read under /@quillon/tree/ fails
        // with the same text but is awaited through the event loop, and the one for C:\Users is
        // not failed here at all.
        fetcher().beginRemoteSession();
        QVERIFY(plain->done);
        QCOMPARE(plain->error, kSessionChanged);
        QVERIFY(m_peer->waitFor([&] { return tree->done; }));
        QCOMPARE(tree->error, kSessionChanged);
        // The ordinary empty-folder read is left to its 2 s timer.
        m_peer->clock.advance(1999ms);
        QVERIFY(!ordinary->done);
        m_peer->clock.advance(1ms);
        QVERIFY(m_peer->waitFor([&] { return ordinary->done; }));
        QCOMPARE(ordinary->error, QStringLiteral("Failed to read empty dirs, timeout"));
    }

    void otherHiddenFlagWaitsItsTurn()
    {
        hold(kHome);
        const auto plain = track(fetcher().fetchDirectory(kHome, false, false));
        // The hidden flag changes what a listing contains, so this read cannot share the first
        // one's answer. It is queued behind it and sent once that one is done, hence one request
        // while held and two at the end.
        const auto hidden = track(fetcher().fetchDirectory(kHome, false, true));
        settle();
        QCOMPARE(reads(), 1);
        release(kHome);
        QVERIFY(m_peer->waitFor([&] { return plain->done && hidden->done; }));
        QVERIFY2(hidden->error.isEmpty(), qPrintable(hidden->error));
        QCOMPARE(reads(), 2);
        QVERIFY(!namesOf(*plain->value).contains(QStringLiteral(".settings")));
        QVERIFY(namesOf(*hidden->value).contains(QStringLiteral(".settings")));
        // Entry 1 is the second request in the journal, and its argument 2 carries the hidden
        // flag. This proves that the queued read was sent with its own flag and not with that of
        // the read it waited for.
        const QJsonArray second = m_control.entriesOf(QStringLiteral("session_read_remote_dir"), m_peer->sessionId)[1][QStringLiteral("args")].toArray();
        QCOMPARE(second[2].toBool(), true);
    }

    void otherHiddenFlagIsNotRerunAfterAReconnect()
    {
        hold(kHome);
        const auto plain = track(fetcher().fetchDirectory(kHome, false, false));
        const auto hidden = track(fetcher().fetchDirectory(kHome, false, true));
        settle();
        fetcher().beginRemoteSession();
        QVERIFY(plain->done && hidden->done);
        QCOMPARE(plain->error, kSessionChanged);
        QCOMPARE(hidden->error, kSessionChanged);
        // Lifting the hold and settling gives a queued read the chance to be sent after all; the
        // count of 1 shows that it was dropped with the old session.
        release(kHome);
        settle();
        QCOMPARE(reads(), 1);
    }

    void homeRequestTakesTheHomesListing()
    {
        const auto home = track(fetcher().fetchDirectory(QString(), false, false));
        // This is the sole pending read, so a listing that comes back under another path than the
        // requested "" is taken as its answer.
        QVERIFY(m_peer->waitFor([&] { return home->done; }));
        QVERIFY2(home->error.isEmpty(), qPrintable(home->error));
        QCOMPARE(home->value->path, kHome);
        QVERIFY(namesOf(*home->value).contains(QStringLiteral("Documents")));
    }

    void homeAnswerIsDroppedWhileAnotherReadIsPending()
    {
        // Keeps the drive's read pending, so the one file_dir event awaited below can only be the
        // answer to the home request.
        hold(QStringLiteral("C:\\"));
        const auto drive = track(fetcher().fetchDirectory(QStringLiteral("C:\\"), false, false));
        const auto home = track(fetcher().fetchDirectory(QString(), false, false));
        // The peer answered "" under the home's path: with two reads pending
        // it cannot be told apart from a stray listing.
        QVERIFY(m_peer->waitFor([&] { return m_peer->count(QStringLiteral("file_dir")) == 1; }));
        settle();
        QVERIFY(!home->done);
        release(QStringLiteral("C:\\"));
        QVERIFY(m_peer->waitFor([&] { return drive->done; }));
        QVERIFY(!home->done);
        // The clock has not moved until now, so the dropped answer leaves the home read to run its
        // full 30 s.
        m_peer->clock.advance(30s);
        QVERIFY(m_peer->waitFor([&] { return home->done; }));
        QCOMPARE(home->error, QStringLiteral("Failed to read dir, timeout"));
    }

    void localListingCompletesNoRemoteRead()
    {
        hold(QStringLiteral("C:\\"));
        const auto read = track(fetcher().fetchDirectory(QStringLiteral("C:\\"), false, false));
        settle();
        // The path matches the pending read, but the "true" marks a listing of this computer, so
        // it must not complete a remote read. The same value with "false" does complete it, within
        // the call.
        fetcher().tryCompleteTask(listingValue(0, QStringLiteral("C:\\")), QStringLiteral("true"));
        QVERIFY(!read->done);
        fetcher().tryCompleteTask(QString(QStringLiteral("{\"id\": 0, \"path\": \"C:\\\\\"}")), QStringLiteral("false"));
        QVERIFY(!read->done); // no entries: not a listing
        fetcher().tryCompleteTask(listingValue(0, QStringLiteral("C:\\")), QStringLiteral("false"));
        QVERIFY(read->done);
        QVERIFY(read->value->entries.isEmpty());
    }

    void errorsOfThePeer()
    {
        m_control({{"op", "fail_read"}, {"path", "C:\\Users"}, {"error", "The device is not ready."}});
        const auto failed = track(fetcher().fetchDirectory(QStringLiteral("C:\\Users"), false, false));
        QVERIFY(m_peer->waitFor([&] { return failed->done; }));
        QCOMPARE(failed->error, QStringLiteral("The device is not ready."));

        const auto denied = track(fetcher().fetchDirectory(QStringLiteral("E:\\"), false, false));
        QVERIFY(m_peer->waitFor([&] { return denied->done; }));
        QCOMPARE(denied->error, QStringLiteral("Access denied: E:\\"));

        // An error without a text fails the single pending read; with two
        // pending it cannot be told which.
        hold(QStringLiteral("C:\\"));
        hold(kHome);
        const auto one = track(fetcher().fetchDirectory(QStringLiteral("C:\\"), false, false));
        // No text is given, so the read ends with "Unknown error". It can be matched because just
        // one read is pending.
        fetcher().tryCompleteWithJobError({{"name", "job_error"}, {"id", 0}});
        QCOMPARE(one->error, QStringLiteral("Unknown error"));
        const auto a = track(fetcher().fetchDirectory(QStringLiteral("C:\\"), false, false));
        const auto b = track(fetcher().fetchDirectory(kHome, false, false));
        // With two reads pending, "x" points to neither of them, and the false result says that
        // nothing was completed. The job error below must leave both pending as well; its id comes
        // as the text "0" here and as a number above.
        QVERIFY(!fetcher().tryCompleteRemoteTaskWithError(QStringLiteral("x")));
        fetcher().tryCompleteWithJobError({{"name", "job_error"}, {"id", "0"}, {"err", "x"}});
        QVERIFY(!a->done && !b->done);
    }

    void answersBeforeTheCallsReply()
    {
        // Registered before the call: an answer that comes first still counts.
        const auto tree = track(fetcher().fetchDirectoryRecursiveToRemove(7, QStringLiteral("C:\\Old"), false));
        // No event loop turn lies between the call and this answer, so it arrives before the
        // core's reply. It is matched by job id 7, and the entry's name is a path relative to the
        // tree's root.
        fetcher().tryCompleteTask(listingValue(7, QStringLiteral("C:\\Old"), {QJsonObject{{"entry_type", 4}, {"modified_time", 0}, {"name", "a\\b.txt"}, {"size", 3}}}),
                                  QStringLiteral("false"));
        const auto empty = track(fetcher().readEmptyDirs(QStringLiteral("C:\\Old"), false, false));
        const QJsonObject dirs{{"path", "C:\\Old"}, {"empty_dirs", QJsonArray{QJsonObject{{"id", 0}, {"path", "C:\\Old\\x"}, {"entries", QJsonArray()}}}}};
        // Empty-folder answers carry no job id at the top; the path C:\Old is what ties this one
        // to its read.
        fetcher().tryCompleteEmptyDirsTask(QString::fromUtf8(QJsonDocument(dirs).toJson()), QStringLiteral("false"));
        QVERIFY(m_peer->waitFor([&] { return tree->done && empty->done; }));
        QVERIFY2(tree->error.isEmpty(), qPrintable(tree->error));
        QCOMPARE(namesOf(*tree->value), QStringList{"a\\b.txt"});
        QVERIFY2(empty->error.isEmpty(), qPrintable(empty->error));
        QCOMPARE(empty->value->size(), 1);
        QCOMPARE(empty->value->front().path, QStringLiteral("C:\\Old\\x"));

        // This computer's tree comes as an event before the reply, too.
        QTemporaryDir local;
        // The stream is a temporary that closes at the end of the statement, so the three files
        // are complete on disk before the read starts.
        for (const char *name : {"a", "b", "c"})
            std::ofstream(local.filePath(QLatin1String(name)).toStdString()) << name;
        const auto localTree = track(fetcher().fetchDirectoryRecursiveToRemove(8, local.path(), true));
        QVERIFY(m_peer->waitFor([&] { return localTree->done; }));
        QVERIFY2(localTree->error.isEmpty(), qPrintable(localTree->error));
        QCOMPARE(localTree->value->entries.size(), 3);
        // A second read under a job id that is pending is refused.
        hold(QStringLiteral("C:\\Users"));
        const auto pending = track(fetcher().fetchDirectoryRecursiveToRemove(9, QStringLiteral("C:\\Users"), false));
        // Answers to tree reads are matched by job id, so two reads under id 9 could not be told
        // apart. The refusal leaves the first one untouched: it stays pending and times out by
        // itself.
        const auto twice = track(fetcher().fetchDirectoryRecursiveToRemove(9, QStringLiteral("C:\\Users"), false));
        QCOMPARE(twice->error, QStringLiteral("Failed to registerRemoveTask, already have same ReadRecursive job"));
        // A tree read gives up after 2 s, not after the 30 s of a plain listing, though both
        // report the same text.
        m_peer->clock.advance(2s);
        QVERIFY(m_peer->waitFor([&] { return pending->done; }));
        QCOMPARE(pending->error, QStringLiteral("Failed to read dir, timeout"));
    }

    void removalTreeOfThePeer()
    {
        const auto tree = track(fetcher().fetchDirectoryRecursiveToRemove(11, kHome + QStringLiteral("\\Documents"), false));
        QVERIFY(m_peer->waitFor([&] { return tree->done; }));
        QVERIFY2(tree->error.isEmpty(), qPrintable(tree->error));
        QStringList got = namesOf(*tree->value);
        // The order of the listing is not under test. The sort is case-sensitive, so "Projects"
        // comes before "budget": P is 80 and b is 98.
        got.sort();
        QCOMPARE(got, (QStringList{"Projects\\plan.md", "budget.csv", "report.txt"}));
        QCOMPARE(tree->value->id, 11);
        // A failed tree read fails with the peer's text.
        const auto missing = track(fetcher().fetchDirectoryRecursiveToRemove(12, QStringLiteral("C:\\nothing"), false));
        QVERIFY(m_peer->waitFor([&] { return missing->done; }));
        QCOMPARE(missing->error, QStringLiteral("No such file or directory"));
    }

    void fetcherThatGoesFailsItsReads()
    {
        hold(QStringLiteral("C:\\"));
        const auto read = track(fetcher().fetchDirectory(QStringLiteral("C:\\"), false, false));
        // Differs in the hidden flag, so it is queued behind the first read. Destroying the
        // fetcher must fail both the pending and the waiting read, within the destructor.
        const auto other = track(fetcher().fetchDirectory(QStringLiteral("C:\\"), false, true));
        m_peer->fetcher.reset();
        QVERIFY(read->done && other->done);
        QCOMPARE(read->error, QStringLiteral("File transfer closed"));
        QCOMPARE(other->error, QStringLiteral("File transfer closed"));
        // No timer may outlive the fetcher, or a later advance of the clock would fire it for an
        // object that is gone.
        QCOMPARE(m_peer->clock.pending(), 0);
    }

    void decoderKeepsTheOrder_data()
    {
        QTest::addColumn<bool>("sizeGiven");
        QTest::newRow("measured from the value") << false;
        QTest::newRow("the event text's size given") << true;
    }
    void decoderKeepsTheOrder()
    {
        // A listing too large to decode on the UI thread, then a small one:
        // they come back in the order they went in.
        QFETCH(bool, sizeGiven);
        QJsonArray entries;
        // Each entry takes at least 63 characters of compact JSON, so 3000 of them give more than
        // 189,000.
        for (int i = 0; i < 3000; ++i)
            entries.append(QJsonObject{{"entry_type", 4}, {"modified_time", i}, {"name", QStringLiteral("file-%1.txt").arg(i)}, {"size", i}});
        const QString big = listingValue(0, QStringLiteral("C:\\big"), entries);
        // Guards the test itself: if the limit were raised above this size, the large listing
        // would be decoded inline and the order would no longer be put to the test.
        QVERIFY(big.size() > FileDirDecoder::kInlineLimit);
        FileDirDecoder decoder;
        QStringList order;
        auto run = [&](QString value) {
            // The event's text is a little longer than its value, escapes aside.
            const qsizetype textSize = sizeGiven ? value.size() + 48 : -1;
            // The inner lambda captures nothing and gets all it needs as parameters. The coroutine
            // suspends in decode() after the lambda object is gone, so captures would dangle,
            // while parameters live in the coroutine's frame. The decoder and the list are passed
            // by reference and must outlive the wait.
            return [](FileDirDecoder &d, QJsonObject e, qsizetype size, QStringList &o) -> QCoro::Task<void> {
                const FileDirEvent decoded = co_await d.decode(e, size);
                // A failed decode adds its error text instead of a path, so it shows up in the
                // final comparison rather than as a missing item.
                o.append(decoded.listing ? decoded.listing->path : decoded.error);
            }(decoder, QJsonObject{{"name", "file_dir"}, {"value", value}, {"is_local", "false"}}, textSize, order);
        };
        run(big);
        // Small enough to be decoded at once, yet it may not overtake the large one; the list is
        // therefore still empty right after both calls.
        run(listingValue(0, QStringLiteral("C:\\small")));
        // The small one waits for the large one, decoded on a worker.
        QCOMPARE(order.size(), 0);
        QVERIFY(m_peer->waitFor([&] { return order.size() == 2; }));
        QCOMPARE(order, (QStringList{"C:\\big", "C:\\small"}));
    }
};

TAVELIN_TEST(TstFileFetcher)
#include "tst_file_fetcher.moc"
