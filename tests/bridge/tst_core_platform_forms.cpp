// Readers of the platform, session, file-transfer and connection-manager
// answers of the core: good answers, wrong item counts, non-JSON and empty texts.
#include "test_values.h"
#include "test_main.h"

#include "bridge/core_platform_forms.h"
#include "bridge/core_session_forms.h"

#include <QRegularExpression>
#include <QTest>

using namespace quillon::forms;

namespace {

using tavelin::test::startsWith;

} // namespace

// Each parser gets raw answer texts, and the tests fix what it gives back when the text is bad: an
// empty optional, an empty list or default values, depending on the parser. Where a warning is
// part of the contract, it is announced with ignoreMessage before the call, and Qt Test fails the
// function if it never comes.
class TstPlatformForms : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connectStatus_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("read");
        QTest::addColumn<int>("svc");
        QTest::addColumn<qint64>("videoConns"); // -1: absent
        QTest::newRow("ready with count") << QStringLiteral("{\"status_num\":1,\"video_conn_count\":2}") << true
                                          << int(SvcStatus::ready) << qint64(2);
        QTest::newRow("connecting") << QStringLiteral("{\"status_num\":0}") << true << int(SvcStatus::connecting) << qint64(-1);
        QTest::newRow("not ready") << QStringLiteral("{\"status_num\":-1}") << true << int(SvcStatus::notReady) << qint64(-1);
        // Only 0 and 1 have a meaning of their own here; -1 and 2 both end as notReady instead of
        // failing the read.
        QTest::newRow("other number is not ready") << QStringLiteral("{\"status_num\":2}") << true
                                                   << int(SvcStatus::notReady) << qint64(-1);
        // A count of the wrong type is dropped alone: the status beside it is still read and the
        // count is reported as absent.
        QTest::newRow("count not an integer") << QStringLiteral("{\"status_num\":1,\"video_conn_count\":\"3\"}") << true
                                              << int(SvcStatus::ready) << qint64(-1);
        // The status is required. Without it the whole answer is refused, even though the count is
        // good.
        QTest::newRow("no status") << QStringLiteral("{\"video_conn_count\":1}") << false << 0 << qint64(-1);
        QTest::newRow("status as text") << QStringLiteral("{\"status_num\":\"1\"}") << false << 0 << qint64(-1);
        QTest::newRow("empty") << QString() << false << 0 << qint64(-1);
        QTest::newRow("not JSON") << QStringLiteral("ready") << false << 0 << qint64(-1);
    }
    void connectStatus()
    {
        QFETCH(QString, text);
        QFETCH(bool, read);
        QFETCH(int, svc);
        QFETCH(qint64, videoConns);
        const auto status = parseConnectStatus(text);
        QCOMPARE(status.has_value(), read);
        // Nothing to look at in an empty optional, and reading through it would be undefined. The
        // svc and videoConns values in such rows are fillers.
        if (!read)
            return;
        QCOMPARE(int(status->svcStatus()), svc);
        QCOMPARE(status->videoConnCount.value_or(-1), videoConns);
    }

    void displays_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QRectF>>("rects");
        QTest::newRow("empty text") << QString() << QList<QRectF>();
        // This rectangle is given by its two corners, the others by position and size. The two
        // forms agree here because the display starts at 0,0; for one at x 1920 with width 1280
        // the right corner would be at 3200.
        QTest::newRow("one display") << QStringLiteral("[{\"x\":0,\"y\":0,\"w\":800,\"h\":600}]")
                                     << QList<QRectF>{QRectF(QPointF(0, 0), QPointF(800, 600))};
        // Negative and fractional coordinates are kept as they are, and the list keeps the order
        // of the text, not a left-to-right order.
        QTest::newRow("two in order, reals") << QStringLiteral(
            "[{\"x\":1920,\"y\":0,\"w\":1280,\"h\":1024},{\"x\":-0.5,\"y\":10,\"w\":1920.5,\"h\":1080}]")
                                             << QList<QRectF>{QRectF(1920, 0, 1280, 1024), QRectF(-0.5, 10, 1920.5, 1080)};
        // The second item has its width as a text, and reading stops there: the third item is good
        // but is lost as well, which leaves one rectangle.
        QTest::newRow("bad item keeps those before") << QStringLiteral(
            "[{\"x\":0,\"y\":0,\"w\":800,\"h\":600},{\"x\":800,\"y\":0,\"w\":\"1024\",\"h\":768},{\"x\":0,\"y\":0,\"w\":1,\"h\":1}]")
                                                     << QList<QRectF>{QRectF(0, 0, 800, 600)};
        QTest::newRow("not a list") << QStringLiteral("{\"x\":0}") << QList<QRectF>();
        QTest::newRow("not JSON") << QStringLiteral("0,0,800,600") << QList<QRectF>();
    }
    void displays()
    {
        QFETCH(QString, text);
        QFETCH(QList<QRectF>, rects);
        QCOMPARE(parseDisplays(text), rects);
    }

    void displaysLogTheirFailure()
    {
        // Has to be set before the call that logs. Just the start of the message is fixed, so the
        // reason after it may change freely.
        QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("Failed to parse displays: ")));
        QVERIFY(parseDisplays(QStringLiteral("[{")).isEmpty());
    }

    void mainDisplay_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("size"); // invalid: no local resolution
        // True rows must log a warning. A missing h gives no size but awaits no warning, while a
        // value that is not an integer must be logged.
        QTest::addColumn<bool>("logged");
        QTest::newRow("size") << QStringLiteral("{\"w\":1920,\"h\":1080}") << QSize(1920, 1080) << false;
        QTest::newRow("empty") << QString() << QSize() << false;
        QTest::newRow("missing h") << QStringLiteral("{\"w\":1920}") << QSize() << false;
        QTest::newRow("not an integer") << QStringLiteral("{\"w\":1920.5,\"h\":1080}") << QSize() << true;
        QTest::newRow("not JSON") << QStringLiteral("1920x1080") << QSize() << true;
    }
    void mainDisplay()
    {
        QFETCH(QString, text);
        QFETCH(QSize, size);
        QFETCH(bool, logged);
        // Announced for the logged rows alone, because an announced message that never arrives
        // fails the test. The message repeats the text it could not read, as in "Failed to decode
        // 1920x1080, ".
        if (logged)
            QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("Failed to decode ") + text + QStringLiteral(", ")));
        // A default QSize is -1 by -1, so it stands for "no size" without clashing with a real
        // resolution.
        QCOMPARE(parseMainDisplay(text).value_or(QSize()), size);
    }

    void installOptions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("startMenu");
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<bool>("printer");
        QTest::addColumn<QString>("sent");
        // The two shortcuts count as on when the answer does not mention them.
        QTest::newRow("printer off, others absent") << QStringLiteral("{\"PRINTER\":\"0\"}") << true << true << false
                                                    << QStringLiteral(" startmenu desktopicon");
        QTest::newRow("all on") << QStringLiteral("{\"STARTMENUSHORTCUTS\":\"1\",\"DESKTOPSHORTCUTS\":\"1\",\"PRINTER\":\"1\"}")
                                << true << true << true << QStringLiteral(" startmenu desktopicon printer");
        // The printer is not mentioned here and counts as off, the opposite of the shortcuts'
        // default. With nothing chosen the text to send is empty.
        QTest::newRow("all off") << QStringLiteral("{\"STARTMENUSHORTCUTS\":\"0\",\"DESKTOPSHORTCUTS\":\"0\"}") << false << false
                                 << false << QString();
        // The numbers 0 and 1 are ignored and the defaults apply: the start menu stays on despite
        // its 0, the printer stays off despite its 1.
        QTest::newRow("numbers are not texts") << QStringLiteral("{\"STARTMENUSHORTCUTS\":0,\"PRINTER\":1}") << true << true
                                               << false << QStringLiteral(" startmenu desktopicon");
        // An unreadable answer gives the same defaults as an answer that mentions nothing.
        QTest::newRow("not JSON") << QStringLiteral("printer") << true << true << false
                                  << QStringLiteral(" startmenu desktopicon");
    }
    void installOptions()
    {
        QFETCH(QString, text);
        QFETCH(bool, startMenu);
        QFETCH(bool, desktop);
        QFETCH(bool, printer);
        QFETCH(QString, sent);
        const InstallChoices choices = parseInstallOptions(text);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(choices, (InstallChoices{startMenu, desktop, printer}));
        // Each chosen option adds a space and its word, so the text begins with a space unless it
        // is empty.
        QCOMPARE(installOptionsText(choices), sent);
    }

    void hwdecodings()
    {
        // h265 is not mentioned and reads as false; the answer as a whole still counts as read.
        QCOMPARE(parseSupportedHwdecodings(QStringLiteral("{\"h264\":true}")), std::optional<HwDecodings>({true, false}));
        // The text "true" is not a bool and reads as false, without spoiling h265 beside it.
        QCOMPARE(parseSupportedHwdecodings(QStringLiteral("{\"h264\":\"true\",\"h265\":true}")),
                 std::optional<HwDecodings>({false, true}));
        // An empty text is a failure here, logged and given back as an empty optional, not as two
        // false values.
        QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("failed to parse supported hwdecodings, err=")));
        QVERIFY(!parseSupportedHwdecodings(QString()));
    }

    void printerNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        // The own printer is recognised by the application name followed by " Printer": with
        // "Tavelin" given below, "Tavelin Printer" is removed and the others keep their order.
        QTest::newRow("own printer removed") << QStringLiteral("[\"Laser\",\"Tavelin Printer\",\"Ink\"]")
                                             << QStringList{QStringLiteral("Laser"), QStringLiteral("Ink")};
        QTest::newRow("empty text") << QString() << QStringList();
        QTest::newRow("non-texts skipped") << QStringLiteral("[\"Laser\",1]") << QStringList{QStringLiteral("Laser")};
        QTest::newRow("not JSON") << QStringLiteral("Laser") << QStringList();
    }
    void printerNames()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        QCOMPARE(parsePrinterNames(text, QStringLiteral("Tavelin")), names);
    }

    void privacyModeImpls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count"); // -1: unreadable, the card hidden
        QTest::newRow("none") << QStringLiteral("[]") << 0;
        QTest::newRow("one") << QStringLiteral("[[\"privacy_mode_impl_mag\",\"Screen capture blocking\"]]") << 1;
        // The one-item pair is skipped and reading goes on, so the pair after it still counts: 2
        // of 3. The display list, by contrast, ends at its first bad item.
        QTest::newRow("two, one bad pair") << QStringLiteral("[[\"a\",\"A\"],[\"b\"],[\"c\",\"C\"]]") << 2;
        // An empty text is unreadable, which must stay distinct from "[]", a good answer with no
        // entries.
        QTest::newRow("empty text") << QString() << -1;
        QTest::newRow("not JSON") << QStringLiteral("a,b") << -1;
    }
    void privacyModeImpls()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        const auto impls = parsePrivacyModeImpls(text);
        // The count is cast so that both branches are int; -1 cannot be a real size.
        QCOMPARE(impls ? int(impls->size()) : -1, count);
    }

    void inputSources()
    {
        const QList<KeyLabel> one{{QStringLiteral("Input source 1"), QStringLiteral("Input source 1")}};
        QCOMPARE(parseInputSources(QStringLiteral("[[\"Input source 1\",\"Input source 1\"]]")), one);
        // A pair must have exactly two items: the one with three is dropped rather than cut short,
        // and the next one is kept.
        QCOMPARE(parseInputSources(QStringLiteral("[[\"a\",\"A\",\"x\"],[\"b\",\"B\"]]")),
                 (QList<KeyLabel>{{QStringLiteral("b"), QStringLiteral("B")}}));
        QVERIFY(parseInputSources(QString()).isEmpty());
        // The unreadable text itself, "[[", is part of the expected warning.
        QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("Failed to decode [[, ")));
        QVERIFY(parseInputSources(QStringLiteral("[[")).isEmpty());
    }

    void defaultShortcutBindings()
    {
        // Of five items two remain, in their order. The item without an action and the number 7
        // are dropped, and so is reset_canvas; screenshot has no key either and stays, so a
        // missing key alone does not drop an item.
        const QJsonArray bindings = parseDefaultShortcutBindings(QStringLiteral(
            "[{\"action\":\"fullscreen\",\"key\":\"F\"},{\"action\":\"reset_canvas\"},{\"key\":\"x\"},7,"
            "{\"action\":\"screenshot\"}]"));
        QCOMPARE(bindings.size(), 2);
        QCOMPARE(bindings[0][QStringLiteral("action")].toString(), QStringLiteral("fullscreen"));
        QCOMPARE(bindings[1][QStringLiteral("action")].toString(), QStringLiteral("screenshot"));
        QVERIFY(parseDefaultShortcutBindings(QString()).isEmpty());
    }

    void appEvent()
    {
        const auto event = parseAppEvent(QStringLiteral("{\"name\":\"check_software_update_finish\",\"url\":\"\"}"));
        QVERIFY(event);
        QCOMPARE(event->name, QStringLiteral("check_software_update_finish"));
        // The url is empty but must still be present among the fields, so a reader can tell an
        // empty value from a missing one.
        QVERIFY(event->fields.contains(QStringLiteral("url")));
        // An event needs a name that is a text; valid JSON with a number there is refused like an
        // unreadable answer.
        QVERIFY(!parseAppEvent(QStringLiteral("{\"name\":3}")));
        QVERIFY(!parseAppEvent(QStringLiteral("close")));
        QVERIFY(!parseAppEvent(QString()));
    }
};

// Covers the session, file-transfer and client-list parsers, and the small helpers that put a
// default in place of an absent or out-of-range setting.
class TstSessionForms : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void alternativeCodecs()
    {
        // The result has four fields and the text names three codecs: the one not named reads as
        // false, just like the one given as false.
        QCOMPARE(parseAlternativeCodecs(QStringLiteral("{\"vp8\":true,\"av1\":false,\"h265\":true}")),
                 std::optional<AlternativeCodecs>({true, false, false, true}));
        QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("Show Codec Preference err=")));
        // Valid JSON, but a list where an object is expected: it is logged and refused like broken
        // text.
        QVERIFY(!parseAlternativeCodecs(QStringLiteral("[true]")));
    }

    void defaultsOfAbsentValues()
    {
        QCOMPARE(customImageQualityPercent(std::nullopt), 50);
        // An empty list counts as absent. With several values the first is taken, so {70, 20}
        // gives 70.
        QCOMPARE(customImageQualityPercent(QList<int32_t>{}), 50);
        QCOMPARE(customImageQualityPercent(QList<int32_t>{70, 20}), 70);

        // The accepted range is 10 to 1000, both ends included. A value outside it is replaced by
        // 100, not moved to the nearest end: 9 gives 100, not 10.
        QCOMPARE(trackpadSpeedPercent(std::nullopt), 100);
        QCOMPARE(trackpadSpeedPercent(9), 100);
        QCOMPARE(trackpadSpeedPercent(10), 10);
        QCOMPARE(trackpadSpeedPercent(1000), 1000);
        QCOMPARE(trackpadSpeedPercent(1001), 100);

        QCOMPARE(privacyModeImplKey(std::nullopt), QStringLiteral("privacy_mode_impl_mag"));
        QCOMPARE(privacyModeImplKey(QStringLiteral("privacy_mode_impl_virtual_display")),
                 QStringLiteral("privacy_mode_impl_virtual_display"));

        // Three outcomes: yes, no and not set. An empty text means not set, so the caller can
        // still apply its own default.
        QCOMPARE(yesNoSetting(QStringLiteral("Y")), std::optional<bool>(true));
        QCOMPARE(yesNoSetting(QStringLiteral("N")), std::optional<bool>(false));
        QCOMPARE(yesNoSetting(QString()), std::optional<bool>());
        QCOMPARE(yesNoSetting(std::nullopt), std::optional<bool>());
    }

    void customFpsRange_data()
    {
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<int>("fps");
        QTest::newRow("absent") << std::optional<QString>() << 30;
        QTest::newRow("unreadable") << std::optional<QString>(QStringLiteral("fast")) << 30;
        QTest::newRow("in range") << std::optional<QString>(QStringLiteral("60")) << 60;
        QTest::newRow("lowest") << std::optional<QString>(QStringLiteral("5")) << 5;
        // As with the trackpad speed, a value out of range falls back to the default: 4 gives 30,
        // not the lowest allowed 5, and 121 gives 30 too.
        QTest::newRow("below") << std::optional<QString>(QStringLiteral("4")) << 30;
        QTest::newRow("above") << std::optional<QString>(QStringLiteral("121")) << 30;
    }
    void customFpsRange()
    {
        QFETCH(std::optional<QString>, answer);
        QFETCH(int, fps);
        QCOMPARE(customFps(answer), fps);
    }

    void fileDirectory()
    {
        // Four entries, of which two survive: the entry without a name and the plain text are
        // skipped without spoiling the rest.
        const auto dir = parseFileDirectory(QStringLiteral(
            "{\"id\":0,\"path\":\"/home/u\",\"entries\":["
            "{\"entry_type\":1,\"modified_time\":1700000000,\"name\":\"docs\",\"size\":0},"
            "{\"entry_type\":4,\"name\":\"a.txt\"},"
            "{\"entry_type\":4,\"size\":5},"
            "\"junk\"]}"));
        QVERIFY(dir);
        QCOMPARE(dir->path, QStringLiteral("/home/u"));
        // The missing time and size of a.txt become 0; just the name decides whether an entry is
        // kept.
        const QList<FileEntry> expected{{1, 1700000000, QStringLiteral("docs"), 0}, {4, 0, QStringLiteral("a.txt"), 0}};
        QCOMPARE(dir->entries, expected);
        // The path is required: a directory without it is refused, even if its list of entries is
        // fine.
        QVERIFY(!parseFileDirectory(QStringLiteral("{\"entries\":[]}")));
        QVERIFY(!parseFileDirectory(QString()));

        // The item without a path is skipped, while the last one needs neither an id nor entries,
        // so /a and /b remain.
        const auto empties = parseEmptyDirs(QStringLiteral("[{\"id\":0,\"path\":\"/a\",\"entries\":[]},{\"id\":1},"
                                                           "{\"path\":\"/b\"}]"));
        QCOMPARE(empties.size(), 2);
        QCOMPARE(empties[1].path, QStringLiteral("/b"));
        QVERIFY(parseEmptyDirs(QStringLiteral("{}")).isEmpty());
    }

    void lastJob_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("autoStartId"); // -1: stays paused
        // For a download the remote path is the source and "to" the target, taken over as they
        // stand.
        QTest::newRow("download, auto start") << QStringLiteral(
            "{\"remote\":\"/r/f\",\"to\":\"/l/f\",\"show_hidden\":true,\"file_num\":2,\"is_remote\":true,"
            "\"auto_start\":true,\"id\":7}") << QStringLiteral("/r/f") << QStringLiteral("/l/f") << 7;
        // With is_remote false the two paths swap: "to" becomes the source and "remote" the
        // target. The id 7 is present but not handed out, because auto_start is false.
        QTest::newRow("upload, paused") << QStringLiteral(
            "{\"remote\":\"/r/f\",\"to\":\"/l/f\",\"show_hidden\":false,\"file_num\":0,\"is_remote\":false,"
            "\"auto_start\":false,\"id\":7}") << QStringLiteral("/l/f") << QStringLiteral("/r/f") << -1;
        // auto_start is true, but an id given as a text cannot be used, so the job is read and
        // stays paused. The missing show_hidden and file_num do not stop the read.
        QTest::newRow("id not an integer") << QStringLiteral(
            "{\"remote\":\"/r\",\"to\":\"/l\",\"is_remote\":true,\"auto_start\":true,\"id\":\"7\"}")
                                           << QStringLiteral("/r") << QStringLiteral("/l") << -1;
    }
    void lastJob()
    {
        QFETCH(QString, text);
        QFETCH(QString, path);
        QFETCH(QString, to);
        QFETCH(int, autoStartId);
        const auto job = parseLastJob(text);
        // Guards the reads through job below.
        QVERIFY(job);
        QCOMPARE(job->path, path);
        QCOMPARE(job->to, to);
        QCOMPARE(job->autoStartId.value_or(-1), autoStartId);
    }

    void lastJobThatDoesNotRead()
    {
        // A remote path alone does not make a job.
        QVERIFY(!parseLastJob(QStringLiteral("{\"remote\":\"/r\"}")));
        QVERIFY(!parseLastJob(QString()));
    }

    void clientsState()
    {
        const auto clients = parseClientsState(QStringLiteral("[{\"id\":1},{\"id\":2}]"));
        QVERIFY(clients);
        QCOMPARE(clients->size(), 2);
        // An empty list is a good answer with no clients, distinct from the empty optional given
        // for an unreadable one.
        QVERIFY(parseClientsState(QStringLiteral("[]"))->isEmpty());
        // A single object is not accepted as a list of one. The warning quotes the whole text
        // between single quotes.
        QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("Failed to decode clientsJson: '{\"id\":1}', error ")));
        QVERIFY(!parseClientsState(QStringLiteral("{\"id\":1}")));
    }
};

TAVELIN_TEST(TstPlatformForms)
TAVELIN_TEST(TstSessionForms)
#include "tst_core_platform_forms.moc"
