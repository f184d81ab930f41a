// A session's view transform: where the remote image lies in the view, how
// large a remote pixel is drawn, the view style that produced them, and the
// state of the view's scroll bars.
#pragma once

#include "session/change_notifier.h"

#include "engine/object_registry.h"

#include <QCoroTask>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QVector2D>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
} // namespace quillon

namespace quillon::session {

class FFI;

// The window a session's view lives in, as the canvas reads it; the page
// files one in its window's registry (absent: a window of 0 x 0 at ratio 1).
class ImplicitView
{
public:
    virtual ~ImplicitView() = default;
    // Logical pixels.
    virtual QSizeF windowSize() const = 0;
    virtual double devicePixelRatio() const = 0;
};

// A scroll bar as the canvas drives it; the view implements it.
class ScrollController
{
public:
    virtual ~ScrollController() = default;
    virtual bool attached() const = 0;
    // The extent before the visible part, and the largest such extent.
    virtual double position() const = 0;
    virtual double maximum() const = 0;
    // The visible extent.
    virtual double viewport() const = 0;
    virtual void jumpTo(double position) = 0;
};

enum class ScrollStyle { scrollbar, scrollauto, scrolledge };

// Exact, case-sensitive; throws std::invalid_argument naming the text.
ScrollStyle scrollStyleFromString(const QString &text);
QString scrollStyleToString(ScrollStyle style);

struct ViewStyle
{
    QString style;
    double width = 1080.0;
    double height = 720.0;
    int displayWidth = 1080;
    int displayHeight = 720;

    // Sizes count to the hundredth of a logical pixel.
    bool operator==(const ViewStyle &other) const;
    double scale() const;
};
size_t qHash(const ViewStyle &style, size_t seed = 0);

enum class EdgeScrollState { inactive, armed, active };

// Calls its tick handler once per drawn frame while started, with the time
// since it was started.
class FrameTicker
{
public:
    using Elapsed = std::chrono::microseconds;
    using TickHandler = std::function<void(Elapsed elapsed)>;

    virtual ~FrameTicker() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};
using FrameTickerFactory = std::function<std::unique_ptr<FrameTicker>(FrameTicker::TickHandler onTick)>;

// A ticker on a timer of the screen's frame interval.
std::unique_ptr<FrameTicker> makeTimerFrameTicker(FrameTicker::TickHandler onTick);

class CanvasModel;

// Keeps scrolling by a tenth of the last push per 1/60 s while the
// system cursor cannot be moved back.
class EdgeScrollFallbackState
{
public:
    EdgeScrollFallbackState(CanvasModel &canvas, const FrameTickerFactory &makeTicker);

    void start();
    void stop();
    bool isRunning() const { return m_ticker->isActive(); }
    void emitTick(FrameTicker::Elapsed elapsed);

    QVector2D velocity;

private:
    CanvasModel &m_canvas;
    std::unique_ptr<FrameTicker> m_ticker;
    FrameTicker::Elapsed m_lastTick{0};
    bool m_firstTick = true;
};

class CanvasModel : public ChangeNotifier, public std::enable_shared_from_this<CanvasModel>
{
public:
    CanvasModel(engine::Engine &engine, std::weak_ptr<FFI> parent, QString sessionId);

    // The peer id of the session shown.
    QString id;
    double x = 0;
    double y = 0;
    double scale = 1;
    double devicePixelRatio = 1;
    QSizeF size{0, 0};
    double scrollX = 0;
    double scrollY = 0;
    ScrollStyle scrollStyle = ScrollStyle::scrollauto;
    ViewStyle viewStyle;
    // The scaled image does not fit the view; written only on a change.
    engine::Observable<bool> imageOverflow{false};
    // Attached by the view when it shows scroll bars.
    ScrollController *horizontal = nullptr;
    ScrollController *vertical = nullptr;
    int edgeScrollEdgeThickness = 100;
    EdgeScrollState edgeScrollState = EdgeScrollState::inactive;
    // False for good after the main window could not move the cursor back once.
    bool _useBumpMouse = true;

    // Geometry.
    QSizeF getSize() const;
    void updateSize() { size = getSize(); }
    int getDisplayWidth() const;
    int getDisplayHeight() const;
    bool cursorEmbedded() const;
    double windowBorderWidth() const;
    int tabBarHeight() const;
    double leftToEdge() const { return windowBorderWidth(); }
    double rightToEdge() const { return windowBorderWidth(); }
    double topToEdge() const { return tabBarHeight() + windowBorderWidth(); }
    double bottomToEdge() const { return windowBorderWidth(); }

    // Reads the view style and recomputes the scale and a centred offset.
    QCoro::Task<void> updateViewStyle(bool refreshMousePos = true);
    QCoro::Task<void> updateScrollStyle();
    QCoro::Task<void> tryUpdateScrollStyle(std::chrono::milliseconds delay, std::optional<QString> style);
    QCoro::Task<void> initializeEdgeScrollEdgeThickness();
    void updateEdgeScrollEdgeThickness(int thickness);

    // Edge scrolling: a pointer pushed into the band along the view's
    // edges scrolls by the depth of the push, and the main window moves
    // the system cursor back by as much so the user can keep pushing.
    QCoro::Task<void> edgeScrollMouse(double px, double py);
    void performEdgeScroll(QPointF delta);
    // Per axis: the attached scroll bar's position and maximum (0, 0 without one).
    std::pair<QPointF, QPointF> getScrollInfo() const;
    void pushScrollPositionToUI(double px, double py);
    void rearmEdgeScroll() { edgeScrollState = EdgeScrollState::armed; }
    void disableEdgeScroll();
    void cancelEdgeScroll();
    // The remote page makes the fallback with its frame ticker.
    void initializeEdgeScrollFallback(const FrameTickerFactory &makeTicker);
    EdgeScrollFallbackState *edgeScrollFallbackState() const { return m_edgeScrollFallbackState.get(); }
    void updateScrollPercent();
    // Non-finite fractions are stored as 0; tells nobody.
    void setScrollPercent(double xFraction, double yFraction);

    void resetOffset();
    void panX(double delta);
    void panY(double delta);
    // On an axis where the image is larger than the view, places the point
    // under the pointer at the pointer's fraction of the view.
    void moveDesktopMouse(double px, double py);

    void updateLocalCursor();
    void activateLocalCursor();

    // The session's close runs it.
    void clear();

private:
    double currentDevicePixelRatio() const;
    void centre();

    engine::Engine &m_engine;
    std::weak_ptr<FFI> m_parent;
    const QString m_sessionId;
    std::unique_ptr<EdgeScrollFallbackState> m_edgeScrollFallbackState;
};

// Stores the view position of a session (the session option "canvas"); it
// is written on close and never read back.
QCoro::Task<void> setCanvasConfig(QuillonImpl &core, QString sessionId, int currentDisplay, double xCursor, double yCursor,
                                  double xCanvas, double yCanvas, double scale);

int clampCustomScalePercent(int percent);
int parseCustomScalePercent(const std::optional<QString> &text);
double percentToScale(int percent);
QCoro::Task<int> getSessionCustomScalePercent(QuillonImpl &core, QString sessionId);
QCoro::Task<double> getSessionCustomScale(QuillonImpl &core, QString sessionId);

} // namespace quillon::session
