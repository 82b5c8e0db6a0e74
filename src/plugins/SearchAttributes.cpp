/*
 * Turns one library item into named search attributes, and those into JSON. A content type selects
 * a list of names from the schema, each name is mapped to a key path, and the value at that path
 * is either derived here or asked of the item itself. Invalid values, relationships and the
 * markers for an unset number are dropped on the way, so a requested name can be missing from the
 * result. The name map, the price names and the schema are built on first use and then kept for
 * the life of the process.
 */
#include "SearchAttributes.h"

#include "AttributeDescription.h"
#include "DirectExtract.h"
#include "EntityDescription.h"
#include "KeyValueCoding.h"
#include "LocalizedStrings.h"
#include "QUMedia.h"
#include "QURichTextContainerManagedObject.h"
#include "VariantValues.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QXmlStreamReader>

#include <cmath>

namespace SearchAttributes {

namespace {

QString latin1(std::string_view text)
{
    // The length is passed along because a string_view need not end in a zero byte.
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// Standard attribute name → item key path.
const QHash<QString, QString>& attributeMap()
{
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> names;
        for (const auto& [name, keyPath] : DirectExtract::StandardNames)
            names.insert(latin1(name), latin1(keyPath));
        return names;
    }();
    return map;
}

const QSet<QString>& priceAttributeNames()
{
    // Membership is tested on the attribute name, not on the key path: a standard name that led to
    // the same price would keep its text.
    static const QSet<QString> names = {OwnAttributePrefix + QStringLiteral("price"),
                                        OwnAttributePrefix + QStringLiteral("buyPrice"),
                                        OwnAttributePrefix + QStringLiteral("currentValue")};
    return names;
}

// Content type → the names its schema entry lists, read once from the
// importer's schema.
const QList<std::pair<QString, QStringList>>& schema()
{
    static const QList<std::pair<QString, QStringList>> types = [] {
        QList<std::pair<QString, QStringList>> result;
        QFile file(QStringLiteral(":/plugins/schema.xml"));
        // Without the resource the list is empty and, being static, stays empty: every content
        // type then has no names.
        if (!file.open(QIODevice::ReadOnly))
            return result;
        QXmlStreamReader reader(&file);
        QString type;
        while (!reader.atEnd()) {
            reader.readNext();
            if (!reader.isStartElement())
                continue;
            if (reader.name() == QLatin1String("type")) {
                // The name is remembered until the next type element, so that the allattrs element
                // that follows is filed under it. An allattrs before any named type is skipped.
                type = reader.attributes().value(QLatin1String("name")).toString();
            } else if (reader.name() == QLatin1String("allattrs") && !type.isEmpty()) {
                // simplified() turns line ends and indentation into single spaces, so a list laid
                // out over several lines splits like one on a single line.
                result.append({type, reader.readElementText().simplified().split(u' ', Qt::SkipEmptyParts)});
            }
        }
        return result;
    }();
    return types;
}

bool isTrue(const QUMedia& medium, const QString& key)
{
    return medium.valueForKey(key).toBool();
}

void addWords(QSet<QString>& set, const QString& type, const std::vector<DirectExtract::TypeWords>& table)
{
    // The loop goes on after a match, so several rows for one type add up; the set swallows words
    // that repeat.
    for (const DirectExtract::TypeWords& row : table) {
        if (type == latin1(row.type)) {
            for (const std::string_view word : row.words)
                set.insert(latin1(word));
        }
    }
}

QString firstCreator(const QUMedia& medium)
{
    const QString creators = medium.valueForKey(QStringLiteral("creatorsCompositeString")).toString();
    // The creators are separated by line feeds: "A\nB" gives "A". Text without a line feed comes
    // back whole, and empty text stays empty.
    return creators.section(u'\n', 0, 0);
}

const ManagedObject* loanOf(const QUMedia& medium)
{
    return medium.toOne(QStringLiteral("loan"));
}

}  // namespace

QStringList contentTypes()
{
    QStringList types;
    for (const auto& entry : schema())
        types.append(entry.first);
    return types;
}

QStringList attributeNamesForContentType(const QString& contentType)
{
    for (const auto& [type, names] : schema()) {
        if (type == contentType)
            return names;
    }
    return {};
}

QString keyPathForAttributeName(const QString& name)
{
    // The map is asked first, so a standard name wins over the prefix rule. Otherwise the prefix
    // is cut off: "com_brightkettle_buyPrice" gives "buyPrice". The bare prefix leaves an empty
    // path, which attributesForMediumAndNames skips like an unknown name.
    const auto mapped = attributeMap().constFind(name);
    if (mapped != attributeMap().constEnd())
        return *mapped;
    if (name.startsWith(OwnAttributePrefix))
        return name.mid(OwnAttributePrefix.size());
    return {};
}

QStringList keywords(const QUMedia& medium)
{
    QSet<QString> words;
    const QString type = medium.valueForKey(QStringLiteral("type")).toString();
    addWords(words, type, DirectExtract::TypeKeywords);
    const QString format = medium.valueForKey(QStringLiteral("formatSingularString")).toString();
    // The plural is made by adding an "s" whatever the word; an empty format is left out, or a
    // lone "s" would become a keyword.
    if (!format.isEmpty())
        words.insert(format + QLatin1Char('s'));
    if (loanOf(medium)) {
        for (const char* word : {"checked", "out", "checkedout", "checked-out", "borrowed", "loaned", "loans", "lent"})
            words.insert(QString::fromLatin1(word));
    }
    if (isTrue(medium, QStringLiteral("used"))) {
        words.insert(QStringLiteral("used"));
        words.insert(QStringLiteral("second-hand"));
    }
    if (isTrue(medium, QStringLiteral("hasExperienced"))) {
        addWords(words, type, DirectExtract::ExperiencedKeywords);
    }
    if (isTrue(medium, QStringLiteral("rare")))
        words.insert(QStringLiteral("rare"));
    if (isTrue(medium, QStringLiteral("isSigned")))
        words.insert(QStringLiteral("signed"));
    // A set has no dependable order, and Qt seeds its hashes anew for each process. The sort is
    // what gives an unchanged item the same list every time.
    QStringList list(words.cbegin(), words.cend());
    list.sort();
    return list;
}

QString displayName(const QUMedia& medium)
{
    // Title "T" with creators "A\nB" gives "T: A". With only one of the two there is no colon, and
    // with neither the localized "untitled" is used.
    const QString title = medium.valueForKey(QStringLiteral("title")).toString();
    const QString creator = firstCreator(medium);
    if (!title.isEmpty() && !creator.isEmpty())
        return title + QStringLiteral(": ") + creator;
    if (!title.isEmpty())
        return title;
    if (!creator.isEmpty())
        return creator;
    return QULocalizedString("untitled");
}

QString truncatedPlainTextDescription(const QUMedia& medium)
{
    // A missing synopsis and an object of another class both come out of the cast as null, so both
    // give empty text.
    const auto* synopsis =
        dynamic_cast<const QURichTextContainerManagedObject*>(medium.toOne(QUMediaUserSynopsisRelationshipKey));
    if (!synopsis)
        return {};
    const QString text = synopsis->string().trimmed();
    constexpr qsizetype Limit = 300;
    if (text.size() <= Limit)
        return text;
    // The limit counts UTF-16 units and leaves out the dots: 300 units pass unchanged, while 301
    // become 300 and the dots, 303 in all.
    return text.left(Limit) + QStringLiteral("...");
}

QString loanBorrowerName(const QUMedia& medium)
{
    const ManagedObject* loan = loanOf(medium);
    // An empty result means no loan or no borrower. A borrower without any name gives the
    // localized "no name" further down, so the two cases stay apart.
    const ManagedObject* borrower = loan ? loan->toOne(QStringLiteral("borrower")) : nullptr;
    if (!borrower)
        return {};
    const QString first = borrower->valueForKey(QStringLiteral("firstName")).toString();
    const QString last = borrower->valueForKey(QStringLiteral("lastName")).toString();
    if (!first.isEmpty() && !last.isEmpty())
        return first + QLatin1Char(' ') + last;
    // Just one of the two is filled here, so joining them gives that one without a stray space.
    if (!first.isEmpty() || !last.isEmpty())
        return first + last;
    const QString organization = borrower->valueForKey(QStringLiteral("organization")).toString();
    return organization.isEmpty() ? QULocalizedString("no name") : organization;
}

QVariant valueForKeyPath(const QUMedia& medium, const QString& keyPath)
{
    // The derived names are tested before the item is asked, so they hide any attribute of the
    // item with the same name.
    if (keyPath == QLatin1String("keywords"))
        return keywords(medium);
    if (keyPath == QLatin1String("displayName"))
        return displayName(medium);
    if (keyPath == QLatin1String("truncatedPlainTextDescription")) {
        const QString text = truncatedPlainTextDescription(medium);
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    if (keyPath == QLatin1String("durationSeconds")) {
        const QVariant minutes = medium.valueForKey(QStringLiteral("minutes"));
        return minutes.isValid() && !minutes.isNull() ? QVariant(minutes.toDouble() * 60.0) : QVariant();
    }
    if (keyPath == QLatin1String("loanBorrowerName")) {
        const QString name = loanBorrowerName(medium);
        return name.isEmpty() ? QVariant() : QVariant(name);
    }
    if (keyPath == QLatin1String("hasLoan"))
        return loanOf(medium) != nullptr;
    const QVariant value = medium.valueForKeyPath(keyPath);
    // Objects (relationships) are no attribute values.
    if (value.userType() == qMetaTypeId<KeyValueCoding*>())
        return {};
    if (value.typeId() == QMetaType::QVariantList) {
        // One object among the elements is enough to reject the whole list; an empty list passes.
        for (const QVariant& element : value.toList()) {
            if (element.userType() == qMetaTypeId<KeyValueCoding*>())
                return {};
        }
    }
    return value;
}

double priceValue(const QString& text)
{
    // The digits of every script as ASCII ones, and any other character
    // outside ASCII (but for the grouping spaces) as one that ends the
    // number as it does: the plain reader reads the rest.
    QString plain;
    plain.reserve(text.size());
    for (const QChar c : text) {
        // An Arabic-Indic three becomes "3" here, and "12,50 €" reaches the reader as "12,50 x".
        // The two characters let through beside ASCII are the no-break space and its narrow form.
        if (c.isDigit())
            plain.append(QChar(u'0' + c.digitValue()));
        else if (c.unicode() < 0x80 || c == QChar(0x00A0) || c == QChar(0x202F))
            plain.append(c);
        else
            plain.append(u'x');
    }
    const QByteArray utf8 = plain.toUtf8();
    // The reader gets a view into utf8, which therefore has to be a named variable that outlives
    // the call.
    return DirectExtract::priceValue({utf8.constData(), size_t(utf8.size())}).value_or(0.0);
}

QVariantMap attributesForMediumAndNames(const QUMedia& medium, const QStringList& names)
{
    // The map sorts by name, so the order of the names given is not kept.
    QVariantMap attributes;
    const EntityDescription* entity = medium.entity();
    for (const QString& name : names) {
        const QString keyPath = keyPathForAttributeName(name);
        if (keyPath.isEmpty())
            continue;
        QVariant value = valueForKeyPath(medium, keyPath);
        if (!value.isValid() || value.isNull())
            continue;
        if (keyPath.endsWith(QLatin1String("CompositeString"))) {
            const QString text = value.toString();
            // Empty text has to go before the split, which would otherwise make a list holding one
            // empty string. "A\nB" becomes the list of "A" and "B".
            if (text.isEmpty())
                continue;
            value = text.split(u'\n');
        } else if (value.typeId() == QMetaType::QString && priceAttributeNames().contains(name)) {
            value = priceValue(value.toString());
        } else if (VariantValues::isNumber(value)) {
            // A dotted path ends at another object, whose attributes this entity does not
            // describe, so no empty markers are looked up for it.
            const AttributeDescription* attribute = keyPath.contains(u'.') ? nullptr : entity->attributeNamed(keyPath);
            const QVariantMap userInfo = attribute ? attribute->userInfo() : QVariantMap();
            const QVariant emptyInt = userInfo.value(QStringLiteral("emptyIntValue"));
            // The integer marker applies to whole values only. With a marker of 0 a value of 0 is
            // dropped, while 0.4, which also becomes 0 as an integer, is kept because trunc(0.4)
            // differs from it.
            if (!QUAbstractManagedObject::isBlank(emptyInt) && value.toLongLong() == emptyInt.toLongLong()
                && value.toDouble() == std::trunc(value.toDouble()))
                continue;
            // The float marker is compared with a tolerance, as floats seldom match exactly: with
            // a marker of -1, -1.0004 counts as empty and -1.002 does not.
            const QVariant emptyFloat = userInfo.value(QStringLiteral("emptyFloatValue"));
            // The number itself is compared, so that a rating of 0.5 is
            // kept where the marker is 0.
            if (!QUAbstractManagedObject::isBlank(emptyFloat) && std::fabs(value.toDouble() - emptyFloat.toDouble()) < 0.001)
                continue;
        }
        attributes.insert(name, value);
    }
    return attributes;
}

QVariantMap attributesForMedium(const QUMedia& medium, const QString& contentType)
{
    return attributesForMediumAndNames(medium, attributeNamesForContentType(contentType));
}

QJsonObject toJson(const QVariantMap& attributes)
{
    QJsonObject object;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        const QVariant& value = it.value();
        if (value.typeId() == QMetaType::QDateTime) {
            // Times are moved to UTC first, so that texts from different zones compare in order of
            // time: 12:00 at +02:00 is written as 10:00:00.000Z.
            object.insert(it.key(), value.toDateTime().toUTC().toString(Qt::ISODateWithMs));
        } else if (value.typeId() == QMetaType::QDate) {
            object.insert(it.key(), value.toDate().toString(Qt::ISODate));
        } else if (value.typeId() == QMetaType::QByteArray) {
            continue;  // no search service indexes bytes
        } else if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList) {
            // The elements go through text, so a list of the numbers 1 and 2 becomes an array of
            // the strings "1" and "2".
            object.insert(it.key(), QJsonArray::fromStringList(value.toStringList()));
        } else {
            object.insert(it.key(), QJsonValue::fromVariant(value));
        }
    }
    return object;
}

}  // namespace SearchAttributes
