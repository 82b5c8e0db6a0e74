#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// How the objects of one source entity become objects of a destination
// entity when a store is upgraded: one destination object per source object
// (Copy) or none (Remove), with a value expression per destination
// attribute and relationship.
class EntityMapping {
public:
    enum class Type { Copy, Remove };

    // A value computed from the source object being migrated: a constant,
    // a key path on the source object (empty: the object itself), or a
    // function of the migration manager applied to evaluated arguments.
    class Expression {
    public:
        enum class Kind { Constant, SourceKeyPath, Function };

        static Expression constant(const QVariant& value);
        static Expression sourceKeyPath(const QString& keyPath);
        static Expression function(const QString& name, const QList<Expression>& arguments);

        Kind kind() const { return kind_; }
        const QVariant& constantValue() const { return constant_; }
        const QString& keyPath() const { return keyPath_; }
        const QString& functionName() const { return functionName_; }
        const QList<Expression>& arguments() const { return arguments_; }

    private:
        Kind kind_ = Kind::Constant;
        QVariant constant_;
        QString keyPath_;
        QString functionName_;
        QList<Expression> arguments_;
    };

    struct PropertyMapping {
        QString name;  // the destination property
        Expression value;
    };

    EntityMapping(QString name, QString sourceEntityName, QString destinationEntityName, Type type = Type::Copy);

    const QString& name() const { return name_; }
    const QString& sourceEntityName() const { return sourceEntityName_; }
    const QString& destinationEntityName() const { return destinationEntityName_; }
    Type type() const { return type_; }

    EntityMapping& addAttributeMapping(const QString& name, const Expression& value);
    // Copies each named attribute from the source attribute of the same name.
    EntityMapping& copyAttributes(const QStringList& names);
    EntityMapping& addRelationshipMapping(const QString& name, const Expression& value);

    const QList<PropertyMapping>& attributeMappings() const { return attributeMappings_; }
    const QList<PropertyMapping>& relationshipMappings() const { return relationshipMappings_; }

private:
    QString name_;
    QString sourceEntityName_;
    QString destinationEntityName_;
    Type type_;
    QList<PropertyMapping> attributeMappings_;
    QList<PropertyMapping> relationshipMappings_;
};
