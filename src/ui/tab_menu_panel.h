// The panel a tab's context menu sits in.
#pragma once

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

} // namespace quillon::shell
