/*
 * Feeds a program's output through a stream filter into libvterm and keeps the resulting screen as
 * lines of cells, with a scrollback for the main screen and a separate alternate buffer. write()
 * passes bytes to the filter, the filter to the parser, and the parser calls back into
 * TerminalCallbacks, which edits the current buffer. Keys, pastes and the parser's own answers go
 * the other way, through emitOutput() to onOutput, unless m_capture is set to read an answer
 * internally. A new size is applied only between sequences, so write() tries again after its
 * bytes. Clipboard requests (OSC 52) leave the filter separately and pass a chain of checks before
 * anything is written.
 */
#include "terminal/quillon_terminal.h"

#include "terminal/terminal_log.h"
#include "terminal/terminal_mouse.h"
#include "terminal/terminal_view.h"

#include <QByteArrayList>
#include <QRegularExpression>
#include <QStringDecoder>

#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace quillon::terminal {

namespace {

// The size until the first resize(); the constructor gives the same numbers to the line buffer and
// to the parser, which must agree.
constexpr int kStartRows = 24;
constexpr int kStartCols = 80;
// Fills the second cell of a double-width glyph. It lies above the last Unicode code point, so no
// real character can be taken for it, and lineText() skips it.
constexpr char32_t kWideTail = 0xFFFFFFFF;

// The default flags are tested first because libvterm keeps them beside an ordinary colour value,
// which would otherwise be taken as a fixed colour. An RGB colour is packed as 0xRRGGBB: 255, 128,
// 0 becomes 0xFF8000.
TerminalColor colorOf(const VTermColor &c)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c))
        return {};
    if (VTERM_COLOR_IS_INDEXED(&c))
        return {TerminalColor::Kind::indexed, c.indexed.idx};
    return {TerminalColor::Kind::rgb, uint32_t(c.rgb.red) << 16 | uint32_t(c.rgb.green) << 8 | c.rgb.blue};
}

} // namespace

// The functions libvterm calls while it parses; the user pointer is the QuillonTerminal given at
// registration. Returning 1 tells the parser the work is done, while scrollRect's 0 hands the
// scroll back to be done as cell moves and erases.
struct TerminalCallbacks
{
    static QuillonTerminal &self(void *user) { return *static_cast<QuillonTerminal *>(user); }

    static bool inside(const QuillonTerminal &t, int row, int col) { return row >= 0 && row < t.m_rows && col >= 0 && col < t.m_cols; }

    // Files a cell's combining marks in its line. Overwritten cells leave
    // their marks behind; once the list is twice the line's width it keeps
    // only what cells still point at, so a redrawn accent costs nothing lasting.
    static uint32_t addMarks(TerminalLine &line, std::u32string marks)
    {
        // Compacting comes before the push, so the index returned below is valid for the list as
        // it then stands. At 80 columns it happens once 160 entries have gathered, and leaves at
        // most 80.
        if (line.marks.size() >= 2 * std::max<std::size_t>(1, line.cells.size()))
            compactMarks(line);
        line.marks.push_back(std::move(marks));
        // The size after the push is a 1-based index, which leaves 0 to mean a cell without marks.
        return static_cast<uint32_t>(line.marks.size());
    }

    // Renumbers the marks in the order the cells use them and drops the rest: cells pointing at 5,
    // 2 and 5 end up pointing at 1, 2 and 1. The text of the line stays the same, so its revision
    // does too.
    static void compactMarks(TerminalLine &line)
    {
        std::vector<std::u32string> kept;
        std::unordered_map<uint32_t, uint32_t> moved;
        for (TerminalCell &cell : line.cells) {
            if (!cell.marks)
                continue;
            // An index past the end of the list has no marks to move, and using it below would
            // read outside the list.
            if (cell.marks > line.marks.size()) {
                cell.marks = 0;
                continue;
            }
            // emplace leaves an existing entry alone, so a string shared by two cells is moved out
            // once and both get the same new index.
            auto [it, added] = moved.emplace(cell.marks, static_cast<uint32_t>(kept.size() + 1));
            if (added)
                kept.push_back(std::move(line.marks[cell.marks - 1]));
            cell.marks = it->second;
        }
        line.marks = std::move(kept);
    }

    // A glyph's combining marks, filed in its line; kept out of putGlyph,
    // which runs for every character.
    [[gnu::noinline]] static uint32_t glyphMarks(TerminalLine &line, const uint32_t *chars)
    {
        // chars[0] is the base character and stays in the cell; the marks follow it up to a zero
        // or the cell's limit.
        std::u32string marks;
        for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && chars[i]; ++i)
            marks += static_cast<char32_t>(chars[i]);
        return addMarks(line, std::move(marks));
    }

    // Stores one glyph at the parser's position and works out whether the line above ran on into
    // this one, which the parser does not report here.
    static int putGlyph(VTermGlyphInfo *info, VTermPos pos, void *user)
    {
        QuillonTerminal &t = self(user);
        // What the parser repeats for CSI b: its last text glyph, at this width.
        t.m_lastGlyphWidth = info->width;
        if (!inside(t, pos.row, pos.col))
            return 1;
        auto &lines = t.buffer().lines;
        TerminalLine &line = *lines[static_cast<std::size_t>(pos.row)];
        // A glyph at column 0 right below the line that was just filled continues it, so that line
        // is marked as wrapped. The comparison is by id because a wrap on the last row scrolls
        // first: the filled line has then moved up a row but kept its id.
        if (t.m_wrapLine) {
            if (pos.col == 0 && pos.row > 0 && lines[static_cast<std::size_t>(pos.row - 1)]->id == t.m_wrapLine)
                lines[static_cast<std::size_t>(pos.row - 1)]->wrapped = true;
            t.m_wrapLine = 0;
        }
        // Changed lines take the next number of one shared counter, so a line whose revision is
        // unchanged has the same content as before.
        line.revision = ++t.m_revision;
        const uint16_t pen = t.currentPen();
        const uint32_t *chars = info->chars;
        const int width = info->width >= 2 ? 2 : 1;
        TerminalCell &cell = line.cells[static_cast<std::size_t>(pos.col)];
        // The old cell is replaced, marks index included, before new marks are filed; a compaction
        // in glyphMarks() then no longer keeps the old ones.
        cell = TerminalCell{chars[0], pen, static_cast<uint8_t>(width), 0};
        if (chars[0] && chars[1])
            cell.marks = glyphMarks(line, chars);
        int end = pos.col + 1;
        // The tail shares the glyph's pen so both halves are drawn alike. It is left out when the
        // glyph starts in the last column, where it would fall outside the line.
        if (width == 2 && end < t.m_cols)
            line.cells[static_cast<std::size_t>(end++)] = TerminalCell{kWideTail, pen, 0, 0};
        // written is one past the last cell that may differ from a default blank. erase() and
        // renewLine() skip the cells beyond it, so every write has to raise it.
        line.written = std::max(line.written, end);
        // The glyph reached the right edge, so the next one may wrap. At 80 columns this holds for
        // a narrow glyph at column 79 and a wide one at 78; the column is kept for moveCursor() to
        // tell a waiting cursor from a moved one.
        if (pos.col + width >= t.m_cols) {
            t.m_wrapLine = line.id;
            t.m_wrapColumn = pos.col;
        }
        return 1;
    }

    static int moveCursor(VTermPos pos, VTermPos, int visible, void *user)
    {
        QuillonTerminal &t = self(user);
        t.m_cursorRow = pos.row;
        t.m_cursorCol = pos.col;
        t.m_cursorVisible = visible;
        // The cursor stays at the last glyph while a wrap is pending.
        if (t.m_wrapLine && (pos.col != t.m_wrapColumn || !inside(t, pos.row, pos.col) || t.line(pos.row).id != t.m_wrapLine))
            t.m_wrapLine = 0;
        return 1;
    }

    // Whole-width scrolls move line handles; the rest is left to the
    // parser, which moves and erases cells through the callbacks below.
    static int scrollRect(VTermRect rect, int downward, int rightward, void *user)
    {
        QuillonTerminal &t = self(user);
        // A scroll limited to some columns, or a sideways one, cannot be done by moving whole
        // lines.
        if (rightward != 0 || rect.start_col != 0 || rect.end_col != t.m_cols)
            return 0;
        auto &lines = t.buffer().lines;
        const int top = std::max(0, rect.start_row);
        const int bottom = std::min(t.m_rows, rect.end_row);
        const int height = bottom - top;
        if (height <= 0)
            return 1;
        // A scroll by more lines than the region holds just empties it; without the limit the
        // loops would run past the region.
        const int count = std::min(std::abs(downward), height);
        const auto first = lines.begin() + top;
        const auto last = lines.begin() + bottom;
        if (downward > 0) {
            for (int i = 0; i < count; ++i) {
                auto &handle = lines[static_cast<std::size_t>(top + i)];
                // History is made only by the main screen and only from a region that starts at
                // the top row. Lines scrolled out below a fixed header are dropped.
                if (!t.m_alt && top == 0)
                    t.pushScrollback(std::move(handle));
                // The slot is refilled at once, since the move may have left it empty and other
                // code dereferences every handle. When the scrollback is full, this reuses the
                // line it just let go.
                handle = t.newLine();
            }
            // Brings the new lines to the bottom. With rows 0 to 23 and a count of 1, the new line
            // made at row 0 ends at row 23 and the others move up by one.
            std::rotate(first, first + count, last);
        } else if (downward < 0) {
            // The bottom lines are the ones lost, so they are replaced and then rotated to the
            // top. For rows 5 to 9 and a count of 2, new lines at 8 and 9 end at 5 and 6, and the
            // old 5 to 7 become 7 to 9.
            for (int i = 0; i < count; ++i)
                lines[static_cast<std::size_t>(bottom - 1 - i)] = t.newLine();
            std::rotate(first, last - count, last);
        }
        return 1;
    }

    static int moveRect(VTermRect dest, VTermRect src, void *user)
    {
        QuillonTerminal &t = self(user);
        const int height = src.end_row - src.start_row;
        const int width = src.end_col - src.start_col;
        // A moved cell takes its marks along (insert and delete character
        // move cells within a line, a partial-width scroll across lines).
        struct Moved
        {
            TerminalCell cell;
            std::u32string marks;
        };
        // Source and destination may overlap, so the whole source is copied before any cell is
        // written.
        std::vector<std::vector<Moved>> copy(static_cast<std::size_t>(std::max(0, height)));
        for (int r = 0; r < height; ++r) {
            const int row = src.start_row + r;
            if (row < 0 || row >= t.m_rows)
                continue;
            const TerminalLine &from = t.line(row);
            for (int c = 0; c < width; ++c) {
                const int col = src.start_col + c;
                Moved moved{col >= 0 && col < t.m_cols ? from.cells[static_cast<std::size_t>(col)] : t.blankCell(), {}};
                // The strings themselves are copied because an index means something only within
                // its own line. It is zeroed in the copy and assigned anew by addMarks() at the
                // destination.
                if (moved.cell.marks && moved.cell.marks <= from.marks.size())
                    moved.marks = from.marks[moved.cell.marks - 1];
                moved.cell.marks = 0;
                copy[static_cast<std::size_t>(r)].push_back(std::move(moved));
            }
        }
        for (int r = 0; r < height; ++r) {
            const int row = dest.start_row + r;
            if (row < 0 || row >= t.m_rows || copy[static_cast<std::size_t>(r)].empty())
                continue;
            TerminalLine &line = t.line(row);
            line.revision = ++t.m_revision;
            line.written = std::max(line.written, std::min(t.m_cols, dest.start_col + width));
            for (int c = 0; c < width; ++c) {
                const int col = dest.start_col + c;
                if (col < 0 || col >= t.m_cols)
                    continue;
                Moved &moved = copy[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
                line.cells[static_cast<std::size_t>(col)] = moved.cell;
                if (!moved.marks.empty())
                    line.cells[static_cast<std::size_t>(col)].marks = addMarks(line, std::move(moved.marks));
            }
        }
        return 1;
    }

    // Fills a rectangle with blanks in the current background and keeps written, wrapped and marks
    // in step with the cells.
    static int erase(VTermRect rect, int, void *user)
    {
        QuillonTerminal &t = self(user);
        const TerminalCell blank = t.blankCell();
        // Cells past a line's written ones are default blanks already.
        const bool plain = blank.pen == 0;
        const int from = std::max(0, rect.start_col);
        const int to = std::min(t.m_cols, rect.end_col);
        if (from >= to)
            return 1;
        for (int row = std::max(0, rect.start_row); row < std::min(t.m_rows, rect.end_row); ++row) {
            TerminalLine &line = t.line(row);
            const bool whole = from == 0 && to == t.m_cols;
            const int fillTo = plain ? std::min(to, line.written) : to;
            // A line is skipped only if no cell, wrap flag or mark list would change, which keeps
            // its revision as it was. With 10 cells written, a plain erase of columns 20 to 79
            // fills nothing and skips an unwrapped line.
            if (fillTo <= from && !(to == t.m_cols && line.wrapped) && !(whole && !line.marks.empty()))
                continue; // nothing changes
            if (fillTo > from)
                std::fill(line.cells.begin() + from, line.cells.begin() + fillTo, blank);
            // Blanks with a coloured background are not default cells, so they count as written. A
            // plain erase reaching the written end shortens it instead: from 30 to 10 when columns
            // 10 to 79 go. One in the middle leaves it, as cells beyond still hold text.
            if (!plain)
                line.written = std::max(line.written, to);
            else if (to >= line.written)
                line.written = std::min(line.written, from);
            line.revision = ++t.m_revision;
            // With its last column erased, the line no longer runs on into the next.
            if (to == t.m_cols)
                line.wrapped = false;
            // After a partial erase the remaining cells may still point into the list, so it is
            // emptied only with the whole line.
            if (whole)
                line.marks.clear();
        }
        return 1;
    }

    // Pen index 0 stands for the default pen, so both cached indexes can be set without a table
    // lookup and are not stale.
    static int initPen(void *user)
    {
        QuillonTerminal &t = self(user);
        t.m_pen = TerminalPen();
        t.m_penIndex = 0;
        t.m_blankPenIndex = 0;
        t.m_penStale = false;
        t.m_blankPenStale = false;
        return 1;
    }

    static int setPenAttr(VTermAttr attr, VTermValue *val, void *user)
    {
        QuillonTerminal &t = self(user);
        TerminalPen &p = t.m_pen;
        switch (attr) {
        case VTERM_ATTR_BOLD: p.bold = val->boolean; break;
        case VTERM_ATTR_UNDERLINE: p.underline = val->number; break;
        case VTERM_ATTR_ITALIC: p.italic = val->boolean; break;
        case VTERM_ATTR_BLINK: p.blink = val->boolean; break;
        case VTERM_ATTR_REVERSE: p.reverse = val->boolean; break;
        case VTERM_ATTR_STRIKE: p.strike = val->boolean; break;
        case VTERM_ATTR_FOREGROUND: p.foreground = colorOf(val->color); break;
        // The background is the one attribute blankCell() uses, so the others leave the blank pen
        // valid.
        case VTERM_ATTR_BACKGROUND:
            p.background = colorOf(val->color);
            t.m_blankPenStale = true;
            break;
        default: break;
        }
        // A reset sets every attribute in turn: the table is looked up at
        // the next glyph or erase.
        t.m_penStale = true;
        return 1;
    }

    // Titles, icon names and the like change nothing here.
    static int setTermProp(VTermProp prop, VTermValue *val, void *user)
    {
        QuillonTerminal &t = self(user);
        switch (prop) {
        case VTERM_PROP_ALTSCREEN: {
            const bool alt = val->boolean;
            // Switching to the screen already shown must not go on, or it would wipe the alternate
            // screen while in use.
            if (alt == t.m_alt)
                break;
            t.m_alt = alt;
            if (alt) {
                // The alternate screen's lines come back blank, as new lines.
                auto &lines = t.m_altBuffer.lines;
                // The buffer may be empty on first use, and resizing it then gives empty handles,
                // which the loop replaces. Renewed lines get new ids, so anchors into the previous
                // alternate screen no longer match.
                lines.resize(static_cast<std::size_t>(t.m_rows));
                for (auto &line : lines) {
                    if (line && static_cast<int>(line->cells.size()) == t.m_cols)
                        t.renewLine(*line);
                    else
                        line = t.newLine();
                }
            }
            break;
        }
        case VTERM_PROP_CURSORVISIBLE: t.m_cursorVisible = val->boolean; break;
        default: break;
        }
        return 1;
    }

    static int bell(void *) { return 1; }

    // Runs inside vterm_set_size(), called by applySize(). Both buffers and the scrollback are
    // brought to the new width, because cells are indexed up to m_cols without a further check of
    // the line's length.
    static int resize(int rows, int cols, VTermPos *delta, void *user)
    {
        QuillonTerminal &t = self(user);
        const int oldRows = t.m_rows;
        for (QuillonTerminal::Buffer *b : {&t.m_main, &t.m_altBuffer}) {
            const bool main = b == &t.m_main;
            auto &lines = b->lines;
            // The alternate buffer stays empty until it is first shown; setTermProp() fills it at
            // the size of that time.
            if (lines.empty() && !main && !t.m_alt)
                continue;
            if (rows < oldRows) {
                // Rows above the cursor go to the scrollback, the rest from the bottom.
                const bool current = main != t.m_alt;
                // Only as many top lines go as it takes to keep the cursor on screen. From 24 rows
                // to 10 with the cursor at row 20, 20 - 9 = 11 lines leave at the top, and 3 of
                // the remaining 13 at the bottom. The buffer not shown has no cursor to keep and
                // loses lines at the bottom only.
                const int cursorBelow = current ? std::max(0, t.m_cursorRow - (rows - 1)) : 0;
                for (int i = 0; i < cursorBelow && !lines.empty(); ++i) {
                    if (main)
                        t.pushScrollback(std::move(lines.front()));
                    lines.erase(lines.begin());
                }
                // Tells the parser how far its cursor must move with the lines.
                if (current && delta)
                    delta->row -= cursorBelow;
                while (static_cast<int>(lines.size()) > rows)
                    lines.pop_back();
            }
            // Added rows are new lines at the bottom; nothing is taken back from the scrollback.
            // They still get the old width here and the new one in the loop below.
            while (static_cast<int>(lines.size()) < rows)
                lines.push_back(t.newLine());
            const TerminalCell blank = t.blankCell();
            for (auto &line : lines) {
                const int before = static_cast<int>(line->cells.size());
                line->cells.resize(static_cast<std::size_t>(cols), blank);
                // Columns added in a coloured background are not default blanks and must count as
                // written, or a later plain erase would leave them painted.
                line->written = blank.pen != 0 && cols > before ? cols : std::min(line->written, cols);
                line->revision = ++t.m_revision;
            }
        }
        for (auto &line : t.m_scrollback) {
            line->cells.resize(static_cast<std::size_t>(cols), TerminalCell());
            line->written = std::min(line->written, cols);
            // addMarks() compacts only when marks are added, and no glyphs are put into the
            // scrollback, so a narrowed line is trimmed here.
            if (line->marks.size() > 2 * line->cells.size())
                compactMarks(*line);
        }
        for (QuillonTerminal::Buffer *b : {&t.m_main, &t.m_altBuffer}) {
            for (auto &line : b->lines) {
                if (line->marks.size() > 2 * static_cast<std::size_t>(cols))
                    compactMarks(*line);
            }
        }
        // Set last, since newLine() and pushScrollback() above work with the old size.
        t.m_rows = rows;
        t.m_cols = cols;
        return 1;
    }

    // Accepted without effect: lines are stored the same whatever the parser says of their width
    // or height.
    static int setLineInfo(int row, const VTermLineInfo *, const VTermLineInfo *, void *user)
    {
        (void)row;
        (void)user;
        return 1;
    }

    // Returning 1 reports the unknown sequence as handled, with no answer sent.
    static int parserFallback(const char *, size_t, void *) { return 1; }
    static int csiFallback(const char *, const long[], int, const char *, char, void *) { return 1; }
    static int controlFallback(unsigned char, void *) { return 1; }

    static void output(const char *s, size_t len, void *user) { self(user).emitOutput(s, len); }
};

namespace {

// Every callback is set: an empty one crashed the parser on a scroll.
const VTermStateCallbacks kStateCallbacks = {
    TerminalCallbacks::putGlyph,    TerminalCallbacks::moveCursor,  TerminalCallbacks::scrollRect,
    TerminalCallbacks::moveRect,    TerminalCallbacks::erase,       TerminalCallbacks::initPen,
    TerminalCallbacks::setPenAttr,  TerminalCallbacks::setTermProp, TerminalCallbacks::bell,
    TerminalCallbacks::resize,      TerminalCallbacks::setLineInfo,
};

// What the state layer does not know answers nothing (CSI ... t among them).
const VTermParserCallbacks kFallbacks = {
    nullptr, TerminalCallbacks::controlFallback, nullptr, TerminalCallbacks::csiFallback,
    TerminalCallbacks::parserFallback, TerminalCallbacks::parserFallback, nullptr,
};

} // namespace

// The filter's hooks use m_vt, which the body sets before any bytes can be written. The last two
// hooks let the filter ask whether there is a glyph to repeat and forget it again.
QuillonTerminal::QuillonTerminal(Hooks hooks)
    : m_hooks(std::move(hooks))
    , m_filter(TerminalStreamFilter::Hooks{
          [this](const char *data, std::size_t size) { vterm_input_write(m_vt, data, size); },
          [this](const QByteArray &payload, bool oversized) { handlePrivateOsc(payload, oversized); },
          [this] { eraseScrollbackOnly(); },
          [this](const QByteArray &answer) { emitOutput(answer.constData(), static_cast<std::size_t>(answer.size())); },
          [this] { return m_lastGlyphWidth > 0; },
          [this] { m_lastGlyphWidth = 0; }})
{
    m_rows = kStartRows;
    m_cols = kStartCols;
    // The lines have to exist before the reset at the end, which already erases the screen through
    // the callbacks. newLine() takes its width from m_cols, so that is set first.
    for (int r = 0; r < m_rows; ++r)
        m_main.lines.push_back(newLine());
    m_vt = vterm_new(m_rows, m_cols);
    vterm_set_utf8(m_vt, 1);
    vterm_output_set_callback(m_vt, TerminalCallbacks::output, this);
    m_state = vterm_obtain_state(m_vt);
    vterm_state_set_callbacks(m_state, &kStateCallbacks, this);
    vterm_state_set_unrecognised_fallbacks(m_state, &kFallbacks, this);
    // Bold text in one of the first eight palette colours is given the bright variant.
    vterm_state_set_bold_highbright(m_state, 1);
    vterm_state_reset(m_state, 1);
}

QuillonTerminal::~QuillonTerminal()
{
    // This also frees the state layer, which belongs to the parser; m_state must not be freed
    // separately.
    vterm_free(m_vt);
}

void QuillonTerminal::applySize()
{
    // Nothing to do when no usable size was asked for yet or the screen already has it, which is
    // the usual case after a write.
    if (m_wantedCols < 1 || (m_wantedCols == m_cols && m_wantedRows == m_rows))
        return;
    // Our own bytes go to the parser below: never inside the program's
    // sequence or character. The size waits for the write that ends it.
    if (!m_filter.atBoundary())
        return;
    // The parser clamps only the bottom (and right) margin of a scroll
    // region on a resize; a top margin below the new last row makes its
    // next scroll move a negative number of lines and corrupts the heap.
    // So the margins go back to the whole screen first, as a resize does
    // in other terminals, and the cursor back where it was.
    QByteArray leftRightMode;
    // Asks the parser whether left and right margins are enabled (mode 69). It answers during the
    // write, and the capture keeps that answer from going out to the program.
    m_capture = &leftRightMode;
    vterm_input_write(m_vt, "\x1b[?69$p", 7);
    m_capture = nullptr;
    // Read before the margin reset, which moves the cursor to the top left.
    VTermPos pos;
    vterm_state_get_cursorpos(m_state, &pos);
    QByteArray reset("\x1b[r");
    // An answer of 1 means the mode is on; only then are there side margins to reset as well.
    if (leftRightMode.contains(";1$y"))
        reset += "\x1b[s";
    // The sequence counts from 1: a cursor at row 4, column 9 is restored with ESC[5;10H.
    reset += "\x1b[" + QByteArray::number(pos.row + 1) + ';' + QByteArray::number(pos.col + 1) + 'H';
    vterm_input_write(m_vt, reset.constData(), static_cast<std::size_t>(reset.size()));
    vterm_set_size(m_vt, m_wantedRows, m_wantedCols);
    // The parser moves its cursor into the new screen without a callback.
    vterm_state_get_cursorpos(m_state, &pos);
    // m_rows and m_cols are the new size by now, set by the resize callback during
    // vterm_set_size().
    m_cursorRow = std::clamp(pos.row, 0, m_rows - 1);
    m_cursorCol = std::clamp(pos.col, 0, m_cols - 1);
}

void QuillonTerminal::write(const QByteArray &bytes)
{
    m_bytesWritten += static_cast<uint64_t>(bytes.size());
    m_filter.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // A size that came in the middle of a sequence is applied here once these bytes have completed
    // it. It precedes onChanged, so listeners see the final screen.
    applySize();
    if (onChanged)
        onChanged();
}

// Records the wanted size and applies it now or after a later write. onResize is called in either
// case, also for a size below 1, which leaves the screen as it is.
void QuillonTerminal::resize(int columns, int rows, int cellWidth, int cellHeight)
{
    if (columns >= 1 && rows >= 1) {
        m_sized = true;
        m_wantedCols = columns;
        m_wantedRows = rows;
        applySize();
    }
    if (onResize)
        onResize(columns, rows, cellWidth, cellHeight);
    if (onChanged)
        onChanged();
}

void QuillonTerminal::keyInput(TerminalKey key, bool shift, bool alt, bool ctrl)
{
    int mod = VTERM_MOD_NONE;
    if (shift)
        mod |= VTERM_MOD_SHIFT;
    if (alt)
        mod |= VTERM_MOD_ALT;
    if (ctrl)
        mod |= VTERM_MOD_CTRL;
    VTermKey k = VTERM_KEY_NONE;
    switch (key) {
    case TerminalKey::enter: k = VTERM_KEY_ENTER; break;
    case TerminalKey::tab: k = VTERM_KEY_TAB; break;
    case TerminalKey::backspace: k = VTERM_KEY_BACKSPACE; break;
    case TerminalKey::escape: k = VTERM_KEY_ESCAPE; break;
    case TerminalKey::up: k = VTERM_KEY_UP; break;
    case TerminalKey::down: k = VTERM_KEY_DOWN; break;
    case TerminalKey::left: k = VTERM_KEY_LEFT; break;
    case TerminalKey::right: k = VTERM_KEY_RIGHT; break;
    case TerminalKey::insert: k = VTERM_KEY_INS; break;
    case TerminalKey::del: k = VTERM_KEY_DEL; break;
    case TerminalKey::home: k = VTERM_KEY_HOME; break;
    case TerminalKey::end: k = VTERM_KEY_END; break;
    case TerminalKey::pageUp: k = VTERM_KEY_PAGEUP; break;
    case TerminalKey::pageDown: k = VTERM_KEY_PAGEDOWN; break;
    // The remaining keys are the function keys. This needs them in unbroken order in TerminalKey:
    // f5 is 4 after f1 and gives function key 5.
    default: k = static_cast<VTermKey>(VTERM_KEY_FUNCTION(1 + static_cast<int>(key) - static_cast<int>(TerminalKey::f1))); break;
    }
    // The parser picks the bytes, since they depend on modes the program has set, such as
    // application cursor keys. They come back through the output callback.
    vterm_keyboard_key(m_vt, k, static_cast<VTermModifier>(mod));
}

void QuillonTerminal::charInput(char32_t ch, bool alt, bool ctrl)
{
    int mod = VTERM_MOD_NONE;
    if (alt)
        mod |= VTERM_MOD_ALT;
    if (ctrl)
        mod |= VTERM_MOD_CTRL;
    vterm_keyboard_unichar(m_vt, static_cast<uint32_t>(ch), static_cast<VTermModifier>(mod));
}

void QuillonTerminal::paste(const QString &text)
{
    // Asked before the paste begins, because the question itself writes a start and an end marker
    // into a capture.
    const bool bracketed = bracketedPaste();
    vterm_keyboard_start_paste(m_vt);
    QString body = text;
    // Without its escape characters the text cannot contain the end marker ESC[201~, which would
    // close the bracket early and make the rest look typed. Pasted inside brackets, that sequence
    // arrives as plain [201~.
    if (bracketed)
        body.remove(QChar(0x1b));
    const QByteArray bytes = body.toUtf8();
    emitOutput(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    vterm_keyboard_end_paste(m_vt);
}

bool QuillonTerminal::bracketedPaste() const
{
    // The state layer keeps the mode to itself; it shows in what a paste's start writes.
    QByteArray start;
    auto *self = const_cast<QuillonTerminal *>(this);
    // While this is set, the markers land in the local array instead of going out. It must be
    // cleared before returning, or later output would be appended to an array that is gone.
    self->m_capture = &start;
    vterm_keyboard_start_paste(m_vt);
    vterm_keyboard_end_paste(m_vt);
    self->m_capture = nullptr;
    return !start.isEmpty();
}

// Returns true only if a report was produced and passed on. A handler, when set, replaces
// buttonReport() entirely.
bool QuillonTerminal::mouseInput(const TerminalMouseEvent &event)
{
    const std::optional<QString> text = m_mouseHandler ? m_mouseHandler->report(*this, event) : buttonReport(event);
    if (!text || text->isEmpty())
        return false;
    sendInput(*text);
    return true;
}

std::optional<QString> QuillonTerminal::buttonReport(const TerminalMouseEvent &event) const
{
    // Without a handler only buttons 0 to 2 are reported.
    if (event.button < 0 || event.button > 2)
        return std::nullopt;
    const MouseMode mode = mouseMode();
    // The x10 mode knows presses only and carries no modifiers, so releases are dropped here and
    // the modifiers are left out below. Button 2 with modifiers 16 gives code 18 in the other
    // modes and 2 in x10.
    if (mode == MouseMode::none || (mode == MouseMode::x10 && !event.pressed))
        return std::nullopt;
    const int code = event.button + (mode == MouseMode::x10 ? 0 : event.modifiers);
    return encodeTerminalMouseReport(reportMode(), code, event.column, event.row, !event.pressed);
}

void QuillonTerminal::sendInput(const QString &text)
{
    if (onOutput && !text.isEmpty())
        onOutput(text);
}

// Counts the history first, oldest line at 0, then the screen: with 100 lines of history, index
// 105 is screen row 5.
const TerminalLine &QuillonTerminal::viewLine(int index) const
{
    const int history = historyLines();
    if (index < history)
        return *m_scrollback[static_cast<std::size_t>(std::max(0, index))];
    return screenLine(index - history);
}

// Looks for the line's id, since scrolling changes its position but not its id. The screen and
// then the newest history come first, so recent lines are found quickly. The result is empty once
// the line was dropped or renewed.
std::optional<int> QuillonTerminal::viewRow(const TerminalAnchor &anchor) const
{
    const auto &lines = buffer().lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i]->id == anchor.lineId)
            return static_cast<int>(m_scrollback.size() + i);
    }
    for (std::size_t i = m_scrollback.size(); i-- > 0;) {
        if (m_scrollback[i]->id == anchor.lineId)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

// Rows outside the screen give the nearest one: with 24 rows, -1 reads row 0 and 30 reads row 23.
const TerminalLine &QuillonTerminal::screenLine(int row) const
{
    return *buffer().lines[static_cast<std::size_t>(std::clamp(row, 0, m_rows - 1))];
}

QString QuillonTerminal::lineText(const TerminalLine &line)
{
    QString out;
    for (const TerminalCell &cell : line.cells) {
        if (cell.width == 0 && cell.ch == kWideTail)
            continue;
        // A cell never written holds 0 and reads as a space, so that text after a gap keeps its
        // column.
        const char32_t ch = cell.ch ? cell.ch : U' ';
        out += QString::fromUcs4(&ch, 1);
        if (cell.marks && cell.marks <= line.marks.size()) {
            const std::u32string &marks = line.marks[cell.marks - 1];
            out += QString::fromUcs4(marks.data(), static_cast<qsizetype>(marks.size()));
        }
    }
    // Blanks at the end cannot be told from spaces the program wrote there, so both are cut.
    while (out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    return out;
}

QString QuillonTerminal::screenText(int row) const
{
    return lineText(screenLine(row));
}

// Unlike viewRow(), this counts the main screen after the scrollback even while the alternate one
// is shown; lines of the alternate screen count from 0. Both buffers take ids from one counter, so
// an id cannot match in the wrong one.
std::optional<int> QuillonTerminal::absoluteRow(const TerminalAnchor &anchor) const
{
    for (std::size_t i = 0; i < m_scrollback.size(); ++i) {
        if (m_scrollback[i]->id == anchor.lineId)
            return static_cast<int>(i);
    }
    const auto &lines = m_main.lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i]->id == anchor.lineId)
            return static_cast<int>(m_scrollback.size() + i);
    }
    if (m_alt) {
        for (std::size_t i = 0; i < m_altBuffer.lines.size(); ++i) {
            if (m_altBuffer.lines[i]->id == anchor.lineId)
                return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

// Clears in either screen and always notifies, whereas eraseScrollbackOnly(), called by the
// filter, does nothing on the alternate screen or without history.
void QuillonTerminal::clearScrollback()
{
    m_scrollback.clear();
    if (onChanged)
        onChanged();
}

void QuillonTerminal::eraseScrollbackOnly()
{
    // The alternate buffer keeps no lines beyond its screen.
    if (m_alt || m_scrollback.empty())
        return;
    m_scrollback.clear();
    if (onChanged)
        onChanged();
}

namespace {

// Callers pass fixed texts, so clipboard contents stay out of the log.
void clipboardLog(const char *text)
{
    qCInfo(lcTerminal).noquote() << QLatin1String("[QuillonTerminal] ") + QLatin1String(text);
}

} // namespace

// Passes other commands on to the privateOsc hook and handles 52 itself. A payload of 52;c;aGk=
// splits into the selection c and the Base64 text for "hi".
void QuillonTerminal::handlePrivateOsc(const QByteArray &payload, bool oversized)
{
    const qsizetype cut = payload.indexOf(';');
    if ((cut < 0 ? payload : payload.left(cut)) != "52") {
        if (m_hooks.privateOsc)
            m_hooks.privateOsc(payload, oversized);
        return;
    }
    // Replayed output repeats old requests; carrying them out would overwrite what the user has
    // copied since.
    if (m_hooks.replaying && m_hooks.replaying()) {
        clipboardLog("Dropped OSC 52 write in replayed output");
        return;
    }
    const QList<QByteArray> args = cut < 0 ? QList<QByteArray>() : payload.mid(cut + 1).split(';');
    static const QRegularExpression selections(QStringLiteral("^[cpqs0-7]*$"));
    // Exactly a selection and its data are accepted: "52;c" has too few parts, "52;c;a;b" too
    // many. The selection may be empty.
    if (args.size() != 2 || !selections.match(QString::fromLatin1(args[0])).hasMatch()) {
        clipboardLog("Rejected malformed OSC 52 command");
        return;
    }
    const QByteArray &selection = args[0];
    // Answering a query would send the clipboard's contents to the program, so it is refused
    // whatever the permission.
    if (args[1] == "?") {
        clipboardLog("Rejected OSC 52 clipboard query");
        return;
    }
    // Without a permission hook the write counts as denied.
    const TerminalClipboardWritePermission permission =
        m_hooks.clipboardPermission ? m_hooks.clipboardPermission() : TerminalClipboardWritePermission::denied;
    if (permission == TerminalClipboardWritePermission::denied) {
        clipboardLog("Rejected unauthorized OSC 52 write");
        return;
    }
    // Only the clipboard proper, c or an empty selection, is supported. A lone p is ignored, while
    // pc is carried out for c and the next check logs the p.
    if (!selection.isEmpty() && !selection.contains('c')) {
        clipboardLog("Ignored unsupported OSC 52 selection");
        return;
    }
    if (selection.size() > selection.count('c'))
        clipboardLog("Ignored unsupported OSC 52 selections");
    const std::optional<QString> text = decodeClipboardPayload(args[1], oversized);
    if (!text)
        return;
    // Reached only with text that decoded correctly, so the hook gets something that could be
    // written after consent.
    if (permission == TerminalClipboardWritePermission::unconfigured) {
        clipboardLog("Blocked OSC 52 write pending consent");
        if (m_hooks.clipboardBlocked)
            m_hooks.clipboardBlocked(*text);
        return;
    }
    writeClipboard(*text);
}

std::optional<QString> QuillonTerminal::decodeClipboardPayload(const QByteArray &data, bool oversized)
{
    // The encoded size is checked before decoding, so an oversized payload costs no decoding; the
    // decoded size has a limit of its own below.
    if (oversized || data.size() > kMaxClipboardPayload) {
        clipboardLog("Rejected oversized OSC 52 payload");
        return std::nullopt;
    }
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        clipboardLog("Rejected malformed OSC 52 payload");
        return std::nullopt;
    }
    if (decoded.decoded.size() > kMaxClipboardBytes) {
        clipboardLog("Rejected oversized OSC 52 payload");
        return std::nullopt;
    }
    // Strict: invalid sequences are refused, not replaced; a BOM is kept.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(decoded.decoded);
    if (utf8.hasError()) {
        clipboardLog("Rejected malformed OSC 52 payload");
        return std::nullopt;
    }
    return text;
}

// A failed write is handed to the clipboardBlocked hook, the same path as a write awaiting
// consent.
void QuillonTerminal::writeClipboard(const QString &text)
{
    const bool written = m_hooks.clipboardWriter ? m_hooks.clipboardWriter(text) : writeTerminalClipboard(text);
    if (written) {
        if (m_hooks.clipboardSucceeded)
            m_hooks.clipboardSucceeded(text);
        return;
    }
    clipboardLog("OSC 52 clipboard write requires interaction");
    if (m_hooks.clipboardBlocked)
        m_hooks.clipboardBlocked(text);
}

// Returns a blank line of the current width with a new id, whether it was reused or allocated.
std::unique_ptr<TerminalLine> QuillonTerminal::newLine() const
{
    // The line the full scrollback last let go of, if any: no allocation
    // per scrolled line.
    std::unique_ptr<TerminalLine> line = std::move(m_spareLine);
    if (!line)
        line = std::make_unique<TerminalLine>();
    renewLine(*line);
    return line;
}

// Turns a used line into a blank one. The new id keeps anchors to the old content from matching
// the reused line.
void QuillonTerminal::renewLine(TerminalLine &line) const
{
    line.id = m_nextLineId++;
    line.wrapped = false;
    line.revision = 0;
    line.marks.clear();
    // At the right width only the written cells need clearing: 12 instead of 80 on a short line. A
    // line of another width, such as a spare kept across a resize, is refilled whole.
    if (static_cast<int>(line.cells.size()) == m_cols)
        std::fill(line.cells.begin(), line.cells.begin() + std::min(line.written, m_cols), TerminalCell());
    else
        line.cells.assign(static_cast<std::size_t>(m_cols), TerminalCell());
    // Reset after the fill, which still needs the old count.
    line.written = 0;
}

TerminalCell QuillonTerminal::blankCell()
{
    // Erasing paints with the current background.
    if (m_blankPenStale) {
        // A default background must give index 0, as erase() takes that to mean plain blanks.
        // Otherwise a pen with the background alone is looked up, so underline or reverse does not
        // show on erased cells.
        m_blankPenIndex = m_pen.background == TerminalColor() ? 0 : penIndex(TerminalPen{{}, m_pen.background});
        m_blankPenStale = false;
    }
    TerminalCell cell;
    cell.pen = m_blankPenIndex;
    return cell;
}

void QuillonTerminal::pushScrollback(std::unique_ptr<TerminalLine> line)
{
    m_scrollback.push_back(std::move(line));
    // History and screen together hold at most kMaxLines, so a taller screen leaves less history.
    // The last line dropped is kept as the spare for newLine().
    const std::size_t keep = static_cast<std::size_t>(std::max(0, kMaxLines - m_rows));
    while (m_scrollback.size() > keep) {
        m_spareLine = std::move(m_scrollback.front());
        m_scrollback.pop_front();
    }
}

// Returns the table index for a pen, adding the pen if it is new, so a cell stores 16 bits instead
// of all attributes.
uint16_t QuillonTerminal::penIndex(const TerminalPen &pen)
{
    const auto color = [](const TerminalColor &c) { return uint64_t(c.kind) << 24 | (c.value & 0xFFFFFF); };
    // Each colour takes 26 bits, 24 of value and 2 of kind: the foreground in bits 0 to 25, the
    // background in 26 to 51, the attributes from 52 to 58. A kind above 3 or a wider underline
    // would run into the next field and mix up pens.
    const uint64_t key = color(pen.foreground) | color(pen.background) << 26 | uint64_t(pen.bold) << 52 | uint64_t(pen.italic) << 53 |
                         uint64_t(pen.underline & 3) << 54 | uint64_t(pen.blink) << 56 | uint64_t(pen.reverse) << 57 | uint64_t(pen.strike) << 58;
    if (auto it = m_penIndexes.find(key); it != m_penIndexes.end())
        return it->second;
    // A full table draws further pens with the default one.
    if (m_pens.size() >= 0xFFFF)
        return 0;
    m_pens.push_back(pen);
    // The limit above keeps the highest index at 65534, so the cast loses nothing.
    const auto index = static_cast<uint16_t>(m_pens.size() - 1);
    m_penIndexes.emplace(key, index);
    return index;
}

// The common way out for parser answers, encoded keys and pasted text. A set capture takes the
// bytes first, and onOutput then does not see them.
void QuillonTerminal::emitOutput(const char *bytes, std::size_t size)
{
    if (m_capture) {
        m_capture->append(bytes, static_cast<qsizetype>(size));
        return;
    }
    if (onOutput && size)
        onOutput(QString::fromUtf8(bytes, static_cast<qsizetype>(size)));
}

} // namespace quillon::terminal
