// Remote terminals: the stream filter and the emulator fed in pieces, and
// the terminal model over a terminal session of the stand-in core, whose
// peers run real shells in pseudo-terminals.
#include "../session/session_fixture.h"
#include "log_capture.h"
#include "test_main.h"

#include "session/basic_models.h"
#include "terminal/quillon_terminal.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_stream_filter.h"

#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace quillon::terminal;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

// Feeds bytes in pieces of the given sizes, round and round.
template<typename Sink>
void feed(const QByteArray &bytes, const QList<int> &pieces, Sink &&sink)
{
    qsizetype at = 0;
    for (int i = 0; at < bytes.size(); ++i) {
        const qsizetype n = std::min<qsizetype>(pieces[i % pieces.size()], bytes.size() - at);
        sink(bytes.mid(at, n));
        at += n;
    }
}

// The first screen row holding text, or -1.
int rowWith(const QuillonTerminal &t, const QString &text)
{
    for (int r = 0; r < t.rows(); ++r) {
        if (t.screenText(r).contains(text))
            return r;
    }
    return -1;
}

// A command line as a user gives it: pasted, then Enter.
void enter(QuillonTerminal &t, const QString &command)
{
    t.paste(command);
    t.keyInput(TerminalKey::enter);
}

QString screen(const QuillonTerminal &t)
{
    QStringList rows;
    for (int r = 0; r < t.rows(); ++r)
        rows << t.screenText(r);
    return rows.join(QLatin1Char('\n'));
}

} // namespace

class TstTerminalFilter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An OSC reaches its hook whole, however it was cut, and never the parser.
    void oscWholeAcrossWrites_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("BEL") << QByteArray("a\x1b]52;c;aGVsbG8=\x07z") << QByteArray("52;c;aGVsbG8=");
        QTest::newRow("7-bit ST") << QByteArray("a\x1b]0;title \xe4\xb8\xad\x1b\\z") << QByteArray("0;title \xe4\xb8\xad");
        QTest::newRow("8-bit introducer and ST in UTF-8") << QByteArray("a\xc2\x9d" "2;t\xe4\xb8\xad\xc2\x9cz") << QByteArray("2;t\xe4\xb8\xad");
    }
    void oscWholeAcrossWrites()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QByteArray, payload);
        for (int piece = 1; piece <= 7; ++piece) {
            QByteArray passed;
            QList<QByteArray> oscs;
            TerminalStreamFilter filter({[&](const char *d, std::size_t n) { passed.append(d, qsizetype(n)); },
                                         [&](const QByteArray &p, bool oversized) {
                                             QVERIFY(!oversized);
                                             oscs << p;
                                         },
                                         {}});
            feed(stream, {piece}, [&](const QByteArray &b) { filter.write(b.constData(), std::size_t(b.size())); });
            QCOMPARE(oscs, QList<QByteArray>{payload});
            QCOMPARE(passed, QByteArray("az"));
        }
    }

    // APC, PM and SOS go nowhere; a DCS reaches the parser whole; CSI 3 J is reported.
    void stringsAndErase()
    {
        QByteArray passed;
        int erased = 0;
        TerminalStreamFilter filter({[&](const char *d, std::size_t n) { passed.append(d, qsizetype(n)); }, {}, [&] { ++erased; }});
        const QByteArray stream("1\x1b_apc\x1b\\2\x1b^pm\x07" "3\x1bXsos\x1b\\4\x1bP$qm\x1b\\5\x1b[3J6\x1b[2J");
        feed(stream, {1, 2, 3}, [&](const QByteArray &b) { filter.write(b.constData(), std::size_t(b.size())); });
        QCOMPARE(passed, QByteArray("1234\x1bP$qm\x1b\\5\x1b[3J6\x1b[2J"));
        QCOMPARE(erased, 1);
    }

    void modes_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("mouse");
        QTest::addColumn<int>("report");
        QTest::newRow("set") << QByteArray("\x1b[?1002h\x1b[?1006h") << 1002 << 1006;
        QTest::newRow("one sequence") << QByteArray("\x1b[?1000;1015h") << 1000 << 1015;
        QTest::newRow("x10 then any") << QByteArray("\x1b[?9h\x1b[?1003h\x1b[?1005h") << 1003 << 1005;
        QTest::newRow("reset") << QByteArray("\x1b[?1002h\x1b[?1006h\x1b[?1002l\x1b[?1006l") << 0 << 0;
        QTest::newRow("reset of another mode keeps it") << QByteArray("\x1b[?1002h\x1b[?1000l") << 1002 << 0;
        QTest::newRow("RIS") << QByteArray("\x1b[?1002h\x1b[?1006h\x1b" "c") << 0 << 0;
        QTest::newRow("DECSTR") << QByteArray("\x1b[?1003h\x1b[?1015h\x1b[!p") << 0 << 0;
        QTest::newRow("C1 CSI in UTF-8") << QByteArray("\xc2\x9b?1001h") << 1001 << 0;
    }
    void modes()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, mouse);
        QFETCH(int, report);
        TerminalStreamFilter filter({[](const char *, std::size_t) {}, {}, {}});
        feed(stream, {1}, [&](const QByteArray &b) { filter.write(b.constData(), std::size_t(b.size())); });
        QCOMPARE(int(filter.mouseMode()), mouse);
        QCOMPARE(int(filter.reportMode()), report);
    }

    // An OSC longer than the limit is counted, not kept, and marked.
    void oversizedOsc()
    {
        QByteArray got;
        bool marked = false;
        TerminalStreamFilter filter({[](const char *, std::size_t) {}, [&](const QByteArray &p, bool o) { got = p, marked = o; }, {}});
        filter.write("\x1b]52;c;", 7);
        const QByteArray block(1 << 20, 'A');
        for (std::size_t sent = 0; sent <= TerminalStreamFilter::kMaxOscBytes; sent += std::size_t(block.size()))
            filter.write(block.constData(), std::size_t(block.size()));
        filter.write("\x07", 1);
        QVERIFY(marked);
        QCOMPARE(std::size_t(got.size()), TerminalStreamFilter::kMaxOscBytes);
    }
};

class TstQuillonTerminal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A wide character fills two cells; combining marks stay with their base.
    void wideAndCombining()
    {
        QuillonTerminal t;
        t.resize(20, 5, 8, 16);
        t.write(QByteArray("red \xe4\xb8\xad\xe6\x96\x87 e\xcc\x81!"));
        const TerminalLine &line = t.screenLine(0);
        QCOMPARE(line.cells[4].ch, U'\u4e2d');
        QCOMPARE(line.cells[4].width, 2);
        QCOMPARE(line.cells[5].width, 0);
        QCOMPARE(line.cells[6].ch, U'\u6587');
        QCOMPARE(t.screenText(0), QString::fromUtf8("red \xe4\xb8\xad\xe6\x96\x87 e\xcc\x81!"));
        QCOMPARE(t.cursorColumn(), 11); // the mark takes no cell
    }

    // Lines scrolled off the top go to the scrollback with their ids; an
    // anchor follows its line, and knows when the line is gone.
    void scrollbackAndAnchors()
    {
        QuillonTerminal t;
        t.resize(10, 3, 8, 16);
        t.write(QByteArray("one\r\n"));
        const TerminalAnchor anchor = t.anchorAt(0, 1);
        t.write(QByteArray("two\r\nthree\r\nfour\r\nfive"));
        QCOMPARE(t.scrollbackLines(), 2);
        QCOMPARE(QuillonTerminal::lineText(t.scrollbackLine(0)), QStringLiteral("one"));
        QCOMPARE(t.screenText(2), QStringLiteral("five"));
        QCOMPARE(t.absoluteRow(anchor), std::optional<int>(0));
        for (int i = 0; i < QuillonTerminal::kMaxLines; ++i)
            t.write(QByteArray("\r\nx"));
        QCOMPARE(t.scrollbackLines(), QuillonTerminal::kMaxLines - 3);
        QCOMPARE(t.absoluteRow(anchor), std::nullopt);
    }

    // The alternate buffer has no scrollback and gives the main one back.
    void alternateBuffer()
    {
        QuillonTerminal t;
        t.resize(20, 4, 8, 16);
        t.write(QByteArray("shell$ vim\r\n"));
        t.write(QByteArray("\x1b[?1049h\x1b[H\x1b[2Jeditor\r\n~\r\n~\r\n~\r\n~"));
        QVERIFY(t.isAltBuffer());
        QCOMPARE(t.screenText(0), QStringLiteral("~")); // scrolled once, nothing kept
        QCOMPARE(t.scrollbackLines(), 0);
        t.write(QByteArray("\x1b[?1049l"));
        QVERIFY(!t.isAltBuffer());
        QCOMPARE(t.screenText(0), QStringLiteral("shell$ vim"));
    }

    // Programs change nothing local and get no answer to window reports;
    // status reports do answer through the output callback.
    void answers()
    {
        QuillonTerminal t;
        QStringList out;
        QList<QByteArray> oscs;
        QuillonTerminal u({[&](const QByteArray &p, bool) { oscs << p; }, {}});
        u.onOutput = [&](const QString &s) { out << s; };
        u.resize(20, 5, 8, 16);
        u.write(QByteArray("ab\x1b]0;title\x07\x1b[18t\x1b[6n"));
        QCOMPARE(out, QStringList{QStringLiteral("\x1b[1;3R")});
        QCOMPARE(oscs, QList<QByteArray>{"0;title"});
        // Keys follow the program's modes: application cursor keys, bracketed paste.
        out.clear();
        u.keyInput(TerminalKey::up);
        u.write(QByteArray("\x1b[?1h\x1b[?2004h"));
        u.keyInput(TerminalKey::up);
        u.paste(QStringLiteral("x"));
        QCOMPARE(out.join(QString()), QStringLiteral("\x1b[A\x1bOA\x1b[200~x\x1b[201~"));
    }

    // Arbitrary bytes in arbitrary pieces: no crash, the screen stays its size.
    void arbitraryBytes()
    {
        QuillonTerminal t;
        t.resize(30, 8, 8, 16);
        uint32_t seed = 12345;
        auto next = [&] { return seed = seed * 1103515245 + 12345; };
        static const char symbols[] = "\x1b[]P_^X0123456789;?hlJmHc\x07\\\xc2\x9b\x9d\x9c\xe4\xb8\xad abc\r\n";
        const QByteArray alphabet(symbols, sizeof symbols - 1);
        for (int round = 0; round < 2000; ++round) {
            QByteArray bytes;
            const int n = int(next() % 64);
            for (int i = 0; i < n; ++i)
                bytes += (next() % 4 == 0) ? char(next() >> 8) : alphabet[int((next() >> 8) % uint32_t(alphabet.size()))];
            t.write(bytes);
            if (round % 500 == 0)
                t.resize(10 + int(next() % 40), 2 + int(next() % 20), 8, 16);
        }
        QVERIFY(t.scrollbackLines() <= QuillonTerminal::kMaxLines);
        QCOMPARE(int(t.screenLine(t.rows() - 1).cells.size()), t.columns());
    }
};

class TstTerminalModel : public QObject
{
    Q_OBJECT

    SimControl m_control;
    int m_next = 0;

    QString addPeer(const QJsonObject &extra = {})
    {
        const QString id = QString::number(430000000 + ++m_next);
        QJsonObject peer{{"id", id}, {"platform", "Linux"}, {"username", "ann"}, {"hostname", "box"}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            peer[it.key()] = it.value();
        if (!m_control.setPeers({peer}))
            qFatal("peer not taken");
        return id;
    }

    struct Terminal
    {
        std::shared_ptr<quillon::session::FFI> ffi;
        std::shared_ptr<TerminalModel> model;
    };

    // A terminal session with one model filed under id, opened by the peer info.
    Terminal open(TestWindow &w, const QString &peer, int id = 1, bool sized = true)
    {
        quillon::session::StartArguments args;
        args.isTerminal = true;
        Terminal t;
        t.ffi = w.open(peer, args);
        t.model = std::make_shared<TerminalModel>(t.ffi, id);
        if (sized)
            t.model->terminal().resize(80, 24, 8, 16);
        t.ffi->registerTerminalModel(id, t.model);
        return t;
    }

    QStringList inputsOf(const QString &sessionId)
    {
        QStringList out;
        for (const auto &e : m_control.entriesOf(QStringLiteral("session_send_terminal_input"), sessionId))
            out << e[QStringLiteral("args")].toArray().at(2).toString();
        return out;
    }

private Q_SLOTS:
    void init()
    {
        m_control({{"op", "reset"}});
        m_control.journal(true);
        m_control.entries(true);
    }
    void cleanupTestCase() { m_control({{"op", "reset"}}); }

    void eventFields_data()
    {
        QTest::addColumn<QJsonObject>("evt");
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("logged");
        QTest::newRow("numbers") << QJsonObject{{"terminal_id", 3}, {"success", true}} << 3 << true << QString();
        QTest::newRow("texts") << QJsonObject{{"terminal_id", "7"}, {"success", "TRUE"}} << 7 << true << QString();
        QTest::newRow("missing") << QJsonObject{} << 0 << false << QStringLiteral("[TerminalModel] Event does not contain terminal_id");
        QTest::newRow("text not a number") << QJsonObject{{"terminal_id", "x1"}, {"success", "yes"}} << 0 << false
                                           << QStringLiteral("[TerminalModel] Failed to parse terminal_id as integer: x1. Expected a numeric string.");
        QTest::newRow("other types") << QJsonObject{{"terminal_id", true}, {"success", 1}} << 0 << false
                                     << QStringLiteral("[TerminalModel] Unexpected terminal_id type: bool, value: true. Expected int or String.");
    }
    void eventFields()
    {
        QFETCH(QJsonObject, evt);
        QFETCH(int, id);
        QFETCH(bool, success);
        QFETCH(QString, logged);
        LogCapture log;
        QCOMPARE(TerminalModel::getTerminalIdFromEvt(evt), id);
        QCOMPARE(TerminalModel::getSuccessFromEvt(evt), success);
        QCOMPARE(quillon::session::terminalIdFromEvent(evt), id); // the session's router agrees
        if (!logged.isEmpty())
            QVERIFY2(log.lines().join(QLatin1Char('\n')).contains(logged), qPrintable(log.lines().join(QLatin1Char('\n'))));
        if (evt.value(QLatin1String("success")).isDouble())
            QVERIFY(log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("[TerminalModel] Unexpected success type: int, value: 1. Expected bool or String.")));
    }

    // A real shell behind the model: resize, wide text, the alternate
    // screen, the end with its exit code.
    void realShell()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        const QString peer = addPeer();
        Terminal t = open(w, peer);
        QuillonTerminal &screenOf = t.model->terminal();
        QVERIFY(QTest::qWaitFor([&] { return t.model->opened() && rowWith(screenOf, QStringLiteral("ann@box:")) >= 0; }, 15000));
        screenOf.resize(100, 30, 8, 16);
        for (QChar c : QStringLiteral("stty size; printf 'red \\344\\270\\255\\346\\226\\207\\n'\r"))
            screenOf.charInput(c.unicode());
        QVERIFY2(QTest::qWaitFor([&] { return rowWith(screenOf, QStringLiteral("30 100")) >= 0; }, 15000), qPrintable(screen(screenOf)));
        QVERIFY(QTest::qWaitFor([&] { return rowWith(screenOf, QString::fromUtf8("red \xe4\xb8\xad\xe6\x96\x87")) >= 0; }, 15000));
        const int row = rowWith(screenOf, QString::fromUtf8("red \xe4\xb8\xad\xe6\x96\x87"));
        QCOMPARE(screenOf.screenLine(row).cells[4].width, 2);
        QCOMPARE(screenOf.screenLine(row).cells[5].width, 0);
        // An alternate screen, and the earlier one back after it.
        enter(t.model->terminal(), QStringLiteral("printf '\\033[?1049h\\033[Halt-screen'; sleep 0.5; printf '\\033[?1049l'"));
        QVERIFY(QTest::qWaitFor([&] { return screenOf.isAltBuffer() && rowWith(screenOf, QStringLiteral("alt-screen")) == 0; }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return !screenOf.isAltBuffer(); }, 15000));
        QVERIFY(rowWith(screenOf, QStringLiteral("30 100")) >= 0);
        int closed = 0;
        t.model->onTerminalClosed = [&] { ++closed; };
        enter(t.model->terminal(), QStringLiteral("exit 3"));
        QVERIFY2(QTest::qWaitFor([&] { return rowWith(screenOf, QStringLiteral("Terminal closed with exit code: 3")) >= 0; }, 15000),
                 qPrintable(screen(screenOf)));
        QCOMPARE(closed, 1);
        QVERIFY(!t.model->opened());
    }

    // Programs with a full-screen interface and colours: vim's alternate
    // screen and the one before it after :q; the layout of ls and a
    // 256-colour printf as tmux shows them at the same size, their colours
    // in the pens.
    void programsMatchAReferenceTerminal()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        const QString peer = addPeer();
        Terminal t = open(w, peer);
        QuillonTerminal &term = t.model->terminal();
        QVERIFY(QTest::qWaitFor([&] { return t.model->opened() && rowWith(term, QStringLiteral("ann@box:")) >= 0; }, 15000));
        enter(term, QStringLiteral("echo before-$((1+1))"));
        QVERIFY(QTest::qWaitFor([&] { return rowWith(term, QStringLiteral("before-2")) >= 0; }, 15000));
        enter(term, QStringLiteral("vim -u NONE -N"));
        QVERIFY2(QTest::qWaitFor([&] { return term.isAltBuffer() && term.screenText(1) == QStringLiteral("~"); }, 15000), qPrintable(screen(term)));
        QCOMPARE(rowWith(term, QStringLiteral("before-2")), -1);
        for (QChar c : QStringLiteral(":q"))
            term.charInput(c.unicode());
        term.keyInput(TerminalKey::enter);
        QVERIFY(QTest::qWaitFor([&] { return !term.isAltBuffer(); }, 15000));
        QVERIFY(rowWith(term, QStringLiteral("before-2")) >= 0);

        const QString command = QStringLiteral("env -i LANG=C.UTF-8 TERM=xterm-256color ls --color=always /usr; printf '\\033[38;5;196mR\\033[48;5;21mB\\033[0m\\n'");
        enter(term, QStringLiteral("clear; ") + command + QStringLiteral("; echo done-$((2*3))"));
        QVERIFY(QTest::qWaitFor([&] { return rowWith(term, QStringLiteral("done-6")) >= 0; }, 15000));
        QTemporaryDir dir;
        const QString socket = dir.filePath(QStringLiteral("tmux"));
        const auto tmux = [&](const QStringList &args) {
            QProcess p;
            p.start(QStringLiteral("tmux"), QStringList{QStringLiteral("-S"), socket, QStringLiteral("-f"), QStringLiteral("/dev/null")} + args);
            p.waitForFinished(10000);
            return QString::fromUtf8(p.readAllStandardOutput());
        };
        tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-x"), QStringLiteral("80"), QStringLiteral("-y"), QStringLiteral("24"),
              QStringLiteral("sh -c \"") + QString(command).replace(QLatin1Char('"'), QStringLiteral("\\\"")) + QStringLiteral("; echo done-$((2*3)); sleep 30\"")});
        QStringList reference;
        QVERIFY(QTest::qWaitFor([&] {
            reference = tmux({QStringLiteral("capture-pane"), QStringLiteral("-p")}).split(QLatin1Char('\n'));
            return reference.contains(QStringLiteral("done-6"));
        }, 15000));
        tmux({QStringLiteral("kill-server")});
        const int done = int(reference.indexOf(QStringLiteral("done-6")));
        QVERIFY(done > 1);
        for (int r = 0; r <= done; ++r) {
            QString expected = reference[r];
            while (expected.endsWith(QLatin1Char(' ')))
                expected.chop(1);
            QCOMPARE(term.screenText(r), expected);
        }
        const TerminalLine &colours = term.screenLine(done - 1);
        QCOMPARE(term.screenText(done - 1), QStringLiteral("RB"));
        QCOMPARE(term.pen(colours.cells[0].pen).foreground, (TerminalColor{TerminalColor::Kind::indexed, 196}));
        QCOMPARE(term.pen(colours.cells[1].pen).background, (TerminalColor{TerminalColor::Kind::indexed, 21}));
        QCOMPARE(term.pen(colours.cells[2].pen).background, TerminalColor());
    }

    // Typing before "opened" reaches the shell in order, right after it.
    void inputBeforeOpenedGoesOutInOrder()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        const QString peer = addPeer();
        Terminal t = open(w, peer);
        t.model->terminal().paste(QStringLiteral("ab"));
        t.model->terminal().paste(QStringLiteral("c"));
        QCOMPARE(t.model->bufferedInputs(), 2);
        QVERIFY(QTest::qWaitFor([&] { return t.model->opened(); }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return inputsOf(t.ffi->sessionId).size() == 2; }, 15000));
        QCOMPARE(inputsOf(t.ffi->sessionId), (QStringList{QStringLiteral("ab"), QStringLiteral("c")}));
        QCOMPARE(t.model->bufferedInputs(), 0);
    }

    // A refused open shows the peer's message and keeps the typing.
    void refusedOpenKeepsInput()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        const QString peer = addPeer({{"terminal", false}});
        Terminal t = open(w, peer);
        t.model->terminal().paste(QStringLiteral("ls"));
        QVERIFY(QTest::qWaitFor([&] { return rowWith(t.model->terminal(), QStringLiteral("Failed to open terminal: Terminal is not available on this peer")) >= 0; }, 15000));
        QVERIFY(!t.model->opened());
        QCOMPARE(t.model->bufferedInputs(), 1);
        QCOMPARE(m_control.countOf(QStringLiteral("session_send_terminal_input"), t.ffi->sessionId), 0);
    }

    // What is not sent: a size of 0 columns, a close before the terminal opened.
    void nothingSentBeforeOpenOrForBadSizes()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        const QString peer = addPeer({{"terminal", false}});
        Terminal t = open(w, peer, 1, false);
        QVERIFY(QTest::qWaitFor([&] { return m_control.countOf(QStringLiteral("session_open_terminal"), t.ffi->sessionId) == 1; }, 15000));
        // Opened before a size is known, the terminal asks for 24 x 80.
        const QJsonArray args = m_control.entriesOf(QStringLiteral("session_open_terminal"), t.ffi->sessionId)[0][QStringLiteral("args")].toArray();
        QCOMPARE(args.at(2).toInt(), 24);
        QCOMPARE(args.at(3).toInt(), 80);
        LogCapture log;
        t.model->terminal().resize(0, 24, 8, 16);
        QVERIFY(log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("[TerminalModel] Invalid terminal dimensions: 0x24 (pixel: 8x16)")));
        await(t.model->closeTerminal());
        w.barrier();
        QCOMPARE(m_control.countOf(QStringLiteral("session_resize_terminal"), t.ffi->sessionId), 0);
        QCOMPARE(m_control.countOf(QStringLiteral("session_close_terminal"), t.ffi->sessionId), 0);
    }

    // An open the core does not answer in 5 seconds says so in the terminal;
    // the answer that comes later still opens it.
    void openTimesOutOnTheWindowClock()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        const QString peer = addPeer();
        m_control({{"op", "hold_reply"}, {"operation", "session_open_terminal"}});
        Terminal t = open(w, peer);
        QVERIFY(QTest::qWaitFor([&] { return m_control.countOf(QStringLiteral("session_open_terminal"), t.ffi->sessionId) == 1; }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return t.model->viewReady(); }, 5000));
        w.clock->advance(4999ms);
        QCoreApplication::processEvents();
        QCOMPARE(rowWith(t.model->terminal(), QStringLiteral("Failed to open terminal")), -1);
        w.clock->advance(1ms);
        QVERIFY(QTest::qWaitFor([&] { return rowWith(t.model->terminal(), QStringLiteral("Failed to open terminal: Connection timeout")) == 0; }, 5000));
        QVERIFY(!t.model->opened());
        QCOMPARE(m_control({{"op", "release_reply"}, {"operation", "session_open_terminal"}})[QStringLiteral("released")].toInt(), 1);
        QVERIFY(QTest::qWaitFor([&] { return t.model->opened(); }, 15000));
    }

    // Output cut anywhere, inside characters and inside an OSC, shows
    // without one replacement character; the OSC reaches its hook whole.
    void splitsAnywhere_data()
    {
        QTest::addColumn<int>("chunkBytes");
        QTest::addColumn<int>("characters");
        for (int n = 1; n <= 7; ++n)
            QTest::addRow("%d bytes", n) << n << (n < 7 ? 1024 : 21846);
        QTest::newRow("4093 bytes, 1 MiB") << 4093 << 349526;
    }
    void splitsAnywhere()
    {
        QFETCH(int, chunkBytes);
        QFETCH(int, characters);
        TestWindow w(quillon::shell::DesktopType::terminal);
        const QString peer = addPeer({{"terminal", QJsonObject{{"chunk_bytes", chunkBytes}}}});
        Terminal t = open(w, peer);
        QuillonTerminal &term = t.model->terminal();
        QVERIFY(QTest::qWaitFor([&] { return t.model->opened() && rowWith(term, QStringLiteral("ann@box:")) >= 0; }, 30000));
        LogCapture log;
        enter(term, QStringLiteral("head -c %1 /dev/zero | tr '\\0' x | sed \"s/x/$(printf '\\344\\270\\255')/g\"; printf '\\033]52;c;%s\\007' \"$(head -c 6000 /dev/zero | tr '\\0' A)\"; echo; echo end-$((6*7))")
                        .arg(characters));
        QVERIFY(QTest::qWaitFor([&] { return rowWith(term, QStringLiteral("end-42")) >= 0; }, 240000));
        int wide = 0;
        const auto scan = [&](const TerminalLine &line) {
            const QString text = QuillonTerminal::lineText(line);
            QVERIFY2(!text.contains(QChar::ReplacementCharacter), qPrintable(text));
            wide += int(text.count(QChar(0x4e2d)));
        };
        for (int i = 0; i < term.scrollbackLines(); ++i)
            scan(term.scrollbackLine(i));
        for (int r = 0; r < term.rows(); ++r)
            scan(term.screenLine(r));
        QCOMPARE(wide, characters);
        QVERIFY2(log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("[TerminalModel] Clipboard write of 6005 bytes dropped")),
                 qPrintable(log.lines().filter(QStringLiteral("Clipboard")).join(QLatin1Char('\n'))));
    }

    // Output before the view is ready is held, at most 8192 code units.
    void pendingOutputIsCapped()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        auto ffi = quillon::session::FFI::create(w.engine);
        auto model = std::make_shared<TerminalModel>(ffi, 1);
        const auto data = [](const QByteArray &text) {
            return QJsonObject{{"type", "data"}, {"terminal_id", 1}, {"data", QString::fromLatin1(text.toBase64())}};
        };
        model->handleTerminalResponse(data(QByteArray(10000, 'x')));
        QCOMPARE(model->pendingOutputLength(), 8192);
        for (int i = 0; i < 3; ++i)
            model->handleTerminalResponse(data(QByteArray(5000, 'a' + i)));
        QCOMPARE(model->pendingChunks(), 1);
        QCOMPARE(model->pendingOutputLength(), 5000);
        model->terminal().resize(100, 60, 8, 16);
        QVERIFY(QTest::qWaitFor([&] { return model->viewReady(); }, 5000));
        QVERIFY(model->terminal().screenText(0).startsWith(QStringLiteral("ccc")));
        model->dispose();
        model->dispose();
        QVERIFY(model->disposed());
    }

    // A character cut between two chunks shows whole; a lone cut one at the end
    // shows as the replacement character.
    void utf8AcrossChunks()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        auto ffi = quillon::session::FFI::create(w.engine);
        auto model = std::make_shared<TerminalModel>(ffi, 1);
        model->terminal().resize(40, 5, 8, 16);
        QVERIFY(QTest::qWaitFor([&] { return model->viewReady(); }, 5000));
        const QByteArray text("\xe4\xb8\xad\xe6\x96\x87");
        for (int i = 0; i < text.size(); ++i)
            model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1}, {"data", QString::fromLatin1(text.mid(i, 1).toBase64())}});
        model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1}, {"data", QJsonArray{0xe4, 0xb8}}});
        model->handleTerminalResponse({{"type", "closed"}, {"terminal_id", 1}, {"exit_code", "x"}});
        QCOMPARE(model->terminal().screenText(0), QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87\xef\xbf\xbd"));
        QCOMPARE(model->terminal().screenText(1), QStringLiteral("Terminal closed with exit code: 0"));
        // Not base64: shown as received.
        model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1}, {"data", QStringLiteral("not base64!")}});
        QVERIFY(rowWith(model->terminal(), QStringLiteral("not base64!")) >= 0);
    }

    // A chunk over 256 KiB goes in slices with the event loop running
    // between them; what comes meanwhile is written after it.
    void largeChunksGoInSlicesInOrder()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        auto ffi = quillon::session::FFI::create(w.engine);
        auto model = std::make_shared<TerminalModel>(ffi, 1);
        model->terminal().resize(80, 5, 8, 16);
        QVERIFY(QTest::qWaitFor([&] { return model->viewReady(); }, 5000));
        const auto data = [](const QByteArray &text) {
            return QJsonObject{{"type", "data"}, {"terminal_id", 1}, {"data", QString::fromLatin1(text.toBase64())}};
        };
        QByteArray big;
        for (int i = 0; i < 400 * 1024 / 8; ++i) // 307,200 code units
            big += "\xe4\xb8\xad" "abcd\n";
        model->handleTerminalResponse(data(big + "last-big"));
        model->handleTerminalResponse(data("\r\nafter"));
        QVERIFY(model->writingSlices());
        QCOMPARE(rowWith(model->terminal(), QStringLiteral("after")), -1);
        QVERIFY(QTest::qWaitFor([&] { return !model->writingSlices(); }, 20000));
        QCOMPARE(model->terminal().screenText(3), QStringLiteral("last-big"));
        QCOMPARE(model->terminal().screenText(4), QStringLiteral("after"));
        QVERIFY(rowWith(model->terminal(), QString(QChar::ReplacementCharacter)) < 0);
    }

    // Replayed output: a status query in the first chunk after the reattach
    // is answered by nobody; in the next one it is answered.
    void replayedOutputAnswersNothing()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        const QString peer = addPeer();
        Terminal t = open(w, peer);
        // The shell's own first output (its prompt) has come: a live chunk
        // between the two injected events would take the replay mark.
        QVERIFY(QTest::qWaitFor([&] {
            return t.model->opened() && t.model->viewReady() && rowWith(t.model->terminal(), QStringLiteral("ann@box:")) >= 0;
        }, 15000));
        const auto inject = [&](const QJsonObject &evt) {
            QJsonObject e = evt;
            e[QStringLiteral("name")] = QStringLiteral("terminal_response");
            e[QStringLiteral("terminal_id")] = 1;
            m_control({{"op", "inject_event"}, {"session", t.ffi->sessionId}, {"event", e}});
        };
        const auto reports = [&] {
            int n = 0;
            for (const QString &s : inputsOf(t.ffi->sessionId))
                n += s.endsWith(QLatin1Char('R')) && s.startsWith(QStringLiteral("\x1b["));
            return n;
        };
        inject({{"type", "opened"}, {"success", true}, {"replay_terminal_output", true}});
        inject({{"type", "data"}, {"data", QString::fromLatin1(QByteArray("\x1b[6n").toBase64())}});
        w.barrier();
        QTest::qWait(50);
        w.barrier();
        QCOMPARE(reports(), 0);
        inject({{"type", "data"}, {"data", QString::fromLatin1(QByteArray("\x1b[6n").toBase64())}});
        QVERIFY(QTest::qWaitFor([&] { return reports() == 1; }, 10000));
    }

    // After a drop and a reconnect the model reopens the same shell, and
    // the output made meanwhile appears once.
    void reconnectKeepsTheShell()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        const QString peer = addPeer();
        Terminal t = open(w, peer);
        QuillonTerminal &term = t.model->terminal();
        QVERIFY(QTest::qWaitFor([&] { return t.model->opened() && rowWith(term, QStringLiteral("ann@box:")) >= 0; }, 15000));
        enter(term, QStringLiteral("echo pid=$$"));
        QString pidLine;
        QVERIFY(QTest::qWaitFor([&] {
            for (int r = 0; r < term.rows(); ++r) {
                if (term.screenText(r).startsWith(QStringLiteral("pid=")))
                    pidLine = term.screenText(r);
            }
            return !pidLine.isEmpty();
        }, 15000));
        enter(term, QStringLiteral("sleep 0.3; echo away-$((40+2))"));
        m_control({{"op", "drop"}, {"session", t.ffi->sessionId}});
        QVERIFY(QTest::qWaitFor([&] {
            return m_control({{"op", "terminals"}, {"session", t.ffi->sessionId}})[QStringLiteral("terminals")][0][QStringLiteral("replay_bytes")].toInt() >= 9;
        }, 15000));
        await(w.core().sessionReconnect(t.ffi->sessionId, false));
        QVERIFY(QTest::qWaitFor([&] { return rowWith(term, QStringLiteral("away-42")) >= 0; }, 15000));
        enter(term, QStringLiteral("echo pid=$$"));
        QVERIFY(QTest::qWaitFor([&] {
            int n = 0;
            for (int r = 0; r < term.rows(); ++r)
                n += term.screenText(r) == pidLine;
            return n == 2;
        }, 15000));
        int aways = 0;
        for (int r = 0; r < term.rows(); ++r)
            aways += term.screenText(r) == QStringLiteral("away-42");
        QCOMPARE(aways, 1);
    }
};

TAVELIN_TEST(TstTerminalFilter)
TAVELIN_TEST(TstQuillonTerminal)
TAVELIN_TEST(TstTerminalModel)
#include "tst_terminal.moc"
