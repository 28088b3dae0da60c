#!/usr/bin/python3
"""Draws the splash picture of the display client and writes it as a PNG file.

    scripts/make-splash-picture.py src/MoxDisplayClient/SplashPicture.png

The picture is ours, drawn here by formula with nothing but the standard library, so it can be
made again on any machine: a night-blue ground that darkens downwards, a ring with three ticket
lines inside it (a kitchen order on a screen) and a thin band across. The lower left part stays a
plain dark ground, since the program writes its version and legal notice there in light blue.
The build embeds the PNG file's bytes in the executable (EmbedFile.cmake); run this script again
only to change the picture, and commit both.
"""

import math
import struct
import sys
import zlib

WIDTH = 480
HEIGHT = 320

GROUND_TOP = (22, 52, 92)
GROUND_BOTTOM = (6, 14, 30)
ACCENT = (153, 204, 255)
BAND = (30, 100, 174)


def mix(a, b, t):
    """Colour a moved towards b by t (0..1), each channel rounded."""
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def coverage(distance):
    """Share of a pixel covered by a shape whose edge lies `distance` pixels away (inside < 0)."""
    return min(1.0, max(0.0, 0.5 - distance))


def pixel(x, y):
    cx, cy = x + 0.5, y + 0.5
    colour = mix(GROUND_TOP, GROUND_BOTTOM, cy / HEIGHT)

    # The band: a horizontal stripe two thirds down, fading out towards both sides.
    band_top, band_bottom = 196.0, 204.0
    band = coverage(max(band_top - cy, cy - band_bottom))
    band *= 1.0 - abs(cx - WIDTH / 2) / (WIDTH / 2)
    colour = mix(colour, BAND, band)

    # The ring around the ticket.
    ring_x, ring_y, radius, half_width = 240.0, 104.0, 70.0, 5.0
    distance = math.hypot(cx - ring_x, cy - ring_y)
    colour = mix(colour, ACCENT, coverage(abs(distance - radius) - half_width))

    # Three ticket lines of falling length, left-aligned inside the ring, with round ends.
    for index, length in enumerate((76.0, 60.0, 40.0)):
        line_y = 80.0 + index * 24.0
        left, right = 202.0, 202.0 + length
        nearest_x = min(max(cx, left), right)
        reach = math.hypot(cx - nearest_x, cy - line_y)
        colour = mix(colour, ACCENT, coverage(reach - 4.0))
    return colour


def png_bytes():
    rows = bytearray()
    for y in range(HEIGHT):
        rows.append(0)  # filter type None
        for x in range(WIDTH):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)  # 8-bit RGB, no interlace
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-splash-picture.py OUTPUT.png")
    with open(sys.argv[1], "wb") as out:
        out.write(png_bytes())


if __name__ == "__main__":
    main()
