// The trackpad speed of a session, in percent (10 to 1000): the control that
// edits it (a slider beside a percent field) and the session's dialog that
// stores it in the core.
#pragma once

#include "ui/shared_helpers.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QSlider;

namespace quillon::engine {
class Engine;
}

namespace quillon::session {
class FFI;
class SessionClock;
class SessionTimer;
} // namespace quillon::session

namespace quillon::input {

inline constexpr int kMinTrackpadSpeed = 10;
inline constexpr int kMaxTrackpadSpeed = 1000;

// Hands the last of a burst of values to the listener once none came for a
// second; a value equal to the last one given changes nothing.
class IntDebouncer
{
public:
    IntDebouncer(session::SessionClock &clock, int initial, std::function<void(int)> listener);
    ~IntDebouncer();
    IntDebouncer(const IntDebouncer &) = delete;
    IntDebouncer &operator=(const IntDebouncer &) = delete;

    void setValue(int value);

private:
    session::SessionClock &m_clock;
    int m_last;
    std::function<void(int)> m_listener;
    std::shared_ptr<session::SessionTimer> m_timer;
};

class TrackpadSpeedWidget : public QWidget
{
    Q_OBJECT

public:
    struct Callbacks
    {
        // A second after the last change, with the value.
        std::function<void(int)> onDebouncer;
        // With the field's text after every change.
        std::function<void(const QString &)> onChanged;
        // With the field's text when Enter is pressed in it.
        std::function<void(const QString &)> onSubmitted;
    };

    // value: read and written on every change, so the owner sees each one.
    TrackpadSpeedWidget(engine::Engine &engine, std::shared_ptr<shell::SimpleWrapper<int>> value, Callbacks callbacks,
                        QWidget *parent = nullptr);
    ~TrackpadSpeedWidget() override;

    // The value clamped to 10..1000; the field shows it.
    void updateValue(int value);
    // A typed text: a valid one moves the slider, the text stays as typed.
    void updateTextValue(const QString &text);
    void submitTextValue(const QString &text);

    QSlider *slider() const { return m_slider; }
    QLineEdit *field() const { return m_field; }

private:
    void showValue(int value);

    std::shared_ptr<shell::SimpleWrapper<int>> m_value;
    Callbacks m_callbacks;
    std::unique_ptr<IntDebouncer> m_debouncer;
    QSlider *m_slider;
    QLineEdit *m_field;
    bool m_settingSlider = false;
};

// The text as a speed in range; none otherwise.
std::optional<int> parseTrackpadSpeed(const QString &text);

// The session's "Trackpad speed" dialog; OK stores a changed value in the
// core and reloads it into the session's input model.
void trackpadSpeedDialog(const QString &sessionId, const std::shared_ptr<session::FFI> &ffi);

// Its tag in the session's dialog manager.
QString trackpadSpeedDialogTag(const QString &sessionId);

} // namespace quillon::input
