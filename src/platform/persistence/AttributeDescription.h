#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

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

    // The smallest and largest value a number may take (nil: no bound
    // beyond its type). Checked where values come from outside, by
    // validatedValue(); the store itself never refuses a stored value.
    const QVariant& minimumValue() const { return minimum_; }
    const QVariant& maximumValue() const { return maximum_; }
    AttributeDescription& setValueRange(const QVariant& minimum, const QVariant& maximum);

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

    // The value as the attribute would keep it, when it is of the
    // attribute's type and within its range (nil always is); otherwise
    // nullopt, and `reason` says why ("must be a whole number", "must be
    // from 0 to 5").
    std::optional<QVariant> validatedValue(const QVariant& value, QString* reason = nullptr) const;

    static QString typeName(Type type);
    // What a value of the type is, for people: "a whole number", "text".
    static QString typeDescription(Type type);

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
    QVariant minimum_;
    QVariant maximum_;
    QVariantMap userInfo_;
    const EntityDescription* entity_ = nullptr;
    int slot_ = -1;
};
