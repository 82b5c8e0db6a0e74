#!/usr/bin/python3
"""Draws the pictures of the heads-up progress panel.

Writes into the folder of this script:
- hud-stripes.png: one tile of the white diagonal stripes that run over
  the bar while the work's length is unknown (8 points wide, 45 degrees,
  white at alpha 0.15 on clear, seamless when repeated);
- hud-radiowaves-1.png … hud-radiowaves-8.png: the frames of the panel's
  animated icon, a pulse running out through waves around a dot;
- hud-icon-ql2.png, hud-icon-ql1.png, hud-icon-folder.png,
  hud-icon-network.png: the pictures on either side of the icon (this
  library, an older library, a folder, the network).
Run it again after changing a drawing; the PNGs are committed.
"""

import os

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = 64
RADIOWAVES_FRAMES = 8


def save(image, name):
    image.save(os.path.join(HERE, name + ".png"), optimize=True)


def stripes():
    # A tile of 16 by 16 pixels: stripes 8 wide with gaps 8 wide along the
    # diagonal, so the tile repeats without a seam both ways.
    period = 16
    image = Image.new("RGBA", (period, period), (0, 0, 0, 0))
    pixels = image.load()
    for y in range(period):
        for x in range(period):
            if (x + y) % period < period // 2:
                pixels[x, y] = (255, 255, 255, int(round(0.15 * 255)))
    save(image, "hud-stripes")


def radiowaves():
    # A pulse runs outward through the three waves and starts again: each
    # frame lights the wave the pulse has reached, the others dim.
    for frame in range(RADIOWAVES_FRAMES):
        image = Image.new("RGBA", (SIZE, SIZE), (0, 0, 0, 0))
        draw = ImageDraw.Draw(image)
        cx, cy = SIZE / 2, SIZE / 2
        draw.ellipse([cx - 5, cy - 5, cx + 5, cy + 5], fill=(255, 255, 255, 255))
        pulse = frame * 4.0 / RADIOWAVES_FRAMES - 0.5
        for i, radius in enumerate((13, 21, 29)):
            distance = abs(pulse - i)
            alpha = int(round(70 + 180 * max(0.0, 1.0 - distance)))
            box = [cx - radius, cy - radius, cx + radius, cy + radius]
            draw.arc(box, 300, 60, fill=(255, 255, 255, alpha), width=3)
            draw.arc(box, 120, 240, fill=(255, 255, 255, alpha), width=3)
        save(image, "hud-radiowaves-%d" % (frame + 1))


def book_icon(name, spine, label):
    image = Image.new("RGBA", (SIZE, SIZE), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle([10, 6, 54, 58], radius=4, fill=spine, outline=(255, 255, 255, 220), width=2)
    draw.rectangle([16, 6, 19, 58], fill=(255, 255, 255, 90))
    # A number plate on the cover: the version the library belongs to.
    draw.rounded_rectangle([26, 22, 48, 42], radius=3, fill=(255, 255, 255, 230))
    bars = label
    for i in range(bars):
        x = 30 + i * 6
        draw.rectangle([x, 26, x + 2, 38], fill=spine)
    save(image, name)


def folder_icon():
    image = Image.new("RGBA", (SIZE, SIZE), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle([6, 14, 30, 24], radius=3, fill=(120, 170, 230, 255))
    draw.rounded_rectangle([6, 20, 58, 54], radius=4, fill=(90, 150, 220, 255), outline=(255, 255, 255, 200),
                           width=2)
    save(image, "hud-icon-folder")


def network_icon():
    image = Image.new("RGBA", (SIZE, SIZE), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.ellipse([8, 8, 56, 56], outline=(255, 255, 255, 230), width=3)
    draw.ellipse([22, 8, 42, 56], outline=(255, 255, 255, 200), width=2)
    draw.line([(8, 32), (56, 32)], fill=(255, 255, 255, 200), width=2)
    draw.line([(12, 20), (52, 20)], fill=(255, 255, 255, 160), width=2)
    draw.line([(12, 44), (52, 44)], fill=(255, 255, 255, 160), width=2)
    save(image, "hud-icon-network")


def main():
    stripes()
    radiowaves()
    book_icon("hud-icon-ql2", (60, 110, 190, 255), 2)
    book_icon("hud-icon-ql1", (150, 110, 70, 255), 1)
    folder_icon()
    network_icon()


if __name__ == "__main__":
    main()
