// The light and dark themes: the toolkit's palette and style sheet plus the
// app's two colour sets, and the theme-mode preference (light, dark or the
// system's brightness).
#pragma once

#include <QColor>
#include <QCoroTask>
#include <QPalette>
#include <QString>

#include <optional>

class QWidget;

namespace quillon {
class QuillonImpl;
}

namespace quillon::shell {

enum class ThemeMode { light, dark, system };
// "light", "dark" or "system".
QString themeModeShortName(ThemeMode mode);

// Colours used across pages.
struct ColorThemeExtension
{
    QColor windowBorder;
    QColor comboBorder;
    QColor toolbarBorder;
    QColor highlight;
    QColor dragIndicator;
    QColor toolbarShadow;
    QColor errorBannerBackground;
    QColor currentUser;
    QColor toastBackground;
    QColor toastText;
    QColor toolbarDivider;

    static ColorThemeExtension light();
    static ColorThemeExtension dark();
    // Each colour at fraction t between this set and other; this set
    // unchanged without other.
    ColorThemeExtension lerp(const ColorThemeExtension *other, double t) const;
    bool operator==(const ColorThemeExtension &) const = default;
};

// Colours of the tabbed window frame.
struct TabbarTheme
{
    QColor tabIconSelected;
    QColor tabIconUnselected;
    QColor tabTextSelected;
    QColor tabTextUnselected;
    QColor iconSelected;
    QColor iconUnselected;
    QColor tabDivider;
    QColor actionHover;
    QColor closeHover;
    QColor tabBackgroundSelected;

    static TabbarTheme light();
    static TabbarTheme dark();
    TabbarTheme lerp(const TabbarTheme *other, double t) const;
    bool operator==(const TabbarTheme &) const = default;
};

// Colour at fraction t from a to b, per ARGB channel.
QColor lerpColor(const QColor &a, const QColor &b, double t);

struct ThemeData
{
    bool dark = false;
    // The workspace look of the desktop pages (desktop_workspace.h).
    bool workspace = false;
    QColor scaffoldBackground;
    QColor dialogBackground;
    QColor cardColor;
    QColor hoverColor;
    QColor hintColor;
    QColor primary;
    QColor secondary;
    QColor error;
    QColor surface;
    QColor onSurface;
    QColor text;
    QColor tabLabel;
    // Dialogs: the background above, corner radius and border.
    int dialogRadius = 18;
    QColor dialogBorder;
    // Popup menus: background, border and corner radius.
    QColor menuBackground;
    QColor menuBorder;
    int menuRadius = 8;
    // Filled buttons.
    QColor filledButton;
    int buttonRadius = 8;
    // Thin dividers (under the title bar of the main window).
    QColor divider;
    // The mask under an open dialog.
    QColor dialogMask;
    QPalette palette;
    QString styleSheet;
    ColorThemeExtension color;
    TabbarTheme tabbar;
};

class MyTheme
{
public:
    static const ThemeData &lightTheme();
    static const ThemeData &darkTheme();

    // The theme applied to w's window (light when none was applied); inside
    // a workspace page its workspace form.
    static const ThemeData &of(const QWidget *w);
    static const ColorThemeExtension &color(const QWidget *w) { return of(w).color; }
    static const TabbarTheme &tabbar(const QWidget *w) { return of(w).tabbar; }

    // The stored local option "theme": "light", "dark", anything else the
    // system (case matters: "Dark" follows the system).
    static ThemeMode getThemeModePreference(const QString &storedTheme);
    static ThemeMode getThemeModePreference(QuillonImpl &bind);
    // The preference with the system resolved to its brightness.
    static ThemeMode currentThemeMode(ThemeMode preference);
    static ThemeMode currentThemeMode(QuillonImpl &bind) { return currentThemeMode(getThemeModePreference(bind)); }

    // Whether the system is dark. Qt 6.4 has no colour-scheme query: the
    // application's palette (which the themes never replace: they are set
    // per window) stands for the platform's. Tests override it.
    static bool systemIsDark();
    static void setSystemDarkOverride(std::optional<bool> dark);

    // Applies mode (system resolved now) to window and its children.
    static void apply(QWidget *window, ThemeMode mode);

    // Applies mode to window; in the main window (mainBind given) also
    // stores the local option "theme" (defaultOptionTheme for the system)
    // and tells the core, which tells the other windows.
    static QCoro::Task<void> changeDarkMode(QWidget *window, ThemeMode mode, QuillonImpl *mainBind = nullptr,
                                            QString defaultOptionTheme = {});

    // Installs the app's style over the platform's (tooltips after the
    // pointer rests 1.5 s). Once per process, before the first window.
    static void installAppStyle();

    // The system's window frame follows the preference; nothing to do on
    // Windows, where the frames are our own.
    static void updateSystemWindowTheme() {}
};

// Applies a theme text as the app-wide "theme" event carries it ("light",
// "dark", anything else the system) to window.
void applyThemeText(QWidget *window, const QString &themeText);

} // namespace quillon::shell
