// A remote program's output: any bytes, cut into any pieces, through the
// stream filter and the emulator, with resizes between pieces. Nothing may
// crash, the cursor stays on the screen, and the screen, the scrollback and
// each line's combining marks stay bounded.
#include "fuzz_support.h"

#include "terminal/quillon_terminal.h"

using namespace quillon::terminal;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tavelin::fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    QuillonTerminal terminal;
    QString answered;
    terminal.onOutput = [&](const QString &text) {
        if (answered.size() < 4096)
            answered += text;
    };
    terminal.resize(1 + data[0] % 120, 1 + data[1] % 50, 8, 16);
    // The first bytes choose the pieces' sizes; a 0xFF byte in the stream resizes.
    const std::size_t piece = 1 + data[0] % 17;
    std::size_t at = 2;
    while (at < size) {
        const std::size_t n = std::min(piece + at % 5, size - at);
        terminal.write(QByteArray(reinterpret_cast<const char *>(data + at), qsizetype(n)));
        if (data[at] == 0xFF && at + 2 < size)
            terminal.resize(1 + data[at + 1] % 200, 1 + data[at + 2] % 80, 8, 16);
        at += n;
    }
    FUZZ_CHECK(terminal.scrollbackLines() <= QuillonTerminal::kMaxLines);
    // Marks: at most twice a line's width of entries, each a cell's few marks.
    const auto boundedMarks = [](const TerminalLine &line) {
        if (line.marks.size() > 2 * line.cells.size())
            return false;
        for (const std::u32string &marks : line.marks) {
            if (marks.size() > 8)
                return false;
        }
        return true;
    };
    for (int r = 0; r < terminal.rows(); ++r) {
        FUZZ_CHECK(int(terminal.screenLine(r).cells.size()) == terminal.columns());
        FUZZ_CHECK(boundedMarks(terminal.screenLine(r)));
    }
    for (int i = 0; i < terminal.scrollbackLines(); ++i)
        FUZZ_CHECK(boundedMarks(terminal.scrollbackLine(i)));
    FUZZ_CHECK(terminal.cursorRow() >= 0 && terminal.cursorRow() < terminal.rows());
    FUZZ_CHECK(terminal.cursorColumn() >= 0 && terminal.cursorColumn() <= terminal.columns());
    return 0;
}
