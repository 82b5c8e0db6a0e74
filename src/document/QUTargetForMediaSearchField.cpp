/*
 * Turns typed text into a filter for the shown items. A table built once holds, for each category,
 * comparisons of an item's attributes with a variable; a search puts the typed words in place of
 * that variable and joins the results. The same table supplies the placeholder and the names in
 * the tool tip, so a change to it changes both filter and texts. The current category and the last
 * text are kept here, so that choosing another category can repeat the search.
 */
#include "QUTargetForMediaSearchField.h"

#include "ArrayController.h"
#include "BKExtensions.h"
#include "DocumentLogging.h"
#include "LocalizedStrings.h"
#include "MediaSearchIndex.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUCoverImageManagedObject.h"
#include "QUMedia.h"
#include "QUMediumKeyPathHolder.h"
#include "QURichTextContainerManagedObject.h"

namespace {

using Op = Predicate::Operator;
namespace Keys = QUAmazonItemDictionaryKeys;

// With both options "eclair" finds "Éclair".
constexpr int kCaseAndDiacritic = Predicate::CaseInsensitive | Predicate::DiacriticInsensitive;

// Leaves the right side as a variable, so one comparison built here serves later searches;
// predicateForSearchString fills in the word.
Predicate attribute(const Expression& left, Op op, int options)
{
    return Predicate::comparison(left, Expression::variable(QUTargetForMediaSearchField::ValueVariable), op,
                                 Predicate::Modifier::Direct, options);
}

Predicate containsAnyCase(const QString& keyPath)
{
    return attribute(Expression::keyPath(keyPath), Op::Contains, kCaseAndDiacritic);
}

// The number's text compared exactly: "35" finds 35 pages, not 350.
Predicate numberTextEquals(const QString& key)
{
    return attribute(Expression::function(Expression::keyPath(key), QStringLiteral("stringValue")), Op::EqualTo, 0);
}

QList<Predicate> containingAnyCase(const QStringList& keyPaths)
{
    QList<Predicate> predicates;
    for (const QString& keyPath : keyPaths)
        predicates.append(containsAnyCase(keyPath));
    return predicates;
}

// The order of the returned list is the category index that callers pass, and the order within a
// category is the order of names in the tool tip. Moving an entry therefore changes what an index
// means or how the tool tip reads.
QList<QUTargetForMediaSearchField::SearchCategory> buildCategories()
{
    // The text lies one relationship away from the item. attributeKeysForCategory later cuts the
    // last part off again to name the relationship.
    const QString userSynopsisText =
        BKExtensions::keyPathWithKey(QUMediaUserSynopsisRelationshipKey, QURichTextContainerStringKey);
    const QString userReviewText =
        BKExtensions::keyPathWithKey(QUMediaUserReviewRelationshipKey, QURichTextContainerStringKey);
    const QString coverColors = BKExtensions::keyPathWithKey(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey,
                                                             QUCoverImageAllColorsAttributeKey);

    QList<Predicate> titleOrPerson =
        containingAnyCase({Keys::TitleKey, Keys::SubtitleKey, Keys::SeriesSingularStringKey});
    // Compared whole, so "3" finds number 3 in a series but not 13.
    titleOrPerson.append(numberTextEquals(Keys::NumberInSeriesKey));
    titleOrPerson += containingAnyCase({Keys::CreatorsCompositeStringKey, Keys::PublishersCompositeStringKey,
                                        Keys::IllustratorsCompositeStringKey, Keys::ActorsCompositeStringKey,
                                        Keys::ScreenwritersCompositeStringKey, Keys::CinematographersCompositeStringKey,
                                        Keys::ComposersCompositeStringKey, Keys::ConductorsCompositeStringKey,
                                        Keys::TypeKey, Keys::FormatSingularStringKey, Keys::PlatformsCompositeStringKey,
                                        Keys::EditionsCompositeStringKey});

    const QList<Predicate> descriptions = containingAnyCase(
        {QUMediaPrimaryDescriptionStringKey, userSynopsisText, userReviewText, QUMediaNotesAttributeKey,
         Keys::TracksCompositeStringKey, Keys::GenresCompositeStringKey, Keys::FeaturesCompositeStringKey,
         Keys::ConditionSingularStringKey, QUMediaLocationStringAttributeKey, QUMediaOwnerStringAttributeKey,
         Keys::LanguagesCompositeStringKey, coverColors, Keys::CountryCodeKey, Keys::TypeKey,
         Keys::FormatSingularStringKey, Keys::PlatformsCompositeStringKey, Keys::EditionsCompositeStringKey});

    QList<Predicate> numbers;
    // These are matched from the start: "813" finds "813.54", while "54" does not.
    for (const QString& key : {Keys::AsinKey, Keys::DeweyDecimalKey, Keys::LibraryOfCongressCallNumberKey})
        numbers.append(attribute(Expression::keyPath(key), Op::BeginsWith, Predicate::CaseInsensitive));
    // A UPC is stored as its EAN-13, with a leading zero: the 12 digits on
    // the package must find it too.
    numbers.append(attribute(Expression::keyPath(Keys::EanKey), Op::Contains, Predicate::CaseInsensitive));
    numbers += containingAnyCase({QUMediaSerialNumberAttributeKey, QUMediaKeyAttributeKey});
    // Prices are compared as typed, accents and all.
    for (const QString& key : {Keys::PriceKey, Keys::CurrentValueKey, Keys::BuyPriceKey})
        numbers.append(attribute(Expression::keyPath(key), Op::Contains, Predicate::CaseInsensitive));
    numbers.append(numberTextEquals(Keys::PagesKey));

    return {
        {QULocalizedString("Title or Person"), titleOrPerson},
        {QULocalizedString("Descriptions"), descriptions},
        {QULocalizedString("Numbers"), numbers},
    };
}

// Guards the list lookups, since at() requires an index within the list.
bool isCategoryIndex(int index)
{
    return index >= 0 && index < QUTargetForMediaSearchField::categoryCount();
}

}  // namespace

const QList<QUTargetForMediaSearchField::SearchCategory>& QUTargetForMediaSearchField::searchCategoryDictionaries()
{
    // Built at the first call, so the titles keep the language in force at that moment.
    static const QList<SearchCategory> categories = buildCategories();
    return categories;
}

QStringList QUTargetForMediaSearchField::searchWords(const QString& text)
{
    QStringList words = BKExtensions::componentsSeparatedIntoWordsConsideringQuotes(text);
    // An empty word left in the list would get its own OR group and take part in the AND, although
    // the user typed nothing for it.
    words.removeAll(QString());
    return words;
}

Predicate QUTargetForMediaSearchField::predicateForSearchString(const QString& text, int categoryIndex)
{
    if (!isCategoryIndex(categoryIndex))
        return {};
    const QList<Predicate>& attributes = searchCategoryDictionaries().at(categoryIndex).attributePredicates;
    QList<Predicate> perWord;
    // Two words in "Numbers", which has ten comparisons, give two OR groups of ten joined by AND.
    // The words may match different attributes of the same item, such as one the price and the
    // other the page count.
    for (const QString& word : searchWords(text)) {
        const QVariantMap variables{{ValueVariable, word}};
        QList<Predicate> alternatives;
        alternatives.reserve(attributes.size());
        // Substitution yields a new predicate, so the shared table keeps its variable for the next
        // word.
        for (const Predicate& predicate : attributes)
            alternatives.append(predicate.withSubstitutionVariables(variables));
        perWord.append(Predicate::orPredicate(alternatives));
    }
    if (perWord.isEmpty())
        return {};
    // A single word needs no AND around its group.
    if (perWord.size() == 1)
        return perWord.constFirst();
    return Predicate::andPredicate(perWord);
}

QStringList QUTargetForMediaSearchField::attributeKeysForCategory(int categoryIndex)
{
    QStringList keys;
    if (!isCategoryIndex(categoryIndex))
        return keys;
    const QString textSuffix = QLatin1Char('.') + QURichTextContainerStringKey;
    for (const Predicate& predicate : searchCategoryDictionaries().at(categoryIndex).attributePredicates) {
        Expression left = predicate.leftExpression();
        // Peels off the function around a number: stringValue of the pages key yields the pages
        // key itself. The loop also copes with nested functions.
        while (left.type() == Expression::Type::Function)
            left = left.operand();
        QString key = left.keyPath();
        // The suffix includes the dot, so a plain key that merely ends in the same letters stays
        // whole.
        if (key.endsWith(textSuffix))
            key.chop(textSuffix.size());
        keys.append(key);
    }
    return keys;
}

QString QUTargetForMediaSearchField::toolTipForCategory(int categoryIndex)
{
    QStringList names;
    for (const QString& key : attributeKeysForCategory(categoryIndex))
        names.append(QUMediumKeyPathHolder::humanReadableNameForKey(key));
    return LocalizedStrings::stringWithFormat(QULocalizedString("Search by %@"), {names.join(QULocalizedString(", "))});
}

QUTargetForMediaSearchField::QUTargetForMediaSearchField(QObject* parent) : QObject(parent) { }

QUTargetForMediaSearchField::~QUTargetForMediaSearchField() = default;

// The lookup needs no check, because the index starts at 0 and setSearchCategory stores a new one
// after testing it.
QString QUTargetForMediaSearchField::placeholderString() const
{
    return searchCategoryDictionaries().at(categoryIndex_).title;
}

void QUTargetForMediaSearchField::setSearchCategory(int categoryIndex)
{
    if (!isCategoryIndex(categoryIndex)) {
        qCWarning(lcDocument) << "no search category" << categoryIndex;
        return;
    }
    // Stored before the signal, since a listener that asks for the placeholder or tool tip must
    // get those of the new category. The search below reads it too.
    categoryIndex_ = categoryIndex;
    emit searchCategoryChanged(categoryIndex_);
    search(searchString_);
}

void QUTargetForMediaSearchField::search(const QString& text)
{
    // Kept even when no controller is set, so that a later change of category can search for it
    // again.
    searchString_ = text;
    // The index must hold this query before the controller filters; otherwise a controller that
    // consults it would find the previous query. Both pointers turn null when their object is
    // destroyed, and that step is then skipped.
    if (searchIndex_)
        searchIndex_->setQuery(categoryIndex_, text);
    // Text without words gives the null predicate, which lifts the filter.
    if (shelfMediaArrayController_)
        shelfMediaArrayController_->setFilterPredicate(predicateForSearchString(text, categoryIndex_));
}
