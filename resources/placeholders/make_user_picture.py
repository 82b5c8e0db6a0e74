#!/usr/bin/python3
"""Draws the standard picture of a person, User.png, beside this script.

It stands for someone the application knows nothing more about: the
writer of a customer review, say. A grey head and shoulders on a light
disc, transparent around it. Run it again after changing the drawing; the
PNG is committed.
"""

import os

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = 64
SCALE = 4  # drawn larger, then reduced, for smooth edges
DISC = (226, 226, 222, 255)
RIM = (176, 176, 172, 255)
FIGURE = (128, 128, 124, 255)


def main():
    s = SIZE * SCALE
    large = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    draw = ImageDraw.Draw(large)
    inset = 2 * SCALE
    draw.ellipse([inset, inset, s - inset, s - inset], fill=DISC, outline=RIM, width=2 * SCALE)

    # Shoulders first, cut to the disc, then the head above them.
    figure = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    shape = ImageDraw.Draw(figure)
    shape.ellipse([0.18 * s, 0.58 * s, 0.82 * s, 1.18 * s], fill=FIGURE)
    shape.ellipse([0.33 * s, 0.2 * s, 0.67 * s, 0.56 * s], fill=FIGURE)
    mask = Image.new("L", (s, s), 0)
    ImageDraw.Draw(mask).ellipse([inset + 2 * SCALE, inset + 2 * SCALE, s - inset - 2 * SCALE,
                                  s - inset - 2 * SCALE], fill=255)
    large.paste(figure, (0, 0), Image.composite(figure, Image.new("RGBA", (s, s)), mask))

    image = large.resize((SIZE, SIZE), Image.LANCZOS)
    path = os.path.join(HERE, "User.png")
    image.save(path, "PNG", optimize=True)
    print("%-34s %6d bytes" % (os.path.basename(path), os.path.getsize(path)))


if __name__ == "__main__":
    main()
