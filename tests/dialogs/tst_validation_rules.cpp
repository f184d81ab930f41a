/*
 * Checks the rules that a new password or ID has to meet, and the chips that show which of them a
 * text passes. The table tests build a rule set from an engine, compare its names, and then
 * compare one true or false per rule with the row. Those lists follow the order of the rules, so
 * reordering a rule set means reordering the columns of expected values. The last test hands the
 * ID rules to the chips with an observable text, and each change of that text must update results,
 * colours and layout.
 */
#include "field_window.h"
#include "test_main.h"

#include "dialogs/validation_rule.h"
#include "dialogs/validation_rule_chips.h"
#include "ui/translate.h"

#include <QLabel>

using namespace quillon;
using dialogs::ValidationRules;

namespace {

// Runs every rule even after one has failed, so a row can state exactly which rules a value
// breaks.
QList<bool> results(const ValidationRules &rules, const QString &value)
{
    QList<bool> passed;
    for (const auto &rule : rules)
        passed << rule->validate(value);
    return passed;
}

// Comparing the names first pins down the order of the rules; without it, the positions in the
// results would have no certain meaning.
QStringList names(const ValidationRules &rules)
{
    QStringList list;
    for (const auto &rule : rules)
        list << rule->name();
    return list;
}

} // namespace

class TstValidationRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The permanent password's rules: digit, upper case, lower case, 8 long.
    void passwordRules_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QList<bool>>("passed");
        // Three characters satisfy the first three rules and miss only the length.
        QTest::newRow("Ab1") << "Ab1" << QList<bool>{true, true, true, false};
        QTest::newRow("eight digits") << "12345678" << QList<bool>{true, false, false, true};
        QTest::newRow("han characters") << QStringLiteral("汉字") << QList<bool>{false, false, false, false};
        // This letter takes two UTF-16 units. Looking at single units would find surrogates, which
        // are neither upper nor lower case, so the rule has to read whole code points.
        QTest::newRow("upper case outside the BMP") << QStringLiteral("𐐀") << QList<bool>{false, true, false, false};
        QTest::newRow("lower case outside the BMP") << QStringLiteral("𐐨") << QList<bool>{false, false, true, false};
        QTest::newRow("title case counts for neither") << QStringLiteral("ǅ") << QList<bool>{false, false, false, false};
        // Eight characters satisfy the length, but only the ASCII digits 0 to 9 count as digits.
        QTest::newRow("fullwidth digits are no digits") << QStringLiteral("１２３４５６７８") << QList<bool>{false, false, false, true};
        // Letter case is not limited to ASCII. Five Greek letters and three digits make exactly
        // eight characters.
        QTest::newRow("greek") << QStringLiteral("Ωμέγα123") << QList<bool>{true, true, true, true};
        QTest::newRow("empty") << QString() << QList<bool>{false, false, false, false};
    }
    void passwordRules()
    {
        QFETCH(QString, value);
        QFETCH(QList<bool>, passed);
        engine::Engine engine;
        const ValidationRules rules = dialogs::permanentPasswordValidationRules(engine);
        QCOMPARE(names(rules), (QStringList{"digit", "uppercase", "lowercase", "length>=8"}));
        QCOMPARE(results(rules, value), passed);
    }

    // The new ID's rules: starts with a letter, 6 to 16 long, allowed characters.
    void idRules_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QList<bool>>("passed");
        QTest::newRow("good") << "alice_01-x" << QList<bool>{true, true, true};
        // Five and six stand on either side of the lower limit, as sixteen and seventeen do at the
        // upper one; both limits are inclusive.
        QTest::newRow("five") << "abcde" << QList<bool>{true, false, true};
        QTest::newRow("six") << "abcdef" << QList<bool>{true, true, true};
        QTest::newRow("sixteen") << "abcdefghijklmnop" << QList<bool>{true, true, true};
        QTest::newRow("seventeen") << "abcdefghijklmnopq" << QList<bool>{true, false, true};
        QTest::newRow("digit first") << "1abcdef" << QList<bool>{false, true, true};
        // Seven characters with the blank counted, so only the rule on allowed characters fails.
        QTest::newRow("blank inside") << "abc def" << QList<bool>{true, true, false};
        QTest::newRow("letter outside ASCII") << QStringLiteral("abcdéf") << QList<bool>{true, true, false};
        // The accented letter fails two rules at once: it is no valid first letter and no allowed
        // character. In the row above it stands later and fails only one.
        QTest::newRow("letter outside ASCII first") << QStringLiteral("éabcdef") << QList<bool>{false, true, false};
        // The pattern of allowed characters matches the empty text; the rule does not.
        QTest::newRow("empty") << QString() << QList<bool>{false, false, false};
    }
    void idRules()
    {
        QFETCH(QString, value);
        QFETCH(QList<bool>, passed);
        engine::Engine engine;
        const ValidationRules rules = dialogs::changeIdValidationRules(engine);
        QCOMPARE(names(rules), (QStringList{"starts with a letter", "length 6 to 16", "allowed characters"}));
        QCOMPARE(results(rules, value), passed);
    }

    void namesAreTranslated()
    {
        engine::Engine engine;
        // Translates two keys and returns all others unchanged, which is what shows an
        // untranslated name.
        shell::setKeyTranslator(engine, [](const QString &key) {
            if (key == QLatin1String("length %min% to %max%"))
                return QStringLiteral("Länge %min% bis %max%");
            if (key == QLatin1String("length>=8"))
                return QStringLiteral("mindestens 8 Zeichen");
            return key;
        });
        // The range is looked up with its placeholders and the numbers are put in afterwards, so
        // one translation serves every range: 6 and 16 give "Länge 6 bis 16".
        QCOMPARE(dialogs::LengthRangeValidationRule(engine, 6, 16).name(), QStringLiteral("Länge 6 bis 16"));
        QCOMPARE(dialogs::MinCharactersValidationRule(engine, 8).name(), QStringLiteral("mindestens 8 Zeichen"));
        // Here the number is part of the key. Only "length>=8" has a translation, so a minimum of
        // 10 falls back to the key itself.
        QCOMPARE(dialogs::MinCharactersValidationRule(engine, 10).name(), QStringLiteral("length>=10"));
    }

    void badPatternNeverPasses()
    {
        engine::Engine engine;
        // Set before the rule is built, so the expected warning is caught whether it comes from
        // building the rule or from validating.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("invalid rule pattern")));
        // The bracket is never closed, so the pattern can't compile. Such a rule must refuse
        // everything; accepting would switch the check off unnoticed.
        const dialogs::RegexValidationRule rule(engine, QStringLiteral("broken"), QStringLiteral("[a-"));
        QVERIFY(!rule.validate(QStringLiteral("abc")));
    }

    // The chips follow the text and wrap, 4 apart in a row and 8 between rows.
    void chipsFollowTheText()
    {
        tavelin::test::FieldWindow w;
        // The test and the chips share this text. Setting it is the only thing done before each
        // comparison, so the chips must react to the change by themselves.
        auto id = std::make_shared<engine::Observable<QString>>();
        auto *chips = w.add(new dialogs::ValidationRuleChips(dialogs::changeIdValidationRules(w.engine), id));
        QVERIFY(w.show());
        QCOMPARE(chips->passed(), (QList<bool>{false, false, false}));
        id->set(QStringLiteral("ab"));
        // "ab" starts with a letter and uses allowed characters but is too short, so only the
        // middle rule fails.
        QCOMPARE(chips->passed(), (QList<bool>{true, false, true}));
        id->set(QStringLiteral("abcdef"));
        QCOMPARE(chips->passed(), (QList<bool>{true, true, true}));
        const QList<QLabel *> labels = chips->chips();
        QCOMPARE(labels.first()->text(), QStringLiteral("starts with a letter"));
        QCOMPARE(labels.first()->palette().color(QPalette::WindowText), QColor::fromRgb(0x0A9471));
        // A digit in first place breaks the first rule, and its chip must change from the passing
        // colour to the failing one.
        id->set(QStringLiteral("1"));
        QCOMPARE(labels.first()->palette().color(QPalette::WindowText), QColor::fromRgb(0xC6569D));

        QTRY_VERIFY(labels[0]->isVisible());
        QCOMPARE(labels[1]->y(), labels[0]->y());
        // QRect::right is the last column inside the label. If it is 99 and the next label starts
        // at 104, then 104 - 99 - 1 leaves the gap of 4.
        QCOMPARE(labels[1]->x() - labels[0]->geometry().right() - 1, 4);
        // The width of both labels without the gap between them is 4 pixels too little for one
        // row, so the second label has to wrap.
        chips->setFixedWidth(labels[0]->width() + labels[1]->width());
        // The new layout may come on a later turn of the event loop, so the move is awaited before
        // the distances are measured.
        QTRY_VERIFY(labels[1]->y() > labels[0]->y());
        QCOMPARE(labels[1]->y() - labels[0]->geometry().bottom() - 1, 8);
        QCOMPARE(labels[1]->x(), labels[0]->x());
    }
};

TAVELIN_TEST(TstValidationRules)
#include "tst_validation_rules.moc"
