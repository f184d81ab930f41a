// Where the remote view draws the peer's displays and its cursor, worked out
// from the session's models without a window: the view widgets only follow
// these plans.
#pragma once

#include "session/canvas_model.h"
#include "session/peer_info.h"

#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace quillon::session {
class FFI;
}

namespace quillon::remote {

// What the drawing depends on, read from the session's models.
struct ImagePaintInput
{
    QString platform;
    // -1: all displays.
    int currentDisplay = 0;
    QList<session::Display> displays;
    // The rectangle bounding the shown displays, in the peer's desktop.
    std::optional<QRect> displaysRect;
    bool useTextureRender = false;
    double x = 0;
    double y = 0;
    double scale = 1;
    QSizeF size;
    QString viewStyle;
    session::ScrollStyle scrollStyle = session::ScrollStyle::scrollauto;
    bool overflow = false;
    int displayWidth = 1080;
    int displayHeight = 720;
    // A camera's picture: never corrected for a Linux display's scale.
    bool camera = false;

    static ImagePaintInput of(const session::FFI &ffi);
    // Index into displays of each shown display.
    QList<int> shownDisplays() const;
    bool isLinux() const { return platform == QLatin1String("Linux"); }
    // A Linux peer's frames come in physical pixels of a scaled display.
    bool scaleCorrected() const { return isLinux() && !camera; }
};

// A display scale of 1 or less, or not a number, counts as 1.
double displayScaleAtLeastOne(double scale);

// One display's texture: the texture model's index and where it lies in the
// painted area.
struct TexturePlacement
{
    int textureIndex = 0;
    int display = 0;
    QRectF rect;
};

// Centring spacers, or scroll views where the content is larger than the
// layout; the horizontal view lies inside the vertical one when both exist.
struct CrossScrollLayout
{
    QSizeF layoutSize;
    QSizeF contentSize;
    int spacerLeft = 0;
    int spacerTop = 0;
    bool horizontalScroll = false;
    bool verticalScroll = false;
    // The nesting depth of the scroll notifications each bar answers.
    int horizontalDepth = 0;
    int verticalDepth = 0;

    static CrossScrollLayout of(QSizeF layoutSize, QSizeF contentSize);
};

class ImagePaint
{
public:
    enum class Kind { empty, textures, image };

    struct Plan
    {
        Kind kind = Kind::empty;
        // Inside the cross scroll bars (the image does not fit and the
        // scroll style keeps scroll bars).
        bool scrolled = false;
        // The painted area: the view's size, or the scaled content's.
        QSizeF areaSize;
        // Textures drawn pixel for pixel: the view style is "original".
        bool oneToOne = false;
        QList<TexturePlacement> textures;
        // The image path: ImagePainter's corner (before scaling) and scale.
        QPointF imageOrigin;
        double imageScale = 1;
        CrossScrollLayout scroll;
    };

    static Plan plan(const ImagePaintInput &input);
    // The textures of the shown displays placed from offset, in an area of size.
    static QList<TexturePlacement> buildPaintTextureRender(const ImagePaintInput &input, QPointF offset, double scale);
    // The painting scale of the decoded image.
    static double rgbaPaintScale(const ImagePaintInput &input);
};

// The system cursor over the image.
enum class CursorChoice {
    beneath, // the pointer is not over the image: no choice of its own
    none,
    peer, // the peer's cursor shape
    forbidden,
};

struct CursorRegionInput
{
    bool cursorOverImage = true;
    bool cursorEmbedded = false;
    bool relativeMouseMode = false;
    bool keyboardEnabled = true;
    bool remoteCursorMoved = false;
};

CursorChoice chooseCursor(const CursorRegionInput &input);

// The factor by which the peer's cursor image is scaled for the system cursor.
struct CursorScaleInput
{
    bool zoomCursor = false;
    QString platform;
    QString viewStyle;
    int currentDisplay = 0;
    // Of the shown displays, the first one's scale (none when none is shown).
    std::optional<double> firstShownScale;
    double scale = 1;
    double devicePixelRatio = 1;
    // The scale of the display under the pointer (all displays of a Linux peer).
    double cursorDisplayScale = 1;
};

double desktopCursorScale(const CursorScaleInput &input);
double cursorScaleForDisplay(const CursorScaleInput &input, double value);

// Where the peer's cursor image is painted: ImagePainter's corner and scale.
struct CursorPaintInput
{
    QPointF cursor;
    QPointF displayOrigin;
    QPointF hotSpot;
    QPointF canvasOffset;
    double scale = 1;
    QString viewStyle;
    session::ScrollStyle scrollStyle = session::ScrollStyle::scrollauto;
    std::optional<QRect> displaysRect;
    double scrollXFraction = 0;
    double scrollYFraction = 0;
    bool zoomCursor = false;
};

struct CursorPlacement
{
    QPointF origin;
    double scale = 1;

    // The painted rectangle of an image of size.
    QRectF rectFor(QSize size) const;
};

class CursorPaint
{
public:
    // None (and a log line) when the scroll position cannot be placed.
    static std::optional<CursorPlacement> place(const CursorPaintInput &input);
};

} // namespace quillon::remote
