/*
 * Converts a Predicate tree to a keyed archive, in which objects refer to one another by uid, and
 * back again. On the way out, Encoder walks the tree recursively, reserving a uid for each node
 * and filling it once the uids of its children are known. On the way in, Decoder starts at the top
 * object and rebuilds predicates and expressions from the uids they refer to, remembering each
 * result. Both directions signal failure with an empty optional that passes up through every
 * caller, while the reason stays in the Encoder or in the Decoder's reader until the public
 * functions copy it out.
 */
#include "PredicateArchive.h"

#include "KeyedArchiveReader.h"
#include "KeyedArchiveWriter.h"

#include <QHash>
#include <QStringList>

namespace {

using Op = Predicate::Operator;

// These names form the tail of the class chains the encoder writes. A chain runs from the concrete
// class up to NSObject, so the order in each list matters.
const QString kObject = QStringLiteral("NSObject");
const QString kPredicate = QStringLiteral("NSPredicate");
const QString kExpression = QStringLiteral("NSExpression");
const QString kOperator = QStringLiteral("NSPredicateOperator");
const QString kStringOperator = QStringLiteral("NSStringPredicateOperator");

// The numbers stored under NSCompoundPredicateType. They are part of the archive format and are
// used for both writing and reading, so they must not be renumbered.
enum CompoundType { NotType = 0, AndType = 1, OrType = 2 };

// The key of a key path expression is stored as an expression of this type.
constexpr int KeyPathSpecifierType = 10;

// Picks the concrete class that heads an operator's class chain. Several operators can share one
// class, as BeginsWith, EndsWith and Contains do; NSOperatorType is what tells them apart when the
// archive is read.
QString operatorClass(Op op)
{
    switch (op) {
    case Op::EqualTo:
    case Op::NotEqualTo:
        return QStringLiteral("NSEqualityPredicateOperator");
    case Op::LessThan:
    case Op::LessThanOrEqualTo:
    case Op::GreaterThan:
    case Op::GreaterThanOrEqualTo:
        return QStringLiteral("NSComparisonPredicateOperator");
    case Op::Matches:
        return QStringLiteral("NSMatchingPredicateOperator");
    case Op::Like:
        return QStringLiteral("NSLikePredicateOperator");
    case Op::BeginsWith:
    case Op::EndsWith:
    case Op::Contains:
        return QStringLiteral("NSSubstringPredicateOperator");
    case Op::In:
        return QStringLiteral("NSInPredicateOperator");
    case Op::Between:
        return QStringLiteral("NSBetweenPredicateOperator");
    }
    // Reached only by a value outside the enumeration. Because the switch has no default, a
    // compiler can warn when a new operator is added without a class here.
    return kOperator;
}

// Tells which operators get NSStringPredicateOperator as an extra link in their class chain,
// between the concrete class and NSPredicateOperator. In and Between are left out and derive from
// the base directly.
bool isStringOperator(Op op)
{
    return op == Op::Matches || op == Op::Like || op == Op::BeginsWith || op == Op::EndsWith || op == Op::Contains;
}

// Maps a stored number to an operator case by case instead of casting it, because the numbers have
// gaps: 10 is In and 99 is Contains, but 11 gives no operator and lets the caller report it. A new
// operator must be added here as well as in operatorClass, or archives that use it can be written
// but not read back.
std::optional<Op> operatorFromType(qint64 type)
{
    switch (type) {
    case 0:
        return Op::LessThan;
    case 1:
        return Op::LessThanOrEqualTo;
    case 2:
        return Op::GreaterThan;
    case 3:
        return Op::GreaterThanOrEqualTo;
    case 4:
        return Op::EqualTo;
    case 5:
        return Op::NotEqualTo;
    case 6:
        return Op::Matches;
    case 7:
        return Op::Like;
    case 8:
        return Op::BeginsWith;
    case 9:
        return Op::EndsWith;
    case 10:
        return Op::In;
    case 99:
        return Op::Contains;
    case 100:
        return Op::Between;
    default:
        return std::nullopt;
    }
}

// Writes one predicate into its own writer. Both methods return the uid of the object they wrote,
// for the parent to refer to. After a failure the writer may hold reserved uids that were never
// filled, so its contents must not be turned into an archive.
class Encoder {
public:
    KeyedArchiveWriter writer;
    Error error;

    // Writes a predicate and everything below it, depth first. The uid of a compound or comparison
    // is reserved before its children are written, so a parent is numbered ahead of them, and it
    // is filled last, when the references to them exist.
    std::optional<PropertyListUid> predicate(const Predicate& p)
    {
        switch (p.kind()) {
        // A Null predicate gets here only as part of a compound, since archive() handles one at
        // the top. It is written as TRUE, which has the same meaning because every object
        // satisfies both, but it reads back as True and not as Null.
        case Predicate::Kind::Null:
        case Predicate::Kind::True:
        case Predicate::Kind::False: {
            const PropertyListUid uid = writer.reserve();
            const QString name = p.kind() == Predicate::Kind::False ? QStringLiteral("NSFalsePredicate")
                                                                    : QStringLiteral("NSTruePredicate");
            writer.fill(uid, {name, kPredicate, kObject}, {});
            return uid;
        }
        case Predicate::Kind::And:
        case Predicate::Kind::Or:
        case Predicate::Kind::Not: {
            const PropertyListUid uid = writer.reserve();
            QList<PropertyListUid> subs;
            for (const Predicate& sub : p.subpredicates()) {
                const auto encoded = predicate(sub);
                if (!encoded)
                    return std::nullopt;
                subs.append(*encoded);
            }
            // Not is written with its whole list of subpredicates, so NOT of A and B becomes type
            // 0 with two entries and needs no OR inside it.
            const int type =
                p.kind() == Predicate::Kind::And ? AndType : (p.kind() == Predicate::Kind::Or ? OrType : NotType);
            writer.fill(uid, {QStringLiteral("NSCompoundPredicate"), kPredicate, kObject},
                        {{QStringLiteral("NSCompoundPredicateType"), qint64(type)},
                         {QStringLiteral("NSSubpredicates"), KeyedArchiveWriter::ref(writer.array(subs))}});
            return uid;
        }
        case Predicate::Kind::Comparison: {
            const PropertyListUid uid = writer.reserve();
            // The operator is an object of its own beside the comparison, and it carries the
            // modifier and options too. It is complete before either expression is written.
            const PropertyListUid op = writer.reserve();
            QStringList classes = {operatorClass(p.operatorType())};
            // For Like the chain becomes NSLikePredicateOperator, NSStringPredicateOperator,
            // NSPredicateOperator, NSObject; for EqualTo the second link is missing.
            if (isStringOperator(p.operatorType()))
                classes.append(kStringOperator);
            classes << kOperator << kObject;
            QVariantMap opFields = {{QStringLiteral("NSOperatorType"), qint64(p.operatorType())},
                                    {QStringLiteral("NSModifier"), qint64(p.modifier())}};
            // The option bits are stored as one number, so [cd] is 1 + 2 = 3. The field is left
            // out when no option is set.
            if (p.options())
                opFields.insert(QStringLiteral("NSOptions"), qint64(p.options()));
            // Inequality is recorded twice, as operator type 5 and as NSNegate set to true.
            // Equality carries the field as well, set to false; other operators don't have it.
            if (p.operatorType() == Op::EqualTo || p.operatorType() == Op::NotEqualTo)
                opFields.insert(QStringLiteral("NSNegate"), p.operatorType() == Op::NotEqualTo);
            writer.fill(op, classes, opFields);
            const auto left = expression(p.leftExpression());
            if (!left)
                return std::nullopt;
            const auto right = expression(p.rightExpression());
            if (!right)
                return std::nullopt;
            writer.fill(uid, {QStringLiteral("NSComparisonPredicate"), kPredicate, kObject},
                        {{QStringLiteral("NSPredicateOperator"), KeyedArchiveWriter::ref(op)},
                         {QStringLiteral("NSLeftExpression"), KeyedArchiveWriter::ref(*left)},
                         {QStringLiteral("NSRightExpression"), KeyedArchiveWriter::ref(*right)}});
            return uid;
        }
        // An entity test leaves the switch for the error below. One nested anywhere inside a
        // compound makes the whole archive fail, because the empty result is passed up at each
        // level.
        case Predicate::Kind::EntityTest:
            break;
        }
        error = Error::make(Error::CocoaErrorDomain, 4866, QStringLiteral("The predicate can\u2019t be archived."),
                            QStringLiteral("an entity test has no archived form"));
        return std::nullopt;
    }

    // Writes an expression and its operands. Each case only collects fields and a class chain; the
    // single fill at the end completes the uid reserved here. A case that returns early leaves
    // that uid unfilled, which is acceptable only because the whole archive is then abandoned.
    std::optional<PropertyListUid> expression(const Expression& e)
    {
        const PropertyListUid uid = writer.reserve();
        QVariantMap fields = {{QStringLiteral("NSExpressionType"), qint64(e.type())}};
        QString name;
        QStringList classes;
        switch (e.type()) {
        case Expression::Type::ConstantValue: {
            // The writer decides whether a constant can be stored and puts the reason in the
            // encoder's error if it can't.
            const auto value = writer.value(e.constantValue(), &error);
            if (!value)
                return std::nullopt;
            fields.insert(QStringLiteral("NSConstantValue"), KeyedArchiveWriter::ref(*value));
            classes = {QStringLiteral("NSConstantValueExpression"), kExpression, kObject};
            break;
        }
        case Expression::Type::EvaluatedObject:
            classes = {QStringLiteral("NSSelfExpression"), kExpression, kObject};
            break;
        case Expression::Type::Variable:
            fields.insert(QStringLiteral("NSVariable"), KeyedArchiveWriter::ref(writer.string(e.variableName())));
            classes = {QStringLiteral("NSVariableExpression"), kExpression, kObject};
            break;
        case Expression::Type::KeyPath: {
            // A key path is stored as the function valueForKey: (or
            // valueForKeyPath:) applied to the evaluated object.
            const auto self = expression(Expression::self());
            // Writing the evaluated object has no failing branch, so its uid is used below without
            // a check. The key itself sits in a separate specifier object, which becomes the only
            // argument of the call.
            const PropertyListUid path = writer.reserve();
            writer.fill(path, {QStringLiteral("NSKeyPathSpecifierExpression"), kExpression, kObject},
                        {{QStringLiteral("NSExpressionType"), qint64(KeyPathSpecifierType)},
                         {QStringLiteral("NSKeyPath"), KeyedArchiveWriter::ref(writer.string(e.keyPath()))}});
            // The selector depends on whether the path has more than one step: "title" is stored
            // with valueForKey: and "author.name" with valueForKeyPath:. The path stays one string
            // in both cases and is not split into nested calls.
            const bool dotted = e.keyPath().contains(u'.');
            fields.insert(QStringLiteral("NSOperand"), KeyedArchiveWriter::ref(*self));
            fields.insert(QStringLiteral("NSSelectorName"),
                          KeyedArchiveWriter::ref(writer.string(dotted ? QStringLiteral("valueForKeyPath:")
                                                                       : QStringLiteral("valueForKey:"))));
            fields.insert(QStringLiteral("NSArguments"), KeyedArchiveWriter::ref(writer.array({path})));
            classes = {QStringLiteral("NSKeyPathExpression"), QStringLiteral("NSFunctionExpression"), kExpression,
                       kObject};
            break;
        }
        case Expression::Type::Function: {
            const auto operand = expression(e.operand());
            if (!operand)
                return std::nullopt;
            QList<PropertyListUid> arguments;
            for (const Expression& argument : e.arguments()) {
                const auto encoded = expression(argument);
                if (!encoded)
                    return std::nullopt;
                arguments.append(*encoded);
            }
            fields.insert(QStringLiteral("NSOperand"), KeyedArchiveWriter::ref(*operand));
            fields.insert(QStringLiteral("NSSelectorName"), KeyedArchiveWriter::ref(writer.string(e.selectorName())));
            fields.insert(QStringLiteral("NSArguments"), KeyedArchiveWriter::ref(writer.array(arguments)));
            classes = {QStringLiteral("NSFunctionExpression"), kExpression, kObject};
            break;
        }
        }
        writer.fill(uid, classes, fields);
        return uid;
    }
};

// Rebuilds predicates and expressions from one opened archive. Stored numbers and class names are
// checked before use, and a value that isn't recognised stops decoding with a message in the
// reader. The memo tables are keyed by uid, so a Decoder must not be reused for a second archive.
class Decoder {
public:
    KeyedArchiveReader reader;

    std::optional<Predicate> predicate(quint64 uid)
    {
        return memoized(predicates_, uid, [this](const QString& className, const QVariantMap& fields, qint64* size) {
            return decodePredicate(className, fields, size);
        });
    }

private:
    // Chooses the kind of predicate by class name. The size starts at 1 for the object itself, and
    // each child adds its own; TRUE and FALSE have no children and stay at 1.
    std::optional<Predicate> decodePredicate(const QString& className, const QVariantMap& fields, qint64* size)
    {
        if (className == u"NSTruePredicate")
            return Predicate::truePredicate();
        if (className == u"NSFalsePredicate")
            return Predicate::falsePredicate();
        if (className == u"NSCompoundPredicate") {
            // A missing type becomes -1, which matches no compound type and ends in the error
            // below, so it can't be mistaken for NOT, whose number is 0.
            const qint64 type = reader.integer(fields, QStringLiteral("NSCompoundPredicateType"), -1);
            const auto list = reader.reference(fields, QStringLiteral("NSSubpredicates"), true);
            if (!list)
                return std::nullopt;
            const auto items = reader.arrayItems(*list);
            if (!items)
                return std::nullopt;
            QList<Predicate> subs;
            // A child listed twice is decoded once but counted twice. With a child of size 5 the
            // compound comes to 1 + 5 + 5 = 11, the size of the tree when written out in full, and
            // that is the number handed to setSize.
            for (quint64 item : *items) {
                const auto sub = predicate(item);
                if (!sub)
                    return std::nullopt;
                subs.append(*sub);
                *size += reader.size(item);
            }
            if (type == AndType)
                return Predicate::andPredicate(subs);
            if (type == OrType)
                return Predicate::orPredicate(subs);
            if (type == NotType)
                return Predicate::notPredicate(subs);
            reader.fail(QStringLiteral("unknown compound type %1").arg(type));
            return std::nullopt;
        }
        if (className == u"NSComparisonPredicate")
            return comparison(fields, size);
        reader.fail(QStringLiteral("unknown class %1 where a predicate belongs").arg(className));
        return std::nullopt;
    }

    // Reads the operator object first and then the two expressions. An unknown operator is
    // therefore reported before any operand is decoded.
    std::optional<Predicate> comparison(const QVariantMap& fields, qint64* size)
    {
        const auto opUid = reader.reference(fields, QStringLiteral("NSPredicateOperator"), true);
        if (!opUid)
            return std::nullopt;
        QString opClass;
        const auto opFields = reader.object(*opUid, &opClass);
        if (!opFields)
            return std::nullopt;
        // The class only has to be one of these names. Which operator it is comes from
        // NSOperatorType alone, so the abstract base classes are accepted as well.
        static const QStringList operatorClasses = {
            "NSPredicateOperator",         "NSEqualityPredicateOperator", "NSComparisonPredicateOperator",
            "NSMatchingPredicateOperator", "NSLikePredicateOperator",     "NSSubstringPredicateOperator",
            "NSStringPredicateOperator",   "NSInPredicateOperator",       "NSBetweenPredicateOperator"};
        if (!operatorClasses.contains(opClass)) {
            reader.fail(QStringLiteral("unknown class %1 where an operator belongs").arg(opClass));
            return std::nullopt;
        }
        const qint64 type = reader.integer(*opFields, QStringLiteral("NSOperatorType"), -1);
        auto op = operatorFromType(type);
        if (!op) {
            reader.fail(QStringLiteral("unknown operator type %1").arg(type));
            return std::nullopt;
        }
        // Inequality may also be stored as type 4 with NSNegate set. Type 5 already means not
        // equal, so the flag isn't applied to it, as that would turn the test around.
        if (*op == Op::EqualTo && reader.boolean(*opFields, QStringLiteral("NSNegate")))
            op = Op::NotEqualTo;
        // The modifier belongs to the operator; a predicate that carries it
        // itself is read as well.
        const qint64 modifier = reader.integer(*opFields, QStringLiteral("NSModifier"),
                                               reader.integer(fields, QStringLiteral("NSModifier"), 0));
        // The range is checked here because the number is later cast straight to Modifier, which
        // has only the values 0 to 2.
        if (modifier < 0 || modifier > 2) {
            reader.fail(QStringLiteral("unknown comparison modifier %1").arg(modifier));
            return std::nullopt;
        }
        // NSFlags is consulted only when the operator has no NSOptions field. An NSOptions of zero
        // still counts as present and wins.
        const qint64 options = opFields->contains(QStringLiteral("NSOptions"))
            ? reader.integer(*opFields, QStringLiteral("NSOptions"))
            : reader.integer(*opFields, QStringLiteral("NSFlags"));
        const auto leftUid = reader.reference(fields, QStringLiteral("NSLeftExpression"), true);
        // The right side is looked up only if the left was found, so the one check below covers
        // both and the first failure is the one reported.
        const auto rightUid =
            leftUid ? reader.reference(fields, QStringLiteral("NSRightExpression"), true) : std::nullopt;
        if (!rightUid)
            return std::nullopt;
        const auto left = expression(*leftUid);
        if (!left)
            return std::nullopt;
        const auto right = expression(*rightUid);
        if (!right)
            return std::nullopt;
        *size += reader.size(*leftUid) + reader.size(*rightUid);
        // Only the two low bits, the case and diacritic options, are kept. A stored 5 (binary 101)
        // becomes 1, which is case-insensitive; higher bits are dropped without an error.
        return Predicate::comparison(*left, *right, *op, Predicate::Modifier(modifier), int(options & 3));
    }

    std::optional<Expression> expression(quint64 uid)
    {
        return memoized(expressions_, uid, [this](const QString& className, const QVariantMap& fields, qint64* size) {
            return decodeExpression(className, fields, size);
        });
    }

    // Decodes the object at `uid` once, however often it is referred to,
    // guarding against cycles, depth and unbounded unfolding.
    template <typename T, typename Decode>
    std::optional<T> memoized(QHash<quint64, T>& memo, quint64 uid, Decode decode)
    {
        // A hit returns before enter is called, so an object shared by several parents is not
        // taken for a cycle. Only an object reached again while it is still being decoded has no
        // entry yet and goes on to enter.
        const auto found = memo.constFind(uid);
        if (found != memo.constEnd())
            return *found;
        QString className;
        const auto fields = reader.object(uid, &className);
        if (!fields || !reader.enter(uid))
            return std::nullopt;
        qint64 size = 1;
        std::optional<T> result = decode(className, *fields, &size);
        // Leaving comes before the result is looked at, so that each successful enter is paired
        // with a leave even when decoding failed.
        reader.leave(uid);
        // The size is recorded before the result is remembered, since parents ask the reader for
        // it by uid, also when the result comes from the memo. Failures are not remembered.
        if (!result || !reader.setSize(uid, size))
            return std::nullopt;
        memo.insert(uid, *result);
        return result;
    }

    // Checks that the class is a known expression class and then lets NSExpressionType alone
    // choose the branch. The numbers 0 to 4 and 10 are understood, and a missing type becomes -1
    // and is refused.
    std::optional<Expression> decodeExpression(const QString& className, const QVariantMap& fields, qint64* size)
    {
        static const QStringList expressionClasses = {
            "NSExpression",        "NSConstantValueExpression",    "NSSelfExpression",    "NSVariableExpression",
            "NSKeyPathExpression", "NSKeyPathSpecifierExpression", "NSFunctionExpression"};
        if (!expressionClasses.contains(className)) {
            reader.fail(QStringLiteral("unknown class %1 where an expression belongs").arg(className));
            return std::nullopt;
        }
        const qint64 type = reader.integer(fields, QStringLiteral("NSExpressionType"), -1);
        switch (type) {
        case 0: {
            const auto valueUid = reader.reference(fields, QStringLiteral("NSConstantValue"), false);
            // An empty result can mean that the field is absent or that it couldn't be read. The
            // reader's error tells the two apart: without one, the expression is the constant nil.
            if (!valueUid)
                return reader.error().isNull() ? std::optional<Expression>(Expression::constant({})) : std::nullopt;
            const auto value = reader.value(*valueUid);
            if (!value)
                return std::nullopt;
            *size += reader.size(*valueUid);
            return Expression::constant(*value);
        }
        case 1:
            return Expression::self();
        case 2: {
            const auto name = reader.string(fields, QStringLiteral("NSVariable"), true);
            if (!name)
                return std::nullopt;
            return Expression::variable(*name);
        }
        case 3:
        case 4:
            return function(type, fields, size);
        // The specifier decodes to an ordinary key path expression. As an argument of valueForKey:
        // it serves only to carry the key, which function() takes out again.
        case KeyPathSpecifierType: {
            const auto path = reader.string(fields, QStringLiteral("NSKeyPath"), true);
            if (!path)
                return std::nullopt;
            return Expression::keyPath(*path);
        }
        default:
            reader.fail(QStringLiteral("unknown expression type %1").arg(type));
            return std::nullopt;
        }
    }

    // Key paths and functions share their stored fields: an operand, a
    // selector and arguments.
    std::optional<Expression> function(qint64 type, const QVariantMap& fields, qint64* size)
    {
        // A key path object may hold its path directly. It then needs neither operand nor
        // selector, so this must come before those required fields are read.
        if (type == 3 && fields.contains(QStringLiteral("NSKeyPath"))) {
            const auto path = reader.string(fields, QStringLiteral("NSKeyPath"), true);
            if (!path)
                return std::nullopt;
            return Expression::keyPath(*path);
        }
        const auto selector = reader.string(fields, QStringLiteral("NSSelectorName"), true);
        const auto operandUid = selector ? reader.reference(fields, QStringLiteral("NSOperand"), true) : std::nullopt;
        if (!operandUid)
            return std::nullopt;
        const auto operand = expression(*operandUid);
        if (!operand)
            return std::nullopt;
        *size += reader.size(*operandUid);
        QList<Expression> arguments;
        // Arguments are optional, so a function without the field gets an empty list. The else
        // branch separates that case from a reference that failed to read.
        if (const auto argumentsUid = reader.reference(fields, QStringLiteral("NSArguments"), false)) {
            const auto items = reader.arrayItems(*argumentsUid);
            if (!items)
                return std::nullopt;
            for (quint64 item : *items) {
                const auto argument = expression(item);
                if (!argument)
                    return std::nullopt;
                arguments.append(*argument);
                *size += reader.size(item);
            }
        } else if (!reader.error().isNull()) {
            return std::nullopt;
        }
        // The selector, not the stored type, decides that this is a key path. The test has to come
        // before the check for known functions, so that both selectors become a KeyPath
        // expression, the form the encoder started from.
        if (*selector == u"valueForKey:" || *selector == u"valueForKeyPath:") {
            // The key comes as a key path specifier, or in older archives as
            // a constant string.
            QString key;
            if (arguments.size() == 1 && arguments.first().type() == Expression::Type::KeyPath)
                key = arguments.first().keyPath();
            else if (arguments.size() == 1 && arguments.first().type() == Expression::Type::ConstantValue
                     && arguments.first().constantValue().metaType().id() == QMetaType::QString)
                key = arguments.first().constantValue().toString();
            // The key is still empty if there were no arguments or several, if the one argument
            // was of another kind, or if the key itself was empty. All of these end in the same
            // error.
            if (key.isEmpty()) {
                reader.fail(QStringLiteral("a key path expression without its key"));
                return std::nullopt;
            }
            if (operand->type() == Expression::Type::EvaluatedObject)
                return Expression::keyPath(key);
            // Nested calls are folded into one path: valueForKey: "name" applied to the key path
            // "author" gives "author.name". Any other operand, such as a variable or a function
            // result, is refused below, because a KeyPath expression always starts at the
            // evaluated object.
            if (operand->type() == Expression::Type::KeyPath)
                return Expression::keyPath(operand->keyPath() + u'.' + key);
            reader.fail(QStringLiteral("a key path on %1 cannot be evaluated").arg(operand->description()));
            return std::nullopt;
        }
        // An unknown selector is refused while reading, so the error names it here and no function
        // expression is built from it.
        if (!Expression::isKnownFunction(*selector)) {
            reader.fail(QStringLiteral("unknown function %1").arg(*selector));
            return std::nullopt;
        }
        return Expression::function(*operand, *selector, arguments);
    }

    // Finished results by uid. There is one table for each type, because the same uid could be
    // asked for as a predicate in one place and as an expression in another.
    QHash<quint64, Predicate> predicates_;
    QHash<quint64, Expression> expressions_;
};

}  // namespace

// Returns empty data for a null predicate, which counts as success, and an empty optional on
// failure. The caller's error is written only on failure and may be null.
std::optional<QByteArray> PredicateArchive::archive(const Predicate& predicate, Error* error, const QString& topKey)
{
    if (predicate.isNull())
        return QByteArray();
    Encoder encoder;
    const auto root = encoder.predicate(predicate);
    std::optional<QByteArray> xml;
    // The XML is produced only from a complete tree. This step can fail too and reports into the
    // same error as the encoder, so one copy below serves both.
    if (root)
        xml = encoder.writer.xml(topKey, *root, &encoder.error);
    if (!xml && error)
        *error = encoder.error;
    return xml;
}

// The inverse of archive: empty data gives the null predicate, so "no predicate" survives a round
// trip. An empty optional means failure, with the reader's error copied out if the caller asked
// for it.
std::optional<Predicate> PredicateArchive::unarchive(const QByteArray& data, Error* error, const QString& topKey)
{
    if (data.isEmpty())
        return Predicate();
    Decoder decoder;
    std::optional<Predicate> result;
    if (decoder.reader.open(data)) {
        // Uid 0 is the archive's null object, so a top reference to it stands for a null predicate
        // and is not passed to the decoder. If opening or finding the top object fails, the result
        // stays empty and the error is copied below.
        if (const auto root = decoder.reader.top(topKey))
            result = *root == 0 ? Predicate() : decoder.predicate(*root);
    }
    if (!result && error)
        *error = decoder.reader.error();
    return result;
}
