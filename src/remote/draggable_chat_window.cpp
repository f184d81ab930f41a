/*
 * Builds the floating chat window and ties its life to the chat model. SessionPanels listens to
 * the model's changes, and its follow() creates or removes the DraggableChatWindow until it agrees
 * with the model. The window places itself at the stored chat position, dims its title while the
 * model calls it inactive, and reports presses and the close button back to the model. Both
 * classes remove their listeners in their destructors, because those callbacks use bare pointers.
 */
#include "remote/draggable_chat_window.h"

#include "cm/chat_model.h"
#include "dialogs/chat_page.h"
#include "remote/draggable.h"
#include "ui/action_icon.h"
#include "ui/my_theme.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace quillon::remote {

namespace {

// The title bar: a line in the hint colour at 40 % under it.
class ChatTitleBar : public QWidget
{
public:
    explicit ChatTitleBar(QWidget *parent) : QWidget(parent) { setFixedHeight(DraggableChatWindow::kTitleHeight); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor line = shell::MyTheme::of(this).hintColor;
        line.setAlphaF(0.4f);
        painter.fillRect(QRect(0, height() - 1, width(), 1), line);
    }
};

// A 1-pixel 0xFFCCCCCC border around the title bar and the chat panel, on
// the theme's background. Painted here: under the window's style sheet an
// auto-filled background takes the application's palette, light in either
// theme, and the title's light text of the dark theme was unreadable on it.
class ChatWindowBody : public QWidget
{
public:
    explicit ChatWindowBody(QWidget *parent) : QWidget(parent)
    {
        // Qt no longer clears the background with this attribute, so paintEvent() has to fill the
        // whole rectangle before it draws the border.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setObjectName(QStringLiteral("chatWindowBody"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), shell::MyTheme::of(this).scaffoldBackground);
        painter.setPen(QColor::fromRgba(0xFFCCCCCC));
        // A one-pixel pen draws the right and bottom lines just outside the rectangle's size. For
        // a body of 250 x 350 the adjusted 249 x 349 puts them on the last visible column and row,
        // 249 and 349.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

std::shared_ptr<DraggableKeyPosition> chatPositionOf(engine::Engine &engine)
{
    auto positions = DraggablePositions::of(engine);
    // The pointer aims at the chat member but shares ownership of the whole group, so the group
    // lives as long as the window uses its position.
    return std::shared_ptr<DraggableKeyPosition>(positions, &positions->chat);
}

std::shared_ptr<DraggableKeyPosition> chatPositionFrom(engine::Engine &engine, QPointF start)
{
    auto position = chatPositionOf(engine);
    // No stored place: the start given, stored 500 ms later.
    if (position->isInvalid())
        position->update(start);
    return position;
}

} // namespace

// The base is initialised before the members, so it gets its copy of chatModel before the move
// into m_model empties the parameter. From there on only m_model may be used in the body.
DraggableChatWindow::DraggableChatWindow(engine::Engine &engine, QPointF start, std::shared_ptr<cm::ChatModel> chatModel, QWidget *layer)
    : Draggable(chatPositionFrom(engine, start), QSizeF(kWidth, kHeight), Checks{true, true}, chatModel, layer)
    , m_model(std::move(chatModel))
{
    setObjectName(QStringLiteral("draggableChatWindow"));
    auto *body = new ChatWindowBody(this);
    auto *layout = new QVBoxLayout(body);
    // Leaves the outermost pixel free for the border; with no margin the title bar and the page
    // would cover it.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    auto *title = new ChatTitleBar(body);
    title->setObjectName(QStringLiteral("chatTitleBar"));
    auto *titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(0, 0, 2, 0);
    titleLayout->setSpacing(0);
    m_titleGroup = new QWidget(title);
    m_titleGroup->setObjectName(QStringLiteral("chatTitleGroup"));
    auto *groupLayout = new QHBoxLayout(m_titleGroup);
    groupLayout->setContentsMargins(15, 8, 15, 8);
    groupLayout->setSpacing(6);
    auto *icon = new QLabel(m_titleGroup);
    icon->setPixmap(shell::shellIcon(shell::ShellIcon::Chat, 20, shell::MyTheme::of(layer).primary));
    icon->setFixedSize(20, 20);
    groupLayout->addWidget(icon);
    auto *label = new QLabel(m_titleGroup);
    label->setObjectName(QStringLiteral("chatTitle"));
    shell::bindTranslatedText(engine, label, QStringLiteral("Chat"));
    groupLayout->addWidget(label);
    auto *opacity = new QGraphicsOpacityEffect(m_titleGroup);
    m_titleGroup->setGraphicsEffect(opacity);
    titleLayout->addWidget(m_titleGroup);
    titleLayout->addStretch(1);
    // The callback takes no ownership of the model. It only tells the model to hide the chat; the
    // window itself is taken down by SessionPanels::follow().
    const std::weak_ptr<cm::ChatModel> weak = m_model;
    auto *close = new shell::ActionIcon(
        engine, QStringLiteral("Close"), shell::TabbarGlyph::close,
        [weak] {
            if (auto model = weak.lock())
                model->hideChatWindowOverlay();
        },
        true, 12, 32, title);
    close->setObjectName(QStringLiteral("chatClose"));
    titleLayout->addWidget(close, 0, Qt::AlignVCenter);
    layout->addWidget(title);

    m_page = new dialogs::ChatPage(engine, m_model, std::nullopt, body);
    layout->addWidget(m_page, 1);
    setContent(body);
    // The group, its label and its icon lie over the title bar, so each is registered as a handle
    // too. The close button is left out.
    makeDragHandle(title);
    makeDragHandle(m_titleGroup);
    makeDragHandle(label);
    makeDragHandle(icon);

    auto followActive = [opacity](const bool &active) { opacity->setOpacity(active ? 1.0 : 0.4); };
    m_activeListener = m_model->chatWindowActive.listen(followActive);
    // Sets the opacity for the present state at once, 1.0 or 0.4, instead of waiting for the next
    // change.
    followActive(m_model->chatWindowActive.value());
    // A press anywhere inside makes the window active again.
    qApp->installEventFilter(this);
}

DraggableChatWindow::~DraggableChatWindow()
{
    // Done while the title group still exists: the listener uses its opacity effect, which goes
    // with the child widgets after this body.
    m_model->chatWindowActive.unlisten(m_activeListener);
}

bool DraggableChatWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sits on the application and sees events of other windows and of objects that are
    // no widgets, hence the type test before the cast. isAncestorOf() limits it to widgets inside
    // this window. The press is not consumed here but goes on to the base class.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && isAncestorOf(static_cast<QWidget *>(watched))
        && !m_model->chatWindowActive.value())
        m_model->activateChatWindow();
    return Draggable::eventFilter(watched, event);
}

SessionPanels::SessionPanels(engine::Engine &engine, std::shared_ptr<cm::ChatModel> chatModel, QWidget *layer, QWidget *inputControl)
    : QObject(layer)
    , m_engine(engine)
    , m_model(std::move(chatModel))
    , m_layer(layer)
    , m_inputControl(inputControl)
{
    m_listener = m_model->changes.listen([this](int) { follow(); });
    // The model may already show the chat when the panels are mounted, and no change would
    // announce that.
    follow();
}

SessionPanels::~SessionPanels()
{
    // The listener goes first, so that no model change can call follow() during the deletion. The
    // window is also a child of the layer; if the layer deleted it earlier, the QPointer is null
    // and the delete does nothing.
    m_model->changes.unlisten(m_listener);
    delete m_window;
}

void SessionPanels::follow()
{
    const bool shown = m_model->isChatOverlayShown();
    // m_window doubles as the record of what is shown. A change that leaves the overlay's
    // visibility as it was ends here, so the window is not built twice.
    if (shown == !m_window.isNull() || !m_layer)
        return;
    if (shown) {
        // This start counts only while no chat position is stored; otherwise chatPositionFrom()
        // ignores it.
        const QPointF start = m_model->chatWindowStart().value_or(m_model->chatWindowPosition());
        m_window = new DraggableChatWindow(m_engine, start, m_model, m_layer);
        m_window->show();
        m_window->raise();
        return;
    }
    // Closed from its own button: it goes once that press is over.
    m_window->hide();
    m_window->deleteLater();
    // The old window lives on until the event loop deletes it. Clearing the pointer now lets a
    // reopening before then create a new window, where follow() would otherwise take the chat for
    // still shown.
    m_window.clear();
    if (m_inputControl)
        m_inputControl->setFocus(Qt::OtherFocusReason);
}

SessionPanels *mountSessionPanels(QWidget *layer, engine::Engine &engine, std::shared_ptr<cm::ChatModel> chatModel, QWidget *inputControl)
{
    // The layer becomes the parent and deletes the panels with itself, so the caller need not keep
    // or delete the result.
    return new SessionPanels(engine, std::move(chatModel), layer, inputControl);
}

} // namespace quillon::remote
