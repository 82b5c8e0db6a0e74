/*
 * Turns a QTextDocument into RTF bytes, either in one call or as a header followed by pieces. Both
 * ways go through Writer, which adds fonts and colours to its tables while it writes runs, so a
 * body has to be generated before the header that lists them. The piecewise way writes the
 * prototype once, discards that text and then freezes the tables. For each block, control passes
 * from paragraph properties to the list label, then to links and runs.
 */
#include "RtfWriter.h"

#include "RtfCodepages.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextList>

#include <cmath>

namespace {

// RTF measures indents and spacing in twentieths of a point: 12.5 points give 250. Values below
// 0.025 points round to 0, and callers then leave the control word out.
int twips(qreal points)
{
    return int(std::lround(points * 20.0));
}

QByteArray number(long long value)
{
    return QByteArray::number(value);
}

// Text of a run: ASCII as it stands, RTF's own characters escaped, every
// other character as \uN followed by its Windows-1252 byte or "?".
void appendEscaped(QByteArray& out, const QString& text)
{
    // The loop sees UTF-16 units, so a character beyond U+FFFF is handled as two surrogates, each
    // judged on its own.
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        switch (c) {
        case u'\\':
            out += "\\\\";
            continue;
        case u'{':
            out += "\\{";
            continue;
        case u'}':
            out += "\\}";
            continue;
        case u'\t':
            // The trailing space ends the control word and is swallowed by the reader. Without it
            // "le" after a tab would read as the word "\table".
            out += "\\tab ";
            continue;
        case u'\n':
        case QChar::LineSeparator:
        case QChar::ParagraphSeparator:
            out += "\\line ";
            continue;
        case QChar::Nbsp:
            out += "\\~";
            continue;
        case QChar::SoftHyphen:
            out += "\\-";
            continue;
        case 0x2011:
            out += "\\_";
            continue;
        default:
            break;
        }
        if (!RtfCodepages::isDocumentText(c))
            continue;
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        out += "\\u" + number(c > 32767 ? int(c) - 65536 : int(c));
        const std::optional<char> fallback = RtfCodepages::encodeWindowsLatin1(c);
        if (fallback) {
            static const char hex[] = "0123456789abcdef";
            // Unsigned, because a signed char above 0x7F would give a negative index into hex.
            // Byte 0xE9 gives "\'e9".
            const auto b = static_cast<unsigned char>(*fallback);
            out += "\\'";
            out += hex[b >> 4];
            out += hex[b & 0xF];
        } else {
            out += '?';
        }
    }
}

// Only the first family of the list counts. An empty result sends fontIndex() to entry 0.
QString familyOf(const QTextCharFormat& format)
{
    const QVariant families = format.fontFamilies();
    if (families.isValid()) {
        const QStringList list = families.toStringList();
        if (!list.isEmpty() && !list.first().isEmpty())
            return list.first();
    }
    return {};
}

QByteArray familyClass(QFont::StyleHint hint)
{
    switch (hint) {
    case QFont::Serif:
        return "\\froman";
    case QFont::SansSerif:
        return "\\fswiss";
    case QFont::TypeWriter:
        return "\\fmodern";
    case QFont::Cursive:
        return "\\fscript";
    case QFont::Decorative:
        return "\\fdecor";
    default:
        return "\\fnil";
    }
}

// The text a list item starts with: its bullet, or its number with the
// list's prefix and suffix.
QString listLabel(const QTextList& list, const QTextBlock& block)
{
    // The three bullet styles have no number, so their sign is supplied here; for the others Qt
    // works out the label from the block's place in the list.
    switch (list.format().style()) {
    case QTextListFormat::ListDisc:
        return QString(QChar(0x2022));
    case QTextListFormat::ListCircle:
        return QString(QChar(0x25E6));
    case QTextListFormat::ListSquare:
        return QString(QChar(0x25AA));
    default:
        return list.itemText(block);
    }
}

// Compares just the channels the colour table can hold, so colours that differ only in alpha share
// one entry.
bool sameColor(const QColor& a, const QColor& b)
{
    return a.red() == b.red() && a.green() == b.green() && a.blue() == b.blue();
}

// Holds the tables that all paragraphs share. An entry's position is its number in the text
// already written, so entries may only be appended, never moved or removed. The document is kept
// by pointer and must outlive the writer.
class Writer {
public:
    explicit Writer(const QTextDocument& document) : document_(&document)
    {
        const QFont font = document.defaultFont();
        // The default font takes slot 0, the one \deff0 names and fontIndex() falls back to, so
        // the font table is never empty.
        fonts_.append(Font{font.family(), font.styleHint()});
        // A font sized in pixels reports no positive point size. Pixels convert at 96 per inch: 16
        // pixels times 0.75 are 12 points.
        defaultPointSize_ = font.pointSizeF() > 0 ? font.pointSizeF()
            : font.pixelSize() > 0                ? font.pixelSize() * 0.75
                                                  : 12.0;
    }

    QByteArray write()
    {
        // Stored in a variable first, as a single + expression would not promise that the tables
        // are filled before header() reads them.
        const QByteArray body = paragraphs(*document_);
        return header() + body + "}\n";
    }

    // Every paragraph ends with its mark, the last one too, as word
    // processors write it; readers add no empty paragraph for it.
    QByteArray paragraphs(const QTextDocument& document)
    {
        // writeParagraph() takes the indent width from document_, so it points at the piece during
        // the loop. It is put back afterwards because the caller may destroy the piece.
        const QTextDocument* previous = document_;
        document_ = &document;
        QByteArray body;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            writeParagraph(body, block);
            body += "\\par\n";
        }
        document_ = previous;
        return body;
    }

    // From now on no font or colour joins the tables.
    void freezeTables() { frozen_ = true; }

    QByteArray header() const
    {
        // The outermost brace stays open here; write() or trailer() closes it.
        QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
        for (qsizetype i = 0; i < fonts_.size(); ++i) {
            out += "{\\f" + number(i) + familyClass(fonts_[i].hint) + "\\fcharset0 ";
            QString name = fonts_[i].family;
            // A semicolon ends a font table entry, so one inside the name would cut it short.
            name.remove(u';');
            appendEscaped(out, name);
            out += ";}";
        }
        // The bare semicolon is the empty entry 0, which is why colorIndex() adds one to list
        // positions.
        out += "}\n{\\colortbl;";
        for (const QColor& color : colors_) {
            out += "\\red" + number(color.red()) + "\\green" + number(color.green()) + "\\blue" + number(color.blue())
                + ';';
        }
        out += "}\n";
        return out;
    }

private:
    struct Font {
        QString family;
        QFont::StyleHint hint;
    };

    void writeParagraph(QByteArray& out, const QTextBlock& block)
    {
        const QTextBlockFormat format = block.blockFormat();
        // \pard resets the paragraph properties. Without it, a value left out below because it is
        // zero would carry over from the paragraph before.
        out += "\\pard";
        constexpr Qt::Alignment horizontal = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify;
        // The mask removes vertical and other flags, which would otherwise keep a value such as
        // AlignRight with AlignVCenter from matching its case.
        switch ((format.alignment() & horizontal).toInt()) {
        case Qt::AlignRight:
            out += "\\qr";
            break;
        case Qt::AlignHCenter:
            out += "\\qc";
            break;
        case Qt::AlignJustify:
            out += "\\qj";
            break;
        default:
            out += "\\ql";
            break;
        }
        // Margin, block indent and list indent add up: with an indent width of 40, a list indent
        // of 1 and nothing else gives 40 points and \li800.
        qreal left = format.leftMargin() + format.indent() * document_->indentWidth();
        QTextList* list = block.textList();
        if (list)
            left += list->format().indent() * document_->indentWidth();
        if (const int value = twips(left))
            out += "\\li" + number(value);
        if (const int value = twips(format.rightMargin()))
            out += "\\ri" + number(value);
        // Tested for non-zero rather than positive, so that a hanging first line with its negative
        // indent is kept.
        if (const int value = twips(format.textIndent()))
            out += "\\fi" + number(value);
        if (const int value = twips(format.topMargin()); value > 0)
            out += "\\sb" + number(value);
        if (const int value = twips(format.bottomMargin()); value > 0)
            out += "\\sa" + number(value);
        if (format.layoutDirection() == Qt::RightToLeft)
            out += "\\rtlpar";
        out += ' ';

        if (list) {
            // The bullet or number is text, as readers without list support
            // still show it.
            out += "{\\pntext\\f0 ";
            appendEscaped(out, listLabel(*list, block));
            out += "\\tab}";
        }

        // Address of the field now open, empty when there is none. Neighbouring fragments with the
        // same address, such as a link that is partly bold, share one field. A change closes
        // \fldrslt and \field with two braces before the next one opens.
        QString openLink;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat charFormat = fragment.charFormat();
            // Images are passed over before the link check, so one inside a link does not split
            // its field.
            if (charFormat.isImageFormat())
                continue;
            const QString href = charFormat.isAnchor() ? charFormat.anchorHref() : QString();
            if (href != openLink) {
                if (!openLink.isEmpty())
                    out += "}}";
                if (!href.isEmpty()) {
                    // A quote would end the quoted argument and a backslash would act as an escape
                    // in the field instruction, so both are percent-encoded.
                    QString address = href;
                    address.replace(u'"', QStringLiteral("%22"));
                    address.replace(u'\\', QStringLiteral("%5C"));
                    out += "{\\field{\\*\\fldinst{HYPERLINK \"";
                    appendEscaped(out, address);
                    out += "\"}}{\\fldrslt ";
                }
                openLink = href;
            }
            writeRun(out, charFormat, fragment.text());
        }
        // A link that reaches the end of the block is still open here and must be closed before
        // the paragraph mark.
        if (!openLink.isEmpty())
            out += "}}";
    }

    void writeRun(QByteArray& out, const QTextCharFormat& format, const QString& text)
    {
        // Each run is a group of its own: the closing brace ends its formatting, so nothing has to
        // be switched off for the next run.
        out += "{\\f" + number(fontIndex(format));
        qreal points = format.fontPointSize();
        if (points <= 0 && format.hasProperty(QTextFormat::FontPixelSize))
            points = format.intProperty(QTextFormat::FontPixelSize) * 0.75;
        if (points <= 0)
            points = defaultPointSize_;
        // \fs counts half points: 10.5 points give 21. The lower bound of 1 keeps a tiny size from
        // becoming \fs0.
        out += "\\fs" + number(std::max(1L, std::lround(points * 2)));
        if (format.fontWeight() >= QFont::DemiBold)
            out += "\\b";
        if (format.fontItalic())
            out += "\\i";
        // Underlining can be set as a flag or as a style; wavy and dotted styles also come out as
        // a plain underline.
        if (format.fontUnderline() || format.underlineStyle() != QTextCharFormat::NoUnderline)
            out += "\\ul";
        if (format.fontStrikeOut())
            out += "\\strike";
        if (format.verticalAlignment() == QTextCharFormat::AlignSuperScript)
            out += "\\super";
        else if (format.verticalAlignment() == QTextCharFormat::AlignSubScript)
            out += "\\sub";
        if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush)
            out += "\\cf" + number(colorIndex(format.foreground().color()));
        if (format.hasProperty(QTextFormat::BackgroundBrush) && format.background().style() != Qt::NoBrush) {
            const QByteArray index = number(colorIndex(format.background().color()));
            // Both words carry the same index, since readers differ in which one they honour.
            out += "\\cb" + index + "\\highlight" + index;
        }
        out += ' ';
        appendEscaped(out, text);
        out += '}';
    }

    // Matches the family name exactly, case included. The style hint is not compared, so the first
    // run to use a family settles its class word.
    qsizetype fontIndex(const QTextCharFormat& format)
    {
        const QString family = familyOf(format);
        if (family.isEmpty())
            return 0;
        for (qsizetype i = 0; i < fonts_.size(); ++i) {
            if (fonts_[i].family == family)
                return i;
        }
        if (frozen_)
            return 0;
        fonts_.append(
            Font{family, format.hasProperty(QTextFormat::FontStyleHint) ? format.fontStyleHint() : QFont::AnyStyle});
        return fonts_.size() - 1;
    }

    // Index 0 of the table is "automatic"; ours start at 1.
    qsizetype colorIndex(const QColor& color)
    {
        for (qsizetype i = 0; i < colors_.size(); ++i) {
            if (sameColor(colors_[i], color))
                return i + 1;
        }
        if (frozen_)
            return 0;
        colors_.append(color.toRgb());
        // After the append the size is already the one-based index: the first colour gets 1.
        return colors_.size();
    }

    const QTextDocument* document_;
    // Once true, unknown fonts and colours get index 0, since a header already handed out cannot
    // gain entries.
    bool frozen_ = false;
    QList<Font> fonts_;
    QList<QColor> colors_;
    qreal defaultPointSize_ = 12.0;
};

}  // namespace

QByteArray RtfWriter::write(const QTextDocument& document)
{
    return Writer(document).write();
}

// Keeps one Writer alive between calls, so that the header and every later piece use the same
// indices.
struct RtfWriter::Stream {
    explicit Stream(const QTextDocument& prototype) : writer(prototype)
    {
        // The prototype's text registers its fonts and colours.
        writer.paragraphs(prototype);
        writer.freezeTables();
    }
    Writer writer;
};

RtfWriter::RtfWriter(const QTextDocument& prototype) : stream_(std::make_unique<Stream>(prototype)) { }

RtfWriter::~RtfWriter() = default;

QByteArray RtfWriter::header() const
{
    return stream_->writer.header();
}

QByteArray RtfWriter::paragraphs(const QTextDocument& piece)
{
    return stream_->writer.paragraphs(piece);
}

QByteArray RtfWriter::trailer()
{
    return "}\n";
}
