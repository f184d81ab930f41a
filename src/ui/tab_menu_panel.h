// The panel a tab's context menu sits in.
#pragma once

#include "ui/menu_entry.h"

#include <QFrame>

namespace quillon::shell {

// A tab menu's panel in the theme's menu colours. NB: square: it is a
// window of its own, and without a compositor the corners a rounded panel
// leaves clear show black.
class TabMenuPanel : public QFrame
{
protected:
    void paintEvent(QPaintEvent *event) override;
};

// A tab's menu: entries on a TabMenuPanel named objectName, in the tab
// menus' sizes and accent; the entries take the colours of context's window
// (the panel's own when there is none).
TabMenuPanel *buildTabMenuPanel(const QString &objectName, const MenuEntries &entries, QWidget *context);

} // namespace quillon::shell
