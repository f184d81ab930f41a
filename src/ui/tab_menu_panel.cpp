/*
 * Builds the framed panel of a tab's context menu, stacking the menu's items from top to bottom
 * and painting background and border from the theme in force at each paint.
 */
#include "ui/tab_menu_panel.h"

#include "ui/my_theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace quillon::shell {

void TabMenuPanel::paintEvent(QPaintEvent *)
{
    const ThemeData &theme = MyTheme::of(this);
    QPainter painter(this);
    painter.fillRect(rect(), theme.menuBackground);
    painter.setPen(QPen(theme.menuBorder, 1));
    // A 1-pixel pen draws one pixel past the rect's size, so a width of 100 must become 99.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

TabMenuPanel *buildTabMenuPanel(const QString &objectName, const MenuEntries &entries, QWidget *context)
{
    MenuConfig config;
    config.accentColor = QColor::fromRgba(0xFF463BD6);
    config.itemHeight = 20;
    config.dividerHeight = 12;
    // Created without a parent, so the caller has to own it.
    auto *menu = new TabMenuPanel;
    menu->setObjectName(objectName);
    auto *layout = new QVBoxLayout(menu);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    for (QWidget *item : buildMenuItems(entries, context ? context : menu, config))
        layout->addWidget(item);
    return menu;
}

} // namespace quillon::shell
