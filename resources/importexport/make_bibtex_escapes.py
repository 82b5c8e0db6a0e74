#!/usr/bin/python3
"""Writes nonASCIIStringsToBibtexEscapeStrings.strings: the TeX escape of
every letter of Latin-1 Supplement and Latin Extended-A that plain TeX can
set, as the BibTeX exporter's ASCII output uses them.

Run: resources/importexport/make_bibtex_escapes.py > resources/importexport/nonASCIIStringsToBibtexEscapeStrings.strings
"""
import unicodedata

ACCENTS = {
    0x0300: "`", 0x0301: "'", 0x0302: "^", 0x0303: "~", 0x0308: '"',
    0x030A: "r", 0x0327: "c", 0x030C: "v", 0x0304: "=", 0x0306: "u",
    0x0307: ".", 0x0328: "k", 0x030B: "H",
}
SPECIAL = {
    "ß": r"{\ss}", "æ": r"{\ae}", "Æ": r"{\AE}", "ø": r"{\o}", "Ø": r"{\O}",
    "å": r"{\aa}", "Å": r"{\AA}", "ł": r"{\l}", "Ł": r"{\L}", "œ": r"{\oe}",
    "Œ": r"{\OE}", "ı": r"{\i}", "ĳ": "ij", "Ĳ": "IJ", "¡": "{!`}", "¿": "{?`}",
    "§": r"{\S}", "¶": r"{\P}", "©": r"{\copyright}", "£": r"{\pounds}",
    "\u00a0": "{~}", "ŉ": "'n", "ſ": "s",
}


def escape(ch):
    if ch in SPECIAL:
        return SPECIAL[ch]
    decomposed = unicodedata.normalize("NFD", ch)
    if len(decomposed) != 2 or ord(decomposed[1]) not in ACCENTS:
        return None
    base, mark = decomposed[0], ACCENTS[ord(decomposed[1])]
    if base == "i" and mark in "`'^\"~=u.":
        base = r"\i"
    # Letter accents need a space before the letter, symbol accents do not.
    separator = " " if mark.isalpha() else ""
    return "{\\%s%s%s}" % (mark, separator, base)


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


print("/* Non-ASCII letters and their TeX escapes, made by make_bibtex_escapes.py. */")
for code in range(0x00A0, 0x0180):
    ch = chr(code)
    value = escape(ch)
    if value:
        print("%s = %s;" % (quoted(ch), quoted(value)))
