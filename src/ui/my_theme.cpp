/*
 * Turns a single dark flag into a full set of colours, a palette and a style sheet, and puts them
 * on windows. The light and the dark set are each built once and shared by reference.
 * MyTheme::apply marks the window with a property that says which set it has; MyTheme::of finds
 * that mark again by going from a widget to its window and on to the window's owner. An
 * application-wide event filter uses the same walk to colour pop-ups and tooltips. A proxy style
 * adds a tooltip delay and a radio button mark.
 */
#include "my_theme.h"

#include "ui/desktop_workspace.h"

#include "bridge/quillon_impl.h"
#include "ui/ui_log.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QWidget>

namespace quillon::shell {

namespace {

// Holds a bool on each themed window: true for dark, false for light. A property that is missing,
// and so invalid, means the window was never themed, which the code below tells apart from light.
constexpr char kThemeProperty[] = "tavelinDarkTheme";
// Set on a pop-up's child whose palette came from its window's theme.
constexpr char kThemedPalette[] = "tavelinThemedPalette";

// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would drop: 0x73000000
// becomes black with alpha 115.
QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// One value shared by the whole process, returned by reference so that the same function serves
// reading and writing. Empty means that the system's palette decides.
std::optional<bool> &systemDarkOverride()
{
    static std::optional<bool> value;
    return value;
}

// Colours in style sheets keep their alpha.
QString css(const QColor &c)
{
    // Alpha is written on the scale 0 to 255 like the other channels: 0xAA463BD6 gives "rgba(70,
    // 59, 214, 170)".
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Reads the colours and the palette of t, so both must be filled in before the call. The order of
// the rules matters: where two selectors are equally specific, the later one wins.
QString styleSheetOf(const ThemeData &t)
{
    const QColor white = Qt::white;
    const QColor fieldFill = t.dark ? argb(0xFF24252B) : argb(0xFFEAE8FA);
    const QColor outlinedBg = t.dark ? argb(0xFF24252B) : argb(0xFFEAE8FA);
    const QColor outlinedText = t.dark ? withAlpha(white, 0.70) : withAlpha(Qt::black, 0.87);
    const QColor thumb = argb(0xFF9E9E9E);
    const QColor thumbHover = t.dark ? argb(0xFFE0E0E0) : argb(0xFF616161);
    const QColor thumbPressed = t.dark ? argb(0xFFF5F5F5) : argb(0xFF212121);
    const QColor menuBg = t.menuBackground;
    const QColor menuBorder = t.menuBorder;
    const QColor menuBar = t.dark ? argb(0xFF121212) : white;
    const QColor buttonLabel = argb(0xAA463BD6);
    QStringList rules;
    // NB: with a style sheet in force Qt no longer passes palette text
    // colours down reliably; the sheet names them.
    rules << QStringLiteral("QWidget { color: %1; }").arg(css(t.text));
    rules << QStringLiteral("QDialog { background-color: %1; }").arg(css(t.dialogBackground));
    rules << QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QComboBox { background-color: %1; "
                            "border: 1px solid %2; border-radius: 8px; padding: 4px 8px; color: %3; }")
                 .arg(css(fieldFill), css(t.dark ? fieldFill : argb(0xFFEAE8FA)), css(t.text));
    rules << QStringLiteral("QPushButton { background-color: %1; color: %2; border: %3; border-radius: 8px; "
                            "padding: 6px 16px; font-size: 16px; }")
                 .arg(css(outlinedBg), css(outlinedText),
                      t.dark ? QStringLiteral("0.5px solid %1").arg(css(withAlpha(white, 0.12))) : QStringLiteral("none"));
    // The filled property is what dialogButton sets. Qt reads such properties when it polishes the
    // widget, so changing one later has no effect until the widget is polished again.
    rules << QStringLiteral("QPushButton:default, QPushButton[filled=\"true\"] { background-color: %1; color: %2; border: none; }")
                 .arg(css(t.filledButton), css(white));
    rules << QStringLiteral("QPushButton:default:disabled, QPushButton[filled=\"true\"]:disabled { background-color: %1; "
                            "color: %2; }")
                 .arg(css(t.dark ? withAlpha(white, 0.10) : argb(0xFF463BD6)), css(withAlpha(white, 0.70)));
    // Stands after the filled rule, which is equally specific, so that a button which is both flat
    // and default looks flat.
    rules << QStringLiteral("QPushButton[flat=\"true\"] { background-color: transparent; border: none; border-radius: 18px; "
                            "color: %1; }")
                 .arg(css(t.dark ? withAlpha(white, 0.70) : buttonLabel));
    rules << QStringLiteral("QMenuBar { background-color: %1; }").arg(css(menuBar));
    // The radius is filled in by a call of its own because it is a number. build does not set
    // menuRadius, so it keeps the value ThemeData starts with.
    rules << QStringLiteral("QMenu { background-color: %1; border: 1px solid %2; border-radius: %3px; padding: 8px 0px; }")
                 .arg(css(menuBg), css(menuBorder))
                 .arg(t.menuRadius);
    rules << QStringLiteral("QMenu::item:selected { background-color: %1; }").arg(css(t.hoverColor));
    // A tooltip shows over the window that owns it, in its colours.
    rules << QStringLiteral("QToolTip { background-color: %1; color: %2; border: 1px solid %3; border-radius: 4px; padding: 4px 8px; }")
                 .arg(css(t.palette.color(QPalette::ToolTipBase)), css(t.palette.color(QPalette::ToolTipText)), css(t.menuBorder));
    // The bar is 10 wide and the handle's margin takes 4 of it. The radius of 3 is half of the
    // remaining 6, which gives the handle round ends.
    rules << QStringLiteral("QScrollBar:vertical { width: 10px; margin: 0px; background: transparent; }");
    rules << QStringLiteral("QScrollBar:horizontal { height: 10px; margin: 0px; background: transparent; }");
    // 6 thick, 4 from the edge.
    rules << QStringLiteral("QScrollBar::handle:vertical { background: %1; border-radius: 3px; margin: 0px 4px 0px 0px; "
                            "min-height: 24px; }")
                 .arg(css(thumb));
    rules << QStringLiteral("QScrollBar::handle:horizontal { background: %1; border-radius: 3px; margin: 0px 0px 4px 0px; "
                            "min-width: 24px; }")
                 .arg(css(thumb));
    rules << QStringLiteral("QScrollBar::handle:hover { background: %1; }").arg(css(thumbHover));
    // Follows the hover rule because a pressed handle is usually hovered as well, and the later
    // rule has to win.
    rules << QStringLiteral("QScrollBar::handle:pressed { background: %1; }").arg(css(thumbPressed));
    // Without the arrow buttons the handle can travel the full length of the bar.
    rules << QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }");
    rules << QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
    rules << QStringLiteral("QCheckBox, QRadioButton { color: %1; }").arg(css(t.text));
    rules << QStringLiteral("QTabBar::tab { color: %1; }").arg(css(t.tabLabel));
    return rules.join(QLatin1Char('\n'));
}

// Carries the theme's colours into palette roles, for painting that goes by the palette and not by
// the style sheet. The radio button mark in AppStyle, for one, takes its colour from Highlight.
QPalette paletteOf(const ThemeData &t)
{
    QPalette p;
    p.setColor(QPalette::Window, t.scaffoldBackground);
    p.setColor(QPalette::WindowText, t.text);
    p.setColor(QPalette::Base, t.dark ? argb(0xFF24252B) : Qt::white);
    p.setColor(QPalette::AlternateBase, t.cardColor);
    p.setColor(QPalette::Text, t.text);
    p.setColor(QPalette::Button, t.cardColor);
    p.setColor(QPalette::ButtonText, t.text);
    p.setColor(QPalette::BrightText, t.error);
    p.setColor(QPalette::Highlight, t.primary);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, t.primary);
    p.setColor(QPalette::ToolTipBase, t.dark ? argb(0xFF24252B) : argb(0xFF616161));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::PlaceholderText, t.hintColor);
    p.setColor(QPalette::Light, t.hoverColor);
    p.setColor(QPalette::Midlight, t.hoverColor);
    p.setColor(QPalette::Mid, t.dark ? argb(0xFF404040) : argb(0xFFCCCCCC));
    p.setColor(QPalette::Dark, t.dark ? argb(0xFF121212) : argb(0xFF9E9E9E));
    const QColor disabled = t.dark ? withAlpha(Qt::white, 0.38) : withAlpha(Qt::black, 0.38);
    // The two-argument setColor calls above write the disabled group as well, so these three have
    // to come after them or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return p;
}

// Fills the plain colours first and derives the rest from them, so the order counts: the dark
// menuBackground copies cardColor, and the palette and the style sheet at the end read nearly
// everything before them.
ThemeData build(bool dark)
{
    ThemeData t;
    t.dark = dark;
    const QColor white = Qt::white;
    if (dark) {
        t.scaffoldBackground = argb(0xFF18191E);
        t.dialogBackground = argb(0xFF18191E);
        t.cardColor = argb(0xFF24252B);
        t.hoverColor = argb(0xFF2D2E35);
        // The toolkit's default hint colour of a dark theme.
        t.hintColor = withAlpha(white, 0.60);
        t.error = argb(0xFFCF6679);
        t.surface = argb(0xFF121212);
        t.onSurface = white;
        t.text = white;
        t.tabLabel = withAlpha(white, 0.70);
        t.dialogBorder = argb(0xFF24252B);
        // Menus without a colour of their own take the card colour.
        t.menuBackground = t.cardColor;
        t.menuBorder = withAlpha(white, 0.24);
        t.divider = withAlpha(white, 0.12);
        // The mask is stronger here than in the light theme: alpha 115 of 255 is about 45 percent,
        // against 31, about 12 percent, below.
        t.dialogMask = argb(0x73000000);
        t.color = ColorThemeExtension::dark();
        t.tabbar = TabbarTheme::dark();
    } else {
        t.scaffoldBackground = argb(0xFFF5F6FC);
        t.dialogBackground = white;
        t.cardColor = argb(0xFFEAE8FA);
        t.hoverColor = argb(0xFFE0E0E0);
        t.hintColor = argb(0xFFAAAAAA);
        t.error = argb(0xFFB00020);
        t.surface = white;
        t.onSurface = Qt::black;
        t.text = withAlpha(Qt::black, 0.87);
        t.tabLabel = withAlpha(Qt::black, 0.87);
        t.dialogBorder = argb(0xFFEAE8FA);
        t.menuBackground = white;
        t.menuBorder = argb(0xFFECECEC);
        t.divider = withAlpha(Qt::black, 0.12);
        t.dialogMask = argb(0x1F000000);
        t.color = ColorThemeExtension::light();
        t.tabbar = TabbarTheme::light();
    }
    // The accent colours are the same in both themes.
    t.primary = argb(0xFF2196F3);
    t.secondary = argb(0xFF463BD6);
    t.filledButton = argb(0xFF463BD6);
    // Must come before the style sheet, whose tooltip rule takes its colours from this palette.
    t.palette = paletteOf(t);
    t.styleSheet = styleSheetOf(t);
    return t;
}

// What a pop-up or a tooltip (a window of its own) belongs to: its parent,
// or the widget a tooltip was shown for.
const QWidget *ownerOf(const QWidget *window)
{
    if (const QWidget *parent = window->parentWidget())
        return parent;
    // Qt sets this property on its tooltip label. When it is missing the cast gives null, which
    // callers take as having no owner.
    return qvariant_cast<QWidget *>(window->property("_q_stylesheet_parent"));
}

// The window whose theme w takes: its own, or the one its pop-up belongs to.
const QWidget *themeWindow(const QWidget *w)
{
    // Climbs from window to owner until it meets a marked one: a submenu leads to its menu, and
    // that to the main window. If none is marked, the last window reached is returned without a
    // mark, so a caller that needs a theme has to test the property itself. A null widget gives
    // null.
    const QWidget *window = w ? w->window() : nullptr;
    // The limit ends the walk even if owners should refer to each other in a circle.
    for (int hops = 0; window && hops < 8; ++hops) {
        if (window->property(kThemeProperty).isValid())
            return window;
        const QWidget *owner = ownerOf(window);
        if (!owner)
            break;
        window = owner->window();
    }
    return window;
}

// Pop-ups, menus and tooltips are windows of their own: the toolkit gives
// them its own light palette whatever the theme of the window they belong
// to. Each one takes that window's theme before it is first polished (the
// style sheet then adds its colours) and again when it shows after the
// theme changed.
class PopupThemeFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    // Sees the events of the whole application, so the cheap test of the event type comes first.
    // It returns false on each path: the filter only adds colours and never holds an event back.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Polish && type != QEvent::Show) || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        const Qt::WindowType kind = widget->windowType();
        if (!widget->isWindow() || (kind != Qt::Popup && kind != Qt::ToolTip))
            return false;
        const QWidget *owner = ownerOf(widget);
        const QWidget *themed = owner ? themeWindow(owner) : nullptr;
        // Without a themed owner the pop-up keeps the look it has, instead of being given the
        // light set by default.
        if (!themed || !themed->property(kThemeProperty).isValid())
            return false;
        const bool dark = themed->property(kThemeProperty).toBool();
        const QVariant before = widget->property(kThemeProperty);
        // A pop-up may be shown many times, so the work is skipped while its mark still agrees
        // with the owner. If the window went from light to dark since, the mark says false, dark
        // is true, and the colours are set again. Polish does not take this shortcut.
        if (type == QEvent::Show && before.isValid() && before.toBool() == dark)
            return false;
        const ThemeData &theme = dark ? MyTheme::darkTheme() : MyTheme::lightTheme();
        widget->setProperty(kThemeProperty, dark);
        widget->setPalette(theme.palette);
        // NB: a palette set on a window does not reach the children the
        // style sheet styles: each takes it, unless it has one of its own.
        const auto children = widget->findChildren<QWidget *>();
        for (QWidget *child : children) {
            // Calling setPalette sets WA_SetPalette, so after the first pass a child would look as
            // if it had a palette of its own. The mark tells the two cases apart: a child coloured
            // here is coloured again after a theme change, one with its own palette is left alone.
            if (!child->testAttribute(Qt::WA_SetPalette) || child->property(kThemedPalette).toBool()) {
                child->setPalette(theme.palette);
                child->setProperty(kThemedPalette, true);
            }
        }
        return false;
    }
};

void installPopupThemes()
{
    // apply calls this each time, and a second filter would only repeat the work. Without an
    // application the flag stays false, so a later call can still install the filter, which the
    // application then owns.
    static bool installed = false;
    if (installed || !qApp)
        return;
    installed = true;
    qApp->installEventFilter(new PopupThemeFilter(qApp));
}

// Given no base style, QProxyStyle wraps the application's default one, so whatever is not
// overridden here keeps the platform's look.
class AppStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const override
    {
        // In milliseconds: the pointer has to rest for one and a half seconds before a tooltip
        // appears.
        if (hint == SH_ToolTip_WakeUpDelay)
            return 1500;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        // The base style draws first, since the mark added below has to lie on top of it.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // The base style marks a checked radio in the text colour over a
        // light disc: with the dark theme's light text the mark vanishes, so
        // it gets the accent on top.
        if (element != PE_IndicatorRadioButton || !(option->state & State_On)
            || option->palette.text().color().lightness() < 160)
            return;
        // The painter belongs to the caller, who goes on drawing with it, so the hint, pen and
        // brush set here are undone at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(option->palette.highlight());
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        // For an indicator of 19 by 19 pixels the box is 18 wide, which gives a radius of 4.
        const double radius = qMin(box.width(), box.height()) / 4.5;
        painter->drawEllipse(box.center(), radius, radius);
        painter->restore();
    }
};

} // namespace

// These are also the words that getThemeModePreference reads back. The return after the switch
// covers a value outside the enum.
QString themeModeShortName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light: return QStringLiteral("light");
    case ThemeMode::dark: return QStringLiteral("dark");
    case ThemeMode::system: return QStringLiteral("system");
    }
    return QStringLiteral("system");
}

// Truncation turns the halfway point between 0 and 255 into 127, not 128. A t outside 0..1 is
// allowed: going from 0 to 200 with t = 2 gives 400, which is clamped to 255.
QColor lerpColor(const QColor &a, const QColor &b, double t)
{
    // Truncated per channel, as the toolkit's colour interpolation does.
    auto channel = [t](int x, int y) { return std::clamp(static_cast<int>(x + (y - x) * t), 0, 255); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()),
                  channel(a.alpha(), b.alpha()));
}

// The values are matched to the fields by position alone, in the order that lerp lists them: the
// ninth is toastBackground and the tenth toastText. A field added or moved in the struct must be
// followed here, in dark() and in lerp, or colours end up in the wrong place.
ColorThemeExtension ColorThemeExtension::light()
{
    return ColorThemeExtension{argb(0xFFCCCCCC), argb(0xFFBBBBBB), argb(0x42000000), argb(0xFFE5E5E5),
                               argb(0xFF424242), argb(0xFF000000), argb(0xFFFDEEEB), argb(0xFF4CAF50),
                               argb(0x99000000), argb(0xFFFFFFFF), argb(0x61000000)};
}

ColorThemeExtension ColorThemeExtension::dark()
{
    // The toast colours are the reverse of the light set: black text on translucent white.
    return ColorThemeExtension{argb(0xFF555555), argb(0xFFE5E5E5), argb(0x3DFFFFFF), argb(0xFF3F3F3F),
                               argb(0xFF9E9E9E), argb(0xFF9E9E9E), argb(0xFF470F2D), argb(0xFF69F0AE),
                               argb(0x99FFFFFF), argb(0xFF000000), argb(0x62FFFFFF)};
}

// With t = 0 the result equals this set, with t = 1 the other one. A null other leaves the colours
// unchanged, whatever t is.
ColorThemeExtension ColorThemeExtension::lerp(const ColorThemeExtension *other, double t) const
{
    if (!other)
        return *this;
    const auto &o = *other;
    return ColorThemeExtension{lerpColor(windowBorder, o.windowBorder, t),
                               lerpColor(comboBorder, o.comboBorder, t),
                               lerpColor(toolbarBorder, o.toolbarBorder, t),
                               lerpColor(highlight, o.highlight, t),
                               lerpColor(dragIndicator, o.dragIndicator, t),
                               lerpColor(toolbarShadow, o.toolbarShadow, t),
                               lerpColor(errorBannerBackground, o.errorBannerBackground, t),
                               lerpColor(currentUser, o.currentUser, t),
                               lerpColor(toastBackground, o.toastBackground, t),
                               lerpColor(toastText, o.toastText, t),
                               lerpColor(toolbarDivider, o.toolbarDivider, t)};
}

// Filled by position as well, in the order lerp uses, from tabIconSelected to
// tabBackgroundSelected.
TabbarTheme TabbarTheme::light()
{
    return TabbarTheme{argb(0xFF463BD6), argb(0xFFA2CBF1), argb(0xFF000000), argb(0xFF707070), argb(0xFF1A1A1A),
                       argb(0xFF606060), argb(0xFFEEEEEE), argb(0x8AFFFFFF), argb(0xFFFFFFFF), argb(0x8AFFFFFF)};
}

TabbarTheme TabbarTheme::dark()
{
    return TabbarTheme{argb(0xFF463BD6), argb(0xFF1E4162), argb(0xFFFFFFFF), argb(0xFFC0C0C0), argb(0xFFC0C0C0),
                       argb(0xFFFFFFFF), argb(0xFF404040), argb(0x42000000), argb(0xFF000000), argb(0x42000000)};
}

TabbarTheme TabbarTheme::lerp(const TabbarTheme *other, double t) const
{
    if (!other)
        return *this;
    const auto &o = *other;
    return TabbarTheme{lerpColor(tabIconSelected, o.tabIconSelected, t),
                       lerpColor(tabIconUnselected, o.tabIconUnselected, t),
                       lerpColor(tabTextSelected, o.tabTextSelected, t),
                       lerpColor(tabTextUnselected, o.tabTextUnselected, t),
                       lerpColor(iconSelected, o.iconSelected, t),
                       lerpColor(iconUnselected, o.iconUnselected, t),
                       lerpColor(tabDivider, o.tabDivider, t),
                       lerpColor(actionHover, o.actionHover, t),
                       lerpColor(closeHover, o.closeHover, t),
                       lerpColor(tabBackgroundSelected, o.tabBackgroundSelected, t)};
}

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. Changing the mode picks the other set and leaves this one as it is.
const ThemeData &MyTheme::lightTheme()
{
    static const ThemeData theme = build(false);
    return theme;
}

const ThemeData &MyTheme::darkTheme()
{
    static const ThemeData theme = build(true);
    return theme;
}

// A window without a mark counts as light, and so does a null widget. Widgets in the desktop
// workspace get that workspace's variant, still chosen by the mark of their window.
const ThemeData &MyTheme::of(const QWidget *w)
{
    const QWidget *window = themeWindow(w);
    const bool dark = window && window->property(kThemeProperty).toBool();
    if (w && isInDesktopWorkspace(w))
        return workspaceThemeOf(dark);
    return dark ? darkTheme() : lightTheme();
}

ThemeMode MyTheme::getThemeModePreference(const QString &storedTheme)
{
    if (storedTheme == QLatin1String("light"))
        return ThemeMode::light;
    if (storedTheme == QLatin1String("dark"))
        return ThemeMode::dark;
    // Text that is neither of the two words, including none at all, means following the system.
    return ThemeMode::system;
}

ThemeMode MyTheme::getThemeModePreference(QuillonImpl &bind)
{
    return getThemeModePreference(bind.mainGetLocalOption(QStringLiteral("theme")));
}

// The result is light or dark, never system, so apply can choose between two sets.
ThemeMode MyTheme::currentThemeMode(ThemeMode preference)
{
    if (preference != ThemeMode::system)
        return preference;
    return systemIsDark() ? ThemeMode::dark : ThemeMode::light;
}

bool MyTheme::systemIsDark()
{
    if (systemDarkOverride())
        return *systemDarkOverride();
    const QPalette palette = QGuiApplication::palette();
    // Dark when the background is darker than the text on it: a window lightness of 30 with text
    // at 255 is dark, equal values count as light. This asks the application's palette, while
    // apply sets palettes on single windows and so does not disturb the answer.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

// Only stores the value: windows that are already themed keep their colours until apply runs on
// them again.
void MyTheme::setSystemDarkOverride(std::optional<bool> dark)
{
    systemDarkOverride() = dark;
}

// Resolves the mode at the time of the call, so a window that follows the system needs another
// call when the system changes.
void MyTheme::apply(QWidget *window, ThemeMode mode)
{
    if (!window)
        return;
    installPopupThemes();
    // Under a style sheet, a child otherwise takes the toolkit's palette and
    // keeps it (set explicitly by the sheet's polish), so a later theme change
    // turned its text but not its background.
    QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles);
    const ThemeData &theme = currentThemeMode(mode) == ThemeMode::dark ? darkTheme() : lightTheme();
    // Set before the palette and the style sheet, because both send change events to the widgets,
    // and one that asks MyTheme::of while handling them must already find the new theme.
    window->setProperty(kThemeProperty, theme.dark);
    window->setPalette(theme.palette);
    window->setStyleSheet(theme.styleSheet);
    // Widgets that paint with the app's colour sets read them at paint time.
    window->update();
}

// Colours the window before the first suspension, so the change shows without waiting for storage.
// The window pointer is not used after that, but mainBind must stay alive until both awaits are
// done.
QCoro::Task<void> MyTheme::changeDarkMode(QWidget *window, ThemeMode mode, QuillonImpl *mainBind, QString defaultOptionTheme)
{
    apply(window, mode);
    if (!mainBind)
        co_return;
    // For dark, both calls below get "dark". For system, the stored option is defaultOptionTheme,
    // while mainChangeTheme still gets the word "system".
    const QString stored = mode == ThemeMode::system ? defaultOptionTheme : themeModeShortName(mode);
    // Awaited before mainChangeTheme, so the option has been handed over for storing by the time
    // the change is announced.
    co_await mainBind->mainSetLocalOption(QStringLiteral("theme"), stored);
    co_await mainBind->mainChangeTheme(themeModeShortName(mode));
    updateSystemWindowTheme();
}

void MyTheme::installAppStyle()
{
    // A proxy style already in place counts as installed, which makes further calls harmless.
    // QApplication takes ownership of the new style.
    if (!qobject_cast<QProxyStyle *>(QApplication::style()))
        QApplication::setStyle(new AppStyle);
}

// Takes the theme as stored text: "light" and "dark" are used as such and other text follows the
// system. Nothing is stored here, and a null window is ignored by apply.
void applyThemeText(QWidget *window, const QString &themeText)
{
    MyTheme::apply(window, MyTheme::getThemeModePreference(themeText));
}

} // namespace quillon::shell
