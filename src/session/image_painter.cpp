/*
 * Paints a borrowed image at a truncated offset through a scaled painter, smoothing it unless the
 * scale is practically 1.
 */
#include "session/image_painter.h"

#include <QPainter>

#include <cmath>

namespace quillon::session {

ImagePainter::FilterQuality ImagePainter::filterQuality(double scale)
{
    // A scale such as 1.0005 counts as unscaled and is drawn without smoothing.
    if (std::abs(scale - 1) <= 0.001)
        return FilterQuality::none;
    return scale > 10 ? FilterQuality::high : FilterQuality::medium;
}

QPointF ImagePainter::origin() const
{
    return QPointF(std::trunc(x), std::trunc(y));
}

void ImagePainter::paint(QPainter &painter) const
{
    if (!image || image->isNull() || std::isnan(x) || std::isnan(y))
        return;
    painter.save();
    // Scaling comes first, so the offset is scaled too: x 10 at scale 2 lands at 20.
    painter.scale(scale, scale);
    // The raster engine has one smooth filter; it serves medium and high.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, filterQuality(scale) != FilterQuality::none);
    painter.drawImage(origin(), *image);
    painter.restore();
}

} // namespace quillon::session
