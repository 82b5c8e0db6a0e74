#pragma once

#include <QString>

// What an item's class answers to the delimited-text importer.
namespace QUMediaFlatFileImporter {

// The native medium type that the words of `string` point to ("Hardcover"
// and "DVD" are recognised words of Book and Movie), or an empty string.
// An exact match (ignoring case) of a recognised word wins at once;
// otherwise each type gets a vote per recognised word the text contains,
// and the type with the most votes wins, the earlier type in the native
// order on a tie.
QString mediaTypeSuggestedByString(const QString& string);

}  // namespace QUMediaFlatFileImporter
