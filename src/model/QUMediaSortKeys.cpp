/*
 * Works out the texts that library items are sorted by and keeps them as stored attributes, in a
 * plain and a folded form. Values are gathered into a Sources record, from an item or from a map;
 * the text functions turn it into sort texts, and refresh writes these to the item. prepare does
 * the work ahead, and applyPrepared accepts its result only if the item's sources are still the
 * same. The remaining functions add the attributes to the model, fill them during a migration and
 * tell a sort which folded key replaces a comparator.
 */
#include "QUMediaSortKeys.h"

#include "AttributeDescription.h"
#include "BKExtensions.h"
#include "EntityDescription.h"
#include "EntityMapping.h"
#include "LibraryCustomMigrationManager.h"
#include "LibraryModelVersions.h"
#include "ManagedObject.h"
#include "ManagedObjectModel.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUHelpWithSorting.h"
#include "QUMedia.h"
#include "VariantValues.h"

#include <QSet>

#include <stdexcept>

namespace Keys = QUAmazonItemDictionaryKeys;

namespace QUMediaSortKeys {

namespace {

// Types whose creators are people, sorted by last name; for the others
// (bands, studios, makers) only the article moves.
const QSet<QString>& typesWithPeopleAsCreators()
{
    // Types are compared exactly, including case. An empty or unknown type is not in the set, so
    // its creators are treated like a band or studio.
    static const QSet<QString> types = {QStringLiteral("Book"), QStringLiteral("Movie"),
                                        QStringLiteral("iTunesAudiobook"), QStringLiteral("iTunesMovie")};
    return types;
}

QString stringOf(const QVariant& value)
{
    return VariantValues::isNil(value) ? QString() : value.toString();
}

// What the keys are made of, each value read by `read` from its key.
template <typename Read>
Sources sourcesRead(const Read& read)
{
    // Items and maps are both read through this one function, so equal values give equal Sources.
    // preparedFor depends on that when it compares the two. A missing number in the series reads
    // as 0.
    Sources sources;
    sources.title = stringOf(read(Keys::TitleKey));
    sources.languages = stringOf(read(Keys::LanguagesCompositeStringKey));
    sources.countryCode = stringOf(read(Keys::CountryCodeKey));
    sources.series = stringOf(read(Keys::SeriesSingularStringKey));
    sources.numberInSeries = read(Keys::NumberInSeriesKey).toUInt();
    sources.creators = stringOf(read(Keys::CreatorsCompositeStringKey));
    sources.type = stringOf(read(Keys::TypeKey));
    return sources;
}

bool isDigit(QChar c)
{
    // Only the ASCII digits count, unlike QChar::isDigit, which accepts digits of other scripts.
    // The folding below depends on the digits lying side by side from '0' to '9'.
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

QVariant nilForEmpty(const QString& text)
{
    // An empty sort text is stored as no value at all, so items without a title hold nil and not
    // an empty string.
    return text.isEmpty() ? QVariant() : QVariant(text);
}

}  // namespace

Sources sourcesOf(const ManagedObject& object)
{
    return sourcesRead([&object](const QString& key) { return object.primitiveValueForKey(key); });
}

QString titleForSorting(const Sources& sources)
{
    return QUHelpWithSorting::stringByRemovingCommonPrefixedArticlesForLanguages(
        sources.title, sources.languages,
        QUAbstractAmazonAttributesHolderManagedObject::normalizedCountryCode(sources.countryCode));
}

QString seriesSingularStringForSorting(const Sources& sources)
{
    // An item outside a series sorts by its title among the series names. For this reason a change
    // of title also touches the series keys in storedKeysAffectedBy.
    if (sources.series.isEmpty())
        return titleForSorting(sources);
    // Number 7 is written as the series name, six spaces and 007. The zeros put volume 2 before
    // volume 10 even in a plain text comparison, up to 999; larger numbers keep all their digits.
    return sources.series + QStringLiteral("      ")
        + QStringLiteral("%1").arg(sources.numberInSeries, 3, 10, QLatin1Char('0'));
}

QString creatorsCompositeStringForSorting(const Sources& sources)
{
    // The type decides the method: people are turned to last name first, while other creators only
    // lose a leading article, by the same rules as a title.
    if (typesWithPeopleAsCreators().contains(sources.type))
        return BKExtensions::stringByPuttingLastNameFirstForLinefeedSeparatedPeople(sources.creators);
    return QUHelpWithSorting::stringByRemovingCommonPrefixedArticlesForLanguages(
        sources.creators, sources.languages,
        QUAbstractAmazonAttributesHolderManagedObject::normalizedCountryCode(sources.countryCode));
}

QString foldedForNumericComparison(const QString& text)
{
    // A digit and a character that is not one compare the same whatever
    // the digit, since no other character lies between '0' and '9'; so the
    // length prefix may take the first digit's place as long as it is a
    // digit itself. The prefix is a '9' for every nine digits beyond the
    // first, then '0' to '8' for the rest: longer runs sort later, and no
    // prefix is the beginning of another.
    QString folded;
    // The extra four characters leave room for the prefixes of a few digit runs. It is only a
    // reservation, and the string grows if there are more.
    folded.reserve(text.size() + 4);
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isDigit(text.at(i))) {
            folded.append(text.at(i));
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && isDigit(text.at(end)))
            ++end;
        // Leading zeros are dropped so that 007 and 7 fold to the same text. The last digit is
        // kept in any case, so 000 still leaves one 0 to stand for the number.
        qsizetype start = i;
        while (start + 1 < end && text.at(start) == u'0')
            ++start;
        // A run holds at least one digit, so this is never negative. "9" becomes "09" and "10"
        // becomes "110", which puts 9 before 10 in a plain comparison. Nine digits get the prefix
        // "8", ten get "90" and twelve get "92".
        const qsizetype beyondFirst = end - start - 1;
        folded.append(QString(beyondFirst / 9, QLatin1Char('9')));
        folded.append(QLatin1Char(char('0' + beyondFirst % 9)));
        folded.append(QStringView(text).mid(start, end - start));
        i = end;
    }
    return folded;
}

QString foldedForCaseInsensitiveComparison(const QString& text)
{
    return text.toCaseFolded();
}

const QStringList& storedKeys()
{
    // The order matters: prepare appends its values in this order, and applyPrepared and
    // inLineWith pair them with the keys by index.
    static const QStringList keys = {QUMediaTitleForSortingAttributeKey,
                                     QUMediaSeriesSingularStringForSortingAttributeKey,
                                     QUMediaCreatorsCompositeStringForSortingAttributeKey,
                                     QUMediaTitleForSortingFoldedAttributeKey,
                                     QUMediaSeriesSingularStringForSortingFoldedAttributeKey,
                                     QUMediaCreatorsCompositeStringForSortingFoldedAttributeKey};
    return keys;
}

QStringList storedKeysAffectedBy(const QString& key)
{
    // Asked at every change of every item: the lists are made once.
    static const QStringList title = {QUMediaTitleForSortingAttributeKey, QUMediaTitleForSortingFoldedAttributeKey};
    static const QStringList series = {QUMediaSeriesSingularStringForSortingAttributeKey,
                                       QUMediaSeriesSingularStringForSortingFoldedAttributeKey};
    static const QStringList creators = {QUMediaCreatorsCompositeStringForSortingAttributeKey,
                                         QUMediaCreatorsCompositeStringForSortingFoldedAttributeKey};
    static const QStringList titleAndSeries = title + series;
    // The title reaches the series keys too, because the series text falls back to it. Languages
    // and country steer the removal of articles and so affect all six. For a key that plays no
    // part the list is empty, and refresh then returns at once.
    if (key == Keys::TitleKey)
        return titleAndSeries;
    if (key == Keys::SeriesSingularStringKey || key == Keys::NumberInSeriesKey)
        return series;
    if (key == Keys::CreatorsCompositeStringKey || key == Keys::TypeKey)
        return creators;
    if (key == Keys::LanguagesCompositeStringKey || key == Keys::CountryCodeKey)
        return storedKeys();
    return {};
}

namespace {

// The three sort texts of one item, each worked out at most once however
// many stored keys are made of it (a change of language touches all six).
class SortTexts {
public:
    explicit SortTexts(const Sources& sources) : sources_(sources) { }

    QVariant valueOf(const QString& storedKey)
    {
        // Titles and series are folded for numbers, creators for case. foldedKeyForSorting must
        // name the same pairs, or a sort would use a key folded for another comparison.
        if (storedKey == QUMediaTitleForSortingAttributeKey)
            return nilForEmpty(title());
        if (storedKey == QUMediaSeriesSingularStringForSortingAttributeKey)
            return nilForEmpty(series());
        if (storedKey == QUMediaCreatorsCompositeStringForSortingAttributeKey)
            return nilForEmpty(creators());
        if (storedKey == QUMediaTitleForSortingFoldedAttributeKey)
            return nilForEmpty(foldedForNumericComparison(title()));
        if (storedKey == QUMediaSeriesSingularStringForSortingFoldedAttributeKey)
            return nilForEmpty(foldedForNumericComparison(series()));
        if (storedKey == QUMediaCreatorsCompositeStringForSortingFoldedAttributeKey)
            return nilForEmpty(foldedForCaseInsensitiveComparison(creators()));
        return {};
    }

private:
    const QString& title()
    {
        // The optional tells "not worked out yet" from "worked out and empty", so an empty title
        // is not calculated again either.
        if (!title_)
            title_ = titleForSorting(sources_);
        return *title_;
    }
    const QString& series()
    {
        if (!series_)
            series_ = sources_.series.isEmpty() ? title() : seriesSingularStringForSorting(sources_);
        return *series_;
    }
    const QString& creators()
    {
        if (!creators_)
            creators_ = creatorsCompositeStringForSorting(sources_);
        return *creators_;
    }

    // Held by reference, so the Sources passed to the constructor must outlive this object.
    const Sources& sources_;
    std::optional<QString> title_;
    std::optional<QString> series_;
    std::optional<QString> creators_;
};

}  // namespace

QVariant valueOfStoredKey(const QString& storedKey, const Sources& sources)
{
    // The texts are kept for this one call only. To get several keys of the same item, use one
    // SortTexts for all of them, as refresh does.
    return SortTexts(sources).valueOf(storedKey);
}

void refresh(ManagedObject& item, const QStringList& keys)
{
    // An item whose entity lacks the sort keys is left alone. Asking for one key is enough, since
    // defineStoredKeys adds them together.
    if (keys.isEmpty() || !item.entity() || !item.entity()->attributeNamed(QUMediaTitleForSortingAttributeKey))
        return;
    const Sources sources = sourcesOf(item);
    // The sources are read once, before anything is written. Values are set as primitives because
    // the custom setters call this function themselves; going through them would never end.
    SortTexts texts(sources);
    for (const QString& key : keys)
        item.setPrimitiveValueForKey(texts.valueOf(key), key);
}

Prepared prepare(const QVariantMap& values)
{
    Prepared prepared;
    // Works from a plain map and needs no item. The sources are kept with the values, so that it
    // can be checked later whether the result still fits an item.
    prepared.sources = sourcesRead([&values](const QString& key) { return values.value(key); });
    SortTexts texts(prepared.sources);
    for (const QString& key : storedKeys())
        prepared.values.append(texts.valueOf(key));
    return prepared;
}

namespace {

// The item stores the keys, and its values are what they were prepared from.
bool preparedFor(const ManagedObject& item, const Prepared& prepared)
{
    // The count is checked because the callers index storedKeys() and the values side by side; a
    // Prepared that was never filled fails here. Comparing the sources rejects a result whose item
    // has changed since.
    return item.entity() && item.entity()->attributeNamed(QUMediaTitleForSortingAttributeKey)
        && prepared.values.size() == storedKeys().size() && sourcesOf(item) == prepared.sources;
}

}  // namespace

bool applyPrepared(ManagedObject& item, const Prepared& prepared)
{
    // On false nothing has been written, so the item still holds its former keys and the caller
    // has to bring them up to date another way, for instance with refresh.
    if (!preparedFor(item, prepared))
        return false;
    for (qsizetype i = 0; i < prepared.values.size(); ++i)
        item.setPrimitiveValueForKey(prepared.values.at(i), storedKeys().at(i));
    return true;
}

bool inLineWith(const ManagedObject& item, const Prepared& prepared)
{
    if (!preparedFor(item, prepared))
        return false;
    for (qsizetype i = 0; i < prepared.values.size(); ++i) {
        const QVariant stored = item.primitiveValueForKey(storedKeys().at(i));
        const QVariant& wanted = prepared.values.at(i);
        // Validity is compared as well, so that a missing value and an empty one are told apart
        // whatever the equality of variants makes of them.
        if (stored != wanted || stored.isValid() != wanted.isValid())
            return false;
    }
    return true;
}

namespace {

void defineStoredKeys(ManagedObjectModel& model)
{
    EntityDescription* item = model.entityNamed(QUMediumEntityName);
    // Without the item entity there is nowhere to put the keys, so building the model stops here.
    // registerStoredKeys, by contrast, quietly does nothing in that case.
    if (!item)
        throw std::logic_error("the stored sort keys need the library item");
    for (const QString& key : storedKeys())
        item->addAttribute(key, AttributeDescription::Type::String);
}

void registerStoredKeys(ManagedObjectModel& model)
{
    EntityDescription* item = model.entityNamed(QUMediumEntityName);
    if (!item)
        return;
    // The setter captures its key by value because it outlives the loop. It ignores the value it
    // is given and recalculates that one key from the item's sources.
    for (const QString& key : storedKeys()) {
        // The stored value stands in for the holder's derived key; the
        // holder's list of what it depends on still tells observers.
        item->addStoredDerivedKey(key);
        // Worked out, never given: a value set from outside (a script, a
        // copied record) only brings the key up to date.
        item->setCustomSetter(key, [key](ManagedObject& object, const QVariant&) { refresh(object, {key}); });
    }
}

}  // namespace

LibraryModel::EntityClass entityClass()
{
    return {&defineStoredKeys, &registerStoredKeys};
}

MappingModel mappingFillingStoredSortKeys(const ManagedObjectModel& source, const ManagedObjectModel& destination)
{
    MappingModel mapping = LibraryModelVersions::inferredMapping(source, destination);
    // The inferred mapping is taken as the base and only its item part is extended. The mapping is
    // looked up by name, the entity name on both sides of "To", and a missing one is an error,
    // since the keys would otherwise stay unfilled.
    EntityMapping* items = mapping.entityMappingNamed(QUMediumEntityName + QStringLiteral("To") + QUMediumEntityName);
    if (!items)
        throw std::invalid_argument("the items have no mapping");
    using Expression = EntityMapping::Expression;
    // The key's name is passed as a constant argument, so a single migration function can serve
    // all the stored keys.
    for (const QString& key : storedKeys())
        items->addAttributeMapping(key,
                                   Expression::function(LibraryCustomMigrationManager::StoredSortKeyFunction,
                                                        {Expression::constant(key), Expression::sourceKeyPath({})}));
    return mapping;
}

std::optional<QString> foldedKeyForSorting(const QString& forSortingKey, SortDescriptor::Comparator comparator)
{
    using Comparator = SortDescriptor::Comparator;
    // A folded key exists only for the comparator it was folded for: title and series for Numeric,
    // creators for CaseInsensitive. Any other pair, such as the title with CaseInsensitive, gives
    // no key, and the caller has to sort by the original one.
    if (comparator == Comparator::Numeric) {
        if (forSortingKey == QUMediaTitleForSortingAttributeKey)
            return QUMediaTitleForSortingFoldedAttributeKey;
        if (forSortingKey == QUMediaSeriesSingularStringForSortingAttributeKey)
            return QUMediaSeriesSingularStringForSortingFoldedAttributeKey;
    }
    if (comparator == Comparator::CaseInsensitive
        && forSortingKey == QUMediaCreatorsCompositeStringForSortingAttributeKey)
        return QUMediaCreatorsCompositeStringForSortingFoldedAttributeKey;
    return std::nullopt;
}

}  // namespace QUMediaSortKeys
