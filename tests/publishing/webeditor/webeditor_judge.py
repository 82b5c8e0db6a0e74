#!/usr/bin/python3
"""Reads a web-editor domain after a publish with python3-lxml and prints
what the documented XPath expressions find, as JSON:

    webeditor_judge.py DOMAIN SITE

{"sites": [...], "libraryPages": [{"name", "id", "path", "published",
  "links": [...], "texts": [...], "footer": "...", "covers": [...],
  "missingCovers": [...], "drawables": n}], "activePages": [...],
 "siteFolder": "..."}
"""

import json
import os
import sys

from lxml import etree

PREFIX = "514C6232-"


def main():
    domain, site_name = sys.argv[1], sys.argv[2]
    index = etree.parse(os.path.join(domain, "index.xml"))
    ns = {k: v for k, v in index.getroot().nsmap.items() if k}
    out = {}
    out["sites"] = index.xpath(
        "/bl:document/bl:domain/bl:sites/bl:site[count(bl:site-nodes//bl:site-page) > 0]/@sf:name", namespaces=ns)
    out["activePages"] = [
        number.getparent().getparent().getparent().get("{%s}name" % ns["sf"])
        for number in index.xpath(
            "//bl:site-page/bl:metadata/bl:MDActive/bl:number[@sfa:number != 0]", namespaces=ns)]
    site = index.xpath("/bl:document/bl:domain/bl:sites/bl:site[@sf:name = $name]", name=site_name, namespaces=ns)[0]
    folder = site.xpath("concat('domain-', ./ancestor::bl:domain/bl:metadata/bl:MDUUID/bl:string/@sfa:string, "
                        "'/site-', ./bl:metadata/bl:MDUUID/bl:string/@sfa:string)", namespaces=ns)
    out["siteFolder"] = folder
    out["siteNodes"] = [node.get("{%s}name" % ns["sf"]) for node in site.xpath("bl:site-nodes/*", namespaces=ns)]
    pages = []
    for entry in site.xpath(".//*[starts-with(bl:metadata/bl:MDUUID/bl:string/@sfa:string, $prefix)]",
                            prefix=PREFIX, namespaces=ns):
        page_id = entry.xpath("string(bl:metadata/bl:MDUUID/bl:string/@sfa:string)", namespaces=ns)
        path = os.path.join(domain, folder, "site-page-" + page_id, "site-page-%s.xml" % page_id)
        page = {"name": entry.get("{%s}name" % ns["sf"]), "id": page_id, "entryId": entry.get("{%s}ID" % ns["sfa"]),
                "path": path, "published": entry.xpath("string(bl:metadata/bl:MDPublishedPathComponent)", namespaces=ns)}
        document = etree.parse(path)
        pns = {k: v for k, v in document.getroot().nsmap.items() if k}
        page["root"] = etree.QName(document.getroot()).localname
        page["links"] = document.xpath("//sf:perma-link-field/@href", namespaces=pns)
        page["texts"] = [t.strip() for t in document.xpath("//bl:main-layer//sf:p//text()", namespaces=pns) if t.strip()]
        page["footer"] = " ".join(document.xpath("//bl:footer-layer//text()", namespaces=pns)).strip()
        page["covers"] = document.xpath("//bl:main-layer//sf:data/@sf:path", namespaces=pns)
        page["missingCovers"] = [c for c in page["covers"] if not os.path.isfile(os.path.join(domain, c))]
        page["drawables"] = len(document.xpath("//bl:main-layer/*", namespaces=pns))
        page["leftoverTemplateElements"] = len(document.xpath("//*[starts-with(name(), 'bk:')]"))
        pages.append(page)
    out["libraryPages"] = pages
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
