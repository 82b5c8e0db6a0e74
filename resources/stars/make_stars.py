#!/usr/bin/python3
"""Draws the stars of the rating indicators.

Writes into the folder of this script, for each size word ("Small", 13
pixels; "Large", 17 pixels):
- rating<Size>BlueStar.png, rating<Size>PurpleStar.png: a full star;
- rating<Size>HalfBlueStar.png, rating<Size>HalfPurpleStar.png: the left
  half filled, the right half an outline;
- rating<Size>EmptyStar.png: the outline alone.
Each picture is one star cell: stars are placed side by side, one cell
apart. Run it again after changing a drawing; the PNGs are committed.
"""

import math
import os

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
# Drawn four times larger and scaled down for smooth edges.
OVERSAMPLE = 4
COLOURS = {
    "Blue": ((70, 120, 215, 255), (40, 80, 170, 255)),
    "Purple": ((150, 80, 200, 255), (105, 45, 150, 255)),
}
EMPTY_OUTLINE = (150, 150, 150, 255)


def star_points(size):
    # Five points, the first straight up; the inner radius is 0.4 of the outer.
    centre = size / 2.0
    outer = size * 0.47
    inner = outer * 0.42
    points = []
    for i in range(10):
        radius = outer if i % 2 == 0 else inner
        angle = -math.pi / 2 + i * math.pi / 5
        points.append((centre + radius * math.cos(angle), centre + 0.04 * size + radius * math.sin(angle)))
    return points


def draw(pixels, fill, outline, half):
    size = pixels * OVERSAMPLE
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    points = star_points(size)
    if fill is not None:
        filled = Image.new("RGBA", (size, size), (0, 0, 0, 0))
        ImageDraw.Draw(filled).polygon(points, fill=fill)
        if half:
            # Keep the left half of the filled star only.
            mask = Image.new("L", (size, size), 0)
            ImageDraw.Draw(mask).rectangle((0, 0, size // 2 - 1, size), fill=255)
            image.paste(filled, (0, 0), mask)
        else:
            image = filled
    ImageDraw.Draw(image).line(points + [points[0]], fill=outline, width=OVERSAMPLE, joint="curve")
    return image.resize((pixels, pixels), Image.LANCZOS)


def main():
    for size_word, pixels in (("Small", 13), ("Large", 17)):
        for colour_word, (fill, outline) in COLOURS.items():
            draw(pixels, fill, outline, False).save(
                os.path.join(HERE, "rating%s%sStar.png" % (size_word, colour_word)), optimize=True)
            draw(pixels, fill, outline, True).save(
                os.path.join(HERE, "rating%sHalf%sStar.png" % (size_word, colour_word)), optimize=True)
        draw(pixels, None, EMPTY_OUTLINE, False).save(
            os.path.join(HERE, "rating%sEmptyStar.png" % size_word), optimize=True)


if __name__ == "__main__":
    main()
