// Deep links and link-derived switches: the conversion of links, the
// switches that open sessions through the multi-window seam, the
// administrator terminal's environment variable, and the link source.
#include "platform_fixture.h"
#include "test_main.h"

#include "shell/deep_links.h"
#include "engine/link_source.h"

#include <QTest>

#include <stdexcept>

using namespace quillon;
using namespace quillon::shell;
using quillon::engine::CommandLineLinkSource;
using namespace tavelin::test;

namespace {

// An absent value prints as "none", while an empty one prints as nothing. An expected line can so
// tell a missing password ("password=none") from one that was given but is empty ("password=").
QString text(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("none");
}

// Writes a session in one fixed form. The tests compare whole lines, so a change of order or
// spacing here breaks the expected strings of each test that looks at an opened session.
QString describe(const LinkSession &session)
{
    // forceRelay has three states: unset prints "none", otherwise "true" or "false". The five
    // values go into a single arg() call, which fills its places in one pass, so a percent sign in
    // a password is not taken for a place marker. The admin mark brings its own space: an
    // administrator terminal without a login method reads "login= admin".
    return QStringLiteral("%1 password=%2 relay=%3 login=%4%5")
        .arg(session.id, text(session.password),
             session.forceRelay ? QString::fromLatin1(*session.forceRelay ? "true" : "false") : QStringLiteral("none"),
             session.loginMethod, session.terminalAdmin ? QStringLiteral(" admin") : QString());
}

// Records every opening as one line; a test may make openings fail.
class RecordingOpener : public LinkSessionOpener
{
public:
    // One line per call, in the order of the calls. Tests compare the whole list, which also
    // proves that nothing else was opened.
    QStringList calls;
    bool fail = false;

    void windowOnTop() override { calls << QStringLiteral("windowOnTop"); }
    // A QCoro task runs from the call on, so the line is recorded before the caller gets the task
    // back. Because of co_return this is a coroutine: an exception thrown by record() is kept in
    // the task and comes out where the task is awaited, not at the call. The other session
    // openings work the same way.
    QCoro::Task<void> newRemoteDesktop(LinkSession session, std::optional<QString> switchUuid) override
    {
        record(QStringLiteral("newRemoteDesktop ") + describe(session) + QStringLiteral(" switch=") + text(switchUuid));
        co_return;
    }
    QCoro::Task<void> newFileTransfer(LinkSession session) override
    {
        record(QStringLiteral("newFileTransfer ") + describe(session));
        co_return;
    }
    QCoro::Task<void> newViewCamera(LinkSession session) override
    {
        record(QStringLiteral("newViewCamera ") + describe(session));
        co_return;
    }
    QCoro::Task<void> newPortForward(LinkSession session, bool isRDP) override
    {
        record(QStringLiteral("newPortForward ") + describe(session) + QStringLiteral(" rdp=")
               + QString::fromLatin1(isRDP ? "true" : "false"));
        co_return;
    }
    QCoro::Task<void> newTerminal(LinkSession session) override
    {
        record(QStringLiteral("newTerminal ") + describe(session));
        co_return;
    }

private:
    // The line is added before the throw, so a failed opening is still counted;
    // failedOpeningIsLogged relies on that when it expects two calls.
    void record(const QString &call)
    {
        calls << call;
        if (fail)
            throw std::runtime_error("the window could not be created");
    }
};

// A link source whose answer the test sets through `initial`. Links that arrive later do not pass
// through initialLink(): a test emits the inherited linkReceived itself.
class ScriptedLinkSource : public LinkSource
{
public:
    std::optional<QString> initial;
    bool fail = false;
    // With `fail` set, the exception is stored in the task and reaches whoever awaits it, as a
    // source that cannot answer would behave.
    QCoro::Task<std::optional<QString>> initialLink() override
    {
        if (fail)
            throw std::runtime_error("no link plug-in");
        co_return initial;
    }
};

// Keeps the log lines of a test to check what they show.
class LogCapture
{
public:
    // Qt's message handler is a plain function without a context pointer, so the lines and the
    // previous handler have to be static. Only one capture may live at a time: a second one would
    // store handle() itself as the previous handler, and the next message would then call itself
    // without end.
    LogCapture() { s_previous = qInstallMessageHandler(&LogCapture::handle); s_lines.clear(); }
    // Puts the earlier handler back, so the capture must stay in scope until the messages to be
    // checked have been written, including those of a later event loop turn.
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    // All captured messages as one text. A check that a password is absent therefore covers
    // whatever was logged while the capture lived, not just one message.
    QString all() const { return s_lines.join(u'\n'); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // The message is kept and then passed on, so the normal test output still shows it.
        s_lines << message;
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

// Each test gets a new window, opener, source and DeepLinks from init(), while m_core lives as
// long as the test object. m_core is declared first and so is destroyed last, after the window
// that was built on it.
class TstDeepLinks : public QObject
{
    Q_OBJECT

private:
    FakeCore m_core;
    std::unique_ptr<InitializedWindow> m_window;
    std::shared_ptr<RecordingOpener> m_opener;
    std::shared_ptr<ScriptedLinkSource> m_source;
    std::shared_ptr<DeepLinks> m_links;

    // Lists the environment variables set through the core as NAME=value, in call order; clearing
    // one reads "IS_TERMINAL_ADMIN=". The tests compare the full list, so they depend on the
    // record of calls being empty when each of them starts.
    QStringList envCalls()
    {
        QStringList out;
        for (const auto &call : m_core.callsOf(QStringLiteral("main_set_env"))) {
            const QJsonArray args = call[QStringLiteral("args")].toArray();
            out << args[0].toString() + u'=' + args[1].toString();
        }
        return out;
    }
    // Lets the openings scheduled for the next turn run.
    static void nextTurns() { QTest::qWait(0); QCoreApplication::processEvents(); }

private Q_SLOTS:
    void init()
    {
        m_window = std::make_unique<InitializedWindow>(m_core);
        // The prefix is scripted before DeepLinks is installed, so it is in place whenever the
        // links first ask for it.
        m_core.script("main_uri_prefix_sync", "[\"tavelin://\", true]");
        m_opener = std::make_shared<RecordingOpener>();
        m_source = std::make_shared<ScriptedLinkSource>();
        m_links = DeepLinks::install(m_window->engine, m_opener, m_source);
    }
    void cleanup()
    {
        // The links go before the window, because they were installed on that window's engine.
        // Opener and source are simply replaced by the next init().
        m_links.reset();
        m_window.reset();
    }

    // The columns keep two results apart: `none` means that the link converts to nothing at all,
    // while an empty `args` with `none` false is a valid conversion without switches.
    void urlLinkToCmdArgs_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("none");
        QTest::addColumn<QStringList>("args");
        const QStringList no;
        auto row = [](const char *name, const char *link, QStringList args) {
            QTest::newRow(name) << QString::fromUtf8(link) << false << args;
        };
        // A row has to fill all three columns, so the refused links carry an empty list that the
        // test never compares.
        auto none = [&no](const char *name, const char *link) {
            QTest::newRow(name) << QString::fromUtf8(link) << true << no;
        };
        // The bare prefix is a valid link with no switches. handleUriLink answers it by bringing
        // the main window to the front, so it must not be mixed up with a refused link.
        row("prefix alone", "tavelin://", {});
        row("prefix and slashes", "tavelin:///", {});
        row("peer id", "tavelin://123456789", {"--connect", "123456789"});
        row("peer id slash", "tavelin://123456789/", {"--connect", "123456789"});
        // "/r", with or without "@server", belongs to the peer id and stays in it. Another path
        // after an id, such as "/x" below, makes the whole link invalid.
        row("peer id /r kept", "tavelin://123456789/r", {"--connect", "123456789/r"});
        row("peer id /r@server", "tavelin://123456789/r@relay.example.org",
            {"--connect", "123456789/r@relay.example.org"});
        row("peer id keeps its case", "tavelin://AbCdef", {"--connect", "AbCdef"});
        none("peer id other path", "tavelin://123456789/x");
        none("two characters", "tavelin://12");
        none("empty authority with path", "tavelin:123456789");
        row("connection new", "tavelin://connection/new/123456789", {"--connect", "123456789"});
        none("connection new without id", "tavelin://connection/new/");
        // Without a rule of their own these words would pass as peer ids, since they are long
        // enough. They must convert to nothing instead of starting a connection to "config" or
        // "password".
        none("config", "tavelin://config/abc");
        none("password", "tavelin://password");
        for (const char *command :
             {"connect", "play", "file-transfer", "view-camera", "port-forward", "rdp", "terminal", "terminal-admin"}) {
            QTest::addRow("%s", command) << QStringLiteral("tavelin://%1/123").arg(QString::fromLatin1(command))
                                         << false
                                         << QStringList{QStringLiteral("--") + QString::fromLatin1(command),
                                                        QStringLiteral("123")};
        }
        // The command is matched without regard to case and written in lower case, while the id
        // keeps the case it was given.
        row("command in capitals", "tavelin://File-Transfer/AbC", {"--file-transfer", "AbC"});
        none("file-transfer without path", "tavelin://file-transfer");
        none("file-transfer with slash only", "tavelin://file-transfer/");
        // The switches come out in a fixed order (password, switch_uuid, relay), whatever the
        // order in the link. "relay=0" still gives "--relay", because the name counts and not its
        // value. In the password a plain "+" is a space and "%2B" a real plus, so "a%2Bb+c"
        // becomes "a+b c"; pluses must be turned into spaces before the escapes are decoded.
        row("query in order", "tavelin://123?relay=0&switch_uuid=u-1&password=a%2Bb+c",
            {"--connect", "123", "--password", "a+b c", "--switch_uuid", "u-1", "--relay"});
        row("empty password kept", "tavelin://connect/123?password=", {"--connect", "123", "--password", ""});
        // A password and a request for approval exclude each other, and approval wins. The next
        // row shows that the value matters here, unlike for relay: "yes" does not ask for
        // approval, so the password stays.
        row("approval drops the password", "tavelin://connect/123?password=pw&request-approval=true",
            {"--connect", "123", "--request-approval"});
        row("approval not true", "tavelin://connect/123?password=pw&request-approval=yes",
            {"--connect", "123", "--password", "pw"});
        // The key travels inside the id as "?key=", not as a switch. It is decoded and encoded
        // anew: "a%2Bb/c%3D" is "a+b/c=", which becomes "a%2Bb%2Fc%3D", now with the slash escaped
        // too.
        row("Key appended encoded", "tavelin://connect/123?Key=a%2Bb/c%3D",
            {"--connect", "123?key=a%2Bb%2Fc%3D"});
        row("key after /r", "tavelin://123456789/r?key=k", {"--connect", "123456789/r?key=k"});
        // There is no id to which the key could be appended, so the link yields nothing instead of
        // a session with "?key=k" as its peer.
        none("key without id", "tavelin://connect?key=k");
        row("PASSWORD name in capitals", "tavelin://rdp/1?PASSWORD=pw&RELAY", {"--rdp", "1", "--password", "pw", "--relay"});
    }
    void urlLinkToCmdArgs()
    {
        QFETCH(QString, link);
        QFETCH(bool, none);
        QFETCH(QStringList, args);
        const auto uri = UriLink::parse(link);
        // The refused rows must parse as well. What they test is the conversion; text that is no
        // URI at all belongs to parseRefusesWhatIsNoUri.
        QVERIFY(uri);
        const auto converted = shell::urlLinkToCmdArgs(*uri);
        QCOMPARE(!converted.has_value(), none);
        if (converted)
            QCOMPARE(*converted, args);
    }

    // Each row breaks one rule of URI syntax. The escapes count too: "%zz" has no hex digits and
    // "%4" has just one of the two it needs.
    void parseRefusesWhatIsNoUri_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("no scheme") << QStringLiteral("123456789");
        QTest::newRow("switch") << QStringLiteral("--connect");
        QTest::newRow("scheme starts with a digit") << QStringLiteral("1x://abc");
        QTest::newRow("blank") << QStringLiteral("tavelin://12 34");
        QTest::newRow("broken escape") << QStringLiteral("tavelin://abc?password=%zz");
        QTest::newRow("escape cut short") << QStringLiteral("tavelin://abc%4");
    }
    void parseRefusesWhatIsNoUri()
    {
        QFETCH(QString, text);
        QVERIFY(!UriLink::parse(text));
        // The same text must also be turned down by handleUriLink: it returns false and does not
        // fail on the missing parse result.
        QVERIFY(!m_links->handleUriLink({.uriString = text}));
    }

    void encodeQueryValue()
    {
        // Values are escaped as UTF-8 bytes, so "é" gives two escapes, "%C3%A9". A space becomes
        // "%20" and not "+", and the slash is escaped as well. The second check shows the
        // unreserved characters, which stay as they are.
        QCOMPARE(shell::encodeQueryValue(QStringLiteral("a+b c/é&=?%")),
                 QStringLiteral("a%2Bb%20c%2F%C3%A9%26%3D%3F%25"));
        QCOMPARE(shell::encodeQueryValue(QStringLiteral("Az09-._~")), QStringLiteral("Az09-._~"));
    }

    // The rows give the switches as a command line would, and the one opener call they must lead
    // to, in the form that describe() writes.
    void switchesOpenTheirSession_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("call");
        QTest::newRow("connect relay") << QStringList{"--connect", "123456789", "--relay"}
                                       << "newRemoteDesktop 123456789 password=none relay=true login= switch=none";
        QTest::newRow("play") << QStringList{"--play", "1"}
                              << "newRemoteDesktop 1 password=none relay=none login= switch=none";
        QTest::newRow("switch uuid") << QStringList{"--connect", "1", "--switch_uuid", "u-1", "--password", "pw"}
                                     << "newRemoteDesktop 1 password=pw relay=none login= switch=u-1";
        QTest::newRow("file transfer") << QStringList{"--file-transfer", "2", "--password", "pw"}
                                       << "newFileTransfer 2 password=pw relay=none login=";
        QTest::newRow("camera") << QStringList{"--view-camera", "3", "--relay"}
                                << "newViewCamera 3 password=none relay=true login=";
        QTest::newRow("port forward") << QStringList{"--port-forward", "4"}
                                      << "newPortForward 4 password=none relay=none login= rdp=false";
        QTest::newRow("rdp") << QStringList{"--rdp", "5"} << "newPortForward 5 password=none relay=none login= rdp=true";
        QTest::newRow("terminal") << QStringList{"--terminal", "6"} << "newTerminal 6 password=none relay=none login=";
        // The password comes first here, yet the approval request at the end still removes it and
        // sets the login method, so the switches must all be read before the session is built.
        QTest::newRow("approval drops the password")
            << QStringList{"--password", "pw", "--connect", "1", "--request-approval"}
            << "newRemoteDesktop 1 password=none relay=none login=request-approval switch=none";
        // Two session switches do not open two sessions: the last one decides both the kind and
        // the id.
        QTest::newRow("later switch wins") << QStringList{"--connect", "1", "--file-transfer", "2"}
                                           << "newFileTransfer 2 password=none relay=none login=";
        QTest::newRow("unknown skipped") << QStringList{"--unknown", "x", "--connect", "7"}
                                         << "newRemoteDesktop 7 password=none relay=none login= switch=none";
        // "--password" has no value behind it. It is ignored and must not be read past the end of
        // the list; the connection still opens.
        QTest::newRow("value missing at the end") << QStringList{"--connect", "8", "--password"}
                                                  << "newRemoteDesktop 8 password=none relay=none login= switch=none";
        // When the first argument is a link, the link alone counts and the switches after it are
        // dropped, so no connection to "1" opens. The password "a%26b" arrives decoded as "a&b".
        QTest::newRow("link as first argument")
            << QStringList{"tavelin://file-transfer/9?password=a%26b", "--connect", "1"}
            << "newFileTransfer 9 password=a&b relay=none login=";
    }
    void switchesOpenTheirSession()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, call);
        // The result tells that a session will open, not that it has opened: the opener is called
        // in a later turn of the event loop.
        QVERIFY(m_links->handleUriLink({.cmdArgs = args}));
        // The caller hides the main window before the session opens.
        QVERIFY(m_opener->calls.isEmpty());
        nextTurns();
        QCOMPARE(m_opener->calls, QStringList{call});
    }

    void switchesThatOpenNothing_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("relay only") << QStringList{"--relay"};
        QTest::newRow("session switch without id") << QStringList{"--connect"};
        QTest::newRow("empty id") << QStringList{"--connect", ""};
        QTest::newRow("password only") << QStringList{"--password", "pw"};
        QTest::newRow("plain words") << QStringList{"x", "y"};
        // The link is too short to convert. Its place as first argument still rules out the
        // switches behind it: "--connect 1" is not used as a fallback.
        QTest::newRow("link that asks for nothing") << QStringList{"tavelin://12", "--connect", "1"};
        QTest::newRow("config link") << QStringList{"tavelin://config/x"};
    }
    void switchesThatOpenNothing()
    {
        QFETCH(QStringList, args);
        QVERIFY(!m_links->handleUriLink({.cmdArgs = args}));
        // Openings are deferred, so the empty list proves something only after the event loop has
        // had its turn.
        nextTurns();
        QCOMPARE(m_opener->calls, QStringList{});
        QCOMPARE(envCalls(), QStringList{});
    }

    // The two remaining ways to pass a link: as text, and as an already parsed UriLink. Both
    // requests wait for the same turn and must open in the order in which they were made.
    void linksOpenTheirSession()
    {
        QVERIFY(m_links->handleUriLink({.uriString = QStringLiteral("tavelin://connection/new/123456789?relay=1")}));
        QVERIFY(m_links->handleUriLink({.uri = UriLink::parse(QStringLiteral("tavelin://view-camera/42"))}));
        nextTurns();
        QCOMPARE(m_opener->calls,
                 (QStringList{"newRemoteDesktop 123456789 password=none relay=true login= switch=none",
                              "newViewCamera 42 password=none relay=none login="}));
    }

    void prefixAloneBringsTheMainWindowToTheFront()
    {
        QVERIFY(m_links->handleUriLink({.uriString = QStringLiteral("tavelin://")}));
        QVERIFY(m_links->handleUriLink({.cmdArgs = QStringList{"tavelin:///"}}));
        // After the caller's own hiding: a start by the bare link shows the window.
        QVERIFY(m_opener->calls.isEmpty());
        nextTurns();
        // Two requests give two calls; they are not merged into one.
        QCOMPARE(m_opener->calls, (QStringList{"windowOnTop", "windowOnTop"}));
    }

    // The link asks for an administrator terminal with the session; the
    // variable is left to the window that adds it, so nothing sets it here.
    void administratorTerminalTravelsWithTheSession()
    {
        QVERIFY(m_links->handleUriLink({.cmdArgs = QStringList{"--terminal-admin", "7"}}));
        QVERIFY(m_links->handleUriLink({.uriString = QStringLiteral("tavelin://terminal-admin/8?password=pw")}));
        // A plain terminal right after two administrator ones: the wish belongs to a single
        // session and must not carry over to the next.
        QVERIFY(m_links->handleUriLink({.cmdArgs = QStringList{"--terminal", "9"}}));
        nextTurns();
        QCOMPARE(m_opener->calls, (QStringList{"newTerminal 7 password=none relay=none login= admin",
                                               "newTerminal 8 password=pw relay=none login= admin",
                                               "newTerminal 9 password=none relay=none login="}));
        QCOMPARE(envCalls(), QStringList{});
    }

    // A later session switch also takes back the administrator wish of the earlier one, even when
    // it opens a terminal again, as in the second request.
    void administratorTerminalOverridden()
    {
        QVERIFY(m_links->handleUriLink({.cmdArgs = QStringList{"--terminal-admin", "7", "--connect", "8"}}));
        QVERIFY(m_links->handleUriLink({.cmdArgs = QStringList{"--terminal-admin", "7", "--terminal", "9"}}));
        nextTurns();
        QCOMPARE(m_opener->calls, (QStringList{"newRemoteDesktop 8 password=none relay=none login= switch=none",
                                               "newTerminal 9 password=none relay=none login="}));
        QCOMPARE(envCalls(), QStringList{});
    }

    void failedOpeningIsLogged()
    {
        m_opener->fail = true;
        // The capture starts before the requests, as the failure is logged only when the opener
        // runs in nextTurns(). For the same reason both requests still return true.
        LogCapture log;
        QVERIFY(m_links->handleUriLink({.cmdArgs = QStringList{"--terminal-admin", "7", "--password", "s3cret"}}));
        QVERIFY(m_links->handleUriLink({.cmdArgs = QStringList{"--connect", "1"}}));
        nextTurns();
        // The first failure must not keep the second session from being tried.
        QCOMPARE(m_opener->calls.size(), 2);
        QVERIFY(log.all().contains(QStringLiteral("Failed to open the session of a link: the window could not be created")));
        QVERIFY(!log.all().contains(QStringLiteral("s3cret")));
    }

    // "Y" while the scope lives, "" after.
    void terminalAdminScope()
    {
        {
            TerminalAdminScope scope(m_window->engine);
            // The variable is set as soon as the scope exists. The inner block ends the scope
            // before the next check, which then sees the second call that clears it.
            QCOMPARE(envCalls(), QStringList{"IS_TERMINAL_ADMIN=Y"});
        }
        QCOMPARE(envCalls(), (QStringList{"IS_TERMINAL_ADMIN=Y", "IS_TERMINAL_ADMIN="}));
    }

    void setEnvTerminalAdmin()
    {
        // Unlike the scope above, this call sets the variable and leaves it set: one core call and
        // no clearing after it.
        m_links->setEnvTerminalAdmin();
        QCOMPARE(envCalls(), QStringList{"IS_TERMINAL_ADMIN=Y"});
    }

    void initUniLinks()
    {
        LogCapture log;
        m_source->initial = QStringLiteral("tavelin://file-transfer/5?password=s3cret&relay");
        // The result is true when the starting link asked for something that could be done. The
        // log line shows the link without its query, so the password reaches the opener but not
        // the log.
        QVERIFY(await(m_links->initUniLinks()));
        nextTurns();
        QCOMPARE(m_opener->calls, QStringList{"newFileTransfer 5 password=s3cret relay=true login="});
        QVERIFY(log.all().contains(QStringLiteral("initialLink: tavelin://file-transfer/5")));
        QVERIFY(!log.all().contains(QStringLiteral("s3cret")));

        // Emptied so that the last check covers the four cases below: no link, an empty text, a
        // link that converts to nothing, and a source that throws. Each must give false and open
        // nothing.
        m_opener->calls.clear();
        for (const auto &initial : {std::optional<QString>(), std::optional<QString>(QString()),
                                    std::optional<QString>(QStringLiteral("tavelin://12"))}) {
            m_source->initial = initial;
            QVERIFY(!await(m_links->initUniLinks()));
        }
        m_source->fail = true;
        QVERIFY(!await(m_links->initUniLinks()));
        nextTurns();
        QCOMPARE(m_opener->calls, QStringList{});
    }

    void handedOverLinksAreHandled()
    {
        // The test keeps its own pointer to the source, so that it can play the second program
        // start and the pipe error by hand.
        auto source = std::make_shared<CommandLineLinkSource>(QStringList{"--x", "tavelin://connect/1"},
                                                              QStringLiteral("tavelin://"));
        auto links = DeepLinks::install(m_window->engine, m_opener, source);
        QCOMPARE(await(source->initialLink()), std::optional<QString>(QStringLiteral("tavelin://connect/1")));

        LogCapture log;
        {
            // Links are handled for as long as this object lives; the inner block ends it while
            // the source is still there.
            LinkSubscription subscription = links->listenUniLinks();
            // The prefix is matched without regard to case, and the log shows the link as it was
            // written. With the whole query cut off, the token stays out of the log just as the
            // password does.
            source->handOver({"TAVELIN://view-camera/3?password=s3cret&connToken=t0ken"});
            nextTurns();
            QCOMPARE(m_opener->calls, QStringList{"newViewCamera 3 password=s3cret relay=none login="});
            QVERIFY(log.all().contains(QStringLiteral("A uri was received: TAVELIN://view-camera/3. handleByUi true")));
            QVERIFY(!log.all().contains(QStringLiteral("s3cret")));
            QVERIFY(!log.all().contains(QStringLiteral("t0ken")));

            // A second start with switches but no link.
            source->handOver({"--connect", "1"});
            QVERIFY(log.all().contains(QStringLiteral("uni listen error: uri is empty.")));
            Q_EMIT source->failed(QStringLiteral("pipe closed"));
            QVERIFY(log.all().contains(QStringLiteral("uni links error: pipe closed")));
        }
        // The subscription has ended.
        source->handOver({"tavelin://connect/2"});
        nextTurns();
        // Still the one camera session: neither the switches without a link nor the link handed
        // over after the subscription's end opened anything.
        QCOMPARE(m_opener->calls.size(), 1);
    }

    void connectionManagerHandsLinksToTheCore()
    {
        m_core.script("send_url_scheme", "[0, null]");
        // With false, this process opens nothing itself. The link goes to the core through
        // send_url_scheme, complete with its query, since whoever opens the session needs the
        // password.
        LinkSubscription subscription = m_links->listenUniLinks(false);
        Q_EMIT m_source->linkReceived(QStringLiteral("tavelin://connect/1?password=pw"));
        nextTurns();
        QCOMPARE(m_opener->calls, QStringList{});
        const QJsonArray sent = m_core.callsOf(QStringLiteral("send_url_scheme"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0][QStringLiteral("args")][0].toString(), QStringLiteral("tavelin://connect/1?password=pw"));
    }

    void logFormsHideSecrets()
    {
        QCOMPARE(linkForLog(QStringLiteral("tavelin://a/b#f?x")), QStringLiteral("tavelin://a/b"));
        QCOMPARE(linkForLog(QStringLiteral("tavelin://a?password=pw")), QStringLiteral("tavelin://a"));
        // The value after "--password" is masked and links among the arguments lose their query. A
        // "--password" at the very end has no value, so no mask is added and the number of entries
        // stays the same.
        QCOMPARE(cmdArgsForLog({"--connect", "1", "--password", "pw", "tavelin://b?key=k", "--password"}),
                 (QStringList{"--connect", "1", "--password", "***", "tavelin://b", "--password"}));
    }

    void linkSourceFindsTheFirstLink()
    {
        const QString prefix = QStringLiteral("tavelin://");
        QCOMPARE(CommandLineLinkSource::linkIn({"--connect", "1"}, prefix), std::nullopt);
        QCOMPARE(CommandLineLinkSource::linkIn({"x", "tavelin://a", "tavelin://b"}, prefix),
                 std::optional<QString>(QStringLiteral("tavelin://a")));
        // Any text starts with an empty prefix, so without a special case each argument would
        // count as a link.
        QCOMPARE(CommandLineLinkSource::linkIn({"tavelin://a"}, QString()), std::nullopt);
    }
};

// The class with Q_OBJECT stands in this source file and not in a header, so its generated moc
// code has to be included here, after the class.
TAVELIN_TEST(TstDeepLinks)
#include "tst_deep_links.moc"
