/*
 * Draws a simulated display into a pixel buffer and repaints just the regions that changed.
 * DisplayRenderer::render compares the new scene with the last one drawn, collects damage
 * rectangles and has paint redraw the layers inside them; the same rectangles are its answer.
 * DisplayLayout fixes where the title, text box and panels sit, and a full redraw recomputes it
 * before paint reads it. The helpers that give the bounds of pointer, clicks and cursor must match
 * what paint draws, or stale pixels stay behind. copyToTexture moves a rectangle of the finished
 * buffer into a texture frame.
 */
#include "sim_desktop.h"

#include <quillon/rgba_rows.h>

#include <algorithm>
#include <iterator>

namespace quillon::sim {

namespace {

constexpr int kTitleScale = 3;
constexpr int kTextScale = 2;
constexpr int kGrid = 100;
constexpr int kPointerInner = 7;
constexpr int kPointerOuter = 10;
constexpr int kClickRadius = 6;
constexpr int kTextPadding = 8;
constexpr int kTextRows = 8;

constexpr Pixel kBackgrounds[] = {rgba(0x1F, 0x3A, 0x5F), rgba(0x2E, 0x4A, 0x3A), rgba(0x4A, 0x33, 0x5C), rgba(0x5A, 0x3E, 0x24)};
constexpr Pixel kGridColour = rgba(0x60, 0x78, 0x90);
constexpr Pixel kWhite = rgba(0xFF, 0xFF, 0xFF);
constexpr Pixel kBlack = rgba(0x00, 0x00, 0x00);
constexpr Pixel kTextBoxFrame = rgba(0x90, 0x90, 0x90);
constexpr Pixel kCounterPanel = rgba(0x10, 0x10, 0x10);
constexpr Pixel kCounterText = rgba(0xE0, 0xE0, 0x60);
constexpr Pixel kLockedBackground = rgba(0x18, 0x18, 0x18);
constexpr Pixel kLockSign = rgba(0xB0, 0x20, 0x20);
constexpr std::string_view kLockedText = "Locked";

constexpr Pixel kButtonColours[kButtonCount] = {
    rgba(0xE5, 0x39, 0x35), // left: red
    rgba(0x1E, 0x88, 0xE5), // right: blue
    rgba(0x43, 0xA0, 0x47), // wheel: green
    rgba(0xFB, 0x8C, 0x00), // back: orange
    rgba(0x8E, 0x24, 0xAA), // forward: purple
};

// 'X' outline, 'o' fill, blank clear.
constexpr const char *kArrowRows[] = {
    "X",
    "XX",
    "XoX",
    "XooX",
    "XoooX",
    "XooooX",
    "XoooooX",
    "XooooooX",
    "XoooooooX",
    "XooooooooX",
    "XoooooXXXXX",
    "XooXooX",
    "XoX XooX",
    "XX  XooX",
    "X    XooX",
    "     XooX",
    "      XX",
};

constexpr const char *kIBeamRows[] = {
    "XXX XXX",
    "XooXooX",
    " XXoXX",
    "  XoX",
    "  XoX",
    "  XoX",
    "  XoX",
    "  XoX",
    "  XoX",
    "  XoX",
    "  XoX",
    "  XoX",
    "  XoX",
    " XXoXX",
    "XooXooX",
    "XXX XXX",
};

constexpr const char *kHandRows[] = {
    "     XX",
    "    XooX",
    "    XooX",
    "    XooX",
    "    XooXXX",
    "    XooXooXX",
    "    XooXooXoXX",
    " XX XooXooXoXoX",
    "XooXXooooooooooX",
    "XoooXoooooooooX",
    " XooooooooooooX",
    "  XoooooooooooX",
    "  XooooooooooX",
    "   XoooooooooX",
    "    XoooooooX",
    "    XXXXXXXX",
};

// Turns rows of cursor art into RGBA bytes, as wide as the longest row, so kArrowRows gives 11 by
// 17. The shape keeps the pointer to rows, so the art must outlive it.
template<std::size_t N>
CursorShape makeShape(CursorKind kind, const char *id, int hotx, int hoty, const char *const (&rows)[N])
{
    int width = 0;
    for (const char *row : rows)
        width = std::max<int>(width, static_cast<int>(std::char_traits<char>::length(row)));
    const int height = static_cast<int>(N);
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0);
    for (int y = 0; y < height; ++y) {
        // The loop ends at the row's terminator, so a row shorter than width keeps the zeroed,
        // fully transparent pixels to its right. Blanks inside a row stay transparent the same
        // way.
        for (int x = 0; rows[y][x]; ++x) {
            uint8_t *p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            if (rows[y][x] == 'X')
                p[0] = p[1] = p[2] = 0, p[3] = 255;
            else if (rows[y][x] == 'o')
                p[0] = p[1] = p[2] = 255, p[3] = 255;
        }
    }
    return {kind, id, hotx, hoty, width, height, std::move(pixels), rows};
}

Rect pointerBounds(int x, int y)
{
    return {x - kPointerOuter, y - kPointerOuter, 2 * kPointerOuter + 1, 2 * kPointerOuter + 1};
}

Rect clickBounds(const Click &c)
{
    return {c.x - kClickRadius, c.y - kClickRadius, 2 * kClickRadius + 1, 2 * kClickRadius + 1};
}

// The place depends on the pointer, the cursor kind and its hotspot. With the I-beam at pointer
// (100, 100) the rectangle starts at (97, 92) and is 7 by 16.
Rect cursorBounds(const DisplayScene &s)
{
    const CursorShape &shape = cursorShape(s.cursor);
    return {s.pointerX - shape.hotx, s.pointerY - shape.hoty, shape.width, shape.height};
}

// The typed text as the box shows it: wrapped to its width, last rows only.
std::vector<std::string> textRows(const std::string &typed, int columns)
{
    // Starting with one row means that even empty text has a last row, where paint puts the
    // underscore.
    std::vector<std::string> rows(1);
    int used = 0;
    for (std::size_t i = 0; i < typed.size();) {
        const std::size_t start = i;
        const char32_t c = nextCodePoint(typed, i);
        if (c == U'\n') {
            rows.emplace_back();
            used = 0;
            continue;
        }
        // The wrap waits for the next character, so a row that is exactly full opens no empty one.
        // With 3 columns "abcd" gives "abc" and "d", while "abc" and a newline give "abc" and one
        // empty row.
        if (used == columns) {
            rows.emplace_back();
            used = 0;
        }
        rows.back().append(typed, start, i - start);
        ++used;
    }
    if (rows.size() > kTextRows)
        rows.erase(rows.begin(), rows.end() - kTextRows);
    return rows;
}

} // namespace

int buttonIndex(std::string_view name)
{
    for (int i = 0; i < kButtonCount; ++i) {
        if (name == kButtonNames[i])
            return i;
    }
    return -1;
}

Pixel buttonColour(int button)
{
    return button >= 0 && button < kButtonCount ? kButtonColours[button] : kWhite;
}

const CursorShape &cursorShape(CursorKind kind)
{
    // Each shape is built once, on the first call, and lives until the program ends, so callers
    // may keep the reference.
    static const CursorShape arrow = makeShape(CursorKind::arrow, "1001", 0, 0, kArrowRows);
    static const CursorShape ibeam = makeShape(CursorKind::ibeam, "1002", 3, 8, kIBeamRows);
    static const CursorShape hand = makeShape(CursorKind::hand, "1003", 5, 0, kHandRows);
    switch (kind) {
    case CursorKind::ibeam:
        return ibeam;
    case CursorKind::hand:
        return hand;
    case CursorKind::arrow:
        break;
    }
    return arrow;
}

DisplayLayout DisplayLayout::of(int width, int height, std::string_view title)
{
    DisplayLayout layout;
    layout.title = Rect{24, 24, Canvas::textWidth(title, kTitleScale), Canvas::kGlyphHeight * kTitleScale}.intersected({0, 0, width, height});
    const int lineHeight = Canvas::kCellHeight * kTextScale;
    layout.textBox = Rect{24, 80, std::min(width - 48, 960), kTextRows * lineHeight + 2 * kTextPadding};
    // The counter and keys start at height - 52, so the box has to end at least 8 pixels above
    // them. A display too low for that gets no text box.
    if (layout.textBox.bottom() > height - 60)
        layout.textBox = {};
    layout.counter = Rect{24, height - 52, 320, 32}.intersected({0, 0, width, height});
    // The keys panel begins at x 360, 16 pixels after the counter, and leaves 24 at the right
    // edge. A display 800 wide gives it 416 pixels; from 1024 on it stays at 640.
    layout.keys = Rect{24 + 320 + 16, height - 52, std::min(width - 24 - 320 - 16 - 24, 640), 32}.intersected({0, 0, width, height});
    const int signWidth = Canvas::textWidth(kLockedText, kTitleScale) + 48;
    const int signHeight = Canvas::kGlyphHeight * kTitleScale + 32;
    layout.lockSign = Rect{(width - signWidth) / 2, (height - signHeight) / 2, signWidth, signHeight}.intersected({0, 0, width, height});
    return layout;
}

std::string DisplayScene::titleOf(int index, int width, int height)
{
    return "Display " + std::to_string(index + 1) + "  " + std::to_string(width) + " x " + std::to_string(height);
}

const std::vector<Rect> &DisplayRenderer::render(const DisplayScene &scene, bool full)
{
    m_damage.clear();
    // A new size makes the old pixels and rectangles meaningless, so the buffer is filled anew and
    // the whole display counts as damage. Pointers taken from data() before this may no longer
    // hold.
    if (scene.width != m_width || scene.height != m_height) {
        m_width = scene.width;
        m_height = scene.height;
        m_pixels.assign(static_cast<std::size_t>(m_width) * m_height, 0);
        full = true;
    }
    // These changes reach too far for single rectangles: the background follows the index, the
    // layout follows the title, and a camera's bars move across the picture with the frame number.
    if (!m_drawn || scene.title != m_last.title || scene.index != m_last.index || scene.camera || scene.locked != m_last.locked)
        full = true;
    if (full) {
        m_layout = DisplayLayout::of(m_width, m_height, scene.title);
        m_damage.push_back({0, 0, m_width, m_height});
    } else {
        if (scene.frameNumber != m_last.frameNumber)
            m_damage.push_back(m_layout.counter);
        if (scene.typed != m_last.typed)
            m_damage.push_back(m_layout.textBox);
        if (scene.heldKeys != m_last.heldKeys)
            m_damage.push_back(m_layout.keys);
        if (scene.pointerShown != m_last.pointerShown || scene.pointerX != m_last.pointerX || scene.pointerY != m_last.pointerY
            || scene.pointerColour != m_last.pointerColour) {
            // Both places are damaged: the old one so that what lay beneath the ring comes back,
            // the new one so that the ring appears. Clicks and the cursor below follow the same
            // rule.
            if (m_last.pointerShown)
                m_damage.push_back(pointerBounds(m_last.pointerX, m_last.pointerY));
            if (scene.pointerShown)
                m_damage.push_back(pointerBounds(scene.pointerX, scene.pointerY));
        }
        if (scene.clicks != m_last.clicks) {
            for (const Click &c : m_last.clicks)
                m_damage.push_back(clickBounds(c));
            for (const Click &c : scene.clicks)
                m_damage.push_back(clickBounds(c));
        }
        if (scene.cursorShown != m_last.cursorShown || scene.cursor != m_last.cursor || scene.pointerX != m_last.pointerX
            || scene.pointerY != m_last.pointerY) {
            if (m_last.cursorShown)
                m_damage.push_back(cursorBounds(m_last));
            if (scene.cursorShown)
                m_damage.push_back(cursorBounds(scene));
        }
        // Off-display regions need no drawing and are no damage.
        const Rect all{0, 0, m_width, m_height};
        std::erase_if(m_damage, [&all](Rect &r) {
            r = r.intersected(all);
            return r.empty();
        });
    }
    for (const Rect &r : m_damage)
        paint(scene, r);
    // The copy has to describe what the buffer now shows, since the next call finds its
    // differences against it.
    m_last = scene;
    m_drawn = true;
    return m_damage;
}

// Paints every layer of the scene inside clip, bottom to top.
void DisplayRenderer::paint(const DisplayScene &scene, const Rect &clip)
{
    Canvas canvas(m_pixels.data(), m_width, m_height);
    if (scene.camera) {
        static constexpr Pixel kBars[] = {rgba(0xC0, 0xC0, 0xC0), rgba(0xC0, 0xC0, 0x00), rgba(0x00, 0xC0, 0xC0), rgba(0x00, 0xC0, 0x00),
                                          rgba(0xC0, 0x00, 0xC0), rgba(0xC0, 0x00, 0x00), rgba(0x00, 0x00, 0xC0)};
        const int barWidth = std::max(1, m_width / int(std::size(kBars)));
        const int shift = static_cast<int>((scene.frameNumber * 4) % static_cast<uint64_t>(std::max(1, m_width)));
        for (int x = clip.x; x < clip.right(); ++x) {
            // The bars seldom divide the width evenly. At 1920 each is 274 wide, which covers 1918
            // columns; the remaining two compute bar 7, and the modulo in the next line turns that
            // into the first colour.
            const int bar = ((x + shift) % std::max(1, m_width)) / barWidth;
            canvas.fill({x, clip.y, 1, clip.h}, kBars[static_cast<std::size_t>(bar) % std::size(kBars)], clip);
        }
        canvas.text(24, 24, scene.title, kTitleScale, kWhite, clip);
        const Rect &counter = m_layout.counter;
        canvas.fill(counter, kCounterPanel, clip);
        canvas.text(counter.x + 8, counter.y + 9, "Frame " + std::to_string(scene.frameNumber), kTextScale, kCounterText, clip);
        return;
    }
    // Locking replaces just the background and grid: the title, text box, counter, keys and
    // pointer layers below are still painted, over the sign where they meet it.
    if (scene.locked) {
        canvas.fill(clip, kLockedBackground, clip);
        const Rect &sign = m_layout.lockSign;
        if (!sign.intersected(clip).empty()) {
            canvas.fill(sign, kLockSign, clip);
            canvas.text(sign.x + 24, sign.y + 16, kLockedText, kTitleScale, kWhite, clip);
        }
    } else {
        const Pixel background = kBackgrounds[static_cast<std::size_t>(scene.index) % std::size(kBackgrounds)];
        canvas.fill(clip, background, clip);
        // Rounds up to a multiple of 100 so that the grid stays put whatever the clip: from clip.x
        // 250 the first line is at 300, and from 300 it is 300 itself. This relies on clip.x not
        // being negative, which render ensures.
        for (int x = (clip.x + kGrid - 1) / kGrid * kGrid; x < clip.right(); x += kGrid)
            canvas.fill({x, clip.y, 1, clip.h}, kGridColour, clip);
        for (int y = (clip.y + kGrid - 1) / kGrid * kGrid; y < clip.bottom(); y += kGrid)
            canvas.fill({clip.x, y, clip.w, 1}, kGridColour, clip);
    }
    if (!m_layout.title.intersected(clip).empty())
        canvas.text(m_layout.title.x, m_layout.title.y, scene.title, kTitleScale, kWhite, clip);

    const Rect &box = m_layout.textBox;
    if (!box.intersected(clip).empty()) {
        canvas.fill(box, kWhite, clip);
        canvas.frame(box, 2, kTextBoxFrame, clip);
        const int lineHeight = Canvas::kCellHeight * kTextScale;
        // One column is held back for the underscore after a full last row. The minimum of 1
        // matters to textRows, which with 0 columns would open an empty row first and then never
        // wrap.
        const int columns = std::max(1, (box.w - 2 * kTextPadding) / (Canvas::kCellWidth * kTextScale) - 1);
        const auto rows = textRows(scene.typed, columns);
        int y = box.y + kTextPadding;
        for (std::size_t i = 0; i < rows.size(); ++i, y += lineHeight) {
            const int end = canvas.text(box.x + kTextPadding, y, rows[i], kTextScale, kBlack, clip);
            if (i + 1 == rows.size())
                canvas.text(box.x + kTextPadding + end, y, "_", kTextScale, kBlack, clip);
        }
    }

    const Rect &counter = m_layout.counter;
    if (!counter.intersected(clip).empty()) {
        canvas.fill(counter, kCounterPanel, clip);
        canvas.text(counter.x + 8, counter.y + 9, "Frame " + std::to_string(scene.frameNumber), kTextScale, kCounterText, clip);
    }

    const Rect &keys = m_layout.keys;
    if (!keys.empty() && !keys.intersected(clip).empty()) {
        canvas.fill(keys, kCounterPanel, clip);
        std::string text = "Keys";
        for (const auto &key : scene.heldKeys)
            text += " " + key;
        // The narrower clip cuts a long list of keys 8 pixels before the panel's right edge,
        // matching the margin at the left.
        canvas.text(keys.x + 8, keys.y + 9, text, kTextScale, kCounterText, Rect{keys.x, keys.y, keys.w - 8, keys.h}.intersected(clip));
    }

    // Order decides what covers what: clicks lie under the pointer ring, and the cursor comes
    // last, on top of both.
    for (const Click &c : scene.clicks)
        canvas.disc(c.x, c.y, kClickRadius, buttonColour(c.button), clip);
    if (scene.pointerShown)
        canvas.ring(scene.pointerX, scene.pointerY, kPointerInner, kPointerOuter, scene.pointerColour, clip);
    if (scene.cursorShown) {
        const CursorShape &shape = cursorShape(scene.cursor);
        canvas.bitmap(scene.pointerX - shape.hotx, scene.pointerY - shape.hoty, shape.rows, shape.height, kBlack, kWhite, clip);
    }
}

void copyToTexture(const DisplayRenderer &renderer, const quillon_texture_frame &target, Rect r)
{
    // Clips to the rectangle, the renderer and the target at once, as their sizes may differ. An r
    // with x -5 and w 20 covers columns 0 to 14.
    const int x0 = std::max(0, r.x);
    const int y0 = std::max(0, r.y);
    const int x1 = std::min({target.width, renderer.width(), r.x + r.w});
    const int y1 = std::min({target.height, renderer.height(), r.y + r.h});
    if (x0 >= x1 || y0 >= y1)
        return;
    const uint8_t *source = renderer.data();
    const std::size_t sourceStride = static_cast<std::size_t>(renderer.width()) * 4;
    const RgbaRowConverter convert = rgbaRowConverter();
    for (int y = y0; y < y1; ++y) {
        const uint8_t *in = source + y * sourceStride + std::size_t(x0) * 4;
        // The source offset counts bytes, but x0 is added here after the cast and counts 32-bit
        // words: with x0 10 that is 40 bytes on both sides, the same pixel.
        auto *out = reinterpret_cast<uint32_t *>(target.pixels + std::size_t(y) * target.stride) + x0;
        convert(in, out, x1 - x0);
    }
}

} // namespace quillon::sim
