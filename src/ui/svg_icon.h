// Vector icons drawn through Qt Svg, tinted to one colour.
#pragma once

#include <QColor>
#include <QPixmap>

#include <optional>

namespace quillon::shell {

enum class ShellIcon {
    Cancel,
    Hourglass,
    CheckCircle,
    AdminShield,
    Info,
    ArrowRight,
    Close,
    Chat,
    ExpandMore,
    // The session window kinds.
    RemoteDesktop,
    FileTransfer,
    ViewCamera,
    PortForward,
    Terminal,
    // Importing from and exporting to the clipboard.
    Import,
    Export,
    Warning,
    // The address-book dialogs.
    AddressBook,
    Edit,
    Delete,
    Key,
    Done,
    // Putting values back as they were.
    Restore,
    // Text put on the clipboard.
    Copy,
    // The account workspace.
    DesktopWindows,
    Account,
    OpenInNew,
    Settings,
    Refresh,
    Search,
    Link,
    Install,
};

// Draws SVG data at size; with a colour the image is painted in that colour
// (source-in), without one as drawn. Bad data gives a transparent pixmap.
QPixmap renderSvg(const QByteArray &svg, QSize size, std::optional<QColor> color = std::nullopt);

QPixmap shellIcon(ShellIcon icon, int size, const QColor &color);

} // namespace quillon::shell
