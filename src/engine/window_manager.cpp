/*
 * Holds the window rules that need no widget, as plain functions of their arguments: event names,
 * placement in an area and the title bar's build range. They keep no state, so they can be called
 * in any order.
 */
#include "window_manager.h"

namespace quillon::engine {

QString windowEventName(WindowEvent event)
{
    // There is no default case, so compilers that check enum switches can report a new event
    // without a name. A value outside the enum gives an empty string.
    switch (event) {
    case WindowEvent::focus: return QStringLiteral("focus");
    case WindowEvent::blur: return QStringLiteral("blur");
    case WindowEvent::maximize: return QStringLiteral("maximize");
    case WindowEvent::unmaximize: return QStringLiteral("unmaximize");
    case WindowEvent::minimize: return QStringLiteral("minimize");
    case WindowEvent::restore: return QStringLiteral("restore");
    case WindowEvent::move: return QStringLiteral("move");
    case WindowEvent::moved: return QStringLiteral("moved");
    case WindowEvent::resize: return QStringLiteral("resize");
    case WindowEvent::resized: return QStringLiteral("resized");
    case WindowEvent::enterFullScreen: return QStringLiteral("enter-full-screen");
    case WindowEvent::leaveFullScreen: return QStringLiteral("leave-full-screen");
    case WindowEvent::close: return QStringLiteral("close");
    }
    return {};
}

QRect alignedRect(const QRect &area, const QSize &size, WindowAlignment alignment)
{
    const int left = area.left();
    // Computed from the width, because QRect::right() is one less than left plus width. An 800x600
    // window in a 1920x1040 area at (0, 0) gets right 1120, bottom 440 and center (560, 220). A
    // window wider than the area gets a negative offset: 2000 wide gives right -80 and hCenter
    // -40.
    const int right = area.left() + area.width() - size.width();
    const int hCenter = area.left() + (area.width() - size.width()) / 2;
    const int top = area.top();
    const int bottom = area.top() + area.height() - size.height();
    const int vCenter = area.top() + (area.height() - size.height()) / 2;
    int x = hCenter;
    int y = vCenter;
    switch (alignment) {
    case WindowAlignment::topLeft: x = left; y = top; break;
    case WindowAlignment::topCenter: x = hCenter; y = top; break;
    case WindowAlignment::topRight: x = right; y = top; break;
    case WindowAlignment::centerLeft: x = left; y = vCenter; break;
    case WindowAlignment::center: break;
    case WindowAlignment::centerRight: x = right; y = vCenter; break;
    case WindowAlignment::bottomLeft: x = left; y = bottom; break;
    case WindowAlignment::bottomCenter: x = hCenter; y = bottom; break;
    case WindowAlignment::bottomRight: x = right; y = bottom; break;
    }
    return QRect(QPoint(x, y), size);
}

bool keepsSystemTitleBar(int windowsBuildNumber)
{
    // The lower bound is included and the upper one is not: 7601 and 9199 pass, 7600, 9200 and 0
    // do not.
    return windowsBuildNumber >= 7601 && windowsBuildNumber < 9200;
}

} // namespace quillon::engine
