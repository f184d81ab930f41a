// The view of a connected cloud desktop in a desktop window: a bar with the
// computer's name and the view controls above the remote screen, drawn to
// fit, at 100 % or at a free zoom; local keys, buttons, moves and wheel turns
// go to the computer as the session's frames.
#pragma once

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QKeyEvent;
class QLabel;
class QToolButton;

namespace quillon::engine {
class WindowManager;
}
namespace quillon::input {
class GestureClock;
class GestureTimer;
class KeyLayout;
} // namespace quillon::input

namespace quillon::cloud {

class AccountDesktop;

enum class PcViewScale { fit, actual, zoom };

// The picture's geometry, in logical pixels; remote sizes in remote pixels.
namespace pc {
// Logical pixels per remote pixel.
double scale(PcViewScale mode, QSizeF view, QSizeF remote, double pixelRatio, double zoomScale);
// One axis: centred when the view holds the picture, else kept over the whole view.
double bound(double view, double picture, double offset);
// The picture rectangle for an anchor (the picture point at the view's centre, as fractions).
QRectF pictureRect(QSizeF view, QSizeF remote, double scale, QPointF anchor);
// The anchor that puts the picture of this size at this top-left corner.
QPointF placeFrame(QSizeF view, QSizeF picture, QPointF topLeft);
// The top-left corner that keeps the picture point under focal in place through a change of scale.
QPointF scaledTopLeft(QPointF focal, QPointF oldTopLeft, double oldScale, double newScale);
// The zoom after multiplying by factor: at least min(fit, 1/dpr), at most 4 × max(fit, 1/dpr).
double zoomClamp(double scale, double factor, double fitScale, double pixelRatio);
// The remote pixel under a local point; none off the picture unless clamped.
std::optional<QPoint> pixel(QPointF point, QRectF picture, double scale, QSize remote, bool clamp = false);
} // namespace pc

// Windows virtual-key codes of local keys.
namespace pc_keys {
// The code of a key: its Qt key, unshifted, with the keypad flag; the HID
// usage tells the sides of Meta and the digit row under Shift. None: unmapped.
std::optional<int> windowsKey(int qtKey, bool keypad, uint32_t usage);
// Keys sent with the extended actions, by physical key.
bool extendedKey(uint32_t usage);
// The US layout's unshifted key at this physical key, for keys Shift turns
// into symbols where the platform's layout cannot be asked.
std::optional<int> unshiftedKey(uint32_t usage);
} // namespace pc_keys

class AccountPcSurface;
class AccountPcBar;

class AccountPcSession : public QWidget
{
    Q_OBJECT

public:
    struct Shortcut
    {
        const char *text;
        int key;
        int modifiers[2];
        int modifierCount;
    };
    // The texts shown pass through translate (the Chinese text is the key).
    using Translate = std::function<QString(const QString &)>;
    // A text to send, or none when the user cancelled; the view waits for it.
    using AskText = std::function<void(std::function<void(std::optional<QString>)> done)>;

    AccountPcSession(const QString &title, AccountDesktop *session, QSize remoteSize, engine::WindowManager *windowManager,
                     std::function<void()> endAction, QWidget *parent = nullptr);
    ~AccountPcSession() override;

    void setTranslate(Translate translate);
    void setAskText(AskText ask) { m_askText = std::move(ask); }
    // The local layout that tells the unshifted key; the platform's by default.
    void setKeyLayout(std::shared_ptr<const input::KeyLayout> layout) { m_keyLayout = std::move(layout); }
    // The clock of the note's time-out; the event loop's by default. Must outlive the view.
    void setClock(input::GestureClock &clock);
    // Another remote size: the pointer is released and the scroll remainder reset.
    void setRemoteSize(QSize size);

    AccountPcSurface *surface() const { return m_surface; }
    AccountPcBar *bar() const { return m_bar; }
    PcViewScale scaleMode() const { return m_mode; }
    double currentScale() const;
    QPointF anchor() const { return m_anchor; }
    QRectF pictureRect() const;
    std::optional<int> zoomPercent() const { return m_zoomPercent; }
    bool panMode() const { return m_panMode; }
    bool isFullScreen() const { return m_fullScreen; }
    // The text dialog is open: keys stay with it.
    bool asking() const { return m_asking; }
    QString note() const { return m_note; }
    static constexpr int kNoteMs = 4000;

    // The bar's actions, also for tests.
    void fitFrame();
    void originalFrame();
    void zoomAt(QPointF focal, double factor);
    void togglePan();
    void sendShortcut(int index);
    void sendText();
    void toggleFullScreen();
    void releaseInput();

    static const Shortcut kShortcuts[3];

Q_SIGNALS:
    void zoomPercentChanged();
    void fullScreenChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class AccountPcSurface;
    friend class AccountPcBar;
    void layoutPicture();
    void setScale(PcViewScale mode, QPointF focal, double value);
    void placeFrame(QPointF topLeft);
    void publishZoom();
    QString text(const char *chinese) const;

    // Pointer.
    void pointerPress(QPointF at, Qt::MouseButtons buttons);
    void pointerMove(QPointF at, Qt::MouseButtons buttons, QPointF delta);
    void pointerRelease(QPointF at, Qt::MouseButtons buttons);
    void hover(QPointF at);
    void queueMove(QPoint pixel);
    void flushMove();
    void sendButtons(int buttons, QPoint at);
    void releasePointer();
    void wheel(QPointF at, double delta, bool control);
    void scrollAt(QPointF at, double delta);
    void gestureZoom(QPointF at, double scale);

    // Keys.
    bool key(QKeyEvent *event);
    void releaseKeys();
    void setNote(const QString &note);

    AccountDesktop *session() const;

    QPointer<AccountDesktop> m_session;
    QPointer<engine::WindowManager> m_windowManager;
    std::function<void()> m_endAction;
    Translate m_translate;
    AskText m_askText;
    AccountPcBar *m_bar = nullptr;
    AccountPcSurface *m_surface = nullptr;
    QSize m_remote;
    PcViewScale m_mode = PcViewScale::fit;
    double m_zoomScale = 1;
    QPointF m_anchor{0.5, 0.5};
    std::optional<int> m_zoomPercent;
    bool m_panMode = false;
    bool m_pointerActive = false;
    int m_sentButtons = 0;
    std::optional<QPoint> m_lastPosition;
    std::optional<QPoint> m_pendingMove;
    bool m_moveScheduled = false;
    double m_scrollRemainder = 0;
    double m_lastGestureScale = 1;
    double m_gestureSum = 0;
    struct PressedKey
    {
        uint32_t usage;
        int code;
        bool extended;
    };
    QList<PressedKey> m_pressed;
    bool m_fullScreen = false;
    bool m_busy = false;
    bool m_asking = false; // the text dialog is open
    std::optional<bool> m_initialFullScreen;
    QString m_note;
    input::GestureClock *m_clock = nullptr;
    std::unique_ptr<input::GestureTimer> m_noteTimer;
    std::shared_ptr<const input::KeyLayout> m_keyLayout;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The remote screen: paints the session's image at the picture rectangle and
// takes the keys, buttons and wheel of the view.
class AccountPcSurface : public QWidget
{
    Q_OBJECT

public:
    explicit AccountPcSurface(AccountPcSession *view);
    // Paints counted, for tests and the bench.
    int paints() const { return m_paints; }
    QRect lastPaintRect() const { return m_lastPaintRect; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class AccountPcSession;
    AccountPcSession *m_view;
    QPointF m_lastPoint;
    int m_paints = 0;
    QRect m_lastPaintRect;
};

class AccountPcBar : public QWidget
{
    Q_OBJECT

public:
    AccountPcBar(AccountPcSession *view, const QString &title);
    void refresh();
    // One row from 635 logical pixels up.
    bool oneRow() const;
    QLabel *nameLabel() const { return m_name; }
    QLabel *sizeLabel() const { return m_size; }
    QToolButton *button(const QString &tooltip) const;
    QLabel *noteLabel() const { return m_note; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class AccountPcSession;
    void relayout();
    AccountPcSession *m_view;
    QLabel *m_dot = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_size = nullptr;
    QLabel *m_zoom = nullptr;
    QLabel *m_note = nullptr;
    QList<QToolButton *> m_buttons;
    QWidget *m_controls = nullptr;
    QBoxLayout *m_layout = nullptr;
    bool m_oneRow = true;
};

} // namespace quillon::cloud
