// The permanent password dialog over the stand-in core in the main window:
// what OK and Enter allow, the rules on the trimmed text, the error lines,
// storing and removing, a core that refuses, a build's preset password, and
// that no typed password reaches a log or the store file in the clear.
#include "full_log_capture.h"
#include "home_fixture.h"
#include "test_main.h"

#include "dialogs/dialog_text_field.h"
#include "dialogs/password_strength_indicator.h"
#include "dialogs/validation_rule.h"
#include "dialogs/validation_rule_chips.h"
#include "home/permanent_password_dialog.h"
#include "shell/desktop_tab_page.h"
#include "ui/custom_alert_dialog.h"
#include "ui/translate.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <algorithm>

using namespace quillon;
using namespace tavelin::test;
using dialogs::DialogTextField;

namespace {

// One Han character a hundred times. Each takes three bytes in UTF-8, so with "Aa1" after it the
// text is 103 characters but 303 bytes, which tells a limit in characters from one in bytes.
const QString kHan100 = QString(100, QChar(0x5BC6));

// Drives one open dialog. Every widget is looked up again at each call and none is kept, so
// nothing here dangles once the dialog closes. field(), edit(), error() and chips() use what they
// find unchecked: call them only while the dialog is open.
struct PasswordDialog
{
    // Opens the dialog at once and waits for that call to finish, so a test can look for the
    // fields on its next line. The harness is held by reference and must outlive this object.
    explicit PasswordDialog(HomeHarness &harness, std::function<void()> notEmptyCallback = {}) : h(harness)
    {
        await(home::setPasswordDialog(h.engine, std::move(notEmptyCallback)));
    }

    // Picks the visible alert dialog by the named content inside it, so another alert does not
    // count. Null is how the tests see that the dialog has closed.
    shell::CustomAlertDialog *dialog() const
    {
        for (auto *dialog : h.window.findChildren<shell::CustomAlertDialog *>()) {
            if (dialog->isVisible() && dialog->findChild<QWidget *>(QStringLiteral("permanentPasswordDialog")))
                return dialog;
        }
        return nullptr;
    }
    template<typename T>
    T *find(const QString &name = {}) const
    {
        // Searches inside the open dialog only. With no name, findChild takes the first child of
        // type T, which is enough for the chips and the meter.
        auto *open = dialog();
        return open ? open->findChild<T *>(name) : nullptr;
    }
    DialogTextField *field(const char *name) const { return find<DialogTextField>(QLatin1String(name)); }
    QLineEdit *edit(const char *name) const { return field(name)->lineEdit(); }
    // "-" stands for no error at all, so that it differs from an error with an empty text.
    QString error(const char *name) const { return field(name)->errorText().value_or(QStringLiteral("-")); }
    QAbstractButton *button(const char *key) const { return find<QAbstractButton>(QLatin1String(key)); }
    QList<bool> chips() const { return find<dialogs::ValidationRuleChips>()->passed(); }
    // Gives an empty text when there is no tip label, so a test can compare with QString() whether
    // or not the label exists.
    QString tip() const
    {
        auto *label = find<QLabel>(QStringLiteral("passwordTipText"));
        return label ? label->text() : QString();
    }
    // As a paste would put it there.
    void put(const char *name, const QString &text) const { field(name)->controller()->setText(text); }
    // Keys for ASCII; other characters come as an input method would give them.
    void type(const char *name, const QString &text) const
    {
        // One character outside ASCII sends the whole text through put(), after what the field
        // already holds. Real key clicks are kept for pure ASCII.
        if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }))
            QTest::keyClicks(edit(name), text);
        else
            put(name, edit(name)->text() + text);
    }
    void fill(const QString &password, const QString &confirmation) const
    {
        put("password", password);
        put("confirmation", confirmation);
    }
    // Presses OK only if it is there and enabled. QVERIFY(d.clickOk()) thus also checks that the
    // texts in the fields enable the button.
    bool clickOk() const
    {
        auto *ok = button("OK");
        if (!ok || !ok->isEnabled())
            return false;
        QTest::mouseClick(ok, Qt::LeftButton);
        return true;
    }

    QString tr(const QString &key) const { return shell::translate(h.engine, key); }
    // Builds the form in which the dialog shows its errors, such as "Prompt: Failed" with both
    // parts translated.
    QString prompt(const QString &what) const { return tr(QStringLiteral("Prompt")) + QStringLiteral(": ") + what; }

    HomeHarness &h;
};

// The core answers these options as text, so callers compare with "true" and "false" and not with
// a bool.
QString common(HomeHarness &h, const char *key)
{
    return await(h.core().mainGetCommon(QLatin1String(key)));
}

// Reads the store afresh at each call. A file that cannot be opened gives an empty text, in which
// a search for a password finds nothing; storesTheTrimmedPassword therefore checks first that
// there is some text.
QString storeFileText()
{
    QFile file(QDir(qEnvironmentVariable("QUILLON_CONFIG_DIR")).filePath(QStringLiteral("device.json")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Each test builds its own harness, but the simulated device and the stored password are reached
// through the core and outlast it. That is why init() puts both back before every test.
class TstPermanentPasswordDialog : public QObject
{
    Q_OBJECT

private:
    SimControl control;

    // Has the simulated core compare, since the store file does not hold the password in readable
    // form.
    bool storedIs(const QString &password)
    {
        return control({{"op", "permanent_password_is"}, {"password", password}})[QStringLiteral("matches")].toBool();
    }
    // A QVERIFY that fails in here leaves only this helper. The test is marked as failed but runs
    // on after the call.
    void setStored(HomeHarness &h, const QString &password)
    {
        QVERIFY(await(h.core().mainSetPermanentPasswordWithResult(password)));
    }

private Q_SLOTS:
    void init()
    {
        control({{"op", "reset"}});
        control({{"op", "device"}, {"reset", true}, {"installed", true}, {"connecting_ms", 0}});
        // An empty password means removal. A failure is only logged, because QVERIFY contains a
        // plain return, which a coroutine does not allow.
        withCore([](QuillonImpl &core) -> QCoro::Task<void> {
            if (!co_await core.mainSetPermanentPasswordWithResult(QString()))
                qWarning("the permanent password was not removed");
        });
    }
    // A failed check returns before a test can switch off its own refusal or preset. init() makes
    // up for that before the next test, and this does so after the last.
    void cleanupTestCase() { control({{"op", "device"}, {"reset", true}}); }

    // The Security tab's Password card has the button (a portable copy: unlocked).
    void theSafetyPageOpensIt()
    {
        control({{"op", "device"}, {"installed", false}});
        HomeHarness h;
        shell::DesktopTabPage::switch2page(h.engine, settings::SettingsTabKey::general);
        // Looked up anew at each poll, because the button may not exist yet when the first one
        // runs.
        auto button = [&h] { return h.window.findChild<QAbstractButton *>(QStringLiteral("setPermanentPassword")); };
        QTRY_VERIFY(button());
        // The button already exists while the General tab is shown, so finding it proves nothing
        // about the tab; only its visibility does.
        QVERIFY(!button()->isVisible());
        shell::DesktopTabPage::switch2page(h.engine, settings::SettingsTabKey::safety);
        QTRY_VERIFY(button()->isVisible());
        QCOMPARE(button()->text(), shell::translate(h.engine, QStringLiteral("Set permanent password")));
        QTest::mouseClick(button(), Qt::LeftButton);
        // Looks for the content directly. A PasswordDialog would open a dialog itself and so hide
        // whether the click did.
        auto shown = [&h] {
            auto *content = h.window.findChild<QWidget *>(QStringLiteral("permanentPasswordDialog"));
            return content && content->isVisible();
        };
        QTRY_VERIFY(shown());
    }

    void blankFieldsCannotSubmit_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::newRow("both empty") << QString() << QString();
        QTest::newRow("blank password") << QStringLiteral("   ") << QString();
        QTest::newRow("blank confirmation") << QString() << QStringLiteral("\t ");
        QTest::newRow("both blank") << QStringLiteral("  ") << QStringLiteral(" ");
    }
    // Enter must not get round the disabled OK button. The dialog staying open with no error line
    // shows that the submit stopped before any rule was checked.
    void blankFieldsCannotSubmit()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        HomeHarness h;
        int called = 0;
        PasswordDialog d(h, [&called] { ++called; });
        QVERIFY(d.dialog());
        QTRY_VERIFY(d.edit("password")->hasFocus());
        QVERIFY(d.button("OK")->isEnabled() == false);
        d.type("password", password);
        d.type("confirmation", confirmation);
        QVERIFY(!d.button("OK")->isEnabled());
        QTest::keyClick(d.edit("confirmation"), Qt::Key_Return);
        // Gives a close that was queued by Enter the chance to happen, so that the next check
        // would notice it.
        QCoreApplication::processEvents();
        QVERIFY(d.dialog());
        QCOMPARE(d.error("password"), QStringLiteral("-"));
        QCOMPARE(d.error("confirmation"), QStringLiteral("-"));
        QCOMPARE(common(h, "local-permanent-password-set"), QStringLiteral("false"));
        // No local password: no tip, no "Remove".
        QVERIFY(!d.button("Remove"));
        QCOMPARE(d.tip(), QString());
        QTest::keyClick(d.edit("confirmation"), Qt::Key_Escape);
        QTRY_VERIFY(!d.dialog());
        // Leaving with Escape must not run the callback.
        QCOMPARE(called, 0);
    }

    // The chips follow the trimmed text as it is typed; OK names the rules
    // that fail, in order, and stores nothing.
    void failingRulesAreNamed_data()
    {
        QTest::addColumn<QString>("typed");
        // The flags stand in the order digit, uppercase, lowercase, length. "abcdefgh" has neither
        // digit nor capital but has small letters and eight characters: false, false, true, true.
        QTest::addColumn<QList<bool>>("chips");
        QTest::addColumn<QStringList>("failing"); // keys; "length" is the length rule
        QTest::newRow("lower-case letters") << QStringLiteral("abcdefgh") << QList<bool>{false, false, true, true}
                                            << QStringList{"digit", "uppercase"};
        // Seven characters fail where the eight of the row above pass, which pins the shortest
        // length at eight.
        QTest::newRow("seven characters") << QStringLiteral("Ab1defg") << QList<bool>{true, true, true, false}
                                          << QStringList{"length"};
        // Thirteen characters as typed, but seven once the blanks are trimmed, so the length rule
        // fails.
        QTest::newRow("blanks do not count") << QStringLiteral("   Ab1defg   ") << QList<bool>{true, true, true, false}
                                             << QStringList{"length"};
        // Six Han characters and two digits make eight, so the length passes; Han characters have
        // no case, so both letter rules fail.
        QTest::newRow("no case in Han or digits") << QStringLiteral("密码密码密码12") << QList<bool>{true, false, false, true}
                                                  << QStringList{"uppercase", "lowercase"};
        QTest::newRow("a capital outside ASCII") << QStringLiteral("ÉCOLE123") << QList<bool>{true, true, false, true}
                                                 << QStringList{"lowercase"};
    }
    void failingRulesAreNamed()
    {
        QFETCH(QString, typed);
        QFETCH(QList<bool>, chips);
        QFETCH(QStringList, failing);
        HomeHarness h;
        PasswordDialog d(h);
        QCOMPARE(d.chips(), (QList<bool>{false, false, false, false}));
        d.type("password", typed);
        QCOMPARE(d.chips(), chips);
        // The confirmation is given without the blanks, so it equals the trimmed password and only
        // the rules can raise an error.
        d.type("confirmation", typed.trimmed());
        QVERIFY(d.clickOk());
        const auto rules = dialogs::permanentPasswordValidationRules(h.engine);
        QStringList names;
        // "length" is no translation key, only a mark in the table above. The name of that rule is
        // taken from the last entry of the rule list, so the length rule has to stay last there.
        for (const QString &key : failing)
            names << (key == QLatin1String("length") ? rules.back()->name() : d.tr(key));
        QCOMPARE(d.error("password"), d.prompt(names.join(QStringLiteral(", "))));
        QCOMPARE(d.error("confirmation"), QStringLiteral("-"));
        QVERIFY(d.dialog());
        // Trimming is for checking only: the field keeps the text just as it was typed, blanks
        // included.
        QCOMPARE(d.edit("password")->text(), typed);
        QCOMPARE(common(h, "local-permanent-password-set"), QStringLiteral("false"));
    }

    void storesTheTrimmedPassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("stored");
        QTest::newRow("blanks around") << QStringLiteral("  Secret12  ") << QStringLiteral("Secret12") << QStringLiteral("Secret12");
        // Longer than 128 bytes of UTF-8, within 128 characters.
        QTest::newRow("100 Han characters") << kHan100 + QStringLiteral("Aa1") << kHan100 + QStringLiteral("Aa1")
                                            << kHan100 + QStringLiteral("Aa1");
    }
    void storesTheTrimmedPassword()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, stored);
        HomeHarness h;
        int called = 0;
        PasswordDialog d(h, [&called] { ++called; });
        d.put("password", password);
        // One field that is not blank is enough to enable OK; the confirmation is still empty
        // here.
        QVERIFY(d.button("OK")->isEnabled());
        // Tab to the confirmation, as a user goes there; Enter in it submits.
        QTRY_VERIFY(d.edit("password")->hasFocus());
        QTest::keyClick(d.edit("password"), Qt::Key_Tab);
        QTRY_VERIFY(d.edit("confirmation")->hasFocus());
        d.put("confirmation", confirmation);
        QTest::keyClick(d.edit("confirmation"), Qt::Key_Return);
        QTRY_VERIFY(!d.dialog());
        // The callback runs exactly once for a password that was stored.
        QCOMPARE(called, 1);
        QCOMPARE(common(h, "local-permanent-password-set"), QStringLiteral("true"));
        QCOMPARE(common(h, "permanent-password-set"), QStringLiteral("true"));
        QVERIFY(storedIs(stored));
        QVERIFY(!storeFileText().isEmpty());
        QVERIFY(!storeFileText().contains(stored));
    }

    // Only its own field's error goes as the user types again.
    void aDifferentConfirmationIsItsOwnError()
    {
        // "Secret12" meets all four rules, so the error can come only from the comparison.
        HomeHarness h;
        PasswordDialog d(h);
        d.type("password", QStringLiteral("Secret12"));
        d.type("confirmation", QStringLiteral("Secret13"));
        QVERIFY(d.clickOk());
        QCOMPARE(d.error("confirmation"), d.prompt(d.tr(QStringLiteral("The confirmation is not identical."))));
        QCOMPARE(d.error("password"), QStringLiteral("-"));
        QCOMPARE(common(h, "local-permanent-password-set"), QStringLiteral("false"));
        // An empty password with a confirmation reaches the same check.
        d.put("password", QString());
        // OK is still enabled because the confirmation still holds "Secret13".
        QVERIFY(d.clickOk());
        QCOMPARE(d.error("confirmation"), d.prompt(d.tr(QStringLiteral("The confirmation is not identical."))));
        QCOMPARE(common(h, "local-permanent-password-set"), QStringLiteral("false"));

    }

    void typingClearsOnlyItsOwnError()
    {
        HomeHarness h;
        PasswordDialog d(h);
        d.type("password", QStringLiteral("abc"));
        // "abc" has no digit, no capital and too few characters, which puts an error on the
        // password field for the steps below.
        QVERIFY(d.clickOk());
        const QString passwordError = d.error("password");
        QVERIFY(passwordError != QStringLiteral("-"));
        d.type("confirmation", QStringLiteral("x"));
        QCOMPARE(d.error("password"), passwordError);

        d.put("password", QStringLiteral("Secret12"));
        QCOMPARE(d.error("password"), QStringLiteral("-"));
        d.put("confirmation", QStringLiteral("Secret1"));
        QVERIFY(d.clickOk());
        const QString confirmationError = d.error("confirmation");
        QCOMPARE(confirmationError, d.prompt(d.tr(QStringLiteral("The confirmation is not identical."))));
        // The password becomes nine characters long. It still differs from the confirmation, whose
        // error must stay, since the typing was in the other field.
        d.type("password", QStringLiteral("3"));
        QCOMPARE(d.error("confirmation"), confirmationError);
        // The confirmation now has eight characters against nine, so the two still differ. The
        // error goes because of the typing, not because the texts match.
        d.type("confirmation", QStringLiteral("2"));
        QCOMPARE(d.error("confirmation"), QStringLiteral("-"));
    }

    void removeIsOfferedOnlyForALocalPassword()
    {
        HomeHarness h;
        setStored(h, QStringLiteral("Secret12"));
        int called = 0;
        {
            // The inner block ends the first driver before a second dialog is opened below to see
            // that "Remove" is gone.
            PasswordDialog d(h, [&called] { ++called; });
            QVERIFY(d.button("Remove"));
            QCOMPARE(d.tip(), d.tr(QStringLiteral("password-hidden-tip")));
            // The stored password is never shown.
            QCOMPARE(d.edit("password")->text(), QString());
            QTest::mouseClick(d.button("Remove"), Qt::LeftButton);
            QTRY_VERIFY(!d.dialog());
        }
        // The callback is for a password that was set; a removal closes the dialog without it.
        QCOMPARE(called, 0);
        QCOMPARE(common(h, "local-permanent-password-set"), QStringLiteral("false"));
        // The entry's key itself is gone from the store, not just its value.
        QVERIFY(!storeFileText().contains(QStringLiteral("permanent-password")));
        PasswordDialog again(h);
        QVERIFY(!again.button("Remove"));
    }

    void aRefusalKeepsTheDialogAndTheTexts()
    {
        HomeHarness h;
        setStored(h, QStringLiteral("Secret12"));
        // Switched on only after the first password is stored, as the core would otherwise refuse
        // that one too.
        control({{"op", "device"}, {"refuse_permanent_password", true}});
        int called = 0;
        PasswordDialog d(h, [&called] { ++called; });
        d.fill(QStringLiteral("Better34"), QStringLiteral("Better34"));
        QVERIFY(d.clickOk());
        // Polled, because the core's answer may arrive after the click has returned.
        QTRY_COMPARE(d.error("password"), d.prompt(d.tr(QStringLiteral("Failed"))));
        QVERIFY(d.dialog());
        QCOMPARE(d.edit("password")->text(), QStringLiteral("Better34"));
        QCOMPARE(d.edit("confirmation")->text(), QStringLiteral("Better34"));
        QCOMPARE(called, 0);
        // Remove is refused the same way.
        d.put("password", QString());
        // Emptying the password field just before cleared the first "Failed", so the one awaited
        // next comes from this click.
        QTest::mouseClick(d.button("Remove"), Qt::LeftButton);
        QTRY_COMPARE(d.error("password"), d.prompt(d.tr(QStringLiteral("Failed"))));
        QVERIFY(d.dialog());
        // Neither the refused change nor the refused removal touched the earlier password.
        QVERIFY(storedIs(QStringLiteral("Secret12")));
        control({{"op", "device"}, {"refuse_permanent_password", false}});
    }

    void aPresetPasswordIsNamed()
    {
        control({{"op", "device"}, {"preset_password", true}});
        HomeHarness h;
        QVERIFY(await(h.core().isPresetPassword()));
        {
            PasswordDialog d(h);
            QCOMPARE(d.tip(), d.tr(QStringLiteral("preset-password-in-use-tip")));
            QVERIFY(!d.button("Remove"));
            // Closed before the next dialog opens, so that dialog() can find only the new one.
            QTest::keyClick(d.edit("password"), Qt::Key_Escape);
            QTRY_VERIFY(!d.dialog());
        }
        // A local password of its own: that one is named.
        setStored(h, QStringLiteral("Secret12"));
        PasswordDialog d(h);
        // The preset is still switched on here, so this shows that a local password takes
        // precedence in the tip.
        QCOMPARE(d.tip(), d.tr(QStringLiteral("password-hidden-tip")));
        QVERIFY(d.button("Remove"));
        control({{"op", "device"}, {"preset_password", false}});
    }

    void theMeterFollowsTheTrimmedPassword()
    {
        HomeHarness h;
        PasswordDialog d(h);
        auto *meter = d.find<dialogs::PasswordStrengthIndicator>();
        QVERIFY(meter);
        d.type("password", QStringLiteral("   "));
        // Three blanks trim to nothing, so the meter counts them as no password and not as a weak
        // one.
        QCOMPARE(meter->level(), dialogs::PasswordStrengthIndicator::Level::empty);
        d.put("password", QStringLiteral(" q7#Vn!2xLp@9sWz&4Kd "));
        QCOMPARE(meter->level(), dialogs::PasswordStrengthIndicator::Level::strong);
        // The fields show dots and hold at most the core's length.
        QCOMPARE(d.edit("password")->echoMode(), QLineEdit::Password);
        QCOMPARE(d.edit("confirmation")->echoMode(), QLineEdit::Password);
        d.put("password", QString());
        // The 130 key clicks must run past the core's limit for the cut to show. A limit raised
        // above 130 needs more of them here.
        d.type("password", QString(130, QLatin1Char('a')));
        QCOMPARE(d.edit("password")->text().size(), qsizetype(h.core().mainMaxEncryptLen()));
    }

    // Neither the app's log nor the core's holds a typed password, whatever
    // happened to it; the store holds it sealed.
    void noPasswordIsLogged()
    {
        // By index: 0 is stored, 1 is refused by the core, 2 is confirmed wrongly and 3 breaks the
        // rules. The steps below rely on this order.
        const QStringList typed{QStringLiteral("Logged9Q"), QStringLiteral("Refused7Z"), QStringLiteral("Mismatch5X"),
                                QStringLiteral("weakpass")};
        // Made before the harness and read after it is gone, so what is logged while the window
        // starts and closes is searched as well.
        FullLogCapture capture;
        {
            HomeHarness h;
            {
                PasswordDialog d(h);
                // Both failing attempts leave the dialog open, so all three passwords go through
                // the same one before the last is accepted.
                d.fill(typed[3], typed[3]);
                QVERIFY(d.clickOk());
                d.fill(typed[2], typed[2] + QLatin1Char('!'));
                QVERIFY(d.clickOk());
                d.fill(typed[0], typed[0]);
                QVERIFY(d.clickOk());
                QTRY_VERIFY(!d.dialog());
            }
            control({{"op", "device"}, {"refuse_permanent_password", true}});
            PasswordDialog d(h);
            d.fill(typed[1], typed[1]);
            QVERIFY(d.clickOk());
            // The refusal has to arrive before it is switched off on the next line, or the core
            // might still store the password.
            QTRY_VERIFY(d.error("password") != QStringLiteral("-"));
            control({{"op", "device"}, {"refuse_permanent_password", false}});
        }
        const QString text = capture.text();
        // In an empty capture the search below would pass without showing anything.
        QVERIFY(!text.isEmpty());
        for (const QString &password : typed)
            QVERIFY2(!text.contains(password), qPrintable(password));
        // The first password is still the stored one, so the refused one did not replace it.
        QVERIFY(storedIs(typed[0]));
        QVERIFY(!storeFileText().contains(typed[0]));
    }
};

// The class has Q_OBJECT in a .cpp and not in a header, so the moc output must be included here,
// after the class.
TAVELIN_TEST(TstPermanentPasswordDialog)
#include "tst_permanent_password_dialog.moc"
