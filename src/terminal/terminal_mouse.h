// Mouse reports to remote programs and the selection of a terminal view,
// apart from any widget: the report encoder of the four report formats,
// the emulator's mouse handler that reports wheel steps where the program
// asked, and the selection controller.
#pragma once

#include "terminal/quillon_terminal.h"

#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

namespace quillon::terminal {

// The report of a button code at a cell (0-based), in the form the program
// switched on. A release is its own form in sgr; the others code it as 3.
QString encodeTerminalMouseReport(MouseReportMode mode, int code, int column, int row, bool release = false);

// Wheel steps (68 up, 69 down) are reported with the codes 64 and 65 at
// the cell the callback gives (the pointer's), when the program's mode
// reports the wheel; other buttons are left to the emulator.
class WheelButtonFixMouseHandler : public TerminalMouseHandler
{
public:
    using CellCallback = std::function<std::optional<QPoint>()>; // column, screen row
    explicit WheelButtonFixMouseHandler(CellCallback cell = {}) : m_cell(std::move(cell)) {}
    std::optional<QString> report(const QuillonTerminal &terminal, const TerminalMouseEvent &event) override;

private:
    CellCallback m_cell;
};

// A selection between two anchors (positions between cells) of one
// buffer, and whether the view's own pointer handling is suspended.
class TerminalController
{
public:
    struct Range
    {
        int startRow = 0; // view rows (see QuillonTerminal::viewLine)
        int startColumn = 0;
        int endRow = 0;
        int endColumn = 0; // the cells up to this column, not including it
    };

    bool hasSelection() const { return m_base.has_value(); }
    bool collapsed(const QuillonTerminal &terminal) const;
    void setSelection(const TerminalAnchor &base, const TerminalAnchor &extent, bool altBuffer);
    void clearSelection();
    void selectAll(const QuillonTerminal &terminal);
    bool altBuffer() const { return m_alt; }
    // In reading order; none without a selection or once a line of it is gone.
    std::optional<Range> range(const QuillonTerminal &terminal) const;
    // Wrapped lines joined, trailing blanks of hard lines dropped, a wide
    // character once.
    QString selectedText(const QuillonTerminal &terminal) const;

    bool pointerInputSuspended() const { return m_suspended; }
    void suspendPointerInput() { m_suspended = true; }
    void resumePointerInput() { m_suspended = false; }

    std::function<void()> onChanged;

private:
    void changed();

    std::optional<TerminalAnchor> m_base;
    std::optional<TerminalAnchor> m_extent;
    bool m_alt = false;
    bool m_suspended = false;
};

} // namespace quillon::terminal
