// The unlock PIN dialogs on the stand-in core: setting a PIN with its
// confirmation, and checking one before the settings unlock.
#include "dialog_window.h"
#include "test_main.h"

#include "bridge/quillon_impl.h"
#include "dialogs/dialog_text_field.h"
#include "dialogs/password_widget.h"
#include "dialogs/unlock_pin_dialogs.h"

#include <QLineEdit>

using namespace quillon;
using namespace tavelin::test;

namespace {

// Each test makes its own window on the default core. Tests put a known PIN in place with setPin,
// act on the dialog, then compare storedPin and the counter.
struct PinWindow : DialogWindow
{
    int called = 0;

    QString storedPin() { return ffi->ffiBind().mainGetUnlockPin(); }
    // The core answers with an error text, empty when it took the PIN, so a refused setup shows up
    // here and not as a puzzling failure later.
    void setPin(const QString &pin) { QCOMPARE(ffi->ffiBind().mainSetUnlockPin(pin), QString()); }
    dialogs::DialogTextField *field(const QString &name) { return find<dialogs::DialogTextField>(name); }
    // A dash means that the field shows no error, as in the rows of setPinSubmits.
    QString errorOf(const QString &name) { return field(name)->errorText().value_or(QStringLiteral("-")); }
    // Replaces the field's text as a user does.
    static void retype(QLineEdit *edit, const QString &text)
    {
        // Clearing by key press matters for the row with an empty PIN: typing nothing would
        // otherwise leave the old PIN in the field.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    void openSet()
    {
        // The dialog is handed the stored PIN and fills its fields from it, so setPin has to come
        // before this call.
        dialogs::changeUnlockPinDialog(*manager, storedPin(), [this] { ++called; });
        QVERIFY(dialog());
    }
};

} // namespace

class TstUnlockPinDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void setPinStartsWithTheCurrentOne()
    {
        PinWindow w;
        w.setPin(QStringLiteral("4711"));
        w.openSet();
        QCOMPARE(w.find<QLabel>(QStringLiteral("dialogTitle"))->text(), w.tr(QStringLiteral("Set PIN")));
        for (const QString &name : {QStringLiteral("pin"), QStringLiteral("confirmation")}) {
            QCOMPARE(w.field(name)->lineEdit()->text(), QStringLiteral("4711"));
            QVERIFY(w.field(name)->obscureText());
            // No eye button: the PIN is never shown.
            QVERIFY(w.field(name)->findChildren<QAbstractButton *>().isEmpty());
        }
        // Both fields already agree, so confirming without an edit is valid: the same PIN is
        // stored and the callback runs once.
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(w.storedPin(), QStringLiteral("4711"));
        QCOMPARE(w.called, 1);
    }

    void pinLengthIsTheCoresLimit()
    {
        PinWindow w;
        w.openSet();
        // The limit is asked of the core and not written down here, so the test follows it if it
        // changes. Two digits more than allowed are typed, and the field must drop them.
        const int max = int(w.ffi->ffiBind().mainMaxEncryptLen());
        QLineEdit *edit = w.field(QStringLiteral("confirmation"))->lineEdit();
        PinWindow::retype(edit, QString(max + 2, QLatin1Char('7')));
        QCOMPARE(edit->text().size(), max);
    }

    void setPinSubmits_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("confirmation");
        // An empty text differs from the dash: it means that the PIN was removed, which counts as
        // a success.
        QTest::addColumn<QString>("stored"); // "-": nothing stored
        QTest::addColumn<QString>("pinError");
        QTest::addColumn<QString>("confirmationError");
        // Blanks are trimmed before comparing and storing, so " 1234 " and "1234" agree and "1234"
        // is kept.
        QTest::newRow("blanks around") << " 1234 " << "1234" << "1234" << "-" << "-";
        QTest::newRow("mismatch") << "1234" << "1235" << "-" << "-" << "The confirmation is not identical.";
        QTest::newRow("refused by the core") << "12" << "12" << "-" << "pin_length_tip" << "-";
        // An empty text and a single blank are equal once trimmed. The core takes the empty PIN,
        // while "12" in the row above is refused.
        QTest::newRow("empty: no PIN") << "" << " " << "" << "-" << "-";
    }
    void setPinSubmits()
    {
        QFETCH(QString, pin);
        QFETCH(QString, confirmation);
        QFETCH(QString, stored);
        QFETCH(QString, pinError);
        QFETCH(QString, confirmationError);
        PinWindow w;
        // A PIN that occurs in none of the rows, so an unchanged value can be told from a stored
        // one.
        w.setPin(QStringLiteral("9999"));
        w.openSet();
        PinWindow::retype(w.field(QStringLiteral("pin"))->lineEdit(), pin);
        PinWindow::retype(w.field(QStringLiteral("confirmation"))->lineEdit(), confirmation);
        // Enter submits.
        QTest::keyClick(w.field(QStringLiteral("pin"))->lineEdit(), Qt::Key_Return);
        if (stored != QLatin1String("-")) {
            QTRY_VERIFY(!w.dialog());
            QCOMPARE(w.storedPin(), stored);
            QCOMPARE(w.called, 1);
            return;
        }
        // Rows hold translation keys. The dash is passed through as it is, because it marks the
        // absence of an error and is no key.
        auto tr = [&w](const QString &key) { return key == QLatin1String("-") ? key : w.tr(key); };
        // Enter submits on the next turn.
        QTRY_VERIFY(w.errorOf(QStringLiteral("pin")) != QLatin1String("-")
                    || w.errorOf(QStringLiteral("confirmation")) != QLatin1String("-"));
        // Both fields are compared, so an error at one must leave the other without any.
        QCOMPARE(w.errorOf(QStringLiteral("pin")), tr(pinError));
        QCOMPARE(w.errorOf(QStringLiteral("confirmation")), tr(confirmationError));
        QVERIFY(w.dialog());
        QCOMPARE(w.storedPin(), QStringLiteral("9999"));
        QCOMPARE(w.called, 0);
    }

    void checkPin()
    {
        PinWindow w;
        // The PIN to match is an argument, so this test stores none in the core.
        dialogs::checkUnlockPinDialog(*w.manager, QStringLiteral("4711"), [&w] { ++w.called; });
        QVERIFY(w.dialog());
        QVERIFY(!w.find<QLabel>(QStringLiteral("dialogTitle")));
        auto *widget = w.find<dialogs::PasswordWidget>(QStringLiteral("pin"));
        auto *edit = widget->findChild<QLineEdit *>();
        QCOMPARE(edit->placeholderText(), QString());
        QTRY_VERIFY(edit->hasFocus());
        QTest::keyClicks(edit, QStringLiteral("4712"));
        QTest::keyClick(edit, Qt::Key_Return);
        auto *field = widget->findChild<dialogs::DialogTextField *>();
        // Enter is handled on a later turn, so the error is polled. The callback must not have run
        // by then, since it is what lets the user through.
        QTRY_COMPARE(field->errorText().value_or(QString()), w.tr(QStringLiteral("Wrong PIN")));
        QVERIFY(w.dialog());
        QCOMPARE(w.called, 0);
        // Blanks around the right PIN are ignored here too, and the earlier wrong attempt doesn't
        // block a second one.
        PinWindow::retype(edit, QStringLiteral(" 4711 "));
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(w.called, 1);
    }
};

TAVELIN_TEST(TstUnlockPinDialogs)
#include "tst_unlock_pin_dialogs.moc"
