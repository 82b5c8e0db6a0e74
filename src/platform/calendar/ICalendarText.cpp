/*
 * Builds iCalendar text without a component tree: values are escaped or quoted first, then whole
 * lines are encoded and folded.
 */
#include "ICalendarText.h"

#include "ContentLineFolding.h"

namespace ICalendarText {

// Works in a single pass, so the backslashes it adds are not escaped again: a;b becomes a\;b.
QString escapedText(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case ';':
            out += QLatin1String("\\;");
            break;
        case ',':
            out += QLatin1String("\\,");
            break;
        case '\r':
            // Skips the LF of a CRLF pair, so one line break gives one \n and not two.
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            out += QLatin1String("\\n");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        default:
            // TEXT may hold tabs but no other control character.
            if (c == u'\t' || c.category() != QChar::Other_Control)
                out += c;
        }
    }
    return out;
}

QString parameterValue(const QString& value)
{
    QString clean;
    clean.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'"')
            clean += u'\'';
        else if (c.category() == QChar::Other_Control)
            clean += u' ';
        else
            clean += c;
    }
    // Tested after the replacements, so the added quotes are the only double quotes: Ann, "B"
    // becomes "Ann, 'B'".
    if (clean.contains(u';') || clean.contains(u':') || clean.contains(u','))
        return u'"' + clean + u'"';
    return clean;
}

QByteArray contentLines(const QStringList& lines)
{
    QByteArray out;
    // Converted to UTF-8 before folding, because the limit counts octets, not characters.
    for (const QString& line : lines)
        out += foldedContentLine(line.toUtf8());
    return out;
}

}  // namespace ICalendarText
