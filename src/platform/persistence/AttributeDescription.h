#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

class EntityDescription;

// One attribute of an entity: its name, value type and storage flags.
class AttributeDescription {
public:
    enum class Type {
        Integer16,
        Integer32,
        Integer64,
        Decimal,
        Double,
        Float,
        String,
        Boolean,
        Date,
        Binary,
        Vector4,  // four doubles, travelling as a QVariantList
    };

    AttributeDescription(QString name, Type type);

    const QString& name() const { return name_; }
    // Numbers and flags: the kinds whose nil is a value of its own.
    bool isNumeric() const
    {
        return type_ != Type::String && type_ != Type::Date && type_ != Type::Binary && type_ != Type::Vector4;
    }
    Type type() const { return type_; }

    bool isOptional() const { return optional_; }
    AttributeDescription& setOptional(bool optional);

    // Transient attributes live only in memory and are never written.
    bool isTransient() const { return transient_; }
    AttributeDescription& setTransient(bool transient);

    // An index is kept on the attribute's column (identifiers, codes).
    bool isIndexed() const { return indexed_; }
    AttributeDescription& setIndexed(bool indexed);

    // Large binary values (cover images) are kept out of the entity's row,
    // loaded on first access and droppable again after a save.
    bool isStoredSeparately() const { return separate_; }
    AttributeDescription& setStoredSeparately(bool separate);

    const QVariant& defaultValue() const { return defaultValue_; }
    AttributeDescription& setDefaultValue(const QVariant& value);

    const QVariantMap& userInfo() const { return userInfo_; }
    AttributeDescription& setUserInfo(const QVariantMap& userInfo);

    // The entity that declares the attribute.
    const EntityDescription* entity() const { return entity_; }
    // Position among all attributes of an entity (inherited ones first); an
    // inherited attribute keeps its position in every sub-entity.
    int slot() const { return slot_; }

    // The value converted to this attribute's Qt type, or nil when it cannot
    // be; `ok` tells a failed conversion from a nil value. Text loses the
    // control characters SafeText does not keep.
    QVariant coerce(const QVariant& value, bool* ok = nullptr) const;

    static QString typeName(Type type);

private:
    friend class EntityDescription;
    friend class ManagedObjectModel;

    QString name_;
    Type type_;
    bool optional_ = true;
    bool transient_ = false;
    bool indexed_ = false;
    bool separate_ = false;
    QVariant defaultValue_;
    QVariantMap userInfo_;
    const EntityDescription* entity_ = nullptr;
    int slot_ = -1;
};
