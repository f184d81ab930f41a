#include "ui/tab_menu_panel.h"

#include "ui/my_theme.h"

#include <QPainter>

namespace quillon::shell {

void TabMenuPanel::paintEvent(QPaintEvent *)
{
    const ThemeData &theme = MyTheme::of(this);
    QPainter painter(this);
    painter.fillRect(rect(), theme.menuBackground);
    painter.setPen(QPen(theme.menuBorder, 1));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace quillon::shell
