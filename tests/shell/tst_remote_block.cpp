// A settings pane is shielded from input while a remote controller's mouse
// was just moved, and comes back when the pointer leaves it.
#include "platform_fixture.h"
#include "test_main.h"

#include "shell/remote_block.h"

#include <QEnterEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace quillon;
using namespace quillon::shell;
using namespace tavelin::test;

// Drives the widget made by buildRemoteBlock with synthetic enter and leave events and checks when
// its content accepts clicks and keys. Each check asks the core for the remote mouse time, which
// is the same in every scripted reply, and compares it with m_now, so a test chooses the outcome
// by moving that clock before it sends an event. Checks finish asynchronously, so settle() has to
// run before the clock changes and before the window is destroyed.
class TstRemoteBlock : public QObject
{
    Q_OBJECT

private:
    FakeCore m_core;

    static void enter(QWidget *widget)
    {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(widget, &event);
    }
    static void leave(QWidget *widget)
    {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &event);
    }

    // Every check gets the same remote mouse time; the test's clock decides
    // whether that is recent. Showing the pane and clicking in it move the
    // pointer, and each entry runs a check of its own.
    static constexpr qint64 kRemoteMove = 1'000'000;
    // The clock passed to Options reads this member on each call, so a new value also affects a
    // check that is already running.
    qint64 m_now = 0;
    void scriptMouseTimes()
    {
        for (int i = 0; i < 10; ++i) {
            m_core.script("main_check_mouse_time", "[0, null]");
            m_core.script("main_get_mouse_time", "[0, 1000000.0]");
        }
    }

    // Lets the running checks end (before the window goes away).
    void settle()
    {
        // Equal counts mean that no check is between its two core calls. The short wait after that
        // lets the last reply reach the flag.
        QTRY_COMPARE(m_core.callsOf(QStringLiteral("main_get_mouse_time")).size(),
                     m_core.callsOf(QStringLiteral("main_check_mouse_time")).size());
        QTest::qWait(20);
    }

private Q_SLOTS:
    void init()
    {
        m_core.reset();
        // A minute after the remote move, far beyond the 120 ms limit, so a pane starts out
        // usable.
        m_now = kRemoteMove + 60'000;
    }

    void paneIgnoresInputWhileBlocked()
    {
        InitializedWindow window(m_core);
        scriptMouseTimes();
        Options options(window.engine, [this] { return m_now; });
        auto flag = std::make_shared<engine::Observable<bool>>(false);

        auto *content = new QWidget;
        auto *button = new QPushButton(QStringLiteral("Stop service"), content);
        auto *edit = new QLineEdit(content);
        auto *column = new QVBoxLayout(content);
        column->addWidget(button);
        column->addWidget(edit);
        std::unique_ptr<QWidget> pane(buildRemoteBlock(options, flag, content, true));
        pane->resize(300, 200);
        pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
        QSignalSpy clicks(button, &QPushButton::clicked);
        // Ends the checks started by showing the pane. One still running could otherwise read the
        // recent clock set below.
        settle();
        QVERIFY(!flag->value());

        // The remote mouse moved 50 ms before the pointer came in.
        m_now = kRemoteMove + 50;
        enter(pane.get());
        // The flag changes only after the check has waited, so it has to be polled.
        QTRY_VERIFY(flag->value());
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClicks(edit, QStringLiteral("abc"));
        QCOMPARE(clicks.size(), 0);
        QCOMPARE(edit->text(), QString());
        const auto layers = pane->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        // Qt passes mouse events by a widget with this attribute, so this visible layer does not
        // by itself explain the refused click.
        QVERIFY(std::any_of(layers.begin(), layers.end(),
                            [](QWidget *w) { return w->testAttribute(Qt::WA_TransparentForMouseEvents) && w->isVisible(); }));

        // Set before leaving, so that a check started by the next click finds an old mouse move
        // and does not block again.
        m_now = kRemoteMove + 60'000;
        leave(pane.get());
        // Leaving has to clear the flag at once, hence no polling here.
        QVERIFY(!flag->value());
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClicks(edit, QStringLiteral("abc"));
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(edit->text(), QStringLiteral("abc"));
        settle();
        QVERIFY(!flag->value());
    }

    void paneStaysUsableWithoutRecentRemoteMouse()
    {
        InitializedWindow window(m_core);
        scriptMouseTimes();
        Options options(window.engine, [this] { return m_now; });
        auto flag = std::make_shared<engine::Observable<bool>>(false);
        auto *button = new QPushButton(QStringLiteral("Apply"));
        std::unique_ptr<QWidget> pane(buildRemoteBlock(options, flag, button, false));
        pane->show();
        QSignalSpy clicks(button, &QPushButton::clicked);
        // Exactly 120 ms is the first age that no longer counts as recent.
        m_now = kRemoteMove + 120;
        enter(pane.get());
        settle();
        // Proves that a check really ran; otherwise the clear flag would say nothing.
        QVERIFY(!m_core.callsOf(QStringLiteral("main_get_mouse_time")).isEmpty());
        QVERIFY(!flag->value());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks.size(), 1);
        settle();
    }
};

TAVELIN_TEST(TstRemoteBlock)
#include "tst_remote_block.moc"
