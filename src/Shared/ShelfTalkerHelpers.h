#pragma once

#include <QString>
#include <QStringList>

// Short forms of the labels the scrolling notice shows for a run of items.
// "Characters" are what a reader sees as one: a letter with its accents is
// never cut apart.
namespace ShelfTalkerHelpers {

// The first two characters, cut before the first punctuation, white space
// or line break among them, but keeping at least one character: "Hello"
// gives "He", "A Tale" gives "A", "'Salem" gives "'"; "" stays "".
QString stringByTruncatingToTwoCharactersWithNoPunctuation(const QString& receiver);

// `receiver` split into the characters a reader sees.
QStringList characters(const QString& receiver);

// How many leading characters two strings share, ignoring case, accents
// and character width ("Éc" and "ec" share 2, "Ａb" and "ab" share 2).
qsizetype commonPrefixLength(const QString& a, const QString& b);

// The first `count` characters of `receiver`.
QString leftCharacters(const QString& receiver, qsizetype count);

}  // namespace ShelfTalkerHelpers
