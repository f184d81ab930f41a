/*
 * Shields a pane from input while a shared flag is on. When the pointer enters the pane, a
 * coroutine asks Options to work out the flag; when the pointer leaves, the flag is cleared.
 * Listeners on the flag then switch an application-wide event filter on or off and show or hide an
 * optional dimming layer. Both listeners capture their widget, so each destructor has to remove
 * its own from the flag, which other owners may keep alive.
 */
#include "remote_block.h"

#include "shell_log.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace quillon::shell {

namespace {

bool isInputEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    // Accepting this one makes Qt treat the key as ordinary input instead of a shortcut, and the
    // KeyPress that follows is dropped too.
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

class MaskLayer : public QWidget
{
public:
    explicit MaskLayer(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 128));
    }
};

// The flag and the predicate are taken by value so that the coroutine keeps them alive while
// suspended; options is a reference and must outlive the check. Nobody awaits the task, so
// failures end in the log.
QCoro::Task<void> runCheck(Options &options, BlockFlag block, Options::BlockPredicate use)
{
    try {
        co_await options.shouldBeBlocked(std::move(block), std::move(use));
    } catch (const std::exception &e) {
        qCWarning(lcShell).noquote() << QStringLiteral("checking for remote input failed: ") + QString::fromUtf8(e.what());
    }
}

} // namespace

PreventMouseKey::PreventMouseKey(BlockFlag blocked, QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_blocked(std::move(blocked))
    , m_child(child)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    m_listener = m_blocked->listen([this](bool on) { apply(on); });
    // The flag may already be on when the pane is built.
    apply(m_blocked->value());
}

PreventMouseKey::~PreventMouseKey()
{
    m_blocked->unlisten(m_listener);
}

void PreventMouseKey::apply(bool blocked)
{
    if (blocked == m_filtering)
        return;
    m_filtering = blocked;
    if (!blocked) {
        qApp->removeEventFilter(this);
        return;
    }
    // Input reaches the application before any widget, so every widget
    // inside the child is covered, also ones added later.
    qApp->installEventFilter(this);
    if (QWidget *focused = QApplication::focusWidget(); focused && (focused == m_child || m_child->isAncestorOf(focused)))
        focused->clearFocus();
}

bool PreventMouseKey::eventFilter(QObject *watched, QEvent *event)
{
    // Events for native window objects pass here; Qt then sends them on to a widget, where they
    // are caught.
    if (!m_filtering || !watched->isWidgetType() || !isInputEvent(event->type()))
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (widget != m_child && !m_child->isAncestorOf(widget))
        return false;
    // Qt offers an ignored mouse or key event to the parent widget next; accepting it ends that
    // walk here.
    event->accept();
    return true;
}

RemoteBlock::RemoteBlock(Options &options, BlockFlag block, QWidget *child, bool mask, Options::BlockPredicate use,
                         QWidget *parent)
    : QWidget(parent)
    , m_options(options)
    , m_block(std::move(block))
    , m_use(std::move(use))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PreventMouseKey(m_block, child));
    if (mask) {
        // The mask stays outside the layout, so it can cover the pane; resizeEvent gives it its
        // size.
        m_maskLayer = new MaskLayer(this);
        m_listener = m_block->listen([this](bool on) {
            m_maskLayer->setVisible(on);
            m_maskLayer->raise();
        });
        m_maskLayer->setVisible(m_block->value());
    }
}

RemoteBlock::~RemoteBlock()
{
    // Without a mask there is no listener and the index stays -1.
    if (m_listener >= 0)
        m_block->unlisten(m_listener);
}

void RemoteBlock::checkBlocked()
{
    runCheck(m_options, m_block, m_use);
}

void RemoteBlock::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    checkBlocked();
}

void RemoteBlock::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_block->set(false);
}

void RemoteBlock::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_maskLayer)
        m_maskLayer->setGeometry(rect());
}

QWidget *preventMouseKeyBuilder(BlockFlag blocked, QWidget *child)
{
    return new PreventMouseKey(std::move(blocked), child);
}

QWidget *buildRemoteBlock(Options &options, BlockFlag block, QWidget *child, bool mask, Options::BlockPredicate use)
{
    return new RemoteBlock(options, std::move(block), child, mask, std::move(use));
}

} // namespace quillon::shell
