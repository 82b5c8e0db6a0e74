#!/usr/bin/python3
"""Draws the source-list pictures of the shelves and friends.

Writes, into the folder of this script, a large (32 px) and a small (16 px)
PNG per picture: "<name>_lg.png" and "<name>_sm.png". The names are the
entity names of the shelf kinds that show a picture, the medium types (a
shelf of a single type shows its type's picture) and the generic person
pictures of friends without a photograph (a nearby shared library has a
picture of its own). It also writes
commonFemaleFirstNames.plist, the given names for which a friend without a
photograph gets the female generic picture.

Every picture is drawn on a 256 px canvas and scaled down, which smooths
its edges. Run it again after changing a drawing; the files are committed.
"""

import os
import math
import plistlib

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
CANVAS = 256
SIZES = {"lg": 32, "sm": 16}

WOOD = (166, 112, 62, 255)
WOOD_DARK = (112, 72, 36, 255)
INK = (60, 64, 72, 255)
OUTLINE = (40, 40, 44, 255)


def new_canvas():
    image = Image.new("RGBA", (CANVAS, CANVAS), (0, 0, 0, 0))
    return image, ImageDraw.Draw(image)


def books(draw, left, bottom, colours, width=30, heights=(120, 140, 110, 130)):
    x = left
    for index, colour in enumerate(colours):
        height = heights[index % len(heights)]
        draw.rectangle([x, bottom - height, x + width - 4, bottom], fill=colour, outline=OUTLINE, width=4)
        draw.line([(x + 6, bottom - height + 16), (x + width - 10, bottom - height + 16)], fill=(255, 255, 255, 160),
                  width=5)
        x += width


def shelf_board(draw, top, colour=WOOD):
    draw.rectangle([16, top, 240, top + 28], fill=colour, outline=WOOD_DARK, width=6)


def draw_shelf(draw):
    books(draw, 40, 180, [(200, 60, 50, 255), (60, 110, 190, 255), (70, 150, 80, 255), (220, 170, 50, 255),
                          (130, 80, 160, 255), (200, 60, 50, 255)])
    shelf_board(draw, 182)


def draw_your_shelf(draw):
    draw_shelf(draw)
    draw.rectangle([16, 40, 36, 212], fill=WOOD, outline=WOOD_DARK, width=5)
    draw.rectangle([220, 40, 240, 212], fill=WOOD, outline=WOOD_DARK, width=5)


def draw_smart_shelf(draw):
    books(draw, 40, 180, [(120, 120, 200, 255), (90, 90, 170, 255), (140, 140, 220, 255), (100, 100, 190, 255)])
    shelf_board(draw, 182, (130, 110, 200, 255))
    # A gear: the shelf fills itself.
    cx, cy, r = 190, 70, 46
    for angle in range(0, 360, 45):
        x = cx + math.cos(math.radians(angle)) * (r + 8)
        y = cy + math.sin(math.radians(angle)) * (r + 8)
        draw.ellipse([x - 14, y - 14, x + 14, y + 14], fill=(90, 90, 100, 255))
    draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=(120, 120, 130, 255), outline=OUTLINE, width=5)
    draw.ellipse([cx - 16, cy - 16, cx + 16, cy + 16], fill=(240, 240, 240, 255))


def arrow(draw, points_left, y, colour):
    if points_left:
        draw.polygon([(40, y), (100, y - 44), (100, y - 18), (200, y - 18), (200, y + 18), (100, y + 18),
                      (100, y + 44)], fill=colour, outline=OUTLINE)
    else:
        draw.polygon([(216, y), (156, y - 44), (156, y - 18), (56, y - 18), (56, y + 18), (156, y + 18),
                      (156, y + 44)], fill=colour, outline=OUTLINE)


def draw_borrowed(draw):
    draw.rectangle([70, 24, 186, 170], fill=(220, 170, 50, 255), outline=OUTLINE, width=6)
    draw.rectangle([70, 24, 90, 170], fill=(170, 120, 30, 255))
    arrow(draw, True, 200, (230, 200, 40, 255))


def draw_book(draw):
    draw.polygon([(40, 60), (128, 80), (128, 220), (40, 200)], fill=(250, 250, 245, 255), outline=OUTLINE)
    draw.polygon([(216, 60), (128, 80), (128, 220), (216, 200)], fill=(240, 240, 232, 255), outline=OUTLINE)
    for row in range(100, 200, 22):
        draw.line([(56, row - 10), (116, row + 2)], fill=(150, 150, 150, 255), width=5)
        draw.line([(140, row + 2), (200, row - 10)], fill=(150, 150, 150, 255), width=5)
    draw.line([(128, 80), (128, 220)], fill=OUTLINE, width=6)


def draw_movie(draw):
    draw.rectangle([30, 90, 226, 220], fill=(40, 40, 44, 255))
    draw.polygon([(30, 50), (220, 20), (226, 60), (36, 90)], fill=(40, 40, 44, 255))
    for x in range(50, 220, 44):
        draw.polygon([(x, 46), (x + 22, 43), (x + 36, 72), (x + 14, 75)], fill=(240, 240, 240, 255))
    draw.rectangle([50, 120, 206, 190], fill=(230, 230, 230, 255))


def note(draw, colour):
    draw.ellipse([40, 160, 110, 216], fill=colour)
    draw.ellipse([150, 140, 220, 196], fill=colour)
    draw.rectangle([96, 50, 110, 190], fill=colour)
    draw.rectangle([206, 30, 220, 170], fill=colour)
    draw.polygon([(96, 50), (220, 30), (220, 70), (96, 90)], fill=colour)


def draw_music(draw):
    note(draw, (50, 60, 140, 255))


def draw_video_game(draw):
    draw.rounded_rectangle([20, 80, 236, 190], radius=50, fill=(70, 70, 80, 255), outline=OUTLINE, width=5)
    draw.rectangle([58, 124, 108, 144], fill=(230, 230, 230, 255))
    draw.rectangle([73, 109, 93, 159], fill=(230, 230, 230, 255))
    draw.ellipse([160, 104, 186, 130], fill=(220, 60, 60, 255))
    draw.ellipse([186, 134, 212, 160], fill=(60, 160, 80, 255))


def disc(draw, colour):
    draw.ellipse([24, 24, 232, 232], fill=colour, outline=OUTLINE, width=5)
    draw.ellipse([60, 60, 196, 196], outline=(255, 255, 255, 120), width=6)
    draw.ellipse([104, 104, 152, 152], fill=(0, 0, 0, 0), outline=OUTLINE, width=5)


def draw_software(draw):
    disc(draw, (190, 200, 215, 255))


def draw_toy(draw):
    draw.rectangle([30, 130, 120, 220], fill=(220, 60, 50, 255), outline=OUTLINE, width=5)
    draw.rectangle([136, 130, 226, 220], fill=(60, 110, 200, 255), outline=OUTLINE, width=5)
    draw.rectangle([83, 40, 173, 130], fill=(240, 190, 40, 255), outline=OUTLINE, width=5)


def draw_gadget(draw):
    draw.rounded_rectangle([70, 20, 186, 236], radius=22, fill=(50, 50, 56, 255), outline=OUTLINE, width=5)
    draw.rectangle([84, 46, 172, 190], fill=(120, 180, 230, 255))
    draw.ellipse([116, 200, 140, 224], fill=(200, 200, 200, 255))


def draw_tool(draw):
    draw.polygon([(60, 210), (170, 100), (190, 120), (80, 230)], fill=(150, 100, 50, 255), outline=OUTLINE)
    draw.polygon([(130, 60), (200, 30), (226, 56), (196, 126), (170, 100), (150, 80)], fill=(150, 155, 165, 255),
                 outline=OUTLINE)


def draw_apparel(draw):
    draw.polygon([(90, 30), (128, 56), (166, 30), (236, 70), (206, 120), (186, 108), (186, 226), (70, 226),
                  (70, 108), (50, 120), (20, 70)], fill=(60, 150, 160, 255), outline=OUTLINE)


def draw_album(draw):
    disc(draw, (60, 60, 66, 255))
    draw.ellipse([96, 96, 160, 160], fill=(220, 80, 120, 255))


def draw_audiobook(draw):
    draw_book(draw)
    draw.arc([40, 10, 216, 186], 180, 360, fill=OUTLINE, width=14)
    draw.rounded_rectangle([28, 100, 62, 170], radius=10, fill=(220, 80, 120, 255))
    draw.rounded_rectangle([194, 100, 228, 170], radius=10, fill=(220, 80, 120, 255))


def draw_itunes_movie(draw):
    draw_movie(draw)
    draw.polygon([(108, 130), (108, 180), (150, 155)], fill=(220, 80, 120, 255))


def draw_show(draw):
    draw.rounded_rectangle([20, 60, 236, 210], radius=18, fill=(50, 50, 56, 255), outline=OUTLINE, width=5)
    draw.rectangle([38, 78, 218, 192], fill=(120, 180, 230, 255))
    draw.line([(90, 20), (128, 60)], fill=OUTLINE, width=8)
    draw.line([(166, 20), (128, 60)], fill=OUTLINE, width=8)


def person(draw, hair, shirt, long_hair):
    draw.rounded_rectangle([0, 0, 255, 255], radius=42, fill=(220, 224, 230, 255))
    if long_hair:
        draw.rounded_rectangle([62, 50, 194, 190], radius=60, fill=hair)
    draw.pieslice([36, 160, 220, 340], 180, 360, fill=shirt)
    draw.ellipse([82, 56, 174, 156], fill=(240, 206, 176, 255))
    draw.chord([78, 44, 178, 130], 180, 360, fill=hair)


def draw_generic_user(draw):
    person(draw, (110, 80, 50, 255), (80, 110, 170, 255), False)


def draw_generic_user_female(draw):
    person(draw, (150, 90, 40, 255), (190, 80, 120, 255), True)


def draw_bonjour_friend(draw):
    """A person sharing a library nearby: the person, and the waves of a
    signal from the top right corner."""
    person(draw, (60, 60, 70, 255), (70, 150, 110, 255), False)
    for radius in (40, 76, 112):
        draw.arc([256 - radius - 8, -radius + 8, 256 + radius - 8, radius + 8], 90, 180, fill=(40, 120, 210, 255),
                 width=14)


PICTURES = {
    "Shelf": draw_shelf,
    "YourShelf": draw_your_shelf,
    "SmartShelf": draw_smart_shelf,
    "BorrowedItemsShelf": draw_borrowed,
    "Book": draw_book,
    "Movie": draw_movie,
    "Music": draw_music,
    "VideoGame": draw_video_game,
    "Software": draw_software,
    "Toy": draw_toy,
    "Gadget": draw_gadget,
    "Tool": draw_tool,
    "Apparel": draw_apparel,
    "iTunesAlbum": draw_album,
    "iTunesAudiobook": draw_audiobook,
    "iTunesMovie": draw_itunes_movie,
    "iTunesShow": draw_show,
    "BonjourFriend": draw_bonjour_friend,
    "genericuser": draw_generic_user,
    "genericuser_f": draw_generic_user_female,
}

# Common given names of women, lower-case, as a friend's first name is
# compared. A modest list: a name not in it gets the generic picture.
COMMON_FEMALE_FIRST_NAMES = sorted(set("""
abigail ada adriana agnes aisha alexandra alice alicia alison amanda amelia amy ana andrea angela anita
ann anna anne annette antonia april ashley audrey barbara beatrice becky bella beth betty beverly
bianca brenda bridget brittany camille carla carmen carol caroline carolyn catherine cecilia charlotte
chloe christina christine claire clara claudia colleen courtney cynthia daisy dana daniela danielle
deborah debra denise diana diane donna doris dorothy edith eleanor elena elisa elizabeth ella ellen
eloise emily emma erica erin esther eva evelyn fatima fiona florence frances francesca gabriela
gabrielle gemma georgia gina gloria grace hannah harriet hazel heather heidi helen holly ingrid irene
isabel isabella ivy jacqueline jane janet janice jasmine jean jennifer jessica jill joan joanna
josephine joy joyce judith judy julia julie june karen kate katherine kathleen kathryn katie kelly
kimberly laura lauren leah leila lillian lily linda lisa lois lorraine louise lucia lucy lydia
madeleine madison margaret maria marie marilyn martha mary maya megan melanie melissa mia michelle
mildred miriam molly monica nancy naomi natalie nicole nina nora olivia paige pamela patricia paula
pauline peggy penelope phyllis priya rachel rebecca rita rosa rose ruby ruth sabrina samantha sandra
sara sarah sharon shirley simone sofia sophia sophie stephanie susan suzanne sylvia tamara teresa
theresa tiffany tina valerie vanessa veronica victoria violet virginia wendy yvonne zoe
""".split()))


def main():
    for name, draw_picture in PICTURES.items():
        image, draw = new_canvas()
        draw_picture(draw)
        for suffix, size in SIZES.items():
            small = image.resize((size, size), Image.LANCZOS)
            small.save(os.path.join(HERE, "%s_%s.png" % (name, suffix)), optimize=True)
    with open(os.path.join(HERE, "commonFemaleFirstNames.plist"), "wb") as out:
        plistlib.dump(COMMON_FEMALE_FIRST_NAMES, out, fmt=plistlib.FMT_XML)


if __name__ == "__main__":
    main()
