/*
 * Builds a draggable bar of four painted buttons over a layer and wires them to a session.
 * makeMobileActionsOverlayEntry settles the shared position first, because the frame's constructor
 * already places the widget there, then creates the bar, hands it to the session's dialog manager
 * and shows it on top. Clicks on the first three buttons look up the session's input model through
 * a weak pointer, while the last runs the caller's callback. Hiding goes through the dialog
 * manager too, not through the bar.
 */
#include "remote/draggable_mobile_actions.h"

#include "input/input_model.h"
#include "remote/draggable.h"
#include "session/canvas_model.h"
#include "session/ffi.h"
#include "ui/overlay_dialog_manager.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace quillon::remote {

namespace {

enum class MobileGlyph { back, home, recent, hide };

// A white icon button drawn from strokes.
class MobileActionButton : public QAbstractButton
{
public:
    MobileActionButton(MobileGlyph glyph, double scale, QWidget *parent)
        : QAbstractButton(parent)
        , m_glyph(glyph)
        , m_iconSize(24 * scale)
    {
        setCursor(Qt::PointingHandCursor);
        // A click leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
        // Rounded up to whole pixels: a scale of 1.03 gives 41.2 and so a side of 42, while the
        // glyph keeps its exact 24.72.
        const int side = int(std::ceil(40 * scale));
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isDown() || underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, isDown() ? 70 : 35));
            painter.drawEllipse(QRectF(rect()).center(), width() / 2.0, height() / 2.0);
        }
        const double s = m_iconSize;
        const QRectF box(QRectF(rect()).center() - QPointF(s / 2, s / 2), QSizeF(s, s));
        // The pen is 2 wide at scale 1 and stops thinning at 1.5 once the glyph is smaller than
        // 18.
        QPen pen(Qt::white, std::max(1.5, s / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Maps fractions of the glyph's square to widget coordinates: at scale 1 the 24 wide box
        // starts at 8 in a 40 wide button, so (0.5, 0.2) lands on (20, 12.8).
        auto at = [&box](double x, double y) { return QPointF(box.left() + x * box.width(), box.top() + y * box.height()); };
        switch (m_glyph) {
        case MobileGlyph::back:
            painter.drawLine(at(0.2, 0.5), at(0.8, 0.5));
            painter.drawPolyline(QList<QPointF>{at(0.5, 0.2), at(0.2, 0.5), at(0.5, 0.8)});
            break;
        case MobileGlyph::home: {
            painter.drawPolyline(QList<QPointF>{at(0.1, 0.5), at(0.5, 0.15), at(0.9, 0.5)});
            painter.drawPolyline(QList<QPointF>{at(0.22, 0.42), at(0.22, 0.85), at(0.78, 0.85), at(0.78, 0.42)});
            break;
        }
        case MobileGlyph::recent:
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            for (const double x : {0.2, 0.5, 0.8})
                painter.drawEllipse(at(x, 0.5), s / 11, s / 11);
            break;
        case MobileGlyph::hide:
            painter.drawLine(at(0.5, 0.2), at(0.5, 0.8));
            painter.drawPolyline(QList<QPointF>{at(0.2, 0.5), at(0.5, 0.8), at(0.8, 0.5)});
            break;
        }
    }

private:
    MobileGlyph m_glyph;
    double m_iconSize;
};

// The bar's rounded background, 0xFF463BD6 at 40 %.
class MobileActionsBody : public QWidget
{
public:
    MobileActionsBody(double scale, QWidget *parent) : QWidget(parent), m_radius(15 * scale) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = QColor::fromRgba(0xFF463BD6);
        fill.setAlphaF(0.4f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    double m_radius;
};

// A vertical white line, thickness 2, 10 free at both ends.
class MobileActionsDivider : public QWidget
{
public:
    explicit MobileActionsDivider(QWidget *parent) : QWidget(parent) { setFixedWidth(2); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Below a height of 20 the margins would make the line's length negative; it is held at 0.
        painter.fillRect(QRect(0, 10, 2, std::max(0, height() - 20)), Qt::white);
    }
};

std::shared_ptr<DraggableKeyPosition> mobilePositionOf(engine::Engine &engine)
{
    auto positions = DraggablePositions::of(engine);
    // An aliasing pointer: it points at the mobile member but shares ownership of the whole set,
    // which therefore lives as long as a bar uses it.
    return std::shared_ptr<DraggableKeyPosition>(positions, &positions->mobile);
}

} // namespace

// Passes no checks and no chat model to the frame, so build only places the bar at its stored
// position and drags are not reported to a chat.
DraggableMobileActions::DraggableMobileActions(std::shared_ptr<DraggableKeyPosition> position, double scale, MobileActions actions,
                                               QWidget *layer)
    : Draggable(std::move(position), draggable::mobileActionsSize(scale), Checks{}, nullptr, layer)
    , m_scale(scale)
{
    setObjectName(QStringLiteral("draggableMobileActions"));
    auto *body = new MobileActionsBody(scale, this);
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Puts a stretch before each button; with the two added by hand after recent and hide, six
    // equal stretches share the free width.
    auto add = [&](MobileGlyph glyph, const QString &name, std::function<void()> action) {
        auto *button = new MobileActionButton(glyph, scale, body);
        button->setObjectName(name);
        QObject::connect(button, &QAbstractButton::clicked, body, [action = std::move(action)] {
            if (action)
                action();
        });
        row->addStretch(1);
        row->addWidget(button, 0, Qt::AlignVCenter);
    };
    add(MobileGlyph::back, QStringLiteral("mobileBack"), std::move(actions.back));
    add(MobileGlyph::home, QStringLiteral("mobileHome"), std::move(actions.home));
    add(MobileGlyph::recent, QStringLiteral("mobileRecent"), std::move(actions.recent));
    row->addStretch(1);
    row->addWidget(new MobileActionsDivider(body));
    add(MobileGlyph::hide, QStringLiteral("mobileHide"), std::move(actions.hide));
    row->addStretch(1);
    setContent(body);
    // The buttons take their own left presses, so a drag starts on the gaps between them or on the
    // divider, whose events pass up to body.
    makeDragHandle(body);
}

DraggableMobileActions *makeMobileActionsOverlayEntry(std::function<void()> onHide, const std::shared_ptr<session::FFI> &ffi,
                                                      engine::Engine &engine, QWidget *layer)
{
    const double scale = draggable::mobileActionsScale(ffi->canvasModel->scale);
    auto position = mobilePositionOf(engine);
    const QSizeF area(layer->size());
    if (position->isInvalid())
        position->update(draggable::mobileActionsStart(area, scale));
    else
        position->tryAdjust(area, 200, 45, scale);
    // Weak, so that a bar still on screen does not keep its session alive.
    const std::weak_ptr<session::FFI> weak = ffi;
    auto input = [weak](void (input::InputModel::*key)()) {
        return [weak, key] {
            auto session = weak.lock();
            // A click does nothing once the session is gone or when its input model is of another
            // type.
            if (auto model = session ? std::dynamic_pointer_cast<input::InputModel>(session->inputModel) : nullptr)
                (model.get()->*key)();
        };
    };
    MobileActions actions{input(&input::InputModel::onMobileBack), input(&input::InputModel::onMobileHome),
                          input(&input::InputModel::onMobileApps), std::move(onHide)};
    auto *bar = new DraggableMobileActions(std::move(position), scale, std::move(actions), layer);
    ffi->dialogManager().setMobileActionsOverlayEntry(bar);
    bar->show();
    bar->raise();
    return bar;
}

void hideMobileActionsOverlay(session::FFI &ffi, bool store)
{
    ffi.dialogManager().hideMobileActionsOverlay(store);
}

} // namespace quillon::remote
