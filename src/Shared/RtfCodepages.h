#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// The 8-bit character sets that Rich Text Format names by code page
// number (\ansicpg, \cpg) or by font character set (\fcharset).
namespace RtfCodepages {

constexpr int windowsLatin1 = 1252;
constexpr int macRoman = 10000;
constexpr int utf8 = 65001;
// Not a real code page: the Symbol font's private byte layout.
constexpr int symbol = -2;

// The code page a font character set stands for; 0 when the character set
// means "the document's own code page".
int codepageForCharset(int charset);

// Decodes bytes of a code page. Windows-1252, Mac Roman, UTF-8 and the
// Symbol layout are decoded here; others through the system's converters,
// and bytes of a code page nobody knows as Windows-1252.
QString decode(QByteArrayView bytes, int codepage);

// The Windows-1252 byte of `c`, if it has one.
std::optional<char> encodeWindowsLatin1(char16_t c);

// Whether `c` is text that a document keeps: not a C0 control character
// other than tab and line feed, not DEL, not the object replacement
// character, and not one of the frame markers a QTextDocument uses inside.
// The reader leaves the others out and the writer never writes them.
constexpr bool isDocumentText(char16_t c)
{
    if (c < 0x20)
        return c == u'\t' || c == u'\n';
    return c != 0x7F && c != 0xFFFC && c != 0xFDD0 && c != 0xFDD1;
}

}  // namespace RtfCodepages
