// Remote ids in display and compact form, and the edit filter of id fields.
#include "test_main.h"

#include "ui/remote_id.h"

#include <QTest>

using namespace quillon::shell;

// Lets the formatter rows carry TextEditValue in QTest columns. The macro specialises a Qt
// template, so it stands outside any namespace and spells the type in full.
Q_DECLARE_METATYPE(quillon::shell::TextEditValue)

namespace {

// A text with the caret at the "|" it holds.
TextEditValue caretAt(QString text)
{
    // The text must hold a bar, or the -1 from indexOf becomes the caret. "1|23 456" gives "123
    // 456" with anchor and cursor both 1, a collapsed selection.
    const int at = int(text.indexOf(QLatin1Char('|')));
    text.remove(at, 1);
    return TextEditValue{text, {at, at}};
}

} // namespace

// Qt Test runs a slot once per row of the table its _data slot fills. The slots formatId and
// trimId differ in case from formatID and trimID; with equal names the unqualified calls would
// find the slots instead.
class TstRemoteId : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatId_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("formatted");
        QTest::newRow("three digits") << QStringLiteral("123") << QStringLiteral("123");
        QTest::newRow("four digits") << QStringLiteral("1234") << QStringLiteral("1 234");
        QTest::newRow("nine digits") << QStringLiteral("123456789") << QStringLiteral("123 456 789");
        QTest::newRow("ten digits") << QStringLiteral("1234567890") << QStringLiteral("1 234 567 890");
        QTest::newRow("first group short") << QStringLiteral("1234567") << QStringLiteral("1 234 567");
        QTest::newRow("blanks go") << QStringLiteral(" 12 34 ") << QStringLiteral("1 234");
        QTest::newRow("sign") << QStringLiteral("-1234") << QStringLiteral("-1 234");
        QTest::newRow("relay suffix") << QStringLiteral("123456/r") << QStringLiteral("123 456/r");
        // Old blanks go before the digits are grouped anew from the right: 12345678 gives 12 345
        // 678, and the suffix is put back as typed.
        QTest::newRow("regrouped with slash r") << QStringLiteral("12 34 56 78/r") << QStringLiteral("12 345 678/r");
        QTest::newRow("regrouped with backslash r") << QStringLiteral("12 34 56 78\\r") << QStringLiteral("12 345 678\\r");
        // Without digits before the suffix there is nothing to group, so even the leading blank
        // stays.
        QTest::newRow("suffix alone") << QStringLiteral(" /r") << QStringLiteral(" /r");
        QTest::newRow("hexadecimal") << QStringLiteral("0x1234") << QStringLiteral("0x1 234");
        QTest::newRow("name kept as given") << QStringLiteral(" office pc ") << QStringLiteral(" office pc ");
        // Twenty nines exceed the largest unsigned 64-bit value, 18446744073709551615, so the text
        // is not taken as a number and stays ungrouped.
        QTest::newRow("beyond 64 bits") << QStringLiteral("99999999999999999999") << QStringLiteral("99999999999999999999");
        QTest::newRow("two signs") << QStringLiteral("+-123456") << QStringLiteral("+-123456");
        QTest::newRow("empty") << QString() << QString();
    }
    void formatId()
    {
        QFETCH(QString, text);
        QFETCH(QString, formatted);
        QCOMPARE(formatID(text), formatted);
    }

    void trimId_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("grouped") << QStringLiteral("123 456 789") << QStringLiteral("123456789");
        QTest::newRow("tabs and line breaks") << QStringLiteral("\t12\n34\r") << QStringLiteral("1234");
        QTest::newRow("no-break space") << QStringLiteral("123\u00A0456") << QStringLiteral("123456");
        QTest::newRow("ideographic space") << QStringLiteral("123\u3000456") << QStringLiteral("123456");
        // Unlike formatID, trimID strips blanks from names as well.
        QTest::newRow("name with relay suffix") << QStringLiteral("my host/r") << QStringLiteral("myhost/r");
    }
    void trimId()
    {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(trimID(text), trimmed);
    }

    // The display form survives a trip through the compact one.
    void formattedIdsComeBack_data()
    {
        // Rows must already be in display form, since the result is compared with the row itself.
        QTest::addColumn<QString>("formatted");
        for (const char *id : {"123 456 789", "1 234 567 890", "12 345 678/r", "-1 234", "123"})
            QTest::newRow(id) << QString::fromUtf8(id);
    }
    void formattedIdsComeBack()
    {
        QFETCH(QString, formatted);
        QCOMPARE(formatID(trimID(formatted)), formatted);
        // The controller takes the compact id, shows the grouped one and hands the compact one
        // back.
        IDTextEditingController controller;
        controller.setId(trimID(formatted));
        QCOMPARE(controller.text(), formatted);
        QCOMPARE(controller.id(), trimID(formatted));
    }

    void formatter_data()
    {
        QTest::addColumn<TextEditValue>("before");
        QTest::addColumn<TextEditValue>("after");
        QTest::addColumn<TextEditValue>("kept");
        QTest::newRow("typed at the end") << caretAt(QStringLiteral("123 456|")) << caretAt(QStringLiteral("123 4567|"))
                                          << caretAt(QStringLiteral("1 234 567|"));
        // The caret follows the digits before it: 1923456 becomes "1 923 456", and the caret
        // behind "19" moves from 2 to 3, past the new blank.
        QTest::newRow("typed after the first digit") << caretAt(QStringLiteral("1|23 456")) << caretAt(QStringLiteral("19|23 456"))
                                                     << caretAt(QStringLiteral("1 9|23 456"));
        // Removing just a blank leaves the same digits, so grouping restores it and the caret goes
        // from 3 to 4.
        QTest::newRow("space deleted") << caretAt(QStringLiteral("123 |456")) << caretAt(QStringLiteral("123|456"))
                                       << caretAt(QStringLiteral("123 |456"));
        QTest::newRow("pasted into a name") << caretAt(QStringLiteral("my |pc")) << caretAt(QStringLiteral("my old |pc"))
                                            << caretAt(QStringLiteral("my old |pc"));
        QTest::newRow("everything deleted") << caretAt(QStringLiteral("12|")) << caretAt(QStringLiteral("|"))
                                            << caretAt(QStringLiteral("|"));
        // With the text unchanged, the range 0 to 3 must survive and not collapse to a caret.
        const TextEditValue selected{QStringLiteral("123 456"), {0, 3}};
        QTest::newRow("selection alone") << caretAt(QStringLiteral("123 456|")) << selected << selected;
    }
    void formatter()
    {
        QFETCH(TextEditValue, before);
        QFETCH(TextEditValue, after);
        QFETCH(TextEditValue, kept);
        const InputFilter filter = IDTextInputFormatter{};
        const TextEditValue got = filter(before, after);
        // Compared part by part, so a failure tells text, anchor and cursor apart.
        QCOMPARE(got.text, kept.text);
        QCOMPARE(got.selection.anchor, kept.selection.anchor);
        QCOMPARE(got.selection.cursor, kept.selection.cursor);
    }
};

TAVELIN_TEST(TstRemoteId)
#include "tst_remote_id.moc"
