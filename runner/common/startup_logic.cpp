/*
 * Converts text between UTF-16 and UTF-8 and makes the start-up choices: window kind, whether to
 * start beside a running instance, the first frame's place and size, and what each first-frame
 * tick asks for. The text, argument and frame functions keep no state and work on their parameters
 * alone, so their results depend just on what is passed in. FirstFrameTicker is the exception, as
 * it carries a tick count and a rendered flag from one call to the next.
 */
#include "startup_logic.h"

#include <algorithm>

namespace tavelin::runner {

namespace {

// Picks one to four bytes by the size of cp, with the high bits in the lead byte and six bits in
// each byte after it. U+20AC becomes E2 82 AC. Callers pass no surrogates, because utf16ToUtf8 has
// already paired or refused them.
void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decodes one UTF-8 sequence at text[i]; nullopt for an invalid one
// (overlong forms, surrogates and values above U+10FFFF included).
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t &i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        // Stray continuation bytes end here, as do C0 and C1, which could start only overlong
        // forms, and F5 upwards, which lie beyond U+10FFFF. On this and the other failures i stays
        // where it was, so the caller must step on or stop.
        return std::nullopt;
    }
    // The last continuation byte must lie inside the text: with size 3, i 1 and extra 2, index 3
    // is past the end.
    if (i + extra >= text.size())
        return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Some bad values pass the lead-byte test: E0 80 80 decodes to 0, an overlong form, and ED A0
    // 80 to the surrogate U+D800.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    i += extra + 1;
    return cp;
}

} // namespace

std::optional<std::string> utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !isLowSurrogate(text[i + 1]))
                return std::nullopt;
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // U+1F600.
            const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            appendUtf8(out, cp);
            // Skips the low half just used, which would otherwise be refused as unpaired on the
            // next round.
            ++i;
        } else if (isLowSurrogate(c)) {
            return std::nullopt;
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

std::string argumentToUtf8(std::u16string_view text)
{
    return utf16ToUtf8(text).value_or(std::string());
}

std::u16string utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto cp = decodeUtf8(text, i);
        if (!cp) {
            out.push_back(u'\uFFFD');
            // Moves on by one byte, not by the length the lead byte promised, so a valid character
            // after a broken sequence survives. E2 82 41 gives two U+FFFD and then 'A'.
            ++i;
        } else if (*cp >= 0x10000) {
            // The reverse of the pairing in utf16ToUtf8: U+1F600 less 0x10000 is 0xF600, whose
            // upper bits give D83D and lower ten bits DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((*cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((*cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(*cp));
        }
    }
    return out;
}

bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        // A failure leaves i unmoved, so returning at once also keeps the loop from hanging. An
        // empty text is valid.
        if (!decodeUtf8(text, i))
            return false;
    }
    return true;
}

WindowKind windowKindFor(const std::vector<std::string> &runnerArgs)
{
    if (runnerArgs.empty())
        return WindowKind::Main;
    const std::string_view first = runnerArgs.front();
    // A prefix match, unlike the exact one in allowsSecondInstance: "--cm=1" selects this window
    // kind but does not by itself permit a second instance.
    if (first.starts_with(kConnectionManagerSwitch))
        return WindowKind::ConnectionManager;
    if (first.starts_with(kInstallSwitch))
        return WindowKind::Install;
    return WindowKind::Main;
}

std::vector<std::string> applyInstallFilter(std::vector<std::string> runnerArgs, bool installationDisabled)
{
    // Removes exact matches wherever they stand; "--install=x" stays. The window and instance
    // decisions reflect the filter only if they are given the returned list.
    if (installationDisabled)
        std::erase(runnerArgs, std::string(kInstallSwitch));
    return runnerArgs;
}

bool allowsSecondInstance(const std::vector<std::string> &runnerArgs)
{
    return std::any_of(runnerArgs.begin(), runnerArgs.end(), [](const std::string &arg) {
        return arg == kInstallSwitch || arg == kConnectionManagerSwitch;
    });
}

InstanceDecision decideInstance(bool runningInstanceFound, const std::vector<std::string> &runnerArgs)
{
    // An exact switch wins over a running instance: with one running, {"--cm"} starts anew, {"x"}
    // is handed over and an empty list just shows the running window.
    if (!runningInstanceFound || allowsSecondInstance(runnerArgs))
        return InstanceDecision::NewInstance;
    return runnerArgs.empty() ? InstanceDecision::ShowRunning : InstanceDecision::HandOverToRunning;
}

std::vector<std::string> entryArguments(std::vector<std::string> runnerArgs, const std::vector<std::string> &coreTexts)
{
    runnerArgs.insert(runnerArgs.end(), coreTexts.begin(), coreTexts.end());
    return runnerArgs;
}

bool showsInTaskbar(WindowKind kind)
{
    return kind != WindowKind::ConnectionManager;
}

Frame initialFrame(const std::optional<WorkArea> &originMonitor)
{
    const WorkArea area = originMonitor.value_or(kFallbackWorkArea);
    Frame frame;
    // Unsigned wrap-around keeps negative corners right: left -1920 plus 10 becomes 0xFFFFF88A,
    // which is -1910 when read as signed.
    frame.x = static_cast<uint32_t>(area.left) + 10;
    frame.y = static_cast<uint32_t>(area.top) + 10;
    return frame;
}

Frame fitFrame(Frame frame, const std::optional<WorkArea> &monitor)
{
    const WorkArea area = monitor.value_or(kFallbackWorkArea);
    const auto left = static_cast<uint32_t>(area.left);
    const auto top = static_cast<uint32_t>(area.top);
    const auto right = static_cast<uint32_t>(area.right);
    const auto bottom = static_cast<uint32_t>(area.bottom);
    // The position is settled first because the size limits below measure from it. On the fallback
    // area, x 1000 with width 800 keeps x and cuts the width to 1280 - 1000 = 280.
    frame.x = std::max(frame.x, left);
    frame.y = std::max(frame.y, top);
    frame.width = std::min(frame.width, right - frame.x);
    frame.height = std::min(frame.height, bottom - frame.y);
    return frame;
}

// At 120 DPI the scale is 1.25, so 10 becomes 12 (12.5 cut toward zero) and 800 becomes 1000.
Frame scaleFrame(const Frame &frame, uint32_t dpi)
{
    const double scale = dpi / 96.0;
    // Coordinates left of or above the primary monitor are negative: scale
    // them as signed values, as the window system reads them.
    const auto scaled = [scale](uint32_t v) {
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int32_t>(v) * scale));
    };
    return Frame{scaled(frame.x), scaled(frame.y), scaled(frame.width), scaled(frame.height)};
}

FirstFrameTicker::Action FirstFrameTicker::onTick(bool hasViewController)
{
    if (!hasViewController)
        return Action::StopTimer;
    // Tested before the tick limit, so a frame drawn late still gets its last nudge. restart()
    // does not reset this flag.
    if (m_firstFrameRendered)
        return Action::NudgeAndStop;
    if (m_ticks >= kGiveUpTick)
        return Action::StopTimer;
    // Counted before the comparisons: ticks 1 and 2 redraw, 3 to 25 nudge and 26 gives up, about
    // 5.2 seconds in at 200 ms each. Further ticks return StopTimer above, so GiveUp comes once
    // until restart().
    ++m_ticks;
    if (m_ticks <= kLastRedrawTick)
        return Action::Redraw;
    if (m_ticks <= kLastNudgeTick)
        return Action::Nudge;
    return Action::GiveUp;
}

} // namespace tavelin::runner
