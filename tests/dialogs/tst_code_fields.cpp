/*
 * Drives the two code fields with key events, pastes and controller changes, and checks what they
 * show and report. A test adds the field to a FieldWindow, shows the window, and then works on the
 * inner line edit or on the TextController that field and test share. Four things are watched
 * together: the text, isReady(), the error line and the counts of the two callbacks. They don't
 * move in step: a message can outlast the mistake, and a change at the blank ends isn't reported.
 */
#include "field_window.h"
#include "test_main.h"

#include "dialogs/validation_field.h"

#include <QLabel>
#include <QLineEdit>

using namespace quillon;
using dialogs::Dialog2FaField;
using dialogs::DialogEmailCodeField;
using dialogs::TextController;
using tavelin::test::FieldWindow;

namespace {

// Compared with the error line as a whole, so the fields and these constants must agree to the
// letter.
const QString kTwoFaMessage = QStringLiteral("2FA code must be 6 digits.");
const QString kEmailMessage = QStringLiteral("Email verification code must be 6 characters.");

// The error line's text, "-" when it is hidden.
QString shownError(const dialogs::ValidationField *field)
{
    return field->shownError().value_or(QStringLiteral("-"));
}

// Running totals of the two callbacks. Nothing resets them within a test, so an expected number
// includes the earlier steps.
struct CodeCalls
{
    int changed = 0;
    int ready = 0;
};

} // namespace

class TstCodeFields : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void twoFactorCodeAsTyped()
    {
        FieldWindow w;
        TextController controller;
        CodeCalls calls;
        Dialog2FaField::Options options;
        options.readyCallback = [&] { ++calls.ready; };
        auto *field = w.add(new Dialog2FaField(w.engine, &controller, [&] { ++calls.changed; }, options));
        QVERIFY(w.show());
        QLineEdit *edit = field->codeField()->field()->lineEdit();
        // The hint merely advises input methods and filters nothing, so the typing and pasting
        // below test the field's own filter.
        QVERIFY(edit->inputMethodHints() & Qt::ImhDigitsOnly);

        // The two letters are dropped without a callback: six keys, four changes.
        QTest::keyClicks(edit, QStringLiteral("12a3b4"));
        QCOMPARE(field->text(), QStringLiteral("1234"));
        QCOMPARE(calls.changed, 4);
        // Full-width digits, an Arabic-Indic digit and a letter between blanks: none holds an
        // ASCII digit, so the pastes leave the text and the count alone.
        for (const QString &foreign : {QStringLiteral("１２３"), QStringLiteral("٣"), QStringLiteral(" x ")}) {
            tavelin::test::paste(edit, foreign);
            QCOMPARE(field->text(), QStringLiteral("1234"));
        }
        QCOMPARE(calls.changed, 4);
        QVERIFY(!field->isReady());
        QCOMPARE(shownError(field), QStringLiteral("-"));

        QTest::keyClicks(edit, QStringLiteral("56"));
        QVERIFY(field->isReady());
        QCOMPARE(calls.ready, 1);
        QCOMPARE(shownError(field), QStringLiteral("-"));

        // No length limit: the seventh digit is shown and explained.
        QTest::keyClick(edit, Qt::Key_7);
        QCOMPARE(field->text(), QStringLiteral("1234567"));
        QVERIFY(!field->isReady());
        QCOMPARE(shownError(field), kTwoFaMessage);

        // Back at six digits the code is ready again and reported a second time, yet the message
        // stays. It goes at five digits, where a short code counts as unfinished, not wrong.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(calls.ready, 2);
        QCOMPARE(shownError(field), kTwoFaMessage);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(shownError(field), QStringLiteral("-"));
        QCOMPARE(calls.ready, 2);
        // Four digits, two more, the seventh and two deletions: 4 + 2 + 1 + 2 = 9.
        QCOMPARE(calls.changed, 9);

        // Moving the cursor or selecting changes no code.
        QTest::keyClick(edit, Qt::Key_Home);
        edit->selectAll();
        QCOMPARE(calls.changed, 9);
    }

    // Text set through the controller passes by the typing filter, so a letter can get into the
    // field. Six characters with a letter then show the message, while three digits are merely
    // short and clear it.
    void twoFactorCodeFromTheProgram()
    {
        FieldWindow w;
        TextController controller;
        auto *field = w.add(new Dialog2FaField(w.engine, &controller, [] {}));
        QVERIFY(w.show());
        controller.setText(QStringLiteral("12345a"));
        QCOMPARE(field->text(), QStringLiteral("12345a"));
        QVERIFY(!field->isAllDigits());
        QCOMPARE(shownError(field), kTwoFaMessage);
        controller.setText(QStringLiteral("123"));
        QCOMPARE(shownError(field), QStringLiteral("-"));
    }

    // An error given by the dialog covers the field's own one but doesn't stop the check: once it
    // is cleared, the message for seven digits appears without another key.
    void dialogErrorWins()
    {
        FieldWindow w;
        TextController controller;
        Dialog2FaField::Options options;
        options.errorText = QStringLiteral("Wrong code");
        auto *field = w.add(new Dialog2FaField(w.engine, &controller, [] {}, options));
        QVERIFY(w.show());
        QCOMPARE(shownError(field), QStringLiteral("Wrong code"));
        QTest::keyClicks(field->codeField()->field()->lineEdit(), QStringLiteral("1234567"));
        QCOMPARE(shownError(field), QStringLiteral("Wrong code"));
        field->setErrorText(std::nullopt);
        QCOMPARE(shownError(field), kTwoFaMessage);
    }

    // Empty text counts as all digits, so a caller has to check the length as well. Digits of
    // other scripts are refused, although QChar::isDigit() accepts full-width ones.
    void isAllDigits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("digits");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("ascii") << QStringLiteral("0123456789") << true;
        QTest::newRow("letter") << QStringLiteral("12a") << false;
        QTest::newRow("blank") << QStringLiteral(" 123") << false;
        QTest::newRow("fullwidth") << QStringLiteral("１２３") << false;
        QTest::newRow("arabic-indic") << QStringLiteral("١٢٣") << false;
        // Outside the basic plane, this one digit takes two QChars, a surrogate pair.
        QTest::newRow("mathematical bold digit") << QString::fromUtf8("\xF0\x9D\x9F\x8E") << false;
    }
    void isAllDigits()
    {
        QFETCH(QString, text);
        QFETCH(bool, digits);
        QCOMPARE(Dialog2FaField::isAllDigits(text), digits);
    }

    // Unlike the 2FA field, this one takes letters and a full stop, and the length decides. Six
    // letters, the stop and two deletions make nine changes; the length reaches six twice, hence
    // two ready calls.
    void emailCode()
    {
        FieldWindow w;
        TextController controller;
        CodeCalls calls;
        auto *field = w.add(new DialogEmailCodeField(w.engine, &controller, std::nullopt, [&] { ++calls.changed; },
                                                     [&] { ++calls.ready; }));
        QVERIFY(w.show());
        QLineEdit *edit = field->codeField()->field()->lineEdit();
        QCOMPARE(edit->inputMethodHints() & (Qt::ImhSensitiveData | Qt::ImhNoPredictiveText),
                 Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        QCOMPARE(field->codeField()->field()->findChild<QLabel *>(QStringLiteral("helper"))->text(),
                 QStringLiteral("verification_tip"));

        QTest::keyClicks(edit, QStringLiteral("abcdef"));
        QVERIFY(field->isReady());
        QCOMPARE(calls.ready, 1);
        QTest::keyClick(edit, Qt::Key_Period);
        QVERIFY(!field->isReady());
        QCOMPARE(shownError(field), kEmailMessage);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY(field->isReady());
        QCOMPARE(calls.ready, 2);
        // Six characters keep the message until the code is shorter.
        QCOMPARE(shownError(field), kEmailMessage);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(shownError(field), QStringLiteral("-"));
        QCOMPARE(calls.changed, 9);
    }

    // Blanks at the ends check nothing; the next real change is checked on
    // the text as it is, blanks included.
    void emailCodeBlanks()
    {
        FieldWindow w;
        TextController controller;
        CodeCalls calls;
        auto *field = w.add(new DialogEmailCodeField(w.engine, &controller, std::nullopt, [&] { ++calls.changed; },
                                                     [&] { ++calls.ready; }));
        QVERIFY(w.show());
        QLineEdit *edit = field->codeField()->field()->lineEdit();
        QTest::keyClicks(edit, QStringLiteral("abcdef"));
        QCOMPARE(calls.changed, 6);
        QTest::keyClick(edit, Qt::Key_Space);
        QCOMPARE(calls.changed, 6);
        QCOMPARE(shownError(field), QStringLiteral("-"));
        // isReady() follows the text as it stands, seven characters now, though no callback came
        // and no message is shown.
        QVERIFY(!field->isReady());

        QTest::keyClick(edit, Qt::Key_G);
        QCOMPARE(field->text(), QStringLiteral("abcdef g"));
        QCOMPARE(calls.changed, 7);
        QCOMPARE(shownError(field), kEmailMessage);

        // A leading blank makes five letters six characters.
        controller.setText(QStringLiteral(" "));
        QCOMPARE(shownError(field), QStringLiteral("-"));
        // Counted from here because the typing above has already added ready calls.
        const int ready = calls.ready;
        QTest::keyClicks(edit, QStringLiteral("vwxyz"));
        QCOMPARE(calls.ready, ready + 1);
    }

    // The code field asks for the focus 50 ms after it is first shown.
    void codeFieldTakesTheFocus()
    {
        FieldWindow w;
        TextController name;
        TextController code;
        // A plain field goes in first, so a focus that simply went to the first field would fail
        // the test.
        auto *first = w.add(new dialogs::DialogTextField(&name, std::nullopt, QStringLiteral("Name")));
        auto *field = w.add(new Dialog2FaField(w.engine, &code, [] {}));
        QVERIFY(w.show());
        QTRY_VERIFY(field->codeField()->field()->lineEdit()->hasFocus());
        QVERIFY(!first->lineEdit()->hasFocus());
    }
};

TAVELIN_TEST(TstCodeFields)
#include "tst_code_fields.moc"
