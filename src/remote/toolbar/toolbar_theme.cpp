/*
 * Supplies the toolbar's border and divider colours, looked up from the theme for a given widget,
 * and builds the menu panel style and a bordered frame from them.
 */
#include "remote/toolbar/toolbar_theme.h"

#include "ui/my_theme.h"

#include <QFrame>
#include <QVBoxLayout>

namespace quillon::remote {

QColor ToolbarTheme::borderColor(const QWidget *context)
{
    return shell::MyTheme::color(context).toolbarBorder;
}

QColor ToolbarTheme::dividerColor(const QWidget *context)
{
    return shell::MyTheme::color(context).toolbarDivider;
}

shell::PopupMenuStyle ToolbarTheme::defaultMenuStyle(const QWidget *context)
{
    return shell::PopupMenuStyle{menuBorderRadius, menuPadding, borderColor(context)};
}

QString ToolbarTheme::defaultMenuButtonStyle()
{
    return QStringLiteral("background: transparent; border: none; padding: 0px;");
}

// Returns a frame without a parent, so the caller must place or delete it. The layout makes child
// a child of the frame.
QWidget *ToolbarTheme::borderWrapper(const QWidget *context, QWidget *child, int radius)
{
    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("toolbarBorderWrapper"));
    // The object name in the selector keeps the border off the widgets inside, and HexArgb
    // preserves the colour's alpha.
    frame->setStyleSheet(QStringLiteral("#toolbarBorderWrapper { border: 1px solid %1; border-radius: %2px; }")
                             .arg(borderColor(context).name(QColor::HexArgb))
                             .arg(radius));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(child);
    return frame;
}

} // namespace quillon::remote
