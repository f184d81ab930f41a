/*
 * Shows a remote session's picture in a widget, either as one painted image or as a child view per
 * display texture, with scroll bars, a quality monitor and the peer's cursor on top. Changes in
 * the session's models arrive through listeners and lead to relayout(), which computes a new paint
 * plan, sets up the bars and places the child views; painting and cursor code then read that plan.
 * Cursor state takes a second path, where cursorChanged() repaints the drawn cursor and picks the
 * system one. The listeners hold a bare pointer to the view, so its destructor has to take them
 * back.
 */
#include "remote/session_view.h"

#include "remote/display_texture_view.h"
#include "remote/quality_monitor.h"
#include "remote/remote_log.h"
#include "remote/view_style_updater.h"

#include "engine/engine.h"
#include "engine/mouse_cursors.h"
#include "engine/texture_renderers.h"
#include "input/input_model.h"
#include "session/canvas_model.h"
#include "session/cursor_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/image_model.h"
#include "session/image_painter.h"
#include "session/texture_model.h"
#include "shell/shared_states.h"

#include <QCoroTask>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

namespace quillon::remote {

namespace {

const QColor kViewBackground(0x2b, 0x2b, 0x2b);
// The bars' style sheet below repeats this value as 12px, so the two have to change together.
constexpr int kScrollBarThickness = 12;

// The canvas is taken by value so that the coroutine keeps it alive across the wait. Callers drop
// the returned task, which is why a failure is caught and logged here: nobody else would see it.
QCoro::Task<void> updateViewStyleOf(std::shared_ptr<session::CanvasModel> canvas)
{
    try {
        co_await canvas->updateViewStyle();
    } catch (const std::exception &e) {
        qCWarning(lcRemote) << "updating the view style failed:" << e.what();
    }
}

// The pixels of a rectangle that it covers whole.
QRect innerPixels(const QRectF &rect)
{
    // Near edges round up and far edges round down. The extra 1 is there because a QRect built
    // from two points includes its last pixel: with left 10.3 and right 20.7 the result runs from
    // pixel 11 to pixel 19. A rectangle that covers no whole pixel gives an empty result.
    return QRect(QPoint(int(std::ceil(rect.left())), int(std::ceil(rect.top()))),
                 QPoint(int(std::floor(rect.right())) - 1, int(std::floor(rect.bottom())) - 1));
}

QScrollBar *makeViewScrollBar(Qt::Orientation orientation, QWidget *parent)
{
    auto *bar = new QScrollBar(orientation, parent);
    // A grey thumb over the image; no track, no arrows.
    bar->setStyleSheet(QStringLiteral("QScrollBar { background: transparent; border: none; }"
                                      "QScrollBar:horizontal { height: 12px; } QScrollBar:vertical { width: 12px; }"
                                      "QScrollBar::handle { background: rgba(128, 128, 128, 200); border-radius: 4px; margin: 2px; }"
                                      "QScrollBar::handle:horizontal { min-width: 24px; } QScrollBar::handle:vertical { min-height: 24px; }"
                                      "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
                                      "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));
    // A child without a cursor of its own would take over the view's, which can be blank or the
    // peer's shape.
    bar->setCursor(Qt::ArrowCursor);
    bar->hide();
    return bar;
}

} // namespace

// The peer's cursor drawn as an image over the displays, for peers that do
// not draw it into their frames.
class SessionView::CursorLayer : public QWidget
{
public:
    // Mouse events pass through to the view below, and no background is drawn, so the displays
    // stay visible around the cursor.
    explicit CursorLayer(SessionView *view) : QWidget(view), m_view(view)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The rectangle is worked out anew at paint time and is empty while the cursor must not be
        // drawn. cursorChanged() asks for repaints with the same calculation, so the two agree on
        // where the cursor is.
        const QRectF rect = m_view->cursorOverlayRect();
        if (rect.isEmpty() || !event->region().intersects(rect.toAlignedRect()))
            return;
        const std::optional<CursorPlacement> placement = m_view->cursorPlacement();
        // The default cursor's image stands in until the peer's cursor has one; the hot spot in
        // cursorPlacement() follows the same choice.
        const QImage *image = m_view->m_ffi->cursorModel->currentImage() ? &*m_view->m_ffi->cursorModel->currentImage()
                                                                         : (session::preDefaultCursor().image() ? &*session::preDefaultCursor().image() : nullptr);
        if (!placement || !image)
            return;
        QPainter painter(this);
        session::ImagePainter{image, placement->origin.x(), placement->origin.y(), placement->scale}.paint(painter);
    }

private:
    SessionView *m_view;
};

// The order in which the children are made is their stacking order: the cursor layer lowest, then
// the quality monitor, then the bars. Only the remote form gets a cursor layer and a view style
// updater, so code that uses the layer has to test for null.
SessionView::SessionView(engine::Engine &engine, std::shared_ptr<session::FFI> ffi, QWidget *parent, Form form)
    : QWidget(parent)
    , m_engine(engine)
    , m_ffi(std::move(ffi))
    , m_form(form)
{
    // Every pixel is painted each time: nothing behind needs drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(1, 1);
    // Without tracking, Qt sends move events only while a button is held, and trackCursorDisplay()
    // would miss plain pointer moves.
    setMouseTracking(true);
    if (m_form == Form::remote)
        m_cursorLayer = new CursorLayer(this);
    m_qualityMonitor = new QualityMonitor(m_ffi->qualityMonitorModel, this);
    m_horizontalBar = makeViewScrollBar(Qt::Horizontal, this);
    m_verticalBar = makeViewScrollBar(Qt::Vertical, this);
    m_horizontalController.attach(m_horizontalBar);
    m_verticalController.attach(m_verticalBar);
    for (QScrollBar *bar : {m_horizontalBar, m_verticalBar}) {
        // Setting a bar's range inside relayout() can clamp its value and land here again, hence
        // the guard. For a real scroll the canvas learns the new position first, as the cursor's
        // placement reads its scroll fractions. The explicit update() is needed because relayout()
        // does not compare bar values when it decides whether to repaint.
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            if (m_relayingOut)
                return;
            m_ffi->canvasModel->updateScrollPercent();
            relayout();
            update();
            cursorChanged();
        });
    }

    // The updater's callbacks hold the session weakly, so they neither extend its life nor use it
    // once it is gone.
    const std::weak_ptr<session::FFI> weak = m_ffi;
    if (m_form == Form::remote) {
        m_viewStyleUpdater = new ViewStyleUpdater(
            this,
            [weak] {
                if (auto ffi = weak.lock(); ffi && !ffi->peerId().isEmpty())
                    updateViewStyleOf(ffi->canvasModel);
            },
            [weak](QSizeF size) {
                if (auto ffi = weak.lock()) {
                    if (auto input = std::dynamic_pointer_cast<input::InputModel>(ffi->inputModel))
                        input->updateImageWidgetSize(size);
                }
            });
    }

    // A new frame of the same size leaves the plan unchanged, so relayout() alone would not
    // repaint it. In texture mode the repaint comes through textureDamaged() instead.
    m_imageListener = m_ffi->imageModel->addListener([this] {
        relayout();
        if (m_plan.kind == ImagePaint::Kind::image)
            update();
    });
    m_canvasListener = m_ffi->canvasModel->addListener([this] {
        relayout();
        cursorChanged();
    });
    m_overflowListener = m_ffi->canvasModel->imageOverflow.listen([this](const bool &) { relayout(); });
    m_cursorListener = m_ffi->cursorModel->addListener([this] { cursorChanged(); });
    // This model holds both the displays, which shape the layout, and the keyboard permission,
    // which decides the system cursor.
    m_ffiListener = m_ffi->ffiModel->addListener([this] {
        relayout();
        updateMouseCursor();
    });
    m_textureListener = engine::PixelbufferTextureRenderer::of(m_engine).addRepaintListener(
        [this](int textureId, const QRegion &damage) { textureDamaged(textureId, damage); });
    // The listeners report only later changes, so the state that already exists is applied once
    // here.
    relayout();
    updateMouseCursor();
}

SessionView::~SessionView()
{
    // The models are shared and can outlive the view, so a listener left behind would call into a
    // destroyed object.
    m_ffi->imageModel->removeListener(m_imageListener);
    m_ffi->canvasModel->removeListener(m_canvasListener);
    m_ffi->canvasModel->imageOverflow.unlisten(m_overflowListener);
    m_ffi->cursorModel->removeListener(m_cursorListener);
    m_ffi->ffiModel->removeListener(m_ffiListener);
    engine::PixelbufferTextureRenderer::of(m_engine).removeRepaintListener(m_textureListener);
    for (const auto &[flag, id] : m_flagListeners)
        flag->unlisten(id);
    // The canvas must not drive bars that are gone.
    session::CanvasModel &canvas = *m_ffi->canvasModel;
    // The pointer is cleared only if it is still this view's own, so a controller set by someone
    // else stays in place.
    if (canvas.horizontal == &m_horizontalController)
        canvas.horizontal = nullptr;
    if (canvas.vertical == &m_verticalController)
        canvas.vertical = nullptr;
}

void SessionView::setCursorFlags(CursorFlags flags)
{
    // A null entry leaves the flag in use as it is, so callers may pass just some of them. Flags
    // given here also win over the shared ones, since bindSharedFlags() fills only empty places.
    auto keep = [](std::shared_ptr<Flag> &mine, const std::shared_ptr<Flag> &given) {
        if (given)
            mine = given;
    };
    keep(m_flags.zoomCursor, flags.zoomCursor);
    keep(m_flags.cursorOverImage, flags.cursorOverImage);
    keep(m_flags.keyboardEnabled, flags.keyboardEnabled);
    keep(m_flags.remoteCursorMoved, flags.remoteCursorMoved);
    keep(m_flags.showRemoteCursor, flags.showRemoteCursor);
    for (const auto &flag : {m_flags.zoomCursor, m_flags.cursorOverImage, m_flags.keyboardEnabled, m_flags.remoteCursorMoved,
                             m_flags.showRemoteCursor})
        listenTo(flag);
    cursorChanged();
}

void SessionView::listenTo(const std::shared_ptr<Flag> &flag)
{
    // Each flag is listened to once, however often it is handed in. The map also keeps the flag
    // alive until the destructor removes the listener.
    if (!flag || m_flagListeners.count(flag))
        return;
    m_flagListeners[flag] = flag->listen([this](const bool &) { cursorChanged(); });
}

// The page's shared states, once the session knows its peer.
void SessionView::bindSharedFlags()
{
    // This runs at each cursor calculation, because the peer's id and its shared states may turn
    // up after the view is built. Flags already bound are skipped.
    const QString peerId = m_ffi->peerId();
    if (peerId.isEmpty())
        return;
    engine::ObjectRegistry &registry = m_engine.registry();
    auto bind = [&](std::shared_ptr<Flag> &flag, auto find) {
        if (flag)
            return;
        try {
            // A state that is not registered yet leaves the flag null. Readers then use the
            // default they pass to flagOr(), and the next call looks it up again.
            flag = find();
        } catch (const shell::SharedStateMissing &) {
            return;
        }
        listenTo(flag);
    };
    // The cursorOverImage flag is not looked up here; it comes only through setCursorFlags().
    bind(m_flags.zoomCursor, [&] { return shell::PeerBoolOption::find(registry, QStringLiteral("zoom-cursor"), peerId); });
    bind(m_flags.keyboardEnabled, [&] { return shell::KeyboardEnabledState::find(registry, peerId); });
    bind(m_flags.remoteCursorMoved, [&] { return shell::RemoteCursorMovedState::find(registry, peerId); });
    bind(m_flags.showRemoteCursor, [&] { return shell::ShowRemoteCursorState::find(registry, peerId); });
}

bool SessionView::flagOr(const std::shared_ptr<Flag> &flag, bool fallback) const
{
    return flag ? flag->value() : fallback;
}

bool SessionView::textureMode() const
{
    // A current display of -1 stands for all displays at once, which are shown through textures
    // even if texture rendering is otherwise off.
    return m_ffi->imageModel->useTextureRender() || m_ffi->ffiModel->pi.currentDisplay == -1;
}

QList<DisplayTextureView *> SessionView::textureViews() const
{
    QList<DisplayTextureView *> views;
    for (const auto &[index, view] : m_textureViews)
        views.append(view);
    return views;
}

QPointF SessionView::areaOrigin() const
{
    // The result is where the content's top left corner lies in the widget. On an axis that
    // scrolls it is minus the bar's value, so a bar at 200 puts the content at -200; on an axis
    // that fits it is the spacer.
    if (!m_plan.scrolled)
        return {};
    const CrossScrollLayout &scroll = m_plan.scroll;
    return QPointF(scroll.horizontalScroll ? -m_horizontalBar->value() : scroll.spacerLeft,
                   scroll.verticalScroll ? -m_verticalBar->value() : scroll.spacerTop);
}

void SessionView::relayout()
{
    // Steps below can trigger signals that ask for another layout. Such nested calls are dropped,
    // since m_plan and m_textureViews are half updated at that point.
    if (m_relayingOut)
        return;
    m_relayingOut = true;
    ImagePaintInput input = ImagePaintInput::of(*m_ffi);
    // The session's values are completed with what only the widget knows: its own size and form.
    input.size = QSizeF(size());
    input.camera = m_form == Form::camera;
    const ImagePaint::Plan before = m_plan;
    m_plan = ImagePaint::plan(input);
    // The bars come before the child views, because areaOrigin() reads their values and setting a
    // new range can change those.
    placeScrollBars();

    // One view per shown display; the ones no longer shown go.
    const QPointF origin = areaOrigin();
    std::map<int, DisplayTextureView *> kept;
    for (const TexturePlacement &placement : m_plan.textures) {
        m_ffi->textureModel->ensureControl(placement.textureIndex);
        auto found = m_textureViews.find(placement.textureIndex);
        DisplayTextureView *view = nullptr;
        if (found != m_textureViews.end()) {
            view = found->second;
            // Views that are reused leave the old map, so whatever remains in it after the loop
            // belongs to displays no longer shown and is deleted.
            m_textureViews.erase(found);
        } else {
            view = new DisplayTextureView(m_engine, m_ffi, placement.textureIndex, this);
            // Under the cursor, the monitor and the bars, made before it.
            view->stackUnder(m_cursorLayer ? static_cast<QWidget *>(m_cursorLayer) : m_qualityMonitor);
            view->show();
        }
        view->place(placement.rect.translated(origin), m_plan.oneToOne);
        kept[placement.textureIndex] = view;
    }
    for (const auto &[index, view] : m_textureViews)
        delete view;
    m_textureViews = std::move(kept);
    if (m_cursorLayer)
        m_cursorLayer->setGeometry(rect());
    m_qualityMonitor->place();

    // Only changes that move or scale the painted content cause a full repaint. The spacers count
    // just while scrolled, as areaOrigin() ignores them otherwise.
    const bool imageMoved = m_plan.kind != before.kind || m_plan.scrolled != before.scrolled || m_plan.areaSize != before.areaSize
        || m_plan.imageOrigin != before.imageOrigin || m_plan.imageScale != before.imageScale
        || (m_plan.scrolled && (m_plan.scroll.spacerLeft != before.scroll.spacerLeft || m_plan.scroll.spacerTop != before.scroll.spacerTop));
    if (imageMoved)
        update();
    // A return added above would have to clear this flag as well, or later layouts would stop at
    // the guard.
    m_relayingOut = false;
}

void SessionView::placeScrollBars()
{
    session::CanvasModel &canvas = *m_ffi->canvasModel;
    const CrossScrollLayout &scroll = m_plan.scroll;
    const bool horizontal = m_plan.scrolled && scroll.horizontalScroll;
    const bool vertical = m_plan.scrolled && scroll.verticalScroll;
    // The range is the overflow, rounded up so that the last partial pixel can be reached: content
    // of 1920.5 in a layout of 1280 gives 0 to 641. A hidden bar keeps its old range and value,
    // which does no harm because areaOrigin() reads a bar only on an axis that scrolls.
    auto setUp = [](QScrollBar *bar, bool shown, double layout, double content) {
        if (shown) {
            bar->setRange(0, std::max(0, int(std::ceil(content - layout))));
            bar->setPageStep(std::max(1, int(layout)));
            bar->setSingleStep(20);
        }
        bar->setVisible(shown);
    };
    setUp(m_horizontalBar, horizontal, scroll.layoutSize.width(), scroll.contentSize.width());
    setUp(m_verticalBar, vertical, scroll.layoutSize.height(), scroll.contentSize.height());
    const int w = width();
    const int h = height();
    // Each bar gives up its far end when the other one shows, so they do not overlap in the bottom
    // right corner.
    m_horizontalBar->setGeometry(0, h - kScrollBarThickness, w - (vertical ? kScrollBarThickness : 0), kScrollBarThickness);
    m_verticalBar->setGeometry(w - kScrollBarThickness, 0, kScrollBarThickness, h - (horizontal ? kScrollBarThickness : 0));
    // The canvas drives and reads only the bars that show.
    if (horizontal)
        canvas.horizontal = &m_horizontalController;
    else if (canvas.horizontal == &m_horizontalController)
        canvas.horizontal = nullptr;
    if (vertical)
        canvas.vertical = &m_verticalController;
    else if (canvas.vertical == &m_verticalController)
        canvas.vertical = nullptr;
}

void SessionView::textureDamaged(int textureId, const QRegion &damage)
{
    // The map is keyed by display index, not by texture id, so the id is passed to each view along
    // with the damage.
    for (const auto &[index, view] : m_textureViews)
        view->textureDamaged(textureId, damage);
}

std::optional<CursorPlacement> SessionView::cursorPlacement() const
{
    const session::CanvasModel &canvas = *m_ffi->canvasModel;
    const session::CursorModel &cursor = *m_ffi->cursorModel;
    CursorPaintInput input;
    input.cursor = QPointF(cursor.x, cursor.y);
    input.displayOrigin = QPointF(cursor.displayOriginX, cursor.displayOriginY);
    // The hot spot has to belong to the image that gets drawn. The default cursor uses its centre,
    // so a 32 by 32 image would have it at 16, 16.
    if (cursor.currentImage()) {
        input.hotSpot = QPointF(cursor.hotx, cursor.hoty);
    } else if (const std::optional<QImage> &fallback = session::preDefaultCursor().image()) {
        input.hotSpot = QPointF(fallback->width() / 2.0, fallback->height() / 2.0);
    }
    input.canvasOffset = QPointF(canvas.x, canvas.y);
    input.scale = canvas.scale;
    input.viewStyle = canvas.viewStyle.style;
    input.scrollStyle = canvas.scrollStyle;
    input.displaysRect = m_ffi->ffiModel->rect;
    input.scrollXFraction = canvas.scrollX;
    input.scrollYFraction = canvas.scrollY;
    input.zoomCursor = flagOr(m_flags.zoomCursor, false);
    return CursorPaint::place(input);
}

QRectF SessionView::cursorOverlayRect()
{
    // Binding comes first, so that states registered since the last call count at once. While
    // either flag below is missing it reads as false and no cursor is drawn.
    bindSharedFlags();
    if (m_ffi->canvasModel->cursorEmbedded() || !flagOr(m_flags.showRemoteCursor, false) || !flagOr(m_flags.remoteCursorMoved, false))
        return {};
    const std::optional<QImage> &own = m_ffi->cursorModel->currentImage();
    const std::optional<QImage> &image = own ? own : session::preDefaultCursor().image();
    if (!image)
        return {};
    const std::optional<CursorPlacement> placement = cursorPlacement();
    if (!placement)
        return {};
    return placement->rectFor(image->size());
}

void SessionView::cursorChanged()
{
    if (!m_cursorLayer)
        return;
    // Rounding outwards includes pixels the cursor covers only in part. After a move both the old
    // and the new place are repainted, or the old image would stay on screen.
    const QRect now = cursorOverlayRect().toAlignedRect();
    if (now != m_lastCursorRect) {
        m_cursorLayer->update(m_lastCursorRect);
        m_cursorLayer->update(now);
    } else if (!now.isEmpty()) {
        // The same place, maybe another image.
        m_cursorLayer->update(now);
    }
    m_lastCursorRect = now;
    updateMouseCursor();
}

double SessionView::desktopCursorScale() const
{
    const session::PeerInfo &pi = m_ffi->ffiModel->pi;
    CursorScaleInput input;
    input.zoomCursor = flagOr(m_flags.zoomCursor, false);
    input.platform = pi.platform;
    input.viewStyle = m_ffi->canvasModel->viewStyle.style;
    input.currentDisplay = pi.currentDisplay;
    // With all displays shown the first one supplies the scale. An index outside the list leaves
    // the input's default.
    if (pi.currentDisplay == -1 && !pi.displays.isEmpty())
        input.firstShownScale = pi.displays.first().scale;
    else if (pi.currentDisplay >= 0 && pi.currentDisplay < pi.displays.size())
        input.firstShownScale = pi.displays[pi.currentDisplay].scale;
    input.scale = m_ffi->canvasModel->scale;
    input.devicePixelRatio = devicePixelRatioF();
    input.cursorDisplayScale = m_cursorDisplayScale;
    return remote::desktopCursorScale(input);
}

// The system cursor over the image: the peer's shape, none, or the
// forbidden sign while the peer takes no input from us.
void SessionView::updateMouseCursor()
{
    if (m_form == Form::camera)
        return;
    bindSharedFlags();
    session::CursorModel &cursor = *m_ffi->cursorModel;
    CursorRegionInput region;
    // Unbound flags count as pointer over the image and keyboard enabled, so a view without flags
    // does not show the forbidden sign on their account. Keyboard input needs both the session's
    // permission and the page's flag.
    region.cursorOverImage = flagOr(m_flags.cursorOverImage, true);
    region.cursorEmbedded = m_ffi->canvasModel->cursorEmbedded();
    region.relativeMouseMode = m_ffi->inputModel && m_ffi->inputModel->relativeMouseModeOn();
    region.keyboardEnabled = m_ffi->ffiModel->keyboard() && flagOr(m_flags.keyboardEnabled, true);
    region.remoteCursorMoved = flagOr(m_flags.remoteCursorMoved, false);
    m_cursorChoice = chooseCursor(region);
    std::shared_ptr<session::CursorData> data;
    if (m_cursorChoice == CursorChoice::peer)
        data = cursor.currentData() ? cursor.currentData() : session::preDefaultCursor().cache();
    else if (m_cursorChoice == CursorChoice::forbidden)
        data = session::preForbiddenCursor().cache();
    const std::optional<QString> key = data ? session::buildCursorOfCache(cursor, data, desktopCursorScale()) : std::nullopt;
    // An unchanged key means the cursor is already set. A missing key does not end here, because
    // it can stand for either a blank or an unset cursor and the key alone cannot tell them apart.
    if (key == m_mouseCursorKey && key)
        return;
    m_mouseCursorKey = key;
    if (key)
        setCursor(engine::MouseCursors::of(m_engine).cursorOf(*key));
    else if (m_cursorChoice == CursorChoice::none)
        setCursor(Qt::BlankCursor);
    else
        unsetCursor();
}

// Over all displays of a Linux peer, the cursor follows the scale of the
// display under the pointer.
void SessionView::trackCursorDisplay(QPointF position)
{
    // The first display view that contains the pointer decides. Its map key also serves as an
    // index into the peer's displays, hence the range check. Between displays nothing matches and
    // the last scale stays in force.
    const session::PeerInfo &pi = m_ffi->ffiModel->pi;
    if (m_form == Form::camera || pi.platform != QLatin1String("Linux") || pi.currentDisplay != -1)
        return;
    for (const auto &[index, view] : m_textureViews) {
        if (!view->target().contains(position) || index < 0 || index >= pi.displays.size())
            continue;
        const double scale = displayScaleAtLeastOne(pi.displays[index].scale);
        // Moves are frequent, so the cursor is rebuilt only when the pointer reaches a display
        // with a different scale.
        if (scale != m_cursorDisplayScale) {
            m_cursorDisplayScale = scale;
            updateMouseCursor();
        }
        return;
    }
}

void SessionView::mouseMoveEvent(QMouseEvent *event)
{
    trackCursorDisplay(event->position());
    QWidget::mouseMoveEvent(event);
}

void SessionView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    trackCursorDisplay(event->position());
    // Edge scrolling is armed only while the pointer is inside; leaveEvent() turns it off again.
    if (m_form == Form::remote)
        m_ffi->canvasModel->rearmEdgeScroll();
}

void SessionView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_form == Form::remote)
        m_ffi->canvasModel->disableEdgeScroll();
}

void SessionView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
    if (m_form == Form::camera)
        scheduleViewStyleUpdate();
}

// The camera's view has no updater of its own: each layout asks the canvas
// and the input model again, once the layout is done.
void SessionView::scheduleViewStyleUpdate()
{
    const std::weak_ptr<session::FFI> weak = m_ffi;
    QPointer<SessionView> self = this;
    // A zero delay runs this after the current event has been handled, so the size is read after
    // the layout. The view is the timer's context, so the call is dropped if the view is destroyed
    // first, and the session is held weakly meanwhile.
    QTimer::singleShot(0, this, [weak, self] {
        auto ffi = weak.lock();
        if (!ffi || !self)
            return;
        if (!ffi->peerId().isEmpty())
            updateViewStyleOf(ffi->canvasModel);
        if (auto input = std::dynamic_pointer_cast<input::InputModel>(ffi->inputModel))
            input->updateImageWidgetSize(QSizeF(self->size()));
    });
}

void SessionView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // The widget is declared opaque, so each pixel of the region has to be covered here. In
    // texture mode that means background throughout, with the displays drawn by the child views on
    // top.
    QRegion background = event->region();
    const std::optional<QImage> &image = m_ffi->imageModel->image();
    const bool drawImage = m_plan.kind == ImagePaint::Kind::image && image && !image->isNull();
    const QPointF origin = areaOrigin();
    const QRectF area(origin, m_plan.areaSize);
    if (drawImage) {
        // The origin is cut to whole units before scaling: 10.7 at scale 0.5 gives a left edge of
        // 5, not 5.35. This has to match where the painter below puts the image, or the background
        // would leave gaps beside it.
        const QPointF corner(std::trunc(m_plan.imageOrigin.x()), std::trunc(m_plan.imageOrigin.y()));
        const QRectF imageRect = QRectF(corner * m_plan.imageScale, QSizeF(image->size()) * m_plan.imageScale).translated(origin);
        // Only pixels the image covers whole are left out of the fill. Partly covered edge pixels
        // get the background first, so the image blends with it and not with stale content.
        background -= innerPixels(m_plan.scrolled ? imageRect.intersected(area) : imageRect);
    }
    for (const QRect &r : background)
        painter.fillRect(r, kViewBackground);
    if (drawImage) {
        // The shift comes after the fill, because the background region is in widget coordinates.
        // The clip keeps a scrolled image inside the planned area.
        painter.translate(origin);
        if (m_plan.scrolled)
            painter.setClipRect(QRectF(QPointF(0, 0), m_plan.areaSize), Qt::IntersectClip);
        session::ImagePainter{&*image, m_plan.imageOrigin.x(), m_plan.imageOrigin.y(), m_plan.imageScale}.paint(painter);
    }
}

} // namespace quillon::remote
