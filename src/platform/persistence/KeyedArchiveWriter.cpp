/*
 * Collects the object table of a keyed archive and writes it out as an XML property list. Callers
 * add values through string(), value() and array(), or reserve() a slot and fill() it later, and
 * get back the entry's index as its reference. xml() finally wraps the table together with the
 * root reference. Entries are appended and not moved or removed, so a reference stays valid as
 * long as the writer. Strings and class entries are shared; other values get a new entry at each
 * call.
 */
#include "KeyedArchiveWriter.h"

#include "ValueComparison.h"

#include <QDateTime>

namespace {

// Seconds between the Unix epoch and the archive epoch, 2001-01-01 UTC.
constexpr double kArchiveEpochOffset = 978307200.0;

}  // namespace

// Entry 0 has to be the null marker, because nil() answers index 0 without looking at the table.
KeyedArchiveWriter::KeyedArchiveWriter()
{
    objects_.append(QStringLiteral("$null"));
}

PropertyListUid KeyedArchiveWriter::append(const QVariant& entry)
{
    objects_.append(entry);
    return PropertyListUid{quint64(objects_.size() - 1)};
}

// The empty map holds the place until fill() overwrites it.
PropertyListUid KeyedArchiveWriter::reserve()
{
    return append(QVariantMap());
}

// Looked up by the most derived name alone: the superclass list given at the first use of a name
// is the one that is stored.
PropertyListUid KeyedArchiveWriter::classEntry(const QStringList& classes)
{
    const QString name = classes.value(0);
    const auto found = classes_.constFind(name);
    if (found != classes_.constEnd())
        return *found;
    const PropertyListUid uid =
        append(QVariantMap{{QStringLiteral("$classname"), name}, {QStringLiteral("$classes"), classes}});
    classes_.insert(name, uid);
    return uid;
}

// uid has to come from this writer, normally from reserve(), as the slot is overwritten without a
// check. The class entry is made first because it may append to the table; the slot is indexed
// after that.
void KeyedArchiveWriter::fill(PropertyListUid uid, const QStringList& classes, QVariantMap fields)
{
    fields.insert(QStringLiteral("$class"), ref(classEntry(classes)));
    objects_[qsizetype(uid.value)] = fields;
}

// Equal strings share one entry, so text that repeats across objects is stored once.
PropertyListUid KeyedArchiveWriter::string(const QString& value)
{
    const auto found = strings_.constFind(value);
    if (found != strings_.constEnd())
        return *found;
    const PropertyListUid uid = append(value);
    strings_.insert(value, uid);
    return uid;
}

// The items already have their entries here, so the array follows them in the table, unlike a list
// written by value(). Repeated items are kept.
PropertyListUid KeyedArchiveWriter::array(const QList<PropertyListUid>& items)
{
    const PropertyListUid uid = reserve();
    QVariantList refs;
    for (PropertyListUid item : items)
        refs.append(ref(item));
    fill(uid, {QStringLiteral("NSArray"), QStringLiteral("NSObject")}, {{QStringLiteral("NS.objects"), refs}});
    return uid;
}

// Recurses through nested lists. When an element cannot be stored the result is nullopt, but
// entries added before it stay in the table.
std::optional<PropertyListUid> KeyedArchiveWriter::value(const QVariant& value, Error* error)
{
    using ValueComparison::Kind;
    switch (ValueComparison::kindOf(value)) {
    case Kind::Nil:
        return nil();
    case Kind::String:
        return string(value.toString());
    case Kind::Number:
        // Booleans are picked out before the integer conversion at the end, which would store them
        // as 0 or 1.
        if (value.metaType().id() == QMetaType::Bool)
            return append(value.toBool());
        if (value.metaType().id() == QMetaType::Double || value.metaType().id() == QMetaType::Float)
            return append(value.toDouble());
        return append(value.toLongLong());
    case Kind::Date: {
        // A date without a time is taken as midnight UTC: 2001-01-02 is stored as 86400.0.
        const QDateTime date =
            value.metaType().id() == QMetaType::QDate ? value.toDate().startOfDay(Qt::UTC) : value.toDateTime();
        const PropertyListUid uid = reserve();
        fill(uid, {QStringLiteral("NSDate"), QStringLiteral("NSObject")},
             {{QStringLiteral("NS.time"), double(date.toMSecsSinceEpoch()) / 1000.0 - kArchiveEpochOffset}});
        return uid;
    }
    case Kind::Data: {
        const PropertyListUid uid = reserve();
        fill(uid, {QStringLiteral("NSData"), QStringLiteral("NSObject")},
             {{QStringLiteral("NS.data"), value.toByteArray()}});
        return uid;
    }
    case Kind::List: {
        // Reserved before the elements, so the list comes first. In a new writer, a list of "a"
        // and nil takes entry 1, "a" entry 2, the null object 3, its class 4 and the array class
        // 5.
        const PropertyListUid uid = reserve();
        QVariantList refs;
        for (const QVariant& element : ValueComparison::toList(value)) {
            if (ValueComparison::kindOf(element) == Kind::Nil) {
                // Arrays cannot hold nil; the null object stands for it.
                const PropertyListUid null = reserve();
                fill(null, {QStringLiteral("NSNull"), QStringLiteral("NSObject")}, {});
                refs.append(ref(null));
                continue;
            }
            // The parameter hides the method, hence this->.
            const auto item = this->value(element, error);
            if (!item)
                return std::nullopt;
            refs.append(ref(*item));
        }
        fill(uid, {QStringLiteral("NSArray"), QStringLiteral("NSObject")}, {{QStringLiteral("NS.objects"), refs}});
        return uid;
    }
    // Both leave the switch for the error below; a managed object has no form here.
    case Kind::Object:
    case Kind::Other:
        break;
    }
    if (error) {
        *error = Error::make(
            Error::CocoaErrorDomain, 4866, QStringLiteral("The value can\u2019t be archived."),
            QStringLiteral("a value of type %1 has no archived form").arg(QString::fromLatin1(value.typeName())));
    }
    return std::nullopt;
}

// Leaves the writer unchanged. root is stored as a reference, so it has to be an index from this
// writer or nil().
std::optional<QByteArray> KeyedArchiveWriter::xml(const QString& topKey, PropertyListUid root, Error* error) const
{
    const QVariantMap archive = {
        {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
        {QStringLiteral("$version"), qint64(100000)},
        {QStringLiteral("$top"), QVariantMap{{topKey, ref(root)}}},
        {QStringLiteral("$objects"), objects_},
    };
    return PropertyList::writeXml(archive, error);
}
