#!/usr/bin/python3
"""Draws the bookshelf's images: the four shelf skins, the flames and the
shadow strip between the shelves and the details pane.

Writes, beside this script:
  <skin>.libraryShelves/plankFront.png, plankShadow.png, backingBoard.png,
  talker.png for the skins basicWood, pegboard, corkboard and metal;
  fire.png, fire2.png; shelfShadowSeparatingShelvesFromDetailsLayer.png.
Every image records its resolution (DPI): the shelves size them in
real-world inches. The pictures are drawn from seeded noise, so running the
script again gives the same files. Run it after changing a look; the PNGs
are committed.
"""

import math
import os
import random

from PIL import Image, ImageDraw, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
DPI = 72

SKINS = {
    # name: (board colour, plank colour, grain strength)
    "basicWood": ((122, 70, 34), (150, 92, 45), 26),
    "pegboard": ((176, 140, 96), (120, 84, 50), 8),
    "corkboard": ((170, 120, 70), (110, 70, 40), 30),
    "metal": ((128, 132, 138), (165, 170, 176), 6),
}


def save(image, *parts):
    path = os.path.join(HERE, *parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    image.save(path, dpi=(DPI, DPI))


def grain(size, colour, strength, seed, horizontal=True):
    rng = random.Random(seed)
    width, height = size
    image = Image.new("RGBA", size, colour + (255,))
    pixels = image.load()
    waves = [(rng.uniform(0.02, 0.2), rng.uniform(0, 6.3), rng.uniform(0.3, 1.0)) for _ in range(5)]
    for y in range(height):
        for x in range(width):
            along, across = (x, y) if horizontal else (y, x)
            shade = sum(a * math.sin(f * across + p + 0.01 * along) for f, p, a in waves)
            shade = shade / 3.0 * strength + rng.uniform(-strength, strength) * 0.25
            r, g, b = colour
            pixels[x, y] = (clamp(r + shade), clamp(g + shade * 0.8), clamp(b + shade * 0.6), 255)
    return image


def clamp(value):
    return max(0, min(255, int(round(value))))


def board(skin, colour, strength, seed):
    size = (144, 144)
    if skin == "pegboard":
        image = grain(size, colour, strength, seed)
        draw = ImageDraw.Draw(image)
        for y in range(9, 144, 18):
            for x in range(9, 144, 18):
                draw.ellipse((x - 3, y - 3, x + 3, y + 3), fill=(60, 42, 25, 255))
        return image
    if skin == "corkboard":
        rng = random.Random(seed)
        image = Image.new("RGBA", size, colour + (255,))
        pixels = image.load()
        for y in range(size[1]):
            for x in range(size[0]):
                d = rng.uniform(-strength, strength)
                pixels[x, y] = (clamp(colour[0] + d), clamp(colour[1] + d * 0.8), clamp(colour[2] + d * 0.6), 255)
        return image.filter(ImageFilter.SMOOTH)
    if skin == "metal":
        image = grain(size, colour, strength, seed)
        return image.filter(ImageFilter.GaussianBlur(0.6))
    return grain(size, colour, strength, seed)


def plank_front(colour, strength, seed):
    # One inch of plank front: lit on top, darker towards its lower edge.
    image = grain((144, 72), colour, strength, seed)
    draw = ImageDraw.Draw(image)
    draw.rectangle((0, 0, 143, 3), fill=tuple(clamp(c * 1.25) for c in colour) + (255,))
    for y in range(60, 72):
        alpha = int((y - 60) * 8)
        draw.line((0, y, 143, y), fill=(0, 0, 0, alpha))
    return image


def plank_shadow():
    # A soft shadow the plank throws on the board behind, darkest at the top.
    image = Image.new("RGBA", (8, 36), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    for y in range(36):
        draw.line((0, y, 7, y), fill=(0, 0, 0, int(150 * (1 - y / 36) ** 2)))
    return image


def talker(colour):
    image = Image.new("RGBA", (64, 64), tuple(clamp(c * 0.5 + 128) for c in colour) + (255,))
    draw = ImageDraw.Draw(image)
    for y in range(0, 64, 4):
        draw.line((0, y, 63, y), fill=(255, 255, 255, 30))
    return image


def flame(size, seed, core, edge):
    rng = random.Random(seed)
    width, height = size
    image = Image.new("RGBA", size, (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    for layer, colour in ((1.0, edge), (0.6, core)):
        points = []
        for i in range(13):
            t = i / 12.0
            y = height * (1 - t)
            half = width * 0.5 * layer * math.sin(math.pi * min(1.0, (1 - t) * 1.15)) * (0.8 + 0.2 * rng.random())
            points.append((width / 2 - half, y))
        points += [(width - x, y) for x, y in reversed(points)]
        draw.polygon(points, fill=colour)
    return image.filter(ImageFilter.GaussianBlur(1.5))


def shadow_strip():
    image = Image.new("RGBA", (8, 12), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    for y in range(12):
        draw.line((0, y, 7, y), fill=(0, 0, 0, int(120 * (1 - y / 12))))
    return image


def main():
    for index, (skin, (board_colour, plank_colour, strength)) in enumerate(sorted(SKINS.items())):
        folder = skin + ".libraryShelves"
        save(board(skin, board_colour, strength, 100 + index), folder, "backingBoard.png")
        save(plank_front(plank_colour, strength, 200 + index), folder, "plankFront.png")
        save(plank_shadow(), folder, "plankShadow.png")
        save(talker(plank_colour), folder, "talker.png")
    save(flame((32, 48), 1, (255, 220, 120, 255), (255, 110, 20, 200)), "fire.png")
    save(flame((24, 40), 2, (255, 240, 180, 255), (255, 60, 10, 200)), "fire2.png")
    save(shadow_strip(), "shelfShadowSeparatingShelvesFromDetailsLayer.png")


if __name__ == "__main__":
    main()
