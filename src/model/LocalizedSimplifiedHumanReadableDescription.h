#pragma once

#include <QString>

class Predicate;

// Short human-readable names of queries over items, as offered for the
// names of smart shelves ("Rating ≥ 4", "Is Signed", "Title contains a or
// Title contains b").
namespace LocalizedSimplifiedHumanReadableDescription {

QString localizedSimplifiedHumanReadableDescription(const Predicate& predicate);

}  // namespace LocalizedSimplifiedHumanReadableDescription
