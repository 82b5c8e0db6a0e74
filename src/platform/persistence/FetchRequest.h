#pragma once

#include "Predicate.h"

#include <QString>

#include <functional>

class ManagedObject;

// What to fetch: objects of an entity (and by default its sub-entities)
// that satisfy a predicate, in an order.
class FetchRequest {
public:
    enum class ResultType { Objects, ObjectIDs, Count };
    // Negative, zero or positive like a three-way comparison.
    using Comparator = std::function<int(const ManagedObject* a, const ManagedObject* b)>;

    FetchRequest() = default;
    explicit FetchRequest(QString entityName) : entityName_(std::move(entityName)) {}

    const QString& entityName() const { return entityName_; }
    void setEntityName(const QString& name) { entityName_ = name; }

    bool includesSubentities() const { return includesSubentities_; }
    void setIncludesSubentities(bool include) { includesSubentities_ = include; }

    const Predicate& predicate() const { return predicate_; }
    void setPredicate(const Predicate& predicate) { predicate_ = predicate; }

    // The order of the results; without one the order is the stored order.
    const Comparator& sortComparator() const { return comparator_; }
    void setSortComparator(Comparator comparator) { comparator_ = std::move(comparator); }

    ResultType resultType() const { return resultType_; }
    void setResultType(ResultType type) { resultType_ = type; }

private:
    QString entityName_;
    bool includesSubentities_ = true;
    Predicate predicate_;
    Comparator comparator_;
    ResultType resultType_ = ResultType::Objects;
};
