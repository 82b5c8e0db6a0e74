#!/usr/bin/python3
"""Writes what the web-editor publisher ships.

Beside this script:
- "iWeb Magic.xml": the drawable put under the last row of every page the
  library adds to a site (a small "Made with Quindle Library" line), and its
  style ("bk:magic-styles" / "sf:graphic-style", "bk:magic-drawables" /
  "sf:drawable-shape").
- "sharing.xml": the drawable put in the footer of the library's index page
  that carries the phrase friends search for and the names of the two
  shared-library files; "bk:value-of" elements mark where the publisher
  puts them (bk:select "googlePhrase", "controlFileName", "sharingFileName").
And in ../templates/iWeb Templates: the library templates of the web-editor
kind ("Covers.libraryiwebtemplate"): Contents/Resources/index.xml in the
"bk:" vocabulary, its strings table and its thumbnail.

The editor's own names (bl:, sf:, sfa:) are written with URIs of our own;
the publisher binds them to the URIs of the user's domain by prefix.
Run it again after changing anything here; its output is committed.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATES = os.path.join(HERE, "..", "templates", "iWeb Templates")
NAMESPACES = (
    'xmlns:bk="urn:x-quindle-library:webeditor-template" '
    'xmlns:bl="urn:x-quindle-library:editor-bl" '
    'xmlns:sf="urn:x-quindle-library:editor-sf" '
    'xmlns:sfa="urn:x-quindle-library:editor-sfa"'
)


def text_shape(ident, style, x, y, w, h, content):
    return (
        '<sf:drawable-shape sfa:ID="%s" sf:style="%s">'
        '<sf:geometry><sf:size sfa:w="%d" sfa:h="%d"/><sf:position sfa:x="%d" sfa:y="%d"/></sf:geometry>'
        "<sf:text><sf:p>%s</sf:p></sf:text>"
        "</sf:drawable-shape>" % (ident, style, w, h, x, y, content)
    )


MAGIC = """<?xml version="1.0" encoding="UTF-8"?>
<bk:magic %s>
  <bk:magic-styles>
    <sf:graphic-style sfa:ID="quindle-magic-style"><sf:property-map/></sf:graphic-style>
  </bk:magic-styles>
  <bk:magic-drawables>
    %s
  </bk:magic-drawables>
</bk:magic>
""" % (NAMESPACES, text_shape("quindle-magic", "quindle-magic-style", 20, 0, 400, 20, "Made with Quindle Library"))

SHARING = """<?xml version="1.0" encoding="UTF-8"?>
<bk:sharing %s>
  <sf:drawable-shape sfa:ID="quindle-sharing" bl:hidden="true">
    <sf:geometry><sf:size sfa:w="1" sfa:h="1"/><sf:position sfa:x="0" sfa:y="0"/></sf:geometry>
    <sf:text>
      <sf:p><bk:value-of bk:select="googlePhrase"/></sf:p>
      <sf:p><sf:perma-link-field href="Sharing/$controlFileName"><bk:value-of bk:select="controlFileName"/></sf:perma-link-field></sf:p>
      <sf:p><sf:perma-link-field href="Sharing/$sharingFileName"><bk:value-of bk:select="sharingFileName"/></sf:perma-link-field></sf:p>
    </sf:text>
  </sf:drawable-shape>
</bk:sharing>
""" % NAMESPACES


def link(select, href="$link"):
    return '<sf:perma-link-field href="%s"><bk:value-of bk:select="%s"/></sf:perma-link-field>' % (href, select)


INDEX = """<?xml version="1.0" encoding="UTF-8"?>
<bk:library-template %(ns)s>
  <bk:styles>
    <sf:paragraph-style sfa:ID="quindle-title-style"><sf:property-map/></sf:paragraph-style>
    <sf:paragraph-style sfa:ID="quindle-detail-style"><sf:property-map/></sf:paragraph-style>
  </bk:styles>
  <bk:page bk:columns="2" bk:rows="5" bk:padding-left="20" bk:padding-bottom="20" bk:padding-right="20" bk:padding-top="20"/>
  <bk:navigation bk:height="40" bk:hide-navbar="false" bk:hide-from-navbar="false">
    <sf:drawable-shape sfa:ID="quindle-shelves">
      <sf:geometry><sf:size sfa:w="660" sfa:h="20"/><sf:position sfa:x="20" sfa:y="0"/></sf:geometry>
      <sf:text><sf:p><bk:each-shelf>%(shelf)s<bk:separator> | </bk:separator></bk:each-shelf></sf:p></sf:text>
    </sf:drawable-shape>
    <sf:drawable-shape sfa:ID="quindle-pages">
      <sf:geometry><sf:size sfa:w="660" sfa:h="20"/><sf:position sfa:x="20" sfa:y="20"/></sf:geometry>
      <sf:text><sf:p><bk:current-shelf><bk:value-of bk:select="shelfName"/>: <bk:each-page>%(page)s<bk:separator> </bk:separator></bk:each-page></bk:current-shelf></sf:p></sf:text>
    </sf:drawable-shape>
  </bk:navigation>
  <bk:item bk:height="130">
    %(title)s
    %(creators)s
    <bk:cover sfa:w="80" sfa:h="0">
      <sf:image sfa:ID="quindle-cover">
        <sf:geometry><sf:position sfa:x="0" sfa:y="0"/></sf:geometry>
        <sf:unfiltered><sf:data/></sf:unfiltered>
        <sf:filtered-image><sf:extent/></sf:filtered-image>
      </sf:image>
    </bk:cover>
  </bk:item>
</bk:library-template>
""" % {
    "ns": NAMESPACES,
    "shelf": link("shelfName"),
    "page": link("pageNumber"),
    "title": text_shape("quindle-title", "quindle-title-style", 90, 0, 230, 40, "$title"),
    "creators": text_shape("quindle-creators", "quindle-detail-style", 90, 44, 230, 20, "$creatorsCompositeString"),
}

STRINGS = """/* The name and description the publishing settings show. */
"Name" = "Covers";
"Description" = "Two columns of items, each with its cover, title and creators, added to your iWeb site.";
"""


def png(width, height, pixel):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def thumbnail_pixel(x, y):
    # Paper, a header band, and two columns of covers with text lines.
    if y < 24:
        return (138, 75, 18)
    for column in (0, 1):
        left = 16 + column * 112
        for row in range(3):
            top = 36 + row * 48
            if left <= x < left + 28 and top <= y < top + 40:
                return (70 + 60 * row, 120, 215 - 50 * column)
            if left + 34 <= x < left + 100 and (top + 4 <= y < top + 8 or top + 14 <= y < top + 17):
                return (60, 60, 64)
    return (251, 250, 247)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def main():
    write(os.path.join(HERE, "iWeb Magic.xml"), MAGIC)
    write(os.path.join(HERE, "sharing.xml"), SHARING)
    resources = os.path.join(TEMPLATES, "Covers.libraryiwebtemplate", "Contents", "Resources")
    write(os.path.join(resources, "index.xml"), INDEX)
    write(os.path.join(resources, "en.lproj", "Template.strings"), STRINGS)
    write(os.path.join(resources, "thumbnail.png"), png(240, 180, thumbnail_pixel))


if __name__ == "__main__":
    main()
