#include "overlay_dialog_manager.h"

#include "arc_spinner.h"
#include "custom_alert_dialog.h"
#include "engine/engine.h"
#include "my_theme.h"
#include "translate.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include "ui/ui_log.h"

#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>


namespace quillon::shell {

namespace {

struct RootOverlay
{
    QPointer<QWidget> widget;
};

} // namespace

void setRootOverlay(engine::Engine &engine, QWidget *overlay)
{
    engine.registry().put(std::make_shared<RootOverlay>(RootOverlay{overlay}), QString(), true);
}

QWidget *rootOverlay(engine::Engine &engine)
{
    auto root = engine.registry().find<RootOverlay>();
    return root ? root->widget.data() : nullptr;
}

QWidget *OverlayKeyState::state() const
{
    if (m_overlay)
        return m_overlay;
    return rootOverlay(m_engine);
}

void DialogCompleter::complete(DialogValue value)
{
    if (m_done)
        return;
    m_done = true;
    m_value = std::move(value);
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    // Resume on the next turn, so a caller that shows a dialog again does
    // not run inside the manager's own bookkeeping.
    for (auto handle : waiters)
        QTimer::singleShot(0, qApp, [handle] { handle.resume(); });
}

// The full-window mask a dialog sits on. Tracks the overlay's size.
class DialogMask : public QWidget
{
public:
    DialogMask(QWidget *overlay, bool clickMaskDismiss) : QWidget(overlay), m_clickMaskDismiss(clickMaskDismiss)
    {
        setObjectName(QStringLiteral("DialogMask"));
        setGeometry(overlay->rect());
        overlay->installEventFilter(this);
        // Where the keyboard was before the dialog; it goes back there. The
        // window's focus at the showing, or where the dialog later took it
        // from: a view may take it while a dialog is already up (as the
        // pointer enters it).
        rememberFocus(overlay->window()->focusWidget());
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
            if (now && isAncestorOf(now) && old && old != this && !isAncestorOf(old))
                rememberFocus(old);
        });
    }
    // The first of the places remembered that can still take the keyboard in
    // the window, or null.
    QWidget *focusBefore(QWidget *window) const
    {
        for (const QPointer<QWidget> &widget : m_focusBefore) {
            if (widget && widget->window() == window && widget->isVisible() && widget->isEnabled())
                return widget;
        }
        return nullptr;
    }

    void setContent(QWidget *content)
    {
        m_content = content;
        content->setParent(this);
        placeContent();
    }
    QWidget *content() const { return m_content; }
    std::function<void()> onMaskDismiss;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }
    void resizeEvent(QResizeEvent *) override { placeContent(); }
    bool event(QEvent *event) override
    {
        // The dialog's size hint changed: it is no child of a layout.
        if (event->type() == QEvent::LayoutRequest)
            placeContent();
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), MyTheme::of(this).dialogMask);
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        // Releases on the dialog itself land in its own widgets.
        const bool onContent = m_content && m_content->geometry().contains(event->position().toPoint());
        if (!onContent && m_clickMaskDismiss && onMaskDismiss)
            onMaskDismiss();
    }

private:
    void placeContent()
    {
        if (!m_content)
            return;
        const QSize available = size() - QSize(48, 48);
        if (auto *dialog = qobject_cast<CustomAlertDialog *>(m_content.data())) {
            dialog->fitWidth(available.width());
            // Its hints follow the widths it changed once its layouts have run.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        QSize hint = m_content->sizeHint().expandedTo(m_content->minimumSizeHint());
        // Wrapped text grows taller as the dialog narrows.
        if (m_content->hasHeightForWidth() && hint.width() > available.width())
            hint.setHeight(qMax(hint.height(), m_content->heightForWidth(qMax(0, available.width()))));
        hint = hint.boundedTo(available).expandedTo(QSize(0, 0));
        m_content->resize(hint);
        m_content->move((width() - hint.width()) / 2, (height() - hint.height()) / 2);
    }

    // Taken from another dialog, the keyboard also remembers where that one
    // took it from: two boxes shown in one turn (the session's "Connecting..."
    // and "waiting for image") each take it once shown, and the first may go
    // before the second.
    void rememberFocus(QWidget *widget)
    {
        m_focusBefore = {widget};
        for (QWidget *parent = widget; parent; parent = parent->parentWidget()) {
            if (auto *mask = dynamic_cast<DialogMask *>(parent)) {
                m_focusBefore += mask->m_focusBefore;
                break;
            }
        }
    }

    QPointer<QWidget> m_content;
    QList<QPointer<QWidget>> m_focusBefore;
    bool m_clickMaskDismiss;
};

OverlayDialogManager::OverlayDialogManager(engine::Engine &engine, QObject *parent)
    : QObject(parent), m_engine(engine), m_keyState(engine)
{
}

OverlayDialogManager::~OverlayDialogManager()
{
    dismissAll();
}

void OverlayDialogManager::finish(Entry &entry, DialogValue value)
{
    entry.completer->complete(std::move(value));
    if (entry.mask) {
        // Left to Qt, the focus moves on to the next control in the chain,
        // not back to the view the user was typing into.
        QWidget *window = entry.mask->window();
        const bool hadFocus = entry.mask->isAncestorOf(window->focusWidget());
        entry.mask->hide();
        entry.mask->deleteLater();
        QWidget *previous = entry.mask->focusBefore(window);
        if (hadFocus && previous)
            previous->setFocus(Qt::OtherFocusReason);
    }
}

void OverlayDialogManager::closeEntry(const QString &tag, const std::shared_ptr<DialogCompleter> &completer,
                                      DialogValue value)
{
    for (auto it = m_dialogs.begin(); it != m_dialogs.end(); ++it) {
        if (it->tag == tag && it->completer == completer) {
            Entry entry = std::move(*it);
            m_dialogs.erase(it);
            finish(entry, std::move(value));
            Q_EMIT dialogsChanged();
            return;
        }
    }
    // Already dismissed: the result was given then.
}

QCoro::Task<DialogValue> OverlayDialogManager::show(Builder builder, ShowOptions options)
{
    QWidget *overlay = m_keyState.state();
    if (!overlay)
        throw std::runtime_error(
            "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first");

    const QString tag = options.tag.isEmpty() ? nextTag() : options.tag;
    // One dialog per tag: the old one goes, and its caller gets no value.
    dismissByTag(tag);

    auto completer = std::make_shared<DialogCompleter>();
    auto *mask = new DialogMask(overlay, options.clickMaskDismiss);
    QPointer<OverlayDialogManager> self(this);
    std::weak_ptr<DialogCompleter> weak = completer;
    auto close = [self, tag, weak](DialogValue value) {
        auto completer = weak.lock();
        if (self && completer)
            self->closeEntry(tag, completer, std::move(value));
    };
    mask->onMaskDismiss = [close] { close(std::nullopt); };
    DialogControls controls{[mask] { mask->update(); }, close, overlay};
    m_dialogs.push_back(Entry{tag, completer, mask, options.backDismiss});

    QWidget *content = builder ? builder(controls) : nullptr;
    if (content)
        mask->setContent(content);
    mask->show();
    mask->raise();
    Q_EMIT dialogsChanged();

    // NB: a named awaiter; GCC 12 destroys a temporary one twice.
    DialogCompleter::Awaiter awaiter{completer};
    DialogValue value = co_await awaiter;
    co_return value;
}

QString OverlayDialogManager::showLoading(const QString &textKey, std::function<void()> onCancel)
{
    const QString tag = nextTag();
    QPointer<OverlayDialogManager> self(this);
    auto cancel = [self, onCancel] {
        if (self)
            self->dismissAll();
        if (onCancel)
            onCancel();
    };
    engine::Engine *engine = &m_engine;
    auto build = [cancel, engine, textKey](const DialogControls &) -> QWidget * {
        auto *content = new QWidget;
        content->setMaximumWidth(240);
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addSpacing(30);
        auto *progress = new ArcSpinner({.size = 36, .penWidth = 4, .inset = 3, .stepDegrees = 12, .intervalMs = 30});
        progress->setObjectName(QStringLiteral("CircularProgress"));
        column->addWidget(progress, 0, Qt::AlignHCenter);
        column->addSpacing(20);
        auto *label = new QLabel;
        bindTranslatedText(*engine, label, textKey);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        QFont font = label->font();
        font.setPixelSize(15);
        label->setFont(font);
        column->addWidget(label);
        column->addSpacing(20);
        auto *button = new QPushButton;
        bindTranslatedText(*engine, button, QStringLiteral("Cancel"));
        button->setObjectName(QStringLiteral("Cancel"));
        QObject::connect(button, &QPushButton::clicked, button, [cancel] { cancel(); });
        column->addWidget(button, 0, Qt::AlignHCenter);
        CustomAlertDialog::Setup setup;
        setup.content = content;
        setup.onCancel = cancel;
        return new CustomAlertDialog(std::move(setup));
    };
    if (m_keyState.state()) {
        // The caller keeps the tag only; the result is not awaited.
        ShowOptions options;
        options.tag = tag;
        show(build, options);
    } else {
        qCWarning(lcUi) << "No overlay for the loading dialog" << tag;
    }
    return tag;
}

void OverlayDialogManager::dismissByTag(const QString &tag)
{
    for (auto it = m_dialogs.begin(); it != m_dialogs.end(); ++it) {
        if (it->tag == tag) {
            Entry entry = std::move(*it);
            m_dialogs.erase(it);
            finish(entry, std::nullopt);
            Q_EMIT dialogsChanged();
            return;
        }
    }
}

void OverlayDialogManager::dismissAll()
{
    if (m_dialogs.empty())
        return;
    auto dialogs = std::move(m_dialogs);
    m_dialogs.clear();
    for (Entry &entry : dialogs)
        finish(entry, std::nullopt);
    Q_EMIT dialogsChanged();
}

bool OverlayDialogManager::existing(const QString &tag) const
{
    return std::any_of(m_dialogs.begin(), m_dialogs.end(), [&](const Entry &e) { return e.tag == tag; });
}

QStringList OverlayDialogManager::tags() const
{
    QStringList result;
    for (const Entry &entry : m_dialogs)
        result << entry.tag;
    return result;
}

QWidget *OverlayDialogManager::dialogWidget(const QString &tag) const
{
    for (const Entry &entry : m_dialogs) {
        if (entry.tag == tag)
            return entry.mask ? entry.mask->content() : nullptr;
    }
    return nullptr;
}

bool OverlayDialogManager::handleBack()
{
    if (m_dialogs.empty())
        return false;
    Entry &top = m_dialogs.back();
    if (top.backDismiss)
        closeEntry(top.tag, top.completer, std::nullopt);
    return true;
}

void OverlayDialogManager::setLocalOptionAccess(OptionReader reader, OptionWriter writer)
{
    m_readOption = std::move(reader);
    m_writeOption = std::move(writer);
}

void OverlayDialogManager::setMobileActionsOverlayVisible(bool visible, bool store)
{
    if (store && m_writeOption)
        m_writeOption(QStringLiteral("showMobileActions"), visible ? QStringLiteral("Y") : QStringLiteral("N"));
    if (m_mobileActionsVisible == visible)
        return;
    m_mobileActionsVisible = visible;
    Q_EMIT mobileActionsVisibleChanged(visible);
}

void OverlayDialogManager::loadMobileActionsOverlayVisible()
{
    const QString stored = m_readOption ? m_readOption(QStringLiteral("showMobileActions")) : QString();
    setMobileActionsOverlayVisible(stored != QLatin1String("N"), false);
}

void OverlayDialogManager::hideMobileActionsOverlay(bool store)
{
    if (!m_mobileActionsEntry)
        return;
    QWidget *entry = m_mobileActionsEntry;
    m_mobileActionsEntry.clear();
    // Its own hide button may be what asks: it goes once that press is over.
    entry->hide();
    entry->deleteLater();
    setMobileActionsOverlayVisible(false, store);
}

} // namespace quillon::shell
