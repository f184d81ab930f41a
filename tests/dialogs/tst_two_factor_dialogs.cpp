// Two-factor authentication and the Telegram bot switched on and off, on
// the stand-in core (real codes, real checks) and the test core (failures).
#include "dialog_window.h"
#include "log_capture.h"
#include "test_main.h"
#include "totp.h"

#include "bridge/quillon_impl.h"
#include "dialogs/change_2fa_dialog.h"
#include "dialogs/change_bot_dialog.h"
#include "dialogs/password_widget.h"
#include "dialogs/qr_code.h"
#include "dialogs/unlock_pin_dialogs.h"
#include "dialogs/validation_field.h"

#include <QDateTime>
#include <QLineEdit>
#include <QRegularExpression>

#include <qrencode.h>

using namespace quillon;
using namespace tavelin::test;

namespace {

// A six-digit code that is none of the codes of the steps around now.
QString wrongCode(const QString &key)
{
    // Moving the current code by 500000 modulo a million changes its first digit by five, so it
    // can't match: 700000 gives 200000. toInt drops leading zeros and the padding puts them back:
    // 500042 gives 42, written as 000042.
    const int good = totpNow(key).toInt();
    return QStringLiteral("%1").arg((good + 500000) % 1000000, 6, 10, QLatin1Char('0'));
}

// The tests below share this window. The inherited constructors let a test use the default core or
// pass a FakeCore. Its getters look the widgets up by object name at each call, so they reach the
// dialog that is open now and not one closed earlier.
struct SecurityWindow : DialogWindow
{
    using DialogWindow::DialogWindow;

    // Replaces the field's text as a user does.
    static void retype(QLineEdit *edit, const QString &text)
    {
        // Backspace empties the field even when the new text is empty, where typing alone would
        // leave the old text. Key events also make the edit report a user's edit, which setText
        // would not.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }

    // Counts the runs of the callback given to the dialogs; tests compare it to see whether a
    // change was reported, and how often.
    int called = 0;
    std::function<void()> count()
    {
        // The callback keeps a pointer to this window, so the window must outlive whatever may
        // still call it, such as a check that answers after its dialog has closed.
        return [this] { ++called; };
    }

    // The write is awaited, so a dialog opened on the next line finds the setting already in
    // place.
    void setOption(const QString &key, const QString &value) { await(ffi->ffiBind().mainSetOption(key, value)); }
    bool has2fa() { return ffi->ffiBind().mainHasValid2FaSync(); }
    bool hasBot() { return ffi->ffiBind().mainHasValidBotSync(); }

    dialogs::Dialog2FaField *codeField() { return find<dialogs::Dialog2FaField>(QStringLiteral("code")); }
    QLineEdit *codeEdit() { return codeField()->findChild<QLineEdit *>(); }
    // A dash stands for no error at all, which keeps that case apart from an error whose text is
    // empty.
    QString codeError() { return codeField()->shownError().value_or(QStringLiteral("-")); }
    QString key() { return find<QLabel>(QStringLiteral("key"))->text(); }
    QLineEdit *tokenEdit() { return find<dialogs::PasswordWidget>(QStringLiteral("token"))->findChild<QLineEdit *>(); }
    QLabel *message() { return find<QLabel>(QStringLiteral("message")); }

    // Works only while two-factor authentication is off. When it is on, change2fa switches it off
    // without a dialog and the check here fails.
    void open2fa()
    {
        await(dialogs::change2fa(*manager, count()));
        QVERIFY(dialog());
    }
    // Needs the bot to be off, for the same reason as open2fa: changeBot shows a dialog only on
    // the way to switching on.
    void openBot()
    {
        await(dialogs::changeBot(*manager, count()));
        QVERIFY(dialog());
    }
};

// The modules of text's code as libqrencode lays them out; true is dark.
QList<QList<bool>> expectedModules(const QString &text)
{
    // The bytes must stay alive during the encoder call, hence the local variable. Version 0 lets
    // the library take the smallest code that fits. Error correction level and mode shape the
    // modules, so they must agree with what the dialog draws or the comparison fails.
    const QByteArray utf8 = text.toUtf8();
    QRcode *code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    QList<QList<bool>> rows;
    // If encoding fails the pointer is null and the result is an empty list, which the test
    // catches through its minimum size.
    for (int y = 0; code && y < code->width; ++y) {
        QList<bool> row;
        // The library stores one byte per module, row after row. Only the lowest bit tells dark
        // from light; the others describe the kind of module and are masked out.
        for (int x = 0; x < code->width; ++x)
            row.append(code->data[y * code->width + x] & 1);
        rows.append(row);
    }
    QRcode_free(code);
    return rows;
}

} // namespace

// Qt Test runs the private slots as test functions, with those ending in _data supplying rows to
// their namesakes. Tests on the default window go through real codes and checks; those that pass
// m_fake script the replies and inspect the recorded calls.
class TstTwoFactorDialogs : public QObject
{
    Q_OBJECT

private:
    // One fake core serves all the tests that need one. Each of them builds its window on it first
    // and scripts the replies afterwards.
    FakeCore m_fake;

private Q_SLOTS:
    // The drawn code is libqrencode's, module for module: whole pixels per
    // module, centred, with white around it.
    void qrCodeMatchesTheEncoder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("settings link") << QStringLiteral(
            "otpauth://totp/Tavelin:123456789?secret=JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI&issuer=Tavelin&algorithm=SHA1&digits=6&period=30");
        QTest::newRow("short") << QStringLiteral("ABC");
        // Ten Cyrillic letters take two bytes each in UTF-8, so with the equals sign 11 characters
        // become 21 bytes. A drawing made from another encoding would differ.
        QTest::newRow("not Latin") << QStringLiteral("ключ=секрет");
    }
    void qrCodeMatchesTheEncoder()
    {
        QFETCH(QString, text);
        // RGB32 has no transparency, so pixels read back as opaque values that compare directly
        // with qRgb.
        const QImage image = dialogs::qrCodeImage(text, dialogs::kTwoFactorQrSide).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(image.size(), QSize(160, 160));
        const auto modules = expectedModules(text);
        const int n = int(modules.size());
        // The smallest QR code is 21 modules wide. This also stops an empty list from a failed
        // encoding before the width is divided by n.
        QVERIFY(n >= 21);
        // The finder patterns make the corners of the code dark.
        QRect dark;
        // Gathers the bounding box of the black pixels, starting from a null rectangle. The white
        // margin stays outside, so the box is the code itself and its position and scale can be
        // measured from it.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                QVERIFY2(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255), "a grey pixel: smoothed edges");
                if (pixel == qRgb(0, 0, 0))
                    dark |= QRect(x, y, 1, 1);
            }
        }
        QCOMPARE(dark.width(), dark.height());
        // The width must be a whole number of pixels per module: 105 pixels for 21 modules give a
        // scale of 5, while 106 would mean uneven modules.
        QCOMPARE(dark.width() % n, 0);
        const int scale = dark.width() / n;
        // Four modules of white are wanted around the code. At one pixel per module the scale
        // can't shrink further, so a narrower margin is accepted there.
        QVERIFY(dark.left() >= 4 * scale || scale == 1);
        // QRect::right is the last column inside the box. With a box 105 wide starting at 27 it is
        // 131, leaving 28 columns on the right; an odd remainder can't be split evenly, hence the
        // tolerance of one.
        QVERIFY(qAbs(dark.left() - (160 - dark.right() - 1)) <= 1);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                // Testing the first and last pixel of each module shows that it fills its square.
                // At a scale of 1 both are the same pixel.
                for (const QPoint corner : {QPoint(0, 0), QPoint(scale - 1, scale - 1)}) {
                    const QPoint at = dark.topLeft() + QPoint(x * scale, y * scale) + corner;
                    QCOMPARE(image.pixel(at) == qRgb(0, 0, 0), modules[y][x]);
                }
            }
        }
    }

    void switchingOnVerifiesAFirstCode()
    {
        SecurityWindow w;
        // The dialog opens only while the setting is off, so it is cleared first.
        w.setOption(QStringLiteral("2fa"), QString());
        w.open2fa();
        QCOMPARE(w.find<QLabel>(QStringLiteral("dialogTitle"))->text(), w.tr(QStringLiteral("enable-2fa-title")));
        QCOMPARE(w.find<QLabel>(QStringLiteral("qrCode"))->size(), QSize(160, 160));
        const QString key = w.key();
        // The key must be plain Base32, capital letters and the digits 2 to 7, and at least 16
        // characters long, which makes 80 bits.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Z2-7]{16,}$")).match(key).hasMatch());
        QVERIFY(w.find<QLabel>(QStringLiteral("key"))->textInteractionFlags() & Qt::TextSelectableByMouse);

        // OK waits for six digits; a wrong code is said until the next edit.
        QVERIFY(!w.find<QAbstractButton>(QStringLiteral("OK"))->isEnabled());
        QTRY_VERIFY(w.codeEdit()->hasFocus());
        const QString wrong = wrongCode(key);
        // Five digits leave OK disabled. The sixth both enables it and starts a check by itself,
        // so the error below appears without a click.
        QTest::keyClicks(w.codeEdit(), wrong.left(5));
        QVERIFY(!w.find<QAbstractButton>(QStringLiteral("OK"))->isEnabled());
        QTest::keyClicks(w.codeEdit(), wrong.right(1));
        QVERIFY(w.find<QAbstractButton>(QStringLiteral("OK"))->isEnabled());
        QTRY_COMPARE(w.codeError(), w.tr(QStringLiteral("wrong-2fa-code")));
        QVERIFY(w.dialog());
        QTest::keyClick(w.codeEdit(), Qt::Key_Backspace);
        // Compared at once and not polled: the edit itself must clear the error.
        QCOMPARE(w.codeError(), QStringLiteral("-"));
        QVERIFY(!w.has2fa());

        // Enter is no submit: nothing is asked of the core.
        QTest::keyClick(w.codeEdit(), Qt::Key_Return);
        QVERIFY(w.dialog());

        // The code is worked out just before it is typed, because it depends on the time. Its
        // sixth digit is enough to verify, store and close; OK is not pressed.
        SecurityWindow::retype(w.codeEdit(), totpNow(key));
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(w.called, 1);
        QVERIFY(w.has2fa());
    }

    // OK verifies again what the sixth digit verified.
    void okVerifies()
    {
        SecurityWindow w(m_fake);
        // The first element is the answer: false leads to the dialog, while true would take the
        // path that switches off.
        m_fake.script("main_has_valid_2fa_sync", "[false, true]");
        m_fake.script("main_generate2fa", "[0, \"otpauth://totp/x?secret=ABC&issuer=T\"]");
        w.open2fa();
        // The core refuses first and accepts later with the text unchanged, so the second call can
        // come only from the click on OK.
        m_fake.script("main_verify2fa", "[0, false]");
        SecurityWindow::retype(w.codeEdit(), QStringLiteral("123456"));
        QTRY_COMPARE(w.codeError(), w.tr(QStringLiteral("wrong-2fa-code")));
        m_fake.script("main_verify2fa", "[0, true]");
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(w.called, 1);
        const QJsonArray verified = m_fake.callsOf(QStringLiteral("main_verify2fa"));
        // One call came from the sixth digit and one from OK, and the second carries the same
        // code.
        QCOMPARE(verified.size(), 2);
        QCOMPARE(verified.at(1)[QStringLiteral("args")].toArray(), QJsonArray{QStringLiteral("123456")});
    }

    // A cancelled dialog's settings are never used: the next opening
    // makes new ones.
    void cancelKeepsItOff()
    {
        SecurityWindow w;
        w.setOption(QStringLiteral("2fa"), QString());
        w.open2fa();
        const QString first = w.key();
        QVERIFY(w.click(QStringLiteral("Cancel")));
        QTRY_VERIFY(!w.dialog());
        QVERIFY(!w.has2fa());
        // Opening again without clearing the option works because cancelling left it off. This
        // time Escape closes the dialog, and the counter at the end covers both ways out.
        w.open2fa();
        QVERIFY(w.key() != first);
        QTest::keyClick(w.codeEdit(), Qt::Key_Escape);
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(w.called, 0);
    }

    void switchingOffClearsIt()
    {
        SecurityWindow w;
        w.setOption(QStringLiteral("2fa"), QString());
        w.open2fa();
        SecurityWindow::retype(w.codeEdit(), totpNow(w.key()));
        QTRY_VERIFY(!w.dialog());
        QVERIFY(w.has2fa());
        // Switching on has already counted once, so the counter starts afresh for switching off.
        w.called = 0;
        // Called directly, as open2fa would fail when no dialog appears.
        await(dialogs::change2fa(*w.manager, w.count()));
        QVERIFY(!w.dialog());
        QVERIFY(!w.has2fa());
        QCOMPARE(w.called, 1);
    }

    void failingSwitchOffIsAToast()
    {
        SecurityWindow w(m_fake);
        m_fake.script("main_has_valid_2fa_sync", "[true, true]");
        // An error reply starts with 1 and carries its message third, where a successful one is 0
        // and the value. That message must reach both the log and the toast.
        m_fake.script("main_set_option", "[1, \"E\", \"options are read-only\", null]");
        // Must be set before the call. It keeps the expected warning out of the output, and the
        // test fails if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("two-factor.*read-only")));
        await(dialogs::change2fa(*w.manager, w.count()));
        QVERIFY(!w.dialog());
        QCOMPARE(w.toasts(), QStringList{QStringLiteral("options are read-only")});
        // Nothing was changed, so the callback must not run and the switch has nothing to refresh.
        QCOMPARE(w.called, 0);
        // Switching off means writing an empty text to the option, not removing it by a call of
        // its own.
        QCOMPARE(m_fake.callsOf(QStringLiteral("main_set_option")).at(0)[QStringLiteral("args")].toArray(),
                 (QJsonArray{QStringLiteral("2fa"), QString()}));
    }

    // The key is what follows "secret=" up to "&"; without one the code is
    // still drawn and verification still goes to the core.
    void keyOfTheGeneratedText_data()
    {
        QTest::addColumn<QString>("generated");
        QTest::addColumn<QString>("key");
        QTest::newRow("between parameters") << QStringLiteral("otpauth://totp/x?secret=ABC&issuer=Tavelin") << QStringLiteral("ABC");
        // No ampersand follows here, so the key runs to the end of the text.
        QTest::newRow("at the end") << QStringLiteral("otpauth://totp/x?issuer=T&secret=XYZ") << QStringLiteral("XYZ");
        QTest::newRow("first of two") << QStringLiteral("secret=ONE&secret=TWO") << QStringLiteral("ONE");
        QTest::newRow("none") << QStringLiteral("otpauth://totp/x?issuer=Tavelin") << QString();
    }
    void keyOfTheGeneratedText()
    {
        QFETCH(QString, generated);
        QFETCH(QString, key);
        SecurityWindow w(m_fake);
        m_fake.script("main_has_valid_2fa_sync", "[false, true]");
        // Building the reply as JSON gets the text quoted and escaped whatever the row contains.
        m_fake.script("main_generate2fa", QJsonDocument(QJsonArray{0, generated}).toJson(QJsonDocument::Compact));
        w.open2fa();
        QCOMPARE(w.key(), key);
        QVERIFY(!w.find<QLabel>(QStringLiteral("qrCode"))->pixmap().isNull());
        m_fake.script("main_verify2fa", "[0, false]");
        SecurityWindow::retype(w.codeEdit(), QStringLiteral("123456"));
        QTRY_COMPARE(w.codeError(), w.tr(QStringLiteral("wrong-2fa-code")));
        const QJsonArray verified = m_fake.callsOf(QStringLiteral("main_verify2fa"));
        // Typing the sixth digit makes the single call; OK is not pressed in this test.
        QCOMPARE(verified.size(), 1);
        QCOMPARE(verified.at(0)[QStringLiteral("args")].toArray(), QJsonArray{QStringLiteral("123456")});
        QVERIFY(w.click(QStringLiteral("Cancel")));
        QTRY_VERIFY(!w.dialog());
    }

    void botTokenIsChecked()
    {
        SecurityWindow w;
        w.setOption(QStringLiteral("bot"), QString());
        w.openBot();
        QCOMPARE(w.find<QLabel>(QStringLiteral("dialogTitle"))->text(), w.tr(QStringLiteral("Telegram bot")));
        QLineEdit *edit = w.tokenEdit();
        QCOMPARE(edit->placeholderText(), w.tr(QStringLiteral("Token")));
        QTRY_VERIFY(edit->hasFocus());
        // Obscured until the eye is pressed.
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        w.find<dialogs::PasswordWidget>(QStringLiteral("token"))->eyeButton()->trigger();
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);

        QTest::keyClicks(edit, QStringLiteral("no-colon-here"));
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_VERIFY(w.message()->isVisible());
        QCOMPARE(w.message()->text(), w.tr(QStringLiteral("invalid_bot_token")));
        QVERIFY(w.message()->styleSheet().contains(QStringLiteral("color")));
        QVERIFY(!w.hasBot());
        QCOMPARE(w.called, 0);

        // Blanks around a token, as pasting may leave them, must not keep it from being accepted.
        // The dialog stayed open after the refusal, so the same edit is used again.
        SecurityWindow::retype(edit, QStringLiteral(" 123456:abcdef "));
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_VERIFY(!w.dialog());
        QVERIFY(w.hasBot());
        QCOMPARE(w.called, 1);

        // On: the switch turns it off without a dialog.
        await(dialogs::changeBot(*w.manager, w.count()));
        QVERIFY(!w.dialog());
        QVERIFY(!w.hasBot());
        // One call came from switching on and the second from switching off.
        QCOMPARE(w.called, 2);
    }

    void emptyTokenAsksNothing()
    {
        SecurityWindow w(m_fake);
        m_fake.script("main_has_valid_bot_sync", "[false, true]");
        w.openBot();
        // Blanks alone count as an empty token, so OK must neither show the spinner nor close the
        // dialog.
        SecurityWindow::retype(w.tokenEdit(), QStringLiteral("   "));
        QVERIFY(w.click(QStringLiteral("OK")));
        QVERIFY(w.find<QAbstractButton>(QStringLiteral("OK"))->isVisible());
        QVERIFY(!w.find<QWidget>(QStringLiteral("spinner"))->isVisible());
        // Gives a request that was merely queued the chance to go out; without this turn the empty
        // call list would prove little.
        QCoreApplication::processEvents();
        QVERIFY(m_fake.callsOf(QStringLiteral("main_verify_bot")).isEmpty());
        QVERIFY(w.click(QStringLiteral("Cancel")));
        QTRY_VERIFY(!w.dialog());
    }

    // While the core checks, a spinner stands for OK; Cancel still closes,
    // and a token the core took still refreshes the switch.
    void spinnerWhileChecking()
    {
        SecurityWindow w;
        w.setOption(QStringLiteral("bot"), QString());
        w.openBot();
        SecurityWindow::retype(w.tokenEdit(), QStringLiteral("1:x"));
        // The answer comes on a later turn of the event loop.
        QVERIFY(w.click(QStringLiteral("OK")));
        // Both checks must follow the click directly. Running the event loop in between would let
        // the answer arrive and end the state under test.
        QVERIFY(!w.find<QAbstractButton>(QStringLiteral("OK"))->isVisible());
        QVERIFY(w.find<QWidget>(QStringLiteral("spinner"))->isVisible());
        QVERIFY(w.click(QStringLiteral("Cancel")));
        QTRY_VERIFY(!w.dialog());
        // The callback runs when the core answers, which may be after the dialog has gone, so it
        // is polled. Cancelling doesn't undo a token that is already being checked.
        QTRY_COMPARE(w.called, 1);
        QVERIFY(w.hasBot());
    }

    // A refused token shows the core's answer translated; the user may
    // correct it and try again.
    void refusedTokenFromTheCore()
    {
        SecurityWindow w(m_fake);
        m_fake.script("main_has_valid_bot_sync", "[false, true]");
        // This call succeeds and its text is the verdict: a message refuses the token and an empty
        // text accepts it. A failed call would start with 1 instead.
        m_fake.script("main_verify_bot", "[0, \"invalid_bot_token\"]");
        w.openBot();
        SecurityWindow::retype(w.tokenEdit(), QStringLiteral("1:x"));
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_VERIFY(w.message()->isVisible());
        QCOMPARE(w.message()->text(), w.tr(QStringLiteral("invalid_bot_token")));
        QVERIFY(w.find<QAbstractButton>(QStringLiteral("OK"))->isVisible());
        m_fake.script("main_verify_bot", "[0, \"\"]");
        // The token is sent again without being edited, so a refusal must leave both the text and
        // OK usable.
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(w.called, 1);
        const QJsonArray checks = m_fake.callsOf(QStringLiteral("main_verify_bot"));
        QCOMPARE(checks.size(), 2);
        QCOMPARE(checks.at(1)[QStringLiteral("args")].toArray(), QJsonArray{QStringLiteral("1:x")});
    }

    // No PIN, code, key, generated text or token reaches the log, even when
    // things fail.
    void secretsStayOutOfTheLog()
    {
        // Created before the windows, and read only after the blocks below have destroyed them, so
        // messages from opening and closing are captured too.
        LogCapture log;
        QStringList secrets;
        {
            SecurityWindow w;
            const QString pin = QStringLiteral("8642097531");
            // The dialog fills both fields with the PIN it is given, so OK can be pressed without
            // typing.
            dialogs::changeUnlockPinDialog(*w.manager, pin, w.count());
            QVERIFY(w.click(QStringLiteral("OK")));
            QTRY_VERIFY(!w.dialog());
            dialogs::checkUnlockPinDialog(*w.manager, pin, w.count());
            SecurityWindow::retype(w.find<dialogs::PasswordWidget>(QStringLiteral("pin"))->findChild<QLineEdit *>(), QStringLiteral("2468013579"));
            QVERIFY(w.click(QStringLiteral("OK")));
            // The wrong PIN leaves its dialog open; it is removed so that the lookups by name
            // below find the next one.
            w.manager->dismissAll();
            secrets << pin << QStringLiteral("2468013579");

            w.setOption(QStringLiteral("2fa"), QString());
            w.open2fa();
            const QString key = w.key();
            secrets << key << wrongCode(key);
            SecurityWindow::retype(w.codeEdit(), wrongCode(key));
            QTRY_COMPARE(w.codeError(), w.tr(QStringLiteral("wrong-2fa-code")));
            // Kept in a variable so that the text searched for in the log is exactly the one
            // typed.
            const QString code = totpNow(key);
            secrets << code;
            SecurityWindow::retype(w.codeEdit(), code);
            QTRY_VERIFY(!w.dialog());

            w.setOption(QStringLiteral("bot"), QString());
            w.openBot();
            const QString token = QStringLiteral("5550001:tokenSECRETvalue");
            secrets << token << QStringLiteral("tokenWITHOUTcolon");
            SecurityWindow::retype(w.tokenEdit(), QStringLiteral("tokenWITHOUTcolon"));
            QVERIFY(w.click(QStringLiteral("OK")));
            QTRY_VERIFY(w.message()->isVisible());
            SecurityWindow::retype(w.tokenEdit(), token);
            QVERIFY(w.click(QStringLiteral("OK")));
            QTRY_VERIFY(!w.dialog());
        }
        {
            SecurityWindow w(m_fake);
            const QString generated = QStringLiteral("otpauth://totp/x?secret=GENERATEDSECRET&issuer=T");
            // The key is listed apart from the whole text, since a line holding the key alone
            // would not match the longer string.
            secrets << generated << QStringLiteral("GENERATEDSECRET");
            m_fake.script("main_has_valid_2fa_sync", "[false, true]");
            m_fake.script("main_generate2fa", QJsonDocument(QJsonArray{0, generated}).toJson(QJsonDocument::Compact));
            w.open2fa();
            // Here the check itself fails instead of refusing the code, and the core's message is
            // shown at the field. That error path must not log the code either.
            m_fake.script("main_verify2fa", "[1, \"E\", \"no settings\", null]");
            SecurityWindow::retype(w.codeEdit(), QStringLiteral("135790"));
            secrets << QStringLiteral("135790");
            QTRY_COMPARE(w.codeError(), QStringLiteral("no settings"));
            w.manager->dismissAll();
            m_fake.script("main_has_valid_bot_sync", "[false, true]");
            w.openBot();
            m_fake.script("main_verify_bot", "[1, \"E\", \"bot server unreachable\", null]");
            SecurityWindow::retype(w.tokenEdit(), QStringLiteral("777:FAILINGtoken"));
            secrets << QStringLiteral("777:FAILINGtoken");
            QVERIFY(w.click(QStringLiteral("OK")));
            QTRY_VERIFY(w.message()->isVisible());
        }
        const QStringList lines = log.lines();
        // Some lines must have been captured, otherwise the loops below would pass without having
        // looked at anything.
        QVERIFY(!lines.isEmpty());
        for (const QString &secret : std::as_const(secrets)) {
            for (const QString &line : lines)
                QVERIFY2(!line.contains(secret), qPrintable(QStringLiteral("a secret in the log: ") + line));
        }
    }
};

TAVELIN_TEST(TstTwoFactorDialogs)
#include "tst_two_factor_dialogs.moc"
