// What stands between a remote program's output and the emulator's parser.
// The parser hands an OSC or DCS written in two pieces to its handler as the
// last piece only and reports some sequences to nobody, so this filter
// reassembles OSC and DCS strings across writes, takes every OSC for its
// hook, drops APC, PM and SOS strings, answers the status requests the
// parser cannot, reports the erasing of the scrollback alone, tracks the
// mouse modes a program asked for, and knows whether the parser is inside
// a sequence.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quillon::terminal {

// Modes 9 and 1000 to 1003; none is 0.
enum class MouseMode { none = 0, x10 = 9, normal = 1000, highlight = 1001, buttonEvent = 1002, anyEvent = 1003 };
// Modes 1005, 1006 and 1015; none (the default form) is 0.
enum class MouseReportMode { none = 0, utf8 = 1005, sgr = 1006, urxvt = 1015 };

class TerminalStreamFilter
{
public:
    // "52;" + 10 selection characters + ";" + the largest payload kept.
    static constexpr std::size_t kMaxOscBytes = 3 + 10 + 1 + 22369624;
    static constexpr std::size_t kMaxDcsBytes = 1 << 20;

    struct Hooks
    {
        // Bytes for the parser, in order.
        std::function<void(const char *data, std::size_t size)> passThrough;
        // A whole OSC without its introducer and terminator; oversized: it
        // was longer than kMaxOscBytes and payload holds its first part only.
        std::function<void(const QByteArray &payload, bool oversized)> osc;
        std::function<void()> eraseScrollbackOnly;
        // An answer to the program that the parser is not asked for.
        std::function<void(const QByteArray &answer)> answer;
        // Asked, with everything before it parsed, whether a repeat of the
        // last glyph (CSI b) may reach the parser; none lets every one through.
        std::function<bool()> repeatAllowed;
        // The screen test (ESC # 8) has just been parsed.
        std::function<void()> screenAligned;
    };

    explicit TerminalStreamFilter(Hooks hooks) : m_hooks(std::move(hooks)) {}

    void write(const char *data, std::size_t size);

    MouseMode mouseMode() const { return m_mouseMode; }
    MouseReportMode reportMode() const { return m_reportMode; }
    // True when everything passed so far ends between sequences and
    // characters: bytes of our own can go to the parser without cutting one.
    bool atBoundary() const { return m_state != State::csi && m_state != State::escIntermediate && m_utf8Need == 0; }

private:
    enum class State { ground, escape, escIntermediate, c2, csi, csiDropped, osc, oscEscape, oscC2, dcs, dcsEscape, dcsC2, ignore, ignoreEscape, ignoreC2 };
    static constexpr std::size_t kMaxCsiParams = 64;
    // The parser keeps 16 parameters and writes past them when a sequence
    // has more: a sequence that would is cancelled.
    static constexpr int kMaxCsiSeparators = 15;
    struct Run;

    void pass(const char *data, std::size_t size);
    void followUtf8(const char *run, std::size_t size);
    // sevenBit: introduced by ESC [, which the parser takes as a sequence
    // (in UTF-8 it takes the C1 form for text).
    void startCsi(bool sevenBit);
    void csiByte(char c);
    void finishCsi(char final);
    void oscByte(char c);
    void finishOsc();
    void dcsByte(char c);
    void finishDcs();
    void resetModes();

    Hooks m_hooks;
    State m_state = State::ground;
    // The current CSI: its leader and its parameters as read so far.
    bool m_csiSevenBit = false;
    char m_csiLeader = 0;
    char m_csiIntermediate = 0;
    char m_csiParams[kMaxCsiParams] = {};
    std::size_t m_csiParamCount = 0;
    int m_csiSeparators = 0;
    char m_escIntermediate = 0; // of the escape sequence being read
    QByteArray m_string; // the OSC or DCS being read
    std::size_t m_oscLength = 0; // counted also past what is kept
    bool m_dcsTooLong = false;
    int m_utf8Need = 0; // continuation bytes the parser still waits for
    MouseMode m_mouseMode = MouseMode::none;
    MouseReportMode m_reportMode = MouseReportMode::none;
};

} // namespace quillon::terminal
