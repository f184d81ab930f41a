/*
 * Drives desktop widgets directly with simulated mouse, key and show or hide events, then checks
 * their state and the callbacks they fire. Callbacks write to counters and lists local to each
 * test, so the number and order of the calls can be compared and the tests share no state. Where a
 * step depends on an exact position or on a held button, the event is built by hand and sent
 * straight to the widget.
 */
#include "test_main.h"

#include "engine/engine.h"
#include "ui/arc_spinner.h"
#include "ui/desktop_controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace quillon;
using namespace quillon::shell;

class TstDesktopControls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fixedWidthButtonTapsOnlyWhenReleasedOnIt()
    {
        engine::Engine engine;
        int taps = 0;
        FixedWidthButton button(engine, QStringLiteral("Install"), [&] { ++taps; });
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QCOMPARE(button.width(), 150);

        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(20, 10));
        QVERIFY(button.isPressed());
        // Dragged off: the pressed look goes and nothing runs.
        QMouseEvent move(QEvent::MouseMove, QPointF(400, 10), button.mapToGlobal(QPointF(400, 10)), Qt::NoButton,
                         Qt::LeftButton, {});
        QCoreApplication::sendEvent(&button, &move);
        QVERIFY(!button.isPressed());
        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(400, 10));
        QCOMPARE(taps, 0);

        // A full click after the abandoned press shows that the button still works and that taps
        // counts only this one.
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(20, 10));
        QCOMPARE(taps, 1);
        QVERIFY(!button.isPressed());
    }

    void fixedWidthButtonShrinksItsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shrunk");
        QTest::newRow("short") << QStringLiteral("Go") << false;
        QTest::newRow("long") << QStringLiteral("Install the service for everyone") << true;
    }
    void fixedWidthButtonShrinksItsText()
    {
        QFETCH(QString, text);
        QFETCH(bool, shrunk);
        engine::Engine engine;
        FixedWidthButton button(engine, text, {});
        // 20 is the size for text that fits and 12 is the smallest allowed, so a long caption ends
        // up somewhere from 12 to just under 20.
        QVERIFY(button.fittedFontSize() >= 12 && button.fittedFontSize() <= 20);
        QCOMPARE(button.fittedFontSize() < 20, shrunk);
    }

    void listSearchIgnoresControlCharacters_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("searches");
        QTest::newRow("letter") << int(Qt::Key_A) << QStringLiteral("a") << QStringList{QStringLiteral("search:a")};
        QTest::newRow("tab") << int(Qt::Key_Tab) << QStringLiteral("\t") << QStringList{};
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << QStringLiteral("\b") << QStringList{};
        QTest::newRow("escape") << int(Qt::Key_Escape) << QStringLiteral("\x1b") << QStringList{};
        // U+0085 lies in the second control block, 0x80 to 0x9F, so a check for codes below 0x20
        // alone would let it through.
        QTest::newRow("C1 control") << int(Qt::Key_unknown) << QString(QChar(0x85)) << QStringList{};
        // Shift yields no text. If the empty string reached the buffer below, it would equal the
        // empty buffer and record "next:", and this row would fail.
        QTest::newRow("no character") << int(Qt::Key_Shift) << QString() << QStringList{};
    }
    void listSearchIgnoresControlCharacters()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(QStringList, searches);
        QStringList seen;
        QString buffer;
        ListSearchActionListener::Buffer b;
        // Starts empty, so the letter "a" differs from it, is appended and gives search, which is
        // recorded as "search:a".
        b.input = [&](const QString &c) {
            const bool same = buffer == c;
            buffer = same ? buffer : buffer + c;
            return same ? ListSearchAction::next : ListSearchAction::search;
        };
        b.text = [&] { return buffer; };
        ListSearchActionListener listener(
            b, new QLabel, [&](const QString &t) { seen << QStringLiteral("next:") + t; },
            [&](const QString &t) { seen << QStringLiteral("search:") + t; });
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(&listener, &press);
        QCOMPARE(seen, searches);
    }

    void listSearchDispatchesTheBuffersAction()
    {
        QStringList seen;
        QString buffer;
        ListSearchActionListener::Buffer b;
        // A buffer that answers next for a repeated single letter.
        b.input = [&](const QString &c) {
            if (buffer == c)
                return ListSearchAction::next;
            buffer += c;
            return ListSearchAction::search;
        };
        b.text = [&] { return buffer; };
        ListSearchActionListener listener(
            b, nullptr, [&](const QString &t) { seen << QStringLiteral("next:") + t; },
            [&](const QString &t) { seen << QStringLiteral("search:") + t; });
        QTest::keyClicks(&listener, QStringLiteral("aab"));
        // The first "a" fills the buffer and searches. The second equals the buffer, so it asks
        // for the next match and leaves the buffer at "a". The "b" makes it "ab" and searches
        // again. Each callback gets the buffer's text, not the typed letter.
        QCOMPARE(seen, QStringList({QStringLiteral("search:a"), QStringLiteral("next:a"), QStringLiteral("search:ab")}));
    }

    void refreshWrapper()
    {
        QWidget lonely;
        // Has to be registered before the lookup that logs it. The test also fails if the warning
        // never comes.
        QTest::ignoreMessage(QtWarningMsg, "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?");
        QVERIFY(!RefreshWrapper::of(&lonely));

        int builds = 0;
        // Set by the builder, which the wrapper must run in its constructor, as the pointer is
        // used right after.
        QLineEdit *edit = nullptr;
        RefreshWrapper wrapper(
            [&](QWidget *) -> QWidget * {
                ++builds;
                edit = new QLineEdit;
                return edit;
            },
            std::optional<int64_t>(4));
        QCOMPARE(RefreshWrapper::of(edit), &wrapper);
        edit->setText(QStringLiteral("typed"));
        int languageChanges = 0;
        // Counts language change events, the means by which a rebuild refreshes the existing
        // widgets. Returning false lets the event travel on to the line edit.
        struct Counter : QObject
        {
            int *count;
            explicit Counter(int *c) : count(c) {}
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::LanguageChange)
                    ++*count;
                return false;
            }
        } counter(&languageChanges);
        edit->installEventFilter(&counter);
        // The 4 in "win-4" is the id passed to the wrapper above.
        QTest::ignoreMessage(QtInfoMsg, "=====Global State Rebuild (win-4)=====");
        wrapper.rebuild();
        // Built again in place: what the user typed stays.
        QCOMPARE(languageChanges, 1);
        // Still 1: the builder is not run again, so the line edit pointer stays valid and its text
        // is kept.
        QCOMPARE(builds, 1);
        QCOMPARE(edit->text(), QStringLiteral("typed"));
    }

    void animatedRotationTurnsOncePerPress()
    {
        int presses = 0;
        QList<bool> hovers;
        AnimatedRotationWidget widget(QIcon(), 16, [&] { ++presses; }, [&](bool h) { hovers << h; });
        widget.show();
        QTest::mouseClick(&widget, Qt::LeftButton);
        QTest::mouseClick(&widget, Qt::LeftButton);
        // Turns add up even when the second click comes while the first turn is still running.
        QCOMPARE(widget.turns(), 2);
        QCOMPARE(presses, 2);
        // Two turns of 360 degrees make 720. The angle gets there by animation, so it is polled,
        // while turns() is right at once.
        QTRY_COMPARE(widget.angle(), 720.0);
    }

    void draggableDividerReportsHorizontalMoves()
    {
        QList<double> moves;
        DraggableDivider divider([&](double dx) { moves << dx; }, QMargins(4, 0, 4, 0));
        // The margins take 4 on each side, which leaves 1 pixel for the divider itself: 4 + 1 + 4
        // = 9.
        QCOMPARE(divider.width(), 9);
        divider.show();
        QTest::mousePress(&divider, Qt::LeftButton, {}, QPoint(4, 10));
        // The pointer goes from (4, 10) to (14, 30). Only the change in x is reported, 14 - 4 =
        // 10; the 20 pixels downwards are ignored.
        QMouseEvent move(QEvent::MouseMove, QPointF(14, 30), divider.mapToGlobal(QPointF(14, 30)), Qt::NoButton,
                         Qt::LeftButton, {});
        QCoreApplication::sendEvent(&divider, &move);
        QCOMPARE(moves, QList<double>{10.0});
    }

    void navItemColours()
    {
        int taps = 0;
        NavItem selected(QIcon(), QStringLiteral("Devices"), false, true, [&] { ++taps; });
        NavItem other(QIcon(), QStringLiteral("Devices"), true, false, {});
        QCOMPARE(selected.foreground(), QColor(Qt::white));
        // rgba() gives alpha first, so the leading FF means fully opaque. The item that is not
        // selected has alpha 0 and lets what lies behind it show through.
        QCOMPARE(selected.background().rgba(), 0xFF5949D6u);
        QCOMPARE(other.foreground().rgba(), 0xFFDCE3F7u);
        QCOMPARE(other.background().alpha(), 0);
        QVERIFY(selected.sizeHint().height() >= 44);
        QCOMPARE(selected.toolTip(), QStringLiteral("Devices"));
        // The item is never shown or laid out, so it gets a size that surely contains the click at
        // (20, 20).
        selected.resize(200, 44);
        QTest::mouseClick(&selected, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(taps, 1);
    }

    // A spinner left in a hidden page must not keep waking the UI thread.
    void arcSpinnerTurnsOnlyWhileShown()
    {
        QWidget page;
        // The page is the parent and deletes the spinner when it goes out of scope.
        auto *spinner = new ArcSpinner({.size = 20, .intervalMs = 5, .colour = Qt::red}, &page);
        QCOMPARE(spinner->size(), QSize(20, 20));
        QVERIFY(!spinner->turning());
        page.show();
        // Checked without waiting: showing the page must start the spinner at once, although
        // show() was never called on the spinner itself.
        QVERIFY(spinner->turning());
        QTRY_VERIFY(spinner->angle() != 0);
        spinner->hide();
        QVERIFY(!spinner->turning());
        spinner->show();
        QVERIFY(spinner->turning());
        // Here the page is hidden, not the spinner. A child of a hidden page gets a hide event as
        // well, and that has to stop the turning just as its own hide() does.
        page.hide();
        QVERIFY(!spinner->turning());
    }
};

TAVELIN_TEST(TstDesktopControls)
#include "tst_desktop_controls.moc"
