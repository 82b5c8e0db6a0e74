/*
 * Decodes a keyed archive from a parsed property list. open() has to succeed first: it checks the
 * outer shape and fills the object table and the top-level table. top() then hands out the root
 * reference, and object(), reference(), string(), arrayItems() and value() follow references from
 * there. Methods answer nullopt or false on damage and note the reason through fail(). Recursive
 * decoding is bounded by enter() and leave(), which track the objects on the current path, and by
 * setSize(), which counts how far shared objects unfold.
 */
#include "KeyedArchiveReader.h"

#include "PropertyList.h"
#include "VariantValues.h"

#include <QDateTime>
#include <QStringList>

#include <cmath>

namespace {

// Seconds from 1970-01-01 to 2001-01-01 UTC: 11323 days of 86400 seconds. Archive times count from
// the later date, so this is added before a time becomes a QDateTime.
constexpr double kArchiveEpochOffset = 978307200.0;

// Compares the exact type, so a plain integer in the archive is never taken for a reference.
std::optional<quint64> uidOf(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<PropertyListUid>())
        return value.value<PropertyListUid>().value;
    return std::nullopt;
}

}  // namespace

// Keeps the first reason, because a failure deep in a nested object is followed by further
// failures in its callers. Returning false lets bool methods write return fail(...); the optional
// ones call it and then return nullopt.
bool KeyedArchiveReader::fail(const QString& reason)
{
    if (error_.isNull()) {
        error_ = Error::make(
            Error::CocoaErrorDomain, CoderReadCorruptError,
            QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format."), reason);
    }
    return false;
}

bool KeyedArchiveReader::open(const QByteArray& data)
{
    Error plistError;
    const auto plist = PropertyList::read(data, &plistError);
    if (!plist) {
        // fail() has to come first, since it builds error_ as a whole; the parser's own error is
        // then attached to it as the cause.
        fail(QStringLiteral("not a property list"));
        error_.setUnderlyingError(plistError);
        return false;
    }
    // The type is checked before toMap(), which would turn a list or a string into an empty map
    // and hide the real reason.
    if (plist->metaType().id() != QMetaType::QVariantMap)
        return fail(QStringLiteral("the archive is not a dictionary"));
    const QVariantMap archive = plist->toMap();
    if (archive.value(QStringLiteral("$archiver")).toString() != u"NSKeyedArchiver")
        return fail(QStringLiteral("not a keyed archive"));
    // A missing key yields an invalid variant, whose type is no list either, so absent and
    // mistyped tables both stop here. The same holds for the top-level table below.
    if (archive.value(QStringLiteral("$objects")).metaType().id() != QMetaType::QVariantList)
        return fail(QStringLiteral("the archive has no object table"));
    if (archive.value(QStringLiteral("$top")).metaType().id() != QMetaType::QVariantMap)
        return fail(QStringLiteral("the archive has no top-level table"));
    objects_ = archive.value(QStringLiteral("$objects")).toList();
    top_ = archive.value(QStringLiteral("$top")).toMap();
    return true;
}

// Tells a missing key from a key that holds something other than a reference; both set the error
// and give nullopt.
std::optional<quint64> KeyedArchiveReader::top(const QString& key)
{
    if (!top_.contains(key)) {
        fail(QStringLiteral("the archive has no top-level key %1").arg(key));
        return std::nullopt;
    }
    const auto uid = uidOf(top_.value(key));
    if (!uid)
        fail(QStringLiteral("the top-level key %1 holds no reference").arg(key));
    return uid;
}

// entered_ holds the objects being decoded right now, not the ones seen so far. An object shared
// by two siblings is therefore fine, while one that contains itself is refused. With 64 objects
// open, the 65th is refused.
bool KeyedArchiveReader::enter(quint64 uid)
{
    if (entered_.contains(uid))
        return fail(QStringLiteral("object %1 refers back to itself").arg(uid));
    if (entered_.size() >= MaximumDepth)
        return fail(QStringLiteral("objects nested deeper than %1 levels").arg(MaximumDepth));
    entered_.insert(uid);
    return true;
}

// Has to match a successful enter() on each way out, or a later sibling that refers to the same
// object would be reported as a cycle.
void KeyedArchiveReader::leave(quint64 uid)
{
    entered_.remove(uid);
}

// Sizes count a shared object once per reference. If one string sits twice in an array, that array
// twice in the next and so on, the sizes run 1, 3, 7, 15; the fifteenth array has 65535 and
// passes, the sixteenth has 131071 and is refused, although the table holds few entries.
bool KeyedArchiveReader::setSize(quint64 uid, qint64 size)
{
    if (size > MaximumNodes)
        return fail(QStringLiteral("the archive unfolds to more than %1 objects").arg(MaximumNodes));
    sizes_.insert(uid, size);
    return true;
}

std::optional<QVariant> KeyedArchiveReader::entry(quint64 uid)
{
    // Compared as unsigned before the cast below, so a huge reference cannot turn into a negative
    // index.
    if (uid >= quint64(objects_.size())) {
        fail(QStringLiteral("reference %1 is outside the object table").arg(uid));
        return std::nullopt;
    }
    return objects_.at(qsizetype(uid));
}

// Follows the object's "$class" reference to a second table entry and takes "$classname" from it.
// className is written on success alone, so callers must test the result before using it.
std::optional<QVariantMap> KeyedArchiveReader::object(quint64 uid, QString* className)
{
    const auto found = entry(uid);
    if (!found)
        return std::nullopt;
    if (found->metaType().id() != QMetaType::QVariantMap) {
        fail(QStringLiteral("object %1 is not an object").arg(uid));
        return std::nullopt;
    }
    const QVariantMap fields = found->toMap();
    const auto classUid = uidOf(fields.value(QStringLiteral("$class")));
    if (!classUid) {
        fail(QStringLiteral("object %1 has no class").arg(uid));
        return std::nullopt;
    }
    const auto classEntry = entry(*classUid);
    if (!classEntry)
        return std::nullopt;
    const QString name = classEntry->toMap().value(QStringLiteral("$classname")).toString();
    if (classEntry->metaType().id() != QMetaType::QVariantMap || name.isEmpty()) {
        fail(QStringLiteral("object %1 names no class").arg(uid));
        return std::nullopt;
    }
    *className = name;
    return fields;
}

// nullopt without an error means an optional field is absent. A field that is present but holds no
// reference sets the error even when it is not required, so callers tell the two apart through
// error().
std::optional<quint64> KeyedArchiveReader::reference(const QVariantMap& object, const QString& key, bool required)
{
    if (!object.contains(key)) {
        if (required)
            fail(QStringLiteral("the field %1 is missing").arg(key));
        return std::nullopt;
    }
    const auto uid = uidOf(object.value(key));
    if (!uid)
        fail(QStringLiteral("the field %1 holds no reference").arg(key));
    return uid;
}

// Accepts text stored in the field itself or a reference to a string object. A reference to entry
// 0 decodes to nil, which is no string, and is refused even for an optional field.
std::optional<QString> KeyedArchiveReader::string(const QVariantMap& object, const QString& key, bool required)
{
    if (!object.contains(key)) {
        if (required)
            fail(QStringLiteral("the field %1 is missing").arg(key));
        return std::nullopt;
    }
    const QVariant field = object.value(key);
    if (field.metaType().id() == QMetaType::QString)
        return field.toString();
    const auto uid = uidOf(field);
    if (!uid) {
        fail(QStringLiteral("the field %1 holds no string").arg(key));
        return std::nullopt;
    }
    const auto decoded = value(*uid);
    if (!decoded)
        return std::nullopt;
    if (decoded->metaType().id() != QMetaType::QString) {
        fail(QStringLiteral("the field %1 holds no string").arg(key));
        return std::nullopt;
    }
    return decoded->toString();
}

// Lenient, unlike the string and reference readers: a missing or non-numeric field gives the
// fallback and sets no error.
qint64 KeyedArchiveReader::integer(const QVariantMap& object, const QString& key, qint64 fallback)
{
    const QVariant field = object.value(key);
    if (!VariantValues::isNumber(field))
        return fallback;
    return field.toLongLong();
}

bool KeyedArchiveReader::boolean(const QVariantMap& object, const QString& key, bool fallback)
{
    const QVariant field = object.value(key);
    if (!VariantValues::isNumber(field))
        return fallback;
    return field.toLongLong() != 0;
}

// Returns the references without following them, so it does not call enter(). Code that goes on to
// decode the items has to enter the array itself, as value() does.
std::optional<QList<quint64>> KeyedArchiveReader::arrayItems(quint64 uid)
{
    static const QStringList arrayClasses = {"NSArray",      "NSMutableArray", "NSSet",
                                             "NSMutableSet", "NSOrderedSet",   "NSMutableOrderedSet"};
    QString className;
    const auto fields = object(uid, &className);
    if (!fields)
        return std::nullopt;
    if (!arrayClasses.contains(className)) {
        fail(QStringLiteral("object %1 is a %2, not an array").arg(uid).arg(className));
        return std::nullopt;
    }
    const QVariant items = fields->value(QStringLiteral("NS.objects"));
    // An absent item list counts as an empty array; one that is present with another type is
    // damage.
    if (items.isValid() && items.metaType().id() != QMetaType::QVariantList) {
        fail(QStringLiteral("array %1 has no item list").arg(uid));
        return std::nullopt;
    }
    QList<quint64> refs;
    for (const QVariant& item : items.toList()) {
        const auto itemUid = uidOf(item);
        if (!itemUid) {
            fail(QStringLiteral("array %1 holds something that is not a reference").arg(uid));
            return std::nullopt;
        }
        refs.append(*itemUid);
    }
    return refs;
}

// nullopt means failure, while an optional holding an invalid variant means nil. Callers must test
// the optional, not the variant.
std::optional<QVariant> KeyedArchiveReader::value(quint64 uid)
{
    if (uid == 0)
        return QVariant();
    // A shared object is decoded once. Its recorded size stays in sizes_, so it still counts in
    // full for each list that refers to it.
    const auto memo = values_.constFind(uid);
    if (memo != values_.constEnd())
        return *memo;
    const auto found = entry(uid);
    if (!found)
        return std::nullopt;
    const int type = found->metaType().id();
    // Plain entries contain no references, so they need neither enter() nor a recorded size:
    // size() answers 1 for them.
    if (type == QMetaType::QString || VariantValues::isNumber(*found))
        return *found;
    if (type != QMetaType::QVariantMap) {
        fail(QStringLiteral("object %1 is no value").arg(uid));
        return std::nullopt;
    }
    QString className;
    const auto fields = object(uid, &className);
    // enter() comes last in this test, so nothing has to be left when object() fails.
    if (!fields || !enter(uid))
        return std::nullopt;
    std::optional<QVariant> result;
    qint64 size = 1;
    if (className == u"NSString" || className == u"NSMutableString") {
        const QVariant text = fields->value(QStringLiteral("NS.string"));
        if (text.metaType().id() == QMetaType::QString)
            result = text;
        else
            fail(QStringLiteral("string %1 has no text").arg(uid));
    } else if (className == u"NSDate") {
        const QVariant time = fields->value(QStringLiteral("NS.time"));
        const double seconds = time.toDouble();
        // Any date a date field holds (years 1 to 9999 lie within 2.6e11
        // seconds of the reference date) reads back; far beyond them a
        // time is damage, and would overflow as milliseconds.
        if (!VariantValues::isNumber(time) || !std::isfinite(seconds) || std::fabs(seconds) > 1.0e12)
            fail(QStringLiteral("date %1 has no time").arg(uid));
        else
            result =
                QDateTime::fromMSecsSinceEpoch(qint64(std::llround((seconds + kArchiveEpochOffset) * 1000.0)), Qt::UTC);
    } else if (className == u"NSData" || className == u"NSMutableData") {
        const QVariant bytes = fields->value(QStringLiteral("NS.data"));
        if (bytes.metaType().id() == QMetaType::QByteArray)
            result = bytes;
        else
            fail(QStringLiteral("data %1 has no bytes").arg(uid));
    } else if (className == u"NSNull") {
        // Sets the optional to a nil value, which the test at the end takes for success.
        result = QVariant();
    } else if (const auto items = arrayItems(uid)) {
        // Classes not named above also reach arrayItems(), which refuses them with an error and
        // leaves the result unset.
        QVariantList list;
        for (quint64 item : *items) {
            const auto element = value(item);
            if (!element) {
                // The early return skips the common leave() below.
                leave(uid);
                return std::nullopt;
            }
            list.append(*element);
            // The local variable hides the method of the same name, hence this->. The element has
            // been decoded by now, so its size is known.
            size += this->size(item);
        }
        result = list;
    }
    // Done before the result is tested, so a failed object is taken off the path as well.
    leave(uid);
    if (!result || !setSize(uid, size))
        return std::nullopt;
    // Reached by complete values within the node limit; failures are not remembered.
    values_.insert(uid, *result);
    return result;
}
