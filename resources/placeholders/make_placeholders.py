#!/usr/bin/python3
"""Draws the placeholder covers, one per medium type.

A placeholder stands in for a product's picture while it has none. It is
drawn on black inside the product's frame, so it is transparent but for a
light pictogram of the type in its middle; the middle third of the square
holds the whole pictogram, so cropping the square to a tall or wide frame
never cuts it. Writes <type>_placeholderCover.png beside this script; run it
again after changing a drawing. The PNGs are committed.
"""

import math
import os

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = 256
SCALE = 4  # drawn larger, then reduced, for smooth edges
INK = (205, 205, 200, 255)
SOFT = (205, 205, 200, 110)
CLEAR = (0, 0, 0, 0)
LINE = 7


def box(cx, cy, w, h):
    return [cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2]


def book(draw, c):
    draw.rounded_rectangle(box(c, c, 78, 104), radius=6, outline=INK, width=LINE)
    draw.line([(c - 25, c - 52), (c - 25, c + 52)], fill=INK, width=LINE)
    for dy in (-22, -4, 14):
        draw.line([(c - 10, c + dy), (c + 26, c + dy)], fill=SOFT, width=LINE - 2)


def audiobook(draw, c):
    book(draw, c)
    draw.arc(box(c, c - 4, 118, 118), start=200, end=340, fill=INK, width=LINE)


def movie(draw, c):
    draw.rectangle(box(c, c, 84, 108), outline=INK, width=LINE)
    for x in (c - 32, c + 32):
        draw.rectangle(box(x, c, 20, 108), fill=INK)
        for dy in range(-42, 43, 21):
            draw.rectangle(box(x, c + dy, 8, 10), fill=CLEAR)
    draw.rectangle(box(c, c, 36, 90), outline=SOFT, width=LINE - 2)


def disc(draw, c):
    draw.ellipse(box(c, c, 104, 104), outline=INK, width=LINE)
    draw.ellipse(box(c, c, 30, 30), outline=INK, width=LINE)
    draw.arc(box(c, c, 72, 72), start=200, end=260, fill=SOFT, width=LINE - 2)


def software(draw, c):
    draw.rounded_rectangle(box(c, c, 104, 82), radius=8, outline=INK, width=LINE)
    draw.line([(c - 50, c - 22), (c + 50, c - 22)], fill=INK, width=LINE)
    for dx in (-38, -26, -14):
        draw.ellipse(box(c + dx, c - 31, 6, 6), fill=INK)
    draw.line([(c - 30, c), (c - 14, c + 12), (c - 30, c + 24)], fill=SOFT, width=LINE - 2)


def video_game(draw, c):
    draw.rounded_rectangle(box(c, c, 108, 64), radius=26, outline=INK, width=LINE)
    draw.line([(c - 34, c), (c - 14, c)], fill=INK, width=LINE)
    draw.line([(c - 24, c - 10), (c - 24, c + 10)], fill=INK, width=LINE)
    draw.ellipse(box(c + 20, c + 6, 11, 11), fill=INK)
    draw.ellipse(box(c + 34, c - 6, 11, 11), fill=INK)


def toy(draw, c):
    points = []
    for i in range(10):
        radius = 56 if i % 2 == 0 else 24
        angle = math.pi / 2 + i * math.pi / 5
        points.append((c + radius * math.cos(angle), c - radius * math.sin(angle)))
    draw.polygon(points, outline=INK, width=LINE)


def gadget(draw, c):
    draw.rounded_rectangle(box(c, c, 60, 108), radius=10, outline=INK, width=LINE)
    draw.rectangle(box(c, c - 6, 38, 66), outline=SOFT, width=LINE - 2)
    draw.ellipse(box(c, c + 42, 9, 9), fill=INK)


def tool(draw, c):
    draw.line([(c - 38, c + 40), (c + 14, c - 12)], fill=INK, width=LINE + 5)
    head = [(c - 2, c - 38), (c + 30, c - 6), (c + 44, c - 20), (c + 12, c - 52)]
    draw.polygon(head, outline=INK, width=LINE)


def apparel(draw, c):
    shirt = [(c - 20, c - 50), (c - 52, c - 34), (c - 38, c - 8), (c - 28, c - 14),
             (c - 28, c + 50), (c + 28, c + 50), (c + 28, c - 14), (c + 38, c - 8),
             (c + 52, c - 34), (c + 20, c - 50), (c, c - 40)]
    draw.polygon(shirt, outline=INK, width=LINE)


def show(draw, c):
    draw.rounded_rectangle(box(c, c + 10, 108, 76), radius=10, outline=INK, width=LINE)
    draw.line([(c - 20, c - 46), (c, c - 28), (c + 20, c - 46)], fill=INK, width=LINE)
    draw.rectangle(box(c, c + 10, 78, 50), outline=SOFT, width=LINE - 2)


PICTOGRAMS = {
    "Book": book,
    "Movie": movie,
    "Music": disc,
    "Software": software,
    "VideoGame": video_game,
    "Toy": toy,
    "Gadget": gadget,
    "Tool": tool,
    "Apparel": apparel,
    "iTunesAudiobook": audiobook,
    "iTunesMovie": movie,
    "iTunesShow": show,
    "iTunesAlbum": disc,
}


class Scaled:
    """Draws in the small image's coordinates on the large canvas."""

    def __init__(self, draw):
        self.draw = draw

    @staticmethod
    def _points(points):
        return [(x * SCALE, y * SCALE) for x, y in points]

    def line(self, points, fill, width):
        self.draw.line(self._points(points), fill=fill, width=width * SCALE, joint="curve")

    def polygon(self, points, outline, width):
        self.draw.polygon(self._points(points), outline=outline, width=width * SCALE)

    def rectangle(self, xy, outline=None, width=1, fill=None):
        self.draw.rectangle([v * SCALE for v in xy], outline=outline, fill=fill, width=width * SCALE)

    def rounded_rectangle(self, xy, radius, outline, width):
        self.draw.rounded_rectangle([v * SCALE for v in xy], radius=radius * SCALE, outline=outline,
                                    width=width * SCALE)

    def ellipse(self, xy, outline=None, width=1, fill=None):
        self.draw.ellipse([v * SCALE for v in xy], outline=outline, fill=fill, width=width * SCALE)

    def arc(self, xy, start, end, fill, width):
        self.draw.arc([v * SCALE for v in xy], start=start, end=end, fill=fill, width=width * SCALE)


def main():
    for medium_type, pictogram in PICTOGRAMS.items():
        large = Image.new("RGBA", (SIZE * SCALE, SIZE * SCALE), (0, 0, 0, 0))
        pictogram(Scaled(ImageDraw.Draw(large)), SIZE / 2)
        image = large.resize((SIZE, SIZE), Image.LANCZOS)
        path = os.path.join(HERE, medium_type + "_placeholderCover.png")
        image.save(path, "PNG", optimize=True)
        print("%-34s %6d bytes" % (os.path.basename(path), os.path.getsize(path)))


if __name__ == "__main__":
    main()
