#include "custom_alert_dialog.h"

#include "my_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace quillon::shell {

namespace {

// A scroll area as large as its content, scrolling only when the dialog is
// squeezed below that.
class FitScrollArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        if (!widget())
            return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        QSize hint = widget()->sizeHint().expandedTo(widget()->minimumSizeHint()).expandedTo(widget()->minimumSize());
        if (hint.width() > m_widthLimit)
            hint.setWidth(qMax(m_widthLimit, widget()->minimumSizeHint().expandedTo(widget()->minimumSize()).width()));
        // Wrapped text: as tall as it is at the width it prefers.
        if (widget()->hasHeightForWidth())
            hint.setHeight(widget()->heightForWidth(hint.width()));
        return hint + QSize(frame, frame);
    }
    QSize minimumSizeHint() const override
    {
        const QSize hint = sizeHint();
        return QSize(hint.width(), qMin(hint.height(), 60));
    }
    void setWidthLimit(int width)
    {
        m_widthLimit = width;
        updateGeometry();
        // The content's least width may have changed with the limit: it is
        // laid out again at once, not at the area's next resize.
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(this, &request);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The content grew or shrank (a message, a wrapped line): so does
        // the hint, which the dialog's layout caches until told.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            fitScrollBar();
        }
        return QScrollArea::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        fitScrollBar();
        QScrollArea::resizeEvent(event);
    }

private:
    int m_widthLimit = QWIDGETSIZE_MAX;

    // The bar shows only when the content at the full width does not fit:
    // left to Qt, a bar shown once narrows wrapped content, which then
    // needs the bar for good.
    void fitScrollBar()
    {
        if (!widget())
            return;
        const QSize inside = size() - QSize(2 * frameWidth(), 2 * frameWidth());
        const int needed = widget()->hasHeightForWidth()
                               ? widget()->heightForWidth(qMax(inside.width(), widget()->minimumWidth()))
                               : widget()->sizeHint().expandedTo(widget()->minimumSize()).height();
        const auto policy = needed <= inside.height() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn;
        if (verticalScrollBarPolicy() != policy)
            setVerticalScrollBarPolicy(policy);
    }
};

} // namespace

CustomAlertDialog::CustomAlertDialog(Setup setup, QWidget *parent) : QFrame(parent), m_setup(std::move(setup))
{
    setObjectName(QStringLiteral("CustomAlertDialog"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    if (m_setup.title) {
        // The workspace theme styles dialog titles by this mark.
        m_setup.title->setProperty("dialogTitle", true);
        auto *titleBox = new QVBoxLayout;
        titleBox->setContentsMargins(m_setup.titlePadding);
        titleBox->addWidget(m_setup.title);
        layout->addLayout(titleBox);
    }

    const bool hasActions = !m_setup.actions.isEmpty();
    if (m_setup.content) {
        m_setup.content->setMaximumWidth(m_setup.maxContentWidth);
        auto *scroll = new FitScrollArea(this);
        m_scroll = scroll;
        // Not a stop of Tab: the controls inside are.
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(m_setup.content);
        scroll->viewport()->setAutoFillBackground(false);
        m_setup.content->setAutoFillBackground(false);
        auto *contentBox = new QVBoxLayout;
        contentBox->setContentsMargins(24, 24, 24, hasActions ? 20 : 24);
        contentBox->addWidget(scroll);
        layout->addLayout(contentBox, 1);
    }

    if (hasActions) {
        auto *row = new QHBoxLayout;
        m_actionRow = row;
        row->setContentsMargins(24, 0, 24, 20);
        row->setSpacing(24);
        row->addStretch(1);
        for (QWidget *action : m_setup.actions)
            row->addWidget(action);
        layout->addLayout(row);
    }

    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &CustomAlertDialog::focusLeft);
}

CustomAlertDialog::~CustomAlertDialog()
{
    qApp->removeEventFilter(this);
    // NB: the children going below move the focus; this is no dialog then.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

void CustomAlertDialog::fitWidth(int width)
{
    if (width == m_fitWidth)
        return;
    m_fitWidth = width;
    constexpr int kSides = 48;
    constexpr char kWanted[] = "fitWantedWidth";
    if (m_setup.content) {
        // Widths asked for while there is room (a text kept on one line, a
        // bar's length); a fixed width or an unwrapped text is left alone.
        QList<QWidget *> flexible;
        for (QWidget *child : m_setup.content->findChildren<QWidget *>()) {
            auto *label = qobject_cast<QLabel *>(child);
            const bool asked = child->property(kWanted).isValid();
            const bool shrinks = child->minimumWidth() > 0 && child->minimumWidth() != child->maximumWidth();
            if ((label && !label->wordWrap()) || !(asked || shrinks))
                continue;
            flexible.append(child);
        }
        for (QWidget *child : std::as_const(flexible)) {
            if (const QVariant wanted = child->property(kWanted); wanted.isValid())
                child->setMinimumWidth(wanted.toInt());
        }
        // The layouts up to the content take the widths now, not at the next
        // event loop: the sizes below are read from them.
        auto settle = [this, &flexible] {
            for (QWidget *child : std::as_const(flexible)) {
                for (QWidget *w = child->parentWidget(); w; w = w == m_setup.content ? nullptr : w->parentWidget()) {
                    if (QLayout *layout = w->layout())
                        layout->activate();
                }
            }
        };
        settle();
        const int inner = qMax(0, width - kSides);
        const int over = m_setup.content->minimumSizeHint().expandedTo(m_setup.content->minimumSize()).width() - inner;
        if (over > 0) {
            for (QWidget *child : std::as_const(flexible)) {
                if (child->minimumWidth() <= 0)
                    continue;
                if (!child->property(kWanted).isValid())
                    child->setProperty(kWanted, child->minimumWidth());
                child->setMinimumWidth(qMax(0, child->minimumWidth() - over));
            }
        }
        settle();
        static_cast<FitScrollArea *>(m_scroll)->setWidthLimit(inner);
    }
    if (m_actionRow) {
        int needed = kSides + m_actionRow->spacing() * int(m_setup.actions.size() - 1);
        for (const QWidget *action : std::as_const(m_setup.actions))
            needed += action->sizeHint().width();
        const bool stacked = m_actionRow->direction() == QBoxLayout::TopToBottom;
        // Measured side by side: stacked, the spacing is another.
        if (stacked)
            needed += (24 - 8) * int(m_setup.actions.size() - 1);
        const bool stack = needed > width;
        m_actionRow->setDirection(stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        m_actionRow->setSpacing(stack ? 8 : 24);
    }
    updateGeometry();
}

void CustomAlertDialog::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // Take the focus once shown, unless a control inside already has it or
    // the dialog went meanwhile (it would take the focus from the view).
    QTimer::singleShot(0, this, [this] {
        if (isVisible() && !isAncestorOf(QApplication::focusWidget()) && QApplication::focusWidget() != this)
            setFocus(Qt::OtherFocusReason);
    });
}

void CustomAlertDialog::paintEvent(QPaintEvent *)
{
    // NB: the colours come from the theme, not the palette: under the
    // theme's style sheet a child's palette keeps the toolkit's white base.
    const ThemeData &theme = MyTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), theme.dialogRadius, theme.dialogRadius);
    painter.fillPath(path, theme.dialogBackground);
    painter.setPen(QPen(theme.dialogBorder, 1));
    painter.drawPath(path);
}

void CustomAlertDialog::moveFocus(bool forward)
{
    // The focus goes round the dialog's own controls and never reaches the
    // page under the mask.
    QList<QWidget *> controls;
    // Where the focus is in the chain, also when it is on a control that
    // can no longer take it (being disabled or hidden).
    qsizetype at = -1;
    QWidget *focused = QApplication::focusWidget();
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (w == focused)
            at = controls.size();
        if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            controls.append(w);
    }
    if (controls.isEmpty()) {
        setFocus(Qt::TabFocusReason);
        return;
    }
    const bool onControl = at >= 0 && at < controls.size() && controls.at(at) == focused;
    if (at < 0)
        at = forward ? 0 : controls.size() - 1;
    else if (onControl)
        at = (at + (forward ? 1 : controls.size() - 1)) % controls.size();
    else // at is the control after the focused one
        at = forward ? at % controls.size() : (at + controls.size() - 1) % controls.size();
    controls.at(at)->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool CustomAlertDialog::focusNextPrevChild(bool next)
{
    // Asked by a control of ours that gives the focus up (disabled or
    // hidden): the next one is ours as well.
    moveFocus(next);
    return true;
}

void CustomAlertDialog::focusLeft(QWidget *old, QWidget *now)
{
    if (!old || (old != this && !isAncestorOf(old)) || (now && (now == this || isAncestorOf(now))))
        return;
    // Another window, a pop-up or a dialog on top of this one takes the focus on purpose.
    if (now && (now->window() != window() || now->window()->windowType() == Qt::Popup))
        return;
    for (QWidget *w = now; w; w = w->parentWidget()) {
        if (qobject_cast<CustomAlertDialog *>(w))
            return;
    }
    // The focused control went (deleted): the dialog keeps the keyboard.
    QPointer<CustomAlertDialog> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->isVisible() || !self->window()->isActiveWindow())
            return;
        QWidget *focus = QApplication::focusWidget();
        if (focus && focus != self && !self->isAncestorOf(focus) && focus->window() == self->window()) {
            for (QWidget *w = focus; w; w = w->parentWidget()) {
                if (qobject_cast<CustomAlertDialog *>(w))
                    return;
            }
        } else if (focus) {
            return;
        }
        self->moveFocus(true);
    });
}

bool CustomAlertDialog::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || (widget != this && !isAncestorOf(widget)))
        return false;
    return handleKey(event);
}

bool CustomAlertDialog::inTextField(QWidget *focused) const
{
    auto *field = qobject_cast<QLineEdit *>(focused);
    return field && isAncestorOf(field) && !qobject_cast<QComboBox *>(field->parentWidget());
}

bool CustomAlertDialog::handleKey(QEvent *event)
{
    auto *key = static_cast<QKeyEvent *>(event);
    const bool down = event->type() == QEvent::KeyPress;
    switch (key->key()) {
    case Qt::Key_Escape:
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return false;
        }
        if (down && m_setup.onCancel)
            QTimer::singleShot(0, this, [cancel = m_setup.onCancel] { cancel(); });
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A one-line text field has no use of its own for Enter: it submits
        // the dialog however the focus got there.
        if (m_tabPressed && !inTextField(QApplication::focusWidget())) {
            // Enter belongs to the focused control now; a button takes it as
            // a press (a plain Qt button outside a QDialog would ignore it).
            auto *button = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
            if (!button || !isAncestorOf(button) || !button->isEnabled())
                return false;
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept();
                return false;
            }
            if (down && !key->isAutoRepeat())
                button->animateClick();
            return true;
        }
        if (!m_setup.onSubmit)
            return false;
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return false;
        }
        if (down)
            QTimer::singleShot(0, this, [submit = m_setup.onSubmit] { submit(); });
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (event->type() == QEvent::ShortcutOverride)
            return false;
        if (down) {
            m_tabPressed = true;
            moveFocus(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
        }
        return true;
    default:
        return false;
    }
}

} // namespace quillon::shell
