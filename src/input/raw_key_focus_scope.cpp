#include "input/raw_key_focus_scope.h"

#include "input/input_model.h"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace quillon::input {

RawKeyFocusScope::RawKeyFocusScope(std::shared_ptr<InputModel> model, QWidget *child, QWidget *parent, NativeKeyCodes codes)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_codes(codes)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
        // A click anywhere on the view gives the focus to the scope.
        child->setFocusProxy(this);
        for (auto *widget : child->findChildren<QWidget *>())
            widget->setFocusPolicy(Qt::NoFocus);
    }
}

RawKeyFocusScope::~RawKeyFocusScope()
{
    if (m_entered)
        focusChanged(false);
}

void RawKeyFocusScope::focusChanged(bool in)
{
    if (in == m_entered)
        return;
    m_entered = in;
    if (m_model) {
        m_model->enterOrLeave(in);
        if (!in) {
            // Keys released elsewhere are never seen here: nothing stays
            // held or fired, and no deferred action runs later.
            m_model->shortcutWindow().releaseAll();
            m_model->shortcutWindow().forgetFired();
        }
    }
    if (m_focusChanged)
        m_focusChanged(in);
}

bool RawKeyFocusScope::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taking the override keeps window shortcuts from firing; the key
        // then comes here as a key press.
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Handled before QWidget::event, which would move the focus on Tab.
        if (m_model) {
            if (const auto key = uiKeyEventFrom(*static_cast<QKeyEvent *>(event), m_codes)) {
                m_model->shortcutWindow().noteKey(*key);
                m_model->handleKeyEvent(*key);
            }
        }
        event->accept();
        return true;
    case QEvent::FocusIn:
        focusChanged(true);
        break;
    case QEvent::FocusOut:
        focusChanged(false);
        break;
    case QEvent::Hide:
        focusChanged(false);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool RawKeyFocusScope::focusNextPrevChild(bool)
{
    return false;
}

} // namespace quillon::input
