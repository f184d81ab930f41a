// The port-forwarding window between real engines over the stand-in core:
// its tabs and their sessions, the add row against real listeners, the RDP
// row, its answers to other windows' calls and its looks in both themes.
#include "log_capture.h"
#include "session_fixture.h"
#include "session_windows.h"
#include "test_main.h"

#include "session/ffi.h"
#include "terminal/port_forward_page.h"
#include "ui/action_icon.h"
#include "ui/port_validator.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QToolTip>

using namespace quillon;
using namespace tavelin::test;

namespace {

// Opens port-forwarding windows through the window plugin and drives them as a user or another
// window would: filling the add row, clicking, pasting and calling window methods. Results are
// checked on three sides, in the page's own state, in the peer record that the core stores and in
// the session as the simulator sees it. A test opens a window, fetches the page by its peer id
// and, where it needs the session, waits for it to connect. Every test starts from a reset
// simulator with the same nine peers. What happens asynchronously is polled, while the results of
// an awaited window call are read directly.
QString forwardCallText(const QJsonObject &object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

// A port nobody listens on now.
int unusedLocalPort()
{
    // Port 0 lets the system choose a free one. The listener closes when the function returns, so
    // the number is free again but not reserved.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

// The helpers come first, then the tests. A test declares its own Windows object, and the
// HostWindow pointers that openWindow() returns belong to that object.
class TstPortForwardWindow : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    HostWindow *openWindow(Windows &app, QJsonObject arguments)
    {
        // The arguments are a copy, so the caller's object is unchanged. isRDP defaults to false
        // only when absent, which lets rdpPageReadsNoRules() pass true.
        arguments.insert(QStringLiteral("type"), 4);
        if (!arguments.contains(QStringLiteral("isRDP")))
            arguments.insert(QStringLiteral("isRDP"), false);
        const int64_t id = app.plugin->createWindow(forwardCallText(arguments));
        // The window can be listed before its method handler is set, and call() needs the handler,
        // so both are awaited. A timeout gives null, which the tests check for.
        if (!QTest::qWaitFor([&] { return app.windows.count(id) && app.plugin->hasMethodHandler(id); }, 10000))
            return nullptr;
        return app.windows.at(id);
    }
    terminal::PortForwardPage *page(HostWindow &window, const QString &id)
    {
        auto controller = window.controller();
        // Null when the window has no controller, when no tab has this id or when the tab's widget
        // is of another type.
        return controller ? qobject_cast<terminal::PortForwardPage *>(controller->widget(id)) : nullptr;
    }
    QVariant call(Windows &app, HostWindow &window, const QString &method, const QVariant &argument = {})
    {
        // Goes through the window manager, as a call from another window does, and returns once
        // the answer is there.
        return await(app.manager().callWindow(int(window.engine().windowId()), method, argument));
    }
    // The peer's stored rules, as the core keeps them.
    QJsonArray stored(HostWindow &window, const QString &id)
    {
        // Read from the core rather than from the page, so it shows what was really saved. A
        // record without rules and one that cannot be parsed both give an empty array.
        const QString record = PlatformFFI::instance(window.engine()).ffiBind().mainGetPeerSync(id);
        return QJsonDocument::fromJson(record.toUtf8()).object().value(QLatin1String("port_forwards")).toArray();
    }
    bool connected(terminal::PortForwardPage *p)
    {
        // Asks the simulator for the phase of the session, not the page, and gives up after 10
        // seconds.
        return QTest::qWaitFor([&] { return m_sim.session(p->ffi()->sessionId).value(QLatin1String("phase")) == QLatin1String("connected"); },
                               10000);
    }
    void fill(terminal::PortForwardPage *p, const QString &local, const QString &host, const QString &remote)
    {
        // setText() bypasses a line edit's validator, so any text can be put in here;
        // portFieldsFilterEachEdit() pastes instead to go through it.
        p->localPortField()->setText(local);
        p->remoteHostField()->setText(host);
        p->remotePortField()->setText(remote);
    }
    void clickAdd(terminal::PortForwardPage *p) { p->findChild<QPushButton *>(QStringLiteral("portForwardAdd"))->click(); }

private Q_SLOTS:
    void init()
    {
        // The reset has to come first, as it would otherwise clear the peers set below.
        m_sim({{"op", "reset"}});
        QJsonArray peers;
        // The ids run from 520000001 to 520000009. The pattern adds one digit, so a tenth peer
        // would get an id that is one digit longer.
        for (int i = 1; i <= 9; ++i)
            peers.append(QJsonObject{{"id", QStringLiteral("52000000%1").arg(i)}});
        QVERIFY(m_sim.setPeers(peers));
        m_sim.journal(true);
    }
    void cleanup()
    {
        m_sim.journal(false);
        // The setup is shared by all tests of the program, so it goes back to its defaults even
        // when a test failed halfway.
        s_hostSetup = HostSetup();
    }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    void isPortText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("port");
        // Both ends of the range count as ports, and 65536 is the first number past it.
        QTest::newRow("0") << "0" << true;
        QTest::newRow("65535") << "65535" << true;
        QTest::newRow("8080") << "8080" << true;
        QTest::newRow("65536") << "65536" << false;
        // The text itself is judged, not just its value: 01 would read as 1 but is refused.
        QTest::newRow("leading zero") << "01" << false;
        QTest::newRow("negative") << "-1" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("fraction") << "1.5" << false;
        QTest::newRow("space") << " 80" << false;
    }
    void isPortText()
    {
        QFETCH(QString, text);
        QFETCH(bool, port);
        QCOMPARE(shell::isPortText(text), port);
    }

    // Each edit is one paste into the field, as the user makes it. An edit
    // that leaves no port is refused whole: the field keeps what it had and
    // says why, instead of losing the port typed so far.
    void portFieldsFilterEachEdit_data()
    {
        // The edits are pasted one after another into the same field. "kept" is the text after the
        // last one, and "refused" says whether at least one of them was rejected.
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("refused");
        QTest::newRow("65535 stays") << QStringList{"65535"} << "65535" << false;
        // The second paste would make 655351, which is above 65535, so the field stays at its
        // first text.
        QTest::newRow("one more digit") << QStringList{"65535", "1"} << "65535" << true;
        // The paste would make 01, a leading zero, although both digits are fine alone.
        QTest::newRow("0 then 1") << QStringList{"0", "1"} << "0" << true;
        QTest::newRow("-1") << QStringList{"-1"} << "" << true;
        QTest::newRow("1.5") << QStringList{"1.5"} << "" << true;
        QTest::newRow("abc") << QStringList{"abc"} << "" << true;
        // The first edit is rejected and leaves the field empty; the second then goes in. One
        // rejection is enough for "refused".
        QTest::newRow("typed on after a bad edit") << QStringList{"abc", "22"} << "22" << true;
    }
    void portFieldsFilterEachEdit()
    {
        QFETCH(QStringList, edits);
        QFETCH(QString, kept);
        QFETCH(bool, refused);
        Windows app;
        HostWindow *window = openWindow(app, QJsonObject{{"id", "520000001"}});
        QVERIFY(window);
        terminal::PortForwardPage *p = page(*window, QStringLiteral("520000001"));
        QVERIFY(p);
        for (QLineEdit *field : {p->localPortField(), p->remotePortField()}) {
            field->clear();
            // The tooltip is shared by the whole application, so the tip of the first field has to
            // go before the second field is tried.
            QToolTip::hideText();
            int rejected = 0;
            // The lambda writes to a local of this round of the loop, so the connection is cut
            // below before that variable goes.
            const auto counter = connect(field, &QLineEdit::inputRejected, this, [&rejected] { ++rejected; });
            for (const QString &edit : edits) {
                // Moves the cursor without selecting, so the paste adds to the text instead of
                // replacing it.
                field->end(false);
                QGuiApplication::clipboard()->setText(edit);
                field->paste();
            }
            disconnect(counter);
            QCOMPARE(field->text(), kept);
            QCOMPARE(rejected > 0, refused);
            if (refused)
                QTRY_VERIFY2(QToolTip::text().contains(QStringLiteral("0 to 65535")), qPrintable(QToolTip::text()));
        }
    }

    void addRuleAgainstTheCore()
    {
        Windows app;
        const QString id = QStringLiteral("520000002");
        HostWindow *window = openWindow(app, QJsonObject{{"id", id}});
        QVERIFY(window);
        terminal::PortForwardPage *p = page(*window, id);
        QVERIFY(p);
        QVERIFY(connected(p));
        // No rules: no banner, only the header and the add row.
        QVERIFY(!p->bannerShown());
        QCOMPARE(p->tableRowCount(), 1);

        // A host of white space asks the core nothing.
        const int local = unusedLocalPort();
        fill(p, QString::number(local), QStringLiteral("   "), QStringLiteral("80"));
        clickAdd(p);
        // A call that should not happen cannot be polled for, so the event loop gets 50 ms in
        // which a stray one would show.
        QTest::qWait(50);
        QCOMPARE(m_sim.countOf(QStringLiteral("session_add_port_forward"), p->ffi()->sessionId), 0);
        // The refused row keeps its text, white space included, so it can be corrected.
        QCOMPARE(p->localPortField()->text(), QString::number(local));
        QCOMPARE(p->remoteHostField()->text(), QStringLiteral("   "));

        // A port the test holds: the core's reason shows, nothing is stored.
        QTcpServer holder;
        // The holder listens until the end of the test, so the core cannot bind this port.
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        fill(p, QString::number(holder.serverPort()), QString(), QStringLiteral("80"));
        clickAdd(p);
        QTRY_VERIFY(!p->errorText().isEmpty());
        QVERIFY(p->errorText().contains(QLatin1String("in use")));
        QCOMPARE(stored(*window, id), QJsonArray());
        QCOMPARE(p->localPortField()->text(), QString::number(holder.serverPort()));
        QCOMPARE(p->remotePortField()->text(), QStringLiteral("80"));
        QVERIFY(!p->bannerShown());

        // An empty host stands for localhost.
        fill(p, QString::number(local), QString(), QStringLiteral("80"));
        clickAdd(p);
        QTRY_COMPARE(p->rules().size(), 1);
        // The inner array is wrapped in a QJsonValue so that it stays one element, a list of one
        // rule. Bare nested braces could copy the inner array instead and give a flat list of
        // three values.
        QCOMPARE(stored(*window, id), QJsonArray{QJsonValue(QJsonArray{local, "localhost", 80})});
        // The outer parentheses are for the macro, which would otherwise split its arguments at
        // the commas inside the braces.
        QCOMPARE(p->rules().first(), (terminal::PortForwardRule{local, QStringLiteral("localhost"), 80}));
        // A rule that was taken clears all three fields and also the error left by the attempt
        // before.
        QVERIFY(p->localPortField()->text().isEmpty());
        QVERIFY(p->remoteHostField()->text().isEmpty());
        QVERIFY(p->remotePortField()->text().isEmpty());
        QVERIFY(p->errorText().isEmpty());
        QVERIFY(p->bannerShown());
        // One more than the 1 counted without rules: each rule adds a row.
        QCOMPARE(p->tableRowCount(), 2);

        // The close button of the rule's row removes it.
        auto *remove = p->findChild<shell::ActionIcon *>(QStringLiteral("removeRule"));
        QVERIFY(remove);
        remove->tap();
        QTRY_COMPARE(p->rules().size(), 0);
        QCOMPARE(stored(*window, id), QJsonArray());
        QVERIFY(!p->bannerShown());
    }

    void rdpPageReadsNoRules()
    {
        Windows app;
        const QString id = QStringLiteral("520000003");
        // Rules stored by a tunnel tab first.
        {
            // Without a stored rule, the empty list of the RDP page below would prove nothing.
            HostWindow *tunnel = openWindow(app, QJsonObject{{"id", id}});
            QVERIFY(tunnel);
            terminal::PortForwardPage *p = page(*tunnel, id);
            QVERIFY(connected(p));
            fill(p, QString::number(unusedLocalPort()), QString(), QStringLiteral("3389"));
            clickAdd(p);
            // The rule must be in before the tabs are cleared, or the tunnel could go without
            // having stored it.
            QTRY_COMPARE(p->rules().size(), 1);
            tunnel->controller()->clear();
        }
        HostWindow *window = openWindow(app, QJsonObject{{"id", id}, {"isRDP", true}});
        QVERIFY(window);
        terminal::PortForwardPage *p = page(*window, id);
        QVERIFY(p && p->isRDP());
        // The RDP page shows its banner without rules, where a tunnel page in the same state hides
        // it.
        QVERIFY(p->bannerShown());
        QVERIFY(p->rules().isEmpty());
        QVERIFY(p->findChild<QWidget *>(QStringLiteral("portForwardRdpRow")));
        QVERIFY(!p->findChild<QWidget *>(QStringLiteral("portForwardAddRow")));
        QVERIFY(connected(p));
        p->findChild<QPushButton *>(QStringLiteral("newRdpButton"))->click();
        QTRY_COMPARE(m_sim.countOf(QStringLiteral("session_new_rdp"), p->ffi()->sessionId), 1);
        // Counted for this page's session, so the click on the RDP button did not set up a tunnel
        // rule along the way.
        QCOMPARE(m_sim.countOf(QStringLiteral("session_add_port_forward"), p->ffi()->sessionId), 0);
    }

    void windowCalls()
    {
        Windows app;
        const QString a = QStringLiteral("520000004");
        const QString b = QStringLiteral("520000005");
        HostWindow *window = openWindow(app, QJsonObject{{"id", a}});
        QVERIFY(window);
        auto controller = window->controller();
        QCOMPARE(controller->length(), 1);
        // The session is registered in the window's engine under "pf_" and the peer id; the same
        // lookup shows below that it has gone.
        QVERIFY(window->engine().registry().find<session::FFI>(QStringLiteral("pf_") + a));
        // The title follows the first tab.
        QTRY_VERIFY2(window->m_manager.title().startsWith(a + QStringLiteral(" - Port Forward")), qPrintable(window->m_manager.title()));

        // Capture starts before the call, so the line that logs it is included.
        LogCapture log;
        call(app, *window, QStringLiteral("new_port_forward"), forwardCallText({{"id", b}, {"isRDP", false}, {"password", "s3cret-pw"}, {"connToken", "tok-123456"}}));
        QCOMPARE(controller->length(), 2);
        // A new peer's tab goes to the end and is selected, so the index moves from 0 to 1.
        QCOMPARE(controller->state.value().selected, 1);
        QVERIFY(log.contains(QStringLiteral("[Port Forward] call new_port_forward")));
        // The call is logged by its name, while the password and the token in its arguments must
        // not reach the log.
        QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(QLatin1String("s3cret-pw")));
        QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(QLatin1String("tok-123456")));

        // A shown peer: logged, no tab, the selection stays.
        controller->jumpTo(0);
        call(app, *window, QStringLiteral("new_port_forward"), forwardCallText({{"id", b}, {"isRDP", false}}));
        QVERIFY(log.contains(QStringLiteral("port forward ") + b + QStringLiteral(" exists")));
        QCOMPARE(controller->length(), 2);
        QCOMPARE(controller->state.value().selected, 0);

        // OK on a message box of a tab's session only closes the box.
        terminal::PortForwardPage *p = page(*window, a);
        QVERIFY(connected(p));
        // Kept as a copy, since the page is gone when the session is looked up at the end.
        const QString sessionId = p->ffi()->sessionId;
        QVERIFY(m_sim.inject(sessionId, QJsonObject{{"name", "msgbox"}, {"type", "error"}, {"title", "Error"}, {"text", "Connection reset"}, {"link", ""}}));
        // Rebuilds the tag of the box from the injected message: session id, type, title, text and
        // link, joined by dashes. The empty link leaves a dash at the end, as in "...-Connection
        // reset-".
        const QString tag = QStringList{sessionId, QStringLiteral("error"), QStringLiteral("Error"), QStringLiteral("Connection reset"), QString()}.join(QLatin1Char('-'));
        QTRY_VERIFY(p->ffi()->dialogManager().existing(tag));
        QWidget *box = p->ffi()->dialogManager().dialogWidget(tag);
        QVERIFY(box);
        auto *ok = box->findChild<QPushButton *>(QStringLiteral("OK"));
        QVERIFY(ok);
        QTest::mouseClick(ok, Qt::LeftButton);
        QTRY_VERIFY(!p->ffi()->dialogManager().existing(tag));
        QCOMPARE(controller->length(), 2);
        QCOMPARE(m_sim.session(sessionId).value(QLatin1String("phase")).toString(), QStringLiteral("connected"));

        // "onDestroy" removes every tab, and the window stays.
        window->m_manager.clearCalls();
        call(app, *window, QStringLiteral("onDestroy"));
        QCOMPARE(controller->length(), 0);
        QVERIFY(!window->m_manager.methods().contains(QStringLiteral("close")));
        QVERIFY(!window->engine().registry().find<session::FFI>(QStringLiteral("pf_") + a));
        // Polled, as the session ends in the core some time after its tab has gone.
        QTRY_VERIFY(m_sim.session(sessionId).isEmpty());
    }

    void closingTabsAndWindow()
    {
        Windows app;
        HostWindow *window = openWindow(app, QJsonObject{{"id", "520000006"}});
        QVERIFY(window);
        auto controller = window->controller();
        for (const char *id : {"520000007", "520000008"})
            call(app, *window, QStringLiteral("new_port_forward"), forwardCallText({{"id", id}, {"isRDP", false}}));
        // One tab from opening the window and two from the calls, which were awaited, so the count
        // is read without polling.
        QCOMPARE(controller->length(), 3);
        // The close button asks nothing, however many tabs are open.
        auto *tabPage = window->m_window.findChild<terminal::PortForwardTabPage *>();
        QVERIFY(tabPage);
        shell::DesktopTabOptions options = tabPage->frameOptions();
        // No frame takes these options over, so the tail widget made for them is the test's to
        // delete.
        delete options.tail;
        // The answer true lets the window close; the tabs are already gone when it arrives.
        QCOMPARE(await(options.onWindowCloseButton()), std::optional<bool>(true));
        QCOMPARE(controller->length(), 0);

        // Closing the last tab closes the window.
        call(app, *window, QStringLiteral("new_port_forward"), forwardCallText({{"id", "520000009"}, {"isRDP", false}}));
        QCOMPARE(controller->length(), 1);
        // Cleared after the tab was added, so the "close" checked below belongs to closeBy().
        window->m_manager.clearCalls();
        controller->closeBy(QStringLiteral("520000009"));
        QVERIFY(window->m_manager.methods().contains(QStringLiteral("close")));
    }

    void rowColoursInBothThemes_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QRgb>("evenRow");
        // The values are 0xAARRGGBB with full alpha, to match pixels of a grabbed image. This
        // colour is for the first rule's row; the second shows the page's background.
        QTest::newRow("light") << "light" << QRgb(0xFFF4F5F6);
        QTest::newRow("dark") << "dark" << QRgb(0xFF202020);
    }
    void rowColoursInBothThemes()
    {
        QFETCH(QString, theme);
        QFETCH(QRgb, evenRow);
        Windows app;
        const QString id = theme == QLatin1String("dark") ? QStringLiteral("520000008") : QStringLiteral("520000009");
        HostWindow *window = openWindow(app, QJsonObject{{"id", id}});
        QVERIFY(window);
        // Set before the rules are added and before any picture is taken, so rows, page and banner
        // are all drawn in the same theme.
        shell::applyThemeText(&window->m_window, theme);
        terminal::PortForwardPage *p = page(*window, id);
        QVERIFY(connected(p));
        for (int i = 0; i < 2; ++i) {
            // The core listens on the first local port when the second is picked, so the two rules
            // get different ones. The check of the rows below tells them apart by that port.
            fill(p, QString::number(unusedLocalPort()), QString(), QString::number(8000 + i));
            clickAdd(p);
            // Each rule has to be in before the next fill, because a successful add clears the
            // fields.
            QTRY_COMPARE(p->rules().size(), i + 1);
        }
        window->m_window.resize(800, 500);
        window->m_window.show();
        // The rows of the list before the last reload go with the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<QWidget *> rows = p->findChildren<QWidget *>(QStringLiteral("portForwardRule"));
        QCOMPARE(rows.size(), 2);
        const QColor background = shell::MyTheme::of(p).scaffoldBackground;
        QCOMPARE(shell::MyTheme::of(p).dark, theme == QLatin1String("dark"));
        for (QWidget *row : rows) {
            // Matched by port and not by position in the list, since findChildren() follows the
            // widget tree and not the order of the rules.
            const bool first = row->property("localPort").toInt() == p->rules().first().localPort;
            const QImage image = row->grab().toImage();
            QCOMPARE(image.pixel(2, image.height() / 2), first ? evenRow : background.rgb());
        }
        // Below the rows the page shows the theme's background.
        const QImage whole = p->grab().toImage();
        // Taken 20 pixels from the left and from the bottom; at a window height of 500 the two
        // rows of 60 end well above it.
        QCOMPARE(whole.pixel(20, whole.height() - 20), background.rgb());
        auto *banner = p->findChild<QWidget *>(QStringLiteral("portForwardBanner"));
        const QImage image = banner->grab().toImage();
        // The banner is the same green in both themes, so the expected value is not a data column.
        QCOMPARE(image.pixel(2, 2), QRgb(0xFF007F00));
        for (QWidget *row : rows)
            QCOMPARE(row->height(), 60);
    }
};

TAVELIN_TEST(TstPortForwardWindow)
#include "tst_port_forward_window.moc"
