#!/usr/bin/env python3
"""Draws the program icon (sermelique.ico): the product symbol, a white trace ending in a teal dot,
on the brand-blue rounded square of the home screen's logo tile, at 16, 32 and 48 pixels.

Plain Python without image libraries, so that the icon can be drawn again on any machine:
    python3 src/host/windows/resources/make_icon.py src/host/windows/resources/sermelique.ico
"""
import math
import struct
import sys

BRAND = (0x24, 0x30, 0x6B)
TRACE = (0xFF, 0xFF, 0xFF)
DOT = (0x5E, 0xEA, 0xD4)
# The symbol's trace and dot in its own 48-unit box; the tile draws it inset by 7/44 of its side.
TRACE_POINTS = [(6, 26), (13, 26), (17, 15), (23, 35), (28, 19), (31, 26), (42, 26)]
TRACE_WIDTH = 3.6
DOT_CENTRE, DOT_RADIUS = (42, 26), 3.0
SAMPLES = 4  # per pixel side, for smooth edges


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def inside_rounded_square(x, y, side, radius):
    cx = min(max(x, radius), side - radius)
    cy = min(max(y, radius), side - radius)
    return math.hypot(x - cx, y - cy) <= radius


def colour_at(x, y, side):
    """The colour and coverage of one sample point in an icon of the given side."""
    if not inside_rounded_square(x, y, side, side * 13 / 44):
        return None
    # Symbol coordinates: the tile's 30/44 inner box maps the symbol's 48 units.
    inset, inner = side * 7 / 44, side * 30 / 44
    sx, sy = (x - inset) * 48 / inner, (y - inset) * 48 / inner
    if math.hypot(sx - DOT_CENTRE[0], sy - DOT_CENTRE[1]) <= DOT_RADIUS:
        return DOT
    for (ax, ay), (bx, by) in zip(TRACE_POINTS, TRACE_POINTS[1:]):
        if segment_distance(sx, sy, ax, ay, bx, by) <= TRACE_WIDTH / 2:
            return TRACE
    return BRAND


def draw(side):
    """Rows bottom-up of BGRA pixels, as a DIB stores them."""
    rows = []
    for row in range(side - 1, -1, -1):
        pixels = bytearray()
        for column in range(side):
            totals, covered = [0, 0, 0], 0
            for i in range(SAMPLES):
                for j in range(SAMPLES):
                    c = colour_at(column + (i + 0.5) / SAMPLES, row + (j + 0.5) / SAMPLES, side)
                    if c is not None:
                        covered += 1
                        for k in range(3):
                            totals[k] += c[k]
            if covered == 0:
                pixels += bytes(4)
            else:
                r, g, b = (round(t / covered) for t in totals)
                pixels += bytes((b, g, r, round(255 * covered / SAMPLES ** 2)))
        rows.append(bytes(pixels))
    return rows


def dib(side):
    rows = draw(side)
    header = struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    mask_row = bytes(((side + 31) // 32) * 4)  # the alpha channel decides; the mask is clear
    return header + b"".join(rows) + mask_row * side


def main(path):
    sides = [16, 32, 48]
    images = [dib(side) for side in sides]
    out = struct.pack("<HHH", 0, 1, len(sides))
    offset = 6 + 16 * len(sides)
    for side, image in zip(sides, images):
        out += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
