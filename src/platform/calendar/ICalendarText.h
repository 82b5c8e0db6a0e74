#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Pieces for writing iCalendar text by hand (an export built line by
// line) that stays valid whatever the values hold.
namespace ICalendarText {

// A TEXT value: backslash, semicolon and comma escaped, line breaks as \n,
// control characters other than tab left out.
QString escapedText(const QString& text);

// A parameter value (CN=...): quoted when it holds ; : or , ; a double
// quote, which no parameter value may hold, becomes an apostrophe; line
// breaks and other control characters become blanks.
QString parameterValue(const QString& value);

// The lines as UTF-8 text with CRLF line ends, each folded at 75 octets
// between characters.
QByteArray contentLines(const QStringList& lines);

}  // namespace ICalendarText
