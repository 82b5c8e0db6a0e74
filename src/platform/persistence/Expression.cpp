/*
 * Represents the operands of predicates as small trees that can be evaluated against an object,
 * filled in with variables, compared and written out as text. The static makers fill a Data node,
 * which is constant from then on, so copies and subtrees are shared freely. Evaluation walks the
 * tree and gives nil rather than an error where a value is lacking or of the wrong kind. Single
 * keys take a shortcut through a per-thread table before the general key path lookup.
 */
#include "Expression.h"

#include "KeyValueCoding.h"
#include "ValueComparison.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <array>

// The type decides which fields count. Since `text` serves three types, the public getters check
// the type before they return it.
struct Expression::Data {
    Type type = Type::ConstantValue;
    QVariant constant;
    QString text;  // key path, variable name or selector
    // Set for functions only; operand() turns a null here into a nil constant.
    std::shared_ptr<const Data> operand;
    QList<Expression> arguments;
    // A key path of one key, which an object may answer from where it
    // holds the value.
    bool oneKey = false;
};

namespace {

// What the last objects taught about where they hold the values of the
// keys predicates read. A smart shelf's predicate is evaluated on every
// item an import makes, by every shelf: asking each for a key by name
// costs a search of its entity's keys each time. Kept per thread, as
// predicates are evaluated on workers too; a handful of keys are in use
// at a time.
const QVariant* heldValue(const KeyValueCoding* object, const QString& key)
{
    struct Reads {
        std::array<KeyValueCoding::StoredRead, 16> reads;
        size_t next = 0;
    };
    thread_local Reads known;
    KeyValueCoding::StoredRead* read = nullptr;
    for (KeyValueCoding::StoredRead& candidate : known.reads) {
        // Comparing the sizes first dismisses most other keys without looking at their characters.
        if (candidate.key.size() == key.size() && candidate.key == key) {
            read = &candidate;
            break;
        }
    }
    if (!read) {
        // The table is reused in a ring: a seventeenth distinct key overwrites the first entry,
        // which is then learnt anew when its key is next read.
        read = &known.reads[known.next];
        known.next = (known.next + 1) % known.reads.size();
        *read = KeyValueCoding::StoredRead{key};
    }
    // The entry is handed over by reference, so what the object learns can stay in the table for
    // the next one. A null result means the value has to be read the ordinary way.
    return object->heldValueForKey(*read);
}

}  // namespace

// A default expression is the nil constant, so there is a node to read from the start.
Expression::Expression() : d_(std::make_shared<Data>()) { }

Expression::Expression(std::shared_ptr<const Data> data) : d_(std::move(data)) { }

Expression Expression::constant(const QVariant& value)
{
    auto data = std::make_shared<Data>();
    data->type = Type::ConstantValue;
    // String lists become general lists so that later code meets one form of list. A null pointer
    // value is left out, which leaves the constant nil.
    if (value.metaType().id() == QMetaType::QStringList)
        data->constant = ValueComparison::toList(value);
    else if (value.metaType().id() != QMetaType::Nullptr)
        data->constant = value;
    return Expression(std::move(data));
}

Expression Expression::self()
{
    auto data = std::make_shared<Data>();
    data->type = Type::EvaluatedObject;
    return Expression(std::move(data));
}

Expression Expression::variable(const QString& name)
{
    auto data = std::make_shared<Data>();
    data->type = Type::Variable;
    data->text = name;
    return Expression(std::move(data));
}

Expression Expression::keyPath(const QString& path)
{
    auto data = std::make_shared<Data>();
    data->type = Type::KeyPath;
    data->text = path;
    // An empty path or one with a dot, such as "author.name", is not a single key and is left to
    // valueForKeyPath().
    data->oneKey = !path.isEmpty() && !path.contains(u'.');
    return Expression(std::move(data));
}

// The selector is not checked here; one that applyFunction() does not know evaluates to nil. Use
// isKnownFunction() to refuse it beforehand.
Expression Expression::function(const Expression& operand, const QString& selector, const QList<Expression>& arguments)
{
    auto data = std::make_shared<Data>();
    data->type = Type::Function;
    data->text = selector;
    data->operand = operand.d_;
    data->arguments = arguments;
    return Expression(std::move(data));
}

bool Expression::isKnownFunction(const QString& selector)
{
    // Must name the same selectors as the branches of applyFunction(): a new function needs an
    // entry in both.
    static const QStringList known = {QStringLiteral("stringValue"), QStringLiteral("lowercaseString"),
                                      QStringLiteral("uppercaseString"), QStringLiteral("length"),
                                      QStringLiteral("count")};
    return known.contains(selector);
}

Expression::Type Expression::type() const
{
    return d_->type;
}
QVariant Expression::constantValue() const
{
    return d_->constant;
}
QString Expression::keyPath() const
{
    return d_->type == Type::KeyPath ? d_->text : QString();
}
QString Expression::variableName() const
{
    return d_->type == Type::Variable ? d_->text : QString();
}
QString Expression::selectorName() const
{
    return d_->type == Type::Function ? d_->text : QString();
}
QList<Expression> Expression::arguments() const
{
    return d_->arguments;
}

Expression Expression::operand() const
{
    if (d_->operand)
        return Expression(d_->operand);
    return Expression();
}

namespace {

// A value of the wrong kind gives nil: "length" of "abc" is 3, but "length" of a number is nil,
// and so is "count" of a string.
QVariant applyFunction(const QString& selector, const QVariant& value)
{
    using ValueComparison::Kind;
    const Kind kind = ValueComparison::kindOf(value);
    if (selector == u"stringValue") {
        if (kind == Kind::Number)
            return ValueComparison::numberString(value);
        if (kind == Kind::String)
            return value;
        if (kind == Kind::Date)
            return value.toDateTime().toString(Qt::ISODate);
        return {};
    }
    if (selector == u"lowercaseString")
        return kind == Kind::String ? QVariant(value.toString().toLower()) : QVariant();
    if (selector == u"uppercaseString")
        return kind == Kind::String ? QVariant(value.toString().toUpper()) : QVariant();
    // The size is in UTF-16 units, so a character outside the basic plane counts as two.
    if (selector == u"length")
        return kind == Kind::String ? QVariant(qint64(value.toString().size())) : QVariant();
    if (selector == u"count")
        return kind == Kind::List ? QVariant(qint64(ValueComparison::toList(value).size())) : QVariant();
    return {};
}

}  // namespace

QVariant Expression::evaluate(const KeyValueCoding* object, const QVariantMap& variables) const
{
    switch (d_->type) {
    case Type::ConstantValue:
        return d_->constant;
    case Type::EvaluatedObject:
        return KeyValueCoding::variantForObject(object);
    case Type::Variable:
        // A variable that has no value evaluates to nil.
        return variables.value(d_->text);
    case Type::KeyPath:
        if (!object)
            return {};
        if (d_->oneKey) {
            // A null pointer means the object does not hold the value ready, whereas a pointer to
            // a nil value is a real answer and is returned as such.
            if (const QVariant* held = heldValue(object, d_->text))
                return *held;
        }
        return object->valueForKeyPath(d_->text);
    case Type::Function:
        // The operand is evaluated first, against the same object and variables, so nested
        // functions work from the inside out.
        return applyFunction(d_->text, operand().evaluate(object, variables));
    }
    return {};
}

bool Expression::hasVariables() const
{
    switch (d_->type) {
    case Type::Variable:
        return true;
    case Type::Function:
        // A variable may hide at any depth, in the operand as well as in the arguments.
        if (operand().hasVariables())
            return true;
        for (const Expression& argument : d_->arguments) {
            if (argument.hasVariables())
                return true;
        }
        return false;
    default:
        return false;
    }
}

Expression Expression::substituted(const QVariantMap& variables) const
{
    if (d_->type == Type::Variable) {
        const auto found = variables.constFind(d_->text);
        // A variable without a value stays as it is, so substitution can be done in stages: given
        // only a = 5, $a becomes the constant 5 and $b remains $b. A variable present with a nil
        // value does become a nil constant.
        return found == variables.constEnd() ? *this : constant(*found);
    }
    if (d_->type == Type::Function) {
        QList<Expression> arguments;
        for (const Expression& argument : d_->arguments)
            arguments.append(argument.substituted(variables));
        // Nodes are shared and must not change, so a function is rebuilt around its substituted
        // parts. The other types hold no variables and are returned as they are.
        return function(operand().substituted(variables), d_->text, arguments);
    }
    return *this;
}

QString Expression::constantDescription(const QVariant& value)
{
    using ValueComparison::Kind;
    switch (ValueComparison::kindOf(value)) {
    case Kind::Nil:
        return QStringLiteral("nil");
    case Kind::Number:
        // Booleans count as numbers in ValueComparison, so they have to be picked out before the
        // number is formatted.
        if (value.metaType().id() == QMetaType::Bool)
            return value.toBool() ? QStringLiteral("YES") : QStringLiteral("NO");
        return ValueComparison::numberString(value);
    case Kind::String: {
        QString escaped = value.toString();
        // Backslashes are doubled before quotes are escaped. The other way round, the backslash
        // added for a quote would itself be doubled, and the quote would end the string early.
        escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        return u'"' + escaped + u'"';
    }
    case Kind::Date:
        // Converted to UTC so that the same instant reads the same whatever time zone the value
        // carries.
        return QStringLiteral("CAST(\"%1\", \"NSDate\")").arg(value.toDateTime().toUTC().toString(Qt::ISODateWithMs));
    case Kind::Data:
        return u'<' + QString::fromLatin1(value.toByteArray().toHex()) + u'>';
    case Kind::Object:
        // The address in hexadecimal tells objects apart within one run only.
        return QStringLiteral("<object %1>").arg(quintptr(KeyValueCoding::objectFromVariant(value)), 0, 16);
    case Kind::List: {
        QStringList parts;
        // Elements are described by the same rules, so nested lists work too: the list of "a" and
        // true reads {"a", YES}.
        for (const QVariant& element : ValueComparison::toList(value))
            parts.append(constantDescription(element));
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    case Kind::Other:
        return value.toString();
    }
    return {};
}

QString Expression::description() const
{
    switch (d_->type) {
    case Type::ConstantValue:
        return constantDescription(d_->constant);
    case Type::EvaluatedObject:
        return QStringLiteral("SELF");
    case Type::Variable:
        return u'$' + d_->text;
    case Type::KeyPath:
        return d_->text;
    case Type::Function: {
        // Both parts go into one arg() call on purpose: with chained calls, a "%2" inside the
        // operand's own text would be taken for the second placeholder. The key path name with the
        // selector length gives FUNCTION(name, "length").
        QString text = QStringLiteral("FUNCTION(%1, \"%2\"").arg(operand().description(), d_->text);
        for (const Expression& argument : d_->arguments)
            text += QStringLiteral(", ") + argument.description();
        return text + u')';
    }
    }
    return {};
}

// Compares structure, not results: a key path never equals a constant, even if both would evaluate
// to the same value.
bool Expression::operator==(const Expression& other) const
{
    // Copies share their node, so this settles the common case without walking the tree.
    if (d_ == other.d_)
        return true;
    if (d_->type != other.d_->type)
        return false;
    switch (d_->type) {
    case Type::ConstantValue:
        return ValueComparison::equal(d_->constant, other.d_->constant);
    case Type::EvaluatedObject:
        return true;
    case Type::Variable:
    case Type::KeyPath:
        return d_->text == other.d_->text;
    case Type::Function:
        // The cheap comparison of selectors comes first; operands and arguments recurse, and the
        // arguments must agree in number and order.
        return d_->text == other.d_->text && operand() == other.operand() && d_->arguments == other.d_->arguments;
    }
    return false;
}
