// The stand-in core's stores shared by several processes, each its own
// core_probe working through the core's exports on one store folder: no
// write lost, nothing half written, damaged files and keys kept aside and
// secrets that no longer open reported as such.
#include "core_fixture.h"
#include "test_main.h"

#include "config_store.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <deque>
#include <memory>

using namespace tavelin::test;

namespace {

// One core_probe process on a store folder.
class Probe
{
public:
    Probe(const QString &folder, const QStringList &args, const QString &program = QStringLiteral("core_probe"))
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILLON_CONFIG_DIR"), folder);
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(TAVELIN_LIBRARY_DIR "/") + program, QStringList{libraryPath("quillon")} + args);
    }
    ~Probe()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    bool finish() { return m_process.waitForFinished(60000) && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0; }
    QByteArray output() { return m_output += m_process.readAllStandardOutput(); }
    QString errors() { return m_errors += QString::fromUtf8(m_process.readAllStandardError()); }
    QJsonObject json() { return QJsonDocument::fromJson(output()).object(); }
    // Waits for a line of output that holds text.
    bool waitFor(const QByteArray &text)
    {
        while (!output().contains(text)) {
            if (!m_process.waitForReadyRead(60000))
                return false;
        }
        return true;
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_output;
    QString m_errors;
};

// Runs a probe to its end and answers its JSON output.
QJsonObject runProbe(const QString &folder, const QStringList &args, QString *errors = nullptr)
{
    Probe probe(folder, args);
    if (!probe.finish()) {
        qWarning() << "core_probe" << args << "failed:" << probe.errors();
        return {};
    }
    if (errors)
        *errors = probe.errors();
    return probe.json();
}

QJsonObject allOptions(const QString &folder)
{
    Probe probe(folder, {QStringLiteral("--options")});
    if (!probe.finish())
        return {};
    return QJsonDocument::fromJson(probe.output()).object();
}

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

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// Every file of the folder: name -> contents, mode and time of change.
QMap<QString, QString> snapshot(const QString &folder)
{
    QMap<QString, QString> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info = {};
        ::stat(QFile::encodeName(path).constData(), &info);
        files.insert(it.fileName(), QStringLiteral("%1 %2 %3.%4")
                                        .arg(QString::fromLatin1(contents(path).toHex()))
                                        .arg(info.st_mode & 07777, 0, 8)
                                        .arg(info.st_mtim.tv_sec)
                                        .arg(info.st_mtim.tv_nsec));
    }
    return files;
}

QStringList filesLike(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden, QDir::Name);
}

// Opens a sealed value with the key file on disk, as a later process would.
bool opensWithKeyOnDisk(const QString &folder, const QString &sealed)
{
    const QByteArray key = contents(folder + QStringLiteral("/secret.key"));
    if (key.size() != crypto_secretbox_KEYBYTES || !sealed.startsWith(QLatin1String("enc1:")))
        return false;
    const QByteArray box = QByteArray::fromBase64(sealed.mid(5).toLatin1());
    if (box.size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return false;
    QByteArray plain(box.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    return crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                      reinterpret_cast<const unsigned char *>(box.constData()) + crypto_secretbox_NONCEBYTES,
                                      box.size() - crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(box.constData()),
                                      reinterpret_cast<const unsigned char *>(key.constData()))
        == 0;
}

QString storedValue(const QString &file, const QString &section, const QString &key)
{
    return QJsonDocument::fromJson(contents(file)).object()[section].toObject()[key].toString();
}

} // namespace

class TstStoreProcesses : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString folder() const { return m_dir->path(); }
    QString file(const QString &name) const { return m_dir->filePath(name); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void writersInOtherProcessesKeepEachOthersKeys()
    {
        // A has read the store; B writes k1; then A writes k2.
        Probe a(folder(), {QStringLiteral("--load-wait-set"), QStringLiteral("k2"), QStringLiteral("two")});
        QVERIFY(a.waitFor("loaded"));
        QCOMPARE(runProbe(folder(), {QStringLiteral("--set"), QStringLiteral("k1"), QStringLiteral("one")})[QStringLiteral("option")].toString(),
                 QStringLiteral("one"));
        a.process().write("go\n");
        QVERIFY(a.process().waitForBytesWritten(10000));
        QVERIFY(a.finish());
        const QJsonObject after = allOptions(folder());
        QCOMPARE(after[QStringLiteral("k1")].toString(), QStringLiteral("one"));
        QCOMPARE(after[QStringLiteral("k2")].toString(), QStringLiteral("two"));

        // Two processes writing 150 keys each, at once.
        Probe first(folder(), {QStringLiteral("--set-many"), QStringLiteral("a"), QStringLiteral("150")});
        Probe second(folder(), {QStringLiteral("--set-many"), QStringLiteral("b"), QStringLiteral("150")});
        QVERIFY(first.finish());
        QVERIFY(second.finish());
        const QJsonObject all = allOptions(folder());
        for (const char *prefix : {"a", "b"}) {
            for (int i = 0; i < 150; ++i)
                QCOMPARE(all[QLatin1String(prefix) + QString::number(i)].toString(), QStringLiteral("v%1").arg(i));
        }
        QCOMPARE(all.size(), 302);
        QCOMPARE(modeOf(file(QStringLiteral("options.json"))), mode_t(0600));
    }

    void readerSeesALaterVersionOfTheSameSizeAndTime()
    {
        // Two stores on one file, as in two processes. A later version may
        // get the inode number of the one the reader read (a file system
        // reuses freed ones) and, with a coarse clock, its size and time.
        quillon::core::ConfigStore reader("same_size.json");
        quillon::core::ConfigStore writer("same_size.json");
        const QByteArray path = QFile::encodeName(QString::fromStdString(reader.path()));
        for (int round = 0; round < 20; ++round) {
            QVERIFY(writer.set("", "k", "a"));
            QCOMPARE(reader.get("", "k"), std::string("a"));
            struct stat first = {};
            QCOMPARE(::stat(path.constData(), &first), 0);
            QVERIFY(writer.set("", "k", "b"));
            QVERIFY(writer.set("", "k", "c"));
            const timespec times[2] = {first.st_atim, first.st_mtim};
            QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
            QCOMPARE(reader.get("", "k"), std::string("c"));
        }
    }

    void readerSeesAnotherProcessesWriteAtOnce()
    {
        // A reader trusts the version it checked last until something in the
        // folder changes; a core writing in another process tells it so
        // before its call returns, and an outside writer's change is noticed
        // a moment later.
        quillon::core::ConfigStore reader("options.json");
        const QString shared = QString::fromStdString(quillon::core::configDir());
        for (int round = 0; round < 5; ++round) {
            const QString value = QStringLiteral("v%1").arg(round);
            QCOMPARE(reader.get("", "k"), round == 0 ? std::string() : QStringLiteral("v%1").arg(round - 1).toStdString());
            QCOMPARE(runProbe(shared, {QStringLiteral("--set"), QStringLiteral("k"), value})[QStringLiteral("option")].toString(), value);
            QCOMPARE(reader.get("", "k"), value.toStdString());
        }
        QFile store(QString::fromStdString(reader.path()));
        QVERIFY(store.open(QIODevice::ReadOnly));
        QByteArray text = store.readAll();
        store.close();
        text.replace("\"v4\"", "\"edited\"");
        QVERIFY(store.open(QIODevice::WriteOnly | QIODevice::Truncate));
        store.write(text);
        store.close();
        QTRY_COMPARE(reader.get("", "k"), std::string("edited"));
        QVERIFY(reader.set("", "k", ""));
    }

    void writerKilledAtAnyMomentLeavesAWholeStore()
    {
        constexpr int kValueBytes = 256 * 1024;
        Probe setup(folder(), {QStringLiteral("--set-many"), QStringLiteral("keep"), QStringLiteral("20")});
        QVERIFY(setup.finish());
        const QString store = file(QStringLiteral("options.json"));
        // Whole: it parses, the other keys are all there, and the big value
        // is one of those written, never a mix of two.
        auto whole = [&](const QByteArray &text, int round) {
            QJsonParseError error;
            const QJsonObject stored = QJsonDocument::fromJson(text, &error).object()[QString()].toObject();
            if (error.error != QJsonParseError::NoError) {
                qWarning("round %d: %s", round, qPrintable(error.errorString()));
                return false;
            }
            for (int i = 0; i < 20; ++i) {
                if (stored[QStringLiteral("keep%1").arg(i)].toString() != QStringLiteral("v%1").arg(i))
                    return false;
            }
            const QString big = stored[QStringLiteral("big")].toString();
            return big.isEmpty() || (big.size() == kValueBytes && big.count(big.at(0)) == kValueBytes);
        };
        // A reader that opened the store before a write goes on reading the
        // version it opened: writes replace the file, never rewrite it.
        QFile opened(store);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(runProbe(folder(), {QStringLiteral("--set"), QStringLiteral("other"), QStringLiteral("x")})[QStringLiteral("option")].toString(),
                 QStringLiteral("x"));
        const QByteArray old = opened.readAll();
        QVERIFY(whole(old, -1));
        QVERIFY(!old.contains("other"));
        QVERIFY(contents(store).contains("other"));

        QRandomGenerator random(20240611);
        int reads = 0;
        // Four writers at a time, one killed at a random moment in its first
        // few rewrites, waiting for the lock or holding it, and replaced,
        // until 200 were killed; on a loaded machine, where each start is
        // slow, at least 50 and what a minute allows.
        auto startWriter = [&] {
            auto writer = std::make_unique<Probe>(folder(), QStringList{QStringLiteral("big"), QString::number(kValueBytes)},
                                                  QStringLiteral("core_writer"));
            return writer;
        };
        std::deque<std::unique_ptr<Probe>> writers;
        for (int i = 0; i < 4; ++i)
            writers.push_back(startWriter());
        QElapsedTimer budget;
        budget.start();
        int round = 0;
        for (; round < 200 && (round < 50 || budget.elapsed() < 60000); ++round) {
            std::unique_ptr<Probe> writer = std::move(writers.front());
            writers.pop_front();
            QVERIFY(writer->waitFor("writing"));
            // Readers meanwhile see whole versions only.
            QElapsedTimer running;
            running.start();
            const qint64 killAfter = random.bounded(20);
            do {
                QVERIFY2(whole(contents(store), round), "a reader saw a store half written");
                ++reads;
            } while (running.elapsed() < killAfter);
            writer->process().kill();
            QVERIFY(writer->process().waitForFinished(10000));
            QVERIFY(whole(contents(store), round));
            QCOMPARE(modeOf(store), mode_t(0600));
            writers.push_back(startWriter());
        }
        writers.clear();
        QVERIFY(reads >= round);
        // Temporary files of the last ones killed at most: each writer
        // removes those it finds under the lock.
        QVERIFY(filesLike(folder(), QStringLiteral("options.json.tmp*")).size() <= 4);
        QCOMPARE(allOptions(folder())[QStringLiteral("keep7")].toString(), QStringLiteral("v7"));
    }

    void failedWriteIsNotReportedAsStored()
    {
        QCOMPARE(runProbe(folder(), {QStringLiteral("--set"), QStringLiteral("k"), QStringLiteral("one")})[QStringLiteral("option")].toString(),
                 QStringLiteral("one"));
        // The next version of the file does not fit: the write fails.
        QString errors;
        const QJsonObject failed = runProbe(folder(),
                                            {QStringLiteral("--file-limit"), QStringLiteral("64"), QStringLiteral("--set"),
                                             QStringLiteral("k"), QString(200, QLatin1Char('x'))},
                                            &errors);
        QCOMPARE(failed[QStringLiteral("option")].toString(), QStringLiteral("one"));
        QVERIFY2(errors.contains(file(QStringLiteral("options.json"))) && errors.contains(QStringLiteral("File too large")), qPrintable(errors));
        QCOMPARE(allOptions(folder())[QStringLiteral("k")].toString(), QStringLiteral("one"));
        QVERIFY(filesLike(folder(), QStringLiteral("options.json.tmp*")).isEmpty());
    }

    void damagedStoresAreEachKeptAside()
    {
        const QString store = file(QStringLiteral("options.json"));
        // A stale temporary file of the old fixed name, readable by others.
        writeFile(file(QStringLiteral("options.json.tmp")), "{\"\": {\"stale\": \"1\"}}");
        ::chmod(QFile::encodeName(file(QStringLiteral("options.json.tmp"))).constData(), 0644);

        const QList<QByteArray> damages{"{\"\": {\"k\": \"v\"", "[1, 2]", QByteArray("\x00\xff garbage", 10)};
        for (const QByteArray &damage : damages) {
            writeFile(store, damage);
            QString errors;
            const QJsonObject read = runProbe(folder(), {QStringLiteral("--set"), QStringLiteral("fresh"), QStringLiteral("yes")}, &errors);
            QCOMPARE(read[QStringLiteral("option")].toString(), QStringLiteral("yes"));
            QVERIFY2(errors.contains(QStringLiteral("options.json is damaged")), qPrintable(errors));
            QCOMPARE(modeOf(store), mode_t(0600));
        }
        // One copy per damage, none overwritten.
        const QStringList copies = filesLike(folder(), QStringLiteral("options.json.damaged-*"));
        QCOMPARE(copies.size(), damages.size());
        QList<QByteArray> kept;
        for (const QString &copy : copies)
            kept.append(contents(file(copy)));
        for (const QByteArray &damage : damages)
            QVERIFY(kept.contains(damage));
    }

    void damagedKeyFileLeavesSecretsUnreadableAndChangesNothing()
    {
        QCOMPARE(runProbe(folder(), {QStringLiteral("--set-unlock-pin"), QStringLiteral("836149")})[QStringLiteral("result")].toString(), QString());
        QCOMPARE(runProbe(folder(), {QStringLiteral("--unlock-pin")})[QStringLiteral("pin")].toString(), QStringLiteral("836149"));

        const QString key = file(QStringLiteral("secret.key"));
        const QByteArray shortKey = contents(key).left(7);
        writeFile(key, shortKey);
        const auto before = snapshot(folder());
        QString errors;
        const QJsonObject read = runProbe(folder(), {QStringLiteral("--unlock-pin")}, &errors);
        // Unreadable, not an empty PIN that would unlock the settings.
        QVERIFY(!read.contains(QStringLiteral("pin")));
        QVERIFY2(read[QStringLiteral("error")].toString().contains(QStringLiteral("unlock-pin")), qPrintable(read[QStringLiteral("error")].toString()));
        QVERIFY2(errors.contains(QStringLiteral("secret.key is damaged")), qPrintable(errors));
        QCOMPARE(snapshot(folder()), before);

        // A new secret needs a key: the damaged one is kept aside, a new one made.
        QCOMPARE(runProbe(folder(), {QStringLiteral("--set-unlock-pin"), QStringLiteral("4711")})[QStringLiteral("result")].toString(), QString());
        QCOMPARE(runProbe(folder(), {QStringLiteral("--unlock-pin")})[QStringLiteral("pin")].toString(), QStringLiteral("4711"));
        QCOMPARE(contents(key).size(), qsizetype(crypto_secretbox_KEYBYTES));
        QCOMPARE(modeOf(key), mode_t(0600));
        // A second damage keeps its own copy.
        writeFile(key, QByteArray(40, 'x'));
        QCOMPARE(runProbe(folder(), {QStringLiteral("--set-unlock-pin"), QStringLiteral("5822")})[QStringLiteral("result")].toString(), QString());
        const QStringList copies = filesLike(folder(), QStringLiteral("secret.key.damaged-*"));
        QCOMPARE(copies.size(), 2);
        QList<QByteArray> kept{contents(file(copies[0])), contents(file(copies[1]))};
        QVERIFY(kept.contains(shortKey));
        QVERIFY(kept.contains(QByteArray(40, 'x')));
    }

    void processesMakingTheFirstKeyAtOnceShareIt()
    {
        constexpr int kProcesses = 6;
        for (int round = 0; round < 4; ++round) {
            QTemporaryDir dir;
            std::vector<std::unique_ptr<Probe>> probes;
            for (int i = 0; i < kProcesses; ++i) {
                probes.push_back(std::make_unique<Probe>(
                    dir.path(), QStringList{QStringLiteral("--when-told"), QStringLiteral("--set"), QStringLiteral("p%1-password").arg(i),
                                            QStringLiteral("secret %1").arg(i)}));
            }
            // All loaded and waiting: told at once, they all need the first key.
            for (auto &probe : probes)
                QVERIFY(probe->waitFor("ready"));
            for (auto &probe : probes)
                probe->process().write("go\n");
            for (auto &probe : probes)
                QVERIFY(probe->process().waitForBytesWritten(10000));
            for (auto &probe : probes)
                QVERIFY(probe->finish());
            // Each sealed under the one key that later processes read.
            for (int i = 0; i < kProcesses; ++i) {
                const QString sealed = storedValue(dir.filePath(QStringLiteral("options.json")), QString(), QStringLiteral("p%1-password").arg(i));
                QVERIFY2(opensWithKeyOnDisk(dir.path(), sealed),
                         qPrintable(QStringLiteral("round %1: secret %2 was sealed under a key that was replaced").arg(round).arg(i)));
            }
        }
    }
};

TAVELIN_TEST(TstStoreProcesses)
#include "tst_store_processes.moc"
