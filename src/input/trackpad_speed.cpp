/*
 * Edits a session's trackpad speed and stores it through the session's core. Slider and text field
 * share one integer: slider moves are snapped and go through updateValue, typed text goes through
 * updateTextValue, and both reach showValue, which writes the shared value. The dialog content
 * wraps that control, remembers the last text reported and checks its range on submit. Its save
 * coroutine then writes to the core, reloads the input model and closes the dialog, or shows a
 * toast and lets the user try again.
 */
#include "input/trackpad_speed.h"

#include "input/input_log.h"
#include "input/input_model.h"

#include "bridge/core_call_error.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/model_slots.h"
#include "session/session_clock.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace quillon::input {

namespace {

constexpr int kSliderStep = 10;
constexpr int kFieldWidth = 56;
constexpr int kTitlePixelSize = 21;
constexpr int kDialogContentMinWidth = 380;
constexpr auto kDebounceDelay = std::chrono::seconds(1);
const QColor kErrorToast(Qt::red);

} // namespace

// ---------------------------------------------------------------- debouncer

IntDebouncer::IntDebouncer(session::SessionClock &clock, int initial, std::function<void(int)> listener)
    : m_clock(clock), m_last(initial), m_listener(std::move(listener))
{
}

IntDebouncer::~IntDebouncer()
{
    if (m_timer)
        m_timer->cancel();
}

// Restarts the delay for a new value. m_last is the last value given, not the last one delivered:
// starting at 100, a quick 110, 120 calls the listener once with 120, and a quick 110, 100 still
// calls it, with 100. A repeated value leaves a running timer as it is.
void IntDebouncer::setValue(int value)
{
    if (value == m_last)
        return;
    m_last = value;
    if (m_timer)
        m_timer->cancel();
    // The timer dies with this object: the destructor cancels it.
    m_timer = m_clock.singleShot(kDebounceDelay, [this, value] {
        m_timer.reset();
        if (m_listener)
            m_listener(value);
    });
}

// ---------------------------------------------------------------- the control

std::optional<int> parseTrackpadSpeed(const QString &text)
{
    // Surrounding spaces are dropped and the rest has to be a whole number from 10 to 1000: " 250
    // " gives 250, while "9", "1001", "12.5" and an empty text give nullopt.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < kMinTrackpadSpeed || value > kMaxTrackpadSpeed)
        return std::nullopt;
    return value;
}

TrackpadSpeedWidget::TrackpadSpeedWidget(engine::Engine &engine, std::shared_ptr<shell::SimpleWrapper<int>> value, Callbacks callbacks,
                                         QWidget *parent)
    : QWidget(parent), m_value(std::move(value)), m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("trackpadSpeed"));
    if (m_callbacks.onDebouncer)
        m_debouncer = std::make_unique<IntDebouncer>(session::SessionClock::of(engine), m_value->value, m_callbacks.onDebouncer);

    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName(QStringLiteral("trackpadSpeedSlider"));
    m_slider->setRange(kMinTrackpadSpeed, kMaxTrackpadSpeed);
    m_slider->setSingleStep(kSliderStep);
    m_slider->setPageStep(10 * kSliderStep);
    m_slider->setValue(m_value->value);

    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("trackpadSpeedField"));
    m_field->setFixedWidth(kFieldWidth);
    m_field->setAlignment(Qt::AlignCenter);
    m_field->setInputMethodHints(Qt::ImhDigitsOnly);
    m_field->setText(QString::number(m_value->value));

    auto *percent = new QWidget;
    auto *percentRow = new QHBoxLayout(percent);
    percentRow->setContentsMargins(0, 0, 0, 0);
    percentRow->addStretch(1);
    percentRow->addWidget(m_field);
    percentRow->addWidget(new QLabel(QStringLiteral("%")));
    percentRow->addStretch(1);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_slider, 3);
    row->addWidget(percent, 1);

    // Rounds to the nearest step counted from the minimum: 347 gives (347 - 10) / 10 = 33.7,
    // rounded to 34, hence 350; 14 gives 0.4, hence 10.
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        // Set while showValue moves the slider. Without this check a typed 347 would come back
        // through here and be replaced in the field by 350.
        if (m_settingSlider)
            return;
        // Steps of 10 from 10: 99 divisions.
        const int snapped = kMinTrackpadSpeed + qRound(double(v - kMinTrackpadSpeed) / kSliderStep) * kSliderStep;
        updateValue(snapped);
    });
    // textEdited fires for the user's edits and not for setText, so the text written by
    // updateValue does not come back as typing.
    connect(m_field, &QLineEdit::textEdited, this, &TrackpadSpeedWidget::updateTextValue);
    connect(m_field, &QLineEdit::returnPressed, this, [this] { submitTextValue(m_field->text()); });
}

TrackpadSpeedWidget::~TrackpadSpeedWidget() = default;

// Leaves the field alone so that a text being typed is not rewritten under the cursor; updateValue
// writes the field itself.
void TrackpadSpeedWidget::showValue(int value)
{
    m_value->value = value;
    m_settingSlider = true;
    m_slider->setValue(value);
    m_settingSlider = false;
}

// Clamps first, so 1500 becomes 1000 in the shared value, the slider, the field, the debouncer and
// the callback alike. onChanged runs last and is given the text just written to the field.
void TrackpadSpeedWidget::updateValue(int value)
{
    value = std::clamp(value, kMinTrackpadSpeed, kMaxTrackpadSpeed);
    showValue(value);
    m_field->setText(QString::number(value));
    if (m_debouncer)
        m_debouncer->setValue(value);
    if (m_callbacks.onChanged)
        m_callbacks.onChanged(m_field->text());
}

// Hands on the text even when it is no valid speed, so the owner can judge it later. Typing 347
// passes on 3, 34 and 347, but the slider follows just 34 and 347, since 3 is below the minimum.
void TrackpadSpeedWidget::updateTextValue(const QString &text)
{
    if (m_callbacks.onChanged)
        m_callbacks.onChanged(text);
    if (const std::optional<int> value = parseTrackpadSpeed(text))
        showValue(*value);
}

// An onSubmitted callback takes the text over completely. With just onChanged set there is nothing
// to do, as that callback had the text while it was typed. With neither, updateValue applies the
// number and clamps it: 5 becomes 10 here, where parseTrackpadSpeed would refuse it.
void TrackpadSpeedWidget::submitTextValue(const QString &text)
{
    if (m_callbacks.onSubmitted) {
        m_callbacks.onSubmitted(text);
        return;
    }
    if (m_callbacks.onChanged)
        return;
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (ok)
        updateValue(value);
}

// ---------------------------------------------------------------- the dialog

namespace {

// The dialog's body and the state of one save. m_busy is set from a valid submit until the save
// fails or the dialog closes, which keeps two saves from overlapping.
class TrackpadSpeedDialogContent : public QWidget
{
public:
    TrackpadSpeedDialogContent(engine::Engine &engine, QString sessionId, std::weak_ptr<session::FFI> ffi, int initial,
                               std::function<void(shell::DialogValue)> close)
        : m_engine(engine), m_sessionId(std::move(sessionId)), m_ffi(std::move(ffi)), m_initial(initial),
          m_value(std::make_shared<shell::SimpleWrapper<int>>(shell::SimpleWrapper<int>{initial})), m_lastText(QString::number(initial)),
          m_close(std::move(close))
    {
        // Room for the slider to be moved in fine steps; the frame caps the width at 500.
        setMinimumWidth(kDialogContentMinWidth);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        TrackpadSpeedWidget::Callbacks callbacks;
        callbacks.onChanged = [this](const QString &text) { m_lastText = text; };
        callbacks.onSubmitted = [this](const QString &text) { submit(text); };
        m_widget = new TrackpadSpeedWidget(engine, m_value, std::move(callbacks));
        column->addWidget(m_widget);
    }

    void setButtons(QList<QPushButton *> buttons) { m_buttons = std::move(buttons); }
    bool busy() const { return m_busy; }

    void submit(std::optional<QString> text = std::nullopt)
    {
        // The field stays enabled during a save, so Enter can still arrive here while the buttons
        // are disabled.
        if (m_busy)
            return;
        const QString entered = text.value_or(m_lastText);
        m_lastText = entered;
        const std::optional<int> value = parseTrackpadSpeed(entered);
        if (!value) {
            shell::showToast(m_engine,
                             shell::translate(m_engine, QStringLiteral("Invalid format")) + QStringLiteral(": ")
                                 + QStringLiteral("%1-%2").arg(kMinTrackpadSpeed).arg(kMaxTrackpadSpeed),
                             QPointF(0.0, 0.8), kErrorToast);
            return;
        }
        // Has to come before save: the coroutine starts running at once and may reach its own
        // setBusy(false) before control returns here.
        setBusy(true);
        save(*value);
    }

private:
    void setBusy(bool busy)
    {
        m_busy = busy;
        for (QPushButton *button : m_buttons)
            button->setEnabled(!busy);
    }

    QCoro::Task<void> save(int value)
    {
        // The content can be destroyed while a call is awaited, so what is needed afterwards is
        // taken into locals, and self tells whether the object is still there.
        QPointer<TrackpadSpeedDialogContent> self(this);
        engine::Engine &engine = m_engine;
        auto close = m_close;
        if (value == m_initial) {
            close(std::nullopt);
            co_return;
        }
        std::shared_ptr<session::FFI> ffi = m_ffi.lock();
        if (!ffi) {
            close(std::nullopt);
            co_return;
        }
        QuillonImpl &core = ffi->core();
        std::weak_ptr<session::FFI> weak = ffi;
        // Releases the session before waiting, so that a pending call does not prolong its life;
        // weak is locked again afterwards.
        ffi.reset();
        bool failed = false;
        QString failure;
        try {
            co_await core.sessionSetTrackpadSpeed(m_sessionId, value);
            if (auto alive = weak.lock()) {
                std::shared_ptr<session::SessionInputModel> model = alive->inputModel;
                alive.reset();
                co_await model->updateTrackpadSpeed();
            }
        } catch (...) {
            failed = true;
            failure = errorText(std::current_exception());
        }
        // A dialog dismissed meanwhile (its session closed) shows nothing more.
        if (!self)
            co_return;
        if (!failed) {
            close(std::nullopt);
            co_return;
        }
        qCWarning(lcInput).noquote() << QStringLiteral("Failed to save trackpad speed: ") + failure;
        shell::showToast(engine, shell::translate(engine, QStringLiteral("Failed")), QPointF(0.0, 0.8), kErrorToast);
        // Enables the buttons again so that the user can retry or cancel. The success path skips
        // this, as the dialog closes.
        self->setBusy(false);
    }

    engine::Engine &m_engine;
    QString m_sessionId;
    std::weak_ptr<session::FFI> m_ffi;
    int m_initial;
    std::shared_ptr<shell::SimpleWrapper<int>> m_value;
    QString m_lastText;
    bool m_busy = false;
    std::function<void(shell::DialogValue)> m_close;
    TrackpadSpeedWidget *m_widget = nullptr;
    QList<QPushButton *> m_buttons;
};

QColor outlineColor()
{
    return QColor::fromRgba(0xFF0071FF);
}

} // namespace

QString trackpadSpeedDialogTag(const QString &sessionId)
{
    return sessionId + QStringLiteral("-trackpad-speed");
}

// A null session opens nothing. The speed is read once, when the dialog is asked for, and falls
// back to 100 if the session's input model is not an InputModel.
void trackpadSpeedDialog(const QString &sessionId, const std::shared_ptr<session::FFI> &ffi)
{
    if (!ffi)
        return;
    engine::Engine *engine = &ffi->engine();
    const auto model = std::dynamic_pointer_cast<InputModel>(ffi->inputModel);
    const int initial = model ? model->trackpadSpeed : 100;
    std::weak_ptr<session::FFI> weak = ffi;
    auto build = [engine, sessionId, weak, initial](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto *content = new TrackpadSpeedDialogContent(*engine, sessionId, weak, initial, controls.close);
        // The closures below can be called after the content is gone; the guard turns such calls
        // into nothing.
        QPointer<TrackpadSpeedDialogContent> guard(content);
        auto submit = [guard] {
            if (guard)
                guard->submit();
        };
        auto close = controls.close;
        // Ignored during a save, which closes the dialog itself or gives the buttons back on
        // failure.
        auto cancel = [guard, close] {
            if (guard && !guard->busy())
                close(std::nullopt);
        };
        auto *title = new QLabel(shell::translate(*engine, QStringLiteral("Trackpad speed")));
        title->setObjectName(QStringLiteral("dialogTitle"));
        QFont font = title->font();
        font.setPixelSize(kTitlePixelSize);
        title->setFont(font);

        shell::DialogButtonOptions cancelOptions;
        cancelOptions.isOutline = true;
        cancelOptions.icon = shell::shellIcon(shell::ShellIcon::Close, 16, outlineColor());
        shell::DialogButtonOptions okOptions;
        okOptions.icon = shell::shellIcon(shell::ShellIcon::Done, 16, Qt::white);
        QPushButton *cancelButton = shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, cancelOptions);
        cancelButton->setObjectName(QStringLiteral("cancel"));
        QPushButton *okButton = shell::dialogButton(*engine, QStringLiteral("OK"), submit, okOptions);
        okButton->setObjectName(QStringLiteral("ok"));
        content->setButtons({cancelButton, okButton});

        shell::CustomAlertDialog::Setup setup;
        setup.title = title;
        setup.content = content;
        setup.actions = {cancelButton, okButton};
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    };
    shell::DialogShowOptions options;
    options.tag = trackpadSpeedDialogTag(sessionId);
    ffi->dialogManager().show(build, options);
}

} // namespace quillon::input
