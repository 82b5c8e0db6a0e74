#pragma once

#include "Predicate.h"
#include "SortDescriptor.h"

#include <QList>

#include <QString>

// What to fetch: objects of an entity (and by default its sub-entities)
// that satisfy a predicate, in an order.
class FetchRequest {
public:
    enum class ResultType { Objects, ObjectIDs, Count };
    FetchRequest() = default;
    explicit FetchRequest(QString entityName) : entityName_(std::move(entityName)) { }

    const QString& entityName() const { return entityName_; }
    void setEntityName(const QString& name) { entityName_ = name; }

    bool includesSubentities() const { return includesSubentities_; }
    void setIncludesSubentities(bool include) { includesSubentities_ = include; }

    const Predicate& predicate() const { return predicate_; }
    void setPredicate(const Predicate& predicate) { predicate_ = predicate; }

    // The order of the results; without descriptors the order is the
    // stored order followed by unsaved inserted objects.
    const QList<SortDescriptor>& sortDescriptors() const { return sortDescriptors_; }
    void setSortDescriptors(const QList<SortDescriptor>& descriptors) { sortDescriptors_ = descriptors; }

    ResultType resultType() const { return resultType_; }
    void setResultType(ResultType type) { resultType_ = type; }

private:
    QString entityName_;
    bool includesSubentities_ = true;
    Predicate predicate_;
    QList<SortDescriptor> sortDescriptors_;
    ResultType resultType_ = ResultType::Objects;
};
