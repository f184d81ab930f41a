/*
 * What the X screen shows, as an X window dump on standard output, for the
 * check scripts:
 *
 *   screen_grab > screen.xwd            the whole screen
 *   screen_grab -id WINDOW > win.xwd    the part of the screen a window covers
 *
 * NB: xwd rebuilds a screen of several visuals window by window, and there a
 * window lying wholly inside another window of the same program comes out
 * black. This reads the screen with one GetImage on the root window, which
 * is what is on the display.
 */
#include <X11/XWDFile.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void put32(unsigned char *at, uint32_t value)
{
    at[0] = (unsigned char)(value >> 24);
    at[1] = (unsigned char)(value >> 16);
    at[2] = (unsigned char)(value >> 8);
    at[3] = (unsigned char)value;
}

int main(int argc, char **argv)
{
    Window target = 0;
    if (argc == 3 && strcmp(argv[1], "-id") == 0) {
        target = (Window)strtoul(argv[2], NULL, 0);
    } else if (argc != 1) {
        fprintf(stderr, "usage: %s [-id WINDOW] > grab.xwd\n", argv[0]);
        return 2;
    }
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "screen_grab: no display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    int x = 0, y = 0;
    unsigned int width = (unsigned int)DisplayWidth(display, screen);
    unsigned int height = (unsigned int)DisplayHeight(display, screen);
    if (target) {
        XWindowAttributes attributes;
        Window child;
        if (!XGetWindowAttributes(display, target, &attributes)
            || !XTranslateCoordinates(display, target, root, 0, 0, &x, &y, &child)) {
            fprintf(stderr, "screen_grab: no window %s\n", argv[2]);
            return 1;
        }
        /* Only what lies on the screen. */
        int right = x + attributes.width, bottom = y + attributes.height;
        x = x < 0 ? 0 : x;
        y = y < 0 ? 0 : y;
        right = right > (int)width ? (int)width : right;
        bottom = bottom > (int)height ? (int)height : bottom;
        if (right <= x || bottom <= y) {
            fprintf(stderr, "screen_grab: window %s is off the screen\n", argv[2]);
            return 1;
        }
        width = (unsigned int)(right - x);
        height = (unsigned int)(bottom - y);
    }
    XImage *image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap);
    if (!image) {
        fprintf(stderr, "screen_grab: the screen cannot be read\n");
        return 1;
    }
    Visual *visual = DefaultVisual(display, screen);

    static const char name[] = "screen_grab";
    unsigned char header[sz_XWDheader];
    const uint32_t fields[] = {
        sz_XWDheader + sizeof(name),
        XWD_FILE_VERSION,
        ZPixmap,
        (uint32_t)image->depth,
        (uint32_t)image->width,
        (uint32_t)image->height,
        (uint32_t)image->xoffset,
        (uint32_t)image->byte_order,
        (uint32_t)image->bitmap_unit,
        (uint32_t)image->bitmap_bit_order,
        (uint32_t)image->bitmap_pad,
        (uint32_t)image->bits_per_pixel,
        (uint32_t)image->bytes_per_line,
        (uint32_t)visual->class,
        (uint32_t)image->red_mask,
        (uint32_t)image->green_mask,
        (uint32_t)image->blue_mask,
        (uint32_t)visual->bits_per_rgb,
        (uint32_t)visual->map_entries,
        0, /* no colour map entries follow: the masks give the colours */
        (uint32_t)image->width,
        (uint32_t)image->height,
        (uint32_t)x,
        (uint32_t)y,
        0,
    };
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i)
        put32(header + 4 * i, fields[i]);
    const size_t bytes = (size_t)image->bytes_per_line * (size_t)image->height;
    const int written = fwrite(header, sizeof(header), 1, stdout) == 1 && fwrite(name, sizeof(name), 1, stdout) == 1
                        && fwrite(image->data, 1, bytes, stdout) == bytes;
    XDestroyImage(image);
    XCloseDisplay(display);
    if (!written || fflush(stdout) != 0) {
        fprintf(stderr, "screen_grab: the dump cannot be written\n");
        return 1;
    }
    return 0;
}
