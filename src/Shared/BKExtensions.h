#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The small text operations shared by the whole application: key paths,
// linefeed lists, capitalisation, person names in last-name-first form,
// search words with quoted phrases, character-set replacement,
// four-character codes, path standardisation and iCalendar text escaping.
// Every operation returns a new string and leaves its argument alone.
namespace BKExtensions {

// A set of characters, asked one code point at a time.
using CharacterSet = std::function<bool(char32_t)>;

// A string of the single character U+2026 (horizontal ellipsis).
QString ellipsisString();

// True when `string` occurs anywhere in `receiver`, ignoring case. An empty
// `string` is never found, as with every other range search on strings.
bool containsStringCaseInsensitive(const QString& receiver, const QString& string);

// `receiver` split at every line feed (U+000A) only; the form of the
// program's linefeed-separated lists (creators, genres and the like).
QStringList componentsSeparatedByLinefeed(const QString& receiver);

// Every blank-separated word with its first letter in title case and the
// rest lower case ("the great GATSBY" -> "The Great Gatsby").
QString capitalizedString(const QString& receiver);

// Capitalizes words typed all in lower case and keeps words that already
// hold an upper-case letter as they were typed.
QString iCapitalizedString(const QString& receiver);

// Capitalizes only the first blank-separated word (first letter upper case,
// the rest lower case); the other words are kept.
QString firstWordCapitalizedString(const QString& receiver);

// "receiver.key".
QString keyPathWithKey(const QString& receiver, const QString& key);

// `receiver` followed by each key, each preceded by ".".
QString keyPathWithKeys(const QString& receiver, const QStringList& keys);

// The four bytes of `code`, most significant first, read as Mac OS Roman.
QString stringForOSType(quint32 code);

// `receiver` written as Mac OS Roman, which must give exactly four bytes,
// read as a big-endian code. Anything else is a programming error and
// throws NamedException with the reason "OSType from string corrupted".
quint32 OSType(const QString& receiver);

// Search words: blank-separated words outside double quotes, whole phrases
// inside them; an unterminated quote makes the rest one phrase.
QStringList componentsSeparatedIntoWordsConsideringQuotes(const QString& receiver);

// The standardized path (home folder expanded, "." and ".." and doubled
// slashes removed). When it names a symbolic link, the chain of links is
// followed and the final object's path is the answer; a dangling link or
// any other failure gives the standardized path.
QString stringByResolvingAliasesInPath(const QString& receiver);

// Sort form of a linefeed-separated list of people: each line "First Last"
// becomes "Last, First"; suffixes such as "Jr." stay after the last name.
QString stringByPuttingLastNameFirstForLinefeedSeparatedPeople(const QString& receiver);

// Every character of `receiver` in `set` replaced by the 8-bit `character`;
// `receiver` itself when nothing matched.
QString stringByReplacingCharactersInSet(const QString& receiver, const CharacterSet& set, char character);

// `receiver` without the characters in `set`; `receiver` itself when
// nothing matched.
QString stringByRemovingCharactersInSet(const QString& receiver, const CharacterSet& set);

// An iCalendar text value: commas, semicolons, double quotes and
// backslashes escaped, line feeds written as "\n", then folded into lines of
// 60 characters (the first line takes the remainder).
QString vcalEncoded(const QString& receiver);

// Undoes the escaping of vcalEncoded ("\n" becomes a line feed, any other
// escaped character is kept). Folded lines are not unfolded. A lone
// backslash at the very end has nothing to escape and is kept.
QString vcalDecoded(const QString& receiver);

}  // namespace BKExtensions
