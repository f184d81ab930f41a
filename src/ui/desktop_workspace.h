// The workspace look of the desktop pages: a light or dark theme with a
// purple accent, 11 px rounded controls 38 high, bordered surface panels on
// a tinted canvas, and the text styles, panel and page header that the
// home page (and later the settings and account pages) share.
#pragma once

#include "ui/my_theme.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace quillon::shell {

// The colour roles of the workspace theme.
struct WorkspaceColorScheme
{
    bool dark = false;
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor surface;
    QColor onSurface;
    QColor onSurfaceVariant; // body text, muted labels
    QColor outline;
    QColor outlineVariant;
    QColor canvas; // behind the panels

    static const WorkspaceColorScheme &lightScheme();
    static const WorkspaceColorScheme &darkScheme();
};

// The workspace theme derived from base; dark chooses the variant, none
// takes the base's brightness.
ThemeData desktopWorkspaceTheme(const ThemeData &base, std::optional<bool> dark = std::nullopt);
// The app's light or dark theme as a workspace theme, made once.
const ThemeData &workspaceThemeOf(bool dark);

// root and everything inside it follow the workspace theme derived from the
// theme of root's window, now and at every later change of it (MyTheme::of
// answers the workspace theme there).
void useDesktopWorkspaceTheme(QWidget *root);
bool isInDesktopWorkspace(const QWidget *widget);

// A text style: pixel size, weight, line height and colour.
struct WorkspaceTextStyle
{
    int pixelSize = 14;
    int weight = QFont::Normal;
    double lineHeight = 1.0;
    QColor color;

    // The given base font (its families kept) in this size and weight.
    QFont font(QFont base = QFont()) const;
    // Applies the font and the colour to a label.
    void applyTo(QLabel *label) const;
};

// The style getters of a context: the workspace theme around it.
namespace DesktopWorkspaceStyle {
const WorkspaceColorScheme &workspaceColors(const QWidget *context);
QColor workspaceCanvas(const QWidget *context);
// 14 px, line height 1.45, in the on-surface-variant colour.
WorkspaceTextStyle workspaceBody(const QWidget *context);
// 18 px, bold, on-surface.
WorkspaceTextStyle workspaceSection(const QWidget *context);
// 29 px, bold, on-surface.
WorkspaceTextStyle workspaceHeading(const QWidget *context);
} // namespace DesktopWorkspaceStyle

// A rounded (13), bordered surface panel around one child with the given
// inner spacing.
class DesktopWorkspacePanel : public QWidget
{
    Q_OBJECT

public:
    explicit DesktopWorkspacePanel(QWidget *child, QMargins padding = QMargins(18, 18, 18, 18), QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }

    static constexpr int kRadius = 13;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_child;
};

// The heading of a workspace page: the title (heading style, read as a
// header by screen readers), 5 below it the subtitle (body style), and an
// optional menu button at the far end, which wraps under the title when
// the row is too narrow for both.
class DesktopWorkspacePageHeader : public QWidget
{
    Q_OBJECT

public:
    DesktopWorkspacePageHeader(const QString &title, const QString &subtitle, QWidget *menu = nullptr, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    QWidget *menu() const { return m_menu; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyStyle();
    void place(int width);
    QSize titleBlockSize(int width) const;

    QWidget *m_titleBlock;
    QLabel *m_title;
    QLabel *m_subtitle;
    QWidget *m_menu;
};

} // namespace quillon::shell
