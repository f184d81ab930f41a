/*
 * Keeps a floating child widget at the place held by a shared position object and moves both
 * together. Drags reach panUpdate through an event filter on the handles; resizes of the layer or
 * panel and keyboard changes go through build, which runs the enabled checks and then sets the
 * geometry. Whatever changes the position has to be followed by a move of the widget, since
 * nothing here listens to it.
 */
#include "remote/draggable_frame.h"

#include "cm/chat_model.h"
#include "remote/draggable.h"

#include <QEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace quillon::remote {

Draggable::Draggable(std::shared_ptr<DraggableKeyPosition> position, QSizeF size, Checks checks,
                     std::shared_ptr<cm::ChatModel> chatModel, QWidget *layer)
    : QWidget(layer)
    , m_position(std::move(position))
    , m_size(size)
    , m_checks(checks)
    , m_chatModel(std::move(chatModel))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layer->installEventFilter(this);
    build();
}

Draggable::~Draggable()
{
    m_position->flush();
}

void Draggable::setContent(QWidget *content)
{
    if (m_content)
        delete m_content;
    m_content = content;
    content->setParent(this);
    layout()->addWidget(content);
}

void Draggable::makeDragHandle(QWidget *handle)
{
    handle->installEventFilter(this);
}

void Draggable::setPanelSize(QSizeF size)
{
    m_size = size;
    build();
}

QSizeF Draggable::layerSize() const
{
    return parentWidget() ? QSizeF(parentWidget()->size()) : QSizeF();
}

void Draggable::panUpdate(QPointF delta)
{
    const QPointF next = draggable::dragged(m_position->position(), delta, layerSize(), m_size);
    m_position->update(next);
    move(next.toPoint());
    if (m_chatModel)
        m_chatModel->setChatWindowPosition(next);
}

void Draggable::build()
{
    // Goes before the screen check, so that the latter works on the position the keyboard check
    // leaves.
    if (m_checks.keyboard)
        checkKeyboard();
    if (m_checks.screenSize)
        m_position->tryAdjust(layerSize(), m_size.width(), m_size.height(), 1);
    setGeometry(QRectF(m_position->position(), m_size).toRect());
}

void Draggable::setKeyboardInset(double inset)
{
    m_keyboardInset = inset;
    build();
}

void Draggable::checkKeyboard()
{
    const double inset = m_keyboardInset;
    const bool visible = inset != 0;
    const QPointF at = m_position->position();
    // Saved only on the step from hidden to visible: later checks would store the already raised y
    // and lose the place to return to.
    if (!m_keyboardVisible && visible)
        m_yBeforeKeyboard = at.y();
    if (m_lastKeyboardHeight > 0 && inset == 0) {
        // The keyboard went: back where the panel was before it.
        m_position->update(QPointF(at.x(), m_yBeforeKeyboard));
    } else if (m_keyboardVisible && visible && inset + m_size.height() + at.y() > layerSize().height()) {
        // With a layer 800 high, an inset of 300 and a panel 200 high at y 400, the sum 900
        // exceeds 800 and y becomes 300.
        m_position->update(QPointF(at.x(), layerSize().height() - (inset + m_size.height())));
    }
    m_keyboardVisible = visible;
    m_lastKeyboardHeight = inset;
}

bool Draggable::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize)
            build();
        // Leaves before the drag cases, so presses on the layer itself start no drag.
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_dragging = true;
            m_dragFrom = mouse->globalPosition();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_dragging && (mouse->buttons() & Qt::LeftButton)) {
            // Global coordinates, because the handle moves along with the frame and local ones
            // would shift under the pointer.
            const QPointF now = mouse->globalPosition();
            panUpdate(now - m_dragFrom);
            m_dragFrom = now;
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            m_dragging = false;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quillon::remote
