/*
 * Turns snapshots of session state into drawing plans by plain arithmetic, without touching a
 * widget. ImagePaintInput::of copies the models' values; ImagePaint::plan then picks between
 * textures and a single image, and between a free and a scrolled area, relying on shownDisplays
 * and the scale helpers. The cursor functions stand apart: chooseCursor and desktopCursorScale
 * serve the system cursor, CursorPaint::place a painted one. Since the input is a copy, it has to
 * be read again after a model changes.
 */
#include "remote/image_paint.h"

#include "remote/remote_log.h"

#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/image_model.h"

#include <QtMath>

#include <cmath>

namespace quillon::remote {

ImagePaintInput ImagePaintInput::of(const session::FFI &ffi)
{
    ImagePaintInput input;
    const session::PeerInfo &pi = ffi.ffiModel->pi;
    input.platform = pi.platform;
    input.currentDisplay = pi.currentDisplay;
    input.displays = pi.displays;
    input.displaysRect = ffi.ffiModel->rect;
    input.useTextureRender = ffi.imageModel->useTextureRender();
    const session::CanvasModel &canvas = *ffi.canvasModel;
    input.x = canvas.x;
    input.y = canvas.y;
    input.scale = canvas.scale;
    input.size = canvas.size;
    input.viewStyle = canvas.viewStyle.style;
    input.scrollStyle = canvas.scrollStyle;
    input.overflow = canvas.imageOverflow.value();
    input.displayWidth = canvas.getDisplayWidth();
    input.displayHeight = canvas.getDisplayHeight();
    return input;
}

// An index outside displays gives an empty list rather than a failure, so callers must cope with
// nothing to show.
QList<int> ImagePaintInput::shownDisplays() const
{
    QList<int> shown;
    if (currentDisplay == -1) {
        for (int i = 0; i < displays.size(); ++i)
            shown.append(i);
    } else if (currentDisplay >= 0 && currentDisplay < displays.size()) {
        shown.append(currentDisplay);
    }
    return shown;
}

// The result often serves as a divisor, so the floor of 1 also rules out a division by zero.
double displayScaleAtLeastOne(double scale)
{
    return std::isnan(scale) || scale <= 1 ? 1.0 : scale;
}

CrossScrollLayout CrossScrollLayout::of(QSizeF layoutSize, QSizeF contentSize)
{
    CrossScrollLayout layout;
    layout.layoutSize = layoutSize;
    layout.contentSize = contentSize;
    // Each axis is decided alone: a 1000 by 600 layout with 800 by 900 content gets a left spacer
    // of 100 and a vertical scroll view.
    if (layoutSize.width() >= contentSize.width())
        layout.spacerLeft = static_cast<int>(layoutSize.width() - contentSize.width()) / 2;
    else
        layout.horizontalScroll = true;
    if (layoutSize.height() >= contentSize.height())
        layout.spacerTop = static_cast<int>(layoutSize.height() - contentSize.height()) / 2;
    else
        layout.verticalScroll = true;
    // The horizontal view sits inside the vertical one: its notifications
    // arrive one level deeper.
    layout.horizontalDepth = layout.horizontalScroll && layout.verticalScroll ? 1 : 0;
    layout.verticalDepth = 0;
    return layout;
}

QList<TexturePlacement> ImagePaint::buildPaintTextureRender(const ImagePaintInput &input, QPointF offset, double scale)
{
    QList<TexturePlacement> placed;
    if (!input.displaysRect)
        return placed;
    const QRect &rect = *input.displaysRect;
    const QList<int> shown = input.shownDisplays();
    for (int i = 0; i < shown.size(); ++i) {
        const session::Display &d = input.displays[shown[i]];
        // Places are scaled with the view but sizes with e: at scale 0.5 a Linux display 3840 wide
        // with scale 2 has e 0.25 and is drawn 960 wide, so a neighbour whose x is 1920 further
        // right starts exactly at its edge.
        const double e = input.scaleCorrected() ? scale / displayScaleAtLeastOne(d.scale) : scale;
        TexturePlacement placement;
        placement.textureIndex = input.currentDisplay == -1 ? i : input.currentDisplay;
        placement.display = shown[i];
        placement.rect = QRectF((d.x - rect.left()) * scale + offset.x(), (d.y - rect.top()) * scale + offset.y(), d.width * e, d.height * e);
        placed.append(placement);
    }
    return placed;
}

// Only the first shown display counts, since plan sends the view of all displays down the texture
// path.
double ImagePaint::rgbaPaintScale(const ImagePaintInput &input)
{
    const QList<int> shown = input.shownDisplays();
    if (input.scaleCorrected() && !shown.isEmpty())
        return input.scale / displayScaleAtLeastOne(input.displays[shown.first()].scale);
    return input.scale;
}

ImagePaint::Plan ImagePaint::plan(const ImagePaintInput &input)
{
    Plan plan;
    const double s = input.scale;
    const bool textures = input.useTextureRender || input.currentDisplay == -1;
    plan.oneToOne = input.viewStyle == QLatin1String("original");
    const double sPaint = rgbaPaintScale(input);
    if (!input.overflow || input.scrollStyle == session::ScrollStyle::scrollauto) {
        // Without a view area the kind stays empty, so there is nothing to draw.
        if (input.size.width() <= 0 || input.size.height() <= 0)
            return plan;
        plan.areaSize = input.size;
        if (textures) {
            if (!input.displaysRect)
                return plan;
            plan.kind = Kind::textures;
            plan.textures = buildPaintTextureRender(input, QPointF(input.x, input.y), s);
        } else {
            plan.kind = Kind::image;
            // Divided because the corner is given before scaling: x 100 at a scale of 0.5 is
            // stored as 200 and lands at 100 again.
            plan.imageOrigin = QPointF(input.x / sPaint, input.y / sPaint);
            plan.imageScale = sPaint;
        }
        return plan;
    }
    const QSizeF content(input.displayWidth * s, input.displayHeight * s);
    plan.scrolled = true;
    plan.areaSize = content;
    plan.scroll = CrossScrollLayout::of(input.size, content);
    if (textures) {
        if (!input.displaysRect)
            return plan;
        plan.kind = Kind::textures;
        // No canvas offset here, as the scroll views move the content.
        plan.textures = buildPaintTextureRender(input, QPointF(0, 0), s);
    } else {
        plan.kind = Kind::image;
        plan.imageScale = sPaint;
    }
    return plan;
}

CursorChoice chooseCursor(const CursorRegionInput &input)
{
    if (!input.cursorOverImage)
        return CursorChoice::beneath;
    // Tested before the keyboard permission, so a view without that permission shows no forbidden
    // sign over an embedded cursor.
    if (input.cursorEmbedded || input.relativeMouseMode)
        return CursorChoice::none;
    if (input.keyboardEnabled)
        return input.remoteCursorMoved ? CursorChoice::none : CursorChoice::peer;
    return CursorChoice::forbidden;
}

double cursorScaleForDisplay(const CursorScaleInput &input, double value)
{
    if (input.currentDisplay == -1 || !input.firstShownScale)
        return value;
    if (input.platform == QLatin1String("Mac OS"))
        return value * displayScaleAtLeastOne(*input.firstShownScale);
    if (input.platform == QLatin1String("Linux"))
        return value / displayScaleAtLeastOne(*input.firstShownScale);
    return value;
}

double desktopCursorScale(const CursorScaleInput &input)
{
    const bool original = input.viewStyle == QLatin1String("original");
    const bool fitted = input.viewStyle == QLatin1String("adaptive") || input.viewStyle == QLatin1String("custom");
    if (!input.zoomCursor && input.platform == QLatin1String("Mac OS") && fitted)
        return input.devicePixelRatio;
    if (input.platform == QLatin1String("Linux") && input.currentDisplay == -1) {
        // A view scale of 0.5, a cursor display scale of 2 and a pixel ratio of 1.5 give 0.375.
        if (input.zoomCursor && !original)
            return input.scale / input.cursorDisplayScale * input.devicePixelRatio;
        return 1 / input.cursorDisplayScale;
    }
    if (input.zoomCursor && !original)
        return cursorScaleForDisplay(input, input.scale) * input.devicePixelRatio;
    // The view scale is left out here: a single Linux display of scale 2 gives 0.5.
    return cursorScaleForDisplay(input, 1);
}

QRectF CursorPlacement::rectFor(QSize size) const
{
    // The corner is cut toward zero before scaling, so at scale 2 an origin of (10.7, -3.2) is
    // painted at (20, -6).
    const QPointF corner(std::trunc(origin.x()), std::trunc(origin.y()));
    return QRectF(corner * scale, QSizeF(size) * scale);
}

std::optional<CursorPlacement> CursorPaint::place(const CursorPaintInput &input)
{
    double c = input.canvasOffset.x();
    double d = input.canvasOffset.y();
    const double s = input.scale;
    if (input.viewStyle == QLatin1String("original") && input.scrollStyle == session::ScrollStyle::scrollbar) {
        if (!input.displaysRect) {
            qCWarning(lcRemote) << "unreachable! The displays rect is null.";
            return std::nullopt;
        }
        // A negative offset is replaced by one worked out from the scroll fraction: 1920 wide at
        // scale 1 with a fraction of 0.25 gives -480.
        if (c < 0)
            c = -(input.displaysRect->width() * s) * input.scrollXFraction;
        if (d < 0)
            d = -(input.displaysRect->height() * s) * input.scrollYFraction;
    }
    const QPointF peer = input.cursor - input.displayOrigin - input.hotSpot;
    CursorPlacement placement;
    if (input.zoomCursor || input.viewStyle == QLatin1String("original")) {
        // The image is scaled with the view.
        placement.scale = s;
        // Divided by s because rectFor multiplies the origin by it: peer x 100 with c 50 at 0.5
        // gives 200, painted at 100.
        placement.origin = QPointF(peer.x() + c / s, peer.y() + d / s);
    } else {
        // The image keeps its size; its place follows the view.
        placement.scale = 1;
        placement.origin = QPointF(peer.x() * s + c, peer.y() * s + d);
    }
    return placement;
}

} // namespace quillon::remote
