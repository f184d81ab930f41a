// The touch view of a cloud desktop: the screen fitted into the view and
// zoomable up to six times, a bar of zoom buttons under it, and the pointers
// of fingers, a pen or a mouse turned into remote clicks, drags, pointer
// moves and wheel turns, directly on the picture or as a trackpad over a
// drawn arrow.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMouseEvent;
class QTabletEvent;
class QToolButton;
class QTouchEvent;

namespace quillon::engine {
class Engine;
}
namespace quillon::input {
class GestureClock;
class GestureTimer;
} // namespace quillon::input

namespace quillon::cloud {

// Where the picture lies in the view and where the trackpad cursor is; pure
// arithmetic, without a widget.
struct ViewportGeometry
{
    static constexpr double kMinZoom = 1;
    static constexpr double kMaxZoom = 6;

    QSizeF remote; // remote pixels
    QSizeF view; // logical pixels
    QPointF anchor{0.5, 0.5}; // the picture point at the view's centre, as fractions
    double zoom = 1; // 1 is fitted
    std::optional<QPointF> cursor; // none: the remote screen's centre

    static QSizeF fittedSize(QSizeF remote, QSizeF view);
    // Centred where the view is larger than the frame on that axis, else held
    // so that no empty border shows.
    static double boundAxis(double view, double frame, double offset);
    static QPointF bound(QSizeF view, QSizeF frame, QPointF topLeft);

    QSizeF frameSize(double z) const { return fittedSize(remote, view) * z; }
    QSizeF frameSize() const { return frameSize(zoom); }
    QRectF frame() const;
    // The remote pixel under a local point: none off the picture unless clamped.
    std::optional<QPointF> pixel(QPointF local, bool clamp = false) const;
    QPointF cursorPosition() const;
    QPointF cursorOnScreen() const;
    // Moves the cursor by a local delta and, when zoomed, the picture after a
    // cursor that left the view. Returns the cursor.
    QPointF moveCursor(QPointF delta);
    // The picture point under focal moves under target at the new zoom.
    void zoomBetween(QPointF focal, QPointF target, double newZoom);
    void position(QPointF topLeft, double z);
    void stepZoom(double factor);
    void moveBy(QPointF delta);
};

// The actions take remote pixels; the page wires them to the session.
struct AccountDesktopViewportActions
{
    std::function<void(QPointF)> onTap;
    std::function<void(QPointF)> onSecondaryTap;
    std::function<void(QPointF)> onDragStart;
    std::function<void(QPointF)> onDragMove;
    std::function<void()> onDragEnd;
    std::function<void(QPointF)> onPointerMove;
    std::function<void(QPointF, int)> onScroll;
};

// The trackpad cursor: a fixed arrow painted once at the device pixel ratio.
class MouseArrowPainter : public QWidget
{
public:
    static constexpr QSize kSize{23, 27};
    static constexpr QPointF kTip{1.5, 1.5};
    explicit MouseArrowPainter(QWidget *parent = nullptr);
    // Puts the tip on the pixel that holds the point.
    void placeTip(QPointF point);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_pixmap;
};

class AccountDesktopViewport : public QWidget
{
    Q_OBJECT

public:
    enum class Gesture { pending, pan, drag, twoFinger, pinch, wheel, consumed };

    AccountDesktopViewport(engine::Engine &engine, AccountDesktopViewportActions actions, input::GestureClock &clock,
                           QList<QWidget *> barActions = {}, QWidget *parent = nullptr);
    ~AccountDesktopViewport() override;

    // The screen image is read when painting; call imageChanged after a tile.
    void setImageSource(std::function<const QImage &()> image);
    void imageChanged(QRect remoteArea = {});
    void setRemoteSize(QSize size);
    void setDragMode(bool on);
    void setTrackpad(bool on);
    void setCursorPlacing(bool on);
    void setShowBar(bool on);

    QSize remoteSize() const;
    bool trackpad() const { return m_trackpad; }
    const ViewportGeometry &geometryState() const { return m_geometry; }
    double zoom() const { return m_geometry.zoom; }
    QPointF cursor() const { return m_geometry.cursorPosition(); }
    Gesture gesture() const { return m_gesture; }
    // The surface that takes the pointers, above the bar.
    QWidget *area() const;
    MouseArrowPainter *arrow() const { return m_arrow; }
    QWidget *bar() const { return m_bar; }
    QToolButton *zoomOutButton() const { return m_zoomOut; }
    QToolButton *zoomTextButton() const { return m_zoomText; }
    QToolButton *zoomInButton() const { return m_zoomIn; }

    void stepZoom(double factor);
    void resetZoom();

private:
    class Area;
    friend class Area;
    enum class PointerKind { touch, mouse, pen };

    bool onTouch(QTouchEvent *event);
    void onMouse(QMouseEvent *event);
    void onTablet(QTabletEvent *event);
    void areaResized(QSizeF size);
    void paintArea(QPainter &painter);

    void onDown(int id, QPointF position, PointerKind kind, bool secondary);
    void onMove(int id, QPointF position);
    void onUp(int id, QPointF position);
    void onCancel(int id);
    void cancelGesture();
    void movePair(QPointF oldMid, double oldDistance, QPointF newMid, double newDistance);
    void scrollBy(double dy);
    void zoomBetween(QPointF focal, QPointF target, double newZoom);
    double tapSlop() const;
    bool absoluteTap() const;
    std::optional<std::pair<QPointF, double>> firstPair() const;
    void changed();
    void updateBar();

    engine::Engine &m_engine;
    AccountDesktopViewportActions m_actions;
    std::unique_ptr<input::GestureTimer> m_longPress;
    std::function<const QImage &()> m_image;
    Area *m_area = nullptr;
    MouseArrowPainter *m_arrow = nullptr;
    QWidget *m_bar = nullptr;
    QToolButton *m_zoomOut = nullptr;
    QToolButton *m_zoomText = nullptr;
    QToolButton *m_zoomIn = nullptr;

    ViewportGeometry m_geometry;
    bool m_dragMode = false;
    bool m_trackpad = false;
    bool m_cursorPlacing = false;
    QList<std::pair<int, QPointF>> m_pointers; // in the order they went down
    QPointF m_downPosition;
    struct Pair
    {
        QPointF mid;
        double distance = 0;
    };
    std::optional<Pair> m_pair;
    double m_scrollRemainder = 0;
    bool m_secondary = false;
    Gesture m_gesture = Gesture::consumed;
};

} // namespace quillon::cloud
