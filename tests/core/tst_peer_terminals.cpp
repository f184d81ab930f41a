// The simulated peers' terminals through the real binding: real shells in
// pseudo-terminals, their output in chunks, refusals, a reconnect that keeps
// the shell, and no shell or descriptor left behind.
#include "core_fixture.h"
#include "sim_control.h"
#include "test_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace quillon;
using namespace tavelin::test;

namespace {

// A terminal session and every "terminal_response" it got.
struct TerminalSession
{
    // Looks the binding's functions up in a library that initTestCase has already loaded, so a
    // session must be built inside a test and not before.
    explicit TerminalSession(QLibrary &core) : bound(QuillonWire::lookupIn(core)) {}
    ~TerminalSession()
    {
        // Runs on a failed QVERIFY too, since that returns from the test and destroys the session.
        // An empty peer means open() was not called, or the test cleared it because no close
        // should be sent.
        if (!peer.isEmpty())
            await(api().sessionClose(id));
    }

    QuillonImpl &api() { return bound.binding; }

    bool open(const QString &peerId)
    {
        // Set before the session is added, so the destructor closes the session even when the wait
        // below times out.
        peer = peerId;
        api().sessionAddSync(id, peer, false, false, false, false, true, QString(), false, QString(), false, std::nullopt, QString());
        // The callback captures this and writes to the members, so the object has to stay where it
        // was built.
        subscription = api().sessionStart(id, peer).listen(
            [this](EventToUI item) {
                if (const auto *e = std::get_if<EventToUI_Event>(&item)) {
                    // Text that is not a JSON object parses to an empty one, whose name matches
                    // neither case, so it is ignored.
                    const QJsonObject event = QJsonDocument::fromJson(e->field0.toUtf8()).object();
                    if (event.value(QLatin1String("name")).toString() == u"peer_info")
                        ++peerInfos;
                    if (event.value(QLatin1String("name")).toString() == u"terminal_response")
                        responses.append(event);
                }
            },
            [](std::exception_ptr) {}, [] {});
        // True once the first peer_info has arrived, false after 10 s without one. Tests open
        // terminals after this.
        return QTest::qWaitFor([this] { return peerInfos > 0; }, 10000);
    }

    // The first response of that type for the terminal from index from on.
    QJsonObject waitFor(const QString &type, int terminalId = 1, qsizetype from = 0)
    {
        // Stays empty on a timeout. Callers then read false, 0 or an empty string from it, which
        // is why their checks mostly expect some other value.
        QJsonObject found;
        // Rescans the list each time the wait polls, so a response that arrived before the call
        // counts as well. Pass a later from to leave out older ones.
        QTest::qWaitFor([&] {
            for (qsizetype i = from; i < responses.size(); ++i) {
                if (responses[i][QStringLiteral("type")].toString() == type && responses[i][QStringLiteral("terminal_id")].toInt() == terminalId) {
                    found = responses[i];
                    return true;
                }
            }
            return false;
        }, 15000);
        return found;
    }

    // Every output byte of the terminal so far, in order.
    QByteArray output(int terminalId = 1, qsizetype from = 0) const
    {
        QByteArray out;
        for (qsizetype i = from; i < responses.size(); ++i) {
            // Each chunk is base64 on its own, so it is decoded first and then joined. The result
            // stays bytes because a chunk may end inside a UTF-8 character.
            if (responses[i][QStringLiteral("type")].toString() == u"data" && responses[i][QStringLiteral("terminal_id")].toInt() == terminalId)
                out += QByteArray::fromBase64(responses[i][QStringLiteral("data")].toString().toLatin1());
        }
        return out;
    }

    bool waitOutput(const QByteArray &text, int terminalId = 1, qsizetype from = 0)
    {
        // Searches the joined output, so text split over two chunks is still found. The terminal
        // also echoes what is typed, so a command should print something that its own text does
        // not contain.
        return QTest::qWaitFor([&] { return output(terminalId, from).contains(text); }, 15000);
    }

    // The text goes in as typed; it needs a closing newline for the shell to run it.
    void type(const QString &text, int terminalId = 1) { await(api().sessionSendTerminalInput(id, terminalId, text)); }

    // Declared first and so destroyed last: the binding outlives the subscription made through it.
    BoundEngine bound;
    QString peer;
    QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    StreamSubscription subscription;
    // Grows only by appending, so its size at some moment serves as the from index for everything
    // that comes later.
    QList<QJsonObject> responses;
    // A count and not a flag, so that a test can wait for a further peer_info after a reconnect.
    int peerInfos = 0;
};

int openDescriptors()
{
    // QDir::System is needed to list pipes and sockets, whose links point at no real file. The
    // listing itself holds a descriptor, so compare two results with each other and don't read one
    // as an exact number.
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// A process that is gone (reaped): no zombie left in the table.
bool processGone(int pid)
{
    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

// The library, the control channel and the home directory are shared by all tests. Each test
// function uses a peer id of its own, and init() resets the simulation before every function and
// every data row, so no test relies on what another left.
class TstPeerTerminals : public QObject
{
    Q_OBJECT

    QLibrary m_core{libraryPath("quillon")};
    SimControl m_control;
    // Root of every peer's files and, as the first test checks, the shell's $HOME.
    QTemporaryDir m_home;

    QJsonObject peer(const QString &id, const QJsonValue &terminal = QJsonValue()) const
    {
        QJsonObject p{{"id", id}, {"platform", "Linux"}, {"username", "ann"}, {"hostname", "box"},
                      {"files", QJsonObject{{"root", m_home.path()}, {"seed", false}}}};
        // Null, the default, leaves the key out. false is not null and is passed on, which is how
        // the "not available" row switches terminals off.
        if (!terminal.isUndefined() && !terminal.isNull())
            p[QStringLiteral("terminal")] = terminal;
        return p;
    }

    QJsonArray terminalsOf(const QString &sessionId) const
    {
        // A reply without the "terminals" key also gives an empty array.
        return m_control({{"op", "terminals"}, {"session", sessionId}})[QStringLiteral("terminals")].toArray();
    }

private Q_SLOTS:
    // A failure here makes Qt Test skip the test functions, so they can assume a loaded library.
    void initTestCase() { QVERIFY2(m_core.load(), qPrintable(m_core.errorString())); }
    void init() { m_control({{"op", "reset"}}); }
    void cleanupTestCase() { m_control({{"op", "reset"}}); }

    // A real shell: its prompt, commands, a resize it sees, and its end.
    void shellRunsResizesAndEnds()
    {
        QVERIFY(m_control.setPeers({peer(QStringLiteral("420000001"))}));
        TerminalSession s(m_core);
        QVERIFY(s.open(QStringLiteral("420000001")));
        await(s.api().sessionOpenTerminal(s.id, 1, 24, 80));
        const QJsonObject opened = s.waitFor(QStringLiteral("opened"));
        QCOMPARE(opened[QStringLiteral("success")].toBool(), true);
        QVERIFY(!opened[QStringLiteral("service_id")].toString().isEmpty());
        QVERIFY(s.waitOutput("ann@box:"));
        // $((6*7)) becomes 42 only when the shell evaluates it, so the echo of the typed line
        // cannot satisfy the wait.
        s.type(QStringLiteral("echo \"[$((6*7))]\" \"$TERM\" \"$HOME\"\n"));
        // The canonical path is compared because the temporary directory may be reached through a
        // symbolic link.
        QVERIFY(s.waitOutput("[42] xterm-256color " + QFileInfo(m_home.path()).canonicalFilePath().toUtf8()));
        await(s.api().sessionResizeTerminal(s.id, 1, 30, 100));
        s.type(QStringLiteral("stty size\n"));
        // stty prints rows before columns, in the same order as the resize call. The terminal
        // turns the shell's "\n" into "\r\n".
        QVERIFY(s.waitOutput("30 100\r\n"));
        const QJsonArray list = terminalsOf(s.id);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0][QStringLiteral("cols")].toInt(), 100);
        s.type(QStringLiteral("exit 3\n"));
        // A missing "closed" would read as 0, so a non-zero exit code is used to tell the two
        // apart.
        QCOMPARE(s.waitFor(QStringLiteral("closed"))[QStringLiteral("exit_code")].toInt(), 3);
        QVERIFY(terminalsOf(s.id).isEmpty());
    }

    // The prompt: the peer's own, or the administrator's for a session
    // added while IS_TERMINAL_ADMIN was "Y"; the environment is the fixed
    // one with the peer's additions, nothing inherited.
    void promptAndEnvironment_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QJsonValue>("terminal");
        QTest::addColumn<QByteArray>("prompt");
        // The "~" shows that the shell starts in its home directory.
        QTest::newRow("user") << false << QJsonValue(QJsonObject{{"env", QJsonObject{{"EXTRA", "1"}}}}) << QByteArray("ann@box:~$ ");
        QTest::newRow("administrator") << true << QJsonValue(QJsonObject{{"env", QJsonObject{{"EXTRA", "1"}}}}) << QByteArray("Administrator@box:~# ");
        QTest::newRow("own prompt") << false << QJsonValue(QJsonObject{{"prompt", "P> "}, {"env", QJsonObject{{"EXTRA", "1"}}}}) << QByteArray("P> ");
    }
    void promptAndEnvironment()
    {
        QFETCH(bool, admin);
        QFETCH(QJsonValue, terminal);
        QFETCH(QByteArray, prompt);
        QVERIFY(m_control.setPeers({peer(QStringLiteral("420000009"), terminal)}));
        // Put into this process's own environment, where a shell that inherited it would show it.
        qputenv("TAVELIN_TERMINAL_TEST_LEAK", "leaked");
        TerminalSession s(m_core);
        // Has to be set before open(), which adds the session. It is cleared again before the
        // terminal opens, so the administrator row passes only if the value was taken by then.
        s.api().mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), admin ? QStringLiteral("Y") : QString());
        QVERIFY(s.open(QStringLiteral("420000009")));
        s.api().mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QString());
        await(s.api().sessionOpenTerminal(s.id, 1, 24, 80));
        QVERIFY(s.waitFor(QStringLiteral("opened"))[QStringLiteral("success")].toBool());
        QVERIFY2(s.waitOutput(prompt), s.output().constData());
        s.type(QStringLiteral("echo \"<$EXTRA|$TAVELIN_TERMINAL_TEST_LEAK|$USER|$LANG>\"\n"));
        // EXTRA gives 1, the leaked variable expands to nothing between the two bars, and USER
        // stays "ann" in the administrator row too.
        QVERIFY2(s.waitOutput("<1||ann|C.UTF-8>"), s.output().constData());
        qunsetenv("TAVELIN_TERMINAL_TEST_LEAK");
    }

    // A shell ended by a signal reports 128 + the signal.
    void signalledShellReportsItsSignal()
    {
        QVERIFY(m_control.setPeers({peer(QStringLiteral("420000002"))}));
        TerminalSession s(m_core);
        QVERIFY(s.open(QStringLiteral("420000002")));
        await(s.api().sessionOpenTerminal(s.id, 2, 24, 80));
        QVERIFY(s.waitFor(QStringLiteral("opened"), 2)[QStringLiteral("success")].toBool());
        // Signal 9 cannot be caught or ignored, so the shell is sure to end by it, giving 128 + 9
        // = 137.
        QVERIFY(m_control({{"op", "signal_terminal"}, {"session", s.id}, {"terminal_id", 2}, {"signal", 9}})[QStringLiteral("sent")].toBool());
        QCOMPARE(s.waitFor(QStringLiteral("closed"), 2)[QStringLiteral("exit_code")].toInt(), 128 + 9);
    }

    void refusals_data()
    {
        QTest::addColumn<QJsonValue>("terminal");
        QTest::addColumn<int>("openFirst");
        // An empty message marks the row where the terminal opens and then ends, instead of being
        // refused.
        QTest::addColumn<QString>("message");
        QTest::newRow("not available") << QJsonValue(false) << 0 << QStringLiteral("Terminal is not available on this peer");
        // With a limit of 1 and one terminal opened first, terminal 2 is the one refused.
        QTest::newRow("too many") << QJsonValue(QJsonObject{{"max_terminals", 1}}) << 1 << QStringLiteral("Too many terminals are open on this peer");
        QTest::newRow("shell missing") << QJsonValue(QJsonObject{{"shell", "/nonexistent/shell"}}) << 0 << QString();
    }
    void refusals()
    {
        QFETCH(QJsonValue, terminal);
        QFETCH(int, openFirst);
        QFETCH(QString, message);
        QVERIFY(m_control.setPeers({peer(QStringLiteral("420000003"), terminal)}));
        TerminalSession s(m_core);
        QVERIFY(s.open(QStringLiteral("420000003")));
        for (int i = 1; i <= openFirst; ++i) {
            await(s.api().sessionOpenTerminal(s.id, i, 24, 80));
            QVERIFY(s.waitFor(QStringLiteral("opened"), i)[QStringLiteral("success")].toBool());
        }
        // The first id not yet used: 1 when openFirst is 0, 2 when it is 1.
        const int id = openFirst + 1;
        await(s.api().sessionOpenTerminal(s.id, id, 24, 80));
        if (message.isEmpty()) {
            // A shell that cannot run says so in the terminal and ends.
            QVERIFY(s.waitFor(QStringLiteral("opened"), id)[QStringLiteral("success")].toBool());
            QVERIFY(s.waitOutput("The shell could not be started", id));
            // 127 is the status shells themselves use for a command that was not found.
            QCOMPARE(s.waitFor(QStringLiteral("closed"), id)[QStringLiteral("exit_code")].toInt(), 127);
            return;
        }
        const QJsonObject opened = s.waitFor(QStringLiteral("opened"), id);
        // The default of true makes a missing response or a missing key fail here, where a plain
        // toBool() would pass it as a refusal.
        QCOMPARE(opened[QStringLiteral("success")].toBool(true), false);
        QCOMPARE(opened[QStringLiteral("message")].toString(), message);
    }

    // Calls for a terminal that is not there, and sizes a terminal cannot take.
    void unknownTerminalsAndBadSizes()
    {
        QVERIFY(m_control.setPeers({peer(QStringLiteral("420000004"))}));
        TerminalSession s(m_core);
        QVERIFY(s.open(QStringLiteral("420000004")));
        s.type(QStringLiteral("ls\n"), 9);
        QCOMPARE(s.waitFor(QStringLiteral("error"), 9)[QStringLiteral("message")].toString(), QStringLiteral("Terminal 9 not found"));
        await(s.api().sessionOpenTerminal(s.id, 1, 24, 80));
        QVERIFY(s.waitFor(QStringLiteral("opened"))[QStringLiteral("success")].toBool());
        // The kernel keeps each dimension in 16 bits: cut to that, 65536 would become 0 and 70000
        // would become 4464. Both zero and too large are tried for rows and for columns.
        for (const auto &[rows, cols] : {std::pair{0u, 80u}, {24u, 0u}, {65536u, 80u}, {24u, 70000u}}) {
            const QString error = failureText([&] { await(s.api().sessionResizeTerminal(s.id, 1, rows, cols)); });
            QVERIFY2(!error.isEmpty(), qPrintable(QStringLiteral("%1x%2").arg(cols).arg(rows)));
        }
        // The largest size that fits, so the bound itself has to be accepted.
        await(s.api().sessionResizeTerminal(s.id, 1, 65535, 65535));
        QTRY_COMPARE(terminalsOf(s.id)[0][QStringLiteral("rows")].toInt(), 65535);
        // Closing an unknown terminal is no error; closing sends no "closed".
        await(s.api().sessionCloseTerminal(s.id, 5));
        await(s.api().sessionCloseTerminal(s.id, 1));
        QTRY_VERIFY(terminalsOf(s.id).isEmpty());
        QTest::qWait(100);
        // Expects nothing, so a passing run spends the full 15 s of waitFor here.
        QVERIFY(s.waitFor(QStringLiteral("closed"), 1, 0).isEmpty());
    }

    // Output goes out in chunks of at most "chunk_bytes", cut anywhere, and
    // together is every byte the shell wrote.
    void outputComesInBoundedChunks()
    {
        // 7 is not a multiple of 3, so the three-byte characters below get cut between chunks.
        QVERIFY(m_control.setPeers({peer(QStringLiteral("420000005"), QJsonObject{{"chunk_bytes", 7}})}));
        TerminalSession s(m_core);
        QVERIFY(s.open(QStringLiteral("420000005")));
        await(s.api().sessionOpenTerminal(s.id, 1, 24, 80));
        QVERIFY(s.waitFor(QStringLiteral("opened"))[QStringLiteral("success")].toBool());
        // The octal escapes are the bytes E4 B8 AD. "%.0s" consumes one number from seq and prints
        // nothing, so printf repeats its format 300 times. With the brackets that is 902 bytes, at
        // least 129 chunks of 7.
        s.type(QStringLiteral("printf '<%s>' \"$(printf '\\344\\270\\255%.0s' $(seq 1 300))\"\n"));
        QByteArray expected = "<";
        for (int i = 0; i < 300; ++i)
            expected += "\xe4\xb8\xad";
        expected += ">";
        QVERIFY(s.waitOutput(expected));
        // Covers the prompt and the echo as well as the long output.
        for (const QJsonObject &r : s.responses) {
            if (r[QStringLiteral("type")].toString() == u"data")
                QVERIFY(QByteArray::fromBase64(r[QStringLiteral("data")].toString().toLatin1()).size() <= 7);
        }
    }

    // A reconnect keeps the shell; what it wrote meanwhile comes once, with the reattach.
    void reconnectReattachesTheSameShell()
    {
        QVERIFY(m_control.setPeers({peer(QStringLiteral("420000006"))}));
        TerminalSession s(m_core);
        QVERIFY(s.open(QStringLiteral("420000006")));
        await(s.api().sessionOpenTerminal(s.id, 1, 24, 80));
        QVERIFY(s.waitFor(QStringLiteral("opened"))[QStringLiteral("success")].toBool());
        // Kept to prove later that the same process is still there.
        const int pid = terminalsOf(s.id)[0][QStringLiteral("pid")].toInt();
        QVERIFY(pid > 0);
        // The sleep leaves time to drop the connection before the text is written. The sum keeps
        // "away-42" out of the echoed command.
        s.type(QStringLiteral("sleep 0.3; echo away-$((40+2))\n"));
        m_control({{"op", "drop"}, {"session", s.id}});
        // "away-42\r\n" is 9 bytes, the least that must be held back for the reattach.
        QTRY_VERIFY_WITH_TIMEOUT(terminalsOf(s.id)[0][QStringLiteral("replay_bytes")].toInt() >= 9, 15000);
        QTest::qWait(200);
        QVERIFY(!s.output().contains("away-42"));
        // Taken before the reconnect, so the wait below needs a new peer_info and is not met by
        // the first one.
        const int infos = s.peerInfos;
        await(s.api().sessionReconnect(s.id, false));
        QVERIFY(QTest::qWaitFor([&] { return s.peerInfos > infos; }, 10000));
        // Leaves out the first "opened" and all output from before the reattach.
        const qsizetype from = s.responses.size();
        // The same terminal id as before: this attaches to the running shell and does not start
        // another.
        await(s.api().sessionOpenTerminal(s.id, 1, 24, 80));
        const QJsonObject reopened = s.waitFor(QStringLiteral("opened"), 1, from);
        QCOMPARE(reopened[QStringLiteral("replay_terminal_output")].toBool(), true);
        QCOMPARE(reopened[QStringLiteral("message")].toString(), QStringLiteral("Reconnected to existing terminal with pending output"));
        QVERIFY(s.waitOutput("away-42", 1, from));
        QCOMPARE(terminalsOf(s.id)[0][QStringLiteral("pid")].toInt(), pid);
        s.type(QStringLiteral("echo pid=$$\n"));
        // $$ is the shell's own process id, so the answer comes from the original shell and shows
        // that input reaches it again.
        QVERIFY(s.waitOutput("pid=" + QByteArray::number(pid), 1, from));
        QCOMPARE(s.output(1, from).count("away-42"), 1);
    }

    // Many terminals opened and closed leave no descriptor and no process.
    void openAndCloseLeavesNothing()
    {
        QVERIFY(m_control.setPeers({peer(QStringLiteral("420000007"), QJsonObject{{"shell", "/bin/sh"}})}));
        TerminalSession s(m_core);
        QVERIFY(s.open(QStringLiteral("420000007")));
        await(s.api().sessionOpenTerminal(s.id, 1000, 24, 80)); // the I/O thread and its pipe are made
        QVERIFY(s.waitFor(QStringLiteral("opened"), 1000)[QStringLiteral("success")].toBool());
        // Includes what terminal 1000 holds. It stays open to the end, so the final count can be
        // compared exactly.
        const int before = openDescriptors();
        QList<int> pids;
        for (int round = 0; round < 20; ++round) {
            for (int i = 1; i <= 10; ++i) {
                // Round 0 uses 1 to 10 and round 19 uses 191 to 200, so ids do not repeat or meet
                // 1000.
                const int id = round * 10 + i;
                await(s.api().sessionOpenTerminal(s.id, id, 24, 80));
            }
            // Waits only after all ten were requested, so that they are open together.
            for (int i = 1; i <= 10; ++i)
                QVERIFY(s.waitFor(QStringLiteral("opened"), round * 10 + i)[QStringLiteral("success")].toBool());
            for (const auto &t : terminalsOf(s.id)) {
                if (t[QStringLiteral("id")].toInt() != 1000)
                    pids.append(t[QStringLiteral("pid")].toInt());
            }
            for (int i = 1; i <= 10; ++i)
                await(s.api().sessionCloseTerminal(s.id, round * 10 + i));
            // Closing sends no "closed" response, so the list is polled until just terminal 1000
            // is left.
            QTRY_COMPARE_WITH_TIMEOUT(terminalsOf(s.id).size(), 1, 10000);
        }
        QCOMPARE(pids.size(), 200);
        // A closed terminal leaves the list before its shell has to be gone. The processes and
        // descriptors are checked once none is still ending.
        QTRY_COMPARE_WITH_TIMEOUT(m_control({{"op", "terminals"}})[QStringLiteral("ending")].toInt(), 0, 10000);
        for (int pid : pids)
            QVERIFY2(processGone(pid), qPrintable(QString::number(pid)));
        QCOMPARE(openDescriptors(), before);
    }

    // The reset ends every shell, whatever runs in it.
    void resetEndsEveryShell()
    {
        QVERIFY(m_control.setPeers({peer(QStringLiteral("420000008"))}));
        TerminalSession s(m_core);
        QVERIFY(s.open(QStringLiteral("420000008")));
        for (int id = 1; id <= 3; ++id) {
            await(s.api().sessionOpenTerminal(s.id, id, 24, 80));
            QVERIFY(s.waitFor(QStringLiteral("opened"), id)[QStringLiteral("success")].toBool());
        }
        // One shell ignores the hangup: the kill after the grace ends it.
        s.type(QStringLiteral("trap '' HUP\n"), 2);
        QVERIFY(s.waitOutput("trap '' HUP", 2));
        QList<int> pids;
        for (const auto &t : terminalsOf(s.id))
            pids.append(t[QStringLiteral("pid")].toInt());
        QCOMPARE(pids.size(), 3);
        m_control({{"op", "reset"}});
        // Checked at once, without polling: the reset must not return before the shells are ended
        // and reaped.
        for (int pid : pids)
            QVERIFY2(processGone(pid), qPrintable(QString::number(pid)));
        // Keeps the destructor from closing a session after the reset.
        s.peer.clear();
    }
};

TAVELIN_TEST(TstPeerTerminals)
#include "tst_peer_terminals.moc"
