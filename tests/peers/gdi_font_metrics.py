#!/usr/bin/python3
"""GDI's text metrics of a TrueType face, computed from its tables with fontTools: the font
tests' independent reader (tests/FontMetricsPeer_test.cpp).

Rules (96 DPI): ppem = -lfHeight for a character height; for a cell height the largest VDMX size
whose cell fits, else lfHeight * unitsPerEm / (usWinAscent + usWinDescent); 1..2048. tmAscent and
tmDescent are VDMX's yMax and -yMin for the ppem, else usWinAscent and usWinDescent scaled; their
sum is tmHeight. The horizontal scale is ppem / unitsPerEm, or |lfWidth| / xAvgCharWidth for a
stretched font. Every advance is rounded on its own (hdmx when the face has a record for the ppem
and is not stretched), so a string's width is the sum of its characters' whole-pixel widths; no
kerning, no ligatures. Scaled values are rounded to the nearest pixel, halves up.

Input lines: <font file> TAB <lfHeight> TAB <lfWidth> TAB <strings as hex UTF-8, comma-separated>
Output, one line per input line:
  <tmHeight> <tmAscent> <tmDescent> <tmInternalLeading> <tmExternalLeading> <tmAveCharWidth>
  <tmMaxCharWidth> | <width of each string> | <a letter, H or else A> <its box: xMin yMin xMax
  yMax in pixels, as fractions num/den> | <full name as hex UTF-8>
"""
import math
import sys
from fractions import Fraction

from fontTools.ttLib import TTFont


def rnd(value):
    return math.floor(value + Fraction(1, 2))


def vdmx_heights(font):
    if "VDMX" not in font:
        return {}
    table = font["VDMX"]
    for ratio in table.ratRanges:
        x, y0, y1 = ratio["xRatio"], ratio["yStartRatio"], ratio["yEndRatio"]
        if (x == 0 and y0 == 0 and y1 == 0) or (y0 <= x <= y1):
            return dict(table.groups[ratio["groupIndex"]])
    return {}


def measure(path, height, width, strings):
    font = TTFont(path)
    upem = font["head"].unitsPerEm
    os2 = font["OS/2"]
    hhea = font["hhea"]
    win_a, win_d = os2.usWinAscent, os2.usWinDescent
    vdmx = vdmx_heights(font)
    if height < 0:
        ppem = -height
    elif height == 0:
        ppem = 16
    else:
        fitting = [p for p, (y_max, y_min) in vdmx.items() if y_max - y_min <= height]
        ppem = max(fitting) if fitting else rnd(Fraction(height * upem, win_a + win_d))
    ppem = min(max(ppem, 1), 2048)
    if ppem in vdmx:
        ascent, descent = vdmx[ppem][0], -vdmx[ppem][1]
    else:
        ascent, descent = rnd(Fraction(win_a * ppem, upem)), rnd(Fraction(win_d * ppem, upem))
    x_scale = Fraction(ppem, upem)
    stretched = width != 0
    if stretched:
        x_scale = Fraction(abs(width), os2.xAvgCharWidth)
        x_scale = min(max(x_scale, Fraction(1, upem)), Fraction(2048, upem))
    gap = hhea.lineGap - ((win_a + win_d) - (hhea.ascent - hhea.descent))
    external = max(0, rnd(Fraction(gap * ppem, upem)))
    metrics = [ascent + descent, ascent, descent, ascent + descent - ppem, external,
               rnd(os2.xAvgCharWidth * x_scale), rnd(hhea.advanceWidthMax * x_scale)]

    cmap = font.getBestCmap()
    hmtx = font["hmtx"]
    hdmx = font["hdmx"].hdmx.get(ppem) if ("hdmx" in font and not stretched) else None
    widths = []
    for text in strings:
        total = 0
        for ch in text:
            glyph = cmap.get(ord(ch), ".notdef")
            total += hdmx[glyph] if hdmx is not None else rnd(hmtx[glyph][0] * x_scale)
        widths.append(total)

    ink = "H" if ord("H") in cmap else "A"
    glyph = font["glyf"][cmap[ord(ink)]]
    y_scale = Fraction(ppem, upem)
    box = [glyph.xMin * x_scale, glyph.yMin * y_scale, glyph.xMax * x_scale, glyph.yMax * y_scale]
    name = font["name"].getName(4, 3, 1, 0x409) or font["name"].getName(4, 1, 0, 0)
    return "%s | %s | %s %s | %s" % (" ".join(map(str, metrics)), " ".join(map(str, widths)), ink,
                                     " ".join("%d/%d" % (v.numerator, v.denominator) for v in box),
                                     str(name).encode("utf-8").hex())


def main():
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line:
            continue
        path, height, width, strings = line.split("\t")
        texts = [bytes.fromhex(s).decode("utf-8") for s in strings.split(",") if s]
        print(measure(path, int(height), int(width), texts))


if __name__ == "__main__":
    main()
