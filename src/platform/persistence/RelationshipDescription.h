#pragma once

#include <QString>

class EntityDescription;

// A to-one or to-many relationship with its inverse.
class RelationshipDescription {
public:
    enum class DeleteRule { Nullify, Cascade, Deny };

    RelationshipDescription(QString name, QString destinationEntityName, bool toMany);

    const QString& name() const { return name_; }
    const QString& destinationEntityName() const { return destinationName_; }
    bool isToMany() const { return toMany_; }

    const QString& inverseName() const { return inverseName_; }
    RelationshipDescription& setInverseName(const QString& name);

    // A required relationship must hold an object (to-one) or at least
    // minimumCount objects (to-many) when saved.
    bool isOptional() const { return optional_; }
    RelationshipDescription& setOptional(bool optional);
    int minimumCount() const { return minimumCount_; }
    RelationshipDescription& setMinimumCount(int count);
    // 0 means no limit.
    int maximumCount() const { return maximumCount_; }
    RelationshipDescription& setMaximumCount(int count);

    DeleteRule deleteRule() const { return deleteRule_; }
    RelationshipDescription& setDeleteRule(DeleteRule rule);

    // Resolved when the model is finished.
    const EntityDescription* entity() const { return entity_; }
    const EntityDescription* destinationEntity() const { return destination_; }
    const RelationshipDescription* inverseRelationship() const { return inverse_; }
    // Position among the entity's to-one or to-many relationships.
    int slot() const { return slot_; }

private:
    friend class EntityDescription;
    friend class ManagedObjectModel;

    QString name_;
    QString destinationName_;
    bool toMany_;
    QString inverseName_;
    bool optional_ = true;
    int minimumCount_ = 0;
    int maximumCount_ = 0;
    DeleteRule deleteRule_ = DeleteRule::Nullify;
    const EntityDescription* entity_ = nullptr;
    const EntityDescription* destination_ = nullptr;
    const RelationshipDescription* inverse_ = nullptr;
    int slot_ = -1;
};
