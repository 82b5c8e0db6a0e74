/*
 * Reduces a QTextDocument to plain values that tests can compare and print. read() parses RTF into
 * a document; from there find() gives the formats at one piece of text, while paragraphsOf() walks
 * the whole document and builds paragraphs of runs. runOf() turns a character format into a Run
 * and fills in the document's default family and size where the format names none. Lengths and
 * sizes compare with a tolerance, other fields exactly.
 */
#pragma once

#include "RtfReader.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <memory>
#include <ostream>

// Readable failures: gtest looks for PrintTo beside the printed type.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace richtexttest {

inline std::unique_ptr<QTextDocument> read(const QByteArray& rtf)
{
    return RtfReader().read(rtf);
}

// The formats at the first occurrence of `needle`; the test fails when the
// text is missing.
struct Found {
    bool found = false;
    QTextCharFormat characters;
    QTextBlockFormat paragraph;
};

inline Found find(const QTextDocument& document, const QString& needle)
{
    // The search takes the first hit and looks within one paragraph at a time, so a needle must be
    // the earliest such text and cannot span a paragraph break.
    const QTextCursor match = document.find(needle, 0, QTextDocument::FindCaseSensitively);
    if (match.isNull())
        return {};
    QTextCursor at(match);
    // Inside a paragraph a cursor reports the format of the character before it, so it must stand
    // one past the match's start. For a match at 5 it moves to 6 and reads character 5; at 5 it
    // would report the preceding text.
    at.setPosition(match.selectionStart() + 1);
    return {true, at.charFormat(), at.blockFormat()};
}

// An empty name means no colour, whether the property is missing or the brush is NoBrush;
// otherwise the name is #rrggbb, without alpha.
inline QString colorName(const QBrush& brush, bool present)
{
    return present && brush.style() != Qt::NoBrush ? brush.color().name() : QString();
}

// One run of text with the formatting a reader and a writer must agree on,
// families and sizes resolved against the document's defaults.
struct Run {
    QString text;
    QString family;
    qreal points = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    // Holds a QTextCharFormat::VerticalAlignment value; 0 is normal.
    int vertical = 0;
    QString foreground;
    QString background;
    QString href;

    // Leaves the text out, so that paragraphsOf() can ask whether two neighbouring fragments
    // belong to one run.
    bool sameFormat(const Run& other) const
    {
        return family == other.family && std::abs(points - other.points) < 0.01 && bold == other.bold
            && italic == other.italic && underline == other.underline && strike == other.strike
            && vertical == other.vertical && foreground == other.foreground && background == other.background
            && href == other.href;
    }
    bool operator==(const Run& other) const { return text == other.text && sameFormat(other); }
};

struct Paragraph {
    int alignment = 0;
    qreal left = 0;
    qreal right = 0;
    qreal firstLine = 0;
    qreal before = 0;
    qreal after = 0;
    QList<Run> runs;

    bool operator==(const Paragraph& other) const
    {
        // An RTF twip is 0.05 points, so the limit lets lengths differ by one twip of rounding:
        // 14.15 and 14.1 are near, 14.15 and 14.05 are not.
        auto near = [](qreal a, qreal b) { return std::abs(a - b) < 0.051; };
        return alignment == other.alignment && near(left, other.left) && near(right, other.right)
            && near(firstLine, other.firstLine) && near(before, other.before) && near(after, other.after)
            && runs == other.runs;
    }
};

inline void PrintTo(const Run& run, std::ostream* os)
{
    *os << '"' << run.text.toStdString() << "\" [" << run.family.toStdString() << ' ' << run.points
        << (run.bold ? " b" : "") << (run.italic ? " i" : "") << (run.underline ? " u" : "") << (run.strike ? " s" : "")
        << " v" << run.vertical << " fg" << run.foreground.toStdString() << " bg" << run.background.toStdString()
        << " href" << run.href.toStdString() << ']';
}

inline void PrintTo(const Paragraph& paragraph, std::ostream* os)
{
    *os << "{align " << paragraph.alignment << " li " << paragraph.left << " ri " << paragraph.right << " fi "
        << paragraph.firstLine << " sb " << paragraph.before << " sa " << paragraph.after << ":";
    for (const Run& run : paragraph.runs) {
        *os << ' ';
        PrintTo(run, os);
    }
    *os << '}';
}

inline Run runOf(const QTextDocument& document, const QTextCharFormat& format, const QString& text)
{
    Run run;
    run.text = text;
    const QStringList families = format.fontFamilies().toStringList();
    run.family = families.isEmpty() ? document.defaultFont().family() : families.first();
    // fontPointSize() is 0 when the format sets no size.
    run.points = format.fontPointSize() > 0 ? format.fontPointSize() : document.defaultFont().pointSizeF();
    // DemiBold (600) already counts as bold, Medium (500) does not.
    run.bold = format.fontWeight() >= QFont::DemiBold;
    run.italic = format.fontItalic();
    run.underline = format.fontUnderline();
    run.strike = format.fontStrikeOut();
    run.vertical = int(format.verticalAlignment());
    run.foreground = colorName(format.foreground(), format.hasProperty(QTextFormat::ForegroundBrush));
    run.background = colorName(format.background(), format.hasProperty(QTextFormat::BackgroundBrush));
    run.href = format.isAnchor() ? format.anchorHref() : QString();
    return run;
}

// Paragraphs with their runs; neighbouring fragments of the same format are
// one run, however a document happens to split them.
inline QList<Paragraph> paragraphsOf(const QTextDocument& document)
{
    QList<Paragraph> paragraphs;
    // A block without text still gives a Paragraph, with no runs, so empty paragraphs take part in
    // comparisons.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        Paragraph paragraph;
        // Left and right are absolute in RTF, whatever the direction.
        paragraph.alignment = int((format.alignment() & ~Qt::AlignAbsolute & Qt::AlignHorizontal_Mask).toInt());
        paragraph.left = format.leftMargin();
        paragraph.right = format.rightMargin();
        paragraph.firstLine = format.textIndent();
        paragraph.before = format.topMargin();
        paragraph.after = format.bottomMargin();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const Run run = runOf(document, fragment.charFormat(), fragment.text());
            if (!paragraph.runs.isEmpty() && paragraph.runs.last().sameFormat(run))
                paragraph.runs.last().text += run.text;
            else
                paragraph.runs.append(run);
        }
        paragraphs.append(paragraph);
    }
    return paragraphs;
}

}  // namespace richtexttest
