#!/usr/bin/python3
"""Draws the main window's icon of the display client and writes it as a PNG file.

    scripts/make-icon-picture.py src/MoxDisplayClient/MainWindowIcon.png

Like the splash picture (make-splash-picture.py) it is ours, drawn here by formula with nothing but
the standard library: the splash's ring with its three ticket lines, light blue on a night-blue
rounded square, with a transparent ground around the square. The build embeds the PNG file's
bytes in the executable (EmbedFile.cmake); run this script again only to change the icon, and
commit both.
"""

import math
import struct
import sys
import zlib

SIZE = 48

GROUND_TOP = (22, 52, 92)
GROUND_BOTTOM = (6, 14, 30)
ACCENT = (153, 204, 255)


def mix(a, b, t):
    """Colour a moved towards b by t (0..1), each channel rounded."""
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def coverage(distance):
    """Share of a pixel covered by a shape whose edge lies `distance` pixels away (inside < 0)."""
    return min(1.0, max(0.0, 0.5 - distance))


def rounded_square_distance(cx, cy, inset, radius):
    """Signed distance from the point to a square inset from the picture's edges, corners rounded."""
    half = SIZE / 2 - inset - radius
    dx = max(abs(cx - SIZE / 2) - half, 0.0)
    dy = max(abs(cy - SIZE / 2) - half, 0.0)
    outside = math.hypot(dx, dy)
    inside = min(max(abs(cx - SIZE / 2) - half, abs(cy - SIZE / 2) - half), 0.0)
    return outside + inside - radius


def pixel(x, y):
    cx, cy = x + 0.5, y + 0.5
    colour = mix(GROUND_TOP, GROUND_BOTTOM, cy / SIZE)
    alpha = coverage(rounded_square_distance(cx, cy, 1.0, 8.0))

    # The ring, scaled from the splash picture's.
    centre, radius, half_width = SIZE / 2, 16.0, 2.0
    distance = math.hypot(cx - centre, cy - centre)
    colour = mix(colour, ACCENT, coverage(abs(distance - radius) - half_width))

    # Three ticket lines of falling length inside the ring, with round ends.
    for index, length in enumerate((17.0, 13.0, 8.0)):
        line_y = 18.0 + index * 6.0
        left, right = 15.5, 15.5 + length
        nearest_x = min(max(cx, left), right)
        reach = math.hypot(cx - nearest_x, cy - line_y)
        colour = mix(colour, ACCENT, coverage(reach - 1.5))
    return colour + (int(round(alpha * 255)),)


def png_bytes():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # filter type None
        for x in range(SIZE):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-icon-picture.py OUTPUT.png")
    with open(sys.argv[1], "wb") as out:
        out.write(png_bytes())


if __name__ == "__main__":
    main()
