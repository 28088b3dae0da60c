#!/usr/bin/python3
"""Writes the small fixture fonts of the font tests (run by hand; the outputs are committed).

Every glyph is a plain rectangle, so a test can compute where its ink must land from the numbers
below. Units per em are 1000.

  MoxFixture-Regular.ttf    family "Mox Fixture" (German name "Mox Vorlage"), weight 400, with a
                            "liga" ligature f+i and a "kern" pair A+W, both of which GDI leaves out
  MoxFixture-Bold.ttf       the same family at weight 700, wider glyphs
  MoxFixtureV2-Regular.ttf  "Mox Fixture" Regular again with a wider A: a replaced file
  MoxDevice-Regular.ttf     a family name of 42 characters, VDMX heights and hdmx widths that
                            differ from the scaled outline figures
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.misc.timeTools import timestampFromString
from fontTools.ttLib import newTable

UPEM = 1000

# name: (advance, (xMin, yMin, xMax, yMax)) of the regular faces
GLYPHS = {
    ".notdef": (500, (50, 0, 450, 700)),
    "space": (250, None),
    "A": (600, (100, 0, 500, 700)),
    "B": (500, (50, -100, 450, 600)),
    "I": (300, (100, 0, 200, 700)),
    "W": (900, (50, 0, 850, 700)),
    "f": (300, (50, 0, 250, 700)),
    "i": (250, (50, 0, 200, 500)),
    "f_i": (520, (50, 0, 470, 700)),
}
CMAP = {0x20: "space", 0x41: "A", 0x42: "B", 0x49: "I", 0x57: "W", 0x66: "f", 0x69: "i"}
FEATURES = """
languagesystem DFLT dflt;
languagesystem latn dflt;
feature liga { sub f i by f_i; } liga;
feature kern { pos A W -200; } kern;
"""


def rectangle(box):
    pen = TTGlyphPen(None)
    if box is not None:
        x0, y0, x1, y1 = box
        pen.moveTo((x0, y0))
        pen.lineTo((x0, y1))
        pen.lineTo((x1, y1))
        pen.lineTo((x1, y0))
        pen.closePath()
    return pen.glyph()


def build(path, family, style, weight, glyphs, names_extra=(), device=False):
    order = list(glyphs)
    fb = FontBuilder(UPEM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(CMAP)
    fb.setupGlyf({name: rectangle(box) for name, (_, box) in glyphs.items()})
    metrics = {}
    for name, (advance, box) in glyphs.items():
        metrics[name] = (advance, box[0] if box else 0)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200, lineGap=100)
    fb.setupNameTable({"familyName": family, "styleName": style,
                       "fullName": f"{family} {style}", "psName": (family + "-" + style).replace(" ", "")})
    for name_id, text, lang in names_extra:
        fb.font["name"].setName(text, name_id, 3, 1, lang)
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, sTypoLineGap=100, usWinAscent=800,
                usWinDescent=200, xAvgCharWidth=500, usWeightClass=weight,
                yStrikeoutPosition=300, yStrikeoutSize=50, fsSelection=0x20 if weight >= 700 else 0x40,
                ulCodePageRange1=1, usFirstCharIndex=0x20, usLastCharIndex=0x69, usDefaultChar=0,
                usBreakChar=0x20)
    fb.setupPost(underlinePosition=-100, underlineThickness=50)
    # A fixed date keeps the files the same from one run of this script to the next.
    stamp = timestampFromString("Mon Jan  1 00:00:00 2024")
    fb.setupHead(unitsPerEm=UPEM, macStyle=1 if weight >= 700 else 0, created=stamp, modified=stamp)
    addOpenTypeFeaturesFromString(fb.font, FEATURES)
    if device:
        vdmx = newTable("VDMX")
        vdmx.version = 1
        vdmx.ratRanges = [{"bCharSet": 1, "xRatio": 1, "yStartRatio": 1, "yEndRatio": 1, "groupIndex": 0}]
        # Two pixels more above and one more below than the scaled OS/2 figures.
        vdmx.groups = [{ppem: (round(0.8 * ppem) + 2, -(round(0.2 * ppem) + 1)) for ppem in range(8, 41)}]
        vdmx.numRecs = 1
        vdmx.numRatios = 1
        fb.font["VDMX"] = vdmx
        hdmx = newTable("hdmx")
        # At 10 and 20 pixels every glyph is one pixel wider than its scaled advance.
        hdmx.hdmx = {ppem: {name: (advance * ppem + UPEM // 2) // UPEM + 1 for name, (advance, _) in glyphs.items()}
                     for ppem in (10, 20)}
        fb.font["hdmx"] = hdmx
    fb.save(path)


def main():
    out = os.path.dirname(os.path.abspath(sys.argv[0]))
    german = ((1, "Mox Vorlage", 0x407),)
    build(os.path.join(out, "MoxFixture-Regular.ttf"), "Mox Fixture", "Regular", 400, GLYPHS, german)
    bold = {name: (advance + 100, box) for name, (advance, box) in GLYPHS.items()}
    build(os.path.join(out, "MoxFixture-Bold.ttf"), "Mox Fixture", "Bold", 700, bold, german)
    wider = dict(GLYPHS)
    wider["A"] = (800, (100, 0, 700, 700))
    build(os.path.join(out, "MoxFixtureV2-Regular.ttf"), "Mox Fixture", "Regular", 400, wider, german)
    build(os.path.join(out, "MoxDevice-Regular.ttf"), "Mox Device Metrics With A Long Family Name", "Regular",
          400, GLYPHS, device=True)


if __name__ == "__main__":
    main()
