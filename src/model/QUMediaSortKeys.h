#pragma once

#include "LibraryModel.h"
#include "MappingModel.h"
#include "SortDescriptor.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class ManagedObject;

// The sort keys an item stores rather than works out on every read, and
// their binary forms: text whose plain code-point order is the order the
// item list gives the key (see forSortingComparator()).
inline const QString QUMediaTitleForSortingAttributeKey = QStringLiteral("titleForSorting");
inline const QString QUMediaSeriesSingularStringForSortingAttributeKey =
    QStringLiteral("seriesSingularStringForSorting");
inline const QString QUMediaCreatorsCompositeStringForSortingAttributeKey =
    QStringLiteral("creatorsCompositeStringForSorting");
inline const QString QUMediaTitleForSortingFoldedAttributeKey = QStringLiteral("titleForSortingFolded");
inline const QString QUMediaSeriesSingularStringForSortingFoldedAttributeKey =
    QStringLiteral("seriesSingularStringForSortingFolded");
inline const QString QUMediaCreatorsCompositeStringForSortingFoldedAttributeKey =
    QStringLiteral("creatorsCompositeStringForSortingFolded");

// Sorting a list of thousands of items must not redo the article and name
// work for every item on every sort: the item keeps its title, series and
// creators sort keys as stored attributes, brought up to date whenever one
// of the values they are made of changes and again before every save.
namespace QUMediaSortKeys {

// What the three keys are made of.
struct Sources {
    QString title;
    QString languages;
    QString countryCode;  // as given; normalised when used
    QString series;
    quint32 numberInSeries = 0;
    QString creators;
    QString type;

    bool operator==(const Sources&) const = default;
};
// Read from the object's stored values (a plain object of a library being
// upgraded as well as an item).
Sources sourcesOf(const ManagedObject& object);

// The sort keys themselves: the title with its leading article moved
// behind it; the series with its number, or the title without a series;
// the creators last name first (people) or without their article (bands,
// studios, makers).
QString titleForSorting(const Sources& sources);
QString seriesSingularStringForSorting(const Sources& sources);
QString creatorsCompositeStringForSorting(const Sources& sources);

// Text whose code-point order is the numeric order of `text` (digit runs
// by value, the rest by code point): every digit run is written without
// leading zeros behind a prefix that orders it by its length.
QString foldedForNumericComparison(const QString& text);
// Text whose code-point order is the case-insensitive order of `text`.
QString foldedForCaseInsensitiveComparison(const QString& text);

// The six stored keys, the three sort keys first.
const QStringList& storedKeys();
// The stored keys that change with `key`; empty for any other key.
QStringList storedKeysAffectedBy(const QString& key);
// The value of one stored key for `sources`; nil for an empty key.
QVariant valueOfStoredKey(const QString& storedKey, const Sources& sources);

// Puts every stored key of `item` in line with its values, without
// notification (the derived keys the stored ones stand in for already
// tell observers). Does nothing where the model has no stored keys.
void refresh(ManagedObject& item, const QStringList& keys = storedKeys());

// Every stored key worked out ahead, away from the item (on a worker),
// from the values it is to be given by attribute name: what they are made
// of, and their values in the order of storedKeys().
struct Prepared {
    Sources sources;
    QVariantList values;
};
Prepared prepare(const QVariantMap& values);
// Puts the prepared keys into `item`, without notification, when its
// values are what they were prepared from; false (nothing set) otherwise.
bool applyPrepared(ManagedObject& item, const Prepared& prepared);
// The item's stored keys are the prepared ones, and its values still what
// they were prepared from: a refresh would change nothing.
bool inLineWith(const ManagedObject& item, const Prepared& prepared);

// The entity class that adds the stored keys to the item entity (models
// from "Library 3" on).
LibraryModel::EntityClass entityClass();

// The step from a library without stored keys: everything as inferred,
// and every item's keys worked out from its values.
MappingModel mappingFillingStoredSortKeys(const ManagedObjectModel& source, const ManagedObjectModel& destination);

// The binary stand-in for sorting on `forSortingKey` with `comparator`:
// the folded key compared plainly, when it gives exactly that order;
// nullopt otherwise.
std::optional<QString> foldedKeyForSorting(const QString& forSortingKey, SortDescriptor::Comparator comparator);

}  // namespace QUMediaSortKeys
