#!/usr/bin/python3
"""Writes a small hand-made web-editor domain and editor folder for tests.

    make_domain.py OUT [--pages N] [--library-pages] [--old-format] [--plain-index]

OUT receives:
- Domain.sites2/ (or Domain.sites with --old-format): the domain package,
  with index.xml.gz (the compressed index, or index.xml with --plain-index)
  listing three sites: "Family" (two pages, or N with --pages), "Travel"
  (one page, and with --library-pages two pages a library publish left
  there, whose identifiers start with 514C6232-) and "Drafts" (no page);
  each page's own file under domain-<uuid>/site-<uuid>/site-page-<uuid>/.
- editor/web-editor: a stand-in for the editor's program (a shell script
  that sleeps), and editor/Themes/Plain White.webtheme/Shared/: the theme's
  blank page (Blank.xml) and one picture the theme's pages use.

Only the element and attribute names the publisher reads are fixed; the
namespace URIs are this fixture's own, and the reader takes them from the
document's root.
"""

import argparse
import gzip
import os
import stat
import struct
import zlib

NS = {
    "bl": "urn:x-test-webeditor:bl",
    "sf": "urn:x-test-webeditor:sf",
    "sfa": "urn:x-test-webeditor:sfa",
}
ROOT_NS = " ".join('xmlns:%s="%s"' % (prefix, uri) for prefix, uri in NS.items())
THEME = "Plain White"
DOMAIN_UUID = "6F1E2D3C-0000-4000-8000-00000000D0D0"
LIBRARY_PREFIX = "514C6232-"


def uuid(n, group="AAAA"):
    return "1B2C3D4E-%s-4000-8000-%012d" % (group, n)


def metadata(page_uuid, active, library=False):
    return (
        "<bl:metadata>"
        '<bl:MDUUID><bl:string sfa:string="%s"/></bl:MDUUID>'
        '<bl:MDTemplateThemeName><bl:string sfa:string="%s"/></bl:MDTemplateThemeName>'
        '<bl:MDActive><bl:number sfa:number="%d" sfa:type="c"/></bl:MDActive>'
        "<bl:MDPublishedPathComponent>%s</bl:MDPublishedPathComponent>"
        "</bl:metadata>" % (page_uuid, THEME if not library else THEME, 1 if active else 0,
                            "Library.html" if library else "page.html"))


def page_entry(name, page_uuid, active=False, library=False):
    return '<bl:site-page sf:name="%s" sfa:ID="%s">%s</bl:site-page>' % (
        name, page_uuid, metadata(page_uuid, active, library))


def page_document(name, page_uuid):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<bl:child-document %s bl:version="72007061400">'
            '<bl:site-page sf:name="%s" sfa:ID="%s">%s'
            "<bl:drawables><bl:main-layer/></bl:drawables></bl:site-page>"
            "</bl:child-document>\n" % (ROOT_NS, name, page_uuid, metadata(page_uuid, False)))


def sites(args):
    family = [("Welcome", uuid(1), True), ("Photos", uuid(2), False)]
    for n in range(3, (args.pages or 2) + 1):
        family.append(("Page %d" % n, uuid(n), False))
    travel = [("Journeys", uuid(1, "BBBB"), False)]
    library = []
    if args.library_pages:
        library = [("Library", LIBRARY_PREFIX + "0000-4000-8000-00000000AAA1", False),
                   ("Books", LIBRARY_PREFIX + "0000-4000-8000-00000000AAA2", False)]
    return [
        ("Family", uuid(100, "CCCC"), family, []),
        ("Travel", uuid(200, "CCCC"), travel, library),
        ("Drafts", uuid(300, "CCCC"), [], []),
    ]


def index_text(all_sites):
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n',
           '<bl:document %s bl:version="72007061400">' % ROOT_NS,
           "<bl:domain>",
           '<bl:metadata><bl:MDUUID><bl:string sfa:string="%s"/></bl:MDUUID></bl:metadata>' % DOMAIN_UUID,
           "<bl:sites>"]
    for name, site_uuid, pages, library in all_sites:
        out.append('<bl:site sf:name="%s">' % name)
        out.append('<bl:metadata><bl:MDUUID><bl:string sfa:string="%s"/></bl:MDUUID></bl:metadata>'
                   % site_uuid)
        out.append("<bl:site-nodes>")
        # The library's old pages stand between the site's own pages.
        for i, (page_name, page_uuid, active) in enumerate(pages):
            out.append(page_entry(page_name, page_uuid, active))
            if i == 0:
                for library_name, library_uuid, _ in library:
                    out.append(page_entry(library_name, library_uuid, library=True))
        out.append("</bl:site-nodes>")
        out.append("</bl:site>")
    out.append("</bl:sites></bl:domain></bl:document>\n")
    return "".join(out)


def png(width, height, rgb):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


BLANK = """<?xml version="1.0" encoding="UTF-8"?>
<bl:document %s bl:version="1">
  <bl:theme sf:name="%s"/>
  <bl:site-page sf:name="Blank" sfa:ID="BLANK-PAGE">
    <sf:stylesheet sfa:ID="SFSStylesheet-theme">
      <sf:styles>
        <sf:page-style sfa:ID="page-style-1">
          <sf:property-map>
            <sf:body-region-minimum-width><sf:number sfa:number="700" sfa:type="f"/></sf:body-region-minimum-width>
            <sf:generic-navigation-bar-attributes>
              <sf:drawable-attributes>
                <bl:taggeddrawable-attributes bl:pageStyle-visible="false"/>
              </sf:drawable-attributes>
            </sf:generic-navigation-bar-attributes>
            <sf:fill><sfa:custom-space-color sfa:r="1" sfa:g="1" sfa:b="1"/></sf:fill>
          </sf:property-map>
        </sf:page-style>
      </sf:styles>
      <sf:anon-styles>
        <sf:graphic-style sfa:ID="theme-title-style"/>
      </sf:anon-styles>
    </sf:stylesheet>
    <bl:metadata>
      <bl:MDUUID><bl:string sfa:string="00000000-0000-0000-0000-000000000000"/></bl:MDUUID>
      <bl:BLMetadataNeedsPublishUpdate><bl:number sfa:number="0" sfa:type="c"/></bl:BLMetadataNeedsPublishUpdate>
      <bl:MDActive><bl:number sfa:number="0" sfa:type="c"/></bl:MDActive>
      <bl:MDPublishedPathComponent>Blank.html</bl:MDPublishedPathComponent>
    </bl:metadata>
    <bl:drawables>
      <bl:navigation-layer bl:origin-x="0" bl:origin-y="0" bl:size-width="700" bl:size-height="40"/>
      <bl:header-layer bl:origin-x="0" bl:origin-y="40" bl:size-width="700" bl:size-height="60">
        <sf:drawable-shape sf:style="theme-title-style">
          <sf:geometry><sf:size sfa:w="600" sfa:h="40"/><sf:position sfa:x="20" sfa:y="10"/></sf:geometry>
          <sf:text><sf:p><sf:ghost-text>Title</sf:ghost-text></sf:p></sf:text>
        </sf:drawable-shape>
      </bl:header-layer>
      <bl:main-layer bl:origin-x="0" bl:origin-y="100" bl:size-width="700" bl:size-height="0">
        <sf:drawable-shape>
          <sf:geometry><sf:size sfa:w="600" sfa:h="30"/><sf:position sfa:x="20" sfa:y="0"/></sf:geometry>
          <sf:text><sf:p><sf:ghost-text>Body</sf:ghost-text></sf:p></sf:text>
        </sf:drawable-shape>
      </bl:main-layer>
      <bl:footer-layer bl:origin-x="0" bl:origin-y="900" bl:size-width="700" bl:size-height="40"/>
    </bl:drawables>
    <sf:stylesheet-ref sfa:IDREF="SFSStylesheet-theme"/>
  </bl:site-page>
</bl:document>
""" % (ROOT_NS, THEME)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--pages", type=int, default=0, help="pages of the first site (at least 2)")
    parser.add_argument("--library-pages", action="store_true")
    parser.add_argument("--old-format", action="store_true")
    parser.add_argument("--plain-index", action="store_true")
    args = parser.parse_args()

    domain = os.path.join(args.out, "Domain.sites" if args.old_format else "Domain.sites2")
    all_sites = sites(args)
    text = index_text(all_sites)
    if args.plain_index:
        write(os.path.join(domain, "index.xml"), text)
    else:
        # A fixed time stamp keeps the file the same from run to run.
        write(os.path.join(domain, "index.xml.gz"), gzip.compress(text.encode("utf-8"), mtime=0))
    for _, site_uuid, pages, library in all_sites:
        for page_name, page_uuid, _ in pages + library:
            folder = os.path.join(domain, "domain-" + DOMAIN_UUID, "site-" + site_uuid, "site-page-" + page_uuid)
            write(os.path.join(folder, "site-page-%s.xml" % page_uuid), page_document(page_name, page_uuid))

    editor = os.path.join(args.out, "editor")
    program = os.path.join(editor, "web-editor")
    write(program, "#!/bin/sh\n# Stands in for the web editor: runs until it is told to quit.\n"
          "trap 'exit 0' TERM\nwhile :; do sleep 1; done\n")
    os.chmod(program, os.stat(program).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    shared = os.path.join(editor, "Themes", THEME + ".webtheme", "Shared")
    write(os.path.join(shared, "Blank.xml"), BLANK)
    write(os.path.join(shared, "paper.png"), png(4, 4, (250, 250, 245)))


if __name__ == "__main__":
    main()
