#!/usr/bin/python3
"""Writes the colour resources of the library's cover colour analysis.

Colors.plist names every cell of a 10 x 10 x 10 grid over saturation, hue
and brightness (outer key saturation tenth, then hue tenth, then brightness
tenth) with a fancy name and a common name: the nearest colour of the
crayon lists and of the common list to the cell's representative colour,
taken at the centre of the cell, except that a cell whose hue range holds
one of the six pure hues (red, yellow, green, cyan, blue, magenta) is
measured at that hue, so pure colours keep their names. The
.clr files are the colour lists themselves, XML property lists of
{name, red, green, blue} in list order.

Run it from anywhere; it writes next to itself.
"""
import colorsys
import os
import plistlib

HERE = os.path.dirname(os.path.abspath(__file__))

APPLE = [
    ("Black", (0, 0, 0)), ("Blue", (0, 0, 1)), ("Brown", (0.6, 0.4, 0.2)),
    ("Cyan", (0, 1, 1)), ("Green", (0, 1, 0)), ("Magenta", (1, 0, 1)),
    ("Orange", (1, 0.5, 0)), ("Purple", (0.5, 0, 0.5)), ("Red", (1, 0, 0)),
    ("Yellow", (1, 1, 0)), ("White", (1, 1, 1)),
]
GRAY = ("Gray", (1 / 3, 1 / 3, 1 / 3))

CRAYONS = [
    ("Cantaloupe", (1, 0.8, 0.4)), ("Honeydew", (0.8, 1, 0.4)), ("Spindrift", (0.4, 1, 0.8)),
    ("Sky", (0.4, 0.8, 1)), ("Lavender", (0.8, 0.4, 1)), ("Carnation", (1, 0.435, 0.812)),
    ("Licorice", (0, 0, 0)), ("Snow", (1, 1, 1)), ("Salmon", (1, 0.4, 0.4)),
    ("Banana", (1, 1, 0.4)), ("Flora", (0.4, 1, 0.4)), ("Ice", (0.4, 1, 1)),
    ("Orchid", (0.4, 0.4, 1)), ("Bubblegum", (1, 0.4, 1)), ("Lead", (0.098, 0.098, 0.098)),
    ("Mercury", (0.902, 0.902, 0.902)), ("Tangerine", (1, 0.5, 0)), ("Lime", (0.5, 1, 0)),
    ("Sea Foam", (0, 1, 0.5)), ("Aqua", (0, 0.5, 1)), ("Grape", (0.5, 0, 1)),
    ("Strawberry", (1, 0, 0.5)), ("Tungsten", (0.2, 0.2, 0.2)), ("Silver", (0.8, 0.8, 0.8)),
    ("Maraschino", (1, 0, 0)), ("Lemon", (1, 1, 0)), ("Spring", (0, 1, 0)),
    ("Turquoise", (0, 1, 1)), ("Blueberry", (0, 0, 1)), ("Magenta", (1, 0, 1)),
    ("Iron", (0.298, 0.298, 0.298)), ("Magnesium", (0.702, 0.702, 0.702)), ("Mocha", (0.5, 0.25, 0)),
    ("Fern", (0.25, 0.5, 0)), ("Moss", (0, 0.5, 0.25)), ("Ocean", (0, 0.25, 0.5)),
    ("Eggplant", (0.25, 0, 0.5)), ("Maroon", (0.5, 0, 0.25)), ("Steel", (0.4, 0.4, 0.4)),
    ("Aluminum", (0.6, 0.6, 0.6)), ("Cayenne", (0.5, 0, 0)), ("Asparagus", (0.5, 0.5, 0)),
    ("Clover", (0, 0.5, 0)), ("Teal", (0, 0.5, 0.5)), ("Midnight", (0, 0, 0.5)),
    ("Plum", (0.5, 0, 0.5)), ("Tin", (0.498, 0.498, 0.498)), ("Nickel", (0.502, 0.502, 0.502)),
]

CLASSIC_CRAYONS = [
    ("Apricot", (0.99, 0.81, 0.69)), ("Bittersweet", (0.99, 0.49, 0.38)),
    ("Brick Red", (0.80, 0.25, 0.33)), ("Burnt Orange", (1.0, 0.50, 0.29)),
    ("Burnt Sienna", (0.92, 0.45, 0.33)), ("Cerulean", (0.11, 0.67, 0.84)),
    ("Chestnut", (0.74, 0.36, 0.35)), ("Cornflower", (0.60, 0.81, 0.92)),
    ("Dandelion", (0.99, 0.85, 0.36)), ("Forest Green", (0.43, 0.68, 0.46)),
    ("Goldenrod", (0.99, 0.85, 0.46)), ("Indigo", (0.36, 0.28, 0.64)),
    ("Mahogany", (0.80, 0.29, 0.29)), ("Navy Blue", (0.10, 0.28, 0.55)),
    ("Olive Green", (0.73, 0.72, 0.42)), ("Peach", (1.0, 0.81, 0.67)),
    ("Periwinkle", (0.77, 0.82, 0.91)), ("Raw Umber", (0.44, 0.29, 0.20)),
    ("Sepia", (0.65, 0.41, 0.31)), ("Sky Blue", (0.50, 0.85, 0.92)),
    ("Tan", (0.98, 0.65, 0.42)), ("Violet", (0.57, 0.43, 0.68)),
    ("Wisteria", (0.80, 0.64, 0.87)), ("Pine Green", (0.08, 0.47, 0.43)),
]


def nearest(rgb, colours):
    def distance(entry):
        r, g, b = entry[1]
        return (rgb[0] - r) ** 2 + (rgb[1] - g) ** 2 + (rgb[2] - b) ** 2
    return min(colours, key=distance)[0]


PURE_HUES = [0, 1 / 6, 2 / 6, 3 / 6, 4 / 6, 5 / 6]


def representative_hue(h):
    for hue in PURE_HUES:
        if h / 10 <= hue < (h + 1) / 10:
            return hue
    return (h + 0.5) / 10


def write_list(name, colours):
    entries = [{"name": n, "red": float(c[0]), "green": float(c[1]), "blue": float(c[2])} for n, c in colours]
    with open(os.path.join(HERE, name + ".clr"), "wb") as f:
        plistlib.dump(entries, f, sort_keys=True)


def main():
    common = APPLE + [GRAY]
    fancy = CRAYONS + CLASSIC_CRAYONS
    table = {}
    for s in range(10):
        by_hue = {}
        for h in range(10):
            by_brightness = {}
            for b in range(10):
                rgb = colorsys.hsv_to_rgb(representative_hue(h), (s + 0.5) / 10, (b + 0.5) / 10)
                by_brightness[str(b)] = {"colorName": nearest(rgb, fancy), "commonColorName": nearest(rgb, common)}
            by_hue[str(h)] = by_brightness
        table[str(s)] = by_hue
    with open(os.path.join(HERE, "Colors.plist"), "wb") as f:
        plistlib.dump(table, f, sort_keys=True)
    write_list("Apple", APPLE)
    write_list("Crayons", CRAYONS)
    write_list("Classic Crayons", CLASSIC_CRAYONS)


if __name__ == "__main__":
    main()
