// Drawing into an RGBA pixel buffer: rectangles, discs, rings, bitmaps and
// the compiled-in bitmap font. Every primitive draws only inside a clip
// rectangle, so that a frame can be redrawn region by region.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>

namespace quillon::sim {

struct Rect
{
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    bool empty() const { return w <= 0 || h <= 0; }
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    bool contains(int px, int py) const { return px >= x && py >= y && px < right() && py < bottom(); }
    Rect intersected(const Rect &o) const
    {
        const int l = std::max(x, o.x);
        const int t = std::max(y, o.y);
        const int r = std::min(right(), o.right());
        const int b = std::min(bottom(), o.bottom());
        return r > l && b > t ? Rect{l, t, r - l, b - t} : Rect{};
    }
    bool operator==(const Rect &) const = default;
};

// One pixel as it lies in memory: red, green, blue, alpha.
using Pixel = uint32_t;

constexpr Pixel rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    if constexpr (std::endian::native == std::endian::little)
        return Pixel(r) | Pixel(g) << 8 | Pixel(b) << 16 | Pixel(a) << 24;
    else
        return Pixel(r) << 24 | Pixel(g) << 16 | Pixel(b) << 8 | Pixel(a);
}

// A view of a pixel buffer of width x height pixels without padding.
class Canvas
{
public:
    Canvas(Pixel *pixels, int width, int height) : m_pixels(pixels), m_width(width), m_height(height) {}

    int width() const { return m_width; }
    int height() const { return m_height; }
    Rect bounds() const { return {0, 0, m_width, m_height}; }
    Pixel at(int x, int y) const { return m_pixels[static_cast<std::size_t>(y) * m_width + x]; }

    void fill(const Rect &r, Pixel colour, const Rect &clip);
    // Outline of r, thickness pixels wide, inside r.
    void frame(const Rect &r, int thickness, Pixel colour, const Rect &clip);
    void disc(int cx, int cy, int radius, Pixel colour, const Rect &clip);
    // Pixels whose distance from the centre lies between inner and outer.
    void ring(int cx, int cy, int inner, int outer, Pixel colour, const Rect &clip);
    // A 2-colour bitmap of text rows: 'X' dark, 'o' light, anything else clear.
    void bitmap(int x, int y, const char *const *rows, int rowCount, Pixel dark, Pixel light, const Rect &clip);

    // Text in the bitmap font, scaled by a whole factor; UTF-8, characters
    // the font lacks show as a box. Answers the width drawn.
    int text(int x, int y, std::string_view utf8, int scale, Pixel colour, const Rect &clip);

    static constexpr int kGlyphWidth = 5;
    static constexpr int kGlyphHeight = 7;
    // Advance and line height of one character at scale 1.
    static constexpr int kCellWidth = 6;
    static constexpr int kCellHeight = 9;
    static int textWidth(std::string_view utf8, int scale);

private:
    Pixel *m_pixels;
    int m_width;
    int m_height;
};

// Decodes one UTF-8 character at text[i] and advances i; malformed bytes
// read as U+FFFD one byte at a time.
char32_t nextCodePoint(std::string_view text, std::size_t &i);

} // namespace quillon::sim
