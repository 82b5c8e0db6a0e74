#pragma once

#include "Error.h"
#include "Predicate.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The stored form of predicates: a keyed archive in XML property-list form
// whose top-level key (by default "predicate") holds the predicate, written
// with the comparison, compound, true and false predicate classes and the
// expression classes of the format.
class PredicateArchive {
public:
    static inline const QString DefaultTopKey = QStringLiteral("predicate");

    // nullopt (with `error` set) when the predicate holds what the format
    // cannot store: an entity test, an object constant. A null predicate
    // archives as empty data.
    static std::optional<QByteArray> archive(const Predicate& predicate, Error* error = nullptr,
                                             const QString& topKey = DefaultTopKey);

    // Empty data reads as the null predicate. Anything that is not a
    // predicate archive of known classes gives nullopt and an Error.
    static std::optional<Predicate> unarchive(const QByteArray& data, Error* error = nullptr,
                                              const QString& topKey = DefaultTopKey);
};
