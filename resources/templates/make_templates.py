#!/usr/bin/python3
"""Finishes the template bundles that ship with the application.

For every bundle under "HTML Templates" and "Print Templates" beside this
script it writes:
- Contents/Resources/thumbnail.png: a 240 x 180 sketch of the layout, which
  the publishing settings and the print panel show;
- Contents/Resources/index.libraryprint.html for every print style, made
  from the frame both share (PRINT_FRAME) with the style's own cell;
and for every web-site template (HTML Templates) also:
- Contents/Template/images/star-filled.png, star-half.png, star-empty.png:
  the rating stars the pages show (32 pixels, drawn at one em).
- Contents/Template/shelf.library.html: the page, its header, shelf and
  page navigation and footer made from the one frame below (PAGE_FRAME),
  with the template's own item cell in the middle.
The templates' own sheets, their strings and the sheet they all share
(common/site.css, which the build copies into each) are written by hand.
Run it again after changing a drawing or the frame; the pictures and
pages are committed.
"""

import os
import sys

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
# The stars have the shape of the rating indicators' stars.
sys.path.insert(0, os.path.join(HERE, "..", "stars"))
from make_stars import star_points  # noqa: E402
OVERSAMPLE = 4
STAR_PIXELS = 32
STAR_FILL = (232, 160, 32, 255)
STAR_OUTLINE = (176, 110, 10, 255)
EMPTY_OUTLINE = (150, 150, 150, 255)

THUMB_SIZE = (240, 180)
PAPER = (251, 250, 247, 255)
INK = (60, 60, 64, 255)
MUTED = (170, 168, 160, 255)
ACCENT = (138, 75, 18, 255)
COVER_COLOURS = [(70, 120, 215, 255), (200, 80, 70, 255), (90, 160, 100, 255), (150, 80, 200, 255),
                 (220, 170, 60, 255), (60, 150, 160, 255)]


def star(kind):
    size = STAR_PIXELS * OVERSAMPLE
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    points = star_points(size)
    if kind != "empty":
        filled = Image.new("RGBA", (size, size), (0, 0, 0, 0))
        ImageDraw.Draw(filled).polygon(points, fill=STAR_FILL)
        if kind == "half":
            mask = Image.new("L", (size, size), 0)
            ImageDraw.Draw(mask).rectangle((0, 0, size // 2 - 1, size), fill=255)
            image.paste(filled, (0, 0), mask)
        else:
            image = filled
    outline = EMPTY_OUTLINE if kind == "empty" else STAR_OUTLINE
    ImageDraw.Draw(image).line(points + [points[0]], fill=outline, width=2 * OVERSAMPLE, joint="curve")
    return image.resize((STAR_PIXELS, STAR_PIXELS), Image.LANCZOS)


def canvas():
    width, height = THUMB_SIZE
    image = Image.new("RGBA", (width * OVERSAMPLE, height * OVERSAMPLE), PAPER)
    return image, ImageDraw.Draw(image)


def box(draw, x, y, w, h, fill, radius=0):
    s = OVERSAMPLE
    draw.rounded_rectangle((x * s, y * s, (x + w) * s, (y + h) * s), radius=radius * s, fill=fill)


def text_line(draw, x, y, w, fill=INK, h=3):
    box(draw, x, y, w, h, fill, radius=1)


def header(draw):
    text_line(draw, 12, 10, 40, MUTED)
    text_line(draw, 12, 17, 90, INK, 6)
    for i, w in enumerate((30, 26, 34)):
        box(draw, 12 + sum((30, 26, 34)[:i]) + 4 * i, 28, w, 8, ACCENT if i == 0 else MUTED, radius=4)


def finish(image):
    return image.resize(THUMB_SIZE, Image.LANCZOS)


def cover_grid():
    image, draw = canvas()
    header(draw)
    for row in range(2):
        for column in range(5):
            x = 12 + column * 44
            y = 46 + row * 66
            box(draw, x + 4, y, 30, 42, COVER_COLOURS[(row * 5 + column) % len(COVER_COLOURS)], radius=1)
            text_line(draw, x + 2, y + 47, 34)
            text_line(draw, x + 8, y + 53, 22, MUTED)
    return finish(image)


def detailed_list():
    image, draw = canvas()
    header(draw)
    for row in range(3):
        y = 46 + row * 44
        box(draw, 12, y, 28, 38, COVER_COLOURS[row], radius=1)
        text_line(draw, 48, y + 2, 110, INK, 5)
        text_line(draw, 48, y + 11, 70, MUTED)
        text_line(draw, 48, y + 18, 120, MUTED)
        for star_index in range(5):
            box(draw, 48 + star_index * 7, y + 25, 5, 5, STAR_FILL if star_index < 3 else MUTED, radius=2)
        box(draw, 12, y + 41, 216, 1, MUTED)
    return finish(image)


def text_list():
    image, draw = canvas()
    header(draw)
    for row in range(13):
        y = 46 + row * 10
        if row % 2:
            box(draw, 10, y - 2, 220, 9, (240, 238, 232, 255))
        text_line(draw, 14, y + 1, 60 + (row * 17) % 40)
        text_line(draw, 124, y + 1, 40 + (row * 11) % 30, MUTED)
        text_line(draw, 200, y + 1, 24, MUTED)
    return finish(image)


def sheet():
    image, draw = canvas()
    box(draw, 50, 6, 140, 168, (255, 255, 255, 255))
    draw.rectangle((50 * OVERSAMPLE, 6 * OVERSAMPLE, 190 * OVERSAMPLE, 174 * OVERSAMPLE), outline=MUTED,
                   width=OVERSAMPLE)
    return image, draw


def print_list():
    image, draw = sheet()
    text_line(draw, 58, 14, 70, INK, 6)
    text_line(draw, 58, 23, 50, MUTED)
    for row in range(8):
        y = 32 + row * 17
        box(draw, 58, y, 9, 13, COVER_COLOURS[row % len(COVER_COLOURS)])
        text_line(draw, 71, y + 2, 60 + (row * 13) % 30)
        text_line(draw, 71, y + 8, 40, MUTED)
        text_line(draw, 160, y + 4, 22, STAR_FILL)
    return finish(image)


def labels():
    image, draw = sheet()
    for row in range(7):
        for column in range(3):
            x = 56 + column * 44
            y = 12 + row * 22
            draw.rounded_rectangle((x * OVERSAMPLE, y * OVERSAMPLE, (x + 40) * OVERSAMPLE, (y + 19) * OVERSAMPLE),
                                   radius=2 * OVERSAMPLE, outline=MUTED, width=OVERSAMPLE)
            text_line(draw, x + 3, y + 4, 28)
            text_line(draw, x + 3, y + 10, 20, MUTED)
    return finish(image)


# The frame every web-site page shares. The placeholders are the page
# pass's; the template's cell (one item) is repeated by the site builder.
PAGE_FRAME = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="media-per-column" content="{per_column}">
<meta name="columns-per-page" content="1">
<title>$shelfName &#183; $fullName</title>
<link rel="stylesheet" href="site.css">
<link rel="stylesheet" href="{sheet}">
</head>
<body>
<header class="site-header">
<p class="owner">$fullName</p>
<h1>$shelfName</h1>
<p class="summary">$totalItems &#183; page $currentPage of $totalPages</p>
</header>
<nav class="shelves" aria-label="Shelves">
$shelfNavigation
<label class="shelf-picker">Shelf $shelfNavigationPopup</label>
</nav>
<main>
<table class="media">
<tr>
<td class="{cell_class}">
{cell}
</td>
</tr>
</table>
</main>
<nav class="pages" aria-label="Pages">$pageNavigation</nav>
<footer>
<p>Published on $publishDate with Quindle Library 2.</p>
<p class="search-phrase">$librarySearchString</p>
</footer>
</body>
</html>
"""

COVER_GRID_CELL = """<div class="medium">
<div class="frame"><img class="cover" src="$coverImage180" alt=""></div>
<p class="title">$title</p>
<p class="creators">$creatorsCompositeString</p>
<p class="rating">$ratingOrNetRating</p>
</div>"""

DETAILED_LIST_CELL = """<article class="medium">
<div class="frame"><img class="cover" src="$coverImage120" alt=""></div>
<div class="details">
<h2 class="title">$title</h2>
<p class="subtitle">$subtitle</p>
<p class="creators">$creatorsCompositeString</p>
<p class="facts"><span>$publishersCompositeString</span><span>$publishDate</span>\
<span>$formatSingularString</span><span>$isbn</span></p>
<p class="rating">$ratingOrNetRating</p>
<p class="description">$primaryDescriptionString</p>
</div>
</article>"""

TEXT_LIST_CELL = """<div class="medium"><span class="title">$title</span> \
<span class="creators">$creatorsCompositeString</span> <span class="date">$publishDate</span></div>"""


def page(per_column, sheet, cell_class, cell):
    return PAGE_FRAME.format(per_column=per_column, sheet=sheet, cell_class=cell_class, cell=cell)


# The frame both print styles share: one document per printed shelf, its
# pages cut by the print builder at the "columns-per-page" cells of a row.
PRINT_FRAME = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="columns-per-page" content="{columns}">
<title>$shelfName</title>
<link rel="stylesheet" href="{sheet}">
</head>
<body>
<div id="content">
{heading}<div class="page">
<table class="{table_class}">
<tr>
<td>
{cell}
</td>
</tr>
</table>
</div>
<div class="footer">$shelfName &#8212; {page_word} $currentPage of $totalPages</div>
</div>
</body>
</html>
"""

PRINT_LIST_HEADING = """<div class="firstonly">
<h1>$shelfName</h1>
<p class="summary">$fullName &#183; $totalItems items &#183; printed on $publishDate</p>
</div>
"""

PRINT_LIST_CELL = """<div class="medium">
<img class="cover" src="$coverImage60" alt="">
<div class="details">
<p class="title">$title</p>
<p class="creators">$creatorsCompositeString</p>
<p class="facts"><span>$publishersCompositeString</span> <span>$publishDate</span> <span>$formatSingularString</span></p>
</div>
<p class="rating">$rating</p>
</div>"""

LABELS_CELL = """<div class="medium">
<p class="title">$title</p>
<p class="creators">$creatorsCompositeString</p>
<p class="place">$locationSingularString</p>
<p class="number">$isbn</p>
</div>"""


def print_page(columns, sheet, heading, table_class, cell, page_word):
    return PRINT_FRAME.format(columns=columns, sheet=sheet, heading=heading, table_class=table_class, cell=cell,
                              page_word=page_word)


# Name: (thumbnail drawing, page).
HTML_TEMPLATES = {
    "Cover Grid": (cover_grid, page(60, "grid.css", "grid", COVER_GRID_CELL)),
    "Detailed List": (detailed_list, page(20, "list.css", "list", DETAILED_LIST_CELL)),
    "Text List": (text_list, page(250, "text.css", "lines", TEXT_LIST_CELL)),
}
# Name: (thumbnail drawing, page).
PRINT_TEMPLATES = {
    "List": (print_list, print_page(1, "print.css", PRINT_LIST_HEADING, "media", PRINT_LIST_CELL, "page")),
    "Labels": (labels, print_page(3, "labels.css", "", "sheet", LABELS_CELL, "sheet")),
}


def main():
    for name, (draw, html) in HTML_TEMPLATES.items():
        contents = os.path.join(HERE, "HTML Templates", name + ".libraryhtmltemplate", "Contents")
        with open(os.path.join(contents, "Template", "shelf.library.html"), "w", encoding="utf-8") as out:
            out.write(html)
        images = os.path.join(contents, "Template", "images")
        os.makedirs(images, exist_ok=True)
        for kind in ("filled", "half", "empty"):
            star(kind).save(os.path.join(images, "star-%s.png" % kind), optimize=True)
        draw().save(os.path.join(contents, "Resources", "thumbnail.png"), optimize=True)
    for name, (draw, html) in PRINT_TEMPLATES.items():
        resources = os.path.join(HERE, "Print Templates", name + ".libraryprinttemplate", "Contents", "Resources")
        with open(os.path.join(resources, "index.libraryprint.html"), "w", encoding="utf-8") as out:
            out.write(html)
        draw().save(os.path.join(resources, "thumbnail.png"), optimize=True)


if __name__ == "__main__":
    main()
