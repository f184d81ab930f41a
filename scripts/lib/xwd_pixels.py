"""Pixels of an X window dump (xwd -root), for the scripts that look at screen grabs."""
import struct


def load(path):
    """Answers pixel(x, y) -> (r, g, b) of the 24/32-bit dump at path.

    pixel.box(x, y, w, h, step) gives the r, g, b bytes of every step-th
    pixel of every step-th row of a box, row by row: what a loop over pixel()
    would give, without a Python call per pixel (a check digests boxes of
    hundreds of thousands of pixels on every poll)."""
    data = open(path, 'rb').read()
    f = struct.unpack('>25I', data[:100])
    header, order, bpp, bpl, ncolors = f[0], f[7], f[11] // 8, f[12], f[19]
    masks = f[14:17]
    start = header + 12 * ncolors
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    byteorder = 'little' if order == 0 else 'big'

    def pixel(x, y):
        p = start + y * bpl + x * bpp
        v = int.from_bytes(data[p:p + bpp], byteorder)
        return tuple((v & m) >> s for m, s in zip(masks, shifts))

    # Where each colour's byte sits within a pixel, when each is a whole byte.
    offsets = None
    if bpp in (3, 4) and all(m == 0xff << s and s % 8 == 0 for m, s in zip(masks, shifts)):
        offsets = [s // 8 if order == 0 else bpp - 1 - s // 8 for s in shifts]

    def box(x, y, w, h, step=1):
        if offsets is None:
            return bytes(c for j in range(y, y + h, step) for i in range(x, x + w, step) for c in pixel(i, j))
        out = bytearray()
        for j in range(y, y + h, step):
            p = start + j * bpl + x * bpp
            row = data[p:p + w * bpp]
            colours = [row[o::bpp * step] for o in offsets]
            line = bytearray(3 * len(colours[0]))
            for k, colour in enumerate(colours):
                line[k::3] = colour
            out += line
        return bytes(out)

    pixel.box = box
    return pixel
