"""Pixels of an X window dump (xwd -root), for the scripts that look at screen grabs."""
import struct


def load(path):
    """Answers pixel(x, y) -> (r, g, b) of the 24/32-bit dump at path."""
    data = open(path, 'rb').read()
    f = struct.unpack('>25I', data[:100])
    header, order, bpp, bpl, ncolors = f[0], f[7], f[11] // 8, f[12], f[19]
    masks = f[14:17]
    start = header + 12 * ncolors

    def pixel(x, y):
        p = start + y * bpl + x * bpp
        v = int.from_bytes(data[p:p + bpp], 'little' if order == 0 else 'big')
        return tuple((v & m) >> ((m & -m).bit_length() - 1) for m in masks)
    return pixel
