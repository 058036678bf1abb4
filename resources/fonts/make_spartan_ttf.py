#!/usr/bin/python3
"""Converts Debian's League Spartan Medium (CFF outlines) into the TrueType font the editor embeds.

    /usr/bin/python3 resources/fonts/make_spartan_ttf.py \
        /usr/share/fonts/opentype/league-spartan/LeagueSpartan-Medium.otf \
        resources/fonts/spartan_medium.ttf

Needs the packages fonts-league-spartan and python3-fonttools (scripts/install-deps.sh). The font
is cut down to the Latin characters the editor can show, and its cubic outlines become quadratic
ones, which is what a TrueType glyf table holds.
"""
import sys

from fontTools import subset
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable

# Basic Latin, Latin-1 Supplement, dashes, quotes, the ellipsis and the minus sign.
UNICODES = "U+0020-007E,U+00A0-00FF,U+2013-2014,U+2018-201D,U+2026,U+2212"
MAX_ERROR_UNITS = 1.0  # of 2000 units per em


def subset_font(font):
    options = subset.Options()
    options.layout_features = ["kern", "liga"]
    options.name_IDs = ["*"]
    options.notdef_outline = True
    options.glyph_names = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=subset.parse_unicodes(UNICODES))
    subsetter.subset(font)


def to_truetype(font):
    order = font.getGlyphOrder()
    glyph_set = font.getGlyphSet()
    glyphs = {}
    for name in order:
        pen = TTGlyphPen(glyph_set)
        glyph_set[name].draw(Cu2QuPen(pen, MAX_ERROR_UNITS, reverse_direction=True))
        glyphs[name] = pen.glyph()

    font["loca"] = newTable("loca")
    font["glyf"] = glyf = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = glyphs
    del font["CFF "]
    if "VORG" in font:
        del font["VORG"]
    glyf.compile(font)

    hmtx = font["hmtx"]
    for name, glyph in glyf.glyphs.items():
        width = hmtx[name][0]
        hmtx[name] = (width, getattr(glyph, "xMin", 0))

    font["maxp"] = maxp = newTable("maxp")
    maxp.tableVersion = 0x00010000
    maxp.maxZones = 1
    maxp.maxTwilightPoints = 0
    maxp.maxStorage = 0
    maxp.maxFunctionDefs = 0
    maxp.maxInstructionDefs = 0
    maxp.maxStackElements = 0
    maxp.maxSizeOfInstructions = 0
    maxp.maxComponentElements = max(
        len(g.components if hasattr(g, "components") else []) for g in glyf.glyphs.values())
    maxp.maxComponentDepth = 0
    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = order
    font["head"].indexToLocFormat = 0
    font.sfntVersion = "\000\001\000\000"


def main(source, target):
    font = TTFont(source)
    if font.sfntVersion != "OTTO" or "CFF " not in font:
        sys.exit(source + ": not a font with CFF outlines")
    subset_font(font)
    to_truetype(font)
    font.save(target)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make_spartan_ttf.py SOURCE.otf TARGET.ttf")
    main(sys.argv[1], sys.argv[2])
