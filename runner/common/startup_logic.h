// Start-up decisions of the program, as plain functions that both the Win32
// and the Linux entry use. No Qt and no Windows headers here, so the same
// code builds with mingw-w64 and is table-tested on Linux.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelin::runner {

enum class WindowKind { Main, ConnectionManager, Install };

// Switches that let a start run beside an instance that already runs.
inline constexpr std::string_view kConnectionManagerSwitch = "--cm";
inline constexpr std::string_view kInstallSwitch = "--install";
inline constexpr std::string_view kServiceControlSwitch = "--service-control";

inline constexpr std::string_view kDefaultAppName = "Tavelin";

// UTF-16 to UTF-8, strictly: an unpaired surrogate gives nullopt.
std::optional<std::string> utf16ToUtf8(std::u16string_view text);
// An argument that cannot be converted travels on as an empty text.
std::string argumentToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
bool isValidUtf8(std::string_view text);

// True when the raw command line (the text after the program path) asks for
// the service-control tool: the switch, then nothing, a blank or a tab.
template<typename Char>
bool isServiceControlCommandLine(std::basic_string_view<Char> raw)
{
    const std::string_view word = kServiceControlSwitch;
    if (raw.size() < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (raw[i] != static_cast<Char>(word[i]))
            return false;
    }
    return raw.size() == word.size() || raw[word.size()] == Char(' ') || raw[word.size()] == Char('\t');
}

// The kind comes from the first argument only, by prefix.
WindowKind windowKindFor(const std::vector<std::string> &runnerArgs);

// Drops every argument equal to "--install" when the build disables installation.
std::vector<std::string> applyInstallFilter(std::vector<std::string> runnerArgs, bool installationDisabled);

// "--install" or "--cm" anywhere (exactly) lets this start run as a new instance.
bool allowsSecondInstance(const std::vector<std::string> &runnerArgs);

enum class InstanceDecision {
    NewInstance,     // go on and create a window
    ShowRunning,     // bring the running window forward, then exit 1
    HandOverToRunning // give the running instance this command line, then exit 1
};
InstanceDecision decideInstance(bool runningInstanceFound, const std::vector<std::string> &runnerArgs);

// Runner arguments followed by the core's start-up texts.
std::vector<std::string> entryArguments(std::vector<std::string> runnerArgs, const std::vector<std::string> &coreTexts);

// The title: the application name, with the kind's suffix.
template<typename String>
String windowTitle(String appName, WindowKind kind)
{
    std::string_view suffix;
    switch (kind) {
    case WindowKind::Main:
        break;
    case WindowKind::ConnectionManager:
        suffix = " - Connection Manager";
        break;
    case WindowKind::Install:
        suffix = " - Install";
        break;
    }
    for (char c : suffix)
        appName.push_back(static_cast<typename String::value_type>(c));
    return appName;
}

// The connection-manager window has no taskbar button.
bool showsInTaskbar(WindowKind kind);

struct WorkArea
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};
// Used when the monitor's work area cannot be read.
inline constexpr WorkArea kFallbackWorkArea{0, 0, 1280, 984};

struct Frame
{
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 800;
    uint32_t height = 600;
};

// The first frame: 10 units in from the work area's corner, 800 by 600.
Frame initialFrame(const std::optional<WorkArea> &originMonitor);
// Keeps the frame inside a work area. Compared as unsigned 32-bit values,
// as the window system takes them.
Frame fitFrame(Frame frame, const std::optional<WorkArea> &monitor);
// Logical units to pixels at a monitor's DPI (96 is 1:1), truncated.
Frame scaleFrame(const Frame &frame, uint32_t dpi);

// The first-frame timer: what each 200 ms tick asks of the view until the
// engine has drawn its first frame.
class FirstFrameTicker
{
public:
    enum class Action {
        StopTimer,      // nothing to wait for
        NudgeAndStop,   // the first frame is there: one last nudge
        Redraw,         // ask the view controller to redraw
        Nudge,          // resize the view back and forth
        GiveUp,         // log that the window never drew, stop the timer
        Nothing
    };

    static constexpr uint32_t kTimerId = 0xFB15;
    static constexpr uint32_t kPeriodMs = 200;
    static constexpr uint32_t kLastRedrawTick = 2;
    static constexpr uint32_t kLastNudgeTick = 25;
    static constexpr uint32_t kGiveUpTick = 26;

    void restart() { m_ticks = 0; }
    void setFirstFrameRendered() { m_firstFrameRendered = true; }
    bool firstFrameRendered() const { return m_firstFrameRendered; }
    uint32_t ticks() const { return m_ticks; }

    Action onTick(bool hasViewController);

private:
    bool m_firstFrameRendered = false;
    uint32_t m_ticks = 0;
};

} // namespace tavelin::runner
