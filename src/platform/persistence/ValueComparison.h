#pragma once

#include <array>

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <optional>

// The comparison rules shared by predicates, their SQL functions and sort
// descriptors, so that every path that compares two values agrees.
namespace ValueComparison {

// Folding options of string comparisons (the values are those stored in
// archived predicates).
enum FoldOption : int {
    CaseInsensitive = 1,
    DiacriticInsensitive = 2,
};

// Case folding and/or removal of combining marks, as the options ask.
QString fold(const QString& text, int options);

// Locale-independent order of two strings by Unicode code point, which is
// also the order of their UTF-8 bytes (and so SQLite's BINARY collation).
int compareCodePoints(const QString& a, const QString& b);
// compareCodePoints of the two texts folded with `options`.
int compareFolded(const QString& a, const QString& b, int options);

// An ASCII unit folded as case folding folds it (A-Z to a-z); any other
// unit as it is. All that folding does to ASCII.
inline char16_t foldedAscii(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? char16_t(unit + (u'a' - u'A')) : unit;
}

// A UTF-16 unit's place in code-point order: surrogates (which encode
// points above U+FFFF) move after U+E000..U+FFFF, so that comparing ranks
// unit by unit orders texts as compareCodePoints does.
inline char16_t codePointRank(char16_t unit)
{
    if (unit >= 0xD800)
        return unit >= 0xE000 ? char16_t(unit - 0x800) : char16_t(unit + 0x2000);
    return unit;
}

// The first sixteen UTF-16 units of `text` in code-point order, packed so that
// comparing two heads as arrays of numbers orders as
// compareCodePoints does wherever they differ; equal heads say nothing.
std::array<quint64, 4> codePointHead(const QString& text);
// The same head of a text given as its ranks (codePointRank of each unit).
std::array<quint64, 4> rankHead(const char16_t* ranks, qsizetype length);

// Code-point order in which runs of ASCII digits compare by their value.
int compareNumeric(const QString& a, const QString& b);

// `*` matches any run of characters, `?` one character; the whole string must match.
bool likeMatches(const QString& text, const QString& pattern);

// Full match of `pattern` (a regular expression) against the whole of `text`;
// an invalid pattern matches nothing.
bool regexMatches(const QString& text, const QString& pattern, bool caseInsensitive);

// Value kinds as comparisons see them.
enum class Kind { Nil, Number, String, Date, Data, Object, List, Other };
Kind kindOf(const QVariant& value);
// The text a value of the String kind holds, read in place; null for any
// other kind.
inline const QString* stringIn(const QVariant& value)
{
    return value.metaType().id() == QMetaType::QString ? static_cast<const QString*>(value.constData()) : nullptr;
}

// A value of the Date kind as the instant it is compared by (a day as its
// start in UTC).
QDateTime toDateTime(const QVariant& value);

bool isList(const QVariant& value);
QVariantList toList(const QVariant& value);

// The text form of a number the way users read it ("35", "3.5").
QString numberString(const QVariant& number);

// Equality: numbers numerically across int/double/bool, strings exactly
// (after folding with `options`), dates, data, objects by identity; nil
// equals only nil; values of different kinds are unequal.
bool equal(const QVariant& a, const QVariant& b, int options = 0);

// Order of two values of the same kind (numbers, strings, dates); nullopt
// when they cannot be ordered (nil, different kinds, objects).
std::optional<int> order(const QVariant& a, const QVariant& b, int options = 0);

// A total order for sorting: nil first, then by kind, then `order`.
int sortCompare(const QVariant& a, const QVariant& b, int options = 0);

}  // namespace ValueComparison
