// Colours, sizes and panel styles shared by every control of the session
// toolbar and its menus.
#pragma once

#include "ui/popup_menu.h"

#include <QColor>
#include <QMargins>

class QWidget;

namespace quillon::remote {

struct ToolbarTheme
{
    // Active buttons and the hover of the handle strip's buttons.
    static constexpr QRgb accentRgb = 0xFF463BD6;
    static constexpr QRgb inactiveRgb = 0xFF424242;      // grey 800
    static constexpr QRgb hoverInactiveRgb = 0xFF303030; // grey 850
    static constexpr int dividerSpaceToAction = 8;
    static constexpr int menuBorderRadius = 5;
    static constexpr QMargins menuPadding{4, 12, 4, 12};

    static QColor accentColor() { return QColor::fromRgba(accentRgb); }
    static QColor inactiveColor() { return QColor::fromRgba(inactiveRgb); }
    static QColor hoverInactiveColor() { return QColor::fromRgba(hoverInactiveRgb); }

    static QColor borderColor(const QWidget *context);
    static QColor dividerColor(const QWidget *context);
    // A submenu panel: 1-px border, rounded by menuBorderRadius, menuPadding inside.
    static shell::PopupMenuStyle defaultMenuStyle(const QWidget *context);
    // Buttons that draw nothing of their own behind their content.
    static QString defaultMenuButtonStyle();
    // child inside a 1-px border of borderColor rounded by radius.
    static QWidget *borderWrapper(const QWidget *context, QWidget *child, int radius);
};

} // namespace quillon::remote
