// The view of a remote terminal: the emulator's screen painted cell by
// cell, the scrollback under the wheel, mouse reports to the remote
// program in the format it switched on, text selection with auto-scroll
// at the edges, copy and paste.
#pragma once

#include "terminal/terminal_mouse.h"

#include <QElapsedTimer>
#include <QFont>
#include <QMarginsF>
#include <QPointF>
#include <QRgb>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;
class QKeySequence;

namespace quillon::session {
class SessionClock;
class SessionTimer;
} // namespace quillon::session

namespace quillon::ui {
class ClipboardAccess;
}

namespace quillon::terminal {

class TerminalView;

struct TerminalTheme
{
    QRgb cursor = 0xAAAEAFAD;
    QRgb selection = 0xAAAEAFAD;
    QRgb foreground = 0xFFCCCCCC;
    QRgb background = 0xFF1E1E1E;
    std::array<QRgb, 16> ansi{0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC, 0xFF11A8CD, 0xFFE5E5E5,
                              0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543, 0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF};
    // Kept for a search, which the view has not.
    QRgb searchHitBackground = 0xFFFFFF2B;
    QRgb searchHitBackgroundCurrent = 0xFF31FF26;
    QRgb searchHitForeground = 0xFF000000;

    // A pen's colour; the default one is the foreground or background.
    QRgb color(const TerminalColor &color, bool foreground) const;
};

// Physics of the view's scroll position: asked whether the user may scroll,
// they refuse while the alternate screen shows and ask their parent otherwise.
class TerminalScrollPhysics
{
public:
    explicit TerminalScrollPhysics(std::function<const QuillonTerminal *()> terminal, std::shared_ptr<const TerminalScrollPhysics> parent = {})
        : m_terminal(std::move(terminal)), m_parent(std::move(parent))
    {
    }
    bool shouldAcceptUserOffset() const;
    std::shared_ptr<TerminalScrollPhysics> applyTo(std::shared_ptr<const TerminalScrollPhysics> ancestor) const
    {
        return std::make_shared<TerminalScrollPhysics>(m_terminal, std::move(ancestor));
    }

private:
    std::function<const QuillonTerminal *()> m_terminal;
    std::shared_ptr<const TerminalScrollPhysics> m_parent;
};

// The view's scroll offset in pixels from the top of the scrollback.
class TerminalScrollController
{
public:
    explicit TerminalScrollController(std::function<const QuillonTerminal *()> terminal);

    bool hasPosition() const { return m_hasPosition; }
    double offset() const { return m_offset; }
    double maxOffset() const { return m_max; }
    bool atEnd() const { return m_offset >= m_max; }
    // Any mover (auto-scroll); clamped.
    void jumpTo(double offset);
    // The user's scroll (the wheel); false when the physics refuse it.
    bool userScrollBy(double delta);
    const TerminalScrollPhysics &physics() const { return *m_physics; }

    // The view's extent; an offset at the end stays at the end.
    void setExtent(double max);
    std::function<void()> onChanged;

private:
    std::shared_ptr<TerminalScrollPhysics> m_physics;
    bool m_hasPosition = false;
    double m_offset = 0;
    double m_max = 0;
};

// A pointer event as the view's listeners see it.
struct TerminalPointerEvent
{
    int pointer = 0; // a new one per press
    bool mouse = true;
    bool primaryHeld = false;
    QPointF position; // in the view
};

// Reports drags under button-event and any-event tracking: the press, a
// motion on every move, the release, with the view's own handling
// suspended meanwhile.
class TerminalMouseDragReporter
{
public:
    bool handleDown(const TerminalPointerEvent &event, QuillonTerminal &terminal, TerminalView *view);
    bool handleMove(const TerminalPointerEvent &event, QuillonTerminal &terminal, TerminalView *view);
    bool handleEnd(const TerminalPointerEvent &event, QuillonTerminal &terminal, TerminalView *view);
    void cancel();
    void updateController(TerminalController *controller);

    // Held modifiers as a report code (Shift 4, Alt 8, Control 16), read at report time.
    std::function<int()> modifiers;
    // Runs a step right after the current event.
    std::function<void(std::function<void()>)> defer;

    bool active() const { return m_pointer.has_value(); }

private:
    int modifierCode() const;
    void sendRelease(const TerminalPointerEvent &event, QuillonTerminal &terminal, TerminalView *view);

    std::optional<int> m_pointer;
    TerminalController *m_controller = nullptr;
    QPoint m_lastReportedPosition;
    bool m_suspended = false;
    bool m_releasePending = false;
    bool m_motion = false;
};

// Ctrl+V (and on Linux Ctrl+Shift+V) pastes, Ctrl+A selects all.
enum class TerminalViewAction { paste, selectAll };
struct TerminalShortcutOrder
{
    bool operator()(QKeyCombination a, QKeyCombination b) const { return a.toCombined() < b.toCombined(); }
};
using TerminalShortcuts = std::map<QKeyCombination, TerminalViewAction, TerminalShortcutOrder>;
TerminalShortcuts platformTerminalShortcuts();

// Ctrl+C (neither Shift, Alt nor Meta) with a selection copies it; true when
// it handled the event. On Linux Ctrl+Shift+C copies too and is always
// taken: a copy gesture never interrupts the program. Anything else goes to
// onKeyEvent, else not handled.
using TerminalKeyHandler = std::function<bool(const QKeyEvent &)>;
TerminalKeyHandler terminalCopyHandler(QuillonTerminal &terminal, TerminalController &controller, TerminalKeyHandler onKeyEvent = {},
                                       ui::ClipboardAccess *clipboard = nullptr);

// Puts text on the clipboard; on a refusal logs it and answers false.
bool writeTerminalClipboardPlatform(const QString &text, ui::ClipboardAccess *clipboard = nullptr);
inline bool writeTerminalClipboard(const QString &text, ui::ClipboardAccess *clipboard = nullptr)
{
    return writeTerminalClipboardPlatform(text, clipboard);
}

// What a terminal page puts around its emulator: the pointer listener
// (reporter, selection drag, auto-scroll) and the wheel handler.
class TerminalMouseInteraction
{
public:
    static constexpr int kAutoScrollMs = 50;

    TerminalMouseInteraction(TerminalView &view, session::SessionClock &clock);
    ~TerminalMouseInteraction();

    void pointerDown(const TerminalPointerEvent &event, QPointF global);
    void pointerMove(const TerminalPointerEvent &event, QPointF global);
    void pointerEnd(const TerminalPointerEvent &event, QPointF global);
    void hover(QPointF global) { m_lastPointer = global; }
    // New emulator or controller.
    void parametersChanged(QuillonTerminal *oldTerminal, TerminalController *oldController);

    // Runs what waits for the end of the current event.
    void runDeferred();
    void defer(std::function<void()> step);

    bool dragging() const { return m_anchor.has_value(); }
    std::optional<TerminalAnchor> anchor() const { return m_anchor; }
    int scrollDirection() const { return m_direction; }
    std::optional<QPoint> pointerCell() const;
    TerminalMouseDragReporter &reporter() { return m_reporter; }

private:
    void clearSelectionDrag();
    void setScrollDirection(int direction);
    void stopAutoScroll();
    void scheduleTick();
    void scrollSelection(bool scroll = true);
    void install(QuillonTerminal &terminal);
    void uninstall(QuillonTerminal &terminal);

    TerminalView &m_view;
    session::SessionClock &m_clock;
    TerminalMouseDragReporter m_reporter;
    std::shared_ptr<TerminalMouseHandler> m_mouseHandler;
    std::shared_ptr<TerminalMouseHandler> m_previousHandler;
    std::optional<QPointF> m_lastPointer; // global
    std::optional<int> m_dragPointer;
    std::optional<TerminalAnchor> m_anchor;
    bool m_anchorAlt = false;
    std::optional<QPointF> m_dragPosition;
    std::shared_ptr<session::SessionTimer> m_timer;
    int m_direction = 0;
    bool m_autoScrolled = false;
    std::vector<std::function<void()>> m_deferred;
    bool m_deferredPosted = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class TerminalView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kFrameMs = 16;
    // Under a flood of output frames come further apart so that painting
    // takes at most this share of the UI thread (1 / n).
    static constexpr int kPaintShare = 8;
    static constexpr double kFontSize = 13;
    static constexpr double kLineHeight = 1.2;

    TerminalView(QuillonTerminal &terminal, TerminalController &controller, session::SessionClock &clock, QWidget *parent = nullptr);
    ~TerminalView() override;

    // New parameters: another emulator or controller.
    void setTerminal(QuillonTerminal &terminal, TerminalController &controller);
    QuillonTerminal &terminal() const { return *m_terminal; }
    TerminalController &controller() const { return *m_controller; }
    TerminalScrollController &scrollController() { return m_scroll; }
    TerminalMouseInteraction &interaction() { return *m_interaction; }
    const TerminalTheme &theme() const { return m_theme; }

    static QFont terminalFont();
    // The font cells are measured and painted with (terminalFont() unless set).
    void setTerminalFont(const QFont &font);
    QSizeF cellSize() const { return m_cell; }
    void setPadding(const QMarginsF &padding);
    QMarginsF padding() const { return m_padding; }
    // The clipboard of copy and paste (the system's when none).
    void setClipboard(ui::ClipboardAccess *clipboard);
    // The action of a right-button press the program is not told of.
    std::function<void(QPointF position)> onSecondaryButton;

    // The cell under a position of the view: column and view row, clamped.
    QPoint cellAt(QPointF position) const;
    // The same as column and screen row, for reports.
    QPoint screenCellAt(QPointF position) const;
    // The selection anchor nearest to a position.
    TerminalAnchor anchorAt(QPointF position) const;
    // Selects from the anchor to a position of the view.
    void selectTo(const TerminalAnchor &anchor, QPointF position);
    int firstVisibleLine() const;

    void pasteClipboard();
    void selectAll();
    int paintCount() const { return m_paints; }
    // Paints what changed now instead of at the next frame.
    void flushPaint();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    void attach();
    void detach();
    void measureFont();
    void terminalChanged();
    void scheduleFrame();
    void frame();
    void fitTerminal();
    void updateExtent();
    void scrollLines(int lines);
    void wheelSteps(int steps);
    TerminalPointerEvent pointerEvent(const QMouseEvent &event) const;
    bool keyToTerminal(const QKeyEvent &event);
    void paintLine(QPainter &painter, const TerminalLine &line, double y, int viewRow, const std::optional<TerminalController::Range> &selection);

    QuillonTerminal *m_terminal;
    TerminalController *m_controller;
    TerminalTheme m_theme;
    TerminalScrollController m_scroll;
    std::unique_ptr<TerminalMouseInteraction> m_interaction;
    TerminalKeyHandler m_copyHandler;
    ui::ClipboardAccess *m_clipboard = nullptr;
    QFont m_font;
    QFont m_boldFont;
    QSizeF m_cell;
    // BMP characters the primary font draws exactly one cell wide: 1 yes,
    // -1 no, 0 not asked; shared by the views of one font.
    std::shared_ptr<std::vector<int8_t>> m_fitsCell;
    QMarginsF m_padding{5, 2, 5, 2};
    int m_pointerId = 0;
    bool m_selecting = false;
    bool m_ownPress = false;
    int m_pressedButton = -1;
    double m_wheelPixels = 0;
    int m_wheelAngle = 0;
    bool m_alt = false;
    // What each shown row showed when last painted: its line and revision.
    std::vector<std::pair<uint64_t, uint64_t>> m_painted;
    int m_paintedTop = -1;
    QPoint m_paintedCursor{-1, -1};
    bool m_fullPaint = true;
    bool m_frameScheduled = false;
    QElapsedTimer m_sinceFrame;
    qint64 m_paintNs = 0; // how long the last paint took
    int m_paints = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quillon::terminal
