// Remote terminals: the stream filter and the emulator fed in pieces, and
// the terminal model over a terminal session of the stand-in core, whose
// peers run real shells in pseudo-terminals.
#include "../session/session_fixture.h"
#include "log_capture.h"
#include "test_main.h"

#include "session/basic_models.h"
#include "terminal/quillon_terminal.h"
#include "terminal/terminal_clipboard.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_stream_filter.h"
#include "terminal/terminal_view.h"
#include "ui/clipboard_access.h"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QWheelEvent>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cmath>

using namespace quillon::terminal;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

// Feeds bytes in pieces of the given sizes, round and round.
template<typename Sink>
void feed(const QByteArray &bytes, const QList<int> &pieces, Sink &&sink)
{
    // The sizes are taken in turn and start over: 7 bytes with {1, 2, 3} go out as 1, 2, 3 and 1,
    // the last piece being cut to what is left. The list needs an entry, and the entries must be
    // positive, or the loop would not move on.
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
    // Looks at the screen alone, not at the scrollback, and takes the topmost match. A command's
    // own echo matches too, which is why the shell tests print things like before-$((1+1)) and
    // wait for "before-2": that text can come from the output but not from the typed line.
    for (int r = 0; r < t.rows(); ++r) {
        if (t.screenText(r).contains(text))
            return r;
    }
    return -1;
}

// The screen row showing exactly this text, or -1.
int exactRow(const QuillonTerminal &t, const QString &text)
{
    // The whole row must be equal, so a command echoed after the prompt does not count: "echo
    // copy-me" behind "ann@box:" is passed over, and the row "copy-me" that it prints is found.
    for (int r = 0; r < t.rows(); ++r) {
        if (t.screenText(r) == text)
            return r;
    }
    return -1;
}

// The shell's whole prompt is on the screen, the cursor right after it: the
// shell says nothing more until it is given a line. ("ann@box:" alone may
// be the first piece of a prompt whose rest is still on its way.)
bool promptWaits(const QuillonTerminal &t)
{
    // The prompt ends in "$" and a space. The row's text stops at the "$", so with a text of n
    // characters the cursor waits in column n + 1; that extra column shows that the last byte of
    // the prompt has come too.
    const QString line = t.screenText(t.cursorRow());
    return line.startsWith(QStringLiteral("ann@box:")) && line.endsWith(QLatin1Char('$')) && t.cursorColumn() == line.size() + 1;
}

// A command line as a user gives it: pasted, then Enter.
void enter(QuillonTerminal &t, const QString &command)
{
    // Enter goes as a key of its own. Inside the pasted text it would land between the paste
    // brackets when the program has asked for them, and the shell would take it as text instead of
    // running the line.
    t.paste(command);
    t.keyInput(TerminalKey::enter);
}

QString screen(const QuillonTerminal &t)
{
    // One string for the whole screen, used as the message when a wait fails and to compare the
    // screen before and after an erase.
    QStringList rows;
    for (int r = 0; r < t.rows(); ++r)
        rows << t.screenText(r);
    return rows.join(QLatin1Char('\n'));
}

} // namespace

// Tests the filter that stands before the parser. Most cases build it bare with its three
// callbacks in order: bytes passed on, a whole OSC with its oversized flag, and the report of an
// erased scrollback; an empty one means the case does not watch it. The status requests go through
// a full emulator instead, because there the answer comes partly from the filter and partly from
// the parser behind it.
class TstTerminalFilter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An OSC reaches its hook whole, however it was cut, and never the parser.
    void oscWholeAcrossWrites_data()
    {
        // In each stream "a" stands before the OSC and "z" after it, so that the test can see both
        // that nothing of the string leaks into the text and that the text goes on right after the
        // terminator. The payload excludes the introducer and the terminator.
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("BEL") << QByteArray("a\x1b]52;c;aGVsbG8=\x07z") << QByteArray("52;c;aGVsbG8=");
        // The payload holds a three-byte character, so the small pieces also cut inside it. Its
        // bytes have the high bit set like the 8-bit controls, and must still come through as
        // data.
        QTest::newRow("7-bit ST") << QByteArray("a\x1b]0;title \xe4\xb8\xad\x1b\\z") << QByteArray("0;title \xe4\xb8\xad");
        // C2 9D and C2 9C are the UTF-8 forms of U+009D, which opens an OSC, and U+009C, which
        // ends it. The literal is split after \x9d because the 2 that follows would otherwise be
        // read as part of the hex escape.
        QTest::newRow("8-bit introducer and ST in UTF-8") << QByteArray("a\xc2\x9d" "2;t\xe4\xb8\xad\xc2\x9cz") << QByteArray("2;t\xe4\xb8\xad");
    }
    void oscWholeAcrossWrites()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QByteArray, payload);
        // A new filter for each size, so no state is carried from one cut to the next. With size 1
        // every boundary in the stream is tried; the larger sizes put the introducer and the
        // terminator both whole and halved across writes.
        for (int piece = 1; piece <= 7; ++piece) {
            QByteArray passed;
            QList<QByteArray> oscs;
            TerminalStreamFilter filter({[&](const char *d, std::size_t n) { passed.append(d, qsizetype(n)); },
                                         [&](const QByteArray &p, bool oversized) {
                                             // A failed check returns from this callback, not from
                                             // the test. The payload is then not recorded, so the
                                             // comparison after the feed fails as well.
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
        // The middle callback is left empty, since this stream has no OSC; the third one counts
        // the erase reports.
        TerminalStreamFilter filter({[&](const char *d, std::size_t n) { passed.append(d, qsizetype(n)); }, {}, [&] { ++erased; }});
        // The digits mark the text between the strings. The PM ends with BEL, the others with ESC
        // and a backslash. The literal is split after \x07 since the digit 3 would otherwise join
        // the hex escape.
        const QByteArray stream("1\x1b_apc\x1b\\2\x1b^pm\x07" "3\x1bXsos\x1b\\4\x1bP$qm\x1b\\5\x1b[3J6\x1b[2J");
        feed(stream, {1, 2, 3}, [&](const QByteArray &b) { filter.write(b.constData(), std::size_t(b.size())); });
        // The digits 1 to 4 close up where the three dropped strings were. The erase is passed on
        // as well as reported, so the parser still sees it; CSI 2 J passes too, but does not count
        // as an erase of the scrollback.
        QCOMPARE(passed, QByteArray("1234\x1bP$qm\x1b\\5\x1b[3J6\x1b[2J"));
        QCOMPARE(erased, 1);
    }

    void modes_data()
    {
        // The expected numbers are the DEC private mode numbers themselves, since the filter's two
        // enumerations are compared as integers; 0 stands for no tracking and for the normal
        // report format.
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("mouse");
        QTest::addColumn<int>("report");
        QTest::newRow("set") << QByteArray("\x1b[?1002h\x1b[?1006h") << 1002 << 1006;
        // Both settings in one sequence: each parameter must be applied, not just the first or the
        // last.
        QTest::newRow("one sequence") << QByteArray("\x1b[?1000;1015h") << 1000 << 1015;
        // Tracking is one value and not a flag per mode: 1003 replaces 9, and nothing of the
        // earlier mode is left to come back to.
        QTest::newRow("x10 then any") << QByteArray("\x1b[?9h\x1b[?1003h\x1b[?1005h") << 1003 << 1005;
        QTest::newRow("reset") << QByteArray("\x1b[?1002h\x1b[?1006h\x1b[?1002l\x1b[?1006l") << 0 << 0;
        // Since there is one value, a reset clears it even when it names a tracking mode other
        // than the one set: 1002 set and 1000 reset leaves 0.
        QTest::newRow("reset of another tracking mode ends tracking") << QByteArray("\x1b[?1002h\x1b[?1000l") << 0 << 0;
        QTest::newRow("reset of mode 9 ends any-event tracking") << QByteArray("\x1b[?1003h\x1b[?9l") << 0 << 0;
        // The format follows the same rule on its own: resetting 1015 clears 1006, while the
        // tracking mode 1000 stays as it was.
        QTest::newRow("reset of another format gives the normal one") << QByteArray("\x1b[?1000h\x1b[?1006h\x1b[?1015l") << 1000 << 0;
        // A full reset clears both values. The literal is split because "c" is a hex digit and
        // would become part of the escape before it.
        QTest::newRow("RIS") << QByteArray("\x1b[?1002h\x1b[?1006h\x1b" "c") << 0 << 0;
        QTest::newRow("DECSTR") << QByteArray("\x1b[?1003h\x1b[?1015h\x1b[!p") << 0 << 0;
        QTest::newRow("C1 CSI in UTF-8") << QByteArray("\xc2\x9b?1001h") << 1001 << 0;
    }
    void modes()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, mouse);
        QFETCH(int, report);
        // The passed bytes are thrown away: the modes are read from the filter itself, with no
        // parser behind it.
        TerminalStreamFilter filter({[](const char *, std::size_t) {}, {}, {}});
        // One byte at a time, so that the filter must keep its place in the sequence between the
        // parameter digits and across the final letter.
        feed(stream, {1}, [&](const QByteArray &b) { filter.write(b.constData(), std::size_t(b.size())); });
        QCOMPARE(int(filter.mouseMode()), mouse);
        QCOMPARE(int(filter.reportMode()), report);
    }

    // Status requests the parser knows reach it; the others are answered
    // "invalid" here and never reach it (it crashed on them).
    void statusRequests_data()
    {
        // In the answers, ESC P 0 $ r means an invalid request and ESC P 1 $ r a valid one,
        // followed by the setting as it stands.
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("unknown setting") << QByteArray("\x1bP$qh\x1b\\") << QByteArray("\x1bP0$r\x1b\\");
        QTest::newRow("empty setting") << QByteArray("\x1bP$q\x1b\\") << QByteArray("\x1bP0$r\x1b\\");
        QTest::newRow("8-bit introducer") << QByteArray("\xc2\x90$qxy\x1b\\") << QByteArray("\x1bP0$r\x1b\\");
        QTest::newRow("graphic rendition") << QByteArray("\x1bP$qm\x1b\\") << QByteArray("\x1bP1$rm\x1b\\");
        QTest::newRow("scroll region") << QByteArray("\x1b[2;4r\x1bP$qr\x1b\\") << QByteArray("\x1bP1$r2;4r\x1b\\");
        // The parser skips a control inside the string and reads what is left.
        QTest::newRow("a control before the request") << QByteArray("\x1bP\x17$qh\x1b\\") << QByteArray("\x1bP0$r\x1b\\");
        // BEL ends an OSC but not this string. The request goes on to the ESC and backslash, and
        // what is left of the setting is one the parser does not know.
        QTest::newRow("a control inside the setting") << QByteArray("\x1bP$q\x07*\x1b\\") << QByteArray("\x1bP0$r\x1b\\");
        // The parser skips a high byte after an escape, and opens the string
        // at "P" whatever the intermediates before it.
        QTest::newRow("a high byte inside the escape") << QByteArray("\x1b\xaeP$qh\x1b\\") << QByteArray("\x1bP0$r\x1b\\");
        // "(" normally starts the choice of a character set; here the "P" after it must still be
        // seen as the start of a string, or the request would get past the filter unseen.
        QTest::newRow("an intermediate before the string") << QByteArray("\x1b(P$qh\x1b\\") << QByteArray("\x1bP0$r\x1b\\");
    }
    void statusRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QuillonTerminal t;
        // Columns and rows come first, then the width and height of a cell in pixels.
        t.resize(20, 5, 8, 16);
        QByteArray out;
        t.onOutput = [&](const QString &text) { out += text.toUtf8(); };
        // The added "z" shows that the terminal is out of the string afterwards: it has to appear
        // on the first row and not be swallowed as data. The pieces of 1 and 3 bytes cut the
        // request in several places.
        feed(request + "z", {1, 3}, [&](const QByteArray &b) { t.write(b); });
        QCOMPARE(out, answer);
        QVERIFY(t.screenText(0).endsWith(QLatin1Char('z')));
    }

    // An OSC longer than the limit is counted, not kept, and marked.
    void oversizedOsc()
    {
        QByteArray got;
        bool marked = false;
        // The callback stores both values, so after the terminator the test can look at the flag
        // and at how much of the payload was kept.
        TerminalStreamFilter filter({[](const char *, std::size_t) {}, [&](const QByteArray &p, bool o) { got = p, marked = o; }, {}});
        // Seven bytes: ESC, "]", "52", ";", "c" and ";". The string is left open, and the blocks
        // below continue it.
        filter.write("\x1b]52;c;", 7);
        const QByteArray block(1 << 20, 'A');
        // The loop runs once more when the count has just reached the limit, so the blocks alone
        // add up to more than kMaxOscBytes whether or not the limit is a multiple of 1 MiB.
        for (std::size_t sent = 0; sent <= TerminalStreamFilter::kMaxOscBytes; sent += std::size_t(block.size()))
            filter.write(block.constData(), std::size_t(block.size()));
        filter.write("\x07", 1);
        QVERIFY(marked);
        // The payload is cut exactly at the limit and still delivered, with the mark set, so that
        // the receiver can tell a cut request from a complete one.
        QCOMPARE(std::size_t(got.size()), TerminalStreamFilter::kMaxOscBytes);
    }
};

// OSC 52 clipboard writes through the emulator with recording callbacks,
// the permission rule and the consent notice's coordinator.
class TstTerminalClipboard : public QObject
{
    Q_OBJECT

    using Permission = TerminalClipboardWritePermission;

    // An emulator whose clipboard callbacks write down what they were asked. The callbacks hold
    // the address of this object, so it must stay where it was built. The terminal is the last
    // member and therefore goes first, while the lists its callbacks fill still exist.
    struct Recorder
    {
        Permission permission = Permission::allowed;
        bool refuse = false; // the clipboard writer fails
        int asked = 0;
        QStringList writes;
        QStringList blocked;
        QStringList succeeded;
        QString output; // what the emulator answered the program
        std::unique_ptr<QuillonTerminal> terminal;

        Recorder()
        {
            QuillonTerminal::Hooks hooks;
            // Read at the time of each request, so a test can change the permission after the
            // terminal was built.
            hooks.clipboardPermission = [this] {
                ++asked;
                return permission;
            };
            // The return value tells the emulator whether the clipboard took the text. With refuse
            // set nothing is recorded here, and the emulator has to turn to the blocked callback.
            hooks.clipboardWriter = [this](const QString &text) {
                if (!refuse)
                    writes << text;
                return !refuse;
            };
            hooks.clipboardBlocked = [this](const QString &text) { blocked << text; };
            hooks.clipboardSucceeded = [this](const QString &text) { succeeded << text; };
            terminal = std::make_unique<QuillonTerminal>(std::move(hooks));
            terminal->onOutput = [this](const QString &text) { output += text; };
            terminal->resize(80, 24, 8, 16);
        }
        // The parts are put together unchecked and ended with BEL, so a test can pass a wrong
        // selection or a broken payload on purpose.
        void osc(const QByteArray &selection, const QByteArray &data)
        {
            terminal->write(QByteArray("\x1b]52;") + selection + ';' + data + '\x07');
        }
    };

    // The coordinator is a template over whatever identifies the place a write came from. A number
    // that can be compared is enough here; two equal numbers are the same place.
    struct Source
    {
        int id = 0;
        bool operator==(const Source &) const = default;
    };
    using Coordinator = TerminalClipboardNoticeCoordinator<Source>;

    static QString joined(const LogCapture &log) { return log.lines().join(QLatin1Char('\n')); }

private Q_SLOTS:
    void osc52_data()
    {
        // Each row gives the sequence, the permission in force, what must reach the clipboard,
        // what must wait for consent, and a piece of the log line; an empty last column means that
        // no particular line is looked for.
        QTest::addColumn<QByteArray>("sequence");
        QTest::addColumn<int>("permission");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QStringList>("blocked");
        QTest::addColumn<QString>("logged");
        const int allowed = int(Permission::allowed), denied = int(Permission::denied), unconfigured = int(Permission::unconfigured);
        const QByteArray hello = QByteArray("hello").toBase64();
        const QStringList none;
        const QStringList helloText{QStringLiteral("hello")};
        QTest::newRow("c, BEL") << QByteArray("\x1b]52;c;" + hello + "\x07") << allowed << helloText << none << QString();
        // A missing selection counts as the clipboard: this row expects the same write as "c".
        QTest::newRow("empty selection, ST") << QByteArray("\x1b]52;;" + hello + "\x1b\\") << allowed << helloText << none << QString();
        QTest::newRow("p alone") << QByteArray("\x1b]52;p;" + hello + "\x07") << allowed << none << none
                                 << QStringLiteral("[QuillonTerminal] Ignored unsupported OSC 52 selection");
        // A mixed list is taken in part: "c" lets the write through, and "p" gives a log line but
        // does not stop it.
        QTest::newRow("cp") << QByteArray("\x1b]52;cp;" + hello + "\x07") << allowed << helloText << none
                            << QStringLiteral("[QuillonTerminal] Ignored unsupported OSC 52 selections");
        // "x" is not a selection at all, so the command is malformed; "p" above is a known
        // selection that is not supported, and gets a different line. The letters are
        // case-sensitive, as the next row shows.
        QTest::newRow("x") << QByteArray("\x1b]52;x;" + hello + "\x07") << allowed << none << none
                           << QStringLiteral("[QuillonTerminal] Rejected malformed OSC 52 command");
        QTest::newRow("upper-case C") << QByteArray("\x1b]52;C;" + hello + "\x07") << allowed << none << none
                                      << QStringLiteral("[QuillonTerminal] Rejected malformed OSC 52 command");
        QTest::newRow("three parameters") << QByteArray("\x1b]52;c;" + hello + ";x\x07") << allowed << none << none
                                          << QStringLiteral("[QuillonTerminal] Rejected malformed OSC 52 command");
        QTest::newRow("no parameter") << QByteArray("\x1b]52\x07") << allowed << none << none
                                      << QStringLiteral("[QuillonTerminal] Rejected malformed OSC 52 command");
        // A "?" in place of the data asks for the clipboard's content. It is refused even when
        // writes are allowed, since an answer would hand the content to the program.
        QTest::newRow("query") << QByteArray("\x1b]52;c;?\x07") << allowed << none << none
                               << QStringLiteral("[QuillonTerminal] Rejected OSC 52 clipboard query");
        QTest::newRow("denied") << QByteArray("\x1b]52;c;" + hello + "\x07") << denied << none << none
                                << QStringLiteral("[QuillonTerminal] Rejected unauthorized OSC 52 write");
        // Without a decision by the user the write is held back, and the blocked callback gets the
        // decoded text, ready to be written once consent is given.
        QTest::newRow("unconfigured") << QByteArray("\x1b]52;c;" + hello + "\x07") << unconfigured << none << helloText
                                      << QStringLiteral("[QuillonTerminal] Blocked OSC 52 write pending consent");
        // The base64 is correct here, but the bytes FF and FE occur in no valid UTF-8. The write
        // is rejected as a whole instead of being made with replacement characters.
        QTest::newRow("invalid UTF-8") << QByteArray("\x1b]52;c;" + QByteArray("a\xff\xfe").toBase64() + "\x07") << allowed << none << none
                                       << QStringLiteral("[QuillonTerminal] Rejected malformed OSC 52 payload");
        QTest::newRow("not base64") << QByteArray("\x1b]52;c;aGV*bG8=\x07") << allowed << none << none
                                    << QStringLiteral("[QuillonTerminal] Rejected malformed OSC 52 payload");
        // An empty payload is a real write of an empty text: the list holds one empty string,
        // which is not the same as an empty list.
        QTest::newRow("empty payload") << QByteArray("\x1b]52;c;\x07") << allowed << QStringList{QString()} << none << QString();
        // The byte order mark EF BB BF must arrive as U+FEFF at the front of the text; a decoder
        // that strips it would change what the program asked to copy.
        QTest::newRow("UTF-8 with BOM kept") << QByteArray("\x1b]52;c;" + QByteArray("\xef\xbb\xbfz\xe4\xb8\xad").toBase64() + "\x07")
                                             << allowed << QStringList{QChar(0xFEFF) + QStringLiteral("z\u4e2d")} << none << QString();
        QTest::newRow("another OSC") << QByteArray("\x1b]2;title\x07") << allowed << none << none << QString();
    }
    // Each request is checked in turn; only a well-formed, allowed write of
    // the clipboard selection reaches the writer, and nothing is answered.
    void osc52()
    {
        QFETCH(QByteArray, sequence);
        QFETCH(int, permission);
        QFETCH(QStringList, writes);
        QFETCH(QStringList, blocked);
        QFETCH(QString, logged);
        Recorder r;
        r.permission = Permission(permission);
        // Capturing starts before the feed, because the lines are logged while the sequence is
        // being handled.
        LogCapture log;
        // The text "after" follows the sequence directly. Its place at the start of row 0 later
        // proves that no part of the command, accepted or not, was printed.
        feed(sequence + "after", {3, 5}, [&](const QByteArray &b) { r.terminal->write(b); });
        QCOMPARE(r.writes, writes);
        // The success callback gets the same texts as the writer, because the writer refuses
        // nothing in this test.
        QCOMPARE(r.succeeded, writes);
        QCOMPARE(r.blocked, blocked);
        QVERIFY(r.output.isEmpty());
        QCOMPARE(r.terminal->screenText(0), QStringLiteral("after"));
        if (!logged.isEmpty())
            QVERIFY2(joined(log).contains(logged), qPrintable(joined(log)));
        const QStringList clipboardLines = log.lines().filter(QStringLiteral("[QuillonTerminal]"));
        // One request gives at most one line, so a rejected command is not reported a second time
        // by a later check.
        QVERIFY2(clipboardLines.size() <= 1, qPrintable(clipboardLines.join(QLatin1Char('\n'))));
    }

    // A write the clipboard refuses becomes a request for the user.
    void refusedWriteAsksForInteraction()
    {
        Recorder r;
        // The permission stays "allowed": the request passes every check and fails at the last
        // step, in the writer.
        r.refuse = true;
        LogCapture log;
        r.osc("c", QByteArray("x").toBase64());
        QVERIFY(r.succeeded.isEmpty());
        // The text is handed on to the blocked callback and not lost, so the user can finish the
        // write with a click.
        QCOMPARE(r.blocked, QStringList{QStringLiteral("x")});
        QVERIFY(joined(log).contains(QStringLiteral("[QuillonTerminal] OSC 52 clipboard write requires interaction")));
    }

    // The base64 limit is checked before decoding, the byte limit after; a
    // payload past the filter's limit is cut there and rejected.
    void payloadLimits()
    {
        Recorder r;
        {
            LogCapture log;
            // One character over the limit of the encoded text. The length is looked at before
            // anything is decoded, so a huge payload costs no decoding.
            r.osc("c", QByteArray(QuillonTerminal::kMaxClipboardPayload + 1, 'A'));
            QVERIFY(r.writes.isEmpty());
            QVERIFY(joined(log).contains(QStringLiteral("[QuillonTerminal] Rejected oversized OSC 52 payload")));
            QVERIFY(!joined(log).contains(QStringLiteral("malformed"))); // the payload has a bad length: not decoded
        }
        {
            // Exactly the limit of decoded bytes is still accepted: the limit is the largest
            // allowed size, not the first refused one.
            const QByteArray bytes(QuillonTerminal::kMaxClipboardBytes, 'a');
            r.osc("c", bytes.toBase64());
            QCOMPARE(r.writes.size(), 1);
            QCOMPARE(r.writes.first().size(), QuillonTerminal::kMaxClipboardBytes);
        }
        {
            LogCapture log;
            // The sequence is opened in one write, filled by the blocks and ended in another, so
            // it grows past the filter's own limit before the clipboard code sees any of it.
            r.terminal->write(QByteArray("\x1b]52;0123456c;"));
            const QByteArray block(1 << 20, 'A');
            for (qsizetype sent = 0; sent <= qsizetype(TerminalStreamFilter::kMaxOscBytes); sent += block.size())
                r.terminal->write(block);
            r.terminal->write(QByteArray("\x07"));
            // Still the one write of the block above, since the recorder is shared by the three
            // parts; the cut payload added none.
            QCOMPARE(r.writes.size(), 1);
            QVERIFY(joined(log).contains(QStringLiteral("[QuillonTerminal] Rejected oversized OSC 52 payload")));
        }
    }

    // Output written while replaying takes no clipboard write.
    void replayedWritesAreDropped()
    {
        bool replaying = true;
        QStringList writes;
        QuillonTerminal::Hooks hooks;
        // Permission is given outright, so that the replay state is the one reason left for a
        // write not to happen.
        hooks.clipboardPermission = [] { return Permission::allowed; };
        hooks.clipboardWriter = [&](const QString &text) {
            writes << text;
            return true;
        };
        // The callback reads the flag at each request; changing the variable below is enough to
        // end the replay.
        hooks.replaying = [&] { return replaying; };
        QuillonTerminal t(std::move(hooks));
        LogCapture log;
        const QByteArray osc = "\x1b]52;c;" + QByteArray("old").toBase64() + "\x07";
        t.write(osc);
        QVERIFY(writes.isEmpty());
        QVERIFY(joined(log).contains(QStringLiteral("[QuillonTerminal] Dropped OSC 52 write in replayed output")));
        replaying = false;
        // The very same bytes are sent again. That they are written now shows that the drop hung
        // on the replay state and not on the sequence.
        t.write(osc);
        QCOMPARE(writes, QStringList{QStringLiteral("old")});
    }

    void permission_data()
    {
        // Rows in the order of the rule: a refusing peer settles it whatever the option says; then
        // "Y" allows, with or without a prompt; an empty option is open only when the user can be
        // asked; what remains is denied.
        QTest::addColumn<bool>("peerAllows");
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("canPrompt");
        QTest::addColumn<int>("result");
        QTest::newRow("peer refuses, Y") << false << QStringLiteral("Y") << true << int(Permission::denied);
        QTest::newRow("peer refuses, empty") << false << QString() << true << int(Permission::denied);
        QTest::newRow("Y without prompt") << true << QStringLiteral("Y") << false << int(Permission::allowed);
        QTest::newRow("Y with prompt") << true << QStringLiteral("Y") << true << int(Permission::allowed);
        QTest::newRow("empty with prompt") << true << QString() << true << int(Permission::unconfigured);
        QTest::newRow("empty without prompt") << true << QString() << false << int(Permission::denied);
        QTest::newRow("N") << true << QStringLiteral("N") << true << int(Permission::denied);
        // The value must be "Y" itself: "yes" is treated like any other text and denies.
        QTest::newRow("other value") << true << QStringLiteral("yes") << true << int(Permission::denied);
    }
    void permission()
    {
        QFETCH(bool, peerAllows);
        QFETCH(QString, option);
        QFETCH(bool, canPrompt);
        QFETCH(int, result);
        // The function takes the option first, then whether the user can be asked, then the peer's
        // permission; the table's columns stand in another order.
        QCOMPARE(int(terminalClipboardWritePermission(option, canPrompt, peerAllows)), result);
    }

    // A user who cannot configure the option gets a notice only for a write
    // that already is allowed (and failed).
    void canHandleRequests()
    {
        // The first argument tells whether the user can change the option. If so, a notice makes
        // sense for any value; if not, it does so for "Y" alone, where a click can finish the
        // write and no setting has to change.
        QVERIFY(canHandleTerminalClipboardWriteRequest(true, QString()));
        QVERIFY(canHandleTerminalClipboardWriteRequest(true, QStringLiteral("N")));
        QVERIFY(canHandleTerminalClipboardWriteRequest(false, QStringLiteral("Y")));
        QVERIFY(!canHandleTerminalClipboardWriteRequest(false, QString()));
        QVERIFY(!canHandleTerminalClipboardWriteRequest(false, QStringLiteral("N")));
    }

    // Idle -> asking: the first blocked write is shown; a second one from
    // anywhere replaces it with the same question; a refused source, an
    // "N" and a busy notice record nothing.
    void coordinatorRecords()
    {
        // One coordinator goes through the whole life of a notice, so the steps below depend on
        // each other and on their order. The counter follows the listener and separates the
        // changes that are announced from those that are not.
        Coordinator c;
        int notified = 0;
        c.listen([&] { ++notified; });
        const auto yes = [](const Source &) { return true; };
        const auto no = [](const Source &) { return false; };

        // With the refused source, and then with the option "N", nothing is recorded: no notice is
        // returned and none becomes visible.
        QVERIFY(!c.recordBlocked(no, QString(), Source{1}, QStringLiteral("a")));
        QVERIFY(!c.recordBlocked(yes, QStringLiteral("N"), Source{1}, QStringLiteral("a")));
        QVERIFY(!c.visible());

        // A result comes back for the write that opens the notice. The later replacement returns
        // none, so the caller does not put up a second notice for it.
        const auto shown = c.recordBlocked(yes, QString(), Source{1}, QStringLiteral("a"));
        QVERIFY(shown);
        QVERIFY(shown->asksPermission);
        QVERIFY(c.visible() && !c.busy() && c.actionsEnabled());

        // Another tab's write while asking: current, still asking for consent.
        QVERIFY(!c.recordBlocked(yes, QStringLiteral("Y"), Source{2}, QStringLiteral("b")));
        // The newer request has taken the place of the old one, with its source and its text,
        // although the call returned nothing. The question stays one of consent even though the
        // option passed this time was "Y".
        QCOMPARE(c.current()->source, Source{2});
        QCOMPARE(c.current()->text, QStringLiteral("b"));
        QVERIFY(c.current()->asksPermission);
        // Looking up by source finds the current request or nothing; the replaced request of
        // source 1 is not kept anywhere.
        QVERIFY(!c.currentForSource(Source{1}));
        QCOMPARE(c.currentForSource(Source{2})->text, QStringLiteral("b"));
        // Recording does not call the listener, neither for the first request nor for the
        // replacement.
        QCOMPARE(notified, 0);

        // Working: writes are dropped and a second claim gets nothing.
        const auto claimed = c.claimCurrentAction();
        // Claiming hands the current request to one caller and makes the notice busy, which
        // switches its buttons off until the action is released.
        QVERIFY(claimed && c.busy() && !c.actionsEnabled());
        QCOMPARE(notified, 1);
        QVERIFY(!c.claimCurrentAction());
        QVERIFY(!c.recordBlocked(yes, QString(), Source{3}, QStringLiteral("c")));
        QCOMPARE(c.current()->text, QStringLiteral("b"));

        // Back to asking, then closing.
        c.releaseAction();
        QVERIFY(c.actionsEnabled());
        QCOMPARE(notified, 2);
        // The second release finds nothing claimed and must not call the listener again; the count
        // stays at 2.
        c.releaseAction();
        QCOMPARE(notified, 2);
        // Closing makes the notice busy as well, so no action can start while it goes away.
        QVERIFY(c.beginClose());
        QVERIFY(c.busy() && !c.actionsEnabled());
        QCOMPARE(notified, 3);
        // Clearing returns to idle without a call to the listener. After it there is nothing left
        // to close or to claim, and both calls say so.
        c.clear();
        QVERIFY(!c.visible() && !c.busy() && !c.current());
        QCOMPARE(notified, 3);
        QVERIFY(!c.beginClose());
        QVERIFY(!c.claimCurrentAction());

        // From idle with "Y": the request only needs a click.
        const auto click = c.recordBlocked(yes, QStringLiteral("Y"), Source{4}, QStringLiteral("d"));
        // Started from idle, the option "Y" does decide the wording: consent was given earlier,
        // and the write just needs the user's action.
        QVERIFY(click && !click->asksPermission);
    }

    void eraseScrollback_data()
    {
        // The last column is what the history holds after the erase. In the alternate screen it is
        // the main buffer's, which must stay: 1000 lines less the 24 on the screen are 976.
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("alternate");
        QTest::addColumn<int>("historyAfter");
        QTest::newRow("1000 lines") << 1000 << false << 0;
        QTest::newRow("20 lines") << 20 << false << 0;
        QTest::newRow("alternate screen") << 1000 << true << 1000 - 24;
    }
    // CSI 3 J leaves the active buffer's screen rows, which stay as they
    // were; anchors on erased lines are gone; the main buffer's lines stay
    // while the alternate screen is shown.
    void eraseScrollback()
    {
        QFETCH(int, lines);
        QFETCH(bool, alternate);
        QFETCH(int, historyAfter);
        QuillonTerminal t;
        t.resize(40, 24, 8, 16);
        // Taken before any output, so it marks the line that will be the oldest once the others
        // have pushed it up.
        const TerminalAnchor oldest = t.anchorAt(0, 0);
        // The line break comes before each line except the first, so the last line is on the
        // bottom row with no empty row under it: 1000 lines leave exactly 976 above a 24-row
        // screen.
        for (int i = 0; i < lines; ++i)
            t.write(QByteArray(i ? "\r\n" : "") + "line " + QByteArray::number(i));
        // The line at the top of the screen now. With 1000 lines it is far from the oldest one and
        // has to survive the erase; the other anchor must not.
        const TerminalAnchor first = t.anchorAt(0, 0);
        t.write(QByteArray("\x1b[10A")); // the screen's first row is not the oldest line below
        if (alternate)
            t.write(QByteArray("\x1b[?1049h\x1b[Hvim"));
        const QString before = screen(t);
        const int history = t.historyLines();
        // With 20 lines nothing has scrolled off, and the history is 0 from the start.
        QCOMPARE(history, std::max(0, lines - 24));
        t.write(QByteArray("\x1b[3J"));
        QCOMPARE(t.historyLines(), historyAfter);
        // The scrollable view is made of the history and the 24 screen rows, whichever screen is
        // shown.
        QCOMPARE(t.viewLines(), historyAfter + 24);
        QCOMPARE(screen(t), before);
        if (alternate) {
            t.write(QByteArray("\x1b[?1049l"));
            // Back in the main buffer the history is whole again: the erase was meant for the
            // alternate screen, which has none of its own.
            QCOMPARE(t.historyLines(), history);
        } else if (lines > 24) {
            // Checked for more than 24 lines only, since with 20 the first line is still on the
            // screen and its anchor stays good.
            QVERIFY(!t.absoluteRow(oldest));
            QVERIFY(t.absoluteRow(first)); // a screen line
        }
    }
};

// Tests the emulator alone, without a session or a view: bytes go in through write, and the
// screen, the cursor, the scrollback and the output callback are looked at afterwards.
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
        // By cells: "red " fills 0 to 3, the first wide character 4 and 5, the second 6 and 7, the
        // space 8, "e" with its accent 9 and "!" 10. That leaves the cursor in column 11.
        const TerminalLine &line = t.screenLine(0);
        QCOMPARE(line.cells[4].ch, U'\u4e2d');
        QCOMPARE(line.cells[4].width, 2);
        // The second half of a wide character is a cell of width 0, so code that walks the cells
        // can tell it from a blank.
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
        // The cursor is on the second row by now, and the anchor marks "one" on the row above it.
        const TerminalAnchor anchor = t.anchorAt(0, 1);
        t.write(QByteArray("two\r\nthree\r\nfour\r\nfive"));
        // Five lines on a three-row screen: "one" and "two" have gone to the scrollback.
        QCOMPARE(t.scrollbackLines(), 2);
        QCOMPARE(QuillonTerminal::lineText(t.scrollbackLine(0)), QStringLiteral("one"));
        QCOMPARE(t.screenText(2), QStringLiteral("five"));
        // Absolute rows count from the oldest kept line, so the anchored line is row 0 although it
        // left the screen.
        QCOMPARE(t.absoluteRow(anchor), std::optional<int>(0));
        for (int i = 0; i < QuillonTerminal::kMaxLines; ++i)
            t.write(QByteArray("\r\nx"));
        // kMaxLines covers the scrollback and the screen together, which is why the three screen
        // rows are taken off.
        QCOMPARE(t.scrollbackLines(), QuillonTerminal::kMaxLines - 3);
        // The line has been dropped at the old end, and its anchor gives no row instead of
        // pointing at whatever line is there now.
        QCOMPARE(t.absoluteRow(anchor), std::nullopt);
    }

    // The alternate buffer has no scrollback and gives the main one back.
    void alternateBuffer()
    {
        QuillonTerminal t;
        t.resize(20, 4, 8, 16);
        t.write(QByteArray("shell$ vim\r\n"));
        // Five lines on four rows: the screen scrolls once and "editor" is lost, where the main
        // buffer would have kept it in the scrollback.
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
        // "ab" puts the cursor in column 3 of row 1. The OSC goes to its hook, the window report
        // 18 t stays unanswered, and 6 n gives the one answer, 1;3.
        u.write(QByteArray("ab\x1b]0;title\x07\x1b[18t\x1b[6n"));
        QCOMPARE(out, QStringList{QStringLiteral("\x1b[1;3R")});
        QCOMPARE(oscs, QList<QByteArray>{"0;title"});
        // Keys follow the program's modes: application cursor keys, bracketed paste.
        out.clear();
        // The same key is pressed before and after the program switches to application cursor
        // keys: first ESC [ A, then ESC O A. The paste comes after mode 2004 and is therefore put
        // in brackets.
        u.keyInput(TerminalKey::up);
        u.write(QByteArray("\x1b[?1h\x1b[?2004h"));
        u.keyInput(TerminalKey::up);
        u.paste(QStringLiteral("x"));
        QCOMPARE(out.join(QString()), QStringLiteral("\x1b[A\x1bOA\x1b[200~x\x1b[201~"));
    }

    // A resize with a scroll region or side margins that the program set
    // leaves a screen that scrolls as a whole, the cursor on it; also when
    // the resize comes in the middle of one of the program's sequences.
    void resizeWithMargins_data()
    {
        // Each setup leaves margins that no longer fit the new size, and the cursor in a place
        // that is gone or about to go.
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::newRow("region below the new last row") << QByteArray("\x1b[15;24r\x1b[24;1H") << 80 << 10;
        // In origin mode rows are counted from the top of the region: row 5 of the region 20 to 24
        // is screen row 24, which the 12-row screen does not have.
        QTest::newRow("region at the bottom, origin mode") << QByteArray("\x1b[20;24r\x1b[?6h\x1b[5;1H") << 80 << 12;
        // Mode 69 switches side margins on. Columns 50 to 60 lie wholly outside the new width of
        // 40, and so does the cursor in column 55.
        QTest::newRow("side margins right of the new width") << QByteArray("\x1b[?69h\x1b[50;60s\x1b[5;55H") << 40 << 24;
        // The last sequence is cut after "ESC [ 3" and the resize comes at that point. The test
        // later sends "2m", which completes it to an ordinary colour change.
        QTest::newRow("inside a sequence") << QByteArray("\x1b[15;24r\x1b[24;1H\x1b[3") << 80 << 10;
    }
    void resizeWithMargins()
    {
        QFETCH(QByteArray, setup);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QuillonTerminal t;
        t.resize(80, 24, 8, 16);
        t.write(setup);
        t.resize(columns, rows, 8, 16);
        if (setup.endsWith("[3"))
            t.write(QByteArray("2m")); // the size waited for the end of the sequence
        // Row 999 stands for the last row. The three lines then scroll the screen from its bottom,
        // and "last" is shifted by two inserted blanks and loses three cells: "  last" becomes
        // "ast". A leftover margin would stop the scroll or the shift.
        t.write(QByteArray("\x1b[999;1H") + QByteArray("line\r\n").repeated(3) + "last\r\x1b[2@\x1b[3P");
        QCOMPARE(t.columns(), columns);
        QCOMPARE(t.rows(), rows);
        // "ast" is on the last row with the three "line" rows above it, so the whole screen moved
        // up by one for each line break.
        QCOMPARE(t.screenText(rows - 1), QStringLiteral("ast"));
        QCOMPARE(t.screenText(rows - 2), QStringLiteral("line"));
        QCOMPARE(t.screenText(rows - 4), QStringLiteral("line"));
        QVERIFY(t.cursorRow() >= 0 && t.cursorRow() < t.rows());
        QVERIFY(t.cursorColumn() >= 0 && t.cursorColumn() < t.columns());
        // The region of a program that sets one again after the resize works as before.
        t.write(QByteArray("\x1b[2;3r\x1b[3;1Ha\r\nb\r\nc"));
        // The region is rows 2 and 3, with the cursor on row 3: "a" moves up and is pushed out by
        // "b", which in turn is pushed up by "c". Counted from 0, row 1 holds "b" and row 2 holds
        // "c".
        QCOMPARE(t.screenText(1), QStringLiteral("b"));
        QCOMPARE(t.screenText(2), QStringLiteral("c"));
    }

    // A shrink leaves the cursor on the screen, also at the right edge.
    void cursorStaysOnTheScreen()
    {
        QuillonTerminal t;
        t.resize(80, 24, 8, 16);
        // Writing in the bottom right cell leaves the cursor at the very edge, the place hardest
        // to keep when both sides shrink at once.
        t.write(QByteArray("\x1b[24;80Hx"));
        t.resize(10, 5, 8, 16);
        QVERIFY(t.cursorRow() >= 0 && t.cursorRow() < 5);
        QVERIFY(t.cursorColumn() >= 0 && t.cursorColumn() < 10);
    }

    // Redrawing an accented letter in place keeps no more marks than the
    // line has room for; inserting and deleting characters moves accents
    // with their letters, across a partial scroll too.
    void combiningMarks()
    {
        QuillonTerminal t;
        t.resize(20, 4, 8, 16);
        // The same cell is written 20,000 times. The marks of the overwritten letter must be given
        // up, or the line would gather 20,000 of them.
        t.write(QByteArray("\re\xcc\x81").repeated(20000));
        QCOMPARE(t.screenText(0), QString::fromUtf8("e\xcc\x81"));
        // Old marks may linger for a while, but the bound is two for each of the 20 columns.
        QVERIFY2(t.screenLine(0).marks.size() <= 40, qPrintable(QString::number(t.screenLine(0).marks.size())));
        // The row is cleared and gets two accented letters with a plain one between them, then two
        // blanks are inserted at its start. The accents must move with their letters and not stay
        // at the old columns. The literal is split because "b" is a hex digit.
        t.write(QByteArray("\r\x1b[Ka\xcc\x80" "be\xcc\x81\r\x1b[2@"));
        QCOMPARE(t.screenText(0), QString::fromUtf8("  a\xcc\x80" "be\xcc\x81"));
        // Takes away the two blanks and the first letter with its accent; the accent of the last
        // letter stays with it.
        t.write(QByteArray("\x1b[3P"));
        QCOMPARE(t.screenText(0), QString::fromUtf8("be\xcc\x81"));
        // Side margins make a scroll move cells from line to line.
        t.write(QByteArray("\x1b[?69h\x1b[1;10s\x1b[1;4r\x1b[4;1Hu\xcc\x88" "\x1b" "D"));
        QCOMPARE(t.screenText(2), QString::fromUtf8("u\xcc\x88"));
    }

    // A repeat (CSI b) repeats the last glyph; one with no glyph of a width
    // to repeat changes nothing and ends (the parser looped on it). C1
    // controls never move the cursor back.
    void repeatsAndC1Controls_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("column");
        // The count is of further copies: "b" was printed once and comes three times more.
        QTest::newRow("repeat") << QByteArray("ab\x1b[3b") << QStringLiteral("abbbb") << 5;
        // The count is in cells, not in characters: 4 cells hold two more wide glyphs, which makes
        // three in all and the cursor in column 6.
        QTest::newRow("repeat of a wide glyph") << QByteArray("\xe4\xb8\xad\x1b[4b") << QString::fromUtf8("\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad") << 6;
        // With nothing printed before it there is nothing to repeat; "z" then lands in the first
        // cell and shows that the parser went on.
        QTest::newRow("repeat before any glyph") << QByteArray("\x1b[3bz") << QStringLiteral("z") << 1;
        QTest::newRow("repeat after a lone mark") << QByteArray("\xcc\x81\x1b[3bz") << QStringLiteral("z") << 1;
        // The screen test fills the 8 columns with "E" without printing, so there is no last
        // glyph: the repeat does nothing, and "z" replaces the first "E".
        QTest::newRow("repeat after the screen test") << QByteArray("\x1b#8\x1b[H\x1b[3bz") << QStringLiteral("zEEEEEEE") << 1;
        // The control between them does not make the terminal forget the "a": three copies follow
        // the first, then "z".
        QTest::newRow("repeat after a C1 control") << QByteArray("a\xc2\x9c\x1b[3bz") << QStringLiteral("aaaaz") << 5;
        // C2 85 is the C1 control for a new line. It is dropped here, so "x" stays on the first
        // row.
        QTest::newRow("C1 control at a line's start") << QByteArray("\xc2\x85x") << QStringLiteral("x") << 1;
        QTest::newRow("C1 control in a line") << QByteArray("ab\xc2\x9cx") << QStringLiteral("abx") << 3;
        // The parser acts on a control inside a sequence and goes on with it.
        QTest::newRow("repeat with a control after its escape") << QByteArray("\x1b\x05\x7f[3bz") << QStringLiteral("z") << 1;
        // BEL stands inside the sequence, which still ends as a repeat of 3. The literal is split
        // so that the 3 does not join the hex escape.
        QTest::newRow("repeat with a control inside") << QByteArray("a\x1b[\x07" "3b") << QStringLiteral("aaaa") << 4;
        QTest::newRow("C1 control split by a control") << QByteArray("ab\xc2\x07\x85x") << QStringLiteral("abx") << 3;
        // The two bytes around the BEL belong to one character and must be joined again, so the
        // section sign shows and takes one cell.
        QTest::newRow("character split by a control") << QByteArray("a\xc2\x07\xa7") << QString::fromUtf8("a\xc2\xa7") << 2;
        // A character cut by an escape or by text shows as U+FFFD; a later
        // stray byte never completes it into a C1 control.
        QTest::newRow("character cut by text") << QByteArray("ab\xc2\x07W\x9cx") << QString::fromUtf8("ab\xef\xbf\xbdW\xef\xbf\xbdx") << 6;
        QTest::newRow("character cut by an escape") << QByteArray("ab\xc2\x1b" "7W\x9cx") << QString::fromUtf8("ab\xef\xbf\xbdW\xef\xbf\xbdx") << 6;
        QTest::newRow("8-bit sequence cut by a character") << QByteArray("\xc2\x9b" "1\xc2\x07W\x9cx") << QString::fromUtf8("1\xef\xbf\xbdW\xef\xbf\xbdx") << 5;
        // Inside a sequence a high byte ends it. The pair C2 9C is not taken for a control at this
        // point but shows as one U+FFFD before the "x".
        QTest::newRow("sequence ended by a high byte") << QByteArray("a\x1b[1\xc2\x9cx") << QString::fromUtf8("a\xef\xbf\xbdx") << 3;
        // The parser writes past its 16 parameters: such a sequence is dropped whole.
        QTest::newRow("sequence of 16 parameters") << (QByteArray("a\x1b[") + QByteArray(15, ';') + "1mz") << QStringLiteral("az") << 2;
        // After the dropped sequence the terminal still knows its last glyph, since the repeat
        // gives three more "a".
        QTest::newRow("sequence of 41 parameters") << (QByteArray("a\x1b[") + QByteArray(40, ';') + "6h\x1b[3bz") << QStringLiteral("aaaaz") << 5;
        QTest::newRow("colons count too") << (QByteArray("a\x1b[38") + QByteArray(20, ':') + "m\x07z") << QStringLiteral("az") << 2;
    }
    void repeatsAndC1Controls()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, text);
        QFETCH(int, column);
        // Once byte by byte and once in a single write, as every stream here is shorter than 64
        // bytes. Both ways have to give the same text and the same cursor.
        for (int piece : {1, 64}) {
            QuillonTerminal t;
            t.resize(8, 3, 8, 16);
            feed(stream, {piece}, [&](const QByteArray &b) { t.write(b); });
            QCOMPARE(t.screenText(0), text);
            QCOMPARE(t.cursorColumn(), column);
        }
    }

    // Arbitrary bytes in arbitrary pieces: no crash, the screen stays its size.
    void arbitraryBytes()
    {
        QuillonTerminal t;
        t.resize(30, 8, 8, 16);
        // A fixed start value makes each run send the same bytes, so a failure can be repeated.
        // The arithmetic is unsigned and wraps around by definition.
        uint32_t seed = 12345;
        auto next = [&] { return seed = seed * 1103515245 + 12345; };
        // Made of the bytes that begin, separate and end sequences, so that random picks often
        // form something the parser acts on. The length is given explicitly to leave out the
        // closing NUL.
        static const char symbols[] = "\x1b[]P_^X0123456789;?hlJmHc\x07\\\xc2\x9b\x9d\x9c\xe4\xb8\xad abc\r\n";
        const QByteArray alphabet(symbols, sizeof symbols - 1);
        for (int round = 0; round < 2000; ++round) {
            QByteArray bytes;
            const int n = int(next() % 64);
            // About a quarter are arbitrary bytes and the rest come from the alphabet. The shift
            // by 8 skips the lowest bits, which repeat quickly in a generator of this kind.
            for (int i = 0; i < n; ++i)
                bytes += (next() % 4 == 0) ? char(next() >> 8) : alphabet[int((next() >> 8) % uint32_t(alphabet.size()))];
            t.write(bytes);
            // At rounds 0, 500, 1000 and 1500 the size changes to 10 to 49 columns and 2 to 21
            // rows, often while a sequence is still open.
            if (round % 500 == 0)
                t.resize(10 + int(next() % 40), 2 + int(next() % 20), 8, 16);
        }
        QVERIFY(t.scrollbackLines() <= QuillonTerminal::kMaxLines);
        // Every line is as wide as the screen; a last line of another length would mean that a
        // resize missed it.
        QCOMPARE(int(t.screenLine(t.rows() - 1).cells.size()), t.columns());
    }
};

class TstTerminalModel : public QObject
{
    Q_OBJECT

    SimControl m_control;
    // Gives every peer of this class a new id, so nothing kept for an earlier one can reach a
    // later test.
    int m_next = 0;

    QString addPeer(const QJsonObject &extra = {})
    {
        const QString id = QString::number(430000000 + ++m_next);
        QJsonObject peer{{"id", id}, {"platform", "Linux"}, {"username", "ann"}, {"hostname", "box"}};
        // The extra fields come last and so can replace a default as well as add to them.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            peer[it.key()] = it.value();
        // Without the peer no later step means anything, so the run is stopped here and not left
        // to time out.
        if (!m_control.setPeers({peer}))
            qFatal("peer not taken");
        return id;
    }

    // The session and the model filed in it, kept together for as long as the test needs both.
    struct Terminal
    {
        std::shared_ptr<quillon::session::FFI> ffi;
        std::shared_ptr<TerminalModel> model;
    };

    // A terminal session with one model filed under id, opened by the peer info.
    Terminal open(TestWindow &w, const QString &peer, int id = 1, bool sized = true)
    {
        // The size is set before the model is registered, so the opening request already finds it.
        // With sized false the model is registered without one, as the test of the 24 by 80
        // default needs.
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
        // Each recorded call carries the typed text as its third argument; the list keeps the
        // order of the calls.
        QStringList out;
        for (const auto &e : m_control.entriesOf(QStringLiteral("session_send_terminal_input"), sessionId))
            out << e[QStringLiteral("args")].toArray().at(2).toString();
        return out;
    }

private Q_SLOTS:
    void init()
    {
        // The reset comes first, so that recording starts from a clean core; the journal and the
        // entries have to be switched on again for each test.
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
        // Both fields may come as text. The word is compared without regard to case, and "7" is
        // read as a number.
        QTest::newRow("texts") << QJsonObject{{"terminal_id", "7"}, {"success", "TRUE"}} << 7 << true << QString();
        QTest::newRow("missing") << QJsonObject{} << 0 << false << QStringLiteral("[TerminalModel] Event does not contain terminal_id");
        // Text that is no number gives the id 0 and a log line that quotes it; "yes" is not "true"
        // and counts as a failure.
        QTest::newRow("text not a number") << QJsonObject{{"terminal_id", "x1"}, {"success", "yes"}} << 0 << false
                                           << QStringLiteral("[TerminalModel] Failed to parse terminal_id as integer: x1. Expected a numeric string.");
        // A boolean is not taken for an id, nor the number 1 for a success, although both could be
        // converted.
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
        // The session picks the model for an event with a function of its own. If the two readings
        // differed, an event could go to one terminal while its model believed it was for another.
        QCOMPARE(quillon::session::terminalIdFromEvent(evt), id); // the session's router agrees
        if (!logged.isEmpty())
            QVERIFY2(log.lines().join(QLatin1Char('\n')).contains(logged), qPrintable(log.lines().join(QLatin1Char('\n'))));
        // Just the row with a number for success logs this second complaint.
        if (evt.value(QLatin1String("success")).isDouble())
            QVERIFY(log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("[TerminalModel] Unexpected success type: int, value: 1. Expected bool or String.")));
    }

    // The data's own decoder gives what Qt's strict one gives, refusals too.
    void dataDecoding_data()
    {
        // The expected results are not written down: each text also goes through Qt's decoder, and
        // the two must agree on whether it is valid and on the bytes.
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("whole groups") << QStringLiteral("aGVsbG8gd29ybGQhIQ==");
        QTest::newRow("one padding") << QStringLiteral("aGVsbG8gd29ybGQh");
        QTest::newRow("unpadded") << QStringLiteral("aGVsbG8gd29ybGQ");
        // Five characters: after one full group a single one is left, which carries 6 bits and
        // cannot make a byte.
        QTest::newRow("a lone character") << QStringLiteral("aGVsb");
        QByteArray bytes;
        for (int i = 0; i < 256; ++i)
            bytes += char(i);
        // All 256 byte values, so that the bytes above 7F and the zero byte are covered too.
        QTest::newRow("every byte") << QString::fromLatin1(bytes.toBase64());
        QTest::newRow("padding inside") << QStringLiteral("aGk=aGk=");
        QTest::newRow("space") << QStringLiteral("aGVs bG8=");
        QTest::newRow("url alphabet") << QStringLiteral("aGVs-_8=");
        // Qt's side gets the text through Latin-1, where this character turns into "?", which
        // base64 does not have; the model's decoder sees the character itself and must refuse it
        // as well.
        QTest::newRow("outside Latin-1") << QStringLiteral("aGVs\u4e2dG8=");
        QTest::newRow("Latin-1 above ASCII") << QStringLiteral("aGVs\u00e9G8=");
    }
    void dataDecoding()
    {
        QFETCH(QString, text);
        // The option makes Qt stop at the first wrong character; by default it would skip it and
        // decode the rest.
        const auto expected = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        const std::optional<QByteArray> decoded = decodeTerminalData(text);
        QCOMPARE(decoded.has_value(), bool(expected));
        if (decoded)
            QCOMPARE(*decoded, *expected);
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
        // The new size has to travel to the pseudo-terminal: stty prints rows before columns, so
        // 100 by 30 comes back as "30 100".
        screenOf.resize(100, 30, 8, 16);
        // Typed key by key, the other way in besides paste. The octal codes are the UTF-8 bytes of
        // the two wide characters: the echoed command shows backslashes and digits, and the
        // characters themselves appear in the output alone.
        for (QChar c : QStringLiteral("stty size; printf 'red \\344\\270\\255\\346\\226\\207\\n'\r"))
            screenOf.charInput(c.unicode());
        QVERIFY2(QTest::qWaitFor([&] { return rowWith(screenOf, QStringLiteral("30 100")) >= 0; }, 15000), qPrintable(screen(screenOf)));
        QVERIFY(QTest::qWaitFor([&] { return rowWith(screenOf, QString::fromUtf8("red \xe4\xb8\xad\xe6\x96\x87")) >= 0; }, 15000));
        const int row = rowWith(screenOf, QString::fromUtf8("red \xe4\xb8\xad\xe6\x96\x87"));
        // "red " takes cells 0 to 3, so the first wide character begins in cell 4, and cell 5 is
        // its empty second half.
        QCOMPARE(screenOf.screenLine(row).cells[4].width, 2);
        QCOMPARE(screenOf.screenLine(row).cells[5].width, 0);
        // An alternate screen, and the earlier one back after it.
        enter(t.model->terminal(), QStringLiteral("printf '\\033[?1049h\\033[Halt-screen'; sleep 0.5; printf '\\033[?1049l'"));
        // The half second of sleep in the command keeps the alternate screen up long enough for
        // the polling to see it.
        QVERIFY(QTest::qWaitFor([&] { return screenOf.isAltBuffer() && rowWith(screenOf, QStringLiteral("alt-screen")) == 0; }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return !screenOf.isAltBuffer(); }, 15000));
        QVERIFY(rowWith(screenOf, QStringLiteral("30 100")) >= 0);
        int closed = 0;
        // Set after the shell has opened, so the count covers what follows the exit command.
        t.model->onTerminalClosed = [&] { ++closed; };
        enter(t.model->terminal(), QStringLiteral("exit 3"));
        // The model writes the end into the terminal itself, with the code the shell returned.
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
        // The commands run twice, in this emulator and in tmux at the same size, and the rows are
        // compared. tmux's plain capture has no colours, so those are checked against the pens
        // directly.
        TestWindow w(quillon::shell::DesktopType::terminal);
        const QString peer = addPeer();
        Terminal t = open(w, peer);
        QuillonTerminal &term = t.model->terminal();
        QVERIFY(QTest::qWaitFor([&] { return t.model->opened() && rowWith(term, QStringLiteral("ann@box:")) >= 0; }, 15000));
        // The sum is worked out by the shell: "before-2" cannot match the echoed command, only its
        // output.
        enter(term, QStringLiteral("echo before-$((1+1))"));
        QVERIFY(QTest::qWaitFor([&] { return rowWith(term, QStringLiteral("before-2")) >= 0; }, 15000));
        // Started without a configuration file, so the user's own settings cannot change the
        // screen; rows past the end of the empty buffer show "~".
        enter(term, QStringLiteral("vim -u NONE -N"));
        QVERIFY2(QTest::qWaitFor([&] { return term.isAltBuffer() && term.screenText(1) == QStringLiteral("~"); }, 15000), qPrintable(screen(term)));
        QCOMPARE(rowWith(term, QStringLiteral("before-2")), -1);
        for (QChar c : QStringLiteral(":q"))
            term.charInput(c.unicode());
        term.keyInput(TerminalKey::enter);
        QVERIFY(QTest::qWaitFor([&] { return !term.isAltBuffer(); }, 15000));
        QVERIFY(rowWith(term, QStringLiteral("before-2")) >= 0);

        // The environment is emptied and set anew for ls, so the language and the terminal type
        // are the same in both runs and the layout can be compared.
        const QString command = QStringLiteral("env -i LANG=C.UTF-8 TERM=xterm-256color ls --color=always /usr; printf '\\033[38;5;196mR\\033[48;5;21mB\\033[0m\\n'");
        // The screen is cleared first so that the output begins on row 0, as it does in a new tmux
        // pane, where no prompt or typed command precedes it.
        enter(term, QStringLiteral("clear; ") + command + QStringLiteral("; echo done-$((2*3))"));
        QVERIFY(QTest::qWaitFor([&] { return rowWith(term, QStringLiteral("done-6")) >= 0; }, 15000));
        QTemporaryDir dir;
        const QString socket = dir.filePath(QStringLiteral("tmux"));
        // A server of its own: the socket is in the temporary folder and the configuration is
        // empty, so a tmux the user is running is neither seen nor changed.
        const auto tmux = [&](const QStringList &args) {
            QProcess p;
            p.start(QStringLiteral("tmux"), QStringList{QStringLiteral("-S"), socket, QStringLiteral("-f"), QStringLiteral("/dev/null")} + args);
            p.waitForFinished(10000);
            return QString::fromUtf8(p.readAllStandardOutput());
        };
        // 80 by 24 is the size open() gave the emulator. The sleep at the end keeps the pane alive
        // while its content is read.
        tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-x"), QStringLiteral("80"), QStringLiteral("-y"), QStringLiteral("24"),
              QStringLiteral("sh -c \"") + QString(command).replace(QLatin1Char('"'), QStringLiteral("\\\"")) + QStringLiteral("; echo done-$((2*3)); sleep 30\"")});
        QStringList reference;
        QVERIFY(QTest::qWaitFor([&] {
            // The capture is repeated until the final mark is there; an earlier one could hold
            // half of the listing.
            reference = tmux({QStringLiteral("capture-pane"), QStringLiteral("-p")}).split(QLatin1Char('\n'));
            return reference.contains(QStringLiteral("done-6"));
        }, 15000));
        tmux({QStringLiteral("kill-server")});
        const int done = int(reference.indexOf(QStringLiteral("done-6")));
        QVERIFY(done > 1);
        for (int r = 0; r <= done; ++r) {
            QString expected = reference[r];
            // Trailing blanks are taken off the reference, because screenText gives rows without
            // them.
            while (expected.endsWith(QLatin1Char(' ')))
                expected.chop(1);
            QCOMPARE(term.screenText(r), expected);
        }
        // The row before the mark holds the printf output: "R" in foreground 196, "B" with
        // background 21, and after the reset a cell with the default background.
        const TerminalLine &colours = term.screenLine(done - 1);
        QCOMPARE(term.screenText(done - 1), QStringLiteral("RB"));
        QCOMPARE(term.pen(colours.cells[0].pen).foreground, (TerminalColor{TerminalColor::Kind::indexed, 196}));
        QCOMPARE(term.pen(colours.cells[1].pen).background, (TerminalColor{TerminalColor::Kind::indexed, 21}));
        QCOMPARE(term.pen(colours.cells[2].pen).background, TerminalColor());
    }

    // The view's size when the terminal opens reaches the shell, also when
    // it changed while the open was under way.
    void sizeDuringOpeningReachesTheShell()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        const QString peer = addPeer();
        // The reply is held before the session is opened, so the open is sure to be under way when
        // the size changes.
        m_control({{"op", "hold_reply"}, {"operation", "session_open_terminal"}});
        Terminal t = open(w, peer);
        QVERIFY(QTest::qWaitFor([&] { return m_control.countOf(QStringLiteral("session_open_terminal"), t.ffi->sessionId) == 1; }, 15000));
        QuillonTerminal &term = t.model->terminal();
        // At this moment the request has gone out with 80 by 24, while the terminal does not count
        // as opened yet. The new size must not be lost between the two.
        term.resize(136, 34, 8, 16);
        QCOMPARE(m_control({{"op", "release_reply"}, {"operation", "session_open_terminal"}})[QStringLiteral("released")].toInt(), 1);
        QVERIFY(QTest::qWaitFor([&] { return t.model->opened() && rowWith(term, QStringLiteral("ann@box:")) >= 0; }, 15000));
        enter(term, QStringLiteral("stty size"));
        // The whole row is compared, so digits in some other line cannot pass for the answer.
        QVERIFY2(QTest::qWaitFor([&] { return exactRow(term, QStringLiteral("34 136")) >= 0; }, 15000), qPrintable(screen(term)));
    }

    // Typing before "opened" reaches the shell in order, right after it.
    void inputBeforeOpenedGoesOutInOrder()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        const QString peer = addPeer();
        Terminal t = open(w, peer);
        // No event has been handled since open() returned, so the terminal cannot be open yet and
        // the two pastes have to wait in the buffer.
        t.model->terminal().paste(QStringLiteral("ab"));
        t.model->terminal().paste(QStringLiteral("c"));
        QCOMPARE(t.model->bufferedInputs(), 2);
        QVERIFY(QTest::qWaitFor([&] { return t.model->opened(); }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return inputsOf(t.ffi->sessionId).size() == 2; }, 15000));
        // They go out as two calls in the order of typing, neither joined nor swapped, and the
        // buffer is empty afterwards.
        QCOMPARE(inputsOf(t.ffi->sessionId), (QStringList{QStringLiteral("ab"), QStringLiteral("c")}));
        QCOMPARE(t.model->bufferedInputs(), 0);
    }

    // A refused open shows the peer's message and keeps the typing.
    void refusedOpenKeepsInput()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        // This peer refuses terminals, so the open is answered with a failure.
        const QString peer = addPeer({{"terminal", false}});
        Terminal t = open(w, peer);
        t.model->terminal().paste(QStringLiteral("ls"));
        QVERIFY(QTest::qWaitFor([&] { return rowWith(t.model->terminal(), QStringLiteral("Failed to open terminal: Terminal is not available on this peer")) >= 0; }, 15000));
        QVERIFY(!t.model->opened());
        // The typed text stays in the buffer and none of it has been sent, since the shell it was
        // meant for does not exist.
        QCOMPARE(t.model->bufferedInputs(), 1);
        QCOMPARE(m_control.countOf(QStringLiteral("session_send_terminal_input"), t.ffi->sessionId), 0);
    }

    // What is not sent: a size of 0 columns, a close before the terminal opened.
    void nothingSentBeforeOpenOrForBadSizes()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        const QString peer = addPeer({{"terminal", false}});
        // Opened without a size, which is the case the defaults are for.
        Terminal t = open(w, peer, 1, false);
        QVERIFY(QTest::qWaitFor([&] { return m_control.countOf(QStringLiteral("session_open_terminal"), t.ffi->sessionId) == 1; }, 15000));
        // Opened before a size is known, the terminal asks for 24 x 80.
        const QJsonArray args = m_control.entriesOf(QStringLiteral("session_open_terminal"), t.ffi->sessionId)[0][QStringLiteral("args")].toArray();
        // The third argument is the number of rows and the fourth the number of columns.
        QCOMPARE(args.at(2).toInt(), 24);
        QCOMPARE(args.at(3).toInt(), 80);
        LogCapture log;
        // The emulator is told of 0 columns. The model has to stop that before the session, and
        // names the refused size in the log.
        t.model->terminal().resize(0, 24, 8, 16);
        QVERIFY(log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("[TerminalModel] Invalid terminal dimensions: 0x24 (pixel: 8x16)")));
        // Awaited, so that the close has run to its end before the calls are counted; for a
        // terminal that never opened it sends nothing.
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
        // A held reply stands for a core that does not answer. The time is the window's own clock,
        // which the test moves by hand, so no real seconds pass.
        m_control({{"op", "hold_reply"}, {"operation", "session_open_terminal"}});
        Terminal t = open(w, peer);
        QVERIFY(QTest::qWaitFor([&] { return m_control.countOf(QStringLiteral("session_open_terminal"), t.ffi->sessionId) == 1; }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return t.model->viewReady(); }, 5000));
        // One millisecond before the limit nothing may show. The next one makes it exactly 5
        // seconds, and the message has to come then.
        w.clock->advance(4999ms);
        QCoreApplication::processEvents();
        QCOMPARE(rowWith(t.model->terminal(), QStringLiteral("Failed to open terminal")), -1);
        w.clock->advance(1ms);
        QVERIFY(QTest::qWaitFor([&] { return rowWith(t.model->terminal(), QStringLiteral("Failed to open terminal: Connection timeout")) == 0; }, 5000));
        QVERIFY(!t.model->opened());
        // The late reply is let go after the failure was shown; the model must not have given up
        // on it.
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
        // 4093 leaves a remainder of 1 when divided by 3, so the chunk ends fall in a different
        // place of the character each time. 349,526 characters are 1,048,578 bytes, just over 1
        // MiB.
        QTest::newRow("4093 bytes, 1 MiB") << 4093 << 349526;
    }
    void splitsAnywhere()
    {
        QFETCH(int, chunkBytes);
        QFETCH(int, characters);
        TestWindow w(quillon::shell::DesktopType::terminal);
        // The peer cuts its output into chunks of this many bytes, without regard to characters or
        // sequences.
        const QString peer = addPeer({{"terminal", QJsonObject{{"chunk_bytes", chunkBytes}}}});
        Terminal t = open(w, peer);
        QuillonTerminal &term = t.model->terminal();
        QVERIFY(QTest::qWaitFor([&] { return t.model->opened() && rowWith(term, QStringLiteral("ann@box:")) >= 0; }, 30000));
        quillon::ui::RecordingClipboard clipboard;
        t.model->clipboard = &clipboard;
        await(t.ffi->core().mainSetLocalOption(kTerminalClipboardOption, QStringLiteral("Y")));
        // Makes a run of "x" and has sed turn each into the wide character, then prints an OSC 52
        // with 6000 times "A", then the end mark. The wide character is given by octal codes, so
        // the typed line adds none to the count.
        enter(term, QStringLiteral("head -c %1 /dev/zero | tr '\\0' x | sed \"s/x/$(printf '\\344\\270\\255')/g\"; printf '\\033]52;c;%s\\007' \"$(head -c 6000 /dev/zero | tr '\\0' A)\"; echo; echo end-$((6*7))")
                        .arg(characters));
        QVERIFY(QTest::qWaitFor([&] { return rowWith(term, QStringLiteral("end-42")) >= 0; }, 240000));
        int wide = 0;
        // Looks for replacement characters in a line and adds up its wide characters, so a broken
        // or a missing one is noticed anywhere in the output.
        const auto scan = [&](const TerminalLine &line) {
            const QString text = QuillonTerminal::lineText(line);
            QVERIFY2(!text.contains(QChar::ReplacementCharacter), qPrintable(text));
            wide += int(text.count(QChar(0x4e2d)));
        };
        // Scrollback and screen together hold the whole output: even the largest row needs about
        // 8740 lines of 40 wide characters, under the limit of 10,000.
        for (int i = 0; i < term.scrollbackLines(); ++i)
            scan(term.scrollbackLine(i));
        for (int r = 0; r < term.rows(); ++r)
            scan(term.screenLine(r));
        QCOMPARE(wide, characters);
        // The OSC in the middle reached the clipboard whole.
        QCOMPARE(clipboard.writes, QStringList{QString(4500, QChar(0))});
        await(t.ffi->core().mainSetLocalOption(kTerminalClipboardOption, QString()));
    }

    // Output before the view is ready is held, at most 8192 code units.
    void pendingOutputIsCapped()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        // The session is created but not opened. The test passes the events to the model itself,
        // so no shell output gets between them.
        auto ffi = quillon::session::FFI::create(w.engine);
        auto model = std::make_shared<TerminalModel>(ffi, 1);
        const auto data = [](const QByteArray &text) {
            return QJsonObject{{"type", "data"}, {"terminal_id", 1}, {"data", QString::fromLatin1(text.toBase64())}};
        };
        // A single chunk over the limit is cut down to 8192 and not thrown away.
        model->handleTerminalResponse(data(QByteArray(10000, 'x')));
        QCOMPARE(model->pendingOutputLength(), 8192);
        for (int i = 0; i < 3; ++i)
            model->handleTerminalResponse(data(QByteArray(5000, 'a' + i)));
        // Whole chunks are dropped from the front. 8192 and 5000 go over the limit, so the "x"
        // chunk goes; 5000 and 5000 do so again, and at the end the "c" chunk is left alone.
        QCOMPARE(model->pendingChunks(), 1);
        QCOMPARE(model->pendingOutputLength(), 5000);
        // A size makes the view ready and lets the held output through. 100 by 60 is 6000 cells,
        // so the 5000 characters stay on the screen and begin on row 0.
        model->terminal().resize(100, 60, 8, 16);
        QVERIFY(QTest::qWaitFor([&] { return model->viewReady(); }, 5000));
        QVERIFY(model->terminal().screenText(0).startsWith(QStringLiteral("ccc")));
        model->dispose();
        // A second dispose must do no harm, since more than one owner may end the model.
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
        // Two characters of three bytes each, sent as six events of one byte, each encoded in
        // base64 on its own.
        const QByteArray text("\xe4\xb8\xad\xe6\x96\x87");
        for (int i = 0; i < text.size(); ++i)
            model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1}, {"data", QString::fromLatin1(text.mid(i, 1).toBase64())}});
        // The data may also be an array of byte values. These are the first two bytes of a
        // three-byte character, with nothing to complete them.
        model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1}, {"data", QJsonArray{0xe4, 0xb8}}});
        model->handleTerminalResponse({{"type", "closed"}, {"terminal_id", 1}, {"exit_code", "x"}});
        // The close flushes the waiting bytes as one replacement character before its own message,
        // which begins on the next row. An exit code that is not a number is shown as 0.
        QCOMPARE(model->terminal().screenText(0), QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87\xef\xbf\xbd"));
        QCOMPARE(model->terminal().screenText(1), QStringLiteral("Terminal closed with exit code: 0"));
        // Not base64: shown as received.
        model->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1}, {"data", QStringLiteral("not base64!")}});
        QVERIFY(rowWith(model->terminal(), QStringLiteral("not base64!")) >= 0);
    }

    // A chunk larger than a slice goes in slices with the event loop running
    // between them, never cut inside a character; what comes meanwhile is
    // written after it.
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
        // Seven bytes first: the first slice ends inside a character.
        static_assert(TerminalModel::kWriteSlice % 8 == 0);
        // The line break after "prefix" has no carriage return; the bytes also move the wide
        // characters away from even offsets in the chunk.
        QByteArray big("prefix\n");
        constexpr int units = 400 * 1024 / 8; // wrapped into about 3,840 lines, all kept
        for (int i = 0; i < units; ++i)
            big += "\xe4\xb8\xad" "abc ";
        // "last-big" ends the large chunk and "after" is a chunk of its own, so their order on the
        // screen shows whether the second one waited.
        model->handleTerminalResponse(data(big + "\r\nlast-big"));
        model->handleTerminalResponse(data("\r\nafter"));
        // The call has returned with part of the chunk still to be written; the rest needs the
        // event loop, which has not run since.
        QVERIFY(model->writingSlices());
        // The second chunk may not overtake the slices: it is queued while they are being written.
        QCOMPARE(rowWith(model->terminal(), QStringLiteral("after")), -1);
        QVERIFY(QTest::qWaitFor([&] { return !model->writingSlices(); }, 20000));
        QCOMPARE(model->terminal().screenText(3), QStringLiteral("last-big"));
        QCOMPARE(model->terminal().screenText(4), QStringLiteral("after"));
        const QuillonTerminal &term = model->terminal();
        // Counted over the scrollback and the screen. One missing or broken character at the edge
        // of a slice would change the sum or show a replacement character.
        qsizetype wide = 0;
        for (int i = 0; i < term.viewLines(); ++i) {
            const QString text = QuillonTerminal::lineText(term.viewLine(i));
            QVERIFY2(!text.contains(QChar::ReplacementCharacter), qPrintable(text));
            wide += text.count(QChar(0x4e2d));
        }
        QCOMPARE(wide, units);
    }

    // Replayed output: a status query in the first chunk after the reattach
    // is answered by nobody; in the next one it is answered.
    void replayedOutputAnswersNothing()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        const QString peer = addPeer();
        Terminal t = open(w, peer);
        // The shell's own first output (its whole prompt) has come: a live
        // chunk between the two injected events would take the replay mark.
        QVERIFY(QTest::qWaitFor([&] {
            return t.model->opened() && t.model->viewReady() && promptWaits(t.model->terminal());
        }, 15000));
        // Adds the fields every terminal event needs and sends it through the core, so it takes
        // the same way to the model as a real one.
        const auto inject = [&](const QJsonObject &evt) {
            QJsonObject e = evt;
            e[QStringLiteral("name")] = QStringLiteral("terminal_response");
            e[QStringLiteral("terminal_id")] = 1;
            m_control({{"op", "inject_event"}, {"session", t.ffi->sessionId}, {"event", e}});
        };
        // Counts the cursor position reports among the sent inputs: they begin with ESC [ and end
        // with "R".
        const auto reports = [&] {
            int n = 0;
            for (const QString &s : inputsOf(t.ffi->sessionId))
                n += s.endsWith(QLatin1Char('R')) && s.startsWith(QStringLiteral("\x1b["));
            return n;
        };
        // The mark covers the next data event alone. Injecting the two one after the other makes
        // the query that replayed chunk.
        inject({{"type", "opened"}, {"success", true}, {"replay_terminal_output", true}});
        inject({{"type", "data"}, {"data", QString::fromLatin1(QByteArray("\x1b[6n").toBase64())}});
        w.barrier();
        // Shows that something does not happen, so it needs a pause: an answer, if there were one,
        // gets time to be recorded before the count.
        QTest::qWait(50);
        w.barrier();
        QCOMPARE(reports(), 0);
        // The same query again, now as live output, which has to bring exactly one report.
        inject({{"type", "data"}, {"data", QString::fromLatin1(QByteArray("\x1b[6n").toBase64())}});
        QVERIFY(QTest::qWaitFor([&] { return reports() == 1; }, 10000));
    }

    // OSC 52 from a real shell's printf with the option "Y": the clipboard
    // selection is written, other selections and queries are not, nothing
    // is answered; bash's clear leaves no scrollback to scroll into.
    void clipboardFromAShell()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        const QString peer = addPeer();
        Terminal t = open(w, peer);
        QuillonTerminal &term = t.model->terminal();
        QVERIFY(QTest::qWaitFor([&] { return t.model->opened() && rowWith(term, QStringLiteral("ann@box:")) >= 0; }, 15000));
        quillon::ui::RecordingClipboard clipboard;
        t.model->clipboard = &clipboard;
        await(t.ffi->core().mainSetLocalOption(kTerminalClipboardOption, QStringLiteral("Y")));
        LogCapture log;
        // Four requests: "hello" for the clipboard, a write to the selection "p", a query, and an
        // empty payload with no selection named. The first and the last are the writes expected,
        // the last one as an empty text.
        enter(term, QStringLiteral("printf '\\e]52;c;%s\\a' \"$(printf hello | base64)\"; printf '\\e]52;p;eA==\\a\\e]52;c;?\\a\\e]52;;\\a'; "
                                   "echo one-$((1+1))"));
        QVERIFY(QTest::qWaitFor([&] { return rowWith(term, QStringLiteral("one-2")) >= 0; }, 15000));
        QCOMPARE(clipboard.writes, (QStringList{QStringLiteral("hello"), QString()}));
        const QString lines = log.lines().join(QLatin1Char('\n'));
        QVERIFY2(lines.contains(QStringLiteral("[QuillonTerminal] Ignored unsupported OSC 52 selection\n")) ||
                     lines.contains(QStringLiteral("[QuillonTerminal] Ignored unsupported OSC 52 selection")),
                 qPrintable(lines));
        QVERIFY(lines.contains(QStringLiteral("[QuillonTerminal] Rejected OSC 52 clipboard query")));
        // An answer to the query would go to the shell as typed input beginning with ESC ] 52;
        // none of the recorded inputs may contain that.
        for (const QString &input : inputsOf(t.ffi->sessionId))
            QVERIFY2(!input.contains(QStringLiteral("\x1b]52")), qPrintable(input));

        // 200 lines are far more than the 24 rows, so there is a scrollback for clear to erase;
        // what is printed afterwards fits on the screen and makes no new one.
        enter(term, QStringLiteral("seq 200; clear; echo two-$((2+2))"));
        QVERIFY(QTest::qWaitFor([&] { return rowWith(term, QStringLiteral("two-4")) >= 0; }, 15000));
        QCOMPARE(term.historyLines(), 0);
        await(t.ffi->core().mainSetLocalOption(kTerminalClipboardOption, QString()));
    }

    // A clipboard write in the replayed chunk after a reattach neither
    // writes nor asks; the same write in the next chunk asks.
    void replayedClipboardWriteIsDropped()
    {
        TestWindow w(quillon::shell::DesktopType::terminal);
        const QString peer = addPeer();
        Terminal t = open(w, peer);
        QStringList blocked;
        t.model->onClipboardWriteBlocked = [&](const QString &text) { blocked << text; };
        QVERIFY(QTest::qWaitFor([&] {
            return t.model->opened() && t.model->viewReady() && promptWaits(t.model->terminal());
        }, 15000));
        // An empty option leaves the question open, so a live write has to call the blocked
        // callback; that makes the callback a measure of whether the write was considered at all.
        await(t.ffi->core().mainSetLocalOption(kTerminalClipboardOption, QString()));
        const auto inject = [&](const QJsonObject &evt) {
            QJsonObject e = evt;
            e[QStringLiteral("name")] = QStringLiteral("terminal_response");
            e[QStringLiteral("terminal_id")] = 1;
            m_control({{"op", "inject_event"}, {"session", t.ffi->sessionId}, {"event", e}});
        };
        // The marker stands after the OSC in the same chunk. Once it is on the screen the OSC has
        // been dealt with, and the list of blocked writes can be read.
        const auto chunk = [&](const QByteArray &marker) {
            const QByteArray bytes = "\x1b]52;c;" + QByteArray("old").toBase64() + "\x07" + marker;
            inject({{"type", "data"}, {"data", QString::fromLatin1(bytes.toBase64())}});
            QVERIFY(QTest::qWaitFor([&] { return rowWith(t.model->terminal(), QString::fromLatin1(marker)) >= 0; }, 10000));
        };
        inject({{"type", "opened"}, {"success", true}, {"replay_terminal_output", true}});
        chunk("replayed-mark");
        QVERIFY(blocked.isEmpty());
        chunk("live-mark");
        QCOMPARE(blocked, QStringList{QStringLiteral("old")});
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
        // The process id identifies the shell: the same number after the reconnect means that it
        // is the same one and not a new start.
        enter(term, QStringLiteral("echo pid=$$"));
        QString pidLine;
        QVERIFY(QTest::qWaitFor([&] {
            for (int r = 0; r < term.rows(); ++r) {
                // The echoed command has the prompt before it, so a row that begins with "pid=" is
                // the output.
                if (term.screenText(r).startsWith(QStringLiteral("pid=")))
                    pidLine = term.screenText(r);
            }
            return !pidLine.isEmpty();
        }, 15000));
        // The sleep lets the connection drop before the text is printed, so that it is made while
        // nobody is attached.
        enter(term, QStringLiteral("sleep 0.3; echo away-$((40+2))"));
        m_control({{"op", "drop"}, {"session", t.ffi->sessionId}});
        QVERIFY(QTest::qWaitFor([&] {
            // "away-42" with its carriage return and line feed is 9 bytes. Waiting for that many
            // in the peer's replay buffer makes sure the text was written during the break.
            return m_control({{"op", "terminals"}, {"session", t.ffi->sessionId}})[QStringLiteral("terminals")][0][QStringLiteral("replay_bytes")].toInt() >= 9;
        }, 15000));
        await(w.core().sessionReconnect(t.ffi->sessionId, false));
        QVERIFY(QTest::qWaitFor([&] { return rowWith(term, QStringLiteral("away-42")) >= 0; }, 15000));
        enter(term, QStringLiteral("echo pid=$$"));
        QVERIFY(QTest::qWaitFor([&] {
            int n = 0;
            for (int r = 0; r < term.rows(); ++r)
                n += term.screenText(r) == pidLine;
            // The old output and the new one show the same number, so both rows are there and the
            // earlier screen was kept.
            return n == 2;
        }, 15000));
        // The text can come from the replay and from the live stream; counting it shows that it
        // was not written twice.
        int aways = 0;
        for (int r = 0; r < term.rows(); ++r)
            aways += term.screenText(r) == QStringLiteral("away-42");
        QCOMPARE(aways, 1);
    }
};


namespace {

// Pointer events as the window system gives them, also outside the view.
void sendMouse(QWidget &w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPointF pos)
{
    // The button is the one that changed and buttons are those held after the event, so a move has
    // no button of its own and a release no longer lists it. The event is handled before the call
    // returns, so a test can check the result at once.
    QMouseEvent e(type, pos, w.mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

void sendWheel(QWidget &w, QPointF pos, int notches)
{
    // One notch is 120 in Qt's units; a positive number turns the wheel up, away from the user.
    QWheelEvent e(pos, w.mapToGlobal(pos), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &e);
}

void sendKey(QWidget &w, int key, Qt::KeyboardModifiers mods, const QString &text = {}, bool repeat = false)
{
    // The text goes with the event as the keyboard would give it: for Ctrl+C that is the control
    // character 3. With repeat set, the event looks like one from a key held down.
    QKeyEvent press(QEvent::KeyPress, key, mods, text, repeat);
    QApplication::sendEvent(&w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text, repeat);
    QApplication::sendEvent(&w, &release);
    // The modifiers come up too: reports read them from the keyboard.
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QApplication::sendEvent(&w, &up);
}

// The middle of a cell of the screen, the view scrolled to its end.
QPointF cellPoint(const TerminalView &v, int column, int row)
{
    // Padding, then whole cells, then half a cell: with 10-pixel cells, column 3 gives 35 pixels
    // right of the padding. The middle keeps rounding from moving the point into a neighbouring
    // cell.
    return {v.padding().left() + (column + 0.5) * v.cellSize().width(), v.padding().top() + (row + 0.5) * v.cellSize().height()};
}

QString esc(const char *rest)
{
    // ESC is added as a character and not written in the literals, where a hex escape could
    // swallow a digit or a letter after it.
    return QChar(0x1b) + QString::fromLatin1(rest);
}

} // namespace

// Tests the view in two settings: Local joins it to an emulator that is connected to nothing, for
// painting, selecting and scrolling on a clock moved by hand; Shell puts it over a real shell, for
// whatever must be seen in the input that the session sends.
class TstTerminalView : public QObject
{
    Q_OBJECT

    SimControl m_control;
    int m_next = 0;

    // A view over a terminal of its own, not connected anywhere.
    struct Local
    {
        // The view is given references to the members above it. It is declared last, so it is
        // destroyed first, while they still exist.
        ManualSessionClock clock;
        QuillonTerminal terminal;
        TerminalController controller;
        quillon::ui::RecordingClipboard clipboard;
        std::unique_ptr<TerminalView> view;
        explicit Local(int columns = 30, int rows = 10)
        {
            view = std::make_unique<TerminalView>(terminal, controller, clock);
            view->setClipboard(&clipboard);
            // Rounded up so that the last column and row fit whole; the fixed pixels leave room
            // for the padding around the cells.
            view->resize(11 + int(std::ceil(columns * view->cellSize().width())), 5 + int(std::ceil(rows * view->cellSize().height())));
            view->show();
            if (!QTest::qWaitForWindowExposed(view.get()))
                qFatal("the view was not shown");
        }
    };

    // A view over a real shell of a stand-in peer.
    struct Shell
    {
        // The same order as in Local: the view refers to the model's terminal, the controller and
        // the window's clock, and goes before them.
        TestWindow w{quillon::shell::DesktopType::terminal};
        std::shared_ptr<quillon::session::FFI> ffi;
        std::shared_ptr<TerminalModel> model;
        TerminalController controller;
        quillon::ui::RecordingClipboard clipboard;
        std::unique_ptr<TerminalView> view;
        QuillonTerminal &term() { return model->terminal(); }
    };

    std::unique_ptr<Shell> shell()
    {
        // Another range than the ids of the model tests, which run in the same program.
        const QString id = QString::number(431000000 + ++m_next);
        if (!m_control.setPeers({QJsonObject{{"id", id}, {"platform", "Linux"}, {"username", "ann"}, {"hostname", "box"}}}))
            qFatal("peer not taken");
        auto s = std::make_unique<Shell>();
        quillon::session::StartArguments args;
        args.isTerminal = true;
        s->ffi = s->w.open(id, args);
        s->model = std::make_shared<TerminalModel>(s->ffi, 1);
        s->view = std::make_unique<TerminalView>(s->model->terminal(), s->controller, *s->w.clock);
        s->view->setClipboard(&s->clipboard);
        // No key is held: the offscreen platform keeps the last modifiers a test sent.
        s->view->interaction().reporter().modifiers = [] { return 0; };
        // The view is sized and shown before the model is registered, so the shell opens with the
        // size the view gives its emulator.
        s->view->resize(660, 330);
        s->view->show();
        s->ffi->registerTerminalModel(1, s->model);
        if (!QTest::qWaitFor([&] { return s->model->opened() && rowWith(s->term(), QStringLiteral("ann@box:")) >= 0; }, 15000))
            qFatal("no prompt");
        return s;
    }

    QStringList inputsOf(const QString &sessionId)
    {
        QStringList out;
        for (const auto &e : m_control.entriesOf(QStringLiteral("session_send_terminal_input"), sessionId))
            out << e[QStringLiteral("args")].toArray().at(2).toString();
        return out;
    }
    // What the session sent since the mark, joined.
    QString sentSince(Shell &s, qsizetype mark)
    {
        return inputsOf(s.ffi->sessionId).mid(mark).join(QString());
    }
    qsizetype mark(Shell &s)
    {
        // The length of the list serves as the mark: sentSince later takes what was added after
        // it. A mark is set right before the action under test, so earlier typing does not count.
        s.w.barrier();
        return inputsOf(s.ffi->sessionId).size();
    }
    // Runs a command and waits until the terminal shows the condition.
    template<typename Done>
    bool run(Shell &s, const QString &command, Done done)
    {
        // The condition is checked over and over while events are handled; a false result means
        // that 15 seconds passed without it.
        enter(s.term(), command);
        return QTest::qWaitFor(done, 15000);
    }

private Q_SLOTS:
    void init()
    {
        m_control({{"op", "reset"}});
        m_control.journal(true);
        m_control.entries(true);
    }
    void cleanupTestCase() { m_control({{"op", "reset"}}); }

    void encoder_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("release");
        QTest::addColumn<QString>("report");
        // The three characters follow ESC [ M and are given with the offset of 32 already added,
        // as they appear in the report.
        const auto normal = [](int b, int x, int y) {
            const char32_t chars[] = {char32_t(b), char32_t(x), char32_t(y)};
            return esc("[M") + QString::fromUcs4(chars, 3);
        };
        // Cells count from 0 and reports from 1, so column 0 becomes 1 + 32 = 33; button 0 becomes
        // 32.
        QTest::newRow("normal press at 0,0") << 0 << 0 << 0 << 0 << false << normal(32, 33, 33);
        // Column 222 is the last that fits a single byte: 223 + 32 = 255. One further would be
        // 256, and the next row shows that 0 is sent in its place.
        QTest::newRow("normal x 223") << 0 << 0 << 222 << 0 << false << normal(32, 255, 33);
        QTest::newRow("normal x 224 beyond") << 0 << 0 << 223 << 1 << false << normal(32, 0, 34);
        // The UTF-8 format reaches to 2015 + 32 = 2047, the last code point with two bytes; past
        // it the column is again sent as 0.
        QTest::newRow("utf x 2015") << 1005 << 0 << 2014 << 0 << false << normal(32, 2047, 33);
        QTest::newRow("utf x 2016 beyond") << 1005 << 0 << 2015 << 0 << false << normal(32, 0, 33);
        // The normal format cannot name the released button. It sends 3 for any, and the modifiers
        // are added: 3 + 4 + 32 = 39.
        QTest::newRow("normal release with shift") << 0 << 4 << 0 << 0 << true << normal(39, 33, 33);
        QTest::newRow("normal motion") << 0 << 32 << 2 << 3 << false << normal(64, 35, 36);
        QTest::newRow("sgr press control") << 1006 << 16 << 1 << 2 << false << esc("[<16;2;3M");
        // In SGR the release keeps its button and differs in the final letter, a small "m"; the
        // numbers are decimal and have no offset.
        QTest::newRow("sgr release keeps code") << 1006 << 16 << 1 << 2 << true << esc("[<16;2;3m");
        QTest::newRow("sgr motion no 32 added") << 1006 << 48 << 1 << 2 << false << esc("[<48;2;3M");
        QTest::newRow("sgr wheel up") << 1006 << 64 << 4 << 2 << false << esc("[<64;5;3M");
        QTest::newRow("sgr large") << 1006 << 0 << 2999 << 999 << false << esc("[<0;3000;1000M");
        // The urxvt format writes decimal numbers, but keeps the offset of 32 on the button and
        // the code 3 for a release: 32 for the press and 35 for the release.
        QTest::newRow("urxvt press") << 1015 << 0 << 0 << 0 << false << esc("[32;1;1M");
        QTest::newRow("urxvt release") << 1015 << 0 << 0 << 0 << true << esc("[35;1;1M");
    }
    void encoder()
    {
        QFETCH(int, mode);
        QFETCH(int, code);
        QFETCH(int, column);
        QFETCH(int, row);
        QFETCH(bool, release);
        QFETCH(QString, report);
        QCOMPARE(encodeTerminalMouseReport(MouseReportMode(mode), code, column, row, release), report);
    }

    // The wheel handler reports where the mode asks, at the pointer's cell;
    // other buttons are the emulator's: the press only under mode 9.
    void mouseHandler_data()
    {
        QTest::addColumn<QByteArray>("modes");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<QString>("report");
        // An empty report stands for no report at all.
        QTest::newRow("wheel, no mode") << QByteArray() << 68 << true << QString();
        QTest::newRow("wheel, mode 9") << QByteArray("\x1b[?9h") << 69 << true << QString();
        // Button 68 goes out as code 64, at cell 8;9: the pointer is at 7,8, counted from 0. The
        // position passed with the event, 1,2, is not used for the wheel.
        QTest::newRow("wheel up, 1000 sgr") << QByteArray("\x1b[?1000h\x1b[?1006h") << 68 << true << esc("[<64;8;9M");
        // Button 69 has the code 65, and the urxvt format adds 32, which makes 97.
        QTest::newRow("wheel down, 1002 urxvt") << QByteArray("\x1b[?1002h\x1b[?1015h") << 69 << true << esc("[97;8;9M");
        QTest::newRow("wheel release") << QByteArray("\x1b[?1003h\x1b[?1006h") << 68 << false << QString();
        QTest::newRow("press, mode 9") << QByteArray("\x1b[?9h\x1b[?1006h") << 2 << true << esc("[<2;2;3M");
        // Mode 9 reports presses and nothing else, so the release gives no report, while the same
        // release under mode 1000 does.
        QTest::newRow("release, mode 9") << QByteArray("\x1b[?9h\x1b[?1006h") << 2 << false << QString();
        QTest::newRow("release, 1000") << QByteArray("\x1b[?1000h\x1b[?1006h") << 0 << false << esc("[<0;2;3m");
        QTest::newRow("press, no mode") << QByteArray() << 0 << true << QString();
    }
    void mouseHandler()
    {
        QFETCH(QByteArray, modes);
        QFETCH(int, button);
        QFETCH(bool, pressed);
        QFETCH(QString, report);
        QuillonTerminal t;
        t.resize(40, 10);
        t.write(modes);
        // The handler asks this function for the pointer's cell whenever it needs it; the fixed
        // answer differs from the event's cell, so the rows show which of the two was used.
        WheelButtonFixMouseHandler handler([] { return std::optional<QPoint>(QPoint(7, 8)); });
        QCOMPARE(handler.report(t, {button, pressed, 1, 2, 0}).value_or(QString()), report);
    }

    // The colours of the table, a cell with SGR 41 among them; the 256-colour
    // cube and direct colours from the pens.
    void paintsThePensColours()
    {
        Local l;
        // Two cells of blanks for each colour, so what is painted there is background alone:
        // columns 0 and 1 from the palette, 2 and 3 from the cube, 4 and 5 a direct colour, 6 and
        // 7 reversed.
        l.terminal.write(QByteArray("\x1b[41m  \x1b[0m\x1b[48;5;21m  \x1b[48;2;1;2;3m  \x1b[0m\x1b[7m  \x1b[0m"));
        l.view->flushPaint();
        const QImage image = l.view->grab().toImage();
        const auto at = [&](int column) {
            // The point is in the view's units; a screen with a higher pixel ratio has a larger
            // image, so it is scaled before the pixel is read.
            return image.pixel(cellPoint(*l.view, column, 0).toPoint() * image.devicePixelRatio());
        };
        QCOMPARE(at(0), QRgb(0xFFCD3131));
        // 21 is 16 + 5: no red, no green and the strongest of the six steps of blue.
        QCOMPARE(at(2), QRgb(0xFF0000FF)); // the cube's pure blue
        QCOMPARE(at(4), QRgb(0xFF010203));
        QCOMPARE(at(6), QRgb(0xFFCCCCCC)); // reverse: the foreground behind
        QCOMPARE(l.view->theme().color({TerminalColor::Kind::indexed, 9}, true), QRgb(0xFFF14C4C));
    }

    // Every cell at its column whatever the font: a line of box-drawing
    // characters, from the terminal's font or from one whose box glyphs
    // are two cells wide, ends at its own column.
    void paintsOnTheGrid_data()
    {
        QTest::addColumn<QString>("family");
        QTest::newRow("the terminal's font") << QString();
        QTest::newRow("CJK monospace, wide box glyphs") << QStringLiteral("Noto Sans Mono CJK SC");
    }
    void paintsOnTheGrid()
    {
        QFETCH(QString, family);
        Local l(60, 3);
        QFont font = TerminalView::terminalFont();
        if (!family.isEmpty()) {
            font.setFamilies({family});
            // Qt silently takes another font when the family is missing, and the row would then
            // test the wrong one; it is skipped in that case.
            if (QFontInfo(font).family() != family)
                QSKIP("font not installed");
        } else {
            QVERIFY2(QFontInfo(font).family() != QStringLiteral("Noto Sans Mono CJK SC"), qPrintable(QFontInfo(font).family()));
        }
        l.view->setTerminalFont(font);
        const QSizeF cell = l.view->cellSize();
        l.view->resize(11 + int(std::ceil(60 * cell.width())), 5 + int(std::ceil(3 * cell.height())));
        // The emulator gets its new size some time after the resize of the view, so the check is
        // repeated until it holds.
        QTRY_COMPARE(l.terminal.columns(), 60);
        // Fifty box characters and an "X" in column 50, then two wide characters and a bar in
        // column 4. A painter that followed the font's own widths would put the "X" far to the
        // right of its cell.
        l.terminal.write(QString(50, QChar(0x2500)) + QStringLiteral("X\r\n") + QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87|"));
        QCOMPARE(l.terminal.cursorColumn(), 5); // the grid: two wide characters and one
        l.terminal.write(QByteArray("\r\n")); // the cursor out of the way
        l.view->flushPaint();
        const QImage image = l.view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const double dpr = image.devicePixelRatio();
        // The rightmost painted pixel of a screen row.
        const auto inkEnd = [&](int row) {
            const int top = int((l.view->padding().top() + row * cell.height() + 2) * dpr);
            const int bottom = int((l.view->padding().top() + (row + 1) * cell.height() - 2) * dpr);
            int end = -1;
            for (int y = top; y < bottom; ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (image.pixel(x, y) != QRgb(0xFF1E1E1E))
                        end = std::max(end, x);
                }
            }
            return end / dpr;
        };
        const double x0 = l.view->padding().left();
        // The last ink must lie inside the cell of the "X", between 50 and 51 cell widths from the
        // padding, with one pixel allowed for smoothed edges.
        QVERIFY2(inkEnd(0) > x0 + 50 * cell.width() && inkEnd(0) < x0 + 51 * cell.width() + 1, qPrintable(QString::number(inkEnd(0))));
        QVERIFY2(inkEnd(1) > x0 + 4 * cell.width() && inkEnd(1) < x0 + 5 * cell.width() + 1, qPrintable(QString::number(inkEnd(1))));
    }

    // The background is opaque whatever the page under it: default text at
    // least 7:1 and the twelve chromatic colours at least 3:1 against it;
    // selected text stays readable.
    void readableColours_data()
    {
        QTest::addColumn<QRgb>("page");
        QTest::newRow("light theme") << QRgb(0xFFF5F6FC);
        QTest::newRow("dark theme") << QRgb(0xFF18191E);
    }
    void readableColours()
    {
        QFETCH(QRgb, page);
        // The relative luminance of a colour, from 0 for black to 1 for white. The contrast built
        // on it is 1 for equal colours and 21 for black on white, whichever comes first.
        const auto luminance = [](QRgb c) {
            const auto channel = [](int v) {
                const double s = v / 255.0;
                return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
        };
        const auto contrast = [&](QRgb a, QRgb b) {
            const double la = luminance(a), lb = luminance(b);
            return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
        };
        Local l;
        QPalette palette = l.view->palette();
        // The page colour is set as the widget's window colour, so a background that let it
        // through would change with the row of the table.
        palette.setColor(QPalette::Window, QColor::fromRgb(page));
        l.view->setPalette(palette);
        l.terminal.write(QByteArray("MMMM"));
        l.view->flushPaint();
        const QImage plain = l.view->grab().toImage();
        // An empty cell, well away from the four letters and the cursor, shows the bare
        // background.
        const QRgb background = plain.pixel((cellPoint(*l.view, 10, 2) * plain.devicePixelRatio()).toPoint());
        QCOMPARE(background, QRgb(0xFF1E1E1E));
        const TerminalTheme &theme = l.view->theme();
        QVERIFY(contrast(theme.foreground, background) >= 7);
        // Black, white and their bright forms, 0, 7, 8 and 15, are left out: a dark background
        // cannot give contrast to black.
        for (int i : {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14})
            QVERIFY2(contrast(theme.ansi[std::size_t(i)], background) >= 3, qPrintable(QStringLiteral("ANSI %1: %2").arg(i).arg(contrast(theme.ansi[std::size_t(i)], background))));
        // Selected: the darkest and the lightest pixel of a selected letter's cell.
        l.view->selectAll();
        l.view->flushPaint();
        const QImage selected = l.view->grab().toImage();
        const double dpr = selected.devicePixelRatio();
        // Each starts at the opposite end, so the first pixel that is looked at replaces them.
        QRgb darkest = 0xFFFFFFFF, lightest = 0xFF000000;
        for (int column = 0; column < 4; ++column) {
            const QPointF c = cellPoint(*l.view, column, 0);
            // The area is 8 by 6 units around the middle of the letter, inside its cell. Half
            // steps reach every device pixel at a ratio of 2 as well.
            for (double y = c.y() - 4; y <= c.y() + 4; y += 0.5) {
                for (double x = c.x() - 3; x <= c.x() + 3; x += 0.5) {
                    const QRgb p = selected.pixel((QPointF(x, y) * dpr).toPoint());
                    if (luminance(p) < luminance(darkest))
                        darkest = p;
                    if (luminance(p) > luminance(lightest))
                        lightest = p;
                }
            }
        }
        QVERIFY2(contrast(darkest, lightest) >= 4.5, qPrintable(QStringLiteral("%1 on %2").arg(darkest, 0, 16).arg(lightest, 0, 16)));
    }

    // However much output comes, at most one paint per frame.
    void paintsAtMostOncePerFrame()
    {
        Local l;
        // The first paint belongs to the showing of the view and must be over before the counting
        // starts.
        QVERIFY(QTest::qWaitFor([&] { return l.view->paintCount() > 0; }, 5000));
        QElapsedTimer clock;
        clock.start();
        const int before = l.view->paintCount();
        for (int i = 0; clock.elapsed() < 200; ++i) {
            l.terminal.write(QStringLiteral("line %1\r\n").arg(i));
            QCoreApplication::processEvents();
        }
        // A span of time can touch one frame more at each end than it holds whole, hence the 2
        // added.
        const int frames = int(clock.elapsed() / TerminalView::kFrameMs) + 2;
        QVERIFY2(l.view->paintCount() - before <= frames, qPrintable(QStringLiteral("%1 paints").arg(l.view->paintCount() - before)));
        // Paints must come while output keeps flowing; a view that waited for a pause would pass
        // the upper limit without showing anything.
        QVERIFY(l.view->paintCount() > before);
    }

    // The emulator is sized to the cells inside the padding; each change
    // goes out through the resize callback.
    void sizesTheEmulator()
    {
        Local l;
        QList<QList<int>> sizes;
        // Set after the view was first sized, so the list holds just the changes made from here
        // on.
        l.terminal.onResize = [&](int c, int r, int w, int h) { sizes << QList<int>{c, r, w, h}; };
        l.view->resize(11 + int(std::ceil(30 * l.view->cellSize().width())), 5 + int(std::ceil(6 * l.view->cellSize().height())));
        QVERIFY(QTest::qWaitFor([&] { return !sizes.isEmpty(); }, 5000));
        QCOMPARE(sizes.last().mid(0, 2), (QList<int>{30, 6}));
        // The cell is 13 * 1.2 = 15.6 units high, and the callback gets whole pixels: 16.
        QCOMPARE(sizes.last().at(3), 16);
        QCOMPARE(l.view->cellSize().height(), 13 * 1.2);
    }

    // A drag over a wrapped line and a CJK pair copies the joined text,
    // each wide character once; Ctrl+C keeps the selection.
    void selectionJoinsWrappedLines()
    {
        Local l;
        QCOMPARE(l.terminal.columns(), 30);
        // Ten digits and the letters a to t fill the 30 columns, so "UVW" wraps to the second row
        // and the wide characters stand on the third. The blanks at the line ends are there to be
        // dropped.
        l.terminal.write(QByteArray("0123456789abcdefghijklmnopqrstUVW   \r\n\xe4\xb8\xad\xe6\x96\x87 end  \r\n"));
        // Moved left by half a cell, to the edge before the first character, so that the selection
        // surely includes it.
        sendMouse(*l.view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, cellPoint(*l.view, 0, 0) - QPointF(l.view->cellSize().width() / 2, 0));
        sendMouse(*l.view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, cellPoint(*l.view, 12, 2));
        sendMouse(*l.view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, cellPoint(*l.view, 12, 2));
        // The wrapped row is joined without a line break, the real break between the lines stays,
        // and trailing blanks are gone.
        QCOMPARE(l.controller.selectedText(l.terminal), QString::fromUtf8("0123456789abcdefghijklmnopqrstUVW\n\xe4\xb8\xad\xe6\x96\x87 end"));
        sendKey(*l.view, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
        QCOMPARE(l.clipboard.writes, QStringList{l.controller.selectedText(l.terminal)});
        QVERIFY(l.controller.hasSelection());
        // A start inside a wide character takes it whole.
        l.controller.setSelection({l.terminal.screenLine(2).id, 1}, {l.terminal.screenLine(2).id, 4}, false);
        QCOMPARE(l.controller.selectedText(l.terminal), QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87"));
        l.view->selectAll();
        QVERIFY(l.controller.selectedText(l.terminal).startsWith(QStringLiteral("0123456789")));
    }

    // Dragged above the view, the selection scrolls back a line per 50 ms
    // tick to the top of the scrollback, its start staying at the anchor.
    void autoScrollsToTheTop()
    {
        Local l;
        QByteArray lines;
        for (int i = 0; i < 200; ++i)
            lines += "line " + QByteArray::number(i) + "\r\n";
        l.terminal.write(lines);
        const int history = l.terminal.historyLines();
        QVERIFY(history > 180);
        TerminalScrollController &scroll = l.view->scrollController();
        // The offset is measured from the top of the scrollback, so the end of the view is the
        // height of the whole history.
        QCOMPARE(scroll.offset(), history * l.view->cellSize().height());
        const uint64_t anchorLine = l.terminal.screenLine(2).id;
        sendMouse(*l.view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, cellPoint(*l.view, 3, 2));
        sendMouse(*l.view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPointF(2, -5));
        // Leaving the view scrolls one line right away; the ticks of the clock follow after it.
        QCOMPARE(scroll.offset(), (history - 1) * l.view->cellSize().height()); // one line at once
        // One line is already done, so history - 1 ticks reach the top. Just before each tick the
        // offset must not have moved, which fixes the interval at 50 ms exactly.
        for (int tick = 1; tick < history; ++tick) {
            l.clock.advance(49ms);
            QCOMPARE(scroll.offset(), (history - tick) * l.view->cellSize().height());
            l.clock.advance(1ms);
        }
        QCOMPARE(scroll.offset(), 0.0);
        // Ten more ticks at the top change nothing; the offset does not go below 0.
        l.clock.advance(500ms);
        QCOMPARE(scroll.offset(), 0.0);
        const auto range = l.controller.range(l.terminal);
        QVERIFY(range);
        QCOMPARE(range->startRow, 0);
        // The drag went upwards, so the range begins at the top and the anchor is its end. It is
        // found by the line's id, as the row it was pressed on has since scrolled.
        QCOMPARE(range->endRow, *l.terminal.viewRow({anchorLine, 0}));
        QCOMPARE(range->endColumn, 4); // the cell's middle rounds to its right edge
        QVERIFY(l.controller.selectedText(l.terminal).startsWith(QStringLiteral("line 0\nline 1\n")));
        sendMouse(*l.view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPointF(2, -5));
        QVERIFY(!l.view->interaction().dragging());
    }

    // A drag ends when the program switches screens or its anchor's line
    // leaves the scrollback; in the alternate screen the wheel cannot
    // scroll into the scrollback, auto-scroll can.
    void dragEndsWithItsBuffer()
    {
        Local l;
        QByteArray lines;
        for (int i = 0; i < 200; ++i)
            lines += "line " + QByteArray::number(i) + "\r\n";
        l.terminal.write(lines);
        TerminalScrollController &scroll = l.view->scrollController();
        sendMouse(*l.view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, cellPoint(*l.view, 0, 1));
        sendMouse(*l.view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPointF(20, -5));
        QVERIFY(l.view->interaction().dragging());
        // The switch comes from the program while the button is held. The next tick of the
        // auto-scroll notices it and ends the drag, and the selection goes with it.
        l.terminal.write(QByteArray("\x1b[?1049h"));
        l.clock.advance(50ms);
        QVERIFY(!l.view->interaction().dragging());
        QVERIFY(!l.controller.hasSelection());
        // The button still comes up afterwards, as it would in use, and must find no drag to
        // finish.
        sendMouse(*l.view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPointF(20, -5));

        // In the alternate screen: the wheel is refused, auto-scroll moves.
        scroll.jumpTo(scroll.maxOffset());
        const double end = scroll.offset();
        sendWheel(*l.view, cellPoint(*l.view, 1, 1), 2);
        QCOMPARE(scroll.offset(), end);
        sendMouse(*l.view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, cellPoint(*l.view, 0, 1));
        sendMouse(*l.view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPointF(20, -5));
        l.clock.advance(100ms);
        // One line at once and two more ticks in 100 ms: three lines.
        QCOMPARE(scroll.offset(), end - 3 * l.view->cellSize().height());
        sendMouse(*l.view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPointF(20, -5));
        l.terminal.write(QByteArray("\x1b[?1049l"));

        // The anchor's line pushed out of the 10,000-line scrollback.
        sendMouse(*l.view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, cellPoint(*l.view, 0, 1));
        sendMouse(*l.view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, cellPoint(*l.view, 3, 20));
        QVERIFY(l.view->interaction().dragging());
        // More line breaks than the buffer keeps, so the anchored line is certainly dropped while
        // the button is held.
        l.terminal.write(QByteArray(QuillonTerminal::kMaxLines + 10, '\n'));
        // The move that follows the output finds that the anchor has no line any more and ends the
        // drag.
        sendMouse(*l.view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPointF(20, l.view->height() + 5));
        QVERIFY(!l.view->interaction().dragging());
        sendMouse(*l.view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPointF(20, -5));
    }

    // A refusing clipboard is logged and answered false.
    void refusedClipboardIsLogged()
    {
        quillon::ui::RecordingClipboard clipboard;
        // The recording clipboard fails with this text, which has to turn up in the log line.
        clipboard.refusal = QStringLiteral("owner gone");
        LogCapture log;
        QVERIFY(!writeTerminalClipboard(QStringLiteral("x"), &clipboard));
        QVERIFY(log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("[Terminal] Failed to write clipboard: owner gone")));
        // With the refusal taken away the same clipboard accepts the write, so the failure above
        // came from it and not from the text.
        clipboard.refusal.clear();
        QVERIFY(writeTerminalClipboardPlatform(QStringLiteral("y"), &clipboard));
        QCOMPARE(clipboard.text, QStringLiteral("y"));
        // Ctrl+V pastes, Ctrl+A selects all; on Linux Ctrl+Shift+V pastes too.
        // Copying is the copy handler's (Ctrl+C, and Ctrl+Shift+C on Linux).
        const auto shortcuts = platformTerminalShortcuts();
        QCOMPARE(shortcuts.at(QKeyCombination(Qt::ControlModifier, Qt::Key_V)), TerminalViewAction::paste);
        QCOMPARE(shortcuts.at(QKeyCombination(Qt::ControlModifier, Qt::Key_A)), TerminalViewAction::selectAll);
#ifdef Q_OS_LINUX
        QCOMPARE(shortcuts.at(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V)), TerminalViewAction::paste);
        QCOMPARE(shortcuts.size(), std::size_t(3));
#else
        QCOMPARE(shortcuts.size(), std::size_t(2));
#endif
        // Not in the table because the copy handler deals with it, also when there is nothing
        // selected.
        QVERIFY(!shortcuts.count(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C)));
    }

    // Any-event tracking in sgr: the press, a motion on every move even in
    // one cell, the release; switched off mid-drag: no motion, no release.
    void dragReportsUnderTracking()
    {
        auto s = shell();
        Shell &sh = *s;
        // The modes are set by a program in the shell, so they take the usual way through the
        // session; the wait ends when the emulator knows the new mode.
        QVERIFY(run(sh, QStringLiteral("printf '\\033[?1003h\\033[?1006h'"), [&] { return sh.term().mouseMode() == MouseMode::anyEvent; }));
        sh.view->setFocus();
        qsizetype m = mark(sh);
        // Column 4 and row 2, counted from 0, appear as 5;3 in the reports.
        const QPointF at = cellPoint(*sh.view, 4, 2);
        sendMouse(*sh.view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
        sendMouse(*sh.view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at + QPointF(1, 0));
        sendMouse(*sh.view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at + QPointF(2, 1));
        sendMouse(*sh.view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at + QPointF(2, 1));
        // Button 0 pressed, two motions with 32 added, and the release with a small "m". Both
        // moves stay in the same cell and are reported all the same.
        const QString drag = esc("[<0;5;3M") + esc("[<32;5;3M") + esc("[<32;5;3M") + esc("[<0;5;3m");
        QVERIFY2(QTest::qWaitFor([&] { return sentSince(sh, m) == drag; }, 10000), qPrintable(sentSince(sh, m).toUtf8().toPercentEncoding()));
        QVERIFY(!sh.controller.hasSelection());
        // Modifiers as the keyboard holds them when each report goes out.
        m = mark(sh);
        // Ctrl is 16 and Shift 4 in a report. The function set below is asked anew for each
        // report, so changing the variable between the events is enough.
        int held = 16;
        sh.view->interaction().reporter().modifiers = [&] { return held; };
        sendMouse(*sh.view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
        held = 4;
        sendMouse(*sh.view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at);
        held = 0;
        sendMouse(*sh.view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
        // 16 for the press with Ctrl, 32 + 4 = 36 for the motion with Shift, and 0 for the release
        // with nothing held.
        const QString withModifiers = esc("[<16;5;3M") + esc("[<36;5;3M") + esc("[<0;5;3m");
        QVERIFY2(QTest::qWaitFor([&] { return sentSince(sh, m) == withModifiers; }, 10000), qPrintable(sentSince(sh, m).toUtf8().toPercentEncoding()));
        sh.view->interaction().reporter().modifiers = [] { return 0; };

        // Tracking switched off in the middle of a drag.
        sendMouse(*sh.view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
        QCoreApplication::processEvents();
        // Ctrl+U clears the shell's input line; otherwise the next command would be added to the
        // typed reports and would not run.
        sh.term().charInput(U'u', false, true); // the reports were typed at the prompt
        QVERIFY(run(sh, QStringLiteral("printf '\\033[?1003l'"), [&] { return sh.term().mouseMode() == MouseMode::none; }));
        m = mark(sh);
        sendMouse(*sh.view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, cellPoint(*sh.view, 6, 2));
        sendMouse(*sh.view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, cellPoint(*sh.view, 6, 2));
        QCoreApplication::processEvents();
        // The release is not sent although its press was: what counts is the mode at the time of
        // the event.
        QCOMPARE(sentSince(sh, m), QString());
        QVERIFY(!sh.controller.pointerInputSuspended());
    }

    // Mode 1000: the view reports press and release itself and the drag
    // selects; mode 9: the press only.
    void viewReportsButtons()
    {
        auto s = shell();
        Shell &sh = *s;
        QVERIFY(run(sh, QStringLiteral("printf '\\033[?1000h\\033[?1006h'; echo selected-text"),
                    [&] { return sh.term().mouseMode() == MouseMode::normal && exactRow(sh.term(), QStringLiteral("selected-text")) >= 0; }));
        // The report counts rows from 1 and cellPoint from 0, so both numbers are kept.
        const int row = exactRow(sh.term(), QStringLiteral("selected-text")) + 1;
        const int textRow = row - 1;
        qsizetype m = mark(sh);
        // Three pixels left of the middle falls into the left half of the cell, so the selection
        // starts before the "s"; the end, right of the middle of column 7, comes after the eighth
        // letter.
        sendMouse(*sh.view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, cellPoint(*sh.view, 0, textRow) - QPointF(3, 0));
        sendMouse(*sh.view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, cellPoint(*sh.view, 7, textRow) + QPointF(2, 0));
        sendMouse(*sh.view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, cellPoint(*sh.view, 7, textRow) + QPointF(2, 0));
        const QString y = QString::number(row);
        // A press at column 1 and a release at column 8, with no motion between them: mode 1000
        // reports buttons alone.
        QVERIFY2(QTest::qWaitFor([&] { return sentSince(sh, m) == esc("[<0;1;") + y + QStringLiteral("M") + esc("[<0;8;") + y + QStringLiteral("m"); },
                                 10000),
                 qPrintable(sentSince(sh, m).toUtf8().toPercentEncoding()));
        QCOMPARE(sh.controller.selectedText(sh.term()), QStringLiteral("selected"));
        sh.term().charInput(U'u', false, true); // the reports were typed at the prompt

        QVERIFY(run(sh, QStringLiteral("printf '\\033[?1000l\\033[?1006l\\033[?9h'"), [&] { return sh.term().mouseMode() == MouseMode::x10; }));
        m = mark(sh);
        sendMouse(*sh.view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, cellPoint(*sh.view, 2, 1));
        sendMouse(*sh.view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, cellPoint(*sh.view, 2, 1));
        sendWheel(*sh.view, cellPoint(*sh.view, 2, 1), 1);
        // The normal format with its offset of 32: button 0, column 2 + 1 and row 1 + 1 give 32,
        // 35 and 34. The release and the notch of the wheel add nothing under mode 9.
        const char32_t press[] = {32, 35, 34};
        QVERIFY2(QTest::qWaitFor([&] { return sentSince(sh, m) == esc("[M") + QString::fromUcs4(press, 3); }, 10000),
                 qPrintable(sentSince(sh, m).toUtf8().toPercentEncoding()));
    }

    // The wheel: reported in mode 1000 at the pointer; in the alternate
    // screen without reporting it is an arrow key (ESC O A after DECCKM); in
    // the main screen it scrolls and is never reported.
    void wheel()
    {
        auto s = shell();
        Shell &sh = *s;
        // A hundred lines make a scrollback to move in, and the strongest tracking mode is on, so
        // a wheel that still scrolls here is not stopped by tracking.
        QVERIFY(run(sh, QStringLiteral("seq 100; printf '\\033[?1003h'"), [&] { return sh.term().mouseMode() == MouseMode::anyEvent; }));
        TerminalScrollController &scroll = sh.view->scrollController();
        const double end = scroll.offset();
        QVERIFY(end > 0);
        qsizetype m = mark(sh);
        sendWheel(*sh.view, cellPoint(*sh.view, 3, 3), 1);
        // One notch moves the view by three lines.
        QCOMPARE(scroll.offset(), end - 3 * sh.view->cellSize().height());
        sendWheel(*sh.view, cellPoint(*sh.view, 3, 3), -1);
        QCOMPARE(scroll.offset(), end);
        QVERIFY(run(sh, QStringLiteral("printf '\\033[?1049h\\033[?1000h\\033[?1006h'"), [&] { return sh.term().isAltBuffer(); }));
        QVERIFY(QTest::qWaitFor([&] { return sh.term().mouseMode() == MouseMode::normal; }, 10000));
        QCOMPARE(sentSince(sh, m).count(esc("[<")), 0);
        m = mark(sh);
        // The wheel's report uses the cell where the pointer was last seen, so the pointer is
        // moved there first. Mode 1000 does not report the move itself.
        sendMouse(*sh.view, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, cellPoint(*sh.view, 3, 4));
        sendWheel(*sh.view, cellPoint(*sh.view, 3, 4), -1);
        // 65 is the wheel turned down, at column 3 + 1 and row 4 + 1. One notch gives as many
        // reports as the system's setting has lines.
        QVERIFY(QTest::qWaitFor([&] { return sentSince(sh, m) == esc("[<65;4;5M").repeated(QApplication::wheelScrollLines()); }, 10000));
        // Mode 9 reports no wheel: arrow keys, as the cursor keys are set.
        sh.term().charInput(U'u', false, true); // the reports were typed at the prompt
        QVERIFY(run(sh, QStringLiteral("printf '\\033[?9h'"), [&] { return sh.term().mouseMode() == MouseMode::x10; }));
        m = mark(sh);
        sendWheel(*sh.view, cellPoint(*sh.view, 3, 4), 1);
        QVERIFY(QTest::qWaitFor([&] { return sentSince(sh, m) == esc("[A").repeated(QApplication::wheelScrollLines()); }, 10000));
        // Written straight into the emulator, not through the shell, so nothing is sent by setting
        // the mode.
        sh.term().write(QByteArray("\x1b[?1h"));
        m = mark(sh);
        sendWheel(*sh.view, cellPoint(*sh.view, 3, 4), 1);
        QVERIFY(QTest::qWaitFor([&] { return sentSince(sh, m) == esc("OA").repeated(QApplication::wheelScrollLines()); }, 10000));
    }

    // Ctrl+C copies a selection and sends nothing; without one it
    // interrupts the program; Ctrl+Shift+C reaches the terminal; Ctrl+V
    // pastes bracketed without the ESC characters of the text.
    void copyAndPaste()
    {
        auto s = shell();
        Shell &sh = *s;
        sh.view->setFocus();
        QVERIFY(run(sh, QStringLiteral("echo copy-me"), [&] { return exactRow(sh.term(), QStringLiteral("copy-me")) >= 0; }));
        const int row = exactRow(sh.term(), QStringLiteral("copy-me"));
        // The end column is the one after the last letter: 0 to 7 covers the seven characters of
        // "copy-me".
        sh.controller.setSelection(sh.term().anchorAt(row, 0), sh.term().anchorAt(row, 7), false);
        qsizetype m = mark(sh);
        sendKey(*sh.view, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
        // The repeat of a held key must neither copy a second time nor reach the program as an
        // interrupt.
        sendKey(*sh.view, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"), true);
        QCOMPARE(sh.clipboard.writes, QStringList{QStringLiteral("copy-me")});
        QVERIFY(sh.controller.hasSelection());
        // Ctrl+Shift+C copies as in the platform's other terminals.
        sendKey(*sh.view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x03"));
        QCOMPARE(sh.clipboard.writes, (QStringList{QStringLiteral("copy-me"), QStringLiteral("copy-me")}));
        QCOMPARE(sentSince(sh, m), QString());

        // Without a selection Ctrl+Shift+C sends nothing: the running program lives on.
        sh.controller.clearSelection();
        // Waits for the echo of the command, so the program is being run when the keys come.
        // "slept" would be printed if it ended by itself.
        QVERIFY(run(sh, QStringLiteral("sleep 100; echo slept"), [&] { return rowWith(sh.term(), QStringLiteral("sleep 100; echo slept")) >= 0; }));
        m = mark(sh);
        sendKey(*sh.view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x03"));
        QCOMPARE(sentSince(sh, m), QString());
        QCOMPARE(sh.clipboard.writes.size(), 2);
        // Ctrl+C without a selection: the interrupt.
        sendKey(*sh.view, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
        QVERIFY(QTest::qWaitFor([&] { return sentSince(sh, m) == QStringLiteral("\x03"); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return rowWith(sh.term(), QStringLiteral("^C")) >= 0; }, 10000));
        // The interrupt ended the whole command line: the echo after the sleep never ran.
        QCOMPARE(exactRow(sh.term(), QStringLiteral("slept")), -1);
        // A fresh prompt: what is typed before readline has handled the interrupt is dropped.
        QVERIFY(QTest::qWaitFor([&] {
            int last = -1;
            for (int r = 0; r < sh.term().rows(); ++r) {
                if (!sh.term().screenText(r).isEmpty())
                    last = r;
            }
            return last >= 0 && sh.term().screenText(last).endsWith(QLatin1Char('$'));
        }, 10000));

        // Paste, bracketed as the program asked.
        QVERIFY2(run(sh, QStringLiteral("printf '\\033[?2004h'; echo cat-$((1+1)); cat > /dev/null"),
                     [&] { return exactRow(sh.term(), QStringLiteral("cat-2")) >= 0 && sh.term().bracketedPaste(); }),
                 qPrintable(screen(sh.term())));
        // The text contains the very sequence that ends a paste. Sent unchanged, it would close
        // the brackets early and the rest would count as typed.
        sh.clipboard.text = QStringLiteral("a") + esc("[201~b");
        m = mark(sh);
        sendKey(*sh.view, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
        // The ESC is gone and "[201~" stays behind as plain characters; the one real end mark is
        // the last thing sent.
        QVERIFY2(QTest::qWaitFor([&] { return sentSince(sh, m) == esc("[200~a[201~b") + esc("[201~"); }, 10000),
                 qPrintable(sentSince(sh, m).toUtf8().toPercentEncoding()));
        sh.clipboard.text = QStringLiteral("c");
        m = mark(sh);
        sendKey(*sh.view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x16"));
        QVERIFY(QTest::qWaitFor([&] { return sentSince(sh, m) == esc("[200~c") + esc("[201~"); }, 10000));
        // Ends cat, so that no program is left waiting for input in the shell.
        sendKey(*sh.view, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    }

    // less --mouse scrolls by the wheel's reports; vim moves its cursor to
    // a clicked cell.
    void realPrograms()
    {
        auto s = shell();
        Shell &sh = *s;
        QVERIFY(run(sh, QStringLiteral("seq 200 > lines.txt; less --mouse lines.txt"),
                    [&] { return sh.term().isAltBuffer() && sh.term().screenText(0) == QStringLiteral("1") && sh.term().mouseMode() != MouseMode::none; }));
        for (int i = 0; i < 3; ++i)
            sendWheel(*sh.view, cellPoint(*sh.view, 2, 2), -1);
        // Each report moves less by one line. With 3 lines per notch, three notches make 9 lines
        // and the top row shows 10.
        const QString top = QString::number(1 + 3 * QApplication::wheelScrollLines());
        QVERIFY2(QTest::qWaitFor([&] { return sh.term().screenText(0) == top; }, 15000), qPrintable(screen(sh.term())));
        sh.term().charInput(U'q');
        QVERIFY(QTest::qWaitFor([&] { return !sh.term().isAltBuffer(); }, 15000));

        // Numbered lines of the same shape, long enough for column 10 to exist in the clicked one.
        // vim starts without a configuration, so the mouse is switched on by the command below.
        QVERIFY(run(sh, QStringLiteral("seq -f 'line %g abcdefghijklmnopqrstuvwxyz' 30 > text.txt; vim -u NONE -N text.txt"),
                    [&] { return sh.term().isAltBuffer() && sh.term().screenText(0).startsWith(QStringLiteral("line 1 ")); }));
        // The ruler shows the cursor's line and column on the last row, which is how the test sees
        // where the click went.
        for (QChar c : QStringLiteral(":set mouse=a ruler"))
            sh.term().charInput(c.unicode());
        sh.term().keyInput(TerminalKey::enter);
        QVERIFY(QTest::qWaitFor([&] { return sh.term().screenText(sh.term().rows() - 1).contains(QStringLiteral("1,1")); }, 15000));
        sendMouse(*sh.view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, cellPoint(*sh.view, 9, 4));
        sendMouse(*sh.view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, cellPoint(*sh.view, 9, 4));
        QVERIFY2(QTest::qWaitFor([&] { return sh.term().screenText(sh.term().rows() - 1).contains(QStringLiteral("5,10")); }, 15000),
                 qPrintable(screen(sh.term())));
        for (QChar c : QStringLiteral(":q!"))
            sh.term().charInput(c.unicode());
        sh.term().keyInput(TerminalKey::enter);
        QVERIFY(QTest::qWaitFor([&] { return !sh.term().isAltBuffer(); }, 15000));
    }
};

// Each line makes a static object that adds a factory before main runs. The order of the lines is
// the order of the runs and also gives the classes their numbers for --shard, so inserting one in
// the middle moves the later ones to other shards.
TAVELIN_TEST(TstTerminalFilter)
TAVELIN_TEST(TstQuillonTerminal)
TAVELIN_TEST(TstTerminalClipboard)
TAVELIN_TEST(TstTerminalModel)
TAVELIN_TEST(TstTerminalView)
#include "tst_terminal.moc"
