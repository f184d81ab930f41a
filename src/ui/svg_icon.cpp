/*
 * Draws the interface's icons from SVG text held in the code. shellIcon picks a drawing through
 * iconSource and hands it to renderSvg, which paints it on a transparent pixmap and then replaces
 * its colours with the wanted one. Only the shape and coverage of a drawing therefore matter, not
 * its black. Nothing is cached here: each call parses and draws again.
 */
#include "svg_icon.h"

#include <QPainter>
#include <QSvgRenderer>

namespace quillon::shell {

namespace {

// Bodies are drawn on a 24 by 24 grid with no background, because after tinting a filled
// background would become a solid block. Parts that must stay distinct need a transparent gap or
// hole between them, since they all end up in one colour.
QByteArray iconSource(ShellIcon icon)
{
    const char *body = "";
    // There is no default branch, so a compiler can warn when a new enumerator has no drawing.
    // Without a case the body stays empty.
    switch (icon) {
    case ShellIcon::Cancel:
        // The stroke is centred on the circle's line, so radius 10 with width 2 reaches from 1 to
        // 23 and stays within the grid. CheckCircle and Info use the same ring.
        body = "<circle cx='12' cy='12' r='10' fill='none' stroke='#000' stroke-width='2'/>"
               "<path d='M8 8 L16 16 M16 8 L8 16' stroke='#000' stroke-width='2' stroke-linecap='round'/>";
        break;
    case ShellIcon::Hourglass:
        // The outline is left open so that the filled triangle of sand stays visible inside it.
        body = "<path d='M6 2 H18 V6 L13.5 12 L18 18 V22 H6 V18 L10.5 12 L6 6 Z' fill='none' stroke='#000' "
               "stroke-width='2' stroke-linejoin='round'/><path d='M8 20 L12 15 L16 20 Z' fill='#000'/>";
        break;
    case ShellIcon::CheckCircle:
        // SVG fills an open path by default, so without fill='none' the tick would turn into a
        // solid triangle.
        body = "<circle cx='12' cy='12' r='10' fill='none' stroke='#000' stroke-width='2'/>"
               "<path d='M7 12.5 L10.5 16 L17 9' fill='none' stroke='#000' stroke-width='2.2' "
               "stroke-linecap='round' stroke-linejoin='round'/>";
        break;
    case ShellIcon::AdminShield:
        body = "<path d='M12 2 L20 5 V11 C20 16.5 16.6 20.7 12 22 C7.4 20.7 4 16.5 4 11 V5 Z' fill='#000'/>";
        break;
    case ShellIcon::Info:
        body = "<circle cx='12' cy='12' r='10' fill='none' stroke='#000' stroke-width='2'/>"
               "<rect x='11' y='10.5' width='2' height='7' fill='#000'/><circle cx='12' cy='7.5' r='1.3' fill='#000'/>";
        break;
    case ShellIcon::ArrowRight:
        // A chevron without a shaft; ExpandMore is the same kind of shape pointing down.
        body = "<path d='M9 5 L16 12 L9 19' fill='none' stroke='#000' stroke-width='2.2' stroke-linecap='round' "
               "stroke-linejoin='round'/>";
        break;
    case ShellIcon::Close:
        // The same cross as in Cancel but without the ring, so it can be larger: 6 to 18 instead
        // of 8 to 16.
        body = "<path d='M6 6 L18 18 M18 6 L6 18' stroke='#000' stroke-width='2.2' stroke-linecap='round'/>";
        break;
    case ShellIcon::Chat:
        body = "<path d='M4 4 H20 A2 2 0 0 1 22 6 V16 A2 2 0 0 1 20 18 H8 L4 22 V6 A2 2 0 0 1 4 4 Z' fill='#000'/>";
        break;
    case ShellIcon::ExpandMore:
        body = "<path d='M6 9 L12 15 L18 9' fill='none' stroke='#000' stroke-width='2.2' stroke-linecap='round' "
               "stroke-linejoin='round'/>";
        break;
    case ShellIcon::RemoteDesktop:
        // The post starts at y 17, which is the screen's lower edge (3 + 14), so stand and screen
        // join.
        body = "<rect x='2' y='3' width='20' height='14' rx='2' fill='none' stroke='#000' stroke-width='2'/>"
               "<path d='M8 21 H16 M12 17 V21' stroke='#000' stroke-width='2' stroke-linecap='round'/>";
        break;
    case ShellIcon::FileTransfer:
        body = "<path d='M2 6 A2 2 0 0 1 4 4 H9 L11 6 H20 A2 2 0 0 1 22 8 V18 A2 2 0 0 1 20 20 H4 A2 2 0 0 1 2 18 Z' "
               "fill='none' stroke='#000' stroke-width='2' stroke-linejoin='round'/>"
               "<path d='M8 13 H16 M13 10 L16 13 L13 16' fill='none' stroke='#000' stroke-width='2' stroke-linecap='round' "
               "stroke-linejoin='round'/>";
        break;
    case ShellIcon::ViewCamera:
        // The body ends at x 16 (2 + 14), just where the lens begins.
        body = "<rect x='2' y='6' width='14' height='12' rx='2' fill='none' stroke='#000' stroke-width='2'/>"
               "<path d='M16 10 L22 7 V17 L16 14 Z' fill='#000'/>";
        break;
    case ShellIcon::PortForward:
        // Two arrows in one path: each M lifts the pen, giving one to the right at y 8 and one to
        // the left at y 16.
        body = "<path d='M3 8 H19 M15 4 L19 8 L15 12 M21 16 H5 M9 12 L5 16 L9 20' fill='none' stroke='#000' "
               "stroke-width='2' stroke-linecap='round' stroke-linejoin='round'/>";
        break;
    case ShellIcon::Terminal:
        body = "<rect x='2' y='3' width='20' height='18' rx='2' fill='none' stroke='#000' stroke-width='2'/>"
               "<path d='M6 9 L10 12 L6 15 M12 16 H18' fill='none' stroke='#000' stroke-width='2' stroke-linecap='round' "
               "stroke-linejoin='round'/>";
        break;
    case ShellIcon::Import:
        // The tray is the same as in Export; only the arrow differs, its tip at y 14 here and at y
        // 3 there. Change both trays together to keep the pair alike.
        body = "<path d='M12 3 V14 M7 9 L12 14 L17 9' fill='none' stroke='#000' stroke-width='2' stroke-linecap='round' "
               "stroke-linejoin='round'/><path d='M4 15 V20 H20 V15' fill='none' stroke='#000' stroke-width='2' "
               "stroke-linecap='round' stroke-linejoin='round'/>";
        break;
    // Under the even-odd rule a point inside the mark lies within two outlines, the triangle and
    // the bar or dot, and an even count is left unfilled.
    case ShellIcon::Warning:
        // The mark is a hole, so that the tint keeps it.
        body = "<path fill-rule='evenodd' d='M12 2 L23 21 H1 Z M11 9 H13 V15 H11 Z M11 17 H13 V19 H11 Z' fill='#000'/>";
        break;
    case ShellIcon::Edit:
        body = "<path d='M4 20 L4.8 15.6 L15.6 4.8 A1.6 1.6 0 0 1 17.9 4.8 L19.2 6.1 A1.6 1.6 0 0 1 19.2 8.4 L8.4 19.2 Z' "
               "fill='none' stroke='#000' stroke-width='2' stroke-linejoin='round'/><path d='M13.5 7 L17 10.5' stroke='#000' "
               "stroke-width='2'/>";
        break;
    // The arc's flags "1 0" take the long way round, counter-clockwise: 315 degrees about (12,
    // 12), with the gap where the arrow head sits.
    case ShellIcon::Restore:
        // A circling arrow back to the start.
        body = "<path d='M5 12 A7 7 0 1 0 7.05 7.05' fill='none' stroke='#000' stroke-width='2' stroke-linecap='round'/>"
               "<path d='M3.5 3.5 V8.5 H8.5' fill='none' stroke='#000' stroke-width='2' stroke-linecap='round' "
               "stroke-linejoin='round'/>";
        break;
    case ShellIcon::Export:
        body = "<path d='M12 14 V3 M7 8 L12 3 L17 8' fill='none' stroke='#000' stroke-width='2' stroke-linecap='round' "
               "stroke-linejoin='round'/><path d='M4 15 V20 H20 V15' fill='none' stroke='#000' stroke-width='2' "
               "stroke-linecap='round' stroke-linejoin='round'/>";
        break;
    // The head takes two half-circle arcs, from y 6.5 to 11.5 and back with radius 2.5, because
    // SVG drops an arc whose start and end are the same point.
    case ShellIcon::AddressBook:
        // A bound book with a person on its cover; the person is a hole.
        body = "<path fill-rule='evenodd' d='M6 2 H19 A1 1 0 0 1 20 3 V21 A1 1 0 0 1 19 22 H6 A2 2 0 0 1 4 20 V4 A2 2 0 0 1 6 2 Z "
               "M12 6.5 A2.5 2.5 0 1 0 12 11.5 A2.5 2.5 0 1 0 12 6.5 Z M7.5 17 C7.5 14.5 9.5 13 12 13 C14.5 13 16.5 14.5 "
               "16.5 17 Z' fill='#000'/><path d='M2 7 H5 M2 12 H5 M2 17 H5' stroke='#000' stroke-width='1.6' "
               "stroke-linecap='round'/>";
        break;
    case ShellIcon::Delete:
        // The lid ends at y 7 and the can starts at 8.5; that gap is what separates them once both
        // have one colour.
        body = "<path d='M9 3 H15 L16 5 H20 V7 H4 V5 H8 Z' fill='#000'/>"
               "<path d='M6 8.5 H18 L17 20 A2 2 0 0 1 15 22 H9 A2 2 0 0 1 7 20 Z' fill='#000'/>";
        break;
    case ShellIcon::Key:
        // The ring's line reaches x 12 (7.5 + 4.5), where the shaft starts.
        body = "<circle cx='7.5' cy='12' r='4.5' fill='none' stroke='#000' stroke-width='2.4'/>"
               "<path d='M12 12 H22 M18.5 12 V16 M21 12 V15' fill='none' stroke='#000' stroke-width='2.4' "
               "stroke-linecap='round'/>";
        break;
    case ShellIcon::Done:
        body = "<path d='M5 12.5 L10 17.5 L19 7' fill='none' stroke='#000' stroke-width='2.4' stroke-linecap='round' "
               "stroke-linejoin='round'/>";
        break;
    // Only the top and left edges of the back sheet are drawn, as the front sheet is hollow and
    // would let the others show through.
    case ShellIcon::Copy:
        // Two sheets, the front one over the back one's corner.
        body = "<path d='M15 4 H6 A2 2 0 0 0 4 6 V16' fill='none' stroke='#000' stroke-width='2' stroke-linecap='round'/>"
               "<rect x='8' y='8' width='12' height='13' rx='2' fill='none' stroke='#000' stroke-width='2'/>";
        break;
    // The panes are holes by the even-odd rule, kept apart by bars one unit wide: x 11.5 to 12.5
    // and y 10 to 11.
    case ShellIcon::DesktopWindows:
        // A screen on its stand showing the four panes of a window.
        body = "<path fill-rule='evenodd' d='M3 3 H21 A1.5 1.5 0 0 1 22.5 4.5 V16.5 A1.5 1.5 0 0 1 21 18 H3 "
               "A1.5 1.5 0 0 1 1.5 16.5 V4.5 A1.5 1.5 0 0 1 3 3 Z M7.5 6 V10 H11.5 V5.4 Z M12.5 5.2 V10 H17 V4.6 Z "
               "M7.5 11 V15 L11.5 15.6 V11 Z M12.5 11 V15.8 L17 16.4 V11 Z' fill='#000'/>"
               "<path d='M8 21.5 H16' stroke='#000' stroke-width='2' stroke-linecap='round'/>";
        break;
    case ShellIcon::Account:
        body = "<circle cx='12' cy='8' r='4.2' fill='#000'/><path d='M3.5 21 C3.5 16 7.5 13.5 12 13.5 C16.5 13.5 20.5 16 "
               "20.5 21 Z' fill='#000'/>";
        break;
    case ShellIcon::OpenInNew:
        // The box is left open at its upper right corner, from (11, 5) to (19, 13), to make room
        // for the arrow.
        body = "<path d='M19 13 V19 A2 2 0 0 1 17 21 H5 A2 2 0 0 1 3 19 V7 A2 2 0 0 1 5 5 H11' fill='none' stroke='#000' "
               "stroke-width='2' stroke-linecap='round'/><path d='M14 3 H21 V10 M21 3 L11 13' fill='none' stroke='#000' "
               "stroke-width='2' stroke-linecap='round' stroke-linejoin='round'/>";
        break;
    // The outline spans y 1.5 to 20.5, so its middle is 11; the shift by 1 centres it on the grid.
    // The ring's hole is again two half arcs.
    case ShellIcon::Settings:
        // A cog: eight teeth around a ring.
        body = "<path fill-rule='evenodd' d='M10.2 1.5 H13.8 L14.4 4.4 L16.6 5.6 L19.4 4.6 L21.2 7.7 L19 9.7 V12.3 "
               "L21.2 14.3 L19.4 17.4 L16.6 16.4 L14.4 17.6 L13.8 20.5 H10.2 L9.6 17.6 L7.4 16.4 L4.6 17.4 L2.8 14.3 L5 12.3 "
               "V9.7 L2.8 7.7 L4.6 4.6 L7.4 5.6 L9.6 4.4 Z M12 7.5 A3.5 3.5 0 1 0 12 14.5 A3.5 3.5 0 1 0 12 7.5 Z' "
               "fill='#000' transform='translate(0 1)'/>";
        break;
    case ShellIcon::Refresh:
        // Flags "1 1" go the long way clockwise, the opposite turn to Restore.
        body = "<path d='M19.5 12 A7.5 7.5 0 1 1 16.9 6.3' fill='none' stroke='#000' stroke-width='2' stroke-linecap='round'/>"
               "<path d='M20 3.5 V8.5 H15' fill='none' stroke='#000' stroke-width='2' stroke-linecap='round' "
               "stroke-linejoin='round'/>";
        break;
    case ShellIcon::Search:
        // The handle starts about 7.1 units from the lens centre, inside the ring's outer edge at
        // 7.5, so the two touch.
        body = "<circle cx='10.5' cy='10.5' r='6.5' fill='none' stroke='#000' stroke-width='2'/>"
               "<path d='M15.5 15.5 L21 21' stroke='#000' stroke-width='2.2' stroke-linecap='round'/>";
        break;
    case ShellIcon::Link:
        body = "<path d='M10 14 L14 10' stroke='#000' stroke-width='2' stroke-linecap='round'/>"
               "<path d='M8.5 11.5 L6 14 A3.5 3.5 0 0 0 11 19 L13.5 16.5 M15.5 12.5 L18 10 A3.5 3.5 0 0 0 13 5 L10.5 7.5' "
               "fill='none' stroke='#000' stroke-width='2' stroke-linecap='round'/>";
        break;
    case ShellIcon::Install:
        // A solid bar under the arrow tells this icon from Import with its open tray.
        body = "<path d='M12 3 V14 M7.5 9.5 L12 14 L16.5 9.5' fill='none' stroke='#000' stroke-width='2' "
               "stroke-linecap='round' stroke-linejoin='round'/><rect x='3' y='17' width='18' height='4' rx='1.5' "
               "fill='#000'/>";
        break;
    }
    // The viewBox scales the 24 units to the drawn size: a stroke of 2 is 4 pixels wide at size 48
    // and 1 pixel at size 12.
    return QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>") + body + "</svg>";
}

} // namespace

QPixmap renderSvg(const QByteArray &svg, QSize size, std::optional<QColor> color)
{
    QPixmap pixmap(size);
    // A new pixmap has undefined content, and this clear background is also what a caller gets for
    // data that does not parse.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The drawing is stretched over the whole size, so a size with other proportions than the
    // viewBox distorts it.
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    if (color) {
        // Source-in takes the colour from the fill and multiplies its alpha by what is already
        // drawn, so it must follow the render. An edge pixel with alpha 128 keeps 128 under an
        // opaque colour, and empty pixels stay empty.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), *color);
    }
    return pixmap;
}

// The size is the side of a square in the pixmap's own pixels; no device pixel ratio is applied.
QPixmap shellIcon(ShellIcon icon, int size, const QColor &color)
{
    return renderSvg(iconSource(icon), QSize(size, size), color);
}

} // namespace quillon::shell
