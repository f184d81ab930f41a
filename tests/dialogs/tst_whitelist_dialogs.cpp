// The IP and ID whitelist dialogs: the entry checks, what is stored, the
// empty list of custom clients and options fixed by the build.
#include "dialog_window.h"
#include "test_main.h"

#include "bridge/quillon_impl.h"
#include "dialogs/whitelist_dialogs.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>

using namespace quillon;
using namespace tavelin::test;
using dialogs::WhitelistKind;

namespace {

// Drives the dialogs as a user would: a window opens one, a test fills its text box and clicks a
// button, then reads back the stored option, the error text and a count of callback runs. Windows
// built without arguments work on options they can store and read again, while those built on
// m_fake get scripted replies, which must be in place before the step that asks for them, and are
// checked by the calls recorded. The entry checks and the parser are also tested directly, with no
// window.
struct WhitelistWindow : DialogWindow
{
    using DialogWindow::DialogWindow;

    int saved = 0;

    void open(WhitelistKind kind)
    {
        // The callback holds this window's address, so the window must outlive the dialog. A test
        // tells a stored list from a refused or cancelled one by this count: it stays 0 when
        // nothing was stored.
        auto callback = [this] { ++saved; };
        // The awaited task ends while the dialog is still on screen, not when it closes. The check
        // below and the tests that go on to type rely on that.
        await(kind == WhitelistKind::ip ? dialogs::changeWhiteList(*manager, callback)
                                        : dialogs::changeIdWhiteList(*manager, callback));
        QVERIFY(dialog());
    }
    QPlainTextEdit *field() { return find<QPlainTextEdit>(QStringLiteral("entries")); }
    QString error()
    {
        auto *label = find<QLabel>(QStringLiteral("error"));
        // A hidden label reads as "-", which keeps "no error shown" apart from an error with an
        // empty text. The label is looked up in the dialog, so this needs one to be open.
        return label->isVisible() ? label->text() : QStringLiteral("-");
    }
    QString option(const QString &key) { return await(ffi->ffiBind().mainGetOption(key)); }
    void setOption(const QString &key, const QString &value) { await(ffi->ffiBind().mainSetOption(key, value)); }
};

// Tests that run for both kinds use this key to seed and read back the same option that the opened
// dialog edits.
QString optionKey(WhitelistKind kind)
{
    return kind == WhitelistKind::ip ? QStringLiteral("whitelist") : QStringLiteral("id-whitelist");
}

} // namespace

// Lets addColumn and QFETCH carry the kind as a data column. The macro specialises a Qt template,
// so it has to stand at global scope, after the anonymous namespace has closed.
Q_DECLARE_METATYPE(WhitelistKind)

class TstWhitelistDialogs : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests of the class. customClientEmptyList runs once per kind and expects
    // exactly two stores each time, so calls recorded for an earlier row must not carry over into
    // the next.
    FakeCore m_fake;

private Q_SLOTS:
    void ipEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("valid");
        // The rows sit on the limits: 32 and 128 are the longest prefixes, and "1:2:3:4:5:6:7::"
        // has seven written groups, so "::" stands for just one.
        for (const char *good : {"10.0.0.1", "0.0.0.0", "255.255.255.255/32", "192.168.1.0/24", "10.0.0.0/8", "fe80::1/64",
                                 "::", "::1", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "FE80::ABCD/128",
                                 "2001:db8::/32", "2001:DB8:0:0:8:800:200C:417A"})
            QTest::newRow(good) << QString::fromLatin1(good) << true;
        // A prefix of 0 would match every address and is refused in both families. Others go one
        // step past a limit: 33, 129, a fifth hex digit in "12345::", or "::" after eight groups.
        // Leading zeros are refused in IPv4 numbers and in prefixes ("064"). The empty entry gets
        // a row name of its own, as its text cannot serve as one.
        for (const char *bad : {"10.0.0.0/0", "256.1.1.1", "01.2.3.4", "10.0.0.1/33", "10.0.0.1/", "1.2.3", "1.2.3.4.5", "",
                                " 10.0.0.1", "123456789abcdef::", "1:2:3:4:5:6:7:8:9::", "1:2:3:4:5:6:7:8::", "12345::",
                                "1::2::3", ":::", "fe80::1/0", "fe80::1/129", "fe80::1/064", "fe80::1/", "::ffff:1.2.3.4",
                                "fe80::1%eth0", "fe80::g", "localhost"})
            QTest::newRow(bad[0] ? bad : "empty") << QString::fromLatin1(bad) << false;
    }
    void ipEntries()
    {
        QFETCH(QString, entry);
        QFETCH(bool, valid);
        QCOMPARE(dialogs::isValidIpWhitelistEntry(entry), valid);
    }

    void idEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("valid");
        QTest::newRow("asterisk") << QStringLiteral("*") << true;
        QTest::newRow("cyrillic") << QStringLiteral("Привет") << true;
        // Two UTF-16 units in a QString, so a check that goes unit by unit must let surrogates
        // pass.
        QTest::newRow("emoji, a surrogate pair") << QStringLiteral("🙂") << true;
        QTest::newRow("no-break space") << QStringLiteral("a\u00a0b") << true;
        QTest::newRow("U+0001") << QStringLiteral("a\u0001b") << false;
        QTest::newRow("U+001F") << QStringLiteral("\u001f") << false;
        QTest::newRow("U+007F") << QStringLiteral("a\u007f") << false;
        // U+009F is the last of the control characters that start at U+007F. The next code point,
        // U+00A0 in the row below, is already allowed, so the two rows pin the upper edge.
        QTest::newRow("U+009F") << QStringLiteral("\u009f") << false;
        QTest::newRow("U+00A0 alone") << QStringLiteral("\u00a0") << true;
    }
    void idEntries()
    {
        QFETCH(QString, entry);
        QFETCH(bool, valid);
        QCOMPARE(dialogs::isValidIdWhitelistEntry(entry), valid);
    }

    // Entries that made the address pattern backtrack for seconds are
    // refused at once (the bound leaves room for a loaded machine).
    void longHexRunsAreRefusedAtOnce()
    {
        // 24 hex digits without a colon, where an address group holds at most four, so no way of
        // splitting the run can match.
        const QString hex = QStringLiteral("123456789abcdef012345678");
        for (const QString &entry : {hex + QLatin1Char('!'), hex + QStringLiteral("::!"), hex + hex + hex + QLatin1Char(':')}) {
            QElapsedTimer clock;
            clock.start();
            const auto parsed = dialogs::parseWhitelist(WhitelistKind::ip, entry);
            QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
            // Speed alone proves little: a parser that quickly accepted the text would pass the
            // timing check, so the result must also be the refusal.
            QVERIFY(std::holds_alternative<dialogs::BadWhitelistEntry>(parsed));
        }
    }

    void ipWhitelistIsStoredJoined()
    {
        WhitelistWindow w;
        // Another test may have left a list in this option, and the next check expects an empty
        // field.
        w.setOption(QStringLiteral("whitelist"), QString());
        w.open(WhitelistKind::ip);
        QCOMPARE(w.field()->toPlainText(), QString());
        QTRY_VERIFY(w.field()->hasFocus());
        w.field()->setPlainText(QStringLiteral("10.0.0.1, 192.168.1.0/24;fe80::1/64"));
        QVERIFY(w.click(QStringLiteral("OK")));
        // The click only sets the store going, so the closing is polled for, and the option is
        // read after the dialog has gone.
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(w.option(QStringLiteral("whitelist")), QStringLiteral("10.0.0.1,192.168.1.0/24,fe80::1/64"));
        QCOMPARE(w.saved, 1);
        // One entry per line when it opens again.
        w.open(WhitelistKind::ip);
        QCOMPARE(w.field()->toPlainText(), QStringLiteral("10.0.0.1\n192.168.1.0/24\nfe80::1/64"));
    }

    void badEntriesStoreNothing_data()
    {
        QTest::addColumn<WhitelistKind>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        // The first line is valid, yet the whole list is refused: nothing is stored in part, and
        // the error names the entry at fault.
        QTest::newRow("no prefix of 0") << WhitelistKind::ip << QStringLiteral("10.0.0.1\n10.0.0.0/0") << "Invalid IP 10.0.0.0/0";
        QTest::newRow("256") << WhitelistKind::ip << QStringLiteral("256.1.1.1") << "Invalid IP 256.1.1.1";
        QTest::newRow("leading zero") << WhitelistKind::ip << QStringLiteral("01.2.3.4") << "Invalid IP 01.2.3.4";
        QTest::newRow("run of hex digits") << WhitelistKind::ip << QStringLiteral("123456789abcdef::")
                                           << "Invalid IP 123456789abcdef::";
        // A comma at the start leaves an empty entry before it, which the IP list refuses, so the
        // message ends after "Invalid IP " with nothing named. The ID list skips empty entries
        // instead, see idWhitelistTakesAnyPrintableText.
        QTest::newRow("leading comma") << WhitelistKind::ip << QStringLiteral(",10.0.0.1") << "Invalid IP ";
        QTest::newRow("trailing semicolon") << WhitelistKind::ip << QStringLiteral("10.0.0.1;") << "Invalid IP ";
        QTest::newRow("control character") << WhitelistKind::id << QStringLiteral("abc\n\u0001x") << "Invalid ID \u0001x";
        QTest::newRow("delete") << WhitelistKind::id << QStringLiteral("a\u007f") << "Invalid ID a\u007f";
    }
    void badEntriesStoreNothing()
    {
        QFETCH(WhitelistKind, kind);
        QFETCH(QString, typed);
        QFETCH(QString, error);
        WhitelistWindow w;
        const QString key = optionKey(kind);
        // No row types this word, so finding it afterwards shows that the refused list wrote
        // nothing.
        w.setOption(key, QStringLiteral("kept"));
        w.open(kind);
        w.field()->setPlainText(typed);
        QVERIFY(w.click(QStringLiteral("OK")));
        const QString word = error.section(QLatin1Char(' '), 0, 1);
        QCOMPARE(w.error(), w.tr(word) + error.mid(word.size()));
        QVERIFY(w.dialog());
        // The refused text stays in the field so that it can be corrected.
        QCOMPARE(w.field()->toPlainText(), typed);
        QCOMPARE(w.option(key), QStringLiteral("kept"));
        QCOMPARE(w.saved, 0);
    }

    void idWhitelistTakesAnyPrintableText()
    {
        WhitelistWindow w;
        w.open(WhitelistKind::id);
        // Splits into seven pieces, three of them empty: before the first comma, between the two
        // semicolons and on the blank line. Those are dropped, the blanks around the others are
        // trimmed, and four entries remain.
        w.field()->setPlainText(QStringLiteral(",*, Привет;;🙂\n\nabc-1 "));
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(w.option(QStringLiteral("id-whitelist")), QStringLiteral("*,Привет,🙂,abc-1"));
    }

    void emptyListAndClear_data()
    {
        QTest::addColumn<WhitelistKind>("kind");
        QTest::newRow("ip") << WhitelistKind::ip;
        QTest::newRow("id") << WhitelistKind::id;
    }
    void emptyListAndClear()
    {
        QFETCH(WhitelistKind, kind);
        WhitelistWindow w;
        const QString key = optionKey(kind);
        // Not empty, so that the empty value read later can only come from the store. The text is
        // valid for both kinds.
        w.setOption(key, QStringLiteral("10.1.1.1"));
        w.open(kind);
        // Blanks and line breaks alone count as an empty list, not as a bad entry, for the IP kind
        // too.
        w.field()->setPlainText(QStringLiteral(" \n "));
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(w.option(key), QString());
        w.open(kind);
        QCOMPARE(w.field()->toPlainText(), QString());

        // Clear asks nothing and stores the empty list whatever is typed.
        w.field()->setPlainText(QStringLiteral("10.2.2.2"));
        QVERIFY(w.click(QStringLiteral("Clear")));
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(w.option(key), QString());
        // One run for OK and one for Clear: emptying the list counts as saving it.
        QCOMPARE(w.saved, 2);
    }

    // A custom client stores the empty list as ",".
    void customClientEmptyList_data() { emptyListAndClear_data(); }
    void customClientEmptyList()
    {
        QFETCH(WhitelistKind, kind);
        WhitelistWindow w(m_fake);
        const QString key = optionKey(kind);
        // This reply and that of main_is_option_fixed carry the value first. The option calls
        // reply with a status first: 0 and then the value, or 1 and the error's details as in
        // unreadableOptionOpensNothing.
        m_fake.script("is_custom_client", "[true, true]");
        m_fake.script("main_get_option", "[0, \"a,b\"]");
        m_fake.script("main_is_option_fixed", "[false, true]");
        w.open(kind);
        QCOMPARE(w.field()->toPlainText(), QStringLiteral("a\nb"));
        w.field()->clear();
        m_fake.script("main_set_option", "[0, null]");
        QVERIFY(w.click(QStringLiteral("OK")));
        QTRY_VERIFY(!w.dialog());

        // The "," stored above now comes back as the option's value, and the field must show it as
        // an empty list, not as a separator.
        m_fake.script("main_get_option", "[0, \",\"]");
        m_fake.script("main_is_option_fixed", "[false, true]");
        w.open(kind);
        QCOMPARE(w.field()->toPlainText(), QString());
        m_fake.script("main_set_option", "[0, null]");
        QVERIFY(w.click(QStringLiteral("Clear")));
        QTRY_VERIFY(!w.dialog());
        const QJsonArray stores = m_fake.callsOf(QStringLiteral("main_set_option"));
        // OK on the emptied field and Clear each store once, and both must write "," where other
        // clients write an empty text.
        QCOMPARE(stores.size(), 2);
        for (const auto &call : stores)
            QCOMPARE(call[QStringLiteral("args")].toArray(), (QJsonArray{key, QStringLiteral(",")}));
    }

    void fixedOptionOnlyCancels()
    {
        WhitelistWindow w(m_fake);
        m_fake.script("main_get_option", "[0, \"10.0.0.1\"]");
        m_fake.script("is_custom_client", "[false, true]");
        m_fake.script("main_is_option_fixed", "[true, true]");
        w.open(WhitelistKind::ip);
        // The dialog must ask about the key it edits; a fixed reply to a question about another
        // key would prove nothing.
        QCOMPARE(m_fake.callsOf(QStringLiteral("main_is_option_fixed")).at(0)[QStringLiteral("args")].toArray(),
                 QJsonArray{QStringLiteral("whitelist")});
        // The list stays readable but cannot be edited, and with OK and Clear absent no button is
        // left that stores.
        QVERIFY(!w.field()->isEnabled());
        QCOMPARE(w.field()->toPlainText(), QStringLiteral("10.0.0.1"));
        QVERIFY(!w.find<QAbstractButton>(QStringLiteral("OK")));
        QVERIFY(!w.find<QAbstractButton>(QStringLiteral("Clear")));
        QVERIFY(w.click(QStringLiteral("Cancel")));
        QTRY_VERIFY(!w.dialog());
        QVERIFY(m_fake.callsOf(QStringLiteral("main_set_option")).isEmpty());
    }

    // A list that cannot be read opens no dialog that could overwrite it.
    void unreadableOptionOpensNothing()
    {
        WhitelistWindow w(m_fake);
        m_fake.script("main_get_option", "[1, \"E\", \"store closed\", null]");
        // Has to be set before the call that logs the warning. The test also fails if the warning
        // never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("whitelist.*store closed")));
        // Called directly, because open() fails the test when no dialog appears.
        await(dialogs::changeWhiteList(*w.manager));
        QVERIFY(!w.dialog());
        QCOMPARE(w.toasts(), QStringList{QStringLiteral("store closed")});
    }

    // Enter starts a new line; Escape closes without storing.
    void enterIsANewLine()
    {
        WhitelistWindow w(m_fake);
        m_fake.script("main_get_option", "[0, \"\"]");
        m_fake.script("is_custom_client", "[false, true]");
        m_fake.script("main_is_option_fixed", "[false, true]");
        w.open(WhitelistKind::id);
        QTRY_VERIFY(w.field()->hasFocus());
        QTest::keyClicks(w.field(), QStringLiteral("a"));
        QTest::keyClick(w.field(), Qt::Key_Return);
        QTest::keyClicks(w.field(), QStringLiteral("b"));
        QCOMPARE(w.field()->toPlainText(), QStringLiteral("a\nb"));
        // Sent to the text field, which has the focus, so the key must close the dialog from there
        // and not be swallowed by the editor.
        QTest::keyClick(w.field(), Qt::Key_Escape);
        QTRY_VERIFY(!w.dialog());
        QVERIFY(m_fake.callsOf(QStringLiteral("main_set_option")).isEmpty());
        QCOMPARE(w.saved, 0);
    }
};

// Q_OBJECT is used inside a .cpp file here, so the moc output has to be included below, after the
// class it describes.
TAVELIN_TEST(TstWhitelistDialogs)
#include "tst_whitelist_dialogs.moc"
