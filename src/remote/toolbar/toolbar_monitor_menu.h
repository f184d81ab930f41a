// Choosing the peer display a session shows: the display selector of the
// toolbar (a row of display buttons in the bar or a "Select Monitor" panel
// with a picture of the peer's display layout) and the two one-button
// display switches of the expanded bar and of the handle strip.
#pragma once

#include "remote/toolbar/toolbar_buttons.h"
#include "remote/toolbar/toolbar_docking.h"

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

namespace quillon::session {
class FFI;
struct Display;
} // namespace quillon::session

namespace quillon::remote {

// The step to the next display, from the display count and the current
// display (-1: all displays).
struct MonitorCycle
{
    int total = 0;
    int current = 0;

    bool inRange() const { return current >= 0 && current < total; }
    QString label() const;
    // "Switch display (2/3)" with the translated "Switch display".
    QString tooltip(const ToolbarMenuHooks &hooks) const;
    // None with fewer than two displays; from all displays, or from a
    // display outside the list, the cycle starts at the first one.
    std::optional<int> next() const;
};

// The picture of the peer's display layout, fitted to a 32-high area.
struct MonitorLayoutBox
{
    QRectF rect;
    int display = 0;
    double fontSize = 0;
};
struct MonitorLayout
{
    double scale = 0;  // from peer pixels to picture pixels
    double margin = 0; // around the displays
    QSizeF size;
    QList<MonitorLayoutBox> boxes;
};
// The picture is never wider than this (eight monitor icons side by side);
// each display's box is at least kMonitorLayoutMinBox on a side.
inline constexpr double kMonitorLayoutMaxWidth = 256;
inline constexpr double kMonitorLayoutMinBox = 2;
// None without displays or for a layout of no height.
std::optional<MonitorLayout> monitorLayout(const QList<session::Display> &displays);
// The picture with fill on the current display; null when there is no layout.
QPixmap monitorLayoutPicture(const QList<session::Display> &displays, int current, const QColor &fill);

// Whether a privacy mode the peer has on forbids switching displays.
bool monitorSwitchBlockedByPrivacy(const session::FFI &ffi);
// Whether the peer shows its displays in windows of their own.
bool showsDisplaysAsIndividualWindows(session::FFI &ffi);
// Shows a display: in a tab or window of its own when the user chose
// individual windows on a peer that supports them, else in this tab.
void showSessionDisplay(session::FFI &ffi, int display, bool updateCursorPos);
// The display switches' step.
void monitorCycleNext(session::FFI &ffi);

// The display selector; nullptr when the peer has fewer than two displays
// or privacy mode forbids switching. On a vertical edge it is turned a
// quarter turn so that its row runs along the bar.
QWidget *buildMonitorMenuControl(const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks,
                                 ToolbarEdge edge = ToolbarEdge::top);
// The display switch of the expanded bar; hides itself with fewer than two
// displays.
QWidget *buildMainMonitorSwitchControl(const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks);
// The display switch of the handle strip; getLocalOption reads the
// "allow-monitor-switch-*" options. Hidden unless both are on, the peer
// has more than one display and privacy mode allows switching.
QWidget *buildMinimizedMonitorSwitchControl(const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks,
                                            std::function<QString(const QString &)> getLocalOption);

} // namespace quillon::remote
