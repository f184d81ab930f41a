// The start-up decisions both programs share: window kind and title, the
// install filter, the single-instance decision, argument conversion, the
// first frame and its fit, and the first-frame tick machine.
#include "test_main.h"

#include "startup_logic.h"

#include <QTest>

using namespace tavelin::runner;

// Lets the two enums be columns of the test tables, stored in a QVariant and read back by QFETCH.
Q_DECLARE_METATYPE(WindowKind)
Q_DECLARE_METATYPE(InstanceDecision)

namespace {

// The tables hold QStringList, while the functions under test take UTF-8 strings; this converts
// the input.
std::vector<std::string> toArgs(const QStringList &list)
{
    std::vector<std::string> args;
    for (const QString &s : list)
        args.push_back(s.toStdString());
    return args;
}

// The way back, so that results are compared as string lists, which QCOMPARE can print when they
// differ.
QStringList fromArgs(const std::vector<std::string> &args)
{
    QStringList list;
    for (const std::string &s : args)
        list.append(QString::fromStdString(s));
    return list;
}

} // namespace

// Calls the decisions as plain functions, with no window or process. Where a function has a UTF-16
// and a UTF-8 form, both get the same row and must agree.
class TestStartupLogic : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowKind_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<WindowKind>("kind");
        QTest::newRow("no arguments") << QStringList{} << WindowKind::Main;
        QTest::newRow("--cm") << QStringList{QStringLiteral("--cm")} << WindowKind::ConnectionManager;
        // The window kind goes by the beginning of the argument. instanceDecision_data() has the
        // same argument with the opposite outcome: there it is not the switch.
        QTest::newRow("--cmx is a prefix match") << QStringList{QStringLiteral("--cmx")} << WindowKind::ConnectionManager;
        // The first argument alone decides the kind; a switch further back does not count.
        QTest::newRow("--cm second") << QStringList{QStringLiteral("--connect"), QStringLiteral("--cm")} << WindowKind::Main;
        QTest::newRow("--install") << QStringList{QStringLiteral("--install")} << WindowKind::Install;
        QTest::newRow("--install-now") << QStringList{QStringLiteral("--install-now")} << WindowKind::Install;
        // The argument has to begin with the whole switch, not the switch with the argument.
        QTest::newRow("--c is too short") << QStringList{QStringLiteral("--c")} << WindowKind::Main;
        QTest::newRow("--CM differs in case") << QStringList{QStringLiteral("--CM")} << WindowKind::Main;
        QTest::newRow("link") << QStringList{QStringLiteral("tavelin://123")} << WindowKind::Main;
    }
    void windowKind()
    {
        QFETCH(QStringList, args);
        QFETCH(WindowKind, kind);
        QCOMPARE(windowKindFor(toArgs(args)), kind);
    }

    void titleAndTaskbar_data()
    {
        QTest::addColumn<WindowKind>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("taskbar");
        QTest::newRow("main") << WindowKind::Main << QStringLiteral("Tavelin") << true;
        // The connection manager is the one kind kept out of the taskbar.
        QTest::newRow("cm") << WindowKind::ConnectionManager << QStringLiteral("Tavelin - Connection Manager") << false;
        QTest::newRow("install") << WindowKind::Install << QStringLiteral("Tavelin - Install") << true;
    }
    void titleAndTaskbar()
    {
        QFETCH(WindowKind, kind);
        QFETCH(QString, title);
        QFETCH(bool, taskbar);
        // The template is tried with UTF-16 and with narrow text, and both must build the same
        // title.
        QCOMPARE(QString::fromStdU16String(windowTitle(std::u16string(u"Tavelin"), kind)), title);
        QCOMPARE(QString::fromStdString(windowTitle(std::string("Tavelin"), kind)), title);
        QCOMPARE(showsInTaskbar(kind), taskbar);
    }

    void installFilter_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<QStringList>("expected");
        // Holds the switch twice, at the front and in the middle, and a longer argument that
        // begins with it. One list can thus show that each exact match goes and that the order of
        // the others stays.
        const QStringList args{QStringLiteral("--install"), QStringLiteral("a"), QStringLiteral("--install"),
                               QStringLiteral("--install-x"), QStringLiteral("b")};
        QTest::newRow("enabled keeps all") << args << false << args;
        QTest::newRow("disabled drops exact matches only")
            << args << true << QStringList{QStringLiteral("a"), QStringLiteral("--install-x"), QStringLiteral("b")};
        // Disabling installation leaves other switches alone.
        QTest::newRow("disabled, nothing to drop") << QStringList{QStringLiteral("--cm")} << true
                                                   << QStringList{QStringLiteral("--cm")};
    }
    void installFilter()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, disabled);
        QFETCH(QStringList, expected);
        QCOMPARE(fromArgs(applyInstallFilter(toArgs(args), disabled)), expected);
    }

    void installFilterChangesKindAndInstance()
    {
        // With installation disabled an "--install" start is a main window
        // start and no longer runs beside the main window.
        const auto args = applyInstallFilter({"--install"}, true);
        QCOMPARE(windowKindFor(args), WindowKind::Main);
        // The filter leaves an empty list, so the running window is shown. Unfiltered, "--install"
        // would give NewInstance, so the filter has to run before this decision.
        QCOMPARE(decideInstance(true, args), InstanceDecision::ShowRunning);
    }

    void instanceDecision_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<InstanceDecision>("decision");
        // Without a running instance there is nobody to hand the arguments to.
        QTest::newRow("none running") << false << QStringList{QStringLiteral("--connect")} << InstanceDecision::NewInstance;
        // Nothing to pass on, so the running window is just brought up.
        QTest::newRow("running, no arguments") << true << QStringList{} << InstanceDecision::ShowRunning;
        QTest::newRow("running, link") << true << QStringList{QStringLiteral("tavelin://123")}
                                       << InstanceDecision::HandOverToRunning;
        // Unlike the window kind, this looks past the first argument. Such a start opens a main
        // window but still runs in a process of its own.
        QTest::newRow("running, --cm anywhere") << true << QStringList{QStringLiteral("x"), QStringLiteral("--cm")}
                                                << InstanceDecision::NewInstance;
        QTest::newRow("running, --install") << true << QStringList{QStringLiteral("--install")}
                                            << InstanceDecision::NewInstance;
        // Here the whole argument must match, so a longer one is passed on like any other.
        QTest::newRow("running, --cmx is not the switch") << true << QStringList{QStringLiteral("--cmx")}
                                                          << InstanceDecision::HandOverToRunning;
    }
    void instanceDecision()
    {
        QFETCH(bool, running);
        QFETCH(QStringList, args);
        QFETCH(InstanceDecision, decision);
        QCOMPARE(decideInstance(running, toArgs(args)), decision);
    }

    void entryArgumentsFollowRunnerArguments()
    {
        // The filter removes "--install" and keeps the blank in "x ". The core's arguments are
        // then appended behind the runner's, in their own order.
        const auto args = entryArguments(applyInstallFilter({"--install", "x "}, true), {"core1", "core2"});
        QCOMPARE(fromArgs(args), (QStringList{QStringLiteral("x "), QStringLiteral("core1"), QStringLiteral("core2")}));
    }

    void toolMode_data()
    {
        // The raw command line is tested, before it is split into arguments.
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("tool");
        QTest::newRow("exact") << QStringLiteral("--service-control") << true;
        // The switch must be at the very start and be followed by the end, a blank or a tab.
        QTest::newRow("blank") << QStringLiteral("--service-control remove T") << true;
        QTest::newRow("tab") << QStringLiteral("--service-control\tremove") << true;
        QTest::newRow("other character") << QStringLiteral("--service-controlx") << false;
        // Quotes are not removed first, so a quoted switch is not recognized.
        QTest::newRow("quoted") << QStringLiteral("\"--service-control\" remove") << false;
        QTest::newRow("case") << QStringLiteral("--Service-control") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void toolMode()
    {
        QFETCH(QString, raw);
        QFETCH(bool, tool);
        // Kept in a variable because the view passed on does not own its text.
        const std::u16string wide = raw.toStdU16String();
        QCOMPARE(isServiceControlCommandLine(std::u16string_view(wide)), tool);
        const std::string narrow = raw.toStdString();
        QCOMPARE(isServiceControlCommandLine(std::string_view(narrow)), tool);
    }

    void argumentConversion_data()
    {
        QTest::addColumn<QString>("utf16");
        QTest::addColumn<QByteArray>("utf8");
        QTest::newRow("ascii with trailing blanks") << QStringLiteral("abc  ") << QByteArray("abc  ");
        QTest::newRow("chinese") << QStringLiteral("我的电脑") << QStringLiteral("我的电脑").toUtf8();
        // U+1F600 is the pair D83D DE00 in UTF-16 and has to come out as one sequence of four
        // bytes, not as two of three.
        QTest::newRow("surrogate pair") << QString::fromUtf16(u"\U0001F600") << QByteArray("\xF0\x9F\x98\x80");
        // One unpaired surrogate empties the whole result; the valid "a" before it is not kept.
        // The literal is split because the "b" would otherwise be read as a further digit of the
        // hex escape.
        QTest::newRow("unpaired high surrogate") << QString::fromUtf16(u"a\xD800" "b", 3) << QByteArray();
        QTest::newRow("lone low surrogate") << QString::fromUtf16(u"\xDC00", 1) << QByteArray();
        // A high surrogate as the last unit must be refused without reading past the end for its
        // partner.
        QTest::newRow("high at the end") << QString::fromUtf16(u"ab\xDBFF", 3) << QByteArray();
        // An empty argument gives the same empty result as a malformed one, so the result alone
        // does not tell them apart.
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void argumentConversion()
    {
        QFETCH(QString, utf16);
        QFETCH(QByteArray, utf8);
        // Copies the UTF-16 units unchanged, so unpaired surrogates reach the function under test.
        const std::u16string wide = utf16.toStdU16String();
        QCOMPARE(QByteArray::fromStdString(argumentToUtf8(wide)), utf8);
    }

    void utf8Validation_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("--connect") << true;
        QTest::newRow("two bytes") << QByteArray("\xC3\xA9") << true;
        QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << true;
        // These two bytes would decode to 0x2F, which fits in one byte; the longer form is not
        // allowed.
        QTest::newRow("overlong") << QByteArray("\xC0\xAF") << false;
        // Decodes to D800, a surrogate, which is no character of its own in UTF-8.
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << false;
        // The first byte announces three bytes, but the text ends after two.
        QTest::newRow("truncated") << QByteArray("\xE6\x88") << false;
        // Decodes to 0x110000, one above the highest code point.
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        // E9 announces a three-byte sequence, and no further bytes follow.
        QTest::newRow("latin-1") << QByteArray("caf\xE9") << false;
    }
    void utf8Validation()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(isValidUtf8(bytes.toStdString()), valid);
        // The conversion is compared for valid bytes alone; the test sets no result for the
        // others.
        if (valid)
            QCOMPARE(QString::fromStdU16String(utf8ToUtf16(bytes.toStdString())), QString::fromUtf8(bytes));
    }

    void frame_data()
    {
        QTest::addColumn<bool>("haveOrigin");
        QTest::addColumn<QRect>("originArea"); // left, top, right, bottom as x, y, width, height fields
        QTest::addColumn<bool>("haveFit");
        QTest::addColumn<QRect>("fitArea");
        QTest::addColumn<QRect>("expected");
        // With neither area known, the frame is the default position and size.
        QTest::newRow("no monitor information") << false << QRect() << false << QRect() << QRect(10, 10, 800, 600);
        QTest::newRow("roomy monitor") << true << QRect(0, 0, 1920, 1040) << true << QRect(0, 0, 1920, 1040)
                                       << QRect(10, 10, 800, 600);
        // The default position counts from the work area's corner: 60 + 10 = 70 across and 0 + 10
        // = 10 down.
        QTest::newRow("taskbar on the left") << true << QRect(60, 0, 1920, 1080) << true << QRect(60, 0, 1920, 1080)
                                             << QRect(70, 10, 800, 600);
        // The position stays and the size gives way: 640 - 10 = 630 and 480 - 10 = 470.
        QTest::newRow("small work area cuts the size") << true << QRect(0, 0, 640, 480) << true << QRect(0, 0, 640, 480)
                                                       << QRect(10, 10, 630, 470);
        // The frame starts at 10, 10, outside the second area, and is moved to its corner 100, 50.
        // From there 800 x 600 still fits, so the size stays.
        QTest::newRow("fit monitor further right moves the origin")
            << true << QRect(0, 0, 1920, 1080) << true << QRect(100, 50, 1920, 1080) << QRect(100, 50, 800, 600);
        QTest::newRow("fit monitor unreadable uses the fallback")
            << true << QRect(0, 0, 1920, 1080) << false << QRect() << QRect(10, 10, 800, 600);
    }
    void frame()
    {
        QFETCH(bool, haveOrigin);
        QFETCH(QRect, originArea);
        QFETCH(bool, haveFit);
        QFETCH(QRect, fitArea);
        QFETCH(QRect, expected);
        // The rectangle's width and height fields carry the right and bottom edges here, so they
        // go into WorkArea unchanged, with no left or top added.
        const auto area = [](bool have, const QRect &r) -> std::optional<WorkArea> {
            if (!have)
                return std::nullopt;
            return WorkArea{r.x(), r.y(), r.width(), r.height()};
        };
        const Frame f = fitFrame(initialFrame(area(haveOrigin, originArea)), area(haveFit, fitArea));
        QCOMPARE(QRect(int(f.x), int(f.y), int(f.width), int(f.height)), expected);
    }

    void frameOnMonitorLeftOfPrimary()
    {
        // Negative coordinates travel as unsigned values and come out whole.
        const WorkArea left{-1920, 0, 0, 1040};
        const Frame f = fitFrame(initialFrame(left), left);
        // -1920 + 10 = -1910. The cast back to a signed value recovers the sign.
        QCOMPARE(int32_t(f.x), -1910);
        // From -1910 to the right edge at 0 there are 1910 pixels, so the width is not cut.
        QCOMPARE(f.width, 800u);
        // -1910 * 144 / 96 = -2865. Scaling has to treat the value as signed, or the position
        // would come out far off.
        QCOMPARE(int32_t(scaleFrame(f, 144).x), -2865);
    }

    void scale_data()
    {
        QTest::addColumn<uint>("dpi");
        QTest::addColumn<QRect>("expected");
        // 96 is the base at which the frame stays as it is.
        QTest::newRow("96") << 96u << QRect(10, 10, 800, 600);
        QTest::newRow("144") << 144u << QRect(15, 15, 1200, 900);
        // 10 * 120 / 96 = 12.5 becomes 12, while 800 and 600 scale to whole numbers.
        QTest::newRow("120 truncates") << 120u << QRect(12, 12, 1000, 750);
        // 800 * 110 / 96 = 916.67 and 600 * 110 / 96 = 687.5 are both cut, not rounded, to 916 and
        // 687.
        QTest::newRow("110 truncates") << 110u << QRect(11, 11, 916, 687);
    }
    void scale()
    {
        QFETCH(uint, dpi);
        QFETCH(QRect, expected);
        const Frame f = scaleFrame(Frame{10, 10, 800, 600}, dpi);
        QCOMPARE(QRect(int(f.x), int(f.y), int(f.width), int(f.height)), expected);
    }

    void tickMachineWithoutFrame()
    {
        FirstFrameTicker ticker;
        std::vector<FirstFrameTicker::Action> actions;
        // Runs past the expected end, since StopTimer is due at index 26. Index i holds the action
        // of tick i + 1.
        for (int i = 0; i < 28; ++i)
            actions.push_back(ticker.onTick(true));
        using A = FirstFrameTicker::Action;
        // The first two ticks ask for a redraw; from the third to the 25th the ticker nudges
        // instead.
        QCOMPARE(actions[0], A::Redraw);
        QCOMPARE(actions[1], A::Redraw);
        for (int i = 2; i < 25; ++i)
            QCOMPARE(actions[i], A::Nudge);
        // Index 25 is tick 26, the value of kGiveUpTick. Giving up is reported once, and the tick
        // after it stops the timer.
        QCOMPARE(actions[25], A::GiveUp);
        QCOMPARE(actions[26], A::StopTimer);
        // 26 ticks of 200 ms: the runner gives up about 5.2 s after the start.
        QCOMPARE(FirstFrameTicker::kGiveUpTick * FirstFrameTicker::kPeriodMs, 5200u);
    }

    void tickMachineFrameAndRestart()
    {
        using A = FirstFrameTicker::Action;
        FirstFrameTicker early;
        early.setFirstFrameRendered();
        // A frame that came before the first tick needs no redraw: one last nudge, and the timer
        // ends.
        QCOMPARE(early.onTick(true), A::NudgeAndStop);

        FirstFrameTicker ticker;
        for (int i = 0; i < 5; ++i)
            ticker.onTick(true);
        // The count goes up by one with each tick that has a controller.
        QCOMPARE(ticker.ticks(), 5u);
        ticker.restart(); // shown again before the first frame
        // Without the restart this would be the sixth tick and give Nudge; the sequence begins
        // again with its redraws.
        QCOMPARE(ticker.onTick(true), A::Redraw);
        QCOMPARE(ticker.ticks(), 1u);
        ticker.setFirstFrameRendered();
        // A rendered frame takes precedence over the tick count, which alone would give a second
        // Redraw here.
        QCOMPARE(ticker.onTick(true), A::NudgeAndStop);

        FirstFrameTicker noController;
        // The false argument reports that there is no controller. The timer stops at once and the
        // tick is not counted.
        QCOMPARE(noController.onTick(false), A::StopTimer);
        QCOMPARE(noController.ticks(), 0u);
    }
};

TAVELIN_TEST(TestStartupLogic)
#include "tst_startup_logic.moc"
