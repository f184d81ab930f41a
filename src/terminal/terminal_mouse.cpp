/*
 * Encodes mouse events as the escape sequences remote programs read, and holds a view's selection.
 * The selection is kept as two anchors tied to line ids and is turned into view rows only on
 * request, so each query takes the terminal and gives the answer for its present contents.
 * Collapsing and text extraction both go through that one resolution, and yield an empty result
 * when it fails. Changes to the anchors end in the change callback.
 */
#include "terminal/terminal_mouse.h"

#include <QChar>

#include <algorithm>

namespace quillon::terminal {

namespace {

// The offset of 32 keeps the character clear of the control codes: column 1 becomes 33, '!'. A
// position past the limit is sent as NUL, so the report keeps its length.
QString coordinate(int value, int limit)
{
    if (value > limit)
        return QString(QChar(0));
    const char32_t ch = static_cast<char32_t>(value + 32);
    return QString::fromUcs4(&ch, 1);
}

} // namespace

QString encodeTerminalMouseReport(MouseReportMode mode, int code, int column, int row, bool release)
{
    const int x = column + 1;
    const int y = row + 1;
    // A release keeps only the modifier bits (0x1C) and sets the low two: code 16 becomes 19, sent
    // as 51. The sgr form uses the raw code instead, since its final letter tells press from
    // release.
    const int b = (release ? ((code & 0x1C) | 3) : code) + 32;
    const QString esc(QChar(0x1b));
    switch (mode) {
    case MouseReportMode::sgr:
        return esc + QStringLiteral("[<%1;%2;%3%4").arg(code).arg(x).arg(y).arg(release ? QLatin1Char('m') : QLatin1Char('M'));
    case MouseReportMode::urxvt:
        return esc + QStringLiteral("[%1;%2;%3M").arg(b).arg(x).arg(y);
    case MouseReportMode::utf8:
    case MouseReportMode::none: {
        // With 32 added, 223 gives 255, the most one byte holds, and 2015 gives 2047, the last
        // code point of two UTF-8 bytes.
        const int limit = mode == MouseReportMode::utf8 ? 2015 : 223;
        const char32_t button = static_cast<char32_t>(b);
        return esc + QStringLiteral("[M") + QString::fromUcs4(&button, 1) + coordinate(x, limit) + coordinate(y, limit);
    }
    }
    return {};
}

std::optional<QString> WheelButtonFixMouseHandler::report(const QuillonTerminal &terminal, const TerminalMouseEvent &event)
{
    if (event.button != 68 && event.button != 69)
        return terminal.buttonReport(event);
    const MouseMode mode = terminal.mouseMode();
    // A wheel step has no release to report, and x10 tracking knows no wheel.
    if (mode == MouseMode::none || mode == MouseMode::x10 || !event.pressed)
        return std::nullopt;
    QPoint cell(event.column, event.row);
    if (m_cell) {
        if (const std::optional<QPoint> at = m_cell())
            cell = *at;
    }
    return encodeTerminalMouseReport(terminal.reportMode(), event.button - 4, cell.x(), cell.y());
}

bool TerminalController::collapsed(const QuillonTerminal &terminal) const
{
    // Columns are already clamped here, so anchors at 90 and 100 on an 80-column row both become
    // 80 and count as collapsed.
    const std::optional<Range> r = range(terminal);
    return !r || (r->startRow == r->endRow && r->startColumn >= r->endColumn);
}

void TerminalController::setSelection(const TerminalAnchor &base, const TerminalAnchor &extent, bool altBuffer)
{
    // Setting the same selection again stays silent, so listeners run only on a real change.
    if (m_base && m_extent && m_base->lineId == base.lineId && m_base->column == base.column && m_extent->lineId == extent.lineId &&
        m_extent->column == extent.column && m_alt == altBuffer)
        return;
    m_base = base;
    m_extent = extent;
    m_alt = altBuffer;
    changed();
}

void TerminalController::clearSelection()
{
    if (!m_base)
        return;
    m_base.reset();
    m_extent.reset();
    changed();
}

void TerminalController::selectAll(const QuillonTerminal &terminal)
{
    if (terminal.viewLines() <= 0 || terminal.columns() <= 0)
        return;
    // The end column is exclusive, hence columns() and not the last index.
    setSelection({terminal.viewLine(0).id, 0}, {terminal.viewLine(terminal.viewLines() - 1).id, terminal.columns()}, terminal.isAltBuffer());
}

std::optional<TerminalController::Range> TerminalController::range(const QuillonTerminal &terminal) const
{
    if (!m_base || !m_extent || m_alt != terminal.isAltBuffer())
        return std::nullopt;
    const std::optional<int> a = terminal.viewRow(*m_base);
    const std::optional<int> b = terminal.viewRow(*m_extent);
    if (!a || !b)
        return std::nullopt;
    const int cols = terminal.columns();
    // The terminal may have become narrower since the anchors were set.
    Range r{*a, std::clamp(m_base->column, 0, cols), *b, std::clamp(m_extent->column, 0, cols)};
    // A selection dragged backwards has its extent before its base.
    if (r.endRow < r.startRow || (r.endRow == r.startRow && r.endColumn < r.startColumn)) {
        std::swap(r.startRow, r.endRow);
        std::swap(r.startColumn, r.endColumn);
    }
    return r;
}

QString TerminalController::selectedText(const QuillonTerminal &terminal) const
{
    const std::optional<Range> r = range(terminal);
    if (!r)
        return {};
    QString out;
    for (int row = r->startRow; row <= r->endRow; ++row) {
        const TerminalLine &line = terminal.viewLine(row);
        const int size = static_cast<int>(line.cells.size());
        int from = row == r->startRow ? r->startColumn : 0;
        const int to = std::min(size, row == r->endRow ? r->endColumn : size);
        // A start inside a wide character takes the character.
        if (from > 0 && from < size && line.cells[static_cast<std::size_t>(from)].width == 0)
            --from;
        QString text;
        for (int c = from; c < to; ++c) {
            const TerminalCell &cell = line.cells[static_cast<std::size_t>(c)];
            if (cell.width == 0)
                continue;
            // A cell never written holds 0 and reads as a blank.
            const char32_t ch = cell.ch ? cell.ch : U' ';
            text += QString::fromUcs4(&ch, 1);
            // The index into the marks counts from 1; 0 means none.
            if (cell.marks && cell.marks <= line.marks.size()) {
                const std::u32string &marks = line.marks[cell.marks - 1];
                text += QString::fromUcs4(marks.data(), static_cast<qsizetype>(marks.size()));
            }
        }
        // Blanks before a wrap may separate words, so they stay; the last selected row is trimmed
        // even if it wraps.
        const bool joined = line.wrapped && row < r->endRow;
        if (!joined) {
            while (text.endsWith(QLatin1Char(' ')))
                text.chop(1);
        }
        out += text;
        if (!joined && row < r->endRow)
            out += QLatin1Char('\n');
    }
    return out;
}

void TerminalController::changed()
{
    if (onChanged)
        onChanged();
}

} // namespace quillon::terminal
