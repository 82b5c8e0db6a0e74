#!/usr/bin/python3
"""Draws the count badges of item drags.

Writes into the folder of this script, each 52 by 52 pixels (the drag
image scales them to 26 by 26 points, so they stay sharp at twice the
density):
- dragBadge1-2.png: a red disc with a white rim, for counts of up to two
  digits;
- dragBadge3.png, dragBadge4.png, dragBadge5.png: the same badge for three,
  four and five or more digits, its red a little darker each time, so a
  larger drag reads as heavier at a glance.
The number itself is drawn over the badge by the program. Run it again
after changing a drawing; the PNGs are committed.
"""

import os

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = 52
# Drawn four times larger and scaled down for smooth edges.
OVERSAMPLE = 4
BADGES = {
    "dragBadge1-2": (224, 36, 36),
    "dragBadge3": (204, 30, 30),
    "dragBadge4": (184, 24, 24),
    "dragBadge5": (164, 18, 18),
}


def badge(red):
    big = SIZE * OVERSAMPLE
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    # A soft shadow below, the white rim, then the coloured disc.
    shadow = 2 * OVERSAMPLE
    draw.ellipse((shadow, 2 * shadow, big - shadow, big), fill=(0, 0, 0, 70))
    draw.ellipse((0, 0, big - 2 * shadow, big - 2 * shadow), fill=(255, 255, 255, 255))
    rim = 4 * OVERSAMPLE
    draw.ellipse((rim, rim, big - 2 * shadow - rim, big - 2 * shadow - rim), fill=red + (255,))
    # A lighter upper half gives the disc its gloss.
    gloss = tuple(min(255, c + 40) for c in red) + (255,)
    draw.chord((rim, rim, big - 2 * shadow - rim, big - 2 * shadow - rim), 180, 360, fill=gloss)
    return image.resize((SIZE, SIZE), Image.LANCZOS)


def main():
    for name, red in BADGES.items():
        badge(red).save(os.path.join(HERE, name + ".png"), optimize=True)


if __name__ == "__main__":
    main()
