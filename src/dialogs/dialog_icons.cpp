/*
 * Builds an SVG document for the requested icon on a 24 by 24 grid and renders it in grey into a
 * QIcon at two sizes.
 */
#include "dialogs/dialog_icons.h"

#include "ui/svg_icon.h"

namespace quillon::dialogs {

namespace {

constexpr char kEyeOutline[] = "<path d='M2 12 C4.5 7 8 4.8 12 4.8 C16 4.8 19.5 7 22 12 C19.5 17 16 19.2 12 19.2 "
                               "C8 19.2 4.5 17 2 12 Z' fill='none' stroke='#000' stroke-width='2' "
                               "stroke-linejoin='round'/><circle cx='12' cy='12' r='3.2' fill='#000'/>";

// Each case supplies only the shapes; the shared svg element with its viewBox is wrapped around
// them at the end, so coordinates run from 0 to 24.
QByteArray iconSource(FieldIcon icon)
{
    QByteArray body;
    switch (icon) {
    case FieldIcon::lock:
        // The keyhole is a hole in the body, so the tint leaves it open.
        body = "<path d='M8 10 V7 A4 4 0 0 1 16 7 V10' fill='none' stroke='#000' stroke-width='2'/>"
               "<path fill-rule='evenodd' fill='#000' d='M7 10 H17 A2 2 0 0 1 19 12 V19 A2 2 0 0 1 17 21 H7 "
               "A2 2 0 0 1 5 19 V12 A2 2 0 0 1 7 10 Z M12 13.9 A1.6 1.6 0 1 0 12 17.1 A1.6 1.6 0 1 0 12 13.9 Z'/>";
        break;
    case FieldIcon::eye:
        body = kEyeOutline;
        break;
    case FieldIcon::eyeOff:
        body = QByteArray(kEyeOutline) + "<path d='M4 3 L20 21' stroke='#000' stroke-width='2' stroke-linecap='round'/>";
        break;
    case FieldIcon::refresh:
        // The arc starts at the right, (20, 12), and runs clockwise through 315 degrees to (17.66,
        // 6.34), since 12 + 8 * cos 45 is 17.66. The second path is the arrow head beside the
        // arc's end.
        body = "<path d='M20 12 A8 8 0 1 1 17.66 6.34' fill='none' stroke='#000' stroke-width='2' stroke-linecap='round'/>"
               "<path d='M20 3 V8 H15' fill='none' stroke='#000' stroke-width='2' stroke-linecap='round' "
               "stroke-linejoin='round'/>";
        break;
    case FieldIcon::account:
        body = "<circle cx='12' cy='8' r='4' fill='#000'/><path d='M4 20 C4 15.6 7.6 13.5 12 13.5 C16.4 13.5 20 15.6 20 20 Z' fill='#000'/>";
        break;
    case FieldIcon::email:
        body = "<rect x='3' y='5' width='18' height='14' rx='2' fill='none' stroke='#000' stroke-width='2'/>"
               "<path d='M4 7 L12 13 L20 7' fill='none' stroke='#000' stroke-width='2' stroke-linejoin='round'/>";
        break;
    }
    return QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>") + body + "</svg>";
}

} // namespace

QIcon fieldIcon(FieldIcon icon)
{
    const QColor grey = QColor::fromRgb(0x8A8A8A);
    QIcon result;
    // A QIcon picks among its pixmaps by size, so the 40 serves a 20 pixel icon on a
    // double-density screen without upscaling.
    for (int size : {20, 40})
        result.addPixmap(shell::renderSvg(iconSource(icon), QSize(size, size), grey));
    return result;
}

} // namespace quillon::dialogs
