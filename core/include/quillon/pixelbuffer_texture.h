/* The pixel-buffer texture, shared by the core and the app.
 *
 * The app owns two buffers per texture in the pixel layout of a 32-bit
 * 0xffRRGGBB word per pixel in native byte order (little-endian: bytes B, G,
 * R, 0xff). It registers the address of a quillon_pixelbuffer_texture with
 * session_register_pixelbuffer_texture(session, display, address); 0
 * unregisters the display's texture.
 *
 * On its frame thread the core, for each frame of the display:
 *   1. begin_frame(context, width, height, &frame): the app checks the size
 *      (each side 1 to QUILLON_TEXTURE_MAX_SIDE), picks the stride and
 *      reallocates on a size change. A zero answer refuses the frame.
 *   2. writes into frame.pixels the rectangles that changed since its last
 *      frame, plus frame.missed (what the back buffer lacks), or everything
 *      when frame.full is set; it never writes outside width x height.
 *   3. commit(context, changed, count) with the rectangles that changed; the
 *      app swaps the buffers under a short lock (the core never writes the
 *      buffer being painted) and posts one coalesced repaint.
 *
 * Lifetime: the core retains a texture when it is registered and releases
 * it when it is replaced, unregistered or the session ends; the app's own
 * close only drops the app's reference. Unregistering returns only when the
 * core's frame thread no longer touches the texture.
 */
#ifndef QUILLON_PIXELBUFFER_TEXTURE_H
#define QUILLON_PIXELBUFFER_TEXTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUILLON_TEXTURE_MAX_SIDE 16384
#define QUILLON_TEXTURE_MAX_MISSED 16

typedef struct quillon_rect
{
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} quillon_rect;

typedef struct quillon_texture_frame
{
    uint8_t *pixels;
    int32_t stride; /* bytes per row */
    int32_t width;
    int32_t height;
    int32_t full; /* nonzero: the buffer holds nothing of use, write it all */
    int32_t missed_count;
    quillon_rect missed[QUILLON_TEXTURE_MAX_MISSED];
} quillon_texture_frame;

typedef struct quillon_pixelbuffer_texture
{
    void *context;
    void (*retain)(void *context);
    void (*release)(void *context);
    int32_t (*begin_frame)(void *context, int32_t width, int32_t height, quillon_texture_frame *frame);
    void (*commit)(void *context, const quillon_rect *changed, int32_t count);
} quillon_pixelbuffer_texture;

#ifdef __cplusplus
}
#endif

#endif
