// The movable frame of a floating panel: it shows its content at a
// remembered position over a layer, keeps it inside the layer and lets the
// user drag it.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <memory>

namespace quillon::cm {
class ChatModel;
}

namespace quillon::remote {

class DraggableKeyPosition;

class Draggable : public QWidget
{
    Q_OBJECT

public:
    struct Checks
    {
        // Keep the panel above an on-screen keyboard.
        bool keyboard = false;
        // Keep the panel inside the layer at every build.
        bool screenSize = false;
    };

    // The frame is a child of layer, whose size stands for the window's.
    // chatModel, when given, is told every position a drag gives.
    Draggable(std::shared_ptr<DraggableKeyPosition> position, QSizeF size, Checks checks, std::shared_ptr<cm::ChatModel> chatModel,
              QWidget *layer);
    // A move still waiting for its store is written now: the window closes.
    ~Draggable() override;

    // The content fills the frame.
    void setContent(QWidget *content);
    // Presses and moves with the left button on handle drag the panel.
    void makeDragHandle(QWidget *handle);
    void setPanelSize(QSizeF size);

    // Moves by delta, stopping at every edge of the layer.
    void panUpdate(QPointF delta);
    // Runs the checks and places the frame at the position.
    void build();
    // The on-screen keyboard's height (0 on desktop).
    void setKeyboardInset(double inset);

    DraggableKeyPosition &position() const { return *m_position; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void checkKeyboard();
    QSizeF layerSize() const;

    std::shared_ptr<DraggableKeyPosition> m_position;
    QSizeF m_size;
    Checks m_checks;
    std::shared_ptr<cm::ChatModel> m_chatModel;
    QPointer<QWidget> m_content;
    // The last global pointer position of a drag, per handle.
    QPointF m_dragFrom;
    bool m_dragging = false;
    // The keyboard check's state.
    bool m_keyboardVisible = false;
    double m_yBeforeKeyboard = 0;
    double m_lastKeyboardHeight = 0;
    double m_keyboardInset = 0;
};

} // namespace quillon::remote
