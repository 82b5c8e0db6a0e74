#pragma once

#include "AttributeDescription.h"
#include "RelationshipDescription.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class ManagedObject;
class ManagedObjectModel;

// An entity of the model: its attributes and relationships (own and
// inherited), its place in the inheritance tree, and the behaviour of the
// class that stands for it (factory, derived keys, custom setters and the
// key paths those depend on).
class EntityDescription {
public:
    using Factory = std::function<ManagedObject*()>;
    using Getter = std::function<QVariant(const ManagedObject&)>;
    using Setter = std::function<void(ManagedObject&, const QVariant&)>;

    // A change of a key at this entity that a derived key elsewhere depends
    // on: follow `reversePath` from the changed object to reach the objects
    // whose `dependentKey` changes with it.
    struct Dependent {
        QList<const RelationshipDescription*> reversePath;
        QString dependentKey;
    };

    explicit EntityDescription(QString name);
    EntityDescription(const EntityDescription&) = delete;
    EntityDescription& operator=(const EntityDescription&) = delete;

    const QString& name() const { return name_; }
    // Told apart from every other entity made in this process, and from
    // itself before its derived keys last changed.
    quint64 serial() const { return serial_; }

    const QString& superentityName() const { return superName_; }
    EntityDescription& setSuperentityName(const QString& name);
    bool isAbstract() const { return abstract_; }
    EntityDescription& setAbstract(bool abstract);

    // Building; only before the model is finished.
    AttributeDescription& addAttribute(const QString& name, AttributeDescription::Type type);
    RelationshipDescription& addRelationship(const QString& name, const QString& destinationEntityName, bool toMany);

    // Everything below is valid once the model is finished.
    const ManagedObjectModel* model() const { return model_; }
    const EntityDescription* superentity() const { return super_; }
    const EntityDescription* rootEntity() const;
    const QList<const EntityDescription*>& subentities() const { return subentities_; }
    // This entity and every entity below it, this one first.
    QList<const EntityDescription*> selfAndDescendants() const;
    bool isKindOfEntity(const EntityDescription* other) const;
    bool isKindOfEntity(const QString& name) const;
    // Stable number of the entity within its model version (1-based).
    int entityId() const { return entityId_; }

    // All attributes, inherited first; an attribute's slot is its index.
    const std::vector<const AttributeDescription*>& attributes() const { return attributes_; }
    const std::vector<const RelationshipDescription*>& relationships() const { return relationships_; }
    const std::vector<const RelationshipDescription*>& toOneRelationships() const { return toOne_; }
    const std::vector<const RelationshipDescription*>& toManyRelationships() const { return toMany_; }
    const AttributeDescription* attributeNamed(const QString& name) const;
    const RelationshipDescription* relationshipNamed(const QString& name) const;
    // Attributes kept outside the row; their index here is their blob slot.
    const std::vector<const AttributeDescription*>& separateAttributes() const { return separate_; }
    int separateSlot(const AttributeDescription* attribute) const;

    // Class behaviour; looked up through the superentities.
    EntityDescription& setFactory(Factory factory);
    Factory factory() const;
    EntityDescription& addDerivedKey(const QString& key, Getter getter, const QStringList& affectingKeyPaths = {});
    // A derived key answered by the stored attribute of the same name, as
    // it is stored: it takes the place of a superentity's derived key that
    // works the value out, and readers of many objects (sorting) may take
    // its value straight from an object's stored row.
    EntityDescription& addStoredDerivedKey(const QString& key);
    EntityDescription& setCustomSetter(const QString& key, Setter setter);
    EntityDescription& setKeyPathsForValuesAffecting(const QString& key, const QStringList& keyPaths);
    const Getter* derivedGetter(const QString& key) const;
    // Whether the derived key derivedGetter() finds for `key` is one added
    // by addStoredDerivedKey().
    bool isStoredDerivedKey(const QString& key) const;
    const Setter* customSetter(const QString& key) const;
    QStringList keyPathsForValuesAffecting(const QString& key) const;
    // Keys whose derived values depend on `key` of this entity, and where
    // their objects are.
    QList<Dependent> dependentsOfKey(const QString& key) const;

private:
    friend class ManagedObjectModel;

    void derivedKeysChanged();

    QString name_;
    quint64 serial_;
    QString superName_;
    bool abstract_ = false;
    std::vector<std::unique_ptr<AttributeDescription>> ownAttributes_;
    std::vector<std::unique_ptr<RelationshipDescription>> ownRelationships_;

    const ManagedObjectModel* model_ = nullptr;
    const EntityDescription* super_ = nullptr;
    QList<const EntityDescription*> subentities_;
    int entityId_ = 0;
    std::vector<const AttributeDescription*> attributes_;
    std::vector<const RelationshipDescription*> relationships_;
    std::vector<const RelationshipDescription*> toOne_;
    std::vector<const RelationshipDescription*> toMany_;
    std::vector<const AttributeDescription*> separate_;
    QHash<QString, const AttributeDescription*> attributeByName_;
    QHash<QString, const RelationshipDescription*> relationshipByName_;

    Factory factory_;
    QHash<QString, Getter> getters_;
    QSet<QString> storedDerived_;
    QHash<QString, Setter> setters_;
    QHash<QString, QStringList> affecting_;
};
