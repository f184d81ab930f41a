/*
 * Draws a terminal's lines as a grid of cells and turns Qt key, mouse, wheel and input-method
 * events into terminal input, scrolling or a selection. Changes in the terminal, the selection or
 * the scroll offset end in scheduleFrame(); the delayed frame() compares line ids and revisions
 * with the last ones and invalidates the rows that differ, which paintEvent() then draws. A mouse
 * event first runs the deferred steps, then goes through TerminalMouseInteraction, whose drag
 * reporter may claim it and suspend the controller's pointer input. The view's own handling
 * follows if that input is not suspended. Terminal and controller are borrowed, so both must
 * outlive their time in the view.
 */
#include "terminal/terminal_view.h"

#include "terminal/terminal_log.h"

#include "session/session_clock.h"
#include "ui/clipboard_access.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTimer>
#include <QWheelEvent>

#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quillon::terminal {

namespace {

// The 256-colour palette above the 16 ANSI colours, as libvterm's pens have it.
const std::array<QRgb, 256> &termViewPalette()
{
    // Built once, on first use, and kept for the process. The small VTerm exists just to supply a
    // state for the colour conversion and is freed before the table is returned.
    static const std::array<QRgb, 256> table = [] {
        std::array<QRgb, 256> t{};
        VTerm *vt = vterm_new(2, 2);
        VTermState *state = vterm_obtain_state(vt);
        for (int i = 0; i < 256; ++i) {
            VTermColor c;
            vterm_color_indexed(&c, static_cast<uint8_t>(i));
            vterm_state_convert_color_to_rgb(state, &c);
            t[static_cast<std::size_t>(i)] = qRgb(c.rgb.red, c.rgb.green, c.rgb.blue);
        }
        vterm_free(vt);
        return t;
    }();
    return table;
}

// The bits add up to the modifier part of a mouse report's button code: Ctrl+Shift gives 16 + 4 =
// 20, and no modifier gives 0.
int termViewModifierCode(Qt::KeyboardModifiers m)
{
    return (m & Qt::ShiftModifier ? 4 : 0) | (m & Qt::AltModifier ? 8 : 0) | (m & Qt::ControlModifier ? 16 : 0);
}

// Buttons other than these three give -1, which the press and release handlers take as nothing to
// report.
int termViewButton(Qt::MouseButton b)
{
    switch (b) {
    case Qt::LeftButton: return 0;
    case Qt::MiddleButton: return 1;
    case Qt::RightButton: return 2;
    default: return -1;
    }
}

// Only the modes that want motion while a button is held let the reporter claim a drag. In every
// other mode a left drag selects text in the view.
bool termViewTracking(MouseMode mode)
{
    return mode == MouseMode::buttonEvent || mode == MouseMode::anyEvent;
}

} // namespace

// Indexes below 16 come from the theme, higher ones from the fixed palette with anything over 255
// held at 255. RGB values get full alpha, so 0x102030 becomes 0xFF102030.
QRgb TerminalTheme::color(const TerminalColor &c, bool isForeground) const
{
    switch (c.kind) {
    case TerminalColor::Kind::defaultColor: return isForeground ? foreground : background;
    case TerminalColor::Kind::indexed:
        if (c.value < 16)
            return ansi[c.value];
        return termViewPalette()[std::min<uint32_t>(c.value, 255)];
    case TerminalColor::Kind::rgb: return 0xFF000000 | (c.value & 0xFFFFFF);
    }
    return foreground;
}

// The alternate buffer refuses user scrolling outright. Otherwise the parent physics decides, and
// without a parent scrolling is allowed.
bool TerminalScrollPhysics::shouldAcceptUserOffset() const
{
    const QuillonTerminal *terminal = m_terminal ? m_terminal() : nullptr;
    if (terminal && terminal->isAltBuffer())
        return false;
    return m_parent ? m_parent->shouldAcceptUserOffset() : true;
}

TerminalScrollController::TerminalScrollController(std::function<const QuillonTerminal *()> terminal)
    : m_physics(std::make_shared<TerminalScrollPhysics>(std::move(terminal)))
{
}

// The offset is kept within 0 and m_max, and onChanged runs only if it really moved. Jumping to
// the end when already there thus costs no repaint.
void TerminalScrollController::jumpTo(double offset)
{
    const double target = std::clamp(offset, 0.0, m_max);
    if (target == m_offset)
        return;
    m_offset = target;
    if (onChanged)
        onChanged();
}

// True means the scroll was accepted, not that the offset moved: at either end jumpTo() clamps and
// nothing changes.
bool TerminalScrollController::userScrollBy(double delta)
{
    if (!m_hasPosition || !m_physics->shouldAcceptUserOffset())
        return false;
    jumpTo(m_offset + delta);
    return true;
}

// Keeps a view that stood at the end at the end while history grows: with offset and maximum both
// 200, a new maximum of 220 moves the offset to 220. An offset of 100 stays, unless the maximum
// falls below it. The first call counts as being at the end.
void TerminalScrollController::setExtent(double max)
{
    // Must be read before m_max is replaced, or a grown history would make the view look scrolled
    // up and it would stop following the output.
    const bool wasAtEnd = !m_hasPosition || atEnd();
    m_hasPosition = true;
    m_max = std::max(0.0, max);
    const double before = m_offset;
    if (wasAtEnd || m_offset > m_max)
        m_offset = m_max;
    if (before != m_offset && onChanged)
        onChanged();
}

// --- drag reporter ---

int TerminalMouseDragReporter::modifierCode() const
{
    return modifiers ? modifiers() : termViewModifierCode(QGuiApplication::queryKeyboardModifiers());
}

// Claims a left press when the program tracks drags and nobody has suspended the view's pointer
// input yet. It then suspends that input itself, drops the selection and sends the press, so the
// view neither selects nor reports the same drag. False leaves the press to the caller.
bool TerminalMouseDragReporter::handleDown(const TerminalPointerEvent &event, QuillonTerminal &terminal, TerminalView *view)
{
    if (!event.mouse || !event.primaryHeld || !termViewTracking(terminal.mouseMode()) || !view || view->controller().pointerInputSuspended())
        return false;
    cancel();
    m_pointer = event.pointer;
    m_controller = &view->controller();
    // m_suspended records that this object did the suspending, so cancel() resumes only what was
    // taken here. m_releasePending means the program has seen a press and is owed a release.
    m_suspended = m_releasePending = m_motion = true;
    m_controller->suspendPointerInput();
    if (m_controller->hasSelection())
        m_controller->clearSelection();
    m_lastReportedPosition = view->screenCellAt(event.position);
    terminal.sendInput(encodeTerminalMouseReport(terminal.reportMode(), modifierCode(), m_lastReportedPosition.x(), m_lastReportedPosition.y()));
    return true;
}

// Answers true for every move of the claimed pointer, even when nothing is sent, so the caller
// never starts a selection from it. A move without the button means the release went unseen: it is
// sent now if the program still tracks, and the drag ends.
bool TerminalMouseDragReporter::handleMove(const TerminalPointerEvent &event, QuillonTerminal &terminal, TerminalView *view)
{
    if (!m_pointer || *m_pointer != event.pointer)
        return false;
    if (view) {
        const bool tracking = termViewTracking(terminal.mouseMode());
        if (event.primaryHeld) {
            if (m_motion && tracking) {
                m_lastReportedPosition = view->screenCellAt(event.position);
                // 32 marks the report as motion: a left drag with Ctrl held sends 16 + 32 = 48.
                terminal.sendInput(
                    encodeTerminalMouseReport(terminal.reportMode(), modifierCode() + 32, m_lastReportedPosition.x(), m_lastReportedPosition.y()));
            } else {
                // A program that turned tracking off during the drag is owed no release any more.
                // Motion stays off for the rest of the drag, even if tracking comes back.
                if (!tracking && m_releasePending)
                    m_releasePending = false;
                m_motion = false;
            }
            // The controller is captured and compared again when the step runs, because the drag
            // may have ended or moved to another controller by then.
            TerminalController *controller = m_controller;
            if (defer) {
                defer([this, controller] {
                    if (controller && controller == m_controller)
                        controller->clearSelection();
                });
            }
            return true;
        }
        if (m_releasePending && tracking) {
            sendRelease(event, terminal, view);
            cancel();
            return true;
        }
    }
    cancel();
    return true;
}

// Sends the owed release, then lets go of the pointer at once but leaves m_controller and
// m_suspended to the cleanup step, which calls cancel(). Without a defer hook the cleanup runs
// immediately.
bool TerminalMouseDragReporter::handleEnd(const TerminalPointerEvent &event, QuillonTerminal &terminal, TerminalView *view)
{
    if (!m_pointer || *m_pointer != event.pointer)
        return false;
    if (view && m_releasePending && termViewTracking(terminal.mouseMode()))
        sendRelease(event, terminal, view);
    if (m_controller)
        m_controller->clearSelection();
    TerminalController *remembered = m_controller;
    m_pointer.reset();
    // The view's own handling stays suspended until it has seen this release too.
    const auto cleanup = [this, remembered] {
        // A new press or a change of controller before this step makes it do nothing, so it cannot
        // end a drag that is not its own.
        if (!m_pointer && m_controller == remembered) {
            if (remembered)
                remembered->clearSelection();
            cancel();
        }
    };
    if (defer)
        defer(cleanup);
    else
        cleanup();
    return true;
}

// Once motion has stopped, the release repeats the last reported cell, so the program sees no jump
// to a place it was not told about. The last argument marks the report as a release.
void TerminalMouseDragReporter::sendRelease(const TerminalPointerEvent &event, QuillonTerminal &terminal, TerminalView *view)
{
    if (m_motion)
        m_lastReportedPosition = view->screenCellAt(event.position);
    terminal.sendInput(encodeTerminalMouseReport(terminal.reportMode(), modifierCode(), m_lastReportedPosition.x(), m_lastReportedPosition.y(), true));
}

// Gives back the pointer input and forgets the drag without sending anything to the program.
// Calling it with no drag in progress is harmless, since both the flag and the controller are
// checked.
void TerminalMouseDragReporter::cancel()
{
    if (m_suspended && m_controller)
        m_controller->resumePointerInput();
    m_pointer.reset();
    m_controller = nullptr;
    m_suspended = m_releasePending = m_motion = false;
}

// Carries a running drag over to another controller of the same terminal: the old one is resumed,
// the new one suspended and its selection cleared. If the new one is null or already suspended by
// someone else, it is not taken over and motion reports stop.
void TerminalMouseDragReporter::updateController(TerminalController *controller)
{
    if (!m_pointer || !m_controller) {
        cancel();
        return;
    }
    if (controller == m_controller)
        return;
    if (m_suspended)
        m_controller->resumePointerInput();
    // Has to be asked before suspendPointerInput() below, which would make the answer true in
    // every case.
    m_suspended = controller && !controller->pointerInputSuspended();
    m_controller = controller;
    m_motion = m_motion && m_suspended;
    if (m_controller) {
        if (m_suspended)
            m_controller->suspendPointerInput();
        m_controller->clearSelection();
    }
}

// --- shortcuts, copy and the clipboard ---

namespace {

// Ctrl+Shift+C and Ctrl+Shift+V copy and paste in every terminal of the platform.
#ifdef Q_OS_LINUX
constexpr bool kShiftCopyPaste = true;
#else
constexpr bool kShiftCopyPaste = false;
#endif

} // namespace

TerminalShortcuts platformTerminalShortcuts()
{
    // Ctrl+C with a selection copies (the copy handler).
    TerminalShortcuts shortcuts{
        {QKeyCombination(Qt::ControlModifier, Qt::Key_V), TerminalViewAction::paste},
        {QKeyCombination(Qt::ControlModifier, Qt::Key_A), TerminalViewAction::selectAll},
    };
    // The lookup in keyPressEvent() is by the exact modifiers, so Ctrl+V does not cover
    // Ctrl+Shift+V and the latter needs its own entry.
    if (kShiftCopyPaste)
        shortcuts.emplace(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V), TerminalViewAction::paste);
    return shortcuts;
}

// The returned handler keeps references to the terminal and the controller and the clipboard
// pointer as it is now. It must be built again when one of them changes, as attach() and
// setClipboard() do. True means the key is used up; Ctrl+C without a selection goes on to
// onKeyEvent, and if that declines, to the terminal as a control character.
TerminalKeyHandler terminalCopyHandler(QuillonTerminal &terminal, TerminalController &controller, TerminalKeyHandler onKeyEvent,
                                       ui::ClipboardAccess *clipboard)
{
    return [&terminal, &controller, onKeyEvent = std::move(onKeyEvent), clipboard](const QKeyEvent &event) {
        // Other modifier bits, such as the keypad's, are masked out, since the comparisons below
        // are exact.
        const Qt::KeyboardModifiers mods = event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        const bool keyC = event.type() == QEvent::KeyPress && event.key() == Qt::Key_C;
        const bool shiftCopy = kShiftCopyPaste && keyC && mods == (Qt::ControlModifier | Qt::ShiftModifier);
        if ((shiftCopy || (keyC && mods == Qt::ControlModifier)) && controller.hasSelection() && !controller.collapsed(terminal)) {
            // A held key copies once, yet its repeats are still used up. Otherwise they would
            // reach the program as Ctrl+C.
            if (!event.isAutoRepeat())
                writeTerminalClipboardPlatform(controller.selectedText(terminal), clipboard);
            return true;
        }
        // Without a selection it copies nothing, and sends nothing either.
        if (shiftCopy)
            return true;
        return onKeyEvent ? onKeyEvent(event) : false;
    };
}

// A null clipboard means the system's. A failure is logged and returned as false; the copy handler
// ignores the result and uses up the key either way.
bool writeTerminalClipboardPlatform(const QString &text, ui::ClipboardAccess *clipboard)
{
    ui::ClipboardAccess &access = clipboard ? *clipboard : ui::ClipboardAccess::system();
    QString error;
    if (access.writeText(text, &error))
        return true;
    qCWarning(lcTerminal).noquote() << QStringLiteral("[Terminal] Failed to write clipboard: ") + error;
    return false;
}

// --- mouse interaction ---

TerminalMouseInteraction::TerminalMouseInteraction(TerminalView &view, session::SessionClock &clock) : m_view(view), m_clock(clock)
{
    // The terminal holds the handler by shared pointer, so it can be called after this object is
    // gone. The weak token expires with the object and makes such a call answer that there is no
    // cell.
    std::weak_ptr<bool> alive = m_alive;
    m_mouseHandler = std::make_shared<WheelButtonFixMouseHandler>([this, alive]() -> std::optional<QPoint> {
        if (alive.expired())
            return std::nullopt;
        return pointerCell();
    });
    m_reporter.defer = [this](std::function<void()> step) { defer(std::move(step)); };
    install(view.terminal());
}

TerminalMouseInteraction::~TerminalMouseInteraction()
{
    *m_alive = false;
    // Resuming the controller and restoring the old handler both reach through the view, so this
    // object has to be destroyed while the view's terminal and controller still exist.
    m_reporter.cancel();
    clearSelectionDrag();
    uninstall(m_view.terminal());
}

void TerminalMouseInteraction::install(QuillonTerminal &terminal)
{
    m_previousHandler = terminal.mouseHandler();
    terminal.setMouseHandler(m_mouseHandler);
}

void TerminalMouseInteraction::uninstall(QuillonTerminal &terminal)
{
    // The previous handler is put back only if ours is still in place; one that somebody set later
    // is left alone.
    if (terminal.mouseHandler() == m_mouseHandler)
        terminal.setMouseHandler(m_previousHandler);
    m_previousHandler.reset();
}

// The global position is mapped anew on each call, so the cell is right even if the view moved
// since the last event. There is none before the first pointer event or while the terminal has no
// columns.
std::optional<QPoint> TerminalMouseInteraction::pointerCell() const
{
    if (!m_lastPointer || m_view.terminal().columns() <= 0)
        return std::nullopt;
    return m_view.screenCellAt(m_view.mapFromGlobal(*m_lastPointer));
}

// Queues a step to run after the current event's handling. One zero timer serves the whole queue,
// and the next press, move or release runs it earlier through runDeferred(), so steps never lag
// behind a later mouse button event.
void TerminalMouseInteraction::defer(std::function<void()> step)
{
    m_deferred.push_back(std::move(step));
    if (m_deferredPosted)
        return;
    m_deferredPosted = true;
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, &m_view, [this, alive] {
        if (alive.expired())
            return;
        m_deferredPosted = false;
        runDeferred();
    });
}

void TerminalMouseInteraction::runDeferred()
{
    // The queue is swapped out before its steps run, because a step may defer another and growing
    // the vector would break the loop over it. Such additions run in the next round.
    while (!m_deferred.empty()) {
        std::vector<std::function<void()>> steps;
        steps.swap(m_deferred);
        for (auto &step : steps)
            step();
    }
}

// The reporter has the first claim. Only a left press it declines sets the selection anchor, along
// with the buffer it belongs to, since the anchor means nothing in the other one.
void TerminalMouseInteraction::pointerDown(const TerminalPointerEvent &event, QPointF global)
{
    m_lastPointer = global;
    QuillonTerminal &terminal = m_view.terminal();
    if (m_reporter.handleDown(event, terminal, &m_view)) {
        clearSelectionDrag();
        return;
    }
    if (event.mouse && event.primaryHeld) {
        clearSelectionDrag();
        m_dragPointer = event.pointer;
        m_anchor = m_view.anchorAt(event.position);
        m_anchorAlt = terminal.isAltBuffer();
        m_dragPosition = event.position;
    }
}

void TerminalMouseInteraction::pointerMove(const TerminalPointerEvent &event, QPointF global)
{
    m_lastPointer = global;
    if (m_reporter.handleMove(event, m_view.terminal(), &m_view))
        return;
    if (!m_dragPointer || *m_dragPointer != event.pointer)
        return;
    if (!event.mouse || !event.primaryHeld) {
        clearSelectionDrag();
        return;
    }
    if (!m_anchor)
        return;
    m_dragPosition = event.position;
    const double y = event.position.y();
    // The widget covers y from 0 to height() - 1, so y equal to the height is already below it.
    // Anywhere inside, the direction is 0 and auto-scrolling stops.
    setScrollDirection(y < 0 ? -1 : y >= m_view.height() ? 1 : 0);
    if (m_autoScrolled) {
        // The selection follows the pointer from the anchor, not from the moved view.
        defer([this] { scrollSelection(false); });
    }
}

void TerminalMouseInteraction::pointerEnd(const TerminalPointerEvent &event, QPointF global)
{
    m_lastPointer = global;
    const bool taken = m_reporter.handleEnd(event, m_view.terminal(), &m_view);
    if (!taken && (!m_dragPointer || *m_dragPointer != event.pointer))
        return;
    // After auto-scrolling, the selection is set once more from the anchor to the last moved
    // position before the drag state goes. The selection itself stays in the controller.
    if (m_autoScrolled)
        scrollSelection(false);
    clearSelectionDrag();
}

// Called when the view already holds the new pair. With the same terminal a reported drag
// continues under the new controller; with another terminal it is cancelled, as the new program
// never saw the press. The old terminal must still be alive, because its mouse handler is restored
// here.
void TerminalMouseInteraction::parametersChanged(QuillonTerminal *oldTerminal, TerminalController *oldController)
{
    QuillonTerminal *terminal = &m_view.terminal();
    TerminalController *controller = &m_view.controller();
    if (terminal == oldTerminal && controller == oldController)
        return;
    if (terminal == oldTerminal)
        m_reporter.updateController(controller);
    else
        m_reporter.cancel();
    clearSelectionDrag();
    if (terminal != oldTerminal) {
        if (oldTerminal)
            uninstall(*oldTerminal);
        install(*terminal);
    }
}

void TerminalMouseInteraction::clearSelectionDrag()
{
    m_dragPointer.reset();
    m_anchor.reset();
    m_dragPosition.reset();
    m_autoScrolled = false;
    stopAutoScroll();
}

void TerminalMouseInteraction::stopAutoScroll()
{
    if (m_timer)
        m_timer->cancel();
    m_timer.reset();
    m_direction = 0;
}

// The first step is taken at once, the rest by timer. An unchanged direction returns early, so
// moving the mouse outside the view neither restarts the timer nor speeds up the scrolling.
void TerminalMouseInteraction::setScrollDirection(int direction)
{
    if (direction == m_direction)
        return;
    stopAutoScroll();
    m_direction = direction;
    if (direction == 0)
        return;
    scrollSelection();
    // scrollSelection() sets the direction back to 0 when the end is reached or the anchor is
    // lost, so it is checked again before a timer is started.
    if (m_direction != 0)
        scheduleTick();
}

// Each timer fires once and arms the next while a direction is set. m_timer is cleared first, so
// that the check below can tell whether the step already started another.
void TerminalMouseInteraction::scheduleTick()
{
    std::weak_ptr<bool> alive = m_alive;
    m_timer = m_clock.singleShot(std::chrono::milliseconds(kAutoScrollMs), [this, alive] {
        if (alive.expired())
            return;
        m_timer.reset();
        scrollSelection();
        if (m_direction != 0 && !m_timer)
            scheduleTick();
    });
}

// Moves the view by one line if scroll is set, then extends the selection to the pointer. Without
// an anchor, a drag position or a known extent it does nothing.
void TerminalMouseInteraction::scrollSelection(bool scroll)
{
    TerminalScrollController &scroller = m_view.scrollController();
    if (!m_anchor || !m_dragPosition || !scroller.hasPosition())
        return;
    const QuillonTerminal &terminal = m_view.terminal();
    // The drag ends if the buffer was switched or the anchor's line can no longer be found, for
    // instance because it left the history.
    if (m_anchorAlt != terminal.isAltBuffer() || !terminal.viewRow(*m_anchor)) {
        clearSelectionDrag();
        return;
    }
    if (scroll) {
        // Whole lines, so that steps add up to the ends exactly.
        const double line = m_view.cellSize().height();
        // With 20-pixel lines and offset 47, a step down gives round(2.35 + 1) = 3 lines, so 60; a
        // step up gives round(1.35) = 1 line, so 20. An unchanged target means the end, and the
        // timer stops.
        const double target = std::clamp(std::round(scroller.offset() / line + m_direction) * line, 0.0, scroller.maxOffset());
        if (target != scroller.offset()) {
            scroller.jumpTo(target);
            m_autoScrolled = true;
        } else {
            stopAutoScroll();
        }
    }
    // Comes after the jump, since the line under the pointer is worked out from the new scroll
    // offset.
    m_view.selectTo(*m_anchor, *m_dragPosition);
}

// --- the view ---

TerminalView::TerminalView(QuillonTerminal &terminal, TerminalController &controller, session::SessionClock &clock, QWidget *parent)
    : QWidget(parent)
    , m_terminal(&terminal)
    , m_controller(&controller)
    , m_scroll([this]() -> const QuillonTerminal * { return m_terminal; })
    , m_font(terminalFont())
{
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    // Has to come before attach(), which computes the scroll extent from the cell height.
    measureFont();
    m_scroll.onChanged = [this] {
        m_fullPaint = true;
        scheduleFrame();
    };
    // attach() can already change the scroll offset and so schedule a frame, which reads this
    // timer; it must be running by then.
    m_sinceFrame.start();
    attach();
    m_interaction = std::make_unique<TerminalMouseInteraction>(*this, clock);
}

TerminalView::~TerminalView()
{
    *m_alive = false;
    // The interaction goes first because its destructor uses the view's terminal and controller.
    // detach() then removes the callbacks that point at this view.
    m_interaction.reset();
    detach();
}

QFont TerminalView::terminalFont()
{
    QFont font;
    // A monospace font with the box-drawing block comes before the CJK
    // ones, whose box glyphs are two cells wide.
    font.setFamilies({QStringLiteral("monospace"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Menlo"), QStringLiteral("Monaco"),
                      QStringLiteral("Consolas"),
                      QStringLiteral("Liberation Mono"), QStringLiteral("Courier New"), QStringLiteral("Noto Sans Mono CJK SC"),
                      QStringLiteral("Noto Sans Mono CJK TC"), QStringLiteral("Noto Sans Mono CJK KR"), QStringLiteral("Noto Sans Mono CJK JP"),
                      QStringLiteral("Noto Sans Mono CJK HK"), QStringLiteral("Noto Color Emoji"), QStringLiteral("Noto Sans Symbols"),
                      QStringLiteral("monospace"), QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(static_cast<int>(kFontSize));
    // Kerning would shift glyphs within a run, and paintLine() relies on each character advancing
    // by exactly one cell.
    font.setKerning(false);
    return font;
}

void TerminalView::setTerminalFont(const QFont &font)
{
    m_font = font;
    measureFont();
    fitTerminal();
    m_fullPaint = true;
    scheduleFrame();
}

// Sets the cell size and the bold font, and finds the table of characters that fit a cell. Callers
// that change the font follow up with fitTerminal(), since the number of columns depends on the
// cell width.
void TerminalView::measureFont()
{
    m_boldFont = m_font;
    m_boldFont.setBold(true);
    const QFontMetricsF metrics(m_font);
    m_cell = QSizeF(metrics.horizontalAdvance(QLatin1Char('0')), kFontSize * kLineHeight);
    // Views with the same font share one table of 65536 one-byte entries: 0 not measured yet, 1
    // fits, -1 does not. The map holds it weakly, so it is freed with the last view using it.
    static std::map<QString, std::weak_ptr<std::vector<int8_t>>> shared;
    std::weak_ptr<std::vector<int8_t>> &known = shared[m_font.key()];
    m_fitsCell = known.lock();
    if (!m_fitsCell) {
        m_fitsCell = std::make_shared<std::vector<int8_t>>(0x10000, 0);
        known = m_fitsCell;
    }
}

void TerminalView::attach()
{
    // Recorded first, so that the next change is not taken for a switch of buffers, which would
    // clear the selection.
    m_alt = m_terminal->isAltBuffer();
    m_terminal->onChanged = [this] { terminalChanged(); };
    m_controller->onChanged = [this] {
        m_fullPaint = true;
        scheduleFrame();
    };
    m_copyHandler = terminalCopyHandler(*m_terminal, *m_controller, {}, m_clipboard);
    updateExtent();
}

void TerminalView::detach()
{
    m_terminal->onChanged = nullptr;
    m_controller->onChanged = nullptr;
}

// The old pair is detached while the members still name it, then the new one attached, and only
// then is the interaction told, as it reads the new pair from the view. The new terminal is
// finally resized to this widget.
void TerminalView::setTerminal(QuillonTerminal &terminal, TerminalController &controller)
{
    QuillonTerminal *oldTerminal = m_terminal;
    TerminalController *oldController = m_controller;
    if (oldTerminal == &terminal && oldController == &controller)
        return;
    detach();
    m_terminal = &terminal;
    m_controller = &controller;
    attach();
    m_interaction->parametersChanged(oldTerminal, oldController);
    fitTerminal();
    m_fullPaint = true;
    scheduleFrame();
}

void TerminalView::setClipboard(ui::ClipboardAccess *clipboard)
{
    // The copy handler captured the old pointer, so it is rebuilt.
    m_clipboard = clipboard;
    m_copyHandler = terminalCopyHandler(*m_terminal, *m_controller, {}, m_clipboard);
}

void TerminalView::setPadding(const QMarginsF &padding)
{
    if (padding == m_padding)
        return;
    m_padding = padding;
    fitTerminal();
    m_fullPaint = true;
    scheduleFrame();
}

void TerminalView::terminalChanged()
{
    // A selection belongs to one buffer, so it is dropped when the program switches between them,
    // and all rows are repainted.
    if (m_terminal->isAltBuffer() != m_alt) {
        m_alt = m_terminal->isAltBuffer();
        m_controller->clearSelection();
        m_fullPaint = true;
    }
    updateExtent();
    scheduleFrame();
}

void TerminalView::updateExtent()
{
    // The largest offset puts the first screen row at the top: 100 history lines of 20 pixels give
    // 2000.
    m_scroll.setExtent(m_terminal->historyLines() * m_cell.height());
}

// Any number of changes before the timer fires share one frame. The gap is at least kFrameMs and
// grows with the last paint: one of 10 ms asks for 10 * kPaintShare ms. Time already passed since
// the last frame is taken off, so a change after a quiet spell is handled without delay.
void TerminalView::scheduleFrame()
{
    if (m_frameScheduled)
        return;
    m_frameScheduled = true;
    const qint64 interval = std::max<qint64>(kFrameMs, m_paintNs * kPaintShare / 1000000);
    const int wait = static_cast<int>(std::max<qint64>(0, interval - m_sinceFrame.elapsed()));
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(wait, this, [this, alive] {
        if (!alive.expired())
            frame();
    });
}

// Paints now instead of waiting for the timer. One already pending still fires later and then
// finds only what has changed since.
void TerminalView::flushPaint()
{
    frame();
    repaint();
}

// Compares what each visible row showed last time with what it shows now and invalidates the
// differences. Line id and revision are enough for that, so no cell is compared.
void TerminalView::frame()
{
    m_frameScheduled = false;
    m_sinceFrame.restart();
    const int top = firstVisibleLine();
    // One row more than fits, because a view scrolled by part of a line shows a cut row at both
    // ends: 410 pixels at 20 per line give 21 + 1 = 22.
    const int shown = static_cast<int>(std::ceil(std::max(0.0, height() - m_padding.top()) / m_cell.height())) + 1;
    const int lines = m_terminal->viewLines();
    // The top row may start above the padding: with offset 47 and 20-pixel lines, top is 2 and y0
    // lies 7 pixels higher.
    const double y0 = m_padding.top() - (m_scroll.offset() - top * m_cell.height());
    const auto rowRect = [&](int i) {
        return QRectF(0, y0 + i * m_cell.height(), width(), m_cell.height()).toAlignedRect().adjusted(0, -1, 0, 1);
    };
    std::vector<std::pair<uint64_t, uint64_t>> now(static_cast<std::size_t>(std::max(0, shown)));
    for (int i = 0; i < shown && top + i < lines; ++i) {
        const TerminalLine &line = m_terminal->viewLine(top + i);
        now[static_cast<std::size_t>(i)] = {line.id, line.revision};
    }
    // The cursor's row is counted from the top visible line: with 100 history lines, cursor row 3
    // and top 98 it is 5. A hidden cursor is (-1, -1), so hiding and showing count as a move.
    const QPoint cursor = m_terminal->cursorVisible() ? QPoint(m_terminal->cursorColumn(), m_terminal->historyLines() + m_terminal->cursorRow() - top)
                                                      : QPoint(-1, -1);
    // Scrolling by less than a line leaves top unchanged; the scroll controller's callback has set
    // m_fullPaint for that case.
    if (m_fullPaint || top != m_paintedTop || now.size() != m_painted.size()) {
        update();
    } else {
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (now[i] != m_painted[i])
                update(rowRect(static_cast<int>(i)));
        }
        // Both rows are needed: the old one to remove the cursor, the new one to draw it.
        if (cursor != m_paintedCursor) {
            update(rowRect(m_paintedCursor.y()));
            update(rowRect(cursor.y()));
        }
    }
    m_painted = std::move(now);
    m_paintedTop = top;
    m_paintedCursor = cursor;
    m_fullPaint = false;
}

int TerminalView::firstVisibleLine() const
{
    return static_cast<int>(std::floor(m_scroll.offset() / m_cell.height()));
}

// Only whole cells count: 805 pixels at 8 per cell give 100 columns. With no room for a single
// cell the terminal keeps its size. The extent is updated even if the grid stays the same, because
// the cell height or the history may have changed.
void TerminalView::fitTerminal()
{
    const int cols = static_cast<int>(std::floor((width() - m_padding.left() - m_padding.right()) / m_cell.width()));
    const int rows = static_cast<int>(std::floor((height() - m_padding.top() - m_padding.bottom()) / m_cell.height()));
    if (cols < 1 || rows < 1)
        return;
    if (cols != m_terminal->columns() || rows != m_terminal->rows())
        m_terminal->resize(cols, rows, static_cast<int>(std::lround(m_cell.width())), static_cast<int>(std::lround(m_cell.height())));
    updateExtent();
}

void TerminalView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitTerminal();
    m_fullPaint = true;
    scheduleFrame();
}

// Gives column and view row, history included. With 20-pixel lines, no padding and offset 47, y =
// 30 lies in row 77 / 20 = 3. Positions outside are held to the nearest cell.
QPoint TerminalView::cellAt(QPointF position) const
{
    const int cols = std::max(1, m_terminal->columns());
    const int column = std::clamp(static_cast<int>(std::floor((position.x() - m_padding.left()) / m_cell.width())), 0, cols - 1);
    const int row = std::clamp(static_cast<int>(std::floor((position.y() - m_padding.top() + m_scroll.offset()) / m_cell.height())), 0,
                               std::max(0, m_terminal->viewLines() - 1));
    return {column, row};
}

// Mouse reports count from the top of the screen, not of the history. A position over history
// lines, seen when scrolled up, becomes row 0.
QPoint TerminalView::screenCellAt(QPointF position) const
{
    const QPoint cell = cellAt(position);
    return {cell.x(), std::clamp(cell.y() - m_terminal->historyLines(), 0, std::max(0, m_terminal->rows() - 1))};
}

// The column is the nearest edge between cells, not the cell under the pointer, so it can equal
// the number of columns. At 8 pixels per cell, x = 11 gives 1 and x = 13 gives 2. The line is kept
// by id, so the anchor stays with its text while rows shift.
TerminalAnchor TerminalView::anchorAt(QPointF position) const
{
    const int column = std::clamp(static_cast<int>(std::lround((position.x() - m_padding.left()) / m_cell.width())), 0, m_terminal->columns());
    return {m_terminal->viewLine(cellAt(position).y()).id, column};
}

void TerminalView::selectTo(const TerminalAnchor &anchor, QPointF position)
{
    m_controller->setSelection(anchor, anchorAt(position), m_terminal->isAltBuffer());
}

void TerminalView::pasteClipboard()
{
    const QString text = (m_clipboard ? *m_clipboard : ui::ClipboardAccess::system()).readText();
    if (text.isEmpty())
        return;
    m_terminal->paste(text);
    m_scroll.jumpTo(m_scroll.maxOffset());
}

void TerminalView::selectAll()
{
    m_controller->selectAll(*m_terminal);
}

// For a release Qt no longer lists the button in buttons(), so the primary flag is false there.
// The id grows with each left press, which ties moves and the release to their own press.
TerminalPointerEvent TerminalView::pointerEvent(const QMouseEvent &event) const
{
    return {m_pointerId, true, (event.buttons() & Qt::LeftButton) != 0, event.position()};
}

void TerminalView::mousePressEvent(QMouseEvent *event)
{
    // The cleanup of the last reported drag may still be waiting. It has to resume pointer input
    // before this press is judged.
    m_interaction->runDeferred();
    if (event->button() == Qt::LeftButton)
        ++m_pointerId;
    m_interaction->pointerDown(pointerEvent(*event), event->globalPosition());
    event->accept();
    if (m_controller->pointerInputSuspended())
        return;
    const int button = termViewButton(event->button());
    if (button < 0)
        return;
    const QPoint cell = screenCellAt(event->position());
    // The press is remembered only if the program was told of it, so that the release is reported
    // for the same presses. A left press starts a selection whether reported or not, while the
    // secondary callback runs only for one that was not.
    const bool reported = m_terminal->mouseInput({button, true, cell.x(), cell.y(), termViewModifierCode(event->modifiers())});
    if (reported)
        m_pressedButton = button;
    if (button == 0) {
        m_selecting = true;
        m_controller->clearSelection();
    } else if (button == 2 && !reported && onSecondaryButton) {
        onSecondaryButton(event->position());
    }
}

void TerminalView::mouseMoveEvent(QMouseEvent *event)
{
    m_interaction->runDeferred();
    const TerminalPointerEvent pointer = pointerEvent(*event);
    // An active reporter gets moves without any button too, because that is how it notices a
    // release it never received.
    if (event->buttons() != Qt::NoButton || m_interaction->reporter().active())
        m_interaction->pointerMove(pointer, event->globalPosition());
    else
        m_interaction->hover(event->globalPosition());
    if (m_controller->pointerInputSuspended())
        return;
    if (m_selecting && (event->buttons() & Qt::LeftButton) && m_interaction->dragging())
        selectTo(*m_interaction->anchor(), event->position());
}

void TerminalView::mouseReleaseEvent(QMouseEvent *event)
{
    m_interaction->runDeferred();
    // Runs before the check for suspended input: a reported drag has sent its own release here and
    // stays suspended until its cleanup, so the program does not get a second one.
    m_interaction->pointerEnd(pointerEvent(*event), event->globalPosition());
    const int button = termViewButton(event->button());
    if (button == 0)
        m_selecting = false;
    if (m_controller->pointerInputSuspended())
        return;
    if (button >= 0 && button == m_pressedButton) {
        m_pressedButton = -1;
        const QPoint cell = screenCellAt(event->position());
        m_terminal->mouseInput({button, false, cell.x(), cell.y(), termViewModifierCode(event->modifiers())});
    }
}

void TerminalView::wheelEvent(QWheelEvent *event)
{
    m_interaction->hover(event->globalPosition());
    event->accept();
    int lines = 0;
    if (!event->pixelDelta().isNull()) {
        // Part lines are kept for the next event: at 20 pixels per line, two deltas of 15 give one
        // line and leave 10. Both conversions round towards zero, so this works the same in either
        // direction.
        m_wheelPixels += event->pixelDelta().y();
        lines = static_cast<int>(m_wheelPixels / m_cell.height());
        m_wheelPixels -= lines * m_cell.height();
    } else {
        // A notch is 120 units; finer wheels send less, and two events of 60 make one notch.
        m_wheelAngle += event->angleDelta().y();
        const int notches = m_wheelAngle / 120;
        m_wheelAngle -= notches * 120;
        lines = notches * QApplication::wheelScrollLines();
    }
    if (lines == 0)
        return;
    // The alternate buffer has no history to scroll, so the wheel goes to the program there.
    // Elsewhere a turn up is positive but must lower the offset, hence the minus sign.
    if (m_terminal->isAltBuffer())
        wheelSteps(lines);
    else
        m_scroll.userScrollBy(-lines * m_cell.height());
}

void TerminalView::wheelSteps(int steps)
{
    // Each line is offered to the program as a wheel press; one it is not
    // told of becomes an arrow key.
    const QPoint cell = m_interaction->pointerCell().value_or(QPoint(0, 0));
    for (int i = 0; i < std::abs(steps); ++i) {
        const bool up = steps > 0;
        if (!m_terminal->mouseInput({up ? 68 : 69, true, cell.x(), cell.y(), 0}))
            m_terminal->keyInput(up ? TerminalKey::up : TerminalKey::down);
    }
}

bool TerminalView::event(QEvent *event)
{
    // Keys the terminal takes are no shortcut of the window around it.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent *event)
{
    // Comes before everything else, or Ctrl+C with a selection would be sent to the program as a
    // control character. The shortcuts follow, then the terminal, and what none of them takes goes
    // to QWidget.
    if (m_copyHandler && m_copyHandler(*event)) {
        event->accept();
        return;
    }
    static const auto shortcuts = platformTerminalShortcuts();
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (const auto it = shortcuts.find(QKeyCombination(mods, Qt::Key(event->key()))); it != shortcuts.end()) {
        if (it->second == TerminalViewAction::paste)
            pasteClipboard();
        else
            selectAll();
        event->accept();
        return;
    }
    if (keyToTerminal(*event)) {
        // A key sent to the program brings the view back to the newest lines, where its effect
        // shows.
        m_scroll.jumpTo(m_scroll.maxOffset());
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Tries named keys, then function keys, then Ctrl with a letter, then the event's text. False
// means the event carried no text, as when a modifier is pressed alone.
bool TerminalView::keyToTerminal(const QKeyEvent &event)
{
    const Qt::KeyboardModifiers mods = event.modifiers();
    const bool shift = mods & Qt::ShiftModifier;
    const bool alt = mods & Qt::AltModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const auto key = [&](TerminalKey k, bool withShift) {
        m_terminal->keyInput(k, withShift, alt, ctrl);
        return true;
    };
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return key(TerminalKey::enter, shift);
    case Qt::Key_Tab: return key(TerminalKey::tab, shift);
    // Qt delivers Shift+Tab as this key of its own, so Shift is passed as held regardless of the
    // modifiers.
    case Qt::Key_Backtab: return key(TerminalKey::tab, true);
    case Qt::Key_Backspace: return key(TerminalKey::backspace, shift);
    case Qt::Key_Escape: return key(TerminalKey::escape, shift);
    case Qt::Key_Up: return key(TerminalKey::up, shift);
    case Qt::Key_Down: return key(TerminalKey::down, shift);
    case Qt::Key_Left: return key(TerminalKey::left, shift);
    case Qt::Key_Right: return key(TerminalKey::right, shift);
    case Qt::Key_Insert: return key(TerminalKey::insert, shift);
    case Qt::Key_Delete: return key(TerminalKey::del, shift);
    case Qt::Key_Home: return key(TerminalKey::home, shift);
    case Qt::Key_End: return key(TerminalKey::end, shift);
    case Qt::Key_PageUp: return key(TerminalKey::pageUp, shift);
    case Qt::Key_PageDown: return key(TerminalKey::pageDown, shift);
    default: break;
    }
    // Relies on f1 to f12 being consecutive in TerminalKey, as they are in Qt: F5 becomes f1 + 4.
    if (event.key() >= Qt::Key_F1 && event.key() <= Qt::Key_F12)
        return key(static_cast<TerminalKey>(static_cast<int>(TerminalKey::f1) + event.key() - Qt::Key_F1), shift);
    // Built from the key code because the event's text may already hold a control character here.
    // Ctrl+C is sent as 'c' with the Ctrl flag, and Shift is not passed on.
    if (ctrl && event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z) {
        m_terminal->charInput(U'a' + static_cast<char32_t>(event.key() - Qt::Key_A), alt, true);
        return true;
    }
    const QString text = event.text();
    if (text.isEmpty())
        return false;
    // Decoded to whole code points, so a character outside the BMP is sent once and not as two
    // surrogates.
    for (const char32_t ch : text.toUcs4()) {
        if (ch < 0x20 && !ctrl)
            continue;
        m_terminal->charInput(ch, alt, ctrl);
    }
    return true;
}

void TerminalView::inputMethodEvent(QInputMethodEvent *event)
{
    // Only committed text reaches the program; text still being composed is not sent.
    for (const char32_t ch : event->commitString().toUcs4())
        m_terminal->charInput(ch);
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImEnabled)
        return true;
    if (query == Qt::ImCursorRectangle) {
        // In widget coordinates, so that the input method can place its window at the cursor. With
        // 100 history lines, cursor row 3, 20-pixel lines and offset 2000 it lies 60 pixels below
        // the padding.
        const double y = m_padding.top() + (m_terminal->historyLines() + m_terminal->cursorRow()) * m_cell.height() - m_scroll.offset();
        return QRectF(m_padding.left() + m_terminal->cursorColumn() * m_cell.width(), y, m_cell.width(), m_cell.height()).toAlignedRect();
    }
    return QWidget::inputMethodQuery(query);
}

// Fills the background, draws the lines touched by the dirty region and puts the cursor on top.
// The time taken sets the pace of later frames in scheduleFrame().
void TerminalView::paintEvent(QPaintEvent *event)
{
    ++m_paints;
    QElapsedTimer painting;
    painting.start();
    QPainter painter(this);
    // Opaque: over the light page a see-through one made text hard to read.
    painter.fillRect(event->rect(), QColor::fromRgb(m_theme.background));
    const int top = firstVisibleLine();
    const int lines = m_terminal->viewLines();
    const double y0 = m_padding.top() - (m_scroll.offset() - top * m_cell.height());
    const std::optional<TerminalController::Range> selection = m_controller->range(*m_terminal);
    // The changed rows only: the region holds each of them, its bounding
    // rectangle would take in every row between the first and the last.
    const QRegion &dirty = event->region();
    for (int i = 0; top + i < lines; ++i) {
        const double y = y0 + i * m_cell.height();
        if (y >= height())
            break;
        if (!dirty.intersects(QRectF(0, y, width(), m_cell.height()).toAlignedRect()))
            continue;
        paintLine(painter, m_terminal->viewLine(top + i), y, top + i, selection);
    }
    if (m_terminal->cursorVisible()) {
        const int row = m_terminal->historyLines() + m_terminal->cursorRow();
        const double y = y0 + (row - top) * m_cell.height();
        const int column = m_terminal->cursorColumn();
        // A line may hold fewer cells than the cursor's column, so the size is checked before the
        // cell is read. On a double-width character the cursor covers both cells.
        const int wide = m_terminal->screenLine(m_terminal->cursorRow()).cells.size() > std::size_t(column) &&
                                 m_terminal->screenLine(m_terminal->cursorRow()).cells[std::size_t(column)].width == 2
                             ? 2
                             : 1;
        painter.fillRect(QRectF(m_padding.left() + column * m_cell.width(), y, m_cell.width() * wide, m_cell.height()), QColor::fromRgba(m_theme.cursor));
    }
    m_paintNs = painting.nsecsElapsed();
}

// Works in two passes, backgrounds and then text. Plain neighbouring characters with the same pen
// are drawn as one string, which is much cheaper than one call for each; the rest are placed
// singly.
void TerminalView::paintLine(QPainter &painter, const TerminalLine &line, double y, int viewRow,
                             const std::optional<TerminalController::Range> &selection)
{
    const QFontMetricsF metrics(m_font);
    // Every glyph sits at its column: runs only of characters whose advance
    // in the primary font is exactly one cell, anything else one by one.
    const double cw = m_cell.width();
    const auto fitsCell = [&](char32_t ch) {
        if (ch >= 0x10000)
            return false;
        // Measured once per character and font, then read from the shared table. The tolerance of
        // 0.01 keeps a run of 100 characters within one pixel of its columns.
        int8_t &known = (*m_fitsCell)[ch];
        if (!known)
            known = metrics.inFontUcs4(ch) && std::abs(metrics.horizontalAdvance(QChar(static_cast<char16_t>(ch))) - cw) < 0.01 ? 1 : -1;
        return known > 0;
    };
    const double x0 = m_padding.left();
    const int size = static_cast<int>(line.cells.size());
    // Centres the font's height in the cell: with a cell of 20, ascent 12 and descent 4, the
    // baseline is y + 2 + 12. The regular font's metrics serve bold and italic too, so mixed text
    // shares one line.
    const double baseline = y + (m_cell.height() - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
    // Selected cells: the selection colour behind, the background's colour for the text.
    int selectedFrom = 0;
    int selectedTo = 0;
    // The end column is exclusive. For a selection from row 5, column 10 to row 7, column 4, row 5
    // is selected from 10 on, row 6 whole and row 7 from 0 to 3. Other rows keep 0 to 0, which
    // selects nothing.
    if (selection && viewRow >= selection->startRow && viewRow <= selection->endRow) {
        selectedFrom = viewRow == selection->startRow ? selection->startColumn : 0;
        selectedTo = viewRow == selection->endRow ? selection->endColumn : size;
    }
    const auto selected = [&](int c) { return c >= selectedFrom && c < selectedTo; };
    // Reverse video is applied first, so the selection's colours win over it. The result tells
    // whether the cell needs its own background; if not, the fill from paintEvent() already shows
    // the right colour.
    const auto colours = [&](const TerminalPen &pen, int c, QRgb &fg, QRgb &bg) {
        fg = m_theme.color(pen.foreground, true);
        bg = m_theme.color(pen.background, false);
        bool explicitBackground = pen.background.kind != TerminalColor::Kind::defaultColor;
        if (pen.reverse) {
            std::swap(fg, bg);
            explicitBackground = true;
        }
        if (selected(c)) {
            fg = m_theme.background;
            bg = m_theme.selection | 0xFF000000;
            explicitBackground = true;
        }
        return explicitBackground;
    };
    // Backgrounds first, so that no glyph is covered by the next cell's.
    for (int c = 0; c < size; ++c) {
        const TerminalCell &cell = line.cells[static_cast<std::size_t>(c)];
        QRgb fg, bg;
        if (colours(m_terminal->pen(cell.pen), c, fg, bg))
            painter.fillRect(QRectF(x0 + c * cw, y, cw, m_cell.height()), QColor::fromRgba(bg));
    }
    QString run;
    for (int c = 0; c < size;) {
        const TerminalCell &cell = line.cells[static_cast<std::size_t>(c)];
        // Nothing to draw: blanks, and cells of width 0, which have no glyph of their own. A blank
        // inside a run is still drawn as part of it.
        if (cell.width == 0 || cell.ch == 0 || cell.ch == U' ') {
            ++c;
            continue;
        }
        const TerminalPen &pen = m_terminal->pen(cell.pen);
        QRgb fg, bg;
        colours(pen, c, fg, bg);
        QFont font = pen.bold ? m_boldFont : m_font;
        if (pen.italic)
            font.setItalic(true);
        painter.setFont(font);
        painter.setPen(QColor::fromRgba(fg));
        const int start = c;
        if (cell.width == 1 && !cell.marks && fitsCell(cell.ch)) {
            run.clear();
            const bool inSelection = selected(c);
            while (c < size) {
                const TerminalCell &next = line.cells[static_cast<std::size_t>(c)];
                // The run ends where colour or font could change, since both are set once for it.
                // That includes the edge of the selection, which changes the text colour under an
                // equal pen.
                if (next.pen != cell.pen || next.width != 1 || next.marks || selected(c) != inSelection || !(next.ch == 0 || fitsCell(next.ch)))
                    break;
                // An empty cell becomes a space, so that the characters after it stay at their
                // columns.
                const char32_t ch = next.ch ? next.ch : U' ';
                run += QChar(static_cast<char16_t>(ch));
                ++c;
            }
            painter.drawText(QPointF(x0 + start * cw, baseline), run);
        } else {
            // At its own cells; a glyph wider than them (a fallback font's) is fitted in.
            QString text = QString::fromUcs4(&cell.ch, 1);
            // marks is an index counted from 1 into the line's list of combining characters, with
            // 0 for none. An index beyond the list is ignored and the base character drawn alone.
            if (cell.marks && cell.marks <= line.marks.size())
                text += QString::fromUcs4(line.marks[cell.marks - 1].data(), static_cast<qsizetype>(line.marks[cell.marks - 1].size()));
            const int cells = std::max<int>(1, cell.width);
            const double room = cells * cw;
            const double advance = QFontMetricsF(font).horizontalAdvance(text);
            if (advance > room + 0.5) {
                painter.save();
                // The origin moves to the glyph's start first, so that scaling narrows it towards
                // its own column. An advance of 20 in a room of 16 is scaled by 0.8, in width
                // only.
                painter.translate(x0 + start * cw, baseline);
                painter.scale(room / advance, 1);
                painter.drawText(QPointF(0, 0), text);
                painter.restore();
            } else {
                painter.drawText(QPointF(x0 + start * cw, baseline), text);
            }
            c += cells;
        }
        // c has already moved past the run or glyph, so this is its right edge and the lines below
        // cover exactly the cells drawn.
        const double x1 = x0 + c * cw;
        if (pen.underline || pen.strike) {
            QPen line(QColor::fromRgba(fg));
            line.setWidthF(1);
            painter.setPen(line);
            if (pen.underline)
                painter.drawLine(QPointF(x0 + start * cw, baseline + 1.5), QPointF(x1, baseline + 1.5));
            if (pen.strike)
                painter.drawLine(QPointF(x0 + start * cw, y + m_cell.height() / 2), QPointF(x1, y + m_cell.height() / 2));
        }
    }
}

} // namespace quillon::terminal
