/*
 * Assembles the rules that turn objects of one entity into objects of another, as plain data that
 * is not evaluated here. Expressions come from the three static makers, each of which sets the
 * kind and just the fields that belong to it. The add methods return the mapping itself so that
 * calls can be chained.
 */
#include "EntityMapping.h"

EntityMapping::Expression EntityMapping::Expression::constant(const QVariant& value)
{
    Expression expression;
    expression.kind_ = Kind::Constant;
    expression.constant_ = value;
    return expression;
}

EntityMapping::Expression EntityMapping::Expression::sourceKeyPath(const QString& keyPath)
{
    Expression expression;
    expression.kind_ = Kind::SourceKeyPath;
    expression.keyPath_ = keyPath;
    return expression;
}

EntityMapping::Expression EntityMapping::Expression::function(const QString& name, const QList<Expression>& arguments)
{
    Expression expression;
    expression.kind_ = Kind::Function;
    expression.functionName_ = name;
    expression.arguments_ = arguments;
    return expression;
}

EntityMapping::EntityMapping(QString name, QString sourceEntityName, QString destinationEntityName, Type type)
    : name_(std::move(name)), sourceEntityName_(std::move(sourceEntityName)),
      destinationEntityName_(std::move(destinationEntityName)), type_(type)
{
}

EntityMapping& EntityMapping::addAttributeMapping(const QString& name, const Expression& value)
{
    // Entries keep the order in which they were added, and a name added twice appears twice.
    attributeMappings_.append({name, value});
    return *this;
}

EntityMapping& EntityMapping::copyAttributes(const QStringList& names)
{
    // Shorthand for one key path expression per name: "title" becomes a mapping of "title" to the
    // source's key path "title".
    for (const QString& name : names)
        addAttributeMapping(name, Expression::sourceKeyPath(name));
    return *this;
}

EntityMapping& EntityMapping::addRelationshipMapping(const QString& name, const Expression& value)
{
    relationshipMappings_.append({name, value});
    return *this;
}
