#!/usr/bin/python3
"""Draws the catalogue store flags and the loading mark.

Writes flag_us.png, flag_ca.png, flag_gb.png, flag_jp.png, flag_de.png,
flag_fr.png and flag_loading.png into the folder of this script. Each flag
is drawn large and scaled down, so the small picture keeps smooth edges.
Run it again after changing a drawing; the PNGs are committed.
"""

import math
import os

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))

WIDTH, HEIGHT = 32, 20     # the flags' size in pixels
MARK = 14                  # the loading mark's size in pixels
SCALE = 8                  # drawn this many times larger, then scaled down


def canvas(width, height, colour=(0, 0, 0, 0)):
    image = Image.new("RGBA", (width * SCALE, height * SCALE), colour)
    return image, ImageDraw.Draw(image)


def finish(image, width, height, outline=True):
    small = image.resize((width, height), Image.LANCZOS)
    if outline:
        # A faint edge keeps light flags apart from a light background.
        edge = Image.new("RGBA", (width, height), (0, 0, 0, 0))
        ImageDraw.Draw(edge).rectangle([0, 0, width - 1, height - 1], outline=(0, 0, 0, 70))
        small = Image.alpha_composite(small, edge)
    return small


def thick_line(draw, start, end, width, fill):
    """A straight band of the given width between two points."""
    (x0, y0), (x1, y1) = start, end
    length = math.hypot(x1 - x0, y1 - y0)
    nx, ny = -(y1 - y0) / length * width / 2, (x1 - x0) / length * width / 2
    draw.polygon([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)], fill=fill)


def flag_us():
    image, draw = canvas(WIDTH, HEIGHT, (255, 255, 255, 255))
    w, h = image.size
    red = (178, 34, 52, 255)
    for stripe in range(13):
        if stripe % 2 == 0:
            draw.rectangle([0, h * stripe / 13, w, h * (stripe + 1) / 13 - 1], fill=red)
    union_w, union_h = w * 0.4, h * 7 / 13
    draw.rectangle([0, 0, union_w, union_h], fill=(60, 59, 110, 255))
    star = h * 0.022
    for row in range(9):
        columns = 6 if row % 2 == 0 else 5
        for column in range(columns):
            x = union_w * ((column * 2 + (1 if row % 2 == 0 else 2)) / 12.0)
            y = union_h * ((row + 1) / 10.0)
            draw.ellipse([x - star, y - star, x + star, y + star], fill=(255, 255, 255, 255))
    return finish(image, WIDTH, HEIGHT)


def flag_ca():
    image, draw = canvas(WIDTH, HEIGHT, (255, 255, 255, 255))
    w, h = image.size
    red = (216, 6, 33, 255)
    draw.rectangle([0, 0, w / 4, h], fill=red)
    draw.rectangle([w * 3 / 4, 0, w, h], fill=red)
    # A plain maple leaf, its right half mirrored to the left.
    half = [(0.0, -0.95), (0.14, -0.70), (0.30, -0.78), (0.24, -0.32), (0.48, -0.58), (0.56, -0.42),
            (0.86, -0.48), (0.76, -0.18), (0.92, -0.08), (0.46, 0.30), (0.52, 0.46), (0.06, 0.40),
            (0.05, 0.90)]
    points = half + [(-x, y) for (x, y) in reversed(half)]
    cx, cy, r = w / 2, h / 2, h * 0.38
    draw.polygon([(cx + x * r, cy + y * r) for (x, y) in points], fill=red)
    return finish(image, WIDTH, HEIGHT)


def flag_gb():
    image, draw = canvas(WIDTH, HEIGHT, (1, 33, 105, 255))
    w, h = image.size
    white, red = (255, 255, 255, 255), (200, 16, 46, 255)
    for start, end in (((0, 0), (w, h)), ((0, h), (w, 0))):
        thick_line(draw, start, end, h * 0.2, white)
    # The red saltire sits off-centre, counterchanged about the middle.
    off = h * 0.033
    thick_line(draw, (0, off), (w / 2, h / 2 + off), h * 0.066, red)
    thick_line(draw, (w / 2, h / 2 - off), (w, h - off), h * 0.066, red)
    thick_line(draw, (0, h + off), (w / 2, h / 2 + off), h * 0.066, red)
    thick_line(draw, (w / 2, h / 2 - off), (w, -off), h * 0.066, red)
    draw.rectangle([w / 2 - h / 6, 0, w / 2 + h / 6, h], fill=white)
    draw.rectangle([0, h / 2 - h / 6, w, h / 2 + h / 6], fill=white)
    draw.rectangle([w / 2 - h / 10, 0, w / 2 + h / 10, h], fill=red)
    draw.rectangle([0, h / 2 - h / 10, w, h / 2 + h / 10], fill=red)
    return finish(image, WIDTH, HEIGHT)


def flag_jp():
    image, draw = canvas(WIDTH, HEIGHT, (255, 255, 255, 255))
    w, h = image.size
    r = h * 0.3
    draw.ellipse([w / 2 - r, h / 2 - r, w / 2 + r, h / 2 + r], fill=(188, 0, 45, 255))
    return finish(image, WIDTH, HEIGHT)


def flag_de():
    image, draw = canvas(WIDTH, HEIGHT)
    w, h = image.size
    for band, colour in enumerate(((0, 0, 0, 255), (221, 0, 0, 255), (255, 206, 0, 255))):
        draw.rectangle([0, h * band / 3, w, h * (band + 1) / 3], fill=colour)
    return finish(image, WIDTH, HEIGHT)


def flag_fr():
    image, draw = canvas(WIDTH, HEIGHT)
    w, h = image.size
    for band, colour in enumerate(((0, 35, 149, 255), (255, 255, 255, 255), (237, 41, 57, 255))):
        draw.rectangle([w * band / 3, 0, w * (band + 1) / 3, h], fill=colour)
    return finish(image, WIDTH, HEIGHT)


def flag_loading():
    """Eight spokes fading round a dark disc: a busy mark laid over a flag."""
    image, draw = canvas(MARK, MARK)
    size = image.size[0]
    c = size / 2
    draw.ellipse([0, 0, size - 1, size - 1], fill=(0, 0, 0, 150))
    for spoke in range(8):
        angle = -math.pi / 2 + spoke * math.pi / 4
        alpha = 255 - spoke * 25
        inner, outer = size * 0.2, size * 0.42
        thick_line(draw, (c + math.cos(angle) * inner, c + math.sin(angle) * inner),
                   (c + math.cos(angle) * outer, c + math.sin(angle) * outer), size * 0.1,
                   (255, 255, 255, alpha))
    return finish(image, MARK, MARK, outline=False)


DRAWINGS = {
    "flag_us": flag_us,
    "flag_ca": flag_ca,
    "flag_gb": flag_gb,
    "flag_jp": flag_jp,
    "flag_de": flag_de,
    "flag_fr": flag_fr,
    "flag_loading": flag_loading,
}


def main():
    for name, drawing in DRAWINGS.items():
        path = os.path.join(HERE, name + ".png")
        image = drawing()
        image.save(path, "PNG", optimize=True)
        print("%-13s %3dx%-3d %5d bytes" % (name, image.size[0], image.size[1], os.path.getsize(path)))


if __name__ == "__main__":
    main()
