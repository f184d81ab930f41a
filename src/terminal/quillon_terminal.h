// The terminal emulator of a remote terminal: libvterm's parser and state
// layer, under a screen of our own (its screen layer moves every cell of
// each scrolled line; ours moves line handles). A main buffer with
// scrollback and an alternate one without; cells hold a character (wide
// ones over two cells, combining marks with their base) and an index into
// a pen table; every line has an id, so an anchor follows its line and
// knows when it is gone. Programs change nothing local: titles and links go
// nowhere, every OSC goes to the private hook but clipboard writes (52),
// which are checked, limited and taken only as the permission query allows.
#pragma once

#include "terminal/terminal_clipboard.h"
#include "terminal/terminal_stream_filter.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

struct VTerm;
struct VTermState;

namespace quillon::terminal {

// A colour of a pen: the default, an index of the 256-colour palette or RGB.
struct TerminalColor
{
    enum class Kind : uint8_t { defaultColor, indexed, rgb } kind = Kind::defaultColor;
    uint32_t value = 0; // the index, or 0xRRGGBB
    bool operator==(const TerminalColor &) const = default;
};

struct TerminalPen
{
    TerminalColor foreground;
    TerminalColor background;
    bool bold = false;
    bool italic = false;
    int underline = 0;
    bool blink = false;
    bool reverse = false;
    bool strike = false;
    bool operator==(const TerminalPen &) const = default;
};

struct TerminalCell
{
    char32_t ch = 0; // 0: blank
    uint16_t pen = 0;
    uint8_t width = 1; // 2: a wide character's first cell, 0: its second
    uint32_t marks = 0; // 1 + index of its combining marks in the line, 0: none
};

struct TerminalLine
{
    uint64_t id = 0;
    bool wrapped = false; // continues on the next line
    uint64_t revision = 0; // changes whenever a cell of the line does
    int written = 0; // cells from this column on are default blanks
    std::vector<TerminalCell> cells;
    std::vector<std::u32string> marks;
};

// A cell of a line, wherever the line has moved.
struct TerminalAnchor
{
    uint64_t lineId = 0;
    int column = 0;
};

// A mouse button event of the view, for the emulator's mouse handler.
// Buttons: 0 primary, 1 middle, 2 secondary, 68 wheel up, 69 wheel down.
struct TerminalMouseEvent
{
    int button = 0;
    bool pressed = true;
    int column = 0;
    int row = 0; // of the screen
    int modifiers = 0; // Shift 4, Alt 8, Control 16
};

class QuillonTerminal;

// Gives the report text of a mouse event, or nothing when the program is
// not told.
class TerminalMouseHandler
{
public:
    virtual ~TerminalMouseHandler() = default;
    virtual std::optional<QString> report(const QuillonTerminal &terminal, const TerminalMouseEvent &event) = 0;
};

enum class TerminalKey { enter, tab, backspace, escape, up, down, left, right, insert, del, home, end, pageUp, pageDown, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12 };

class QuillonTerminal
{
public:
    static constexpr int kMaxLines = 10000; // scrollback and screen of the main buffer

    // Base64 of 16 MiB, and 16 MiB.
    static constexpr qsizetype kMaxClipboardPayload = 22369624;
    static constexpr qsizetype kMaxClipboardBytes = 16777216;

    struct Hooks
    {
        // A whole OSC other than 52 (never handed to the parser); oversized: see the filter.
        std::function<void(const QByteArray &payload, bool oversized)> privateOsc;
        // Asked for every clipboard write; none denies them all.
        std::function<TerminalClipboardWritePermission()> clipboardPermission;
        // Blocked: the write needs the user (consent, or a click when the
        // direct write failed); succeeded: the text is on the clipboard.
        std::function<void(const QString &text)> clipboardBlocked;
        std::function<void(const QString &text)> clipboardSucceeded;
        // False when the text did not reach the clipboard; none: the system's.
        std::function<bool(const QString &text)> clipboardWriter;
        // True while output that was shown before (a reattach's replay) is
        // written again: its clipboard writes are not repeated.
        std::function<bool()> replaying;
    };

    explicit QuillonTerminal(Hooks hooks = {});
    ~QuillonTerminal();
    QuillonTerminal(const QuillonTerminal &) = delete;
    QuillonTerminal &operator=(const QuillonTerminal &) = delete;

    // Output of the remote program, UTF-8.
    void write(const QByteArray &bytes);
    void write(const QString &text) { write(text.toUtf8()); }
    // Bytes of output written so far.
    uint64_t bytesWritten() const { return m_bytesWritten; }

    // 0 until the first resize (the parser then works at 80 x 24).
    int columns() const { return m_sized ? m_cols : 0; }
    int rows() const { return m_sized ? m_rows : 0; }
    // The view's size; runs the resize callback. Cell sizes are in pixels.
    void resize(int columns, int rows, int cellWidth = 0, int cellHeight = 0);

    // Text the emulator produces for keys, pastes and answers to the program.
    std::function<void(const QString &text)> onOutput;
    std::function<void(int columns, int rows, int cellWidth, int cellHeight)> onResize;

    // Keys and pastes, encoded as the program asked (application cursor
    // keys, bracketed paste).
    void keyInput(TerminalKey key, bool shift = false, bool alt = false, bool ctrl = false);
    void charInput(char32_t ch, bool alt = false, bool ctrl = false);
    // Bracketed while the program asked for it; ESC characters are then
    // taken out, so that the text cannot end the bracket early.
    void paste(const QString &text);
    bool bracketedPaste() const;

    // Mouse reports go through the handler (the emulator's own buttons
    // handling when none is set) and out as input; true when reported.
    std::shared_ptr<TerminalMouseHandler> mouseHandler() const { return m_mouseHandler; }
    void setMouseHandler(std::shared_ptr<TerminalMouseHandler> handler) { m_mouseHandler = std::move(handler); }
    bool mouseInput(const TerminalMouseEvent &event);
    // Press and release of a non-wheel button as the emulator reports it
    // itself: the press only under mode 9, both under the other modes.
    std::optional<QString> buttonReport(const TerminalMouseEvent &event) const;
    // Sends text to the program as if the emulator produced it.
    void sendInput(const QString &text);

    // Called after output changed the screen, and after a resize.
    std::function<void()> onChanged;
    // Lines the view shows: the main buffer's scrollback, then the current screen.
    int viewLines() const { return static_cast<int>(m_scrollback.size()) + m_rows; }
    int historyLines() const { return static_cast<int>(m_scrollback.size()); }
    const TerminalLine &viewLine(int index) const;
    // The anchor's line as an index of viewLine; none once gone.
    std::optional<int> viewRow(const TerminalAnchor &anchor) const;

    // The screen.
    bool isAltBuffer() const { return m_alt; }
    int scrollbackLines() const { return m_alt ? 0 : static_cast<int>(m_scrollback.size()); }
    // Rows of the screen from 0; a line of the scrollback by its index (0 oldest).
    const TerminalLine &screenLine(int row) const;
    const TerminalLine &scrollbackLine(int index) const { return *m_scrollback[static_cast<std::size_t>(index)]; }
    // The text of a screen row, wide characters once, trailing blanks cut.
    QString screenText(int row) const;
    static QString lineText(const TerminalLine &line);
    const TerminalPen &pen(uint16_t index) const { return m_pens[index]; }
    int cursorRow() const { return m_cursorRow; }
    int cursorColumn() const { return m_cursorCol; }
    bool cursorVisible() const { return m_cursorVisible; }
    MouseMode mouseMode() const { return m_filter.mouseMode(); }
    MouseReportMode reportMode() const { return m_filter.reportMode(); }

    TerminalAnchor anchorAt(int row, int column) const { return {screenLine(row).id, column}; }
    // The line's place counted from the oldest scrollback line; none once gone.
    std::optional<int> absoluteRow(const TerminalAnchor &anchor) const;

    // Erases the scrollback of the main buffer.
    void clearScrollback();
    // CSI 3 J: the active buffer keeps its screen rows only.
    void eraseScrollbackOnly();

    // An OSC as the filter gives it ("52;c;aGk="); oversized: cut at the
    // filter's limit.
    void handlePrivateOsc(const QByteArray &payload, bool oversized);
    // The text of an OSC 52 payload; none (logged) when too large or malformed.
    static std::optional<QString> decodeClipboardPayload(const QByteArray &data, bool oversized = false);

private:
    struct Buffer
    {
        std::vector<std::unique_ptr<TerminalLine>> lines; // the screen's rows
    };

    std::unique_ptr<TerminalLine> newLine() const;
    // A line blank as a new one, with a new id.
    void renewLine(TerminalLine &line) const;
    TerminalLine &line(int row) { return *buffer().lines[static_cast<std::size_t>(row)]; }
    Buffer &buffer() { return m_alt ? m_altBuffer : m_main; }
    const Buffer &buffer() const { return m_alt ? m_altBuffer : m_main; }
    TerminalCell blankCell();
    uint16_t currentPen()
    {
        if (m_penStale) {
            m_penIndex = penIndex(m_pen);
            m_penStale = false;
        }
        return m_penIndex;
    }
    void pushScrollback(std::unique_ptr<TerminalLine> line);
    uint16_t penIndex(const TerminalPen &pen);
    void emitOutput(const char *bytes, std::size_t size);
    void writeClipboard(const QString &text);
    // Gives the parser the size the view asked for, once it can take it.
    void applySize();

    friend struct TerminalCallbacks;

    Hooks m_hooks;
    TerminalStreamFilter m_filter;
    VTerm *m_vt = nullptr;
    VTermState *m_state = nullptr;
    int m_rows = 0;
    int m_cols = 0;
    int m_wantedRows = 0;
    int m_wantedCols = 0;
    bool m_alt = false;
    Buffer m_main;
    Buffer m_altBuffer;
    std::deque<std::unique_ptr<TerminalLine>> m_scrollback;
    mutable std::unique_ptr<TerminalLine> m_spareLine;
    mutable uint64_t m_nextLineId = 1;
    uint64_t m_revision = 0;
    uint64_t m_bytesWritten = 0;
    // The line whose last cell was written last, until the cursor moves
    // elsewhere: a glyph at the start of the next row wraps it.
    uint64_t m_wrapLine = 0;
    int m_wrapColumn = -1;
    std::shared_ptr<TerminalMouseHandler> m_mouseHandler;
    QByteArray *m_capture = nullptr;
    std::vector<TerminalPen> m_pens{TerminalPen()};
    std::unordered_map<uint64_t, uint16_t> m_penIndexes{{0, 0}};
    TerminalPen m_pen;
    // Indexes of the pen and of erased cells' pen; stale ones are looked up when used.
    uint16_t m_penIndex = 0;
    uint16_t m_blankPenIndex = 0;
    bool m_penStale = false;
    bool m_blankPenStale = false;
    int m_lastGlyphWidth = 0; // of the glyph the parser put last
    int m_cursorRow = 0;
    int m_cursorCol = 0;
    bool m_cursorVisible = true;
    bool m_sized = false;
};

} // namespace quillon::terminal
