// The workspace theme over the app's themes, its text styles, the page
// header, and the brand mark and device backdrop as they paint.
#include "test_main.h"
#include "ui/custom_alert_dialog.h"
#include "ui/desktop_workspace.h"
#include "ui/my_theme.h"

#include <QCheckBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace quillon;
using namespace quillon::shell;

namespace {

// Without the DrawWindowBackground flag, pixels the widget does not paint itself stay fully
// transparent. The brand mark test needs that to see its cut corner, and image coordinates equal
// widget coordinates.
QImage wsPainted(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it has to be cleared before anything is drawn
    // over it.
    image.fill(Qt::transparent);
    widget->render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// Compares red, green and blue separately and leaves alpha out. The limit is inclusive: with the
// default of 6, a channel of 100 matches 106 but not 107.
bool wsNear(QColor a, QColor b, int tolerance = 6)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the rows for the slot of
// the same name, which then runs once per row.
class TstDesktopWorkspace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The colours are written as 0xAARRGGBB in quint32 columns, the same type that QColor::rgba()
    // returns. QTEST needs the column type and the compared type to agree.
    void themeFollowsTheBaseBrightness_data()
    {
        QTest::addColumn<bool>("darkBase");
        QTest::addColumn<quint32>("primary");
        QTest::addColumn<quint32>("canvas");
        QTest::addColumn<quint32>("surface");
        QTest::newRow("light") << false << 0xFF5949D6u << 0xFFF5F7FCu << 0xFFFFFFFFu;
        QTest::newRow("dark") << true << 0xFFB8B1FFu << 0xFF111626u << 0xFF24304Bu;
    }

    void themeFollowsTheBaseBrightness()
    {
        QFETCH(bool, darkBase);
        // With no second argument the brightness is taken from the base theme, so the same call
        // has to give both rows.
        const ThemeData t = desktopWorkspaceTheme(darkBase ? MyTheme::darkTheme() : MyTheme::lightTheme());
        QCOMPARE(t.dark, darkBase);
        QTEST(t.primary.rgba(), "primary");
        QTEST(t.scaffoldBackground.rgba(), "canvas");
        QTEST(t.cardColor.rgba(), "surface");
        QTEST(t.dialogBackground.rgba(), "surface");
        QTEST(t.menuBackground.rgba(), "surface");
        QCOMPARE(t.menuRadius, 11);
        // The divider has no column of its own. Its expected value is picked by t.dark, which the
        // first comparison has already tied to the row.
        QCOMPARE(t.divider, t.dark ? QColor::fromRgba(0xFF3C4969) : QColor::fromRgba(0xFFDFE5F1));
        // The argument wins over the base.
        QCOMPARE(desktopWorkspaceTheme(MyTheme::darkTheme(), false).primary.rgba(), 0xFF5949D6u);
    }

    void positiveLabelColours()
    {
        QCOMPARE(WorkspaceColorScheme::lightScheme().positiveText.rgba(), 0xFF106753u);
        QCOMPARE(WorkspaceColorScheme::lightScheme().positiveContainer.rgba(), 0xFFE0F5EEu);
        QCOMPARE(WorkspaceColorScheme::darkScheme().positiveText.rgba(), 0xFF8DE9C6u);
        QCOMPARE(WorkspaceColorScheme::darkScheme().positiveContainer.rgba(), 0xFF1B453Bu);
    }

    void bodyFallsBackToOnSurface()
    {
        // This is a copy, so blanking one of its colours below does not alter the scheme other
        // tests read.
        WorkspaceColorScheme scheme = WorkspaceColorScheme::darkScheme();
        QCOMPARE(DesktopWorkspaceStyle::workspaceBodyOf(scheme).color, scheme.onSurfaceVariant);
        // A default QColor is invalid, which is different from black or transparent. That is the
        // state in which the body text has to switch to onSurface.
        scheme.onSurfaceVariant = QColor();
        const WorkspaceTextStyle body = DesktopWorkspaceStyle::workspaceBodyOf(scheme);
        QCOMPARE(body.color, scheme.onSurface);
        QCOMPARE(body.pixelSize, 14);
        QCOMPARE(body.lineHeight, 1.45);
    }

    void fontsEndInACjkFace()
    {
        const QStringList families = workspaceFontFamilies();
        // Order matters, because Qt looks for a glyph in the families from first to last. Only the
        // head of the list is pinned here, so families may be added after it.
        QCOMPARE(families.mid(0, 3), (QStringList{QStringLiteral("Segoe UI"), QStringLiteral("Microsoft YaHei UI"),
                                                  QStringLiteral("Microsoft YaHei")}));
#ifndef Q_OS_WIN
        QCOMPARE(families.last(), QStringLiteral("Noto Sans CJK SC"));
#endif
        QWidget root;
        useDesktopWorkspaceTheme(&root);
        QCOMPARE(root.font().families(), families);
    }

    // Controls inside a workspace page take its shapes: buttons 38 high
    // (filled ones too), chips 13 px with the selected colour, dialog titles
    // 20 px bold.
    void controlsInAWorkspace()
    {
        // The app's theme goes on the window and the workspace theme on the inner root, so the
        // controls are checked with the second laid over the first.
        QWidget window;
        MyTheme::apply(&window, ThemeMode::light);
        auto *root = new QWidget(&window);
        auto *layout = new QVBoxLayout(root);
        auto *outlined = new QPushButton(QStringLiteral("x"), root);
        auto *filled = new QPushButton(QStringLiteral("x"), root);
        filled->setProperty("filled", true);
        auto *chip = new QPushButton(QStringLiteral("chip"), root);
        chip->setProperty("chip", true);
        chip->setCheckable(true);
        CustomAlertDialog::Setup setup;
        // The label is kept in its own variable because setup is moved into the dialog, and its
        // members should not be read after that.
        auto *title = new QLabel(QStringLiteral("Title"));
        setup.title = title;
        setup.content = new QLabel(QStringLiteral("Body"));
        auto *dialog = new CustomAlertDialog(std::move(setup), root);
        for (QWidget *w : {static_cast<QWidget *>(outlined), static_cast<QWidget *>(filled), static_cast<QWidget *>(chip),
                           static_cast<QWidget *>(dialog)})
            layout->addWidget(w);
        useDesktopWorkspaceTheme(root);
        window.resize(400, 400);
        window.show();
        // Fonts and size hints given by a style are only dependable once the widgets are polished,
        // which happens on showing.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (QPushButton *button : {outlined, filled}) {
            QVERIFY2(button->sizeHint().height() >= 38, qPrintable(QString::number(button->sizeHint().height())));
            QVERIFY(button->sizeHint().width() >= 64);
        }
        // Both could pass the minimum of 38 and still differ, which would leave a row of mixed
        // buttons uneven.
        QCOMPARE(outlined->sizeHint().height(), filled->sizeHint().height());
        QCOMPARE(chip->font().pixelSize(), 13);
        QCOMPARE(title->font().pixelSize(), 20);
        QCOMPARE(title->font().weight(), QFont::Bold);

        const QColor surface = WorkspaceColorScheme::lightScheme().surface;
        const QColor selected = WorkspaceColorScheme::lightScheme().primaryContainer;
        // Half way across and 3 px down the sample reads the chip's fill, above the letters of its
        // label.
        const QPoint middle(chip->width() / 2, 3);
        QVERIFY(wsNear(chip->grab().toImage().pixelColor(middle), surface));
        chip->setChecked(true);
        QVERIFY(wsNear(chip->grab().toImage().pixelColor(middle), selected));
    }

    // An unticked box shows its outline on the page and a ticked one is filled,
    // in both themes: the base style drew both in the page's own colours.
    void checkBoxesShowTheirBox_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void checkBoxesShowTheirBox()
    {
        QFETCH(bool, dark);
        QWidget window;
        MyTheme::apply(&window, dark ? ThemeMode::dark : ThemeMode::light);
        auto *root = new QWidget(&window);
        auto *layout = new QVBoxLayout(root);
        auto *box = new QCheckBox(QStringLiteral("Stay signed in"), root);
        layout->addWidget(box);
        useDesktopWorkspaceTheme(root);
        window.resize(300, 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const WorkspaceColorScheme &scheme = dark ? WorkspaceColorScheme::darkScheme() : WorkspaceColorScheme::lightScheme();
        QStyleOptionButton option;
        option.initFrom(box);
        // Asking the style for the indicator keeps the search off the label text and free of fixed
        // positions.
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        // An empty rectangle would let the last check pass for nothing, since it would then ask
        // for 0 >= 0 pixels.
        QVERIFY(!indicator.isEmpty());
        // Grabs the box afresh on each call, so the second count sees the ticked state. QRect's
        // bottom and right are inclusive, hence the <= in the loops, and the wide tolerance of 24
        // also takes in softened edge pixels.
        const auto count = [&](const QColor &colour) {
            const QImage image = box->grab().toImage();
            int n = 0;
            for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
                for (int x = indicator.left(); x <= indicator.right(); ++x)
                    n += wsNear(image.pixelColor(x, y), colour, 24);
            }
            return n;
        };
        QVERIFY2(count(scheme.onSurfaceVariant) >= 12, "the empty box has no visible outline");
        box->setChecked(true);
        // A third of the area leaves room for the tick and rounded corners: an 18 by 18 indicator
        // would need 108 of its 324 pixels.
        QVERIFY2(count(scheme.primary) >= indicator.width() * indicator.height() / 3, "the ticked box is not filled");
    }

    void headerWithoutMenu()
    {
        DesktopWorkspacePageHeader header(QStringLiteral("Title"), QStringLiteral("Subtitle"));
        header.resize(500, header.heightForWidth(500));
        QVERIFY(!header.menu());
        // Only the title column: title, 5 px, subtitle.
        QCOMPARE(header.findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size(), 1);
        QCOMPARE(header.heightForWidth(500),
                 header.titleLabel()->sizeHint().height() + 5 + header.subtitleLabel()->sizeHint().height());

        auto *menu = new QPushButton(QStringLiteral("menu"));
        // A fixed size makes the menu's place in the header predictable to the pixel.
        menu->setFixedSize(120, 40);
        QWidget host;
        auto *withMenu = new DesktopWorkspacePageHeader(QStringLiteral("Title"), QStringLiteral("Subtitle"), menu, &host);
        host.resize(600, 300);
        host.show();
        withMenu->setGeometry(0, 0, 500, withMenu->heightForWidth(500));
        // Delivers the pending layout requests, so the geometry read next is the final one.
        QCoreApplication::sendPostedEvents();
        // QRect::right() is x + width - 1, so a menu flush with the edge of a 500 px header ends
        // at 499.
        QCOMPARE(menu->geometry().right(), 499);
        // Too narrow for both: the menu wraps under the title.
        const int narrow = withMenu->titleLabel()->sizeHint().width();
        // The height is asked for again because wrapping makes the header taller at this width.
        withMenu->setGeometry(0, 0, narrow, withMenu->heightForWidth(narrow));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(menu->geometry().left(), 0);
        QVERIFY(menu->geometry().top() > withMenu->titleLabel()->height());
    }

    void brandMarkPaintsTheGradientAndADesktop()
    {
        DesktopWorkspaceBrandMark mark(42);
        QCOMPARE(mark.size(), QSize(42, 42));
        const QImage image = wsPainted(&mark);
        // The corner is cut by the 0.27 radius.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        // The radius is 0.27 * 42, about 11 px, so (8, 8) already lies inside the rounded corner.
        // The tolerance of 12 allows for the gradient having moved on a little between its ends
        // and the two sample points.
        QVERIFY(wsNear(image.pixelColor(8, 8), DesktopWorkspaceBrandMark::gradientStart(), 12));
        QVERIFY(wsNear(image.pixelColor(34, 34), DesktopWorkspaceBrandMark::gradientEnd(), 12));
        // The white desktop in the middle.
        int white = 0;
        for (int y = 12; y < 30; ++y)
            for (int x = 12; x < 30; ++x)
                white += image.pixelColor(x, y).lightness() > 240 ? 1 : 0;
        // The searched square has 18 * 18 = 324 pixels, and the drawing has to cover more than 60
        // of them in near white.
        QVERIFY(white > 60);
    }

    void backdropIconOnlyDecorates()
    {
        // Builds, paints and drops one backdrop per call, so the two pictures differ only by the
        // icon. The child count sits in a nested lambda because a failing QCOMPARE returns without
        // a value, which a lambda returning an image cannot do.
        auto paint = [](bool showIcon) {
            auto *child = new QLabel(QStringLiteral("text"));
            DesktopWorkspaceDeviceBackdrop backdrop(child, QMargins(10, 10, 10, 10), showIcon);
            backdrop.resize(300, 100);
            // The icon is painted: the only child a reader meets is the content.
            [&] { QCOMPARE(backdrop.findChildren<QWidget *>().size(), 1); }();
            return wsPainted(&backdrop);
        };
        const QImage plain = paint(false);
        const QImage icon = paint(true);
        QVERIFY(wsNear(plain.pixelColor(0, 0), DesktopWorkspaceDeviceBackdrop::gradientStart(), 12));
        // The faint desktop sits 10 from the right edge, cut at the top and bottom.
        int differs = 0;
        // The columns run from 176 to 288 in steps of 4, which gives 29 samples on the middle row.
        // More than five have to differ, so gaps inside the drawing do no harm.
        for (int x = 300 - 10 - 114; x < 290; x += 4)
            differs += plain.pixelColor(x, 50) != icon.pixelColor(x, 50) ? 1 : 0;
        QVERIFY(differs > 5);
        // Column 295 lies in the 10 px margin right of the icon, so it has to be identical in both
        // pictures from top to bottom.
        for (int y = 0; y < 100; y += 5)
            QCOMPARE(plain.pixelColor(295, y), icon.pixelColor(295, y));
    }
};

// The moc output is included after this line because the Q_OBJECT class is defined in a source
// file and not in a header.
TAVELIN_TEST(TstDesktopWorkspace)
#include "tst_desktop_workspace.moc"
