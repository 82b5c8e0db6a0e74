#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// One-call regular-expression matching on strings. Each call compiles its
// pattern afresh as a POSIX extended expression (see CSRegex for the
// options and for what a bad pattern does).
namespace CSRegexExtensions {

// `receiver` with a backslash before each of ^ . [ $ ( ) | * + ? { and
// backslash, so that the result matches the text literally.
QString escapedPattern(const QString& receiver);

// True when `pattern` matches anywhere in `receiver`.
bool matchedByPattern(const QString& receiver, const QString& pattern, int options = 0);

// The leftmost matching text; empty when there is no match.
std::optional<QString> substringMatchedByPattern(const QString& receiver, const QString& pattern, int options = 0);

// The whole match and every group's text; empty when there is no match.
std::optional<QStringList> substringsCapturedByPattern(const QString& receiver, const QString& pattern,
                                                       int options = 0);

}  // namespace CSRegexExtensions
