// The workspace look of the desktop pages: a light or dark theme with a
// purple accent, 11 px rounded controls 38 high, bordered surface panels on
// a tinted canvas, and the text styles, panel, page header, brand mark and
// device backdrop that the home, settings and account pages share.
#pragma once

#include "ui/my_theme.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QStringList>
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
    // A state label that reports something good.
    QColor positiveText;
    QColor positiveContainer;

    static const WorkspaceColorScheme &lightScheme();
    static const WorkspaceColorScheme &darkScheme();
};

// The workspace theme derived from base; dark chooses the variant, none
// takes the base's brightness.
ThemeData desktopWorkspaceTheme(const ThemeData &base, std::optional<bool> dark = std::nullopt);
// The workspace's fonts in order: Segoe UI, the two YaHei faces of Windows
// and, elsewhere, a CJK face so that the Chinese texts render.
QStringList workspaceFontFamilies();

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
// 14 px, line height 1.45, in the on-surface-variant colour (on-surface
// when the scheme has none).
WorkspaceTextStyle workspaceBody(const QWidget *context);
WorkspaceTextStyle workspaceBodyOf(const WorkspaceColorScheme &scheme);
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
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyStyle();
    void place(int width);
    QSize titleBlockSize(int width) const;
    QSize menuSize() const;

    QWidget *m_titleBlock;
    QLabel *m_title;
    QLabel *m_subtitle;
    QWidget *m_menu;
};

// The product's mark: a rounded square of size in the brand gradient with a
// white desktop in its middle.
class DesktopWorkspaceBrandMark : public QWidget
{
    Q_OBJECT

public:
    explicit DesktopWorkspaceBrandMark(int size, QWidget *parent = nullptr);
    int markSize() const { return m_size; }

    static const QColor &gradientStart();
    static const QColor &gradientEnd();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_size;
};

// The dark blue backdrop of a device: the backdrop gradient behind child
// (with padding around it) and, with showIcon, a large faint desktop at the
// right edge that only decorates: it is painted, so screen readers never
// see it.
class DesktopWorkspaceDeviceBackdrop : public QWidget
{
    Q_OBJECT

public:
    DesktopWorkspaceDeviceBackdrop(QWidget *child, QMargins padding, bool showIcon, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    bool showsIcon() const { return m_showIcon; }
    // Rounds the given corners, where the backdrop meets a panel's edge.
    void setCornerRadii(qreal topLeft, qreal topRight, qreal bottomRight, qreal bottomLeft);

    static const QColor &gradientStart();
    static const QColor &gradientEnd();
    static const QColor &iconColor();   // the faint desktop
    static const QColor &secondaryText(); // lines under a white title
    static const QColor &largeIconColor(); // the desktop of the wide sign-in page
    static constexpr int kIconSize = 114;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_child;
    bool m_showIcon;
    qreal m_radii[4] = {0, 0, 0, 0};
};

} // namespace quillon::shell
