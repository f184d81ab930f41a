// The change-ID dialog: the live count and rules, the message of failing
// rules, and the change followed through the core until it ends.
#include "dialog_window.h"
#include "sim_control.h"
#include "test_main.h"

#include "bridge/quillon_impl.h"
#include "dialogs/change_id_dialog.h"
#include "dialogs/dialog_text_field.h"
#include "dialogs/validation_rule_chips.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>

using namespace quillon;
using namespace tavelin::test;

namespace {

// Looks the dialog's widgets up again on each call instead of keeping pointers, so open() has to
// come first, and the field, count, chip and progress helpers need a dialog that is still there.
struct ChangeIdWindow : DialogWindow
{
    using DialogWindow::DialogWindow;

    void open()
    {
        dialogs::changeIdDialog(*manager);
        QVERIFY(dialog());
    }
    dialogs::DialogTextField *field() { return find<dialogs::DialogTextField>(QStringLiteral("newId")); }
    QLineEdit *edit() { return field()->lineEdit(); }
    // "-" stands for no error text at all, which keeps that case apart from an error that is
    // present but empty.
    QString message() { return field()->errorText().value_or(QStringLiteral("-")); }
    QString count() { return field()->suffixLabel()->text(); }
    QList<bool> chips() { return find<dialogs::ValidationRuleChips>()->passed(); }
    bool inProgress() { return find<QProgressBar>(QStringLiteral("progress"))->isVisible(); }
    // The separator is a parameter because the two kinds of message differ: failing rules follow a
    // colon and two spaces, a refusal by the core a colon and one space.
    QString prompt(const QString &separator) { return tr(QStringLiteral("Prompt")) + separator; }
};

} // namespace

class TstChangeIdDialog : public QObject
{
    Q_OBJECT

private:
    FakeCore m_fake;
    SimControl m_control;

private Q_SLOTS:
    void cleanup() { m_control({{"op", "change_id_delay"}}); }

    void countsAndChecksTheTrimmedText()
    {
        ChangeIdWindow w(m_fake);
        w.open();
        QCOMPARE(w.count(), QStringLiteral("0/16"));
        QCOMPARE(w.chips(), (QList<bool>{false, false, false}));
        QTRY_VERIFY(w.edit()->hasFocus());
        QTest::keyClicks(w.edit(), QStringLiteral(" abc123 "));
        // Eight characters were typed, but the two outer blanks do not count: 6 of 16, which is
        // also just enough for the length rule.
        QCOMPARE(w.count(), QStringLiteral("6/16"));
        QCOMPARE(w.chips(), (QList<bool>{true, true, true}));
        // A seventeenth character is refused.
        w.edit()->clear();
        QTest::keyClicks(w.edit(), QStringLiteral("abcdefghijklmnopq"));
        // The letters a to q make 17; the q is dropped and the text ends at p.
        QCOMPARE(w.edit()->text(), QStringLiteral("abcdefghijklmnop"));
        QCOMPARE(w.count(), QStringLiteral("16/16"));
    }

    void failingRulesAreNamed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("failing");
        // Seven characters from the allowed set, so the leading digit breaks one rule only. The
        // rows hold translation keys, in the order the message lists them.
        QTest::newRow("digit first") << QStringLiteral("1abcdef") << QStringList{"starts with a letter"};
        QTest::newRow("too short") << QStringLiteral("abc") << QStringList{"length %min% to %max%"};
        QTest::newRow("a dot") << QStringLiteral("abc.def") << QStringList{"allowed characters"};
        QTest::newRow("empty") << QString()
                               << QStringList{"starts with a letter", "length %min% to %max%", "allowed characters"};
    }
    void failingRulesAreNamed()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, failing);
        ChangeIdWindow w(m_fake);
        w.open();
        QTest::keyClicks(w.edit(), typed);
        // Enter submits.
        QTest::keyClick(w.edit(), Qt::Key_Return);
        QStringList names;
        // The limits are filled in after translating, because the lookup key itself contains the
        // placeholders.
        for (const QString &key : failing)
            names << w.tr(key).replace(QLatin1String("%min%"), QLatin1String("6")).replace(QLatin1String("%max%"), QLatin1String("16"));
        QTRY_COMPARE(w.message(), w.prompt(QStringLiteral(":  ")) + names.join(QStringLiteral(", ")));
        QVERIFY(w.dialog());
        QVERIFY(!w.inProgress());
        // The rules are checked before the core is asked, so a rejected text never leaves the
        // dialog.
        QVERIFY(m_fake.callsOf(QStringLiteral("main_change_id")).isEmpty());
        // The next edit clears the message.
        QTest::keyClicks(w.edit(), QStringLiteral("x"));
        QCOMPARE(w.message(), QStringLiteral("-"));
    }

    // The status is asked every 100 ms while it is " "; "" closes.
    void followsTheChangeUntilItEnds()
    {
        ChangeIdWindow w(m_fake);
        w.open();
        QTest::keyClicks(w.edit(), QStringLiteral(" abc123 "));
        m_fake.script("main_change_id", "[0, null]");
        // Three waiting answers and a final empty one make four polls with three intervals between
        // them, hence at least 300 ms and exactly four calls below.
        for (const char *answer : {"[0, \" \"]", "[0, \" \"]", "[0, \" \"]", "[0, \"\"]"})
            m_fake.script("main_get_async_status", answer);
        QElapsedTimer clock;
        // Started before the click, so the measured time cannot fall short of the polling time.
        clock.start();
        QVERIFY(w.click(QStringLiteral("OK")));
        QVERIFY(w.inProgress());
        QTRY_VERIFY(!w.dialog());
        QVERIFY(clock.elapsed() >= 3 * dialogs::kIdChangePollInterval.count());
        QCOMPARE(m_fake.callsOf(QStringLiteral("main_change_id")).at(0)[QStringLiteral("args")].toArray(),
                 QJsonArray{QStringLiteral("abc123")});
        QCOMPARE(m_fake.callsOf(QStringLiteral("main_get_async_status")).size(), 4);
    }

    void closingStopsThePolls()
    {
        ChangeIdWindow w(m_fake);
        w.open();
        QTest::keyClicks(w.edit(), QStringLiteral("abcdef"));
        m_fake.script("main_change_id", "[0, null]");
        // At one poll every 100 ms these last about ten seconds, so the change cannot end by
        // itself while the test runs.
        for (int i = 0; i < 100; ++i)
            m_fake.script("main_get_async_status", "[0, \" \"]");
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_VERIFY(m_fake.callsOf(QStringLiteral("main_get_async_status")).size() >= 2);
        // Becomes null when the widget is destroyed, which can be later than the moment w.dialog()
        // stops reporting it.
        QPointer<QWidget> open = w.dialog();
        QVERIFY(w.click(QStringLiteral("Cancel")));
        QVERIFY(!w.dialog());
        // A poll whose timer fired before the dialog's widgets went may still
        // ask once; from then on nothing asks.
        QTRY_VERIFY(!open);
        const auto asked = m_fake.callsOf(QStringLiteral("main_get_async_status")).size();
        // Four intervals give a poll that was still running several chances to raise the count.
        QTest::qWait(4 * dialogs::kIdChangePollInterval.count());
        QCOMPARE(m_fake.callsOf(QStringLiteral("main_get_async_status")).size(), asked);
    }

    void theStandInChangesTheId()
    {
        // The delay keeps the change pending long enough for the progress bar to be seen right
        // after the click.
        m_control({{"op", "change_id_delay"}, {"ms", 300}});
        ChangeIdWindow w;
        w.open();
        QTest::keyClicks(w.edit(), QStringLiteral(" newid42 "));
        QVERIFY(w.click(QStringLiteral("OK")));
        QVERIFY(w.inProgress());
        QTRY_VERIFY(!w.dialog());
        // Asks the core itself, which shows that the trimmed ID was stored and not merely that the
        // dialog closed.
        QCOMPARE(await(w.ffi->ffiBind().mainGetMyId()), QStringLiteral("newid42"));
    }

    void anIdInUseIsRefused()
    {
        m_control({{"op", "set_peers"}, {"peers", QJsonArray{QJsonObject{{"id", "taken01"}}}}});
        m_control({{"op", "change_id_delay"}, {"ms", 50}});
        ChangeIdWindow w;
        const QString before = await(w.ffi->ffiBind().mainGetMyId());
        w.open();
        QTest::keyClicks(w.edit(), QStringLiteral("taken01"));
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_COMPARE(w.message(), w.prompt(QStringLiteral(": ")) + w.tr(QStringLiteral("id_in_use_tip")));
        // A refusal ends the progress but leaves the dialog open, so another ID can be tried.
        QVERIFY(!w.inProgress());
        QVERIFY(w.dialog());
        QCOMPARE(await(w.ffi->ffiBind().mainGetMyId()), before);
        // cleanup() only deals with the delay, so the peer list set above is reset here.
        m_control({{"op", "reset"}});
    }

    void escapeCloses()
    {
        ChangeIdWindow w(m_fake);
        w.open();
        QTRY_VERIFY(w.edit()->hasFocus());
        // The key goes to the text field, not to the dialog, so this also covers Escape getting
        // past the input.
        QTest::keyClick(w.edit(), Qt::Key_Escape);
        QTRY_VERIFY(!w.dialog());
    }
};

TAVELIN_TEST(TstChangeIdDialog)
#include "tst_change_id_dialog.moc"
