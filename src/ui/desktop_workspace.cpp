/*
 * Lays a light or dark colour scheme over a base theme, as palette entries plus style rules
 * appended to the base sheet, and keeps marked root widgets on the variant that matches their
 * window. useDesktopWorkspaceTheme marks a root and hangs a WorkspaceScope on it, which applies
 * the cached theme again when style, palette, parent or visibility changes; isInDesktopWorkspace
 * looks for that mark up the parent chain. The panel and the page header take their colours from
 * the scheme for their context's brightness, while the brand mark and the device backdrop paint
 * fixed gradients.
 */
#include "ui/desktop_workspace.h"

#include "ui/svg_icon.h"

#include <QEvent>
#include <QLinearGradient>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStringList>
#include <QVBoxLayout>

namespace quillon::shell {

namespace {

// The first property marks a workspace root; the second remembers which brightness was last
// applied to it and is unset until then.
constexpr char kWorkspaceProperty[] = "tavelinWorkspaceTheme";
constexpr char kAppliedProperty[] = "tavelinWorkspaceApplied";

QColor workspaceArgb(quint32 value)
{
    // fromRgba takes the top byte as alpha. The QColor constructor for a QRgb ignores it, which
    // would turn 0x34CBD3FF opaque.
    return QColor::fromRgba(value);
}

QString workspaceCss(const QColor &c)
{
    // Alpha is written on the 0 to 255 scale that QColor::alpha uses, like the three colour parts.
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

WorkspaceColorScheme scheme(bool dark)
{
    WorkspaceColorScheme s;
    s.dark = dark;
    s.primary = workspaceArgb(dark ? 0xFFB8B1FF : 0xFF5949D6);
    s.onPrimary = dark ? workspaceArgb(0xFF25165B) : QColor(Qt::white);
    s.primaryContainer = workspaceArgb(dark ? 0xFF343C62 : 0xFFECEAFF);
    s.onPrimaryContainer = workspaceArgb(dark ? 0xFFF1F4FF : 0xFF19223B);
    s.surface = dark ? workspaceArgb(0xFF24304B) : QColor(Qt::white);
    // Copies a value set above, so onPrimaryContainer has to be assigned first; outlineVariant
    // depends on outline in the same way.
    s.onSurface = s.onPrimaryContainer;
    s.onSurfaceVariant = workspaceArgb(dark ? 0xFFB8C4E0 : 0xFF536078);
    s.outline = workspaceArgb(dark ? 0xFF3C4969 : 0xFFDFE5F1);
    s.outlineVariant = s.outline;
    s.canvas = workspaceArgb(dark ? 0xFF111626 : 0xFFF5F7FC);
    s.positiveText = workspaceArgb(dark ? 0xFF8DE9C6 : 0xFF106753);
    s.positiveContainer = workspaceArgb(dark ? 0xFF1B453B : 0xFFE0F5EE);
    return s;
}

QColor withAlphaOf(QColor color, double alpha)
{
    // color is a copy, so the scheme's own colour stays as it was.
    color.setAlphaF(alpha);
    return color;
}

// The families as a style sheet's font-family list.
QString fontFamilyList()
{
    // The names contain spaces, so they are quoted one by one before the commas go in.
    QStringList quoted;
    for (const QString &family : workspaceFontFamilies())
        quoted << QLatin1Char('"') + family + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

// What the workspace changes of the base style sheet; later rules win.
QString workspaceRules(const WorkspaceColorScheme &c)
{
    // Where two selectors weigh the same the later rule decides, so the order of these lines is
    // part of the result. A rule moved up or down can change the look of a state it does not
    // mention.
    QStringList rules;
    rules << QStringLiteral("QWidget { color: %1; }").arg(workspaceCss(c.onSurface));
    rules << QStringLiteral("QDialog { background-color: %1; }").arg(workspaceCss(c.surface));
    rules << QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QComboBox { background-color: %1; "
                            "border: 1px solid %2; border-radius: 11px; padding: 4px 10px; color: %3; }")
                 .arg(workspaceCss(c.surface), workspaceCss(c.outline), workspaceCss(c.onSurface));
    // The border grows by 1 px and the padding shrinks by 1 px, so the text does not shift on
    // focus: 1 + 4 and 2 + 3 both make 5 vertically, 1 + 10 and 2 + 9 both make 11 at the sides.
    rules << QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border: 2px solid %1; padding: 3px 9px; }")
                 .arg(workspaceCss(c.primary));
    // The height of 38 comes from 24 of content, 6 of padding above and below, and a 1 px border
    // on both edges: 24 + 12 + 2.
    rules << QStringLiteral("QPushButton { background-color: transparent; color: %1; border: 1px solid %2; border-radius: 11px; "
                            "padding: 6px 16px; min-height: 24px; min-width: 32px; font-size: 14px; }")
                 .arg(workspaceCss(c.onSurface), workspaceCss(c.outline));
    rules << QStringLiteral("QPushButton:hover { background-color: %1; }").arg(workspaceCss(c.primaryContainer));
    // Filled buttons keep a border of their own colour, so that both kinds are 38 high.
    rules << QStringLiteral("QPushButton:default, QPushButton[filled=\"true\"] { background-color: %1; color: %2; "
                            "border: 1px solid %1; }")
                 .arg(workspaceCss(c.primary), workspaceCss(c.onPrimary));
    // A factor below 100 makes lighter() darken, so filled buttons get a little darker under the
    // pointer in the dark scheme and lighter in the light one.
    rules << QStringLiteral("QPushButton:default:hover, QPushButton[filled=\"true\"]:hover { background-color: %1; }")
                 .arg(workspaceCss(c.primary.lighter(c.dark ? 90 : 115)));
    rules << QStringLiteral("QPushButton[flat=\"true\"] { background-color: transparent; border: none; color: %1; }")
                 .arg(workspaceCss(c.onSurfaceVariant));
    rules << QStringLiteral("QMenu { background-color: %1; border: 1px solid %2; border-radius: 11px; }")
                 .arg(workspaceCss(c.surface), workspaceCss(c.outline));
    rules << QStringLiteral("QMenu::item { color: %1; font-size: 14px; }").arg(workspaceCss(c.onSurface));
    rules << QStringLiteral("QCheckBox, QRadioButton { color: %1; }").arg(workspaceCss(c.onSurface));
    // The base style draws the box in the page's own colours, which leaves an
    // empty box invisible and a ticked one a bare tick.
    rules << QStringLiteral("QCheckBox::indicator { width: 11px; height: 11px; border: 2px solid %1; border-radius: 4px; "
                            "background-color: %2; }")
                 .arg(workspaceCss(c.onSurfaceVariant), workspaceCss(c.surface));
    rules << QStringLiteral("QCheckBox::indicator:checked { background-color: %1; border-color: %1; "
                            "image: url(:/assets/check_mark.svg); }")
                 .arg(workspaceCss(c.primary));
    // Indicators of disabled boxes in an opaque grey: a see-through border
    // shows its corners twice, dotted.
    const QColor fadedMark = QColor::fromRgbF(c.onSurface.redF() * 0.38 + c.surface.redF() * 0.62,
                                              c.onSurface.greenF() * 0.38 + c.surface.greenF() * 0.62,
                                              c.onSurface.blueF() * 0.38 + c.surface.blueF() * 0.62);
    // Has to come after the checked rule: both name one state, so the later one decides the border
    // of a box that is ticked and disabled. In the light scheme the grey's red part is 25 * 0.38 +
    // 255 * 0.62, about 168.
    rules << QStringLiteral("QCheckBox::indicator:disabled { border-color: %1; }").arg(workspaceCss(fadedMark));
    rules << QStringLiteral("QCheckBox::indicator:checked:disabled { background-color: %1; }").arg(workspaceCss(fadedMark));
    // Radios likewise: a ring, and a dot inside it when chosen.
    const auto dot = [](const QColor &fill, const QColor &gap) {
        // The fill reaches 55 % of the radius and the gap colour starts at 62 %; the narrow blend
        // between them softens the dot's edge.
        return QStringLiteral("qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 %1, stop: 0.55 %1, "
                              "stop: 0.62 %2, stop: 1 %2)")
            .arg(workspaceCss(fill), workspaceCss(gap));
    };
    // 12 px of content and a 2 px border on both sides make 16 px, so a radius of 8 closes the
    // ring to a circle.
    rules << QStringLiteral("QRadioButton::indicator { width: 12px; height: 12px; border: 2px solid %1; border-radius: 8px; "
                            "background-color: %2; }")
                 .arg(workspaceCss(c.onSurfaceVariant), workspaceCss(c.surface));
    rules << QStringLiteral("QRadioButton::indicator:checked { border-color: %1; background: %2; }")
                 .arg(workspaceCss(c.primary), dot(c.primary, c.surface));
    rules << QStringLiteral("QRadioButton::indicator:disabled { border-color: %1; }").arg(workspaceCss(fadedMark));
    rules << QStringLiteral("QRadioButton::indicator:checked:disabled { background: %1; }")
                 .arg(dot(fadedMark, c.surface));
    // The drop-down part of a choice box inside its rounded field, without
    // the base style's box, which sat on the field's edge.
    rules << QStringLiteral("QComboBox { padding-right: 28px; }");
    // The 24 px wide part sits within the 28 px of right padding set above, which leaves 4 px
    // between it and the text.
    rules << QStringLiteral("QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 24px; "
                            "border: none; background: transparent; }");
    // The name without its suffix, because the disabled picture is found by adding to it:
    // combo_arrow_dark becomes combo_arrow_dark_disabled.svg.
    const QString arrow = c.dark ? QStringLiteral("combo_arrow_dark") : QStringLiteral("combo_arrow_light");
    rules << QStringLiteral("QComboBox::down-arrow { image: url(:/assets/%1.svg); width: 10px; height: 6px; }").arg(arrow);
    rules << QStringLiteral("QComboBox::down-arrow:disabled { image: url(:/assets/%1_disabled.svg); }").arg(arrow);
    rules << QStringLiteral("QTabBar::tab { color: %1; }").arg(workspaceCss(c.onSurfaceVariant));
    // Cards: surface, 11 px corners, outlined.
    rules << QStringLiteral("QFrame[card=\"true\"] { background-color: %1; border: 1px solid %2; border-radius: 11px; }")
                 .arg(workspaceCss(c.surface), workspaceCss(c.outline));
    // Dialog titles (CustomAlertDialog marks its title).
    rules << QStringLiteral("QLabel[dialogTitle=\"true\"], *[dialogTitle=\"true\"] QLabel { font-size: 20px; font-weight: 700; "
                            "color: %1; }")
                 .arg(workspaceCss(c.onSurface));
    // Chips: a checkable button with the chip property.
    rules << QStringLiteral("QPushButton[chip=\"true\"] { background-color: %1; color: %2; border: 1px solid %3; "
                            "border-radius: 8px; padding: 4px 12px; min-height: 22px; min-width: 0px; font-size: 13px; "
                            "font-family: %4; }")
                 .arg(workspaceCss(c.surface), workspaceCss(c.onSurface), workspaceCss(c.outline), fontFamilyList());
    // The chip rule above weighs as much as the plain hover rule and comes later, so a hovered
    // chip keeps its background. This rule names a state on top of the property and outweighs
    // both.
    rules << QStringLiteral("QPushButton[chip=\"true\"]:checked { background-color: %1; }").arg(workspaceCss(c.primaryContainer));
    // An alpha of 0.38 is written to the sheet as 97 of 255.
    rules << QStringLiteral("QPushButton[chip=\"true\"]:disabled { color: %1; }").arg(workspaceCss(withAlphaOf(c.onSurface, 0.38)));
    rules << QStringLiteral("QTabBar::tab:selected { color: %1; }").arg(workspaceCss(c.onSurface));
    rules << QStringLiteral("QToolTip { color: white; }");
    return rules.join(QLatin1Char('\n'));
}

const ThemeData &workspaceThemeFor(bool dark)
{
    // Both variants are built on the first call, whichever is asked for, and live until the
    // program ends. The returned references therefore stay valid, but a base theme that changes
    // later is not picked up.
    static const ThemeData light = desktopWorkspaceTheme(MyTheme::lightTheme(), false);
    static const ThemeData darkTheme = desktopWorkspaceTheme(MyTheme::darkTheme(), true);
    return dark ? darkTheme : light;
}

// Keeps a workspace root's style sheet on its window's brightness.
class WorkspaceScope : public QObject
{
public:
    // The root is the parent, so the scope is deleted together with it and m_root does not outlive
    // its widget.
    explicit WorkspaceScope(QWidget *root) : QObject(root), m_root(root)
    {
        root->setProperty(kWorkspaceProperty, true);
        root->setAutoFillBackground(false);
        QFont font = root->font();
        font.setFamilies(workspaceFontFamilies());
        root->setFont(font);
        root->installEventFilter(this);
        // Applies the theme right away, since a root that is already shown may get none of the
        // watched events soon.
        apply();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A new parent or a first show can put the root into a window of other brightness, so both
        // are watched along with style and palette changes. The filter returns false, which lets
        // the root handle the events itself.
        switch (event->type()) {
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::ParentChange:
        case QEvent::Show:
            if (watched == m_root)
                apply();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void apply()
    {
        // The brightness is asked of the window rather than the root, because the root carries the
        // palette and sheet set below. For a root that is itself a window the two are the same
        // widget.
        const QWidget *window = m_root->window();
        const bool dark = MyTheme::of(window).dark;
        const QVariant applied = m_root->property(kAppliedProperty);
        // An unset property has to count as different: toBool() would read it as false, equal to
        // light, and a light root would not get its theme at first.
        if (applied.isValid() && applied.toBool() == dark)
            return;
        // Recorded before the palette and the sheet are set. Both setters send change events that
        // come back through eventFilter into apply, which then finds the brightness unchanged and
        // returns; recorded afterwards, the calls would nest without end.
        m_root->setProperty(kAppliedProperty, dark);
        const ThemeData &theme = workspaceThemeFor(dark);
        m_root->setPalette(theme.palette);
        m_root->setStyleSheet(theme.styleSheet);
        m_root->update();
    }

    QWidget *m_root;
};

} // namespace

const WorkspaceColorScheme &WorkspaceColorScheme::lightScheme()
{
    static const WorkspaceColorScheme s = scheme(false);
    return s;
}

const WorkspaceColorScheme &WorkspaceColorScheme::darkScheme()
{
    static const WorkspaceColorScheme s = scheme(true);
    return s;
}

QStringList workspaceFontFamilies()
{
    // Listed in order of preference: a later family serves where an earlier one is not installed
    // or lacks a character. The extra family goes last, so it does not displace the others.
    QStringList families{QStringLiteral("Segoe UI"), QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei")};
#ifndef Q_OS_WIN
    families << QStringLiteral("Noto Sans CJK SC");
#endif
    return families;
}

ThemeData desktopWorkspaceTheme(const ThemeData &base, std::optional<bool> dark)
{
    // Without an explicit choice the base theme's own brightness decides.
    const bool isDark = dark.value_or(base.dark);
    const WorkspaceColorScheme &c = isDark ? WorkspaceColorScheme::darkScheme() : WorkspaceColorScheme::lightScheme();
    // Starts from a copy, so what is not set below keeps the base theme's value.
    ThemeData t = base;
    t.dark = isDark;
    t.workspace = true;
    t.scaffoldBackground = c.canvas;
    t.dialogBackground = c.surface;
    t.cardColor = c.surface;
    t.primary = c.primary;
    t.surface = c.surface;
    t.onSurface = c.onSurface;
    t.text = c.onSurface;
    t.tabLabel = c.onSurfaceVariant;
    t.dialogBorder = c.outline;
    t.menuBackground = c.surface;
    t.menuBorder = c.outline;
    t.menuRadius = 11;
    t.filledButton = c.primary;
    t.buttonRadius = 11;
    t.divider = c.outline;
    t.palette.setColor(QPalette::Window, c.canvas);
    t.palette.setColor(QPalette::WindowText, c.onSurface);
    t.palette.setColor(QPalette::Base, c.surface);
    t.palette.setColor(QPalette::Text, c.onSurface);
    t.palette.setColor(QPalette::ButtonText, c.onSurface);
    t.palette.setColor(QPalette::Highlight, c.primary);
    t.palette.setColor(QPalette::HighlightedText, c.onPrimary);
    t.palette.setColor(QPalette::Link, c.primary);
    // The base sheet goes first, so that the workspace rules win where selectors weigh the same.
    t.styleSheet = base.styleSheet + QLatin1Char('\n') + workspaceRules(c);
    return t;
}

const ThemeData &workspaceThemeOf(bool dark)
{
    return workspaceThemeFor(dark);
}

void useDesktopWorkspaceTheme(QWidget *root)
{
    // A root that is already marked is left alone, so repeated calls do not stack several scopes
    // and event filters on it.
    if (!root || root->property(kWorkspaceProperty).toBool())
        return;
    new WorkspaceScope(root);
}

bool isInDesktopWorkspace(const QWidget *widget)
{
    // The window itself is still tested before the walk stops. A dialog opened from a workspace
    // widget is a window of its own, so it does not count as inside unless it carries the mark
    // itself.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->property(kWorkspaceProperty).toBool())
            return true;
        if (w->isWindow())
            break;
    }
    return false;
}

QFont WorkspaceTextStyle::font(QFont base) const
{
    // Size and weight replace those of the base font, while its families stay, so a label keeps
    // the workspace fonts it inherited.
    base.setPixelSize(pixelSize);
    base.setWeight(QFont::Weight(weight));
    return base;
}

void WorkspaceTextStyle::applyTo(QLabel *label) const
{
    label->setFont(font(label->font()));
    // The colour also goes into the palette, where DesktopWorkspacePageHeader::changeEvent reads
    // it back to tell whether the title is out of date.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    // The theme's style sheet names every widget's text colour: the label's own wins.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(workspaceCss(color)));
}

namespace DesktopWorkspaceStyle {

const WorkspaceColorScheme &workspaceColors(const QWidget *context)
{
    // Picks by brightness alone, so a widget outside a workspace gets workspace colours too;
    // workspaceCanvas below follows the widget's actual theme instead.
    return MyTheme::of(context).dark ? WorkspaceColorScheme::darkScheme() : WorkspaceColorScheme::lightScheme();
}

QColor workspaceCanvas(const QWidget *context)
{
    return MyTheme::of(context).scaffoldBackground;
}

WorkspaceTextStyle workspaceBody(const QWidget *context)
{
    return workspaceBodyOf(workspaceColors(context));
}

WorkspaceTextStyle workspaceBodyOf(const WorkspaceColorScheme &c)
{
    // Both built-in schemes set onSurfaceVariant; the fallback serves a scheme passed in without
    // it.
    return {14, QFont::Normal, 1.45, c.onSurfaceVariant.isValid() ? c.onSurfaceVariant : c.onSurface};
}

WorkspaceTextStyle workspaceSection(const QWidget *context)
{
    return {18, QFont::Bold, 1.0, workspaceColors(context).onSurface};
}

WorkspaceTextStyle workspaceHeading(const QWidget *context)
{
    return {29, QFont::Bold, 1.0, workspaceColors(context).onSurface};
}

} // namespace DesktopWorkspaceStyle

// ---------------------------------------------------------------- panel

DesktopWorkspacePanel::DesktopWorkspacePanel(QWidget *child, QMargins padding, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
{
    setObjectName(QStringLiteral("DesktopWorkspacePanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    // Adding the child to the layout makes the panel its parent. Without a child the panel is an
    // empty card.
    if (child)
        layout->addWidget(child);
}

void DesktopWorkspacePanel::paintEvent(QPaintEvent *)
{
    const WorkspaceColorScheme &c = DesktopWorkspaceStyle::workspaceColors(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A 1 px pen is centred on its path, so the path runs half a pixel inside the edge. At a width
    // of 100 it goes from 0.5 to 99.5 and the outline covers the outermost pixels fully.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(shape, c.surface);
    painter.setPen(QPen(c.outlineVariant, 1));
    painter.drawPath(shape);
}

// ---------------------------------------------------------------- page header

namespace {

// The first gap lies between title and menu in one row, the second between them when the menu goes
// below. heightForWidth and place both use them and have to agree.
constexpr int kHeaderSpacing = 18;
constexpr int kHeaderRunSpacing = 12;
constexpr int kSubtitleGap = 5;

} // namespace

DesktopWorkspacePageHeader::DesktopWorkspacePageHeader(const QString &title, const QString &subtitle, QWidget *menu, QWidget *parent)
    : QWidget(parent)
    , m_titleBlock(new QWidget(this))
    , m_title(new QLabel(title, m_titleBlock))
    , m_subtitle(new QLabel(subtitle, m_titleBlock))
    , m_menu(menu)
{
    setObjectName(QStringLiteral("DesktopWorkspacePageHeader"));
    m_title->setObjectName(QStringLiteral("workspaceTitle"));
    m_subtitle->setObjectName(QStringLiteral("workspaceSubtitle"));
    // Plain text shows characters such as < as they are, instead of letting the label read them as
    // markup.
    m_title->setTextFormat(Qt::PlainText);
    m_subtitle->setTextFormat(Qt::PlainText);
    // Wrapping makes the height of the title block depend on its width, which is why the sizes
    // below are worked out from a given width.
    m_title->setWordWrap(true);
    m_subtitle->setWordWrap(true);
    // Screen readers announce the title as the page's heading.
    m_title->setAccessibleName(title);
    m_title->setAccessibleDescription(QStringLiteral("heading"));
    auto *column = new QVBoxLayout(m_titleBlock);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSubtitleGap);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    // The header becomes the menu's parent but gives it no layout; place() sets its position by
    // hand.
    if (m_menu)
        m_menu->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    applyStyle();
}

void DesktopWorkspacePageHeader::applyStyle()
{
    DesktopWorkspaceStyle::workspaceHeading(this).applyTo(m_title);
    DesktopWorkspaceStyle::workspaceBody(this).applyTo(m_subtitle);
}

void DesktopWorkspacePageHeader::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange) {
        // Restyles when the colour really differs, so style changes that keep the brightness cost
        // just this comparison.
        const QColor wanted = DesktopWorkspaceStyle::workspaceHeading(this).color;
        if (m_title->palette().color(QPalette::WindowText) != wanted)
            applyStyle();
    }
}

QSize DesktopWorkspacePageHeader::menuSize() const
{
    // The menu's own wish within the limits set on it.
    return m_menu->sizeHint().expandedTo(m_menu->minimumSize()).boundedTo(m_menu->maximumSize());
}

QSize DesktopWorkspacePageHeader::titleBlockSize(int width) const
{
    // A block that does not trade width for height falls back to the height of its size hint.
    const int h = m_titleBlock->hasHeightForWidth() ? m_titleBlock->heightForWidth(width) : m_titleBlock->sizeHint().height();
    return QSize(width, h);
}

int DesktopWorkspacePageHeader::heightForWidth(int width) const
{
    if (!m_menu)
        return titleBlockSize(width).height();
    const QSize menu = menuSize();
    const int titleNatural = m_titleBlock->sizeHint().width();
    // The same test as in place(), and the two have to stay alike or the height asked for will not
    // fit the arrangement. With a title 300 wide and a menu of 120 one row needs 438. At 500 the
    // title gets 362; at 400 the menu goes below and the height is the title's plus 12 plus the
    // menu's.
    if (titleNatural + kHeaderSpacing + menu.width() <= width)
        return qMax(titleBlockSize(width - kHeaderSpacing - menu.width()).height(), menu.height());
    return titleBlockSize(width).height() + kHeaderRunSpacing + menu.height();
}

QSize DesktopWorkspacePageHeader::sizeHint() const
{
    // Exactly the width at which title and menu still fit in one row, so the height that follows
    // is that of the single row.
    const int width = m_titleBlock->sizeHint().width() + (m_menu ? kHeaderSpacing + menuSize().width() : 0);
    return QSize(width, heightForWidth(width));
}

QSize DesktopWorkspacePageHeader::minimumSizeHint() const
{
    // A minimum width of 0 lets a layout squeeze the header past the point where the menu moves
    // below. The height follows the current width, taken as at least 1.
    return QSize(0, heightForWidth(qMax(1, width())));
}

bool DesktopWorkspacePageHeader::event(QEvent *event)
{
    // The menu's size changed (a new user name): place it again.
    if (event->type() == QEvent::LayoutRequest) {
        place(width());
        // A wider menu can turn one row into two, so the layout around the header has to ask for
        // its height again.
        updateGeometry();
    }
    return QWidget::event(event);
}

void DesktopWorkspacePageHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place(width());
}

void DesktopWorkspacePageHeader::place(int width)
{
    if (!m_menu) {
        m_titleBlock->setGeometry(0, 0, width, height());
        return;
    }
    const QSize menu = menuSize();
    const int titleNatural = m_titleBlock->sizeHint().width();
    if (titleNatural + kHeaderSpacing + menu.width() <= width) {
        const int titleWidth = width - kHeaderSpacing - menu.width();
        const int titleHeight = titleBlockSize(titleWidth).height();
        const int rowHeight = qMax(titleHeight, menu.height());
        // The lower of the two is centred on the taller: a title 60 high beside a menu of 40 gives
        // a row of 60, with the title at 0 and the menu at 10.
        m_titleBlock->setGeometry(0, (rowHeight - titleHeight) / 2, titleWidth, titleHeight);
        m_menu->setGeometry(width - menu.width(), (rowHeight - menu.height()) / 2, menu.width(), menu.height());
    } else {
        const int titleHeight = titleBlockSize(width).height();
        m_titleBlock->setGeometry(0, 0, width, titleHeight);
        m_menu->setGeometry(0, titleHeight + kHeaderRunSpacing, menu.width(), menu.height());
    }
}

// ---------------------------------------------------------------- brand mark

DesktopWorkspaceBrandMark::DesktopWorkspaceBrandMark(int size, QWidget *parent)
    : QWidget(parent)
    , m_size(qMax(1, size))
{
    setObjectName(QStringLiteral("DesktopWorkspaceBrandMark"));
    // m_size is at least 1, so a size of 0 or less still gives a mark that can be painted.
    setFixedSize(m_size, m_size);
    setAccessibleName(QStringLiteral("Tavelin"));
}

const QColor &DesktopWorkspaceBrandMark::gradientStart()
{
    static const QColor c = workspaceArgb(0xFF6C56E4);
    return c;
}

const QColor &DesktopWorkspaceBrandMark::gradientEnd()
{
    static const QColor c = workspaceArgb(0xFF5137BF);
    return c;
}

void DesktopWorkspaceBrandMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, m_size, m_size);
    QLinearGradient gradient(square.topLeft(), square.bottomRight());
    gradient.setColorAt(0, gradientStart());
    gradient.setColorAt(1, gradientEnd());
    QPainterPath shape;
    const qreal radius = 0.27 * m_size;
    shape.addRoundedRect(square, radius, radius);
    painter.fillPath(shape, gradient);
    // For a mark of 40 the icon is 22.8 rounded to 23, which leaves 8.5 on each side; the corner
    // radius is 10.8.
    const int icon = qRound(0.57 * m_size);
    const qreal dpr = devicePixelRatioF();
    // Drawn in device pixels and then tagged with the ratio, so it stays sharp: at a ratio of 2 an
    // icon of 23 is a pixmap of 46 that covers 23 units.
    QPixmap pixmap = shellIcon(ShellIcon::DesktopWindows, qMax(1, qRound(icon * dpr)), Qt::white);
    pixmap.setDevicePixelRatio(dpr);
    painter.drawPixmap(QPointF((m_size - icon) / 2.0, (m_size - icon) / 2.0), pixmap);
}

// ---------------------------------------------------------------- device backdrop

DesktopWorkspaceDeviceBackdrop::DesktopWorkspaceDeviceBackdrop(QWidget *child, QMargins padding, bool showIcon, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
    , m_showIcon(showIcon)
{
    setObjectName(QStringLiteral("DesktopWorkspaceDeviceBackdrop"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
}

void DesktopWorkspaceDeviceBackdrop::setCornerRadii(qreal topLeft, qreal topRight, qreal bottomRight, qreal bottomLeft)
{
    // Clockwise from the top left; paintEvent unpacks the array in this same order.
    m_radii[0] = topLeft;
    m_radii[1] = topRight;
    m_radii[2] = bottomRight;
    m_radii[3] = bottomLeft;
    update();
}

const QColor &DesktopWorkspaceDeviceBackdrop::gradientStart()
{
    static const QColor c = workspaceArgb(0xFF34377A);
    return c;
}

const QColor &DesktopWorkspaceDeviceBackdrop::gradientEnd()
{
    static const QColor c = workspaceArgb(0xFF222649);
    return c;
}

const QColor &DesktopWorkspaceDeviceBackdrop::iconColor()
{
    // The leading 0x34 is an alpha of 52 out of 255, about 20 %, so the gradient shows through the
    // icon.
    static const QColor c = workspaceArgb(0x34CBD3FF);
    return c;
}

const QColor &DesktopWorkspaceDeviceBackdrop::secondaryText()
{
    static const QColor c = workspaceArgb(0xFFDAE0F7);
    return c;
}

const QColor &DesktopWorkspaceDeviceBackdrop::largeIconColor()
{
    static const QColor c = workspaceArgb(0xFFB8C1FF);
    return c;
}

void DesktopWorkspaceDeviceBackdrop::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // As a QRectF the right edge is the true one: 200 for a width of 200, where QRect::right()
    // would give 199.
    const QRectF r(rect());
    const auto [tl, tr, br, bl] = m_radii;
    QPainterPath shape;
    // The outline runs clockwise from the end of the top left corner. Qt counts angles
    // counter-clockwise from three o'clock, so the sweeps are -90, and the arcs start where the
    // line before them ends. A radius of 0 leaves a square corner.
    shape.moveTo(r.left() + tl, r.top());
    shape.lineTo(r.right() - tr, r.top());
    shape.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    shape.lineTo(r.right(), r.bottom() - br);
    shape.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    shape.lineTo(r.left() + bl, r.bottom());
    shape.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    shape.lineTo(r.left(), r.top() + tl);
    shape.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    shape.closeSubpath();
    QLinearGradient gradient(r.topLeft(), r.bottomRight());
    gradient.setColorAt(0, gradientStart());
    gradient.setColorAt(1, gradientEnd());
    painter.fillPath(shape, gradient);
    if (!m_showIcon)
        return;
    // 10 from the right edge, reaching 12 beyond the top and the bottom:
    // centred on that span and cut off by the backdrop's shape.
    painter.setClipPath(shape);
    const qreal dpr = devicePixelRatioF();
    QPixmap pixmap = shellIcon(ShellIcon::DesktopWindows, qRound(kIconSize * dpr), iconColor());
    pixmap.setDevicePixelRatio(dpr);
    const qreal spanTop = -12;
    // The 12 added above and below cancel out: at a height of 100 the span runs from -12 to 112
    // and its middle is 50, the middle of the backdrop.
    const qreal spanHeight = r.height() + 24;
    painter.drawPixmap(QPointF(r.right() - 10 - kIconSize, spanTop + (spanHeight - kIconSize) / 2.0), pixmap);
}

} // namespace quillon::shell
