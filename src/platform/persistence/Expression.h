#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class KeyValueCoding;

// One side of a comparison predicate: a constant, the evaluated object
// itself (SELF), a substitution variable, a key path of the evaluated object
// or a function applied to another expression. Immutable and cheap to copy.
class Expression {
public:
    // The values are those of archived expressions.
    enum class Type {
        ConstantValue = 0,
        EvaluatedObject = 1,
        Variable = 2,
        KeyPath = 3,
        Function = 4,
    };

    // A constant nil.
    Expression();

    // A constant: nil (an invalid QVariant), a string, a number, a boolean,
    // a date, data, an object (KeyValueCoding*) or a list of those.
    static Expression constant(const QVariant& value);
    static Expression self();
    static Expression variable(const QString& name);
    static Expression keyPath(const QString& path);
    // `selector` applied to the value of `operand`: "stringValue",
    // "lowercaseString", "uppercaseString", "length" or "count".
    static Expression function(const Expression& operand, const QString& selector,
                               const QList<Expression>& arguments = {});

    // The function selectors evaluation knows.
    static bool isKnownFunction(const QString& selector);

    Type type() const;
    QVariant constantValue() const;
    QString keyPath() const;
    QString variableName() const;
    QString selectorName() const;
    Expression operand() const;
    QList<Expression> arguments() const;

    QVariant evaluate(const KeyValueCoding* object, const QVariantMap& variables = {}) const;

    // The expression with every variable found in `variables` replaced by
    // a constant of its value.
    Expression substituted(const QVariantMap& variables) const;
    bool hasVariables() const;

    // The predicate-format text: "title", "SELF", "$value", "\"text\"",
    // "{1, 2}", "FUNCTION(pages, \"stringValue\")".
    QString description() const;

    bool operator==(const Expression& other) const;
    bool operator!=(const Expression& other) const { return !(*this == other); }

    static QString constantDescription(const QVariant& value);

private:
    struct Data;
    explicit Expression(std::shared_ptr<const Data> data);
    std::shared_ptr<const Data> d_;
};
