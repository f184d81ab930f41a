/*
 * Drives DialogTextField through real key and paste events in a window and compares what the line
 * edit shows with what its TextController holds. The two must agree on text and cursor after every
 * edit, whether it starts in the widget or in the program, because the controller outlives the
 * field. The length limit is also called directly as a plain function from old and new value to
 * accepted value. The remaining tests check the error line, the theme colours and which of several
 * fields gets the focus, and they need the window to be shown first.
 */
#include "field_window.h"
#include "test_main.h"

#include "dialogs/dialog_text_field.h"
#include "ui/my_theme.h"

#include <QLabel>
#include <QLineEdit>

using namespace quillon;
using dialogs::DialogTextField;
using dialogs::TextController;
using tavelin::test::FieldWindow;

class TstDialogTextField : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Typing and pasting through real key events; the filter keeps digits,
    // the length limit keeps five.
    void editsAreFiltered_data()
    {
        // Qt Test pairs this function with editsAreFiltered by the _data suffix and runs that test
        // once per row. The values in a row follow the order of these columns, and the names and
        // types must match the QFETCH lines.
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("expectedCursor");
        QTest::newRow("letters typed are dropped") << "" << 0 << "12a3b" << "" << "123" << 3;
        // The filter reduces "x2-3y" to "23", which goes in at position 1 of "14" and gives
        // "1234". The cursor ends at 1 + 2 = 3.
        QTest::newRow("paste in the middle keeps the cursor after it") << "14" << 1 << "" << "x2-3y" << "1234" << 3;
        // Two full-width digits and an Arabic-Indic one: digits in Unicode, but outside the [0-9]
        // class, so nothing is inserted and the cursor stays.
        QTest::newRow("other scripts' digits") << "12" << 2 << "" << QStringLiteral("１２٣") << "12" << 2;
        QTest::newRow("blank") << "12" << 1 << " " << "" << "12" << 1;
        // Three of five places are taken, so only "98" of "9876" fits. It goes in after the "1",
        // the old tail "23" is kept, and the cursor stands at 1 + 2 = 3.
        QTest::newRow("paste cut to the room left") << "123" << 1 << "" << "9876" << "19823" << 3;
        // With no room left the new character is dropped; it neither pushes out the last one nor
        // moves the cursor.
        QTest::newRow("typing into a full field") << "12345" << 2 << "9" << "" << "12345" << 2;
    }
    void editsAreFiltered()
    {
        QFETCH(QString, start);
        QFETCH(int, cursor);
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(QString, expected);
        QFETCH(int, expectedCursor);
        FieldWindow w;
        TextController controller(start);
        // Set before the field exists, so the field has to take its starting cursor from the
        // controller. The check after show() proves that before any key is sent.
        controller.setSelection({cursor, cursor});
        DialogTextField::Options options;
        options.inputFormatters << dialogs::allowOnly(QRegularExpression(QStringLiteral("[0-9]")));
        options.maxLength = 5;
        auto *field = w.add(new DialogTextField(&controller, std::nullopt, QStringLiteral("Code"), options));
        QVERIFY(w.show());
        QLineEdit *edit = field->lineEdit();
        QCOMPARE(edit->cursorPosition(), cursor);
        // Each row uses one way of input and leaves the other column empty, which skips that step.
        if (!typed.isEmpty())
            QTest::keyClicks(edit, typed);
        if (!pasted.isEmpty())
            tavelin::test::paste(edit, pasted);
        QCOMPARE(edit->text(), expected);
        // Text and cursor are compared on both sides, since a filter applied to the widget alone
        // would leave the controller with the rejected characters.
        QCOMPARE(controller.text(), expected);
        QCOMPARE(edit->cursorPosition(), expectedCursor);
        QCOMPARE(controller.selection().cursor, expectedCursor);
    }

    void lengthLimitKeepsSurrogatePairsWhole()
    {
        const auto limit = dialogs::limitLength(3);
        const dialogs::TextEditValue before{QStringLiteral("ab"), {2, 2}};
        // One character outside the basic plane: four bytes in UTF-8, but two UTF-16 units in a
        // QString. "ab" plus this is therefore 4 units long, and cutting at 3 would leave half a
        // pair. The whole character has to go, which leaves "ab".
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        const auto after = limit(before, {QStringLiteral("ab") + emoji, {4, 4}});
        QCOMPARE(after.text, QStringLiteral("ab"));
        // Deleting from a longer text the program put in is allowed.
        const auto shorter = limit({QStringLiteral("abcdef"), {6, 6}}, {QStringLiteral("abcde"), {5, 5}});
        QCOMPARE(shorter.text, QStringLiteral("abcde"));
    }

    // The text belongs to the controller: a field made again shows it, and
    // the program's changes reach the field.
    void controllerOwnsTheText()
    {
        FieldWindow w;
        TextController controller;
        auto *first = w.add(new DialogTextField(&controller, std::nullopt, QStringLiteral("Name")));
        QVERIFY(w.show());
        QTest::keyClicks(first->lineEdit(), QStringLiteral("alice"));
        // QLineEdit takes a start and a length, while the controller keeps two positions: start 1
        // and length 2 become anchor 1 and cursor 3, the "li" of "alice".
        first->lineEdit()->setSelection(1, 2);
        QCOMPARE(controller.selection().anchor, 1);
        QCOMPARE(controller.selection().cursor, 3);
        delete first;

        auto *again = w.add(new DialogTextField(&controller, std::nullopt, QStringLiteral("Name")));
        // A child added to a window that is already visible stays hidden until it is shown itself.
        again->show();
        QCOMPARE(again->lineEdit()->text(), QStringLiteral("alice"));
        QCOMPARE(again->lineEdit()->selectedText(), QStringLiteral("li"));

        controller.setText(QStringLiteral("bob"));
        QCOMPARE(again->lineEdit()->text(), QStringLiteral("bob"));
        // Replacing the text from the program drops the old selection and leaves the cursor at the
        // end, 3 for "bob".
        QCOMPARE(again->lineEdit()->cursorPosition(), 3);
    }

    void errorLine()
    {
        FieldWindow w;
        TextController controller;
        auto *field = w.add(new DialogTextField(&controller, std::nullopt, QStringLiteral("Username")));
        QVERIFY(w.show());
        QVERIFY(!field->errorLabel()->isVisible());

        field->setErrorText(QStringLiteral("Wrong user name"));
        QLabel *error = field->errorLabel();
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("Wrong user name"));
        QVERIFY(error->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(error->font().pixelSize(), 12);
        // The label starts at the same x as the line edit, and its text is set in by 12 pixels
        // through the contents margin.
        QCOMPARE(error->x() - field->lineEdit()->x(), 0);
        QCOMPARE(error->contentsRect().left(), 12);
        // QRect::bottom() is the last row inside the rectangle, so the extra 1 is taken off to get
        // the gap itself: 8 pixels from the edge of the field to the top of the error text.
        QCOMPARE(error->y() + error->contentsRect().top() - field->lineEdit()->geometry().bottom() - 1, 8);
        QCOMPARE(error->palette().color(QPalette::WindowText), shell::MyTheme::lightTheme().error);

        // The colour follows the window's theme.
        shell::MyTheme::apply(&w.window, shell::ThemeMode::dark);
        // Polled, so the test holds even if the label gets its new colour only once events have
        // run.
        QTRY_COMPARE(error->palette().color(QPalette::WindowText), shell::MyTheme::darkTheme().error);

        field->setErrorText(std::nullopt);
        QVERIFY(!error->isVisible());
    }

    // The frame under the fields is the theme's dialog colour, also dark.
    void darkDialogFrame()
    {
        FieldWindow w;
        shell::MyTheme::apply(&w.window, shell::ThemeMode::dark);
        TextController controller;
        w.add(new DialogTextField(&controller, std::nullopt, QStringLiteral("Name")));
        QVERIFY(w.show());
        const QImage frame = w.dialog->grab().toImage();
        // Samples the middle of the width, 10 pixels above the lower edge, where the frame shows
        // and no field covers it.
        QCOMPARE(frame.pixelColor(frame.width() / 2, frame.height() - 10), shell::MyTheme::darkTheme().dialogBackground);
    }

    // In a dialog the first field shown takes the focus; a later one does
    // not steal it.
    void firstFieldTakesTheFocus()
    {
        FieldWindow w;
        TextController first;
        TextController second;
        auto *a = w.add(new DialogTextField(&first, std::nullopt, QStringLiteral("A")));
        auto *b = w.add(new DialogTextField(&second, std::nullopt, QStringLiteral("B")));
        QVERIFY(w.show());
        QTRY_VERIFY(a->lineEdit()->hasFocus());
        QVERIFY(!b->lineEdit()->hasFocus());

        auto *late = new DialogTextField(&second, std::nullopt, QStringLiteral("C"));
        w.add(late);
        late->show();
        // Lets a focus request that was queued by show() run. Without it the check below could
        // pass before the late field had its chance to take the focus.
        QCoreApplication::processEvents();
        QVERIFY(a->lineEdit()->hasFocus());
    }
};

// The test class is declared in a .cpp file, so the moc output has to be included below, after the
// class.
TAVELIN_TEST(TstDialogTextField)
#include "tst_dialog_text_field.moc"
