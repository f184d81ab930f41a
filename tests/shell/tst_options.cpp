// Boolean option rules, the option helpers over the test core, and the
// rule that blocks settings panes after injected remote mouse input.
#include "platform_fixture.h"
#include "test_main.h"

#include "shell/options.h"

#include <QTest>

using namespace quillon;
using namespace quillon::shell;
using namespace tavelin::test;

// Checks how stored option texts become booleans and back, how the option helpers read and write
// through the core, and when a settings pane gets blocked. The tests that use the core queue its
// replies by operation name first, run a helper against an InitializedWindow, then compare the
// result and often the recorded calls too. Asynchronous operations are answered by a list starting
// with 0 for success or 1 for failure, synchronous ones by the value and then a success flag. All
// tests share one FakeCore, which init() resets before each test function and data row, so no
// reply or recorded call carries over.
class TstOptions : public QObject
{
    Q_OBJECT

private:
    FakeCore m_core;

    // Turns the arguments of one recorded call into texts for comparison. QJsonValue::toString()
    // gives an empty text for anything that is not a string, so a number or boolean argument would
    // look like an empty one here.
    static QStringList textArgs(const QJsonValue &call)
    {
        QStringList args;
        for (const auto &arg : call[QStringLiteral("args")].toArray())
            args.append(arg.toString());
        return args;
    }

private Q_SLOTS:
    void init() { m_core.reset(); }

    void option2bool_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("on");
        // These keys are on unless the stored text is exactly "N". Empty, "n" and " N" all read as
        // on, so the value is neither trimmed nor compared without case. "theme" has no "enable-"
        // prefix and shows that this is the general rule.
        for (const char *key : {"enable-keyboard", "enable-webrtc", "keep-awake-during-outgoing-sessions", "theme"}) {
            const QString k = QString::fromLatin1(key);
            QTest::addRow("%s empty", key) << k << QString() << true;
            QTest::addRow("%s N", key) << k << QStringLiteral("N") << false;
            QTest::addRow("%s Y", key) << k << QStringLiteral("Y") << true;
            QTest::addRow("%s yes", key) << k << QStringLiteral("yes") << true;
            QTest::addRow("%s n", key) << k << QStringLiteral("n") << true;
            QTest::addRow("%s ' N'", key) << k << QStringLiteral(" N") << true;
        }
        // These keys turn the rule around: only an exact "Y" is on, and the empty text means off.
        for (const char *key : {"allow-auto-update", "stop-service", "direct-server", "force-always-relay"}) {
            const QString k = QString::fromLatin1(key);
            QTest::addRow("%s empty", key) << k << QString() << false;
            QTest::addRow("%s Y", key) << k << QStringLiteral("Y") << true;
            QTest::addRow("%s y", key) << k << QStringLiteral("y") << false;
            QTest::addRow("%s N", key) << k << QStringLiteral("N") << false;
            QTest::addRow("%s 'Y '", key) << k << QStringLiteral("Y ") << false;
        }
        // Only the exact keys are default-off; a longer key is another key.
        QTest::newRow("stop-service-x empty") << QStringLiteral("stop-service-x") << QString() << true;
        QTest::newRow("enable without dash") << QStringLiteral("enabled") << QString() << true;
    }
    void option2bool()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, on);
        // The shell:: prefix is needed because the slot of the same name hides the free function
        // inside this class. Without it the call would find the slot, which takes no arguments.
        QCOMPARE(shell::option2bool(key, value), on);
    }

    void bool2option_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("customClient");
        QTest::addColumn<QString>("whenOn");
        QTest::addColumn<QString>("whenOff");
        // An empty text stands for a value that is left at its default.
        const QString Y = QStringLiteral("Y"), N = QStringLiteral("N"), none;
        // For an ordinary "enable-" key on is the default, so a plain build writes the empty text
        // for on. A custom client spells it out as "Y". Off is "N" in both.
        QTest::newRow("enable-keyboard") << QStringLiteral("enable-keyboard") << false << none << N;
        QTest::newRow("enable-keyboard custom") << QStringLiteral("enable-keyboard") << true << Y << N;
        // These keys write "Y" for on even in a plain build, unlike enable-keyboard above.
        for (const char *key : {"enable-webrtc", "enable-udp-punch", "enable-ipv6-punch"}) {
            QTest::addRow("%s", key) << QString::fromLatin1(key) << false << Y << N;
            QTest::addRow("%s custom", key) << QString::fromLatin1(key) << true << Y << N;
        }
        // Here off is the default, so a plain build writes the empty text for off and a custom
        // client writes "N".
        for (const char *key : {"allow-auto-update", "stop-service", "direct-server", "force-always-relay"}) {
            QTest::addRow("%s", key) << QString::fromLatin1(key) << false << Y << none;
            QTest::addRow("%s custom", key) << QString::fromLatin1(key) << true << Y << N;
        }
        // This key has no "enable-" prefix, yet both states are written out in both kinds of
        // build.
        QTest::newRow("keep-awake") << QStringLiteral("keep-awake-during-outgoing-sessions") << false << Y << N;
        QTest::newRow("keep-awake custom") << QStringLiteral("keep-awake-during-outgoing-sessions") << true << Y << N;
    }
    void bool2option()
    {
        QFETCH(QString, key);
        QFETCH(bool, customClient);
        QFETCH(QString, whenOn);
        QFETCH(QString, whenOff);
        // Each row checks both directions of the switch with the same client flag. The written
        // texts then go through option2bool below, so the two functions cannot drift apart
        // unnoticed.
        QCOMPARE(shell::bool2option(key, true, customClient), whenOn);
        QCOMPARE(shell::bool2option(key, false, customClient), whenOff);
        // What is written reads back as what was meant.
        QCOMPARE(shell::option2bool(key, whenOn), true);
        QCOMPARE(shell::option2bool(key, whenOff), false);
    }

    void defaultTexts()
    {
        QCOMPARE(defaultOptionLang(true), QStringLiteral("default"));
        QCOMPARE(defaultOptionTheme(true), QStringLiteral("system"));
        // A lone comma is the default whitelist, and whitelistNotEmpty() has to treat that same
        // text as empty.
        QCOMPARE(defaultOptionWhitelist(true), QStringLiteral(","));
        QCOMPARE(defaultOptionApproveMode(true), QStringLiteral("password-click"));
        QCOMPARE(defaultOptionAccessMode(true), QStringLiteral("custom"));
        // With false each getter returns the empty text. The getters can share one braced list
        // only because they have the same signature; one with another signature would stop this
        // loop from compiling.
        for (auto getter : {defaultOptionYes, defaultOptionNo, defaultOptionLang, defaultOptionTheme, defaultOptionWhitelist,
                            defaultOptionApproveMode, defaultOptionAccessMode})
            QCOMPARE(getter(false), QString());
    }

    void setBoolOptionsWriteByTheRules_data()
    {
        QTest::addColumn<bool>("customClient");
        QTest::addColumn<QString>("keyboardOn");
        QTest::addColumn<QString>("autoUpdateOff");
        // Only two of the four writes differ between the builds, so only those have a column:
        // switching a default-on key on, and switching a default-off key off.
        QTest::newRow("plain build") << false << QString() << QString();
        QTest::newRow("custom client") << true << QStringLiteral("Y") << QStringLiteral("N");
    }
    void setBoolOptionsWriteByTheRules()
    {
        QFETCH(bool, customClient);
        QFETCH(QString, keyboardOn);
        QFETCH(QString, autoUpdateOff);
        InitializedWindow window(m_core);
        Options &options = Options::instance(window.engine);
        m_core.script("is_custom_client", customClient ? "[true, true]" : "[false, true]");
        // One success reply for each of the three main_set_option writes below. The local write is
        // another operation and takes its reply from its own queue.
        for (int i = 0; i < 3; ++i)
            m_core.script("main_set_option", "[0, null]");
        m_core.script("main_set_local_option", "[0, null]");
        await(options.mainSetBoolOption(QStringLiteral("enable-keyboard"), true));
        await(options.mainSetBoolOption(QStringLiteral("enable-keyboard"), false));
        await(options.mainSetBoolOption(QStringLiteral("allow-auto-update"), false));
        await(options.mainSetLocalBoolOption(QStringLiteral("enable-webrtc"), true));

        const auto writes = m_core.callsOf(QStringLiteral("main_set_option"));
        QCOMPARE(writes.size(), 3);
        // The writes are compared in call order. Switching enable-keyboard on gives the empty text
        // or "Y" depending on the build, while switching it off gives "N" in both rows.
        QCOMPARE(textArgs(writes[0]), (QStringList{QStringLiteral("enable-keyboard"), keyboardOn}));
        QCOMPARE(textArgs(writes[1]), (QStringList{QStringLiteral("enable-keyboard"), QStringLiteral("N")}));
        QCOMPARE(textArgs(writes[2]), (QStringList{QStringLiteral("allow-auto-update"), autoUpdateOff}));
        // enable-webrtc is written as "Y" in both rows, and the local helper has to send it to the
        // local store, not to main_set_option.
        QCOMPARE(textArgs(m_core.callsOf(QStringLiteral("main_set_local_option")).at(0)),
                 (QStringList{QStringLiteral("enable-webrtc"), QStringLiteral("Y")}));
        // The custom-client flag is asked once per window.
        QCOMPARE(m_core.callsOf(QStringLiteral("is_custom_client")).size(), 1);
    }

    void readersApplyTheRules()
    {
        InitializedWindow window(m_core);
        Options &options = Options::instance(window.engine);
        // The same empty text is queued for an asynchronous and a synchronous read. enable-audio
        // has to read it as on and allow-auto-disconnect as off, so the key decides and not the
        // way of reading.
        m_core.script("main_get_option", "[0, \"\"]");
        m_core.script("main_get_option_sync", "[\"\", true]");
        m_core.script("main_get_local_option", "[\"N\", true]");
        m_core.script("main_get_peer_option_sync", "[\"Y\", true]");
        m_core.script("main_is_option_fixed", "[true, true]");
        QCOMPARE(await(options.mainGetBoolOption(QStringLiteral("enable-audio"))), true);
        QCOMPARE(options.mainGetBoolOptionSync(QStringLiteral("allow-auto-disconnect")), false);
        QCOMPARE(options.mainGetLocalBoolOptionSync(QStringLiteral("enable-check-update")), false);
        QCOMPARE(options.mainGetPeerBoolOptionSync(QStringLiteral("123456789"), QStringLiteral("allow-wayland-keyboard")), true);
        QCOMPARE(options.isOptionFixed(QStringLiteral("theme")), true);
        // The peer id goes first and the option key second. Swapped arguments would still get the
        // scripted "Y", so the value check alone would not notice.
        QCOMPARE(textArgs(m_core.callsOf(QStringLiteral("main_get_peer_option_sync")).at(0)),
                 (QStringList{QStringLiteral("123456789"), QStringLiteral("allow-wayland-keyboard")}));
    }

    void coreFailuresReachTheCaller()
    {
        InitializedWindow window(m_core);
        Options &options = Options::instance(window.engine);
        // The leading 1 marks a failed call, which has to come out of the awaited task as
        // CoreCallError.
        m_core.script("main_get_option", "[1, \"E\", \"store closed\", null]");
        QVERIFY_THROWS_EXCEPTION(CoreCallError, await(options.mainGetBoolOption(QStringLiteral("enable-audio"))));
        // In the synchronous form the false flag marks the failure and the first element is the
        // message. If it were taken as a value, "store closed" is not "N" and enable-audio would
        // read as on.
        m_core.script("main_get_option_sync", "[\"store closed\", false]");
        QVERIFY_THROWS_EXCEPTION(CoreCallError, options.mainGetBoolOptionSync(QStringLiteral("enable-audio")));
    }

    void whitelistAndBuiltInSwitches_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("notEmpty");
        // Only the empty text and a single comma count as an empty list. Two commas count as
        // filled, because the text is not split into entries.
        QTest::newRow("unset") << QString() << false;
        QTest::newRow("comma") << QStringLiteral(",") << false;
        QTest::newRow("one address") << QStringLiteral("10.0.0.1") << true;
        QTest::newRow("two commas") << QStringLiteral(",,") << true;
    }
    void whitelistAndBuiltInSwitches()
    {
        QFETCH(QString, stored);
        QFETCH(bool, notEmpty);
        InitializedWindow window(m_core);
        Options &options = Options::instance(window.engine);
        const QByteArray reply = QJsonDocument(QJsonArray{stored, true}).toJson(QJsonDocument::Compact);
        // The reply is queued twice because each of the two helpers makes a read of its own, one
        // for "whitelist" and one for "id-whitelist".
        m_core.script("main_get_option_sync", reply);
        m_core.script("main_get_option_sync", reply);
        QCOMPARE(options.whitelistNotEmpty(), notEmpty);
        QCOMPARE(options.idWhitelistNotEmpty(), notEmpty);
        // Replies are used in the order they are queued: "Y" answers isChangeIdDisabled() and "y"
        // answers isUnlockPinDisabled(). Only the exact capital letter switches a built-in option
        // on.
        m_core.script("main_get_buildin_option", "[\"Y\", true]");
        m_core.script("main_get_buildin_option", "[\"y\", true]");
        QVERIFY(options.isChangeIdDisabled());
        QVERIFY(!options.isUnlockPinDisabled());
        const auto reads = m_core.callsOf(QStringLiteral("main_get_option_sync"));
        QCOMPARE(reads[0][QStringLiteral("args")][0].toString(), QStringLiteral("whitelist"));
        QCOMPARE(reads[1][QStringLiteral("args")][0].toString(), QStringLiteral("id-whitelist"));
    }

    void canBeBlocked_data()
    {
        QTest::addColumn<QString>("permission");
        QTest::addColumn<QString>("accessMode");
        QTest::addColumn<QString>("allowRemoteConfig");
        QTest::addColumn<bool>("blockable");
        // A permission of "true" or "false" decides alone. An empty one falls through to the
        // access mode, where "view" blocks even with "Y" stored and "full" does not block even
        // with nothing stored. With "custom" or no mode, only the stored "Y" keeps the pane open.
        QTest::newRow("permissions allow changes") << QStringLiteral("true") << QString() << QString() << false;
        QTest::newRow("permissions forbid changes") << QStringLiteral("false") << QString() << QString() << true;
        QTest::newRow("view only") << QString() << QStringLiteral("view") << QStringLiteral("Y") << true;
        QTest::newRow("full access") << QString() << QStringLiteral("full") << QString() << false;
        QTest::newRow("custom, unset") << QString() << QStringLiteral("custom") << QString() << true;
        QTest::newRow("custom, allowed") << QString() << QStringLiteral("custom") << QStringLiteral("Y") << false;
        QTest::newRow("unset, allowed") << QString() << QString() << QStringLiteral("Y") << false;
    }
    void canBeBlocked()
    {
        QFETCH(QString, permission);
        QFETCH(QString, accessMode);
        QFETCH(QString, allowRemoteConfig);
        QFETCH(bool, blockable);
        InitializedWindow window(m_core);
        auto reply = [](const QString &text) { return QJsonDocument(QJsonArray{0, text}).toJson(QJsonDocument::Compact); };
        m_core.script("main_get_common", reply(permission));
        // The access mode is read first, so its reply has to be queued first. In the rows where
        // the permission decides, both replies stay unused until the next reset.
        m_core.script("main_get_option", reply(accessMode));
        m_core.script("main_get_option", reply(allowRemoteConfig));
        QCOMPARE(await(Options::instance(window.engine).canBeBlocked()), blockable);
        const auto reads = m_core.callsOf(QStringLiteral("main_get_option"));
        if (permission.isEmpty()) {
            // Both are read, in this order, whatever the first says.
            QCOMPARE(reads.size(), 2);
            QCOMPARE(reads[0][QStringLiteral("args")][0].toString(), QStringLiteral("access-mode"));
            QCOMPARE(reads[1][QStringLiteral("args")][0].toString(), QStringLiteral("allow-remote-config-modification"));
        } else {
            // Once the permission has decided, no option may be read.
            QVERIFY(reads.isEmpty());
        }
    }

    void remoteMouseBoundary_data()
    {
        QTest::addColumn<double>("before");
        QTest::addColumn<bool>("blocked");
        // The limit is strict: less than 120 ms counts as recent and 120 itself does not. The
        // 119.5 row shows that the fraction counts, since rounding to 120 would give the opposite
        // result. A negative distance means the mouse moved after the moment of comparison, which
        // counts as recent too.
        QTest::newRow("119 ms before") << 119.0 << true;
        QTest::newRow("120 ms before") << 120.0 << false;
        QTest::newRow("119.5 ms before") << 119.5 << true;
        QTest::newRow("long ago") << 60000.0 << false;
        QTest::newRow("during the wait") << -40.0 << true;
    }
    void remoteMouseBoundary()
    {
        QFETCH(double, before);
        QFETCH(bool, blocked);
        // A present-day size in milliseconds. It is far below 2^53, so the cast to double and the
        // half millisecond of the 119.5 row stay exact.
        const qint64 now = 1'700'000'000'000;
        QCOMPARE(isRemoteMouseRecent(now, static_cast<double>(now) - before), blocked);
    }

    void shouldBeBlockedAsksTheCoreAfterTheWait_data()
    {
        QTest::addColumn<QByteArray>("mouseTime");
        QTest::addColumn<bool>("blocked");
        // The test clock stands at 1,000,000. A mouse time of 999,881 is 119 ms old and blocks,
        // 999,880 is 120 ms old and does not, and 1,000,050 lies ahead of the clock and blocks.
        QTest::newRow("119 ms before") << QByteArray("999881.0") << true;
        QTest::newRow("120 ms before") << QByteArray("999880.0") << false;
        QTest::newRow("moved during the wait") << QByteArray("1000050.0") << true;
    }
    void shouldBeBlockedAsksTheCoreAfterTheWait()
    {
        QFETCH(QByteArray, mouseTime);
        QFETCH(bool, blocked);
        InitializedWindow window(m_core);
        // Built directly instead of through instance(), so that a fixed clock can be passed in.
        // The real time spent waiting then has no influence on the computed age.
        Options options(window.engine, [] { return qint64(1'000'000); });
        // Starts as the opposite of the expected value, so the test passes only if the check
        // really writes the flag.
        auto flag = std::make_shared<engine::Observable<bool>>(!blocked);
        m_core.script("main_check_mouse_time", "[0, null]");
        m_core.script("main_get_mouse_time", "[0, " + mouseTime + "]");
        QElapsedTimer timer;
        timer.start();
        await(options.shouldBeBlocked(flag));
        // The call has to take real time between its start and its result; a version that skips
        // the wait fails here.
        QVERIFY(timer.elapsed() >= 115);
        QCOMPARE(flag->value(), blocked);
        // This counts all calls since the reset, so setting up the window must not add any of its
        // own.
        QCOMPARE(m_core.calls().size(), 2);
        QCOMPARE(m_core.calls()[0][QStringLiteral("op")].toString(), QStringLiteral("main_check_mouse_time"));
    }

    void fullAccessNeverBlocks()
    {
        InitializedWindow window(m_core);
        Options &options = Options::instance(window.engine);
        // Starts as blocked, so the early exit has to clear the flag and not merely leave it
        // alone.
        auto flag = std::make_shared<engine::Observable<bool>>(true);
        m_core.script("main_get_common", "[0, \"\"]");
        m_core.script("main_get_option", "[0, \"full\"]");
        m_core.script("main_get_option", "[0, \"\"]");
        // The second argument decides first whether blocking is possible at all. Here the
        // permission is empty and the mode is "full", so canBeBlocked() gives false and the mouse
        // check is skipped.
        await(options.shouldBeBlocked(flag, [&options] { return options.canBeBlocked(); }));
        QCOMPARE(flag->value(), false);
        // The mouse time is not even asked.
        QVERIFY(m_core.callsOf(QStringLiteral("main_check_mouse_time")).isEmpty());
    }

    void windowClosedDuringTheWait()
    {
        // Held by a pointer so that the window can be destroyed while the check is still running.
        auto window = std::make_unique<InitializedWindow>(m_core);
        Options &options = Options::instance(window->engine);
        auto flag = std::make_shared<engine::Observable<bool>>(false);
        m_core.script("main_check_mouse_time", "[0, null]");
        bool done = false;
        // The captures live in the lambda object and not in the coroutine, so the lambda has to
        // outlive the run. That is why it has a name; calling a temporary one would leave the
        // resumed body with dangling references.
        auto run = [&]() -> QCoro::Task<void> {
            co_await options.shouldBeBlocked(flag);
            done = true;
        };
        auto task = run();
        // Long enough for the check to start, but well inside its wait, which the test above
        // requires to last at least 115 ms.
        QTest::qWait(30);
        window.reset();
        // Together with the 30 ms before, this passes the end of the wait. The coroutine has to
        // finish even though its window is gone, leave the flag alone and make no further core
        // call.
        QTest::qWait(150);
        QVERIFY(done);
        QCOMPARE(flag->value(), false);
        QVERIFY(m_core.callsOf(QStringLiteral("main_get_mouse_time")).isEmpty());
    }
};

// The test class is defined in a .cpp file, so the moc output included below has to supply the
// code behind Q_OBJECT. Without that include the program would not link.
TAVELIN_TEST(TstOptions)
#include "tst_options.moc"
