/*
 * Builds the toolbar's buttons for control actions, chat, voice call, recording and closing. The
 * first two are submenu buttons whose getter makes the entries from callbacks that look the
 * session up again. The voice call and recording controls wrap a child that is remade when a model
 * they listen to changes, and hide when there is nothing to show. Closing runs as a coroutine that
 * may first ask the user. Closures hold the session or its models weakly, so a widget may outlive
 * them, and asynchronous work is started detached because click handlers can't await.
 */
#include "remote/toolbar/toolbar_control_menus.h"

#include "remote/remote_log.h"
#include "remote/toolbar/toolbar_control_entries.h"
#include "remote/toolbar/toolbar_theme.h"

#include "bridge/quillon_impl.h"
#include "cm/chat_model.h"
#include "dialogs/conn_end_audit_dialog.h"
#include "engine/engine.h"
#include "input/shortcut_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/recording_model.h"
#include "session/run_detached.h"
#include "shell/multi_window_manager.h"
#include "ui/core_controls.h"
#include "ui/my_theme.h"
#include "ui/popup_menu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quillon::remote {

namespace {

using Weak = std::weak_ptr<session::FFI>;

// The label of an entry with its shortcut's text 16 to the right, in the hint colour.
QWidget *controlMenuLabelWithShortcut(const TTextMenu &entry, const QString &shortcut, const QWidget *context)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("shortcutRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // An entry without an action gets its label built as disabled, which keeps the look in step
    // with the missing handler.
    QWidget *label = entry.child.build(bool(entry.onPressed), context);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(label, 0);
    auto *hint = new QLabel;
    hint->setObjectName(QStringLiteral("shortcutHint"));
    QFont font = hint->font();
    font.setPixelSize(12);
    hint->setFont(font);
    // Without a context widget there is no theme to look up, so the light theme supplies the hint
    // colour.
    const shell::ThemeData &theme = context ? shell::MyTheme::of(context) : shell::MyTheme::lightTheme();
    QPalette palette = hint->palette();
    palette.setColor(QPalette::WindowText, theme.hintColor);
    hint->setPalette(palette);
    hint->setMinimumWidth(0);
    hint->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Measured with the same 12 pixel font the hint is drawn in, so the cut fits. A shortcut text
    // 260 pixels wide is shortened to at most 200 with an ellipsis at its end, and the tooltip
    // still carries the whole text.
    const QString elided = QFontMetrics(font).elidedText(shortcut, Qt::ElideRight, 200);
    hint->setText(elided);
    hint->setToolTip(shortcut);
    layout->addWidget(hint, 1);
    return row;
}

QColor redAccent() { return QColor::fromRgba(kToolbarRedAccentRgb); }
QColor red() { return QColor::fromRgba(kToolbarRedRgb); }

// A control that makes its child again whenever make asks for it.
class ToolbarRebuildingControl : public QWidget
{
public:
    // The first child is made inside the constructor, so make must be ready to run before any
    // listener is registered.
    explicit ToolbarRebuildingControl(std::function<QWidget *()> make) : m_make(std::move(make))
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        rebuild();
    }
    ~ToolbarRebuildingControl() override
    {
        // Runs the registered clean-ups, which take the control's listeners off the models;
        // otherwise each destroyed control would leave its callbacks behind there.
        for (const auto &stop : m_stops)
            stop();
    }
    void onDestroyed(std::function<void()> stop) { m_stops.append(std::move(stop)); }
    void rebuild()
    {
        // A rebuild can be set off by a click on the child itself, such as ending a call, so the
        // child is deleted from the event loop and not while its own handler may still be running.
        if (m_child)
            m_child->deleteLater();
        m_child = m_make();
        if (m_child)
            layout()->addWidget(m_child);
        // A null child means there is nothing to offer now. Hiding the control makes the layout
        // around it skip it, and a later rebuild that yields a child shows it again.
        setVisible(m_child != nullptr);
    }
    QWidget *child() const { return m_child; }

private:
    std::function<QWidget *()> m_make;
    QPointer<QWidget> m_child;
    QList<std::function<void()>> m_stops;
};

} // namespace

IconSubmenuButton *buildControlMenuControl(const ToolbarEntryContext &context, const QString &id,
                                           const std::shared_ptr<session::FFI> &ffi)
{
    const Weak weak = ffi;
    const ToolbarMenuHooks hooks = context.hooks;
    // The entries are made anew on each call, so they follow the session's state at that moment.
    // With the session gone the list is empty.
    auto getter = [context, id, weak, hooks](IconSubmenuButton *button) {
        QList<QWidget *> items;
        auto ffi = weak.lock();
        if (!ffi)
            return items;
        for (const TTextMenu &entry : toolbarControls(context, id, ffi)) {
            // Only an entry with an action id can have a shortcut. Dividers and entries without an
            // id take the plain form, as does an entry whose action has no shortcut text.
            if (entry.divider || !entry.actionId) {
                items << toolbarTextMenuItem(entry, hooks, button);
                continue;
            }
            const std::optional<QString> shortcut = input::ShortcutDisplay::formatFor(ffi->engine(), *entry.actionId);
            if (!shortcut) {
                items << toolbarTextMenuItem(entry, hooks, button);
                continue;
            }
            // The row with a shortcut is put together by hand, so the entry's trailing widget must
            // be made here and passed on, or it would be lost as soon as a shortcut is assigned.
            QWidget *trailing = entry.trailingIcon ? entry.trailingIcon() : nullptr;
            items << new MenuButton(controlMenuLabelWithShortcut(entry, *shortcut, button), hooks, entry.onPressed, trailing);
        }
        return items;
    };
    auto *button = new IconSubmenuButton(QStringLiteral("Control Actions"), hooks, getter,
                                         IconSubmenuButton::Options{.svg = QStringLiteral("assets/actions.svg")});
    button->setObjectName(QStringLiteral("controlMenu"));
    return button;
}

IconSubmenuButton *buildChatMenuControl(const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks,
                                        ToggleChatOverlay toggleChat)
{
    const Weak weak = ffi;
    // The text chat action needs the button's position, yet it is made before the button exists.
    // The shared holder is filled once the button is created, and its QPointer reads null after
    // the button is destroyed.
    auto holder = std::make_shared<QPointer<IconSubmenuButton>>();
    auto textChat = [weak, holder, toggleChat] {
        auto ffi = weak.lock();
        if (!ffi)
            return;
        std::optional<QPointF> start;
        // The chat starts 12 below the button's top left corner, in window coordinates: a button
        // at (300, 4) gives (300, 16). If the button is gone or hidden, start stays unset and the
        // receiver gets no position.
        if (IconSubmenuButton *button = holder->data(); button && button->isVisible() && button->window())
            start = QPointF(button->mapTo(button->window(), QPoint(0, 0))) + QPointF(0, 12);
        // The chat is switched to this peer's client conversation before the overlay is toggled,
        // so that it doesn't open on another one.
        ffi->chatModel->changeCurrentKey(cm::MessageKey{ffi->peerId(), cm::ChatModel::clientModeID});
        // A toggle passed by the caller replaces the chat model's own overlay and gets the same
        // start position.
        if (toggleChat)
            toggleChat(start);
        else
            ffi->chatModel->toggleChatOverlay(start);
    };
    auto voiceCall = [weak] {
        if (auto ffi = weak.lock())
            session::runDetachedTask(ffi->core().sessionRequestVoiceCall(ffi->sessionId), QStringLiteral("requesting a voice call"));
    };
    auto getter = [hooks, textChat, voiceCall](IconSubmenuButton *button) {
        auto *text = new MenuButton(toolbarMenuLabel(hooks.text(QStringLiteral("Text chat")), true, button), hooks, textChat);
        text->setObjectName(QStringLiteral("textChatEntry"));
        auto *voice = new MenuButton(toolbarMenuLabel(hooks.text(QStringLiteral("Voice call")), true, button), hooks, voiceCall);
        voice->setObjectName(QStringLiteral("voiceCallEntry"));
        return QList<QWidget *>{text, voice};
    };
    auto *button = new IconSubmenuButton(QStringLiteral("Chat"), hooks, getter,
                                         IconSubmenuButton::Options{.svg = QStringLiteral("assets/chat.svg")});
    button->setObjectName(QStringLiteral("chatMenu"));
    *holder = button;
    return button;
}

QWidget *buildVoiceCallMenuControl(const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks)
{
    const Weak weak = ffi;
    auto endCall = [weak] {
        if (auto ffi = weak.lock())
            session::runDetachedTask(ffi->core().sessionCloseVoiceCall(ffi->sessionId), QStringLiteral("ending the voice call"));
    };
    // Picks the child from the call status at the time of the rebuild; a session that is gone
    // gives null and so a hidden control.
    auto make = [weak, hooks, endCall]() -> QWidget * {
        auto ffi = weak.lock();
        if (!ffi)
            return nullptr;
        switch (ffi->chatModel->voiceCallStatus.value()) {
        case cm::VoiceCallStatus::waitingForResponse: {
            IconMenuButtonOptions options;
            options.svg = QStringLiteral("assets/call_wait.svg");
            options.tooltip = QStringLiteral("Waiting");
            options.color = redAccent();
            options.hoverColor = red();
            // The same action serves both states: here it withdraws a request the peer has not
            // answered, and in the connected menu it ends the running call.
            options.action = endCall;
            options.topLevel = true;
            auto *button = new IconMenuButton(options, hooks);
            button->setObjectName(QStringLiteral("voiceCallWaiting"));
            return button;
        }
        case cm::VoiceCallStatus::connected: {
            // The getter below keeps the engine and the core as plain pointers, so both must
            // outlive the button.
            engine::Engine *engine = &ffi->engine();
            QuillonImpl *core = &ffi->core();
            auto getter = [engine, core, hooks, endCall](IconSubmenuButton *button) {
                // The radios function is handed on to the audio chooser, so it tracks the button
                // through a QPointer and not by a raw pointer that could dangle.
                const QPointer<IconSubmenuButton> menu = button;
                auto radios = [hooks, menu](const QStringList &devices, const QString &current,
                                            shell::AudioInput::Select select) -> QWidget * {
                    auto *column = new QWidget;
                    auto *layout = new QVBoxLayout(column);
                    layout->setContentsMargins(0, 0, 0, 0);
                    layout->setSpacing(0);
                    for (const QString &device : devices) {
                        auto *label = toolbarMenuLabel(device, true, menu);
                        // Only the shown text is cut to 250 pixels. The radio below still gets the
                        // full device name as its value, so choosing a shortened entry selects the
                        // right device, and the comparison with the current one works on full
                        // names.
                        if (auto *text = qobject_cast<QLabel *>(label)) {
                            text->setText(text->fontMetrics().elidedText(device, Qt::ElideRight, 250));
                            text->setMaximumWidth(250);
                        }
                        auto *radio = RdoMenuButton::of<QString>(device, current, [select](QString chosen) {
                            select(chosen);
                        }, label, hooks, true);
                        radio->setObjectName(QStringLiteral("audioInputRadio"));
                        layout->addWidget(radio);
                    }
                    return column;
                };
                auto *chooser = new shell::AudioInput(*engine, *core, radios, false, true);
                chooser->setObjectName(QStringLiteral("voiceCallAudioInput"));
                auto *end = new MenuButton(toolbarMenuLabel(hooks.text(QStringLiteral("End call")), true, button), hooks, endCall);
                end->setObjectName(QStringLiteral("endCallEntry"));
                return QList<QWidget *>{chooser, new shell::PopupMenuDivider(shell::MenuConfig{}.dividerHeight), end};
            };
            auto *button = new IconSubmenuButton(QStringLiteral("Voice call"), hooks, getter,
                                                 IconSubmenuButton::Options{.svg = QStringLiteral("assets/voice_call.svg")});
            button->setObjectName(QStringLiteral("voiceCallMenu"));
            return button;
        }
        // A call that has not started is requested from the chat menu, and an incoming one gets no
        // button here either, so both leave the control hidden.
        case cm::VoiceCallStatus::notStarted:
        case cm::VoiceCallStatus::incoming:
            break;
        }
        return nullptr;
    };
    auto *control = new ToolbarRebuildingControl(make);
    control->setObjectName(QStringLiteral("voiceCallControl"));
    const QPointer<ToolbarRebuildingControl> guard = control;
    // Each status change remakes the child, for example from the waiting button to the call menu
    // once the peer accepts. The returned id is kept to remove the listener later.
    const int listener = ffi->chatModel->voiceCallStatus.listen([guard](const cm::VoiceCallStatus &) {
        if (guard)
            guard->rebuild();
    });
    // The chat model may be gone before the control is, so the clean-up holds it weakly and skips
    // the removal if there is nothing left to remove from.
    const std::weak_ptr<cm::ChatModel> chat = ffi->chatModel;
    control->onDestroyed([chat, listener] {
        if (auto model = chat.lock())
            model->voiceCallStatus.unlisten(listener);
    });
    return control;
}

QWidget *buildRecordMenuControl(const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks)
{
    const Weak weak = ffi;
    auto make = [weak, hooks]() -> QWidget * {
        auto ffi = weak.lock();
        if (!ffi)
            return nullptr;
        // The local option is read again on each rebuild, so a change to it shows at the next one.
        // The value Y hides the button even during a recording.
        if (ffi->core().mainGetLocalOption(QStringLiteral("hide-recording-button")) == QLatin1String("Y"))
            return nullptr;
        const bool recording = ffi->recordingModel->start();
        // A permission the peer has not reported counts as granted. A refused one hides the button
        // only while nothing is recorded: with recording refused but one under way, the button
        // stays so that the user can still stop it.
        if (!recording && !ffi->ffiModel->permissions().value(QStringLiteral("recording"), true))
            return nullptr;
        const std::weak_ptr<session::RecordingModel> model = ffi->recordingModel;
        IconMenuButtonOptions options;
        options.svg = QStringLiteral("assets/rec.svg");
        options.tooltip = recording ? QStringLiteral("Stop session recording") : QStringLiteral("Start session recording");
        options.color = recording ? redAccent() : ToolbarTheme::accentColor();
        options.hoverColor = recording ? red() : ToolbarTheme::accentColor();
        options.topLevel = true;
        // The state is not captured for the click; toggle works from the model's own state, and
        // the colours and tooltip follow at the next rebuild.
        options.action = [model] {
            if (auto recording = model.lock())
                session::runDetachedTask(recording->toggle(), QStringLiteral("toggling the recording"));
        };
        auto *button = new IconMenuButton(options, hooks);
        button->setObjectName(QStringLiteral("recordButton"));
        return button;
    };
    auto *control = new ToolbarRebuildingControl(make);
    control->setObjectName(QStringLiteral("recordControl"));
    const QPointer<ToolbarRebuildingControl> guard = control;
    auto rebuild = [guard] {
        if (guard)
            guard->rebuild();
    };
    // Two models decide what is shown: the permission comes from the first and the running state
    // from the second. Listening to just one would leave the button stale when the other changes.
    const int onModel = ffi->ffiModel->addListener(rebuild);
    const int onRecording = ffi->recordingModel->addListener(rebuild);
    const std::weak_ptr<session::FfiModel> ffiModel = ffi->ffiModel;
    const std::weak_ptr<session::RecordingModel> recordingModel = ffi->recordingModel;
    // Each listener id belongs to the model that gave it, so the pairs must not be mixed up. The
    // models are locked separately, since either may be gone already.
    control->onDestroyed([ffiModel, recordingModel, onModel, onRecording] {
        if (auto model = ffiModel.lock())
            model->removeListener(onModel);
        if (auto model = recordingModel.lock())
            model->removeListener(onRecording);
    });
    return control;
}

namespace {

// The parameters are taken by value so that they live in the coroutine's frame while the dialog is
// open, even if the button that started it is destroyed.
QCoro::Task<void> closeMenuPressed(Weak weak, QString id, std::function<void(const QString &)> closeTab)
{
    auto ffi = weak.lock();
    if (!ffi)
        co_return;
    // Read before the next call because ffi is moved into it and must not be used afterwards; the
    // engine is still needed to close the connection.
    engine::Engine *engine = &ffi->engine();
    const bool cancelled = co_await dialogs::showConnEndAuditDialogCloseCanceled(std::move(ffi));
    // The user may cancel in the dialog, and then the session and its tab stay as they are.
    if (cancelled)
        co_return;
    // A caller with its own way of closing the tab takes precedence; otherwise the window manager
    // closes the connection by its id.
    if (closeTab)
        closeTab(id);
    else
        shell::QuillonMultiWindowManager::instance(*engine).closeConnection(id);
}

} // namespace

QWidget *buildCloseMenuControl(const QString &id, const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks,
                               std::function<void(const QString &id)> closeTab)
{
    const Weak weak = ffi;
    IconMenuButtonOptions options;
    options.svg = QStringLiteral("assets/close.svg");
    options.tooltip = QStringLiteral("Close");
    options.color = redAccent();
    options.hoverColor = red();
    options.topLevel = true;
    // The id and closeTab are copied into the action, and again into the coroutine, so neither
    // depends on the caller's arguments by the time of the click.
    options.action = [weak, id, closeTab] {
        session::runDetachedTask(closeMenuPressed(weak, id, closeTab), QStringLiteral("closing the session"));
    };
    auto *button = new IconMenuButton(options, hooks);
    button->setObjectName(QStringLiteral("closeButton"));
    return button;
}

} // namespace quillon::remote
