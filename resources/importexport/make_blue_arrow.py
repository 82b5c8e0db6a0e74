#!/usr/bin/python3
"""Draws blue_arrow.png: the badge laid over a receiving application's icon
in the export sheet's toolbar, saying the file goes on to that application.
A blue disc with a white ring and a white arrow pointing right, in the
lower right quarter of a clear 64 by 64 square, so that drawn over an icon
of the same size at the origin it sits in the icon's corner.
Drawn at four times the size and scaled down for smooth edges.
Run it again after changing the drawing; the PNG is committed.
"""

import os

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = 64
SCALE = 4


def main():
    big = SIZE * SCALE
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    # The disc: the lower right quarter and a little more.
    left, top, right, bottom = 0.50 * big, 0.50 * big, 0.98 * big, 0.98 * big
    ring = 0.035 * big
    draw.ellipse((left, top, right, bottom), fill=(255, 255, 255, 255))
    draw.ellipse((left + ring, top + ring, right - ring, bottom - ring), fill=(38, 110, 230, 255))
    # The arrow: a shaft and a head, pointing right.
    cx, cy = (left + right) / 2, (top + bottom) / 2
    width = right - left
    shaft = 0.09 * width
    draw.rectangle((cx - 0.26 * width, cy - shaft, cx + 0.02 * width, cy + shaft), fill=(255, 255, 255, 255))
    draw.polygon([(cx + 0.28 * width, cy), (cx - 0.02 * width, cy - 0.24 * width), (cx - 0.02 * width, cy + 0.24 * width)],
                 fill=(255, 255, 255, 255))
    image = image.resize((SIZE, SIZE), Image.LANCZOS)
    image.save(os.path.join(HERE, "blue_arrow.png"), optimize=True)


if __name__ == "__main__":
    main()
