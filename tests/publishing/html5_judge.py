#!/usr/bin/python3
"""Reads an HTML page as a browser does (html5lib) and prints, as JSON:
"errors", the parse errors; "titles", the text of every element of class
"title", in document order; "references", every link, style sheet, script
and picture address the page names."""

import json
import sys
import xml.etree.ElementTree as ElementTree

import html5lib


def main():
    with open(sys.argv[1], "rb") as page:
        data = page.read()
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree", ElementTree), namespaceHTMLElements=False)
    document = parser.parse(data, transport_encoding="utf-8")
    errors = ["%s at %s: %s" % (code, position, details) for position, code, details in parser.errors]
    titles = []
    references = []
    for element in document.iter():
        if "title" in (element.get("class") or "").split():
            titles.append("".join(element.itertext()))
        for name in ("href", "src"):
            value = element.get(name)
            if value is not None:
                references.append(value)
    json.dump({"errors": errors, "titles": titles, "references": references}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
