/*
 * Feeds passwords to PasswordStrengthIndicator through an observable string and reads back its
 * level, label and bar colours. The limits between levels are tested with an estimator that
 * returns a set number, so they don't depend on how a password is scored. Real passwords then go
 * through a meter built without that estimator, which ties the expected levels to the scoring of
 * libzxcvbn. An empty password is a case of its own, with grey bars and no label.
 */
#include "field_window.h"
#include "test_main.h"

#include "dialogs/password_strength_indicator.h"
#include "ui/my_theme.h"

#include <QLabel>

using namespace quillon;
using dialogs::PasswordStrengthIndicator;
using Level = PasswordStrengthIndicator::Level;

// Lets QTest carry a Level in a data column and hand it back through QFETCH. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(PasswordStrengthIndicator::Level)

namespace {

// Gives the strength the test names, whatever the password.
class FixedStrength : public dialogs::PasswordStrengthEstimator
{
public:
    double value = 0;
    double strength(const QString &) const override { return value; }
};

// Counts the bars that differ from the light theme's empty colour, so it suits only a meter in the
// light theme; the dark one has its own empty colour.
int colouredBars(const PasswordStrengthIndicator &meter)
{
    const QColor grey = PasswordStrengthIndicator::emptyBarColor(false);
    const QList<QColor> bars = meter.barColors();
    int coloured = 0;
    for (const QColor &bar : bars) {
        if (bar != grey)
            ++coloured;
    }
    return coloured;
}

} // namespace

class TstPasswordStrength : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyPassword()
    {
        engine::Engine engine;
        auto password = std::make_shared<engine::Observable<QString>>();
        PasswordStrengthIndicator meter(engine, password);
        const QColor grey = PasswordStrengthIndicator::emptyBarColor(false);
        QCOMPARE(meter.barColors(), (QList<QColor>{grey, grey, grey}));
        QCOMPARE(meter.label(), QString());
        // The meter is never shown here, so isVisible() would be false in any case. isHidden()
        // tells whether the label itself was hidden.
        QVERIFY(meter.findChild<QLabel *>()->isHidden());
    }

    void thresholds_data()
    {
        QTest::addColumn<double>("strength");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("bars");
        // The lowest strength still colours one bar, which sets a very weak password apart from an
        // empty one.
        QTest::newRow("zero") << 0.0 << "Weak" << 1;
        QTest::newRow("just below medium") << 0.3299 << "Weak" << 1;
        // A limit belongs to the level above it: 0.3299 is still "Weak" with one bar, 0.33 is
        // already "Medium" with two. The same holds at 0.67.
        QTest::newRow("medium") << 0.33 << "Medium" << 2;
        QTest::newRow("just below strong") << 0.6699 << "Medium" << 2;
        QTest::newRow("strong") << 0.67 << "Strong" << 3;
        QTest::newRow("full") << 1.0 << "Strong" << 3;
    }
    void thresholds()
    {
        QFETCH(double, strength);
        QFETCH(QString, label);
        QFETCH(int, bars);
        engine::Engine engine;
        auto password = std::make_shared<engine::Observable<QString>>();
        auto estimator = std::make_shared<FixedStrength>();
        estimator->value = strength;
        PasswordStrengthIndicator meter(engine, password, 0.33, 0.67, estimator);
        // Any text that isn't empty will do, as the estimator ignores it. Setting it after the
        // meter is built also checks that the meter follows the observable.
        password->set(QStringLiteral("x"));
        QCOMPARE(meter.label(), label);
        QCOMPARE(colouredBars(meter), bars);
        QVERIFY(!meter.findChild<QLabel *>()->isHidden());
        // Back to empty: grey again.
        password->set(QString());
        // The estimator still returns the row's strength, up to 1.0, so the grey bars show that an
        // empty password overrides the score.
        QCOMPARE(colouredBars(meter), 0);
        QCOMPARE(meter.label(), QString());
    }

    void estimatedByLibzxcvbn_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<Level>("level");
        // The expected levels rest on the library's own scoring, so a change in its dictionaries
        // or in the limits can move a row to another level.
        QTest::newRow("common word") << "password" << Level::weak;
        QTest::newRow("short and digits") << "12345678" << Level::weak;
        QTest::newRow("name and year") << "Tavelin2024" << Level::medium;
        // Both pass every rule of the permanent password: a word and digits
        // is no longer "Weak", a season and a year still is.
        QTest::newRow("word, digits, a letter") << "Secret12x" << Level::medium;
        QTest::newRow("season and year") << "Summer2024" << Level::weak;
        QTest::newRow("random symbols") << "xK7#pL9$wQ2!" << Level::strong;
    }
    void estimatedByLibzxcvbn()
    {
        QFETCH(QString, password);
        QFETCH(Level, level);
        engine::Engine engine;
        auto text = std::make_shared<engine::Observable<QString>>();
        PasswordStrengthIndicator meter(engine, text);
        text->set(password);
        QCOMPARE(meter.level(), level);
        const dialogs::ZxcvbnStrengthEstimator estimator;
        const double s = estimator.strength(password);
        // The level alone would not reveal a score outside 0 to 1, so the range is checked on the
        // estimator directly.
        QVERIFY(s >= 0.0 && s <= 1.0);
    }

    void barsInTheDarkTheme()
    {
        tavelin::test::FieldWindow w;
        auto password = std::make_shared<engine::Observable<QString>>();
        auto *meter = w.add(new PasswordStrengthIndicator(w.engine, password));
        // Applied after the meter is made, so the meter has to pick up the change of theme. The
        // password stays empty, which leaves all three bars in the empty colour.
        shell::MyTheme::apply(&w.window, shell::ThemeMode::dark);
        QVERIFY(w.show());
        const QColor grey = PasswordStrengthIndicator::emptyBarColor(true);
        QCOMPARE(meter->barColors(), (QList<QColor>{grey, grey, grey}));
    }
};

TAVELIN_TEST(TstPasswordStrength)
#include "tst_password_strength.moc"
