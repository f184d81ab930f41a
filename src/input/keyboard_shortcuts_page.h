// The keyboard-shortcuts page: every bindable session action with its key
// combination, editing through the recording dialog, clearing, and the
// reset to the platform's defaults. The page keeps no copy of the bindings:
// each build reads the option, each change goes through the window's one
// writer of it, after which the core reloads and open sessions follow.
#pragma once

#include "input/local_ui_shortcut_dispatcher.h"
#include "input/shortcut_recording.h"

#include <QCoroTask>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace quillon::engine {
class Engine;
}
namespace quillon::shell {
class OverlayDialogManager;
}

namespace quillon::input {

struct RecordingResult
{
    ShortcutBinding binding;
    std::optional<QString> conflictActionId; // the action that loses this combination
};

using ShortcutLabelFor = std::function<QString(const QString &actionId)>;

// The recording dialog's body. It owns the keyboard while shown: every key
// event of the dialog comes here, so Tab, Enter and the window's own
// shortcuts can be recorded like any other key.
class ShortcutRecordingContent : public QWidget
{
    Q_OBJECT

public:
    ShortcutRecordingContent(engine::Engine &engine, QString actionId, QList<ShortcutBinding> existingBindings,
                             ShortcutLabelFor labelFor, QWidget *parent = nullptr);
    ~ShortcutRecordingContent() override;

    const ShortcutRecording &recording() const { return m_recording; }
    // "Replace" shows while the combination is another action's, "Save"
    // otherwise; either is enabled only for a binding that may be saved.
    void setSaveButtons(QPushButton *save, QPushButton *replace);
    void setOnCancel(std::function<void()> cancel) { m_onCancel = std::move(cancel); }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool ownsTarget(QObject *watched) const;
    void handleKey(QKeyEvent *event);
    void refresh();

    engine::Engine &m_engine;
    ShortcutRecording m_recording;
    ShortcutLabelFor m_labelFor;
    // Qt cannot be asked which keys are down: the dialog keeps its own record.
    LocalShortcutWindowState m_held;
    QLabel *m_combo = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_status = nullptr;
    QPointer<QPushButton> m_save;
    QPointer<QPushButton> m_replace;
    std::function<void()> m_onCancel;
    bool m_filtering = false;
};

// Opens the recording dialog (modal, not closed by a click outside); none
// when it was cancelled.
QCoro::Task<std::optional<RecordingResult>> showRecordingDialog(shell::OverlayDialogManager &dialogManager, QString actionId,
                                                                QString actionLabel, ShortcutLabelFor labelFor,
                                                                QList<ShortcutBinding> existingBindings);

class KeyboardShortcutsPageBody : public QScrollArea
{
    Q_OBJECT

public:
    KeyboardShortcutsPageBody(engine::Engine &engine, shell::OverlayDialogManager &dialogManager, QWidget *parent = nullptr);

    // Reads the option again and lays the list out anew.
    void rebuild();
    // Asks, then puts the platform's defaults in place of the bindings.
    QCoro::Task<void> resetToDefaultsWithConfirm();
    // The translated label of any catalogue entry; the id itself when none has it.
    QString labelFor(const QString &actionId) const;

private:
    QWidget *actionRow(const QString &actionId, const QString &labelKey, int indent);
    QCoro::Task<void> onEdit(QString actionId);
    QCoro::Task<void> onClear(QString actionId);
    // Runs one change of the option; a failure is reported, never thrown.
    QCoro::Task<void> write(std::function<QCoro::Task<void>()> change);

    engine::Engine &m_engine;
    QPointer<shell::OverlayDialogManager> m_dialogManager;
};

// The page as the settings open it: title bar with the back button and
// "Reset to defaults", the body below.
class DesktopKeyboardShortcutsPage : public QWidget
{
    Q_OBJECT

public:
    DesktopKeyboardShortcutsPage(engine::Engine &engine, shell::OverlayDialogManager &dialogManager, std::function<void()> onBack,
                                 QWidget *parent = nullptr);

    KeyboardShortcutsPageBody *body() const { return m_body; }

private:
    QPointer<KeyboardShortcutsPageBody> m_body;
};

} // namespace quillon::input
