#!/usr/bin/env python3
"""Draws the two built-in cursors of the remote view and prints them as
Base64 PNG texts (the default disc, then the forbidden sign), to paste into
src/session/cursor_art.cpp. Standard library only."""
import base64
import math
import struct
import zlib

SIZE = 32


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(color_type, rows, extra=b""):
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, color_type, 0, 0, 0)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def default_disc():
    """A translucent blue disc of 16 pixels across with a darker rim and a
    centre dot; colour (0, 133, 255), mostly at 40 % opacity."""
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            d = math.hypot(x + 0.5 - 16, y + 0.5 - 16)
            if d <= 1.6:
                px = (0, 80, 170, 235)
            elif d <= 6.8:
                px = (0, 133, 255, 102)
            elif d <= 8.0:
                px = (0, 95, 200, 210)
            else:
                px = (0, 0, 0, 0)
            row.extend(px)
        rows.append(row)
    return png(6, rows)


def inside(poly, x, y):
    hit = False
    for i in range(len(poly)):
        (x1, y1), (x2, y2) = poly[i], poly[(i + 1) % len(poly)]
        if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
            hit = not hit
    return hit


def forbidden_sign():
    """A red prohibition sign (a ring and a bar from upper right to lower
    left) in the upper left, and a white arrow outlined in black whose tip
    lies near the centre. Palette: transparent, red, white, black."""
    cx, cy = 9.0, 9.0
    tip = (15, 15)
    arrow = [(0, 0), (0, 13), (3, 10), (5.5, 15), (7.5, 14), (5, 9), (9, 9)]
    arrow = [(tip[0] + ax, tip[1] + ay) for ax, ay in arrow]

    def in_arrow(x, y):
        return inside(arrow, x + 0.5, y + 0.5)

    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            index = 0
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            # Distance to the bar from upper right to lower left through the centre.
            bar = abs((x + 0.5 - cx) + (y + 0.5 - cy)) / math.sqrt(2)
            if 5.6 <= d <= 8.6 or (d < 5.6 and bar <= 1.5):
                index = 1
            if in_arrow(x, y):
                edge = any(not in_arrow(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                index = 3 if edge else 2
            row.append(index)
        rows.append(row)
    palette = bytes([0, 0, 0, 220, 30, 30, 255, 255, 255, 0, 0, 0])
    extra = chunk(b"PLTE", palette) + chunk(b"tRNS", bytes([0]))
    return png(3, rows, extra)


if __name__ == "__main__":
    print(base64.b64encode(default_disc()).decode())
    print(base64.b64encode(forbidden_sign()).decode())
