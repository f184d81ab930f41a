#include "ui/desktop_workspace.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QVBoxLayout>

namespace quillon::shell {

namespace {

constexpr char kWorkspaceProperty[] = "tavelinWorkspaceTheme";
constexpr char kAppliedProperty[] = "tavelinWorkspaceApplied";

QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

WorkspaceColorScheme scheme(bool dark)
{
    WorkspaceColorScheme s;
    s.dark = dark;
    s.primary = argb(dark ? 0xFFB8B1FF : 0xFF5949D6);
    s.onPrimary = dark ? argb(0xFF25165B) : QColor(Qt::white);
    s.primaryContainer = argb(dark ? 0xFF343C62 : 0xFFECEAFF);
    s.onPrimaryContainer = argb(dark ? 0xFFF1F4FF : 0xFF19223B);
    s.surface = dark ? argb(0xFF24304B) : QColor(Qt::white);
    s.onSurface = s.onPrimaryContainer;
    s.onSurfaceVariant = argb(dark ? 0xFFB8C4E0 : 0xFF536078);
    s.outline = argb(dark ? 0xFF3C4969 : 0xFFDFE5F1);
    s.outlineVariant = s.outline;
    s.canvas = argb(dark ? 0xFF111626 : 0xFFF5F7FC);
    return s;
}

// What the workspace changes of the base style sheet; later rules win.
QString workspaceRules(const WorkspaceColorScheme &c)
{
    QStringList rules;
    rules << QStringLiteral("QWidget { color: %1; }").arg(css(c.onSurface));
    rules << QStringLiteral("QDialog { background-color: %1; }").arg(css(c.surface));
    rules << QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QComboBox { background-color: %1; "
                            "border: 1px solid %2; border-radius: 11px; padding: 4px 10px; color: %3; }")
                 .arg(css(c.surface), css(c.outline), css(c.onSurface));
    rules << QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border: 2px solid %1; padding: 3px 9px; }")
                 .arg(css(c.primary));
    rules << QStringLiteral("QPushButton { background-color: transparent; color: %1; border: 1px solid %2; border-radius: 11px; "
                            "padding: 6px 16px; min-height: 24px; min-width: 32px; font-size: 14px; }")
                 .arg(css(c.onSurface), css(c.outline));
    rules << QStringLiteral("QPushButton:hover { background-color: %1; }").arg(css(c.primaryContainer));
    rules << QStringLiteral("QPushButton:default, QPushButton[filled=\"true\"] { background-color: %1; color: %2; border: none; }")
                 .arg(css(c.primary), css(c.onPrimary));
    rules << QStringLiteral("QPushButton:default:hover, QPushButton[filled=\"true\"]:hover { background-color: %1; }")
                 .arg(css(c.primary.lighter(c.dark ? 90 : 115)));
    rules << QStringLiteral("QPushButton[flat=\"true\"] { background-color: transparent; border: none; color: %1; }")
                 .arg(css(c.onSurfaceVariant));
    rules << QStringLiteral("QMenu { background-color: %1; border: 1px solid %2; border-radius: 11px; }")
                 .arg(css(c.surface), css(c.outline));
    rules << QStringLiteral("QCheckBox, QRadioButton { color: %1; }").arg(css(c.onSurface));
    rules << QStringLiteral("QTabBar::tab { color: %1; }").arg(css(c.onSurfaceVariant));
    rules << QStringLiteral("QTabBar::tab:selected { color: %1; }").arg(css(c.onSurface));
    rules << QStringLiteral("QToolTip { color: white; }");
    return rules.join(QLatin1Char('\n'));
}

const ThemeData &workspaceThemeFor(bool dark)
{
    static const ThemeData light = desktopWorkspaceTheme(MyTheme::lightTheme(), false);
    static const ThemeData darkTheme = desktopWorkspaceTheme(MyTheme::darkTheme(), true);
    return dark ? darkTheme : light;
}

// Keeps a workspace root's style sheet on its window's brightness.
class WorkspaceScope : public QObject
{
public:
    explicit WorkspaceScope(QWidget *root) : QObject(root), m_root(root)
    {
        root->setProperty(kWorkspaceProperty, true);
        root->setAutoFillBackground(false);
        QFont font = root->font();
        font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei")});
        root->setFont(font);
        root->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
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
        const QWidget *window = m_root->window();
        const bool dark = MyTheme::of(window).dark;
        const QVariant applied = m_root->property(kAppliedProperty);
        if (applied.isValid() && applied.toBool() == dark)
            return;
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

ThemeData desktopWorkspaceTheme(const ThemeData &base, std::optional<bool> dark)
{
    const bool isDark = dark.value_or(base.dark);
    const WorkspaceColorScheme &c = isDark ? WorkspaceColorScheme::darkScheme() : WorkspaceColorScheme::lightScheme();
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
    t.styleSheet = base.styleSheet + QLatin1Char('\n') + workspaceRules(c);
    return t;
}

const ThemeData &workspaceThemeOf(bool dark)
{
    return workspaceThemeFor(dark);
}

void useDesktopWorkspaceTheme(QWidget *root)
{
    if (!root || root->property(kWorkspaceProperty).toBool())
        return;
    new WorkspaceScope(root);
}

bool isInDesktopWorkspace(const QWidget *widget)
{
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
    base.setPixelSize(pixelSize);
    base.setWeight(QFont::Weight(weight));
    return base;
}

void WorkspaceTextStyle::applyTo(QLabel *label) const
{
    label->setFont(font(label->font()));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    // The theme's style sheet names every widget's text colour: the label's own wins.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(css(color)));
}

namespace DesktopWorkspaceStyle {

const WorkspaceColorScheme &workspaceColors(const QWidget *context)
{
    return MyTheme::of(context).dark ? WorkspaceColorScheme::darkScheme() : WorkspaceColorScheme::lightScheme();
}

QColor workspaceCanvas(const QWidget *context)
{
    return MyTheme::of(context).scaffoldBackground;
}

WorkspaceTextStyle workspaceBody(const QWidget *context)
{
    const WorkspaceColorScheme &c = workspaceColors(context);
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
    if (child)
        layout->addWidget(child);
}

void DesktopWorkspacePanel::paintEvent(QPaintEvent *)
{
    const WorkspaceColorScheme &c = DesktopWorkspaceStyle::workspaceColors(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(shape, c.surface);
    painter.setPen(QPen(c.outlineVariant, 1));
    painter.drawPath(shape);
}

// ---------------------------------------------------------------- page header

namespace {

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
    m_title->setTextFormat(Qt::PlainText);
    m_subtitle->setTextFormat(Qt::PlainText);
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
        const QColor wanted = DesktopWorkspaceStyle::workspaceHeading(this).color;
        if (m_title->palette().color(QPalette::WindowText) != wanted)
            applyStyle();
    }
}

QSize DesktopWorkspacePageHeader::titleBlockSize(int width) const
{
    const int h = m_titleBlock->hasHeightForWidth() ? m_titleBlock->heightForWidth(width) : m_titleBlock->sizeHint().height();
    return QSize(width, h);
}

int DesktopWorkspacePageHeader::heightForWidth(int width) const
{
    if (!m_menu)
        return titleBlockSize(width).height();
    const QSize menu = m_menu->sizeHint();
    const int titleNatural = m_titleBlock->sizeHint().width();
    if (titleNatural + kHeaderSpacing + menu.width() <= width)
        return qMax(titleBlockSize(width - kHeaderSpacing - menu.width()).height(), menu.height());
    return titleBlockSize(width).height() + kHeaderRunSpacing + menu.height();
}

QSize DesktopWorkspacePageHeader::sizeHint() const
{
    const int width = m_titleBlock->sizeHint().width() + (m_menu ? kHeaderSpacing + m_menu->sizeHint().width() : 0);
    return QSize(width, heightForWidth(width));
}

QSize DesktopWorkspacePageHeader::minimumSizeHint() const
{
    return QSize(0, heightForWidth(qMax(1, width())));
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
    const QSize menu = m_menu->sizeHint();
    const int titleNatural = m_titleBlock->sizeHint().width();
    if (titleNatural + kHeaderSpacing + menu.width() <= width) {
        const int titleWidth = width - kHeaderSpacing - menu.width();
        const int titleHeight = titleBlockSize(titleWidth).height();
        const int rowHeight = qMax(titleHeight, menu.height());
        m_titleBlock->setGeometry(0, (rowHeight - titleHeight) / 2, titleWidth, titleHeight);
        m_menu->setGeometry(width - menu.width(), (rowHeight - menu.height()) / 2, menu.width(), menu.height());
    } else {
        const int titleHeight = titleBlockSize(width).height();
        m_titleBlock->setGeometry(0, 0, width, titleHeight);
        m_menu->setGeometry(0, titleHeight + kHeaderRunSpacing, menu.width(), menu.height());
    }
}

} // namespace quillon::shell
