#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Rules for text that comes from outside (typed, pasted, imported, sent
// by another program) before it is kept or written anywhere.
namespace SafeText {

// The most characters a scanned string, a URL or a log line carries;
// what is longer is cut with a note (see capped()).
inline constexpr qsizetype MaximumLength = 4096;

// True for the C0 control characters other than tab, line feed and
// carriage return: NUL cuts strings short in every C library and file
// format, and none of the others means anything in a title or a note.
inline bool isUnwantedControlCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r';
}

// `text` without the unwanted control characters; the same string (no
// copy) when it has none.
QString withoutControlCharacters(const QString& text);

// `text` when it has at most `maximum` characters; otherwise its first
// `maximum` characters (never half of a surrogate pair) followed by
// " … (N more characters dropped)".
QString capped(const QString& text, qsizetype maximum = MaximumLength);

// `bytes` read as UTF-8, or nothing when they are not valid UTF-8: for
// names and identifiers a peer sends, where a repaired string would name
// something else.
std::optional<QString> strictUtf8(const QByteArray& bytes);

// From now on every log line of the process is capped() before it goes to
// the handler that was in place (standard error by default), so that no
// string from outside floods the log. Once per process; later calls do
// nothing.
void capLogLines();

}  // namespace SafeText
