// Draws a session's current image at the canvas offset and scale.
#pragma once

#include <QImage>
#include <QPointF>

class QPainter;

namespace quillon::session {

struct ImagePainter
{
    enum class FilterQuality { none, medium, high };

    // Borrowed for the paint: the model keeps the image.
    const QImage *image = nullptr;
    // The image's top-left corner before scaling.
    double x = 0;
    double y = 0;
    double scale = 1;

    void paint(QPainter &painter) const;

    static FilterQuality filterQuality(double scale);
    // The corner drawn at: each coordinate truncated toward zero.
    QPointF origin() const;
};

} // namespace quillon::session
