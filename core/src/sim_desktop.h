// The synthetic desktop of a simulated peer's display: what one frame
// shows, where things sit, the cursor shapes, and the renderer that keeps a
// display's pixel buffer and redraws only what changed since its last frame.
#pragma once

#include "sim_canvas.h"

#include <quillon/pixelbuffer_texture.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sim {

// Mouse buttons in the order of their bits 1, 2, 4, 8, 16.
inline constexpr int kButtonCount = 5;
inline constexpr const char *kButtonNames[kButtonCount] = {"left", "right", "wheel", "back", "forward"};
int buttonIndex(std::string_view name); // -1 when unknown
Pixel buttonColour(int button);

enum class CursorKind { arrow, ibeam, hand };

struct CursorShape
{
    CursorKind kind;
    std::string id; // stable across connections
    int hotx;
    int hoty;
    int width;
    int height;
    std::vector<uint8_t> rgba;
    const char *const *rows; // the art the pixels were made from
};

const CursorShape &cursorShape(CursorKind kind);

// Where things sit on a display of the given size, in display pixels.
struct DisplayLayout
{
    Rect title;   // the display's name; the hand cursor shows over it
    Rect textBox; // what was typed; the I-beam shows over it
    Rect counter; // the frame counter
    Rect keys;    // the keys held down
    Rect lockSign; // the lock screen's sign, in the middle

    static DisplayLayout of(int width, int height, std::string_view title);
};

struct Click
{
    int x = 0; // display pixels
    int y = 0;
    int button = 0;
    bool operator==(const Click &) const = default;
};

// Everything one frame of a display shows.
struct DisplayScene
{
    // A camera's picture: colour bars moving with the frame number, the
    // title and the counter; nothing of the pointer or the keys.
    bool camera = false;
    int index = 0;
    int width = 0;
    int height = 0;
    std::string title;
    uint64_t frameNumber = 0;
    std::string typed;
    std::vector<std::string> heldKeys;
    bool pointerShown = false;
    int pointerX = 0; // display pixels
    int pointerY = 0;
    Pixel pointerColour = 0;
    std::vector<Click> clicks;
    bool cursorShown = false; // drawn into the frame: a cursor-embedded display
    CursorKind cursor = CursorKind::arrow;
    bool locked = false; // the lock screen: a dark desktop with a "Locked" sign

    static std::string titleOf(int index, int width, int height);
};

// Owns one display's pixels. NB: the buffer is handed out in place while its
// frame is in flight; the caller renders only between frames.
class DisplayRenderer
{
public:
    // Draws the scene: everything when full is set or the size or title
    // changed, else only the regions that differ from the last scene drawn.
    // Answers the changed regions.
    const std::vector<Rect> &render(const DisplayScene &scene, bool full = false);

    int width() const { return m_width; }
    int height() const { return m_height; }
    const uint8_t *data() const { return reinterpret_cast<const uint8_t *>(m_pixels.data()); }
    std::size_t byteSize() const { return m_pixels.size() * sizeof(Pixel); }
    Pixel pixel(int x, int y) const { return m_pixels[static_cast<std::size_t>(y) * m_width + x]; }

private:
    void paint(const DisplayScene &scene, const Rect &clip);

    std::vector<Pixel> m_pixels;
    int m_width = 0;
    int m_height = 0;
    bool m_drawn = false;
    DisplayScene m_last;
    DisplayLayout m_layout;
    std::vector<Rect> m_damage;
};

// Copies a rectangle of the renderer's pixels (bytes R, G, B, A) into a
// texture frame as 0xffRRGGBB words, clipped to both.
void copyToTexture(const DisplayRenderer &renderer, const quillon_texture_frame &target, Rect r);

} // namespace quillon::sim
