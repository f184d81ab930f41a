/*
 * Tests PasswordWidget, a password field with an eye button, on top of the text field and
 * controller it wraps. One part covers hiding: the echo mode, the text displayed and what reaches
 * the clipboard, before and after the eye is pressed, while the controller keeps the real text
 * throughout. Another checks that title and hint pass through the engine's key translator. The
 * rest follows the delayed focus, from a pending timer after show() to the focus itself, to no
 * timer at all, or to a widget deleted in between.
 */
#include "field_window.h"
#include "test_main.h"

#include "dialogs/password_widget.h"
#include "ui/translate.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>

using namespace quillon;
using dialogs::PasswordWidget;
using dialogs::TextController;
using tavelin::test::FieldWindow;

class TstPasswordWidget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void obscuredUntilTheEyeIsPressed()
    {
        FieldWindow w;
        TextController controller;
        PasswordWidget::Options options;
        options.errorText = QStringLiteral("Wrong password");
        auto *password = w.add(new PasswordWidget(w.engine, &controller, options));
        QVERIFY(w.show());
        QLineEdit *edit = password->field()->lineEdit();
        // The options set no title or hint, so these are the widget's defaults. The label is found
        // by its object name "title", which must stay as it is for this lookup.
        QCOMPARE(password->field()->findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("Password"));
        QCOMPARE(edit->placeholderText(), QStringLiteral("Enter your password"));
        QCOMPARE(password->field()->errorText().value_or(QString()), QStringLiteral("Wrong password"));

        QTest::keyClicks(edit, QStringLiteral("s3cret"));
        QVERIFY(!password->isPasswordVisible());
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        // displayText() is what the user sees, one bullet for each of the six characters of
        // "s3cret"; text() would still return the password.
        QCOMPARE(edit->displayText(), QString(6, QChar(0x2022)));

        // Nothing leaves an obscured field.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // Without a selection copy and cut would do nothing anyway, and the checks below would
        // prove nothing.
        edit->selectAll();
        QTest::keySequence(edit, QKeySequence::Copy);
        QTest::keySequence(edit, QKeySequence::Cut);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        // Cut must not remove the text either, so the controller is checked as well as the
        // clipboard.
        QCOMPARE(controller.text(), QStringLiteral("s3cret"));

        password->eyeButton()->trigger();
        QVERIFY(password->isPasswordVisible());
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
        QCOMPARE(edit->displayText(), QStringLiteral("s3cret"));
        edit->selectAll();
        QTest::keySequence(edit, QKeySequence::Copy);
        // The same keys work once the text is visible, so it was the hidden mode that kept the
        // clipboard at "before".
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("s3cret"));

        password->eyeButton()->trigger();
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QCOMPARE(controller.text(), QStringLiteral("s3cret"));
    }

    void titleAndHintAreTranslatedKeys()
    {
        FieldWindow w;
        // Wraps every key in angle brackets, so a text that skips the translator shows up without
        // them. It is set before the widget is built, because the texts are read right after that,
        // without showing the window.
        shell::setKeyTranslator(w.engine, [](const QString &key) { return QStringLiteral("<%1>").arg(key); });
        TextController controller;
        PasswordWidget::Options options;
        options.title = QStringLiteral("OS Password");
        auto *password = new PasswordWidget(w.engine, &controller, options);
        w.add(password);
        QCOMPARE(password->field()->findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("<OS Password>"));
        QCOMPARE(password->field()->lineEdit()->placeholderText(), QStringLiteral("<Enter your password>"));
    }

    // With autoFocus the field takes the focus 50 ms after it is shown,
    // also from a field before it.
    void focusedShortlyAfterShown()
    {
        FieldWindow w;
        TextController user;
        TextController pass;
        auto *userField = w.add(new dialogs::DialogTextField(&user, std::nullopt, QStringLiteral("Username")));
        QVERIFY(w.show());
        // The focus must rest on the first field before the password field appears; otherwise the
        // change of focus below would not show that it was taken over.
        QTRY_VERIFY(userField->lineEdit()->hasFocus());
        // Shown here, with no event handled since, so the timer is surely pending.
        auto *password = w.add(new PasswordWidget(w.engine, &pass));
        // The wait starts with show(), not when the widget is made or added.
        QVERIFY(!password->focusPending());
        password->show();
        QVERIFY(password->focusPending());
        // No event has run since show(), so the timer can't have fired yet. The next line runs the
        // event loop until it does.
        QVERIFY(!password->field()->lineEdit()->hasFocus());
        QTRY_VERIFY(password->field()->lineEdit()->hasFocus());
        QVERIFY(!userField->lineEdit()->hasFocus());
    }

    void withoutAutoFocusTheFirstFieldKeepsIt()
    {
        FieldWindow w;
        TextController user;
        TextController pass;
        auto *userField = w.add(new dialogs::DialogTextField(&user, std::nullopt, QStringLiteral("Username")));
        PasswordWidget::Options options;
        options.autoFocus = false;
        auto *password = w.add(new PasswordWidget(w.engine, &pass, options));
        QVERIFY(w.show());
        // With autoFocus off no timer is started at all, so the first field keeps the focus by the
        // usual rule for dialogs.
        QVERIFY(!password->focusPending());
        QTRY_VERIFY(userField->lineEdit()->hasFocus());
    }

    // Removed before its focus timer fires: nothing runs on the dead field.
    void removedBeforeTheFocusTimer()
    {
        FieldWindow w;
        TextController pass;
        QVERIFY(w.show());
        auto *password = w.add(new PasswordWidget(w.engine, &pass));
        password->show();
        QVERIFY(password->focusPending());
        delete password;
        // Runs the event loop for twice the delay, so a timer that outlived the widget would fire
        // within this wait and reach the deleted field. The wait is the real test here; the line
        // after it only confirms that the controller is untouched.
        QTest::qWait(2 * PasswordWidget::kAutoFocusDelayMs);
        QCOMPARE(pass.text(), QString());
    }
};

TAVELIN_TEST(TstPasswordWidget)
#include "tst_password_widget.moc"
