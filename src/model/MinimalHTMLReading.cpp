#include "MinimalHTMLReading.h"

#include <QFont>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace {

// The text comes from the network: a picture or style sheet it names is
// never fetched, least of all from the user's own files, whoever asks
// the document for it later.
class TextDocumentWithoutResources : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

// The characters read so far, each with the index of its format in
// `formats`, so that the clean-up passes keep every character's look.
struct StyledText {
    QString text;
    std::vector<int> formatOfCharacter;
    QList<QTextCharFormat> formats;

    void append(const QString& more, int format)
    {
        text += more;
        formatOfCharacter.insert(formatOfCharacter.end(), size_t(more.size()), format);
    }
};

bool isNamed(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && node->name
        && xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

QString textOf(const xmlNode* node)
{
    return node->content ? QString::fromUtf8(reinterpret_cast<const char*>(node->content)) : QString();
}

enum class Trait { Bold, Italic, Underline };

// The format with the bold, italic or underline trait added to its font; a
// format without a font gets the catalogue's usual one first.
QTextCharFormat withTrait(QTextCharFormat format, Trait trait)
{
    const bool hasFont = format.hasProperty(QTextFormat::FontFamilies) || format.hasProperty(QTextFormat::FontFamily)
        || format.hasProperty(QTextFormat::FontPointSize) || format.hasProperty(QTextFormat::FontPixelSize);
    if (!hasFont) {
        format.setFontFamilies({QStringLiteral("Helvetica")});
        format.setFontPointSize(12);
    }
    switch (trait) {
    case Trait::Bold:
        format.setFontWeight(QFont::Bold);
        break;
    case Trait::Italic:
        format.setFontItalic(true);
        break;
    case Trait::Underline:
        format.setFontUnderline(true);
        break;
    }
    return format;
}

// Appends the content of `root`'s children in document order: text with
// its line breaks as blanks, "br" as a line break, a paragraph as two line
// breaks before its content (none for a paragraph that only holds a line
// break), "b" and "i" in bold and italics; "head" and everything in it is
// left out. Walked with a stack of its own: the depth of the markup is the
// sender's to choose.
void appendContents(const xmlNode* root, const QTextCharFormat& base, StyledText& out)
{
    struct Pending {
        const xmlNode* node;
        int format;
    };
    out.formats.append(base);
    std::vector<Pending> stack;
    const auto pushChildren = [&stack](const xmlNode* parent, int format) {
        const size_t first = stack.size();
        for (const xmlNode* child = parent->children; child; child = child->next)
            stack.push_back({child, format});
        std::reverse(stack.begin() + std::ptrdiff_t(first), stack.end());
    };
    pushChildren(root, 0);
    while (!stack.empty()) {
        const Pending pending = stack.back();
        stack.pop_back();
        const xmlNode* node = pending.node;
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            // Line breaks and tabs in the text itself are blanks like any
            // other, as HTML has them: the paragraphs come from the markup
            // alone.
            QString text = textOf(node);
            for (QChar& c : text) {
                if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator
                    || c == QChar::ParagraphSeparator)
                    c = u' ';
            }
            out.append(text, pending.format);
            continue;
        }
        if (node->type != XML_ELEMENT_NODE)
            continue;
        if (isNamed(node, "br")) {
            out.append(QStringLiteral("\n"), pending.format);
            continue;
        }
        if (isNamed(node, "head"))
            continue;
        int format = pending.format;
        if (isNamed(node, "p")) {
            if (node->children && !node->children->next && isNamed(node->children, "br"))
                continue;
            out.append(QStringLiteral("\n\n"), format);
        } else if (isNamed(node, "b") || isNamed(node, "i") || isNamed(node, "u")) {
            const Trait trait = isNamed(node, "b") ? Trait::Bold
                : isNamed(node, "i")               ? Trait::Italic
                                                   : Trait::Underline;
            out.formats.append(withTrait(out.formats.at(format), trait));
            format = int(out.formats.size() - 1);
        }
        pushChildren(node, format);
    }
}

bool isBlankOrLineBreak(QChar c)
{
    return c.isSpace();
}

// Trims white space and line breaks at both ends, reduces runs of blanks
// to one, drops a blank before a line break and allows at most one empty
// line in a row.
StyledText tidied(const StyledText& in)
{
    StyledText out;
    out.formats = in.formats;
    qsizetype begin = 0;
    qsizetype end = in.text.size();
    while (begin < end && isBlankOrLineBreak(in.text.at(begin)))
        ++begin;
    while (end > begin && isBlankOrLineBreak(in.text.at(end - 1)))
        --end;
    out.text.reserve(end - begin);
    for (qsizetype i = begin; i < end; ++i) {
        const QChar c = in.text.at(i);
        const int format = in.formatOfCharacter[size_t(i)];
        if (c == QLatin1Char(' ') && out.text.endsWith(QLatin1Char(' ')))
            continue;
        if (c == QLatin1Char('\n')) {
            if (out.text.endsWith(QLatin1Char(' '))) {
                out.text.chop(1);
                out.formatOfCharacter.pop_back();
            }
            if (out.text.endsWith(QLatin1String("\n\n")))
                continue;
        }
        out.text.append(c);
        out.formatOfCharacter.push_back(format);
    }
    return out;
}

void write(const StyledText& styled, const QTextBlockFormat& paragraph, QTextDocument& document)
{
    QTextCursor cursor(&document);
    cursor.setBlockFormat(paragraph);
    qsizetype i = 0;
    while (i < styled.text.size()) {
        const int format = styled.formatOfCharacter[size_t(i)];
        if (styled.text.at(i) == QLatin1Char('\n')) {
            cursor.insertBlock(paragraph, styled.formats.at(format));
            ++i;
            continue;
        }
        qsizetype run = i;
        while (run < styled.text.size() && styled.text.at(run) != QLatin1Char('\n')
               && styled.formatOfCharacter[size_t(run)] == format)
            ++run;
        cursor.insertText(styled.text.mid(i, run - i), styled.formats.at(format));
        i = run;
    }
}

}  // namespace

namespace MinimalHTMLReading {

std::unique_ptr<QTextDocument> attributedStringByMinimallyParsingHTMLString(const QString& html,
                                                                            const BaseTextAttributes* base)
{
    std::unique_ptr<QTextDocument> document = std::make_unique<TextDocumentWithoutResources>();
    if (html.isEmpty())
        return document;
    const QByteArray bytes = html.toUtf8();
    if (bytes.size() > INT_MAX)
        return document;
    // Forgiving HTML: nothing is fetched, no complaint is printed, and the
    // text is read as the UTF-8 we hand over whatever it says of itself.
    const std::unique_ptr<xmlDoc, DocumentFree> parsed(
        htmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, "UTF-8",
                       HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC));
    const xmlNode* root = parsed ? xmlDocGetRootElement(parsed.get()) : nullptr;
    if (!root)
        return document;
    StyledText read;
    appendContents(root, base ? base->character : QTextCharFormat(), read);
    const StyledText text = tidied(read);
    if (text.text.isEmpty())
        return document;
    write(text, base ? base->paragraph : QTextBlockFormat(), *document);
    return document;
}

}  // namespace MinimalHTMLReading
