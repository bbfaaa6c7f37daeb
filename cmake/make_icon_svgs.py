#!/usr/bin/env python3
"""Writes the C++ source of the viewer's icon table: 50 SVG documents of our own, each one glyph of
the Font Awesome SVG font (Debian's fonts-font-awesome) placed on a 64 x 64 canvas in a colour of
its own. Usage: make_icon_svgs.py <font.svg> <output.cpp>"""

import re
import sys

# Slot: (code point, fill colour, group). Slots the panels use: 4 copy; 26/27 locked on/off;
# 28/29 drawn on/off; 32 remove; 38/39 colour on/off; 44/45 thumbnails on/off; 48/49 labels on/off.
ON = "#303030"
OFF = "#a8a8a8"
ICONS = [
    (0xF1B2, ON, 0),   # 0 cube
    (0xF1B3, ON, 0),   # 1 cubes
    (0xF013, ON, 0),   # 2 cog
    (0xF07C, ON, 1),   # 3 folder open
    (0xF0C5, ON, 1),   # 4 copy
    (0xF05A, "#1e78d2", 5),  # 5 information
    (0xF245, ON, 3),   # 6 pointer
    (0xF247, ON, 3),   # 7 group
    (0xF125, ON, 3),   # 8 crop
    (0xF0C4, ON, 3),   # 9 cut
    (0xF047, ON, 3),   # 10 move
    (0xF021, ON, 3),   # 11 rotate
    (0xF065, ON, 3),   # 12 expand
    (0xF066, ON, 3),   # 13 compress
    (0xF0B0, ON, 3),   # 14 filter
    (0xF0D0, ON, 3),   # 15 magic
    (0xF1FC, ON, 3),   # 16 brush
    (0xF12D, ON, 3),   # 17 eraser
    (0xF00E, ON, 2),   # 18 zoom in
    (0xF010, ON, 2),   # 19 zoom out
    (0xF05B, ON, 2),   # 20 crosshairs
    (0xF0B2, ON, 2),   # 21 fit
    (0xF015, ON, 2),   # 22 home
    (0xF067, ON, 1),   # 23 add
    (0xF068, ON, 1),   # 24 subtract
    (0xF00C, ON, 1),   # 25 check
    (0xF023, ON, 1),   # 26 locked (on)
    (0xF09C, OFF, 1),  # 27 unlocked (off)
    (0xF06E, ON, 1),   # 28 drawn (on)
    (0xF070, OFF, 1),  # 29 hidden (off)
    (0xF005, "#e0a000", 1),  # 30 star
    (0xF006, OFF, 1),  # 31 star outline
    (0xF1F8, "#b02828", 1),  # 32 remove row
    (0xF030, ON, 2),   # 33 camera
    (0xF03D, ON, 2),   # 34 video
    (0xF02E, ON, 2),   # 35 bookmark
    (0xF097, OFF, 2),  # 36 bookmark outline
    (0xF00B, ON, 2),   # 37 list
    (0xF043, "#1e78d2", 1),  # 38 colour (on)
    (0xF043, OFF, 1),  # 39 colour (off)
    (0xF201, ON, 2),   # 40 line chart
    (0xF1FE, ON, 2),   # 41 area chart
    (0xF080, ON, 2),   # 42 bar chart
    (0xF200, ON, 2),   # 43 pie chart
    (0xF03E, ON, 1),   # 44 thumbnails (on)
    (0xF03E, OFF, 1),  # 45 thumbnails (off)
    (0xF0E2, ON, 3),   # 46 undo
    (0xF01E, ON, 3),   # 47 redo
    (0xF02B, ON, 1),   # 48 labels (on)
    (0xF02B, OFF, 1),  # 49 labels (off)
]

CANVAS = 64
PADDING = 4


def read_glyphs(path):
    text = open(path, encoding="utf-8").read()
    face = re.search(r"<font-face([^>]*)>", text, re.S)
    ascent = float(re.search(r'ascent="([-0-9.]+)"', face.group(1)).group(1))
    descent = float(re.search(r'descent="([-0-9.]+)"', face.group(1)).group(1))
    default_advance = float(re.search(r'<font[^>]*horiz-adv-x="([0-9.]+)"', text).group(1))
    glyphs = {}
    for m in re.finditer(r"<glyph\b([^>]*?)/>", text, re.S):
        attributes = dict(re.findall(r'([a-z-]+)="([^"]*)"', m.group(1)))
        code = attributes.get("unicode", "")
        found = re.fullmatch(r"&#x([0-9a-fA-F]+);", code)
        if not found or "d" not in attributes:
            continue
        advance = float(attributes.get("horiz-adv-x", default_advance))
        glyphs[int(found.group(1), 16)] = (advance, " ".join(attributes["d"].split()))
    return ascent, descent, glyphs


def svg_document(ascent, descent, advance, path, colour):
    # Font units run upwards from the baseline; the canvas runs downwards from its top.
    height = ascent - descent
    scale = (CANVAS - 2 * PADDING) / max(advance, height)
    x0 = CANVAS / 2 - advance / 2 * scale
    y0 = CANVAS / 2 + (ascent + descent) / 2 * scale
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{CANVAS}" height="{CANVAS}" '
        f'viewBox="0 0 {CANVAS} {CANVAS}">\n'
        f'<path transform="translate({x0:.4f} {y0:.4f}) scale({scale:.6f} {-scale:.6f})" '
        f'fill="{colour}" d="{path}"/>\n'
        "</svg>\n"
    )


def cxx_string(text):
    out = []
    for line in text.splitlines(keepends=True):
        escaped = line.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
        out.append(f'    "{escaped}"')
    return "\n".join(out)


def main():
    font, output = sys.argv[1], sys.argv[2]
    ascent, descent, glyphs = read_glyphs(font)
    parts = [
        "// Generated at build time by cmake/make_icon_svgs.py from the Font Awesome SVG font.",
        '#include "viewer/icons.h"',
        "",
        "namespace LMX {",
        "",
        "namespace {",
    ]
    for slot, (code, colour, group) in enumerate(ICONS):
        if code not in glyphs:
            sys.exit(f"make_icon_svgs: the font has no glyph U+{code:04X} (slot {slot})")
        advance, path = glyphs[code]
        parts.append(f"constexpr char kIcon{slot}[] =\n{cxx_string(svg_document(ascent, descent, advance, path, colour))};")
    parts.append("}  // namespace")
    parts.append("")
    parts.append("extern const SvgIcon kSvgIconData[kIconCount];")
    parts.append("const SvgIcon kSvgIconData[kIconCount] = {")
    for slot, (_, _, group) in enumerate(ICONS):
        parts.append(f"    {{kIcon{slot}, int32_t(sizeof kIcon{slot} - 1), {group}}},")
    parts.append("};")
    parts.append("")
    parts.append("}  // namespace LMX")
    if len(ICONS) != 50:
        sys.exit("make_icon_svgs: the table must hold 50 icons")
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
