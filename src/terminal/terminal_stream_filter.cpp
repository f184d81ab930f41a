#include "terminal/terminal_stream_filter.h"

#include <QList>

#include <algorithm>
#include <cstring>

namespace quillon::terminal {

namespace {

constexpr char kEsc = 0x1b;
constexpr char kBel = 0x07;
constexpr char kCan = 0x18;
constexpr char kSub = 0x1a;

bool isMouseMode(int n)
{
    return n == 9 || (n >= 1000 && n <= 1003);
}

bool isReportMode(int n)
{
    return n == 1005 || n == 1006 || n == 1015;
}

// Continuation bytes after a UTF-8 lead byte; 0 for anything else.
int utf8Continuations(unsigned char u)
{
    if (u >= 0xC2 && u <= 0xDF)
        return 1;
    if (u >= 0xE0 && u <= 0xEF)
        return 2;
    if (u >= 0xF0 && u <= 0xF4)
        return 3;
    return 0;
}

// Status requests (DECRQSS) the parser answers itself; it mishandles the others.
bool parserKnowsStatusRequest(const QByteArray &setting)
{
    return setting == "m" || setting == "r" || setting == "s" || setting == " q" || setting == "\"q";
}

} // namespace

namespace {

// Plain text ends at an escape or at 0xC2, the first byte of a C1 control
// in UTF-8. Eight bytes at a time while none of them is one.
std::size_t plainTextEnd(const char *data, std::size_t from, std::size_t size)
{
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t highs = 0x8080808080808080u;
    const auto holds = [](uint64_t word, uint8_t byte) {
        const uint64_t x = word ^ (ones * byte);
        return ((x - ones) & ~x & highs) != 0;
    };
    std::size_t end = from;
    while (end + 8 <= size) {
        uint64_t word;
        std::memcpy(&word, data + end, 8);
        if (holds(word, uint8_t(kEsc)) || holds(word, 0xC2))
            break;
        end += 8;
    }
    while (end < size && data[end] != kEsc && static_cast<unsigned char>(data[end]) != 0xC2)
        ++end;
    return end;
}

// The parser acts on a C0 control (or ignores NUL and DEL) in the middle of
// an escape sequence or a character, which goes on after it.
bool passesWithin(unsigned char u)
{
    return (u < 0x20 && u != 0x1b && u != 0x18 && u != 0x1a) || u == 0x7f;
}

} // namespace

// What goes to the parser is nearly always the input itself, less what this
// filter takes out: it goes as runs of the input, not copied.
struct TerminalStreamFilter::Run
{
    TerminalStreamFilter &filter;
    const char *data;
    std::size_t start = 0;
    std::size_t end = 0;

    // Bytes [from, to) of the input, after what is pending.
    void take(std::size_t from, std::size_t to)
    {
        if (from != end) {
            flush();
            start = from;
        }
        end = to;
    }
    // The escape or 0xC2 that began what ends at index i: the byte before
    // it, unless that was a control passed meanwhile or the write before
    // this one ended with it.
    void takeBefore(std::size_t i, char byte)
    {
        if (i > 0 && data[i - 1] == byte) {
            take(i - 1, i);
            return;
        }
        flush();
        filter.pass(&byte, 1);
    }
    // A byte of the filter's own in place of the input's.
    void put(char byte)
    {
        flush();
        filter.pass(&byte, 1);
    }
    // U+FFFD in place of an unfinished character.
    void putReplacement()
    {
        flush();
        filter.pass("\xEF\xBF\xBD", 3);
    }
    void flush()
    {
        if (end > start)
            filter.pass(data + start, end - start);
        start = end;
    }
};

void TerminalStreamFilter::write(const char *data, std::size_t size)
{
    Run out{*this, data};
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        const auto u = static_cast<unsigned char>(c);
        switch (m_state) {
        case State::ground:
            if (c == kEsc) {
                m_state = State::escape;
            } else if (u == 0xC2) {
                m_state = State::c2;
            } else {
                const std::size_t end = plainTextEnd(data, i + 1, size);
                out.take(i, end);
                followUtf8(data + i, end - i);
                i = end - 1;
            }
            break;
        case State::escape:
            if (c == ']') {
                m_string.clear();
                m_oscLength = 0;
                m_state = State::osc;
            } else if (c == 'P') {
                m_string.clear();
                m_dcsTooLong = false;
                m_state = State::dcs;
            } else if (c == 'X' || c == '^' || c == '_') {
                m_state = State::ignore;
            } else if (c == '[') {
                out.takeBefore(i, kEsc);
                out.take(i, i + 1);
                startCsi(true);
            } else if (c == kEsc) {
                out.takeBefore(i, kEsc);
            } else if (passesWithin(u)) {
                out.take(i, i + 1);
            } else if (u >= 0x80) {
                // Skipped: the parser too still waits for the escape's final
                // byte after it ("ESC \xAE P" opens a string there).
            } else {
                if (c == 'c')
                    resetModes();
                out.takeBefore(i, kEsc);
                out.take(i, i + 1);
                // ESC ( B and the like: the parser waits for the final byte.
                m_escIntermediate = c;
                m_state = u >= 0x20 && u <= 0x2F ? State::escIntermediate : State::ground;
            }
            m_utf8Need = 0;
            break;
        case State::escIntermediate:
            if (c == kEsc) {
                m_state = State::escape;
            } else if (c == 'P' || c == ']' || c == '[') {
                // The parser opens a string or a CSI here whatever the
                // intermediates were ("ESC ( P" is a DCS): read it as that,
                // after a CAN that drops the escape the parser holds.
                out.put(kCan);
                m_state = State::escape;
                --i;
            } else {
                out.take(i, i + 1);
                if (c == kCan || c == kSub || (u >= 0x30 && u <= 0x7E)) {
                    m_state = State::ground;
                    if (c == '8' && m_escIntermediate == '#') {
                        // The screen test fills the screen with glyphs that
                        // are not text: the parser repeats none of them.
                        out.flush();
                        if (m_hooks.screenAligned)
                            m_hooks.screenAligned();
                    }
                } else if (u >= 0x20 && u <= 0x2F) {
                    m_escIntermediate = 0; // more than one intermediate
                }
            }
            break;
        case State::c2:
            if (u == 0x9D) {
                m_string.clear();
                m_oscLength = 0;
                m_state = State::osc;
            } else if (u == 0x90) {
                m_string.clear();
                m_dcsTooLong = false;
                m_state = State::dcs;
            } else if (u == 0x98 || u == 0x9E || u == 0x9F) {
                m_state = State::ignore;
            } else if (u == 0x9B) {
                startCsi(false); // followed for its modes, not passed (below)
            } else if (u >= 0x80 && u <= 0x9F) {
                // In UTF-8 the parser puts a C1 control as a glyph of negative
                // width, which moves the cursor back (off the line at its
                // start): none goes further.
                m_state = State::ground;
            } else if (passesWithin(u) || c == kCan || c == kSub) {
                out.take(i, i + 1); // the character stays unfinished
            } else if (u >= 0xA0 && u <= 0xBF) {
                out.takeBefore(i, '\xC2');
                out.take(i, i + 1);
                m_state = State::ground;
            } else {
                // A cut character. The parser would keep its first byte
                // through the escapes and text that follow and complete it
                // with a later stray byte, into a C1 control: it gets the
                // replacement character instead.
                out.putReplacement();
                m_state = c == kEsc ? State::escape : u == 0xC2 ? State::c2 : State::ground;
                if (m_state == State::ground)
                    --i;
            }
            break;
        case State::csi:
            if (c == kEsc) {
                m_state = State::escape; // an escape cancels the sequence
            } else if (c == kCan || c == kSub) {
                out.take(i, i + 1);
                m_state = State::ground;
            } else if (u >= 0x40 && u <= 0x7E) {
                m_state = State::ground;
                if (c == 'b' && m_csiSevenBit && m_csiLeader == 0 && m_csiIntermediate == 0 && m_hooks.repeatAllowed) {
                    // The parser repeats a glyph of no width without end:
                    // such a repeat is cancelled instead.
                    out.flush();
                    if (m_hooks.repeatAllowed())
                        out.take(i, i + 1);
                    else
                        out.put(kCan);
                } else {
                    out.take(i, i + 1);
                    if (m_csiLeader == '?' || (m_csiLeader == 0 && (c == 'J' || c == 'p'))) {
                        out.flush();
                        finishCsi(c);
                    }
                }
            } else if (u >= 0x80) {
                // The parser ends a sequence at such a byte and drops it; an
                // 8-bit one it never took as a sequence, and reads the byte as text.
                m_state = State::ground;
                if (m_csiSevenBit)
                    out.take(i, i + 1);
                else
                    --i;
            } else if ((c == ';' || c == ':') && m_csiSevenBit && ++m_csiSeparators > kMaxCsiSeparators) {
                // CAN ends the sequence in the parser; the rest of it goes nowhere.
                out.put(kCan);
                m_state = State::csiDropped;
            } else {
                out.take(i, i + 1);
                csiByte(c);
            }
            break;
        case State::csiDropped:
            if (c == kEsc)
                m_state = State::escape;
            else if (c == kCan || c == kSub || (u >= 0x40 && u <= 0x7E))
                m_state = State::ground;
            else if (u < 0x20)
                out.take(i, i + 1); // controls act inside a sequence too
            break;
        case State::osc:
            if (c == kBel) {
                out.flush();
                finishOsc();
                m_state = State::ground;
            } else if (c == kEsc) {
                m_state = State::oscEscape;
            } else if (u == 0xC2) {
                m_state = State::oscC2;
            } else if (c == kCan || c == kSub) {
                m_string.clear();
                m_state = State::ground;
            } else {
                oscByte(c);
            }
            break;
        case State::oscEscape:
            out.flush();
            finishOsc();
            m_state = State::escape;
            if (c == '\\')
                m_state = State::ground;
            else
                --i; // the escape starts a new sequence
            break;
        case State::oscC2:
            if (u == 0x9C) {
                out.flush();
                finishOsc();
                m_state = State::ground;
            } else {
                oscByte('\xC2');
                m_state = State::osc;
                --i;
            }
            break;
        case State::dcs:
            if (c == kEsc) {
                m_state = State::dcsEscape;
            } else if (u == 0xC2) {
                m_state = State::dcsC2;
            } else if (c == kCan || c == kSub) {
                m_string.clear();
                m_state = State::ground;
            } else {
                dcsByte(c);
            }
            break;
        case State::dcsEscape:
            out.flush();
            finishDcs();
            m_state = State::escape;
            if (c == '\\')
                m_state = State::ground;
            else
                --i;
            break;
        case State::dcsC2:
            if (u == 0x9C) {
                out.flush();
                finishDcs();
                m_state = State::ground;
            } else {
                dcsByte('\xC2');
                m_state = State::dcs;
                --i;
            }
            break;
        case State::ignore:
            if (c == kEsc)
                m_state = State::ignoreEscape;
            else if (u == 0xC2)
                m_state = State::ignoreC2;
            else if (c == kBel || c == kCan || c == kSub)
                m_state = State::ground;
            break;
        case State::ignoreEscape:
            m_state = State::escape;
            if (c == '\\')
                m_state = State::ground;
            else
                --i;
            break;
        case State::ignoreC2:
            m_state = u == 0x9C ? State::ground : State::ignore;
            break;
        }
    }
    out.flush();
}

void TerminalStreamFilter::followUtf8(const char *run, std::size_t size)
{
    // Only the run's last character can be unfinished.
    std::size_t continuations = 0;
    while (continuations < size && continuations < 4 && (static_cast<unsigned char>(run[size - 1 - continuations]) & 0xC0) == 0x80)
        ++continuations;
    const int seen = static_cast<int>(continuations);
    if (continuations == size)
        m_utf8Need = std::max(0, m_utf8Need - seen);
    else
        m_utf8Need = std::max(0, utf8Continuations(static_cast<unsigned char>(run[size - 1 - continuations])) - seen);
}

void TerminalStreamFilter::pass(const char *data, std::size_t size)
{
    if (m_hooks.passThrough)
        m_hooks.passThrough(data, size);
}

void TerminalStreamFilter::startCsi(bool sevenBit)
{
    m_csiSevenBit = sevenBit;
    m_csiLeader = 0;
    m_csiIntermediate = 0;
    m_csiParamCount = 0;
    m_csiSeparators = 0;
    m_state = State::csi;
}

void TerminalStreamFilter::csiByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x3C && u <= 0x3F && m_csiParamCount == 0 && m_csiLeader == 0 && m_csiIntermediate == 0)
        m_csiLeader = c;
    else if (u >= 0x30 && u <= 0x3F && m_csiParamCount < kMaxCsiParams)
        m_csiParams[m_csiParamCount++] = c;
    else if (u >= 0x20 && u <= 0x2F)
        m_csiIntermediate = c;
}

void TerminalStreamFilter::finishCsi(char final)
{
    const QByteArray params = QByteArray::fromRawData(m_csiParams, qsizetype(m_csiParamCount));
    if (m_csiLeader == 0) {
        if (final == 'J' && m_csiIntermediate == 0 && params == "3" && m_hooks.eraseScrollbackOnly)
            m_hooks.eraseScrollbackOnly();
        else if (final == 'p' && m_csiIntermediate == '!')
            resetModes(); // a soft reset
        return;
    }
    if (m_csiLeader != '?' || m_csiIntermediate != 0 || (final != 'h' && final != 'l'))
        return;
    const bool set = final == 'h';
    for (const QByteArray &param : params.split(';')) {
        bool ok = false;
        const int n = param.toInt(&ok);
        if (!ok)
            continue;
        // Resetting any tracking mode ends tracking, whichever was on; the
        // same for the report formats.
        if (isMouseMode(n))
            m_mouseMode = set ? static_cast<MouseMode>(n) : MouseMode::none;
        else if (isReportMode(n))
            m_reportMode = set ? static_cast<MouseReportMode>(n) : MouseReportMode::none;
    }
}

void TerminalStreamFilter::oscByte(char c)
{
    ++m_oscLength;
    if (m_oscLength <= kMaxOscBytes)
        m_string += c;
}

void TerminalStreamFilter::finishOsc()
{
    const bool oversized = m_oscLength > kMaxOscBytes;
    QByteArray payload;
    payload.swap(m_string);
    m_oscLength = 0;
    if (m_hooks.osc)
        m_hooks.osc(payload, oversized);
}

void TerminalStreamFilter::dcsByte(char c)
{
    if (m_string.size() < qsizetype(kMaxDcsBytes))
        m_string += c;
    else
        m_dcsTooLong = true;
}

void TerminalStreamFilter::finishDcs()
{
    QByteArray whole;
    whole.swap(m_string);
    // A string too long for any request the parser knows goes nowhere.
    if (m_dcsTooLong)
        return;
    // The parser skips controls inside the string: judge and pass what it reads.
    whole.removeIf([](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    if (whole.startsWith("$q") && !parserKnowsStatusRequest(whole.mid(2))) {
        // Not a setting we report: the standard "invalid request" answer.
        if (m_hooks.answer)
            m_hooks.answer(QByteArrayLiteral("\x1bP0$r\x1b\\"));
        return;
    }
    whole.prepend("\x1bP");
    whole.append("\x1b\\");
    pass(whole.constData(), static_cast<std::size_t>(whole.size()));
}

void TerminalStreamFilter::resetModes()
{
    m_mouseMode = MouseMode::none;
    m_reportMode = MouseReportMode::none;
}

} // namespace quillon::terminal
