#!/usr/bin/python3
"""Draws the cover templates of the shelf's physical formats.

Reads templates.json beside this script and writes one PNG per template
into the same folder. A template is drawn over the cover art: it is
transparent where the art shows through, and its frame, bands and gloss
sit on top. Run it again after changing the table; the PNGs are committed.
"""

import json
import os
import sys

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))


def window_of(name, size, formats):
    """The art's window in top-left pixel coordinates (left, top, right, bottom),
    from the first format that gives this template explicit bounds."""
    width, height = size
    for fmt in formats:
        if fmt["template"] != name:
            continue
        x, y, w, h = fmt["bounds"]
        if w == 0 and h == 0:
            continue
        top = height - y - h
        return (int(x), int(round(top)), int(round(x + w)), int(round(top + h)))
    return (0, 0, width, height)


def check_bounds(name, size, formats):
    width, height = size
    for fmt in formats:
        if fmt["template"] != name:
            continue
        x, y, w, h = fmt["bounds"]
        if x < 0 or y < 0 or x + w > width or y + h > height:
            sys.exit("format %s: bounds %r fall outside the %dx%d template %s"
                     % (fmt["number"], fmt["bounds"], width, height, name))


def gloss(image, box, strength):
    """A soft light falling from the top left over `box`."""
    left, top, right, bottom = box
    layer = Image.new("RGBA", image.size, (0, 0, 0, 0))
    draw = ImageDraw.Draw(layer)
    span = max(1, bottom - top)
    for row in range(top, top + span // 2):
        alpha = int(strength * (1.0 - (row - top) / (span / 2.0)))
        draw.line([(left, row), (right - 1, row)], fill=(255, 255, 255, alpha))
    return Image.alpha_composite(image, layer)


def draw_book(spec, size, window):
    image = Image.new("RGBA", size, (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    width, height = size
    spine = max(2, int(width * spec["spine"]))
    for column in range(spine):
        alpha = int(120 * (1.0 - column / spine))
        draw.line([(column, 0), (column, height - 1)], fill=(0, 0, 0, alpha))
    if spec.get("groove"):
        draw.line([(spine + 1, 0), (spine + 1, height - 1)], fill=(0, 0, 0, 70))
        draw.line([(spine + 2, 0), (spine + 2, height - 1)], fill=(255, 255, 255, 60))
    else:
        draw.line([(spine, 0), (spine, height - 1)], fill=(255, 255, 255, 45))
    draw.rectangle([0, 0, width - 1, height - 1], outline=(0, 0, 0, 110))
    return gloss(image, (0, 0, width, height), 28)


def draw_case(spec, size, window):
    width, height = size
    colour = tuple(spec["colour"])
    image = Image.new("RGBA", size, (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle([0, 0, width - 1, height - 1], radius=spec.get("radius", 0), fill=colour + (255,))
    left, top, right, bottom = window
    draw.rectangle([left, top, right - 1, bottom - 1], fill=(0, 0, 0, 0))
    band = spec.get("band", 0)
    if band:
        draw.rounded_rectangle([0, 0, width - 1, band], radius=spec.get("radius", 0), fill=colour + (255,))
        draw.line([(0, band), (width - 1, band)], fill=(255, 255, 255, 90))
        # A plain stripe where the platform's name would be printed.
        shade = (255, 255, 255, 150) if sum(colour) < 400 else (0, 0, 0, 110)
        draw.rectangle([width // 3, band // 3, 2 * width // 3, 2 * band // 3], fill=shade)
    draw.rounded_rectangle([0, 0, width - 1, height - 1], radius=spec.get("radius", 0), outline=(0, 0, 0, 160))
    draw.line([(1, 1), (1, height - 2)], fill=(255, 255, 255, 50))
    return gloss(image, (left, max(top, band + 1), right, bottom), 36)


def draw_jewel(spec, size, window):
    width, height = size
    colour = tuple(spec["colour"])
    image = Image.new("RGBA", size, colour + (150,))
    draw = ImageDraw.Draw(image)
    left, top, right, bottom = window
    draw.rectangle([left, top, right - 1, bottom - 1], fill=(0, 0, 0, 0))
    draw.rectangle([0, 0, left - 1, height - 1], fill=(90, 94, 100, 230))
    for column in range(3, left - 2, 4):
        draw.line([(column, 2), (column, height - 3)], fill=(200, 204, 210, 200))
    draw.rectangle([0, 0, width - 1, height - 1], outline=(40, 40, 44, 180))
    image = gloss(image, (left, top, right, bottom), 45)
    # The clear lid's diagonal reflection.
    layer = Image.new("RGBA", size, (0, 0, 0, 0))
    ImageDraw.Draw(layer).polygon([(left + 30, top), (left + 70, top), (left + 10, bottom), (left, bottom), (left, top + 60)],
                                  fill=(255, 255, 255, 22))
    return Image.alpha_composite(image, layer)


def draw_sleeve(spec, size, window):
    width, height = size
    image = Image.new("RGBA", size, (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rectangle([0, 0, width - 1, height - 1], outline=(0, 0, 0, 120))
    draw.rectangle([1, 1, width - 2, height - 2], outline=(255, 255, 255, 50))
    layer = Image.new("RGBA", size, (0, 0, 0, 0))
    ImageDraw.Draw(layer).polygon([(0, height // 3), (width // 3, 0), (width // 2, 0), (0, height // 2)],
                                  fill=(255, 255, 255, 20))
    return Image.alpha_composite(image, layer)


def draw_polaroid(spec, size, window):
    width, height = size
    colour = tuple(spec["colour"])
    image = Image.new("RGBA", size, colour + (255,))
    draw = ImageDraw.Draw(image)
    left, top, right, bottom = window
    draw.rectangle([left - 1, top - 1, right, bottom], fill=(200, 200, 195, 255))
    draw.rectangle([left, top, right - 1, bottom - 1], fill=(0, 0, 0, 0))
    draw.rectangle([0, 0, width - 1, height - 1], outline=(170, 170, 165, 255))
    return image


def draw_box(spec, size, window):
    width, height = size
    colour = tuple(spec["colour"])
    image = Image.new("RGBA", size, (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    radius = spec.get("radius", 0)
    draw.rounded_rectangle([0, 0, width - 1, height - 1], radius=radius, outline=colour + (255,), width=3)
    flap = height // 12
    draw.line([(3, flap), (width - 4, flap)], fill=colour + (150,), width=2)
    draw.rectangle([width // 2 - 12, 0, width // 2 + 12, flap * 2], fill=(200, 180, 130, 110))
    return gloss(image, (0, 0, width, height), 20)


STYLES = {
    "book": draw_book,
    "case": draw_case,
    "jewel": draw_jewel,
    "sleeve": draw_sleeve,
    "polaroid": draw_polaroid,
    "box": draw_box,
}


def main():
    with open(os.path.join(HERE, "templates.json"), encoding="utf-8") as handle:
        table = json.load(handle)
    formats = table["formats"]
    for fmt in formats:
        if fmt["template"] is not None and fmt["template"] not in table["templates"]:
            sys.exit("format %s names the unknown template %s" % (fmt["number"], fmt["template"]))
    for name, spec in sorted(table["templates"].items()):
        size = tuple(spec["size"])
        check_bounds(name, size, formats)
        window = window_of(name, size, formats)
        image = STYLES[spec["style"]](spec, size, window)
        path = os.path.join(HERE, name + ".png")
        image.save(path, "PNG", optimize=True, dpi=(spec["dpi"], spec["dpi"]))
        print("%-14s %4dx%-4d %6d bytes" % (name, size[0], size[1], os.path.getsize(path)))


if __name__ == "__main__":
    main()
