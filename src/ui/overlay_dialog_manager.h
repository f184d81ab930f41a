// In-window dialogs: each drawn over a dimming mask inside the window,
// filed under a text tag, its result delivered to whoever showed it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillon::engine {
class Engine;
}

namespace quillon::shell {

// A dialog's result: empty when it was dismissed without one.
using DialogValue = std::optional<QVariant>;

// The window-wide overlay (the root page of the window) that dialogs and
// toasts fall back to.
void setRootOverlay(engine::Engine &engine, QWidget *overlay);
QWidget *rootOverlay(engine::Engine &engine);

// Where a manager's dialogs appear: the overlay a session page attached,
// else the window's root overlay, else nowhere.
class OverlayKeyState
{
public:
    explicit OverlayKeyState(engine::Engine &engine) : m_engine(engine) {}
    void setOverlay(QWidget *overlay) { m_overlay = overlay; }
    QWidget *state() const;

private:
    engine::Engine &m_engine;
    QPointer<QWidget> m_overlay;
};

// The completion of one dialog's result; completing twice keeps the first.
class DialogCompleter
{
public:
    bool isCompleted() const { return m_done; }
    void complete(DialogValue value);
    const DialogValue &value() const { return m_value; }

    struct Awaiter
    {
        std::shared_ptr<DialogCompleter> completer;
        bool await_ready() const noexcept { return completer->m_done; }
        void await_suspend(std::coroutine_handle<> handle) { completer->m_waiters.push_back(handle); }
        DialogValue await_resume() const { return completer->m_value; }
    };

private:
    bool m_done = false;
    DialogValue m_value;
    std::vector<std::coroutine_handle<>> m_waiters;
};

class DialogMask;

struct DialogShowOptions
{
    QString tag; // empty: the next number of the tag counter
    bool clickMaskDismiss = false;
    bool backDismiss = false;
};

class OverlayDialogManager : public QObject
{
    Q_OBJECT

public:
    // What a dialog's builder gets: a repaint request, the close function
    // (with an optional result) and the overlay the dialog is drawn in.
    struct DialogControls
    {
        std::function<void()> setState;
        std::function<void(DialogValue)> close;
        QWidget *overlay = nullptr;
    };
    using Builder = std::function<QWidget *(const DialogControls &controls)>;

    using ShowOptions = DialogShowOptions;

    explicit OverlayDialogManager(engine::Engine &engine, QObject *parent = nullptr);
    ~OverlayDialogManager() override;

    engine::Engine &engine() const { return m_engine; }
    OverlayKeyState &overlayKeyState() { return m_keyState; }
    void setOverlayState(QWidget *overlay) { m_keyState.setOverlay(overlay); }

    // Shows a dialog. A dialog already open under the same tag is dismissed
    // first. Throws (through the task) when there is no overlay.
    QCoro::Task<DialogValue> show(Builder builder, ShowOptions options = {});

    // The loading dialog; gives its tag even when nothing could be drawn.
    QString showLoading(const QString &textKey, std::function<void()> onCancel = {});

    void dismissByTag(const QString &tag);
    void dismissAll();
    bool existing(const QString &tag) const;
    QStringList tags() const;
    // The widget of the dialog under tag (its mask's content), or null.
    QWidget *dialogWidget(const QString &tag) const;

    // A back request: consumed while any dialog is open; the top dialog
    // closes when it was shown with backDismiss.
    bool handleBack();

    // Visibility of the mobile navigation panel of remote sessions; stored
    // through the given option accessors as "showMobileActions".
    using OptionReader = std::function<QString(const QString &key)>;
    using OptionWriter = std::function<void(const QString &key, const QString &value)>;
    void setLocalOptionAccess(OptionReader reader, OptionWriter writer);
    bool mobileActionsVisible() const { return m_mobileActionsVisible; }
    void setMobileActionsOverlayVisible(bool visible, bool store = true);
    void loadMobileActionsOverlayVisible();
    // The mobile action bar this manager shows, if any; hiding it removes
    // the bar and turns the flag off.
    void setMobileActionsOverlayEntry(QWidget *entry) { m_mobileActionsEntry = entry; }
    QWidget *mobileActionsOverlayEntry() const { return m_mobileActionsEntry; }
    void hideMobileActionsOverlay(bool store = true);

Q_SIGNALS:
    void dialogsChanged();
    void mobileActionsVisibleChanged(bool visible);

private:
    struct Entry
    {
        QString tag;
        std::shared_ptr<DialogCompleter> completer;
        QPointer<DialogMask> mask;
        bool backDismiss = false;
    };

    QString nextTag() { return QString::number(m_tagCounter++); }
    void closeEntry(const QString &tag, const std::shared_ptr<DialogCompleter> &completer, DialogValue value);
    static void finish(Entry &entry, DialogValue value);

    engine::Engine &m_engine;
    OverlayKeyState m_keyState;
    std::vector<Entry> m_dialogs; // insertion order, one per tag
    int m_tagCounter = 0;
    bool m_mobileActionsVisible = true;
    OptionReader m_readOption;
    OptionWriter m_writeOption;
    QPointer<QWidget> m_mobileActionsEntry;
};

} // namespace quillon::shell
