/*
 * Checks the colours of the light and dark themes and how a theme reaches live widgets. The first
 * tests read the theme objects directly, field by field, and try blending, parsing of the stored
 * preference and resolving of the system mode. The later ones build real windows, apply a theme
 * and then look both at the theme found from a child and at pixels grabbed from it. The system
 * brightness override is state shared by the whole process, so it is reset after each test.
 * Changing the mode is also run against a fake core, whose recorded calls show what was stored and
 * told.
 */
#include "test_main.h"

#include "core_fixture.h"
#include "ui/my_theme.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QStyleOption>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

using namespace quillon;
using namespace quillon::shell;
using namespace tavelin::test;

namespace {

using ColorField = QColor ColorThemeExtension::*;
using TabbarField = QColor TabbarTheme::*;

// The position in this list is the key: the data function pairs entry i with row i of its colour
// table, and the test gets i back to pick the member. Insert, remove or move an entry here and in
// that table together. For example, toastText is entry 9, so it is checked against white in light
// and black in dark.
const QList<std::pair<const char *, ColorField>> kColorFields{
    {"windowBorder", &ColorThemeExtension::windowBorder},
    {"comboBorder", &ColorThemeExtension::comboBorder},
    {"toolbarBorder", &ColorThemeExtension::toolbarBorder},
    {"highlight", &ColorThemeExtension::highlight},
    {"dragIndicator", &ColorThemeExtension::dragIndicator},
    {"toolbarShadow", &ColorThemeExtension::toolbarShadow},
    {"errorBannerBackground", &ColorThemeExtension::errorBannerBackground},
    {"currentUser", &ColorThemeExtension::currentUser},
    {"toastBackground", &ColorThemeExtension::toastBackground},
    {"toastText", &ColorThemeExtension::toastText},
    {"toolbarDivider", &ColorThemeExtension::toolbarDivider},
};

// Works as the list above does, with its order tied to the colour table in tabbarTheme_data. Its
// members belong to another struct, so the pointers have a type of their own and the two lists
// can't be merged.
const QList<std::pair<const char *, TabbarField>> kTabbarFields{
    {"tabIconSelected", &TabbarTheme::tabIconSelected},
    {"tabIconUnselected", &TabbarTheme::tabIconUnselected},
    {"tabTextSelected", &TabbarTheme::tabTextSelected},
    {"tabTextUnselected", &TabbarTheme::tabTextUnselected},
    {"iconSelected", &TabbarTheme::iconSelected},
    {"iconUnselected", &TabbarTheme::iconUnselected},
    {"tabDivider", &TabbarTheme::tabDivider},
    {"actionHover", &TabbarTheme::actionHover},
    {"closeHover", &TabbarTheme::closeHover},
    {"tabBackgroundSelected", &TabbarTheme::tabBackgroundSelected},
};

} // namespace

// QtTest runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. A failed check returns from the slot at once, so whatever must be undone in every
// case belongs in cleanup.
class TstMyTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this after every test and every data row, passed or failed, so a forced
    // brightness never leaks into a test that reads the real one.
    void cleanup() { MyTheme::setSystemDarkOverride(std::nullopt); }

    void colorThemeExtension_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<uint>("light");
        QTest::addColumn<uint>("dark");
        // Light value first, dark second, both as alpha, red, green, blue.
        const uint rows[][2] = {
            {0xFFCCCCCC, 0xFF555555}, {0xFFBBBBBB, 0xFFE5E5E5}, {0x42000000, 0x3DFFFFFF}, {0xFFE5E5E5, 0xFF3F3F3F},
            {0xFF424242, 0xFF9E9E9E}, {0xFF000000, 0xFF9E9E9E}, {0xFFFDEEEB, 0xFF470F2D}, {0xFF4CAF50, 0xFF69F0AE},
            {0x99000000, 0x99FFFFFF}, {0xFFFFFFFF, 0xFF000000}, {0x61000000, 0x62FFFFFF},
        };
        // The bound is the number of fields, not of rows, so the table must have at least as many
        // rows as there are fields.
        for (int i = 0; i < kColorFields.size(); ++i)
            QTest::newRow(kColorFields[i].first) << i << rows[i][0] << rows[i][1];
    }
    void colorThemeExtension()
    {
        QFETCH(int, field);
        QFETCH(uint, light);
        QFETCH(uint, dark);
        const ColorField member = kColorFields[field].second;
        // Comparing rgba() takes in the alpha byte as well, so a translucent colour such as
        // 0x42000000 doesn't pass as opaque black.
        QCOMPARE((MyTheme::lightTheme().color.*member).rgba(), light);
        QCOMPARE((MyTheme::darkTheme().color.*member).rgba(), dark);
    }

    void tabbarTheme_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<uint>("light");
        QTest::addColumn<uint>("dark");
        // One light and dark pair for each entry of kTabbarFields, in that order.
        const uint rows[][2] = {
            {0xFF463BD6, 0xFF463BD6}, {0xFFA2CBF1, 0xFF1E4162}, {0xFF000000, 0xFFFFFFFF}, {0xFF707070, 0xFFC0C0C0},
            {0xFF1A1A1A, 0xFFC0C0C0}, {0xFF606060, 0xFFFFFFFF}, {0xFFEEEEEE, 0xFF404040}, {0x8AFFFFFF, 0x42000000},
            {0xFFFFFFFF, 0xFF000000}, {0x8AFFFFFF, 0x42000000},
        };
        for (int i = 0; i < kTabbarFields.size(); ++i)
            QTest::newRow(kTabbarFields[i].first) << i << rows[i][0] << rows[i][1];
    }
    void tabbarTheme()
    {
        QFETCH(int, field);
        QFETCH(uint, light);
        QFETCH(uint, dark);
        const TabbarField member = kTabbarFields[field].second;
        QCOMPARE((MyTheme::lightTheme().tabbar.*member).rgba(), light);
        QCOMPARE((MyTheme::darkTheme().tabbar.*member).rgba(), dark);
    }

    void baseColours()
    {
        const ThemeData &light = MyTheme::lightTheme();
        const ThemeData &dark = MyTheme::darkTheme();
        QCOMPARE(light.scaffoldBackground.rgba(), 0xFFF5F6FCu);
        QCOMPARE(dark.scaffoldBackground.rgba(), 0xFF18191Eu);
        QCOMPARE(light.dialogBackground.rgba(), 0xFFFFFFFFu);
        QCOMPARE(dark.dialogBackground.rgba(), 0xFF18191Eu);
        QCOMPARE(light.cardColor.rgba(), 0xFFEAE8FAu);
        QCOMPARE(dark.cardColor.rgba(), 0xFF24252Bu);
        QCOMPARE(light.hoverColor.rgba(), 0xFFE0E0E0u);
        QCOMPARE(dark.hoverColor.rgba(), 0xFF2D2E35u);
        QCOMPARE(light.hintColor.rgba(), 0xFFAAAAAAu);
        QCOMPARE(light.error.rgba(), 0xFFB00020u);
        QCOMPARE(dark.error.rgba(), 0xFFCF6679u);
        // The palette and the style sheet carry them.
        QCOMPARE(light.palette.color(QPalette::Window), light.scaffoldBackground);
        QCOMPARE(dark.palette.color(QPalette::Window), dark.scaffoldBackground);
        QCOMPARE(light.palette.color(QPalette::Highlight).rgba(), 0xFF2196F3u);
        // The sheet writes colours as decimal red, green, blue, alpha. The dark dialog background
        // 0xFF18191E thus reads 24, 25, 30, 255, as the next check expects.
        QVERIFY(light.styleSheet.contains(QLatin1String("QDialog { background-color: rgba(255, 255, 255, 255)")));
        QVERIFY(dark.styleSheet.contains(QLatin1String("QDialog { background-color: rgba(24, 25, 30, 255)")));
        // Filled buttons in the secondary colour, in both themes.
        QVERIFY(light.styleSheet.contains(QLatin1String("background-color: rgba(70, 59, 214, 255)")));
        QVERIFY(dark.styleSheet.contains(QLatin1String("background-color: rgba(70, 59, 214, 255)")));
    }

    void lerp()
    {
        const auto light = ColorThemeExtension::light();
        const auto dark = ColorThemeExtension::dark();
        const auto half = light.lerp(&dark, 0.5);
        // White in light (255) and black in dark (0) meet at 127.5, and the half is dropped, which
        // gives 127 in each channel.
        QCOMPARE(half.toastText, QColor(127, 127, 127));
        // The ends must be exact, not merely close: 0 gives back the start and 1 the other theme.
        QCOMPARE(light.lerp(&dark, 0), light);
        QCOMPARE(light.lerp(&dark, 1), dark);
        // With nothing to blend towards, the start comes back unchanged whatever the fraction.
        QCOMPARE(light.lerp(nullptr, 0.5), light);
        const auto tabHalf = TabbarTheme::light().lerp(nullptr, 0.3);
        QCOMPARE(tabHalf, TabbarTheme::light());
    }

    // Only the exact lower-case words pick a fixed mode; the empty text and a different case fall
    // back to the system mode.
    void preference_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("mode");
        QTest::newRow("light") << QStringLiteral("light") << int(ThemeMode::light);
        QTest::newRow("dark") << QStringLiteral("dark") << int(ThemeMode::dark);
        QTest::newRow("capital D follows the system") << QStringLiteral("Dark") << int(ThemeMode::system);
        QTest::newRow("empty") << QString() << int(ThemeMode::system);
        QTest::newRow("system") << QStringLiteral("system") << int(ThemeMode::system);
    }
    void preference()
    {
        QFETCH(QString, stored);
        QFETCH(int, mode);
        QCOMPARE(int(MyTheme::getThemeModePreference(stored)), mode);
    }

    // The override steers only the system mode. An explicit light or dark is asked for while the
    // system is forced to the opposite, so a mix-up would show.
    void systemResolvesToItsBrightness()
    {
        MyTheme::setSystemDarkOverride(true);
        QCOMPARE(MyTheme::currentThemeMode(ThemeMode::system), ThemeMode::dark);
        QCOMPARE(MyTheme::currentThemeMode(ThemeMode::light), ThemeMode::light);
        MyTheme::setSystemDarkOverride(false);
        QCOMPARE(MyTheme::currentThemeMode(ThemeMode::system), ThemeMode::light);
        QCOMPARE(MyTheme::currentThemeMode(ThemeMode::dark), ThemeMode::dark);
    }

    // Needs the override to be unset, which cleanup sees to, so that the answer comes from the
    // application palette. Both palettes set window and text colours that agree on the brightness:
    // near-black under white, then near-white under black.
    void systemBrightnessFromThePlatformPalette()
    {
        // The application palette is shared by all tests, so the one found here is put back at the
        // end.
        const QPalette saved = QGuiApplication::palette();
        QPalette darkPalette;
        darkPalette.setColor(QPalette::Window, QColor(30, 30, 30));
        darkPalette.setColor(QPalette::WindowText, Qt::white);
        QGuiApplication::setPalette(darkPalette);
        QVERIFY(MyTheme::systemIsDark());
        QPalette lightPalette;
        lightPalette.setColor(QPalette::Window, QColor(240, 240, 240));
        lightPalette.setColor(QPalette::WindowText, Qt::black);
        QGuiApplication::setPalette(lightPalette);
        QVERIFY(!MyTheme::systemIsDark());
        QGuiApplication::setPalette(saved);
    }

    void applyThemeTextTurnsOnlyThatWindow_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("systemDark");
        QTest::addColumn<bool>("dark");
        // In the first two rows the system is set against the text, so the result can come only
        // from the text. In the last two the text leaves the choice to the system.
        QTest::newRow("dark") << QStringLiteral("dark") << false << true;
        QTest::newRow("light") << QStringLiteral("light") << true << false;
        QTest::newRow("system, dark") << QStringLiteral("system") << true << true;
        QTest::newRow("empty, light system") << QString() << false << false;
    }
    void applyThemeTextTurnsOnlyThatWindow()
    {
        QFETCH(QString, text);
        QFETCH(bool, systemDark);
        QFETCH(bool, dark);
        MyTheme::setSystemDarkOverride(systemDark);
        QWidget window, other;
        auto *child = new QLabel(&window);
        applyThemeText(&window, text);
        QCOMPARE(MyTheme::of(child).dark, dark);
        QCOMPARE(MyTheme::tabbar(child), dark ? TabbarTheme::dark() : TabbarTheme::light());
        QCOMPARE(child->palette().color(QPalette::Window), MyTheme::of(child).scaffoldBackground);
        // No theme was applied to this window, and it stays light even in the rows where the
        // system is dark.
        QVERIFY(!MyTheme::of(&other).dark);
    }

    // A window already shown and styled turns whole: the backgrounds of its
    // children follow, not only their text.
    void liveChangeTurnsChildBackgrounds_data()
    {
        QTest::addColumn<ThemeMode>("from");
        QTest::addColumn<ThemeMode>("to");
        QTest::newRow("light to dark") << ThemeMode::light << ThemeMode::dark;
        QTest::newRow("dark to light") << ThemeMode::dark << ThemeMode::light;
    }
    // The order matters: the first theme is applied and the window shown before the second one
    // comes, so the children already carry resolved palettes that the change has to replace.
    void liveChangeTurnsChildBackgrounds()
    {
        QFETCH(ThemeMode, from);
        QFETCH(ThemeMode, to);
        const ThemeData &theme = to == ThemeMode::dark ? MyTheme::darkTheme() : MyTheme::lightTheme();
        QWidget window;
        MyTheme::apply(&window, from);
        auto *band = new QWidget(&window);
        // Makes the band fill itself with its palette's Window colour, so that the grabbed pixel
        // shows what was really drawn.
        band->setAutoFillBackground(true);
        band->setGeometry(0, 0, 200, 40);
        auto *label = new QLabel(QStringLiteral("Local"), band);
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        MyTheme::apply(&window, to);
        QCOMPARE(band->palette().color(QPalette::Window).name(), theme.scaffoldBackground.name());
        QCOMPARE(label->palette().color(QPalette::Window).name(), theme.scaffoldBackground.name());
        QCOMPARE(label->palette().color(QPalette::WindowText).name(), theme.text.name());
        const QImage shot = band->grab().toImage();
        // The bottom right corner is clear of the label's text, which starts at the left.
        // Measuring from the image's own size also holds on a scaled screen, where it has more
        // pixels than the widget has units.
        QCOMPARE(shot.pixelColor(shot.width() - 2, shot.height() - 2).name(), theme.scaffoldBackground.name());
        // A child made after the change takes the new theme too.
        auto *late = new QWidget(&window);
        // This widget is never shown, so polishing is forced here; otherwise its style would not
        // be settled when the palette is read.
        late->ensurePolished();
        QCOMPARE(late->palette().color(QPalette::Window).name(), theme.scaffoldBackground.name());
    }

    void changeDarkModeInTheMainWindowStoresAndTellsTheCore_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("told");
        QTest::newRow("dark") << int(ThemeMode::dark) << QStringLiteral("dark") << QStringLiteral("dark");
        QTest::newRow("light") << int(ThemeMode::light) << QStringLiteral("light") << QStringLiteral("light");
        // Here the two texts differ: the option is stored as empty, while the core is told
        // "system".
        QTest::newRow("system stores the default text") << int(ThemeMode::system) << QString() << QStringLiteral("system");
    }
    void changeDarkModeInTheMainWindowStoresAndTellsTheCore()
    {
        QFETCH(int, mode);
        QFETCH(QString, stored);
        QFETCH(QString, told);
        // With a light system the system row must come out light, which lets one comparison with
        // the dark mode serve all three rows.
        MyTheme::setSystemDarkOverride(false);
        FakeCore core;
        BoundEngine bound(core.lookup());
        core.script("main_set_local_option", "[0, null]");
        core.script("main_change_theme", "[0, null]");
        QWidget window;
        await(MyTheme::changeDarkMode(&window, ThemeMode(mode), &bound.binding, QString()));
        QCOMPARE(MyTheme::of(&window).dark, ThemeMode(mode) == ThemeMode::dark);
        const auto calls = core.calls();
        // Guards the indexing below. The order counts too: the option is stored first, then the
        // change is told.
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0][QStringLiteral("op")].toString(), QStringLiteral("main_set_local_option"));
        QCOMPARE(calls[0][QStringLiteral("args")][0].toString(), QStringLiteral("theme"));
        QCOMPARE(calls[0][QStringLiteral("args")][1].toString(), stored);
        QCOMPARE(calls[1][QStringLiteral("op")].toString(), QStringLiteral("main_change_theme"));
        QCOMPARE(calls[1][QStringLiteral("args")][0].toString(), told);
    }

    // No binding is passed and no core is set up, yet the window must still turn.
    void changeDarkModeElsewhereStoresNothing()
    {
        QWidget window;
        await(MyTheme::changeDarkMode(&window, ThemeMode::dark));
        QVERIFY(MyTheme::of(&window).dark);
    }

    // A checked radio's mark stands out from its disc in both themes.
    void checkedRadioIsSeen_data()
    {
        QTest::addColumn<ThemeMode>("mode");
        QTest::newRow("light") << ThemeMode::light;
        QTest::newRow("dark") << ThemeMode::dark;
    }
    void checkedRadioIsSeen()
    {
        QFETCH(ThemeMode, mode);
        MyTheme::installAppStyle();
        QWidget window;
        MyTheme::apply(&window, mode);
        auto *checked = new QRadioButton(QStringLiteral("On"), &window);
        auto *unchecked = new QRadioButton(QStringLiteral("Off"), &window);
        unchecked->move(0, 40);
        checked->setChecked(true);
        // Radio buttons with the same parent are exclusive by default; switched off, each keeps
        // its own state.
        checked->setAutoExclusive(false);
        unchecked->setAutoExclusive(false);
        window.resize(200, 80);
        const QImage on = checked->grab().toImage();
        const QImage off = unchecked->grab().toImage();
        QStyleOptionButton option;
        option.initFrom(checked);
        // Asks the style where it puts the indicator instead of assuming a place. The point is in
        // the button's own coordinates, so it serves for both images: the mark in one, the bare
        // disc in the other.
        const QPoint centre = checked->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, checked).center();
        const QColor mark = on.pixelColor(centre);
        const QColor disc = off.pixelColor(centre);
        // Either difference is enough. Lightness runs from 0 to 255, and a colour without hue,
        // such as white or grey, reports hue -1, so a blue of hue 240 beside it differs by 241. On
        // failure both colours are printed.
        QVERIFY2(qAbs(mark.lightness() - disc.lightness()) > 60 || qAbs(mark.hue() - disc.hue()) > 60,
                 qPrintable(mark.name() + QLatin1Char(' ') + disc.name()));
    }

    // A pop-up (a window of its own) and what lies in it take the theme of
    // the window it belongs to, not the toolkit's light palette.
    void popupsTakeTheirWindowsTheme_data()
    {
        QTest::addColumn<ThemeMode>("mode");
        QTest::newRow("light") << ThemeMode::light;
        QTest::newRow("dark") << ThemeMode::dark;
    }
    void popupsTakeTheirWindowsTheme()
    {
        QFETCH(ThemeMode, mode);
        const ThemeData &theme = mode == ThemeMode::dark ? MyTheme::darkTheme() : MyTheme::lightTheme();
        QWidget window;
        MyTheme::apply(&window, mode);
        auto *owner = new QLabel(QStringLiteral("owner"), &window);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The popup flag makes this a window of its own although it has a parent, so the theme has
        // to be found through the owner, not by stopping at the nearest window.
        auto *popup = new QFrame(owner, Qt::Popup);
        popup->setAttribute(Qt::WA_DeleteOnClose);
        auto *layout = new QVBoxLayout(popup);
        auto *list = new QListWidget;
        list->addItems({QStringLiteral("My address book"), QStringLiteral("Lab machines")});
        // The list was made without a parent; the layout hands it to the popup, which then owns
        // it.
        layout->addWidget(list);
        auto *painted = new QWidget;
        layout->addWidget(painted);
        popup->resize(200, 160);
        popup->show();
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        // Compares addresses: the lookup must return the shared theme object itself, not an equal
        // copy.
        QCOMPARE(&MyTheme::of(painted), &theme);
        QCOMPARE(&MyTheme::of(list->viewport()), &theme);
        const QImage shot = list->viewport()->grab().toImage();
        // Two short rows fill only the top of the list, so this corner shows bare background.
        const QColor base = shot.pixelColor(shot.width() - 4, shot.height() - 4);
        QCOMPARE(base.name(), theme.palette.color(QPalette::Base).name());
        // Also frees the popup and its children, because of the delete-on-close attribute.
        popup->close();
    }

    // A tooltip is drawn in the theme of the window of the widget it is shown for.
    void tooltipsTakeTheirWindowsTheme_data()
    {
        QTest::addColumn<ThemeMode>("mode");
        QTest::newRow("light") << ThemeMode::light;
        QTest::newRow("dark") << ThemeMode::dark;
    }
    void tooltipsTakeTheirWindowsTheme()
    {
        QFETCH(ThemeMode, mode);
        const ThemeData &theme = mode == ThemeMode::dark ? MyTheme::darkTheme() : MyTheme::lightTheme();
        QWidget window;
        MyTheme::apply(&window, mode);
        auto *owner = new QLabel(QStringLiteral("owner"), &window);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QToolTip::showText(owner->mapToGlobal(QPoint(5, 5)), QStringLiteral("Read-only"), owner);
        QWidget *tip = nullptr;
        // The tip may take a moment to appear, so the search is repeated while events run. The
        // inner brackets mark the assignment as meant; its value is the condition.
        QTRY_VERIFY((tip = visibleTooltip()));
        QCOMPARE(&MyTheme::of(tip), &theme);
        const QImage shot = tip->grab().toImage();
        const QColor back = shot.pixelColor(shot.width() - 4, shot.height() / 2);
        QCOMPARE(back.name(), theme.palette.color(QPalette::ToolTipBase).name());
        // The text stands out from it.
        int lightest = 0;
        // Scans the middle row, which crosses the letters, for its lightest pixel. Text must be
        // over 100 lighter than the background, so both themes need a dark tip: with a background
        // of 155 or more even white would fail.
        for (int x = 0; x < shot.width(); ++x)
            lightest = qMax(lightest, shot.pixelColor(x, shot.height() / 2).lightness());
        QVERIFY2(lightest - back.lightness() > 100, qPrintable(QString::number(lightest)));
        QToolTip::hideText();
        // Waits until the tip is gone, so that the next row can't find this one and check it
        // against the wrong theme.
        QTRY_VERIFY(!visibleTooltip());
    }

private:
    // QToolTip gives no access to its widget, so it is looked for among the top-level windows.
    // Null means none is visible: one caller polls until that ends, the other until it holds.
    static QWidget *visibleTooltip()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->windowType() == Qt::ToolTip && w->isVisible())
                return w;
        }
        return nullptr;
    }
};

// The moc file is included after the class because a Q_OBJECT class declared in a .cpp file needs
// its generated code in the same unit.
TAVELIN_TEST(TstMyTheme)
#include "tst_my_theme.moc"
