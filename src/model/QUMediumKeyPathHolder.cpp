/*
 * Keeps one shared holder per key path and works out from the path its value type, its display
 * names and the wording of its sort directions. One flat list mixes key paths with markers, each
 * marker followed by its argument; both the plain list of key paths and the attribute menu come
 * from walking that list, so its layout is a contract between them. The value type chooses the
 * sort wording. Shared state is the holder table, guarded by a mutex, and an atomic pointer to an
 * entity that overrides the usual one.
 */
#include "QUMediumKeyPathHolder.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "LocalizedStrings.h"
#include "ModelLogging.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUMedia.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <atomic>

namespace {

const QString NamesTable = QStringLiteral("humanReadableNamesForMediaKeys");
const QString PluralNamesTable = QStringLiteral("humanReadablePluralNamesForMediaKeys");
const QString MultipleValuesTable = QStringLiteral("humanReadableMultipleValuesStringsForMediaKeys");

// Every access to the table must hold the mutex. Nothing here removes an entry, which is why a
// holder's address can serve as its identity.
struct Registry {
    QMutex mutex;
    QHash<QString, QUMediumKeyPathHolder*> holders;
};

Registry& registry()
{
    // Never destroyed: holders outlive every menu and column that carries them.
    static Registry* instance = new Registry;
    return *instance;
}

// Null means no override. Only the pointer is kept, so whoever sets an entity must keep it alive
// for as long as it is set; it is atomic because value types may be asked for on any thread.
std::atomic<const EntityDescription*> itemEntityPointer{nullptr};

}  // namespace

QUMediumKeyPathHolder::~QUMediumKeyPathHolder()
{
    qCWarning(lcModel) << "A key path holder was destroyed; holders are meant to live as long as the program";
}

const QUMediumKeyPathHolder* QUMediumKeyPathHolder::mediumKeyPathHolderWithKeyPath(const QString& keyPath)
{
    // Null and empty differ here: an empty but non-null key path gets a holder of its own.
    if (keyPath.isNull())
        return nullptr;
    Registry& table = registry();
    QMutexLocker lock(&table.mutex);
    // The subscript inserts a null pointer for a new key path and yields a reference into the
    // table. The lock must cover both lookup and creation: another insertion could move the
    // table's contents, and two threads could otherwise make two holders for one path.
    QUMediumKeyPathHolder*& holder = table.holders[keyPath];
    if (!holder)
        holder = new QUMediumKeyPathHolder(keyPath);
    // The pointer itself is copied out, so it stays good after the lock is released even when the
    // table grows.
    return holder;
}

void QUMediumKeyPathHolder::setItemEntity(const EntityDescription* entity)
{
    itemEntityPointer.store(entity);
}

const EntityDescription* QUMediumKeyPathHolder::itemEntity()
{
    // Looked up on every call rather than remembered, so clearing the override takes effect at
    // once and the item entity is preferred as soon as it can be found.
    if (const EntityDescription* entity = itemEntityPointer.load())
        return entity;
    if (const EntityDescription* item = QUAbstractManagedObject::cachedEntity(QUMediumEntityName))
        return item;
    return QUAbstractManagedObject::cachedEntity(QUAbstractAmazonAttributesHolderEntityName);
}

int QUMediumKeyPathHolder::valueType() const
{
    // Must come before the suffix tests: these paths also end in "CompositeString" and would
    // otherwise count as text lists. Matching by prefix lets longer paths that begin with one of
    // them count as colours too.
    for (const char* colours : {"coverImage.commonColorsCompositeString", "coverImage.fancyColorsCompositeString",
                                "coverImage.allColorsCompositeString"}) {
        if (keyPath_.startsWith(QLatin1String(colours)))
            return ColorValueType;
    }
    // The form of the name decides before the entity is asked, so "creatorsCompositeString" is a
    // text list and "seriesSingularString" a text whether or not the entity has such attributes.
    if (keyPath_.endsWith(QLatin1String("CompositeString")))
        return TextListValueType;
    if (keyPath_.endsWith(QLatin1String("SingularString")))
        return TextValueType;
    if (keyPath_ == QLatin1String("type"))
        return MediumTypeValueType;
    if (keyPath_ == QLatin1String("loan.daysOverdue"))
        return WholeNumberValueType;
    // Ratings are settled ahead of the attribute lookup so that they sort as "1 to 5" and not with
    // the words for ordinary numbers.
    if (keyPath_ == QLatin1String("rating") || keyPath_ == QLatin1String("netRating"))
        return RatingValueType;
    if (keyPath_ == QLatin1String("loan.borrower.name"))
        return TextValueType;
    if (keyPath_ == QLatin1String("loan.dueDate"))
        return DateValueType;
    const EntityDescription* entity = itemEntity();
    // The whole key path is used as the attribute name, so a dotted path that was not settled
    // above finds nothing. Without an entity or a matching attribute the result is NoValueType,
    // which the sort wording treats like text.
    const AttributeDescription* attribute = entity ? entity->attributeNamed(keyPath_) : nullptr;
    if (!attribute)
        return NoValueType;
    switch (attribute->type()) {
    case AttributeDescription::Type::Integer16:
    case AttributeDescription::Type::Integer32:
    case AttributeDescription::Type::Integer64:
        return WholeNumberValueType;
    case AttributeDescription::Type::Decimal:
    case AttributeDescription::Type::Double:
    case AttributeDescription::Type::Float:
        return DecimalNumberValueType;
    case AttributeDescription::Type::String:
        return TextValueType;
    case AttributeDescription::Type::Boolean:
        return YesNoValueType;
    case AttributeDescription::Type::Date:
        return DateValueType;
    default:
        return NoValueType;
    }
}

QString QUMediumKeyPathHolder::humanReadableNameForKey(const QString& key)
{
    return LocalizedStrings::localizedString(key, key, NamesTable);
}

QString QUMediumKeyPathHolder::humanReadablePluralNameForKey(const QString& key)
{
    // An empty plural in the table counts as missing. The fallback adds an "s" only where the
    // singular lacks one: "Title" would give "Titles", while "Pages" stays as it is.
    const std::optional<QString> plural = LocalizedStrings::lookup(key, PluralNamesTable);
    if (plural && !plural->isEmpty())
        return *plural;
    const QString singular = humanReadableNameForKey(key);
    return singular.endsWith(QLatin1Char('s')) ? singular : singular + QLatin1Char('s');
}

QString QUMediumKeyPathHolder::humanReadableMultipleValuesStringForKey(const QString& key)
{
    // Unlike the plural names, an entry found here is used even when it is empty.
    if (const std::optional<QString> text = LocalizedStrings::lookup(key, MultipleValuesTable))
        return *text;
    // The name made plural by an "s", unless it already ends in one: never
    // "different Pagess".
    const QString name = humanReadableNameForKey(key);
    // The format is translated before the name goes in, so a translation has to cover both
    // "different %@" and "different %@s".
    const QString format =
        name.endsWith(QLatin1Char('s')) ? QStringLiteral("different %@") : QStringLiteral("different %@s");
    return LocalizedStrings::stringWithFormat(LocalizedStrings::localizedString(format), {name});
}

QString QUMediumKeyPathHolder::humanReadableNameOfSortDirectionForKeyPath(const QString& keyPath, bool ascending)
{
    const auto phrase = [ascending](const char* up, const char* down) {
        return LocalizedStrings::localizedString(QString::fromLatin1(ascending ? up : down));
    };
    // The key path must not be null, because the holder is used without a check and a null path
    // has none.
    switch (mediumKeyPathHolderWithKeyPath(keyPath)->valueType()) {
    case TextValueType:
        // Prices held as text still read as amounts, not letters. A price attribute of a numeric
        // type never gets here and is worded "0 to 9".
        if (keyPath == QLatin1String("price") || keyPath == QLatin1String("buyPrice")
            || keyPath == QLatin1String("currentValue"))
            return phrase("low to high", "high to low");
        return phrase("a to z", "z to a");
    case DecimalNumberValueType:
    case WholeNumberValueType:
        return phrase("0 to 9", "9 to 0");
    case YesNoValueType:
        return phrase("no to yes", "yes to no");
    case RatingValueType:
        return phrase("1 to 5", "5 to 1");
    case DateValueType:
        return phrase("past to now", "now to past");
    case ColorValueType:
        return phrase("darkest to lightest", "lightest to darkest");
    // Text lists, media types and key paths without a known type end here.
    default:
        return phrase("a to z", "z to a");
    }
}

// Built on the first call and then kept, so the group titles stay in the language in force at that
// moment. A separator marker is followed by a group title, a single-type marker by a type name; an
// empty type name means the keys that follow apply to all types.
const QStringList& QUMediumKeyPathHolder::interestingAttributeKeysSeparatedByMarkers()
{
    static const QStringList list = [] {
        const QString single = QUAttributeListSingleTypeOnlyMarker;
        const QString separator = QUAttributeListSeparatorMarker;
        QStringList result;
        const auto add = [&result](std::initializer_list<const char*> keys) {
            for (const char* key : keys)
                result.append(QString::fromLatin1(key));
        };
        result << single << QString();
        add({"title", "subtitle", "creatorsCompositeString", "rating", "netRating", "hasExperienced", "type"});
        result << separator << LocalizedStrings::localizedString(QStringLiteral("secondary stuff"));
        add({"seriesSingularString", "numberInSeries", "genresCompositeString", "publishersCompositeString",
             "publishDate", "editionsCompositeString", "formatSingularString", "numberOfMedia",
             "languagesCompositeString", "audienceRecommendedAgeSingularString", "notes",
             "coverImage.allColorsCompositeString"});
        result << separator << LocalizedStrings::localizedString(QStringLiteral("collecting"));
        add({"price", "currentValue", "buyPrice", "purchaseDate", "used", "conditionSingularString", "isSigned", "rare",
             "privateCollection", "countryCode"});
        // From here each type marker limits the keys after it to that type, until the next type
        // marker. A key may recur, as "minutes" does for movies and music.
        result << single << QStringLiteral("Book");
        add({"illustratorsCompositeString", "pages"});
        result << single << QStringLiteral("Movie");
        add({"actorsCompositeString", "screenwritersCompositeString", "cinematographersCompositeString",
             "theatricalDate", "featuresCompositeString", "minutes"});
        result << single << QStringLiteral("Music");
        add({"composersCompositeString", "conductorsCompositeString", "tracksCompositeString", "minutes"});
        result << single << QStringLiteral("VideoGame");
        add({"platformsCompositeString", "minimumPlayers", "maximumPlayers", "serialNumber", "key"});
        result << single << QStringLiteral("Software");
        add({"platformsCompositeString", "serialNumber", "key"});
        // Ends the limit to one type; without it the remaining groups would be shown only when
        // software is present.
        result << single << QString();
        result << separator << LocalizedStrings::localizedString(QStringLiteral("where"));
        add({"loan.borrower.name", "loan.dueDate", "loan.daysOverdue", "locationSingularString",
             "ownerSingularString"});
        result << separator << LocalizedStrings::localizedString(QStringLiteral("physical attributes"));
        add({"boxHeightInInches", "boxLengthInInches", "boxWeightInPounds", "boxWidthInInches", "associatedURL"});
        result << separator << LocalizedStrings::localizedString(QStringLiteral("creation"));
        add({"creationDate", "deweyDecimal", "libraryOfCongressCallNumber", "ean", "isbn", "asin"});
        return result;
    }();
    return list;
}

QStringList QUMediumKeyPathHolder::interestingKeyPaths()
{
    const QStringList& list = interestingAttributeKeysSeparatedByMarkers();
    QStringList keys;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i) == QUAttributeListSeparatorMarker || list.at(i) == QUAttributeListSingleTypeOnlyMarker) {
            ++i;  // the group title or the type
            continue;
        }
        // A key listed under several types keeps its first place: "minutes" appears once, where
        // the movie group has it.
        if (!keys.contains(list.at(i)))
            keys.append(list.at(i));
    }
    return keys;
}

QList<QUMediumKeyPathHolder::MenuEntry>
QUMediumKeyPathHolder::mediumAttributesMenuEntries(const QStringList& selectedKeyPaths,
                                                   const std::optional<QSet<QString>>& typesPresent)
{
    // No set at all means every type is present, whereas an empty set hides all the single-type
    // groups.
    const auto isPresent = [&typesPresent](const QString& type) {
        return !typesPresent || typesPresent->contains(type);
    };
    QList<MenuEntry> entries;
    const auto addTitle = [&entries](const QString& title) {
        entries.append(MenuEntry{MenuEntry::Kind::Separator, {}, nullptr, false, 0});
        entries.append(MenuEntry{MenuEntry::Kind::Title, title, nullptr, false, 0});
    };
    const auto addKey = [&entries, &selectedKeyPaths](const QString& keyPath) {
        entries.append(MenuEntry{MenuEntry::Kind::Attribute, humanReadableNameForKey(keyPath),
                                 mediumKeyPathHolderWithKeyPath(keyPath), selectedKeyPaths.contains(keyPath), 1});
    };

    // One pass over the list, with currentType carrying the latest type marker's argument; empty
    // means no limit. Keys of an absent type are skipped and not recorded as shown, which leaves
    // them for the second loop if they are selected.
    const QStringList& list = interestingAttributeKeysSeparatedByMarkers();
    QSet<QString> shown;
    QString currentType;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString& entry = list.at(i);
        if (entry == QUAttributeListSeparatorMarker) {
            if (++i < list.size())
                addTitle(list.at(i));
        } else if (entry == QUAttributeListSingleTypeOnlyMarker) {
            // Moves on to the marker's argument, so the type name is never taken for a key path.
            // An empty argument lifts the limit and adds no title.
            currentType = ++i < list.size() ? list.at(i) : QString();
            if (!currentType.isEmpty() && isPresent(currentType))
                addTitle(LocalizedStrings::localizedString(
                    currentType, currentType, QStringLiteral("humanReadablePluralNamesForMediaEntityNames")));
        } else if (currentType.isEmpty() || isPresent(currentType)) {
            // Repeats are allowed here: with movies and music both present, "minutes" is listed in
            // each group, under the same holder.
            addKey(entry);
            shown.insert(entry);
        }
    }
    // The title waits for the first leftover key, so no empty "other types" group appears. With
    // "pages" selected and only "Movie" present, the book group is skipped and "pages" is added
    // here, ticked.
    bool titled = false;
    for (const QString& keyPath : selectedKeyPaths) {
        if (shown.contains(keyPath))
            continue;
        if (!titled) {
            addTitle(LocalizedStrings::localizedString(QStringLiteral("other types")));
            titled = true;
        }
        addKey(keyPath);
        // Recorded so that a key path selected twice gets a single line.
        shown.insert(keyPath);
    }
    return entries;
}
