// The catalogue's per-country cache entry: finding and making entries,
// merging answers into them and their items without losing the user's
// changes, covers, reviews, synopses and similar products.

#include "FetchRequest.h"
#include "LibraryModel.h"
#include "ModelTestSupport.h"
#include "PropertyList.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QUCoverImageManagedObject.h"
#include "QUMedia.h"
#include "QUOrderedRichTextContainerManagedObject.h"
#include "QURecommendationManagedObject.h"
#include "QUReviewManagedObject.h"
#include "QUSynopsisManagedObject.h"
#include "UndoManager.h"

#include <algorithm>

namespace {

using Entry = QUAmazonPerCountryCacheEntryManagedObject;
namespace Keys = QUAmazonItemDictionaryKeys;

const QString Asin = QStringLiteral("0141439513");
const QString LibraryEntityName = QStringLiteral("Library");

// The document of a library whose root shelf is known, so that new items
// belong to the user.
class LibraryDocument : public modeltest::FakeDocument {
public:
    ManagedObject* library() const { return root; }
    ManagedObject* root = nullptr;
};

class CacheEntryTest : public modeltest::LibraryFixture {
protected:
    CacheEntryTest()
    {
        model = LibraryModel::build(LibraryModel::CurrentVersionIdentifier, LibraryModel::entityClasses());
    }

    QUMedia* medium(const QVariantMap& values)
    {
        auto* object = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
        EXPECT_NE(object, nullptr);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            object->setPrimitiveValueForKey(it.value(), it.key());
        return object;
    }

    // An answer of the catalogue for the book in the American store.
    static QVariantMap answer(const QVariantMap& changes = {})
    {
        QVariantMap dictionary = {
            {Keys::AsinKey, Asin},
            {Keys::CountryCodeKey, QStringLiteral("us")},
            {Keys::TypeKey, QStringLiteral("Book")},
            {Keys::TitleKey, QStringLiteral("Pride and Prejudice")},
            {Keys::SubtitleKey, QStringLiteral("Penguin Classics")},
            {Keys::CreatorsCompositeStringKey, QStringLiteral("Jane Austen")},
            {Keys::PagesKey, qint64(480)},
            {Keys::LargeImageURLKey, QStringLiteral("http://127.0.0.1:1/images/us/0141439513.L.png")},
        };
        for (auto it = changes.constBegin(); it != changes.constEnd(); ++it) {
            if (it.value().isValid())
                dictionary.insert(it.key(), it.value());
            else
                dictionary.remove(it.key());
        }
        return dictionary;
    }

    Entry* merge(const QVariantMap& dictionary)
    {
        return Entry::updateAllMediaMatchingASINInItemDictionary(dictionary, QStringLiteral("us"), context.get());
    }

    QList<ManagedObject*> sortedByOrder(QList<ManagedObject*> objects)
    {
        std::sort(objects.begin(), objects.end(), [](ManagedObject* a, ManagedObject* b) {
            return a->valueForKey(QStringLiteral("order")).toInt() < b->valueForKey(QStringLiteral("order")).toInt();
        });
        return objects;
    }
};

TEST_F(CacheEntryTest, EntriesAreFoundByNumberAndTwoLetterCountry)
{
    Entry* stored = Entry::amazonPerCountryCacheForASIN(Asin, QStringLiteral("us"), context.get(), true);
    ASSERT_NE(stored, nullptr);
    save();

    struct Case {
        const char* name;
        QString asin;
        QString country;
        bool create;
        bool expectStored;
        bool expectNew;
    };
    const QList<Case> cases = {
        {"same number and country", Asin, QStringLiteral("us"), false, true, false},
        {"other letter case", QStringLiteral("0141439513"), QStringLiteral("US"), true, true, false},
        {"three-letter country", Asin, QStringLiteral("usa"), true, false, false},
        {"no country", Asin, QString(), true, false, false},
        {"no number", QString(), QStringLiteral("us"), true, false, false},
        {"other country, not made", Asin, QStringLiteral("de"), false, false, false},
        {"other country, made", Asin, QStringLiteral("de"), true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool isNew = true;
        Entry* found = Entry::amazonPerCountryCacheForASIN(c.asin, c.country, context.get(), c.create, &isNew);
        EXPECT_EQ(found == stored, c.expectStored);
        EXPECT_EQ(isNew, c.expectNew);
        if (c.expectNew) {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->valueForKey(Keys::CountryCodeKey).toString(), c.country);
            EXPECT_EQ(found->valueForKey(Keys::AsinKey).toString(), c.asin);
        }
    }
}

TEST_F(CacheEntryTest, EntriesTakeTheItemsOfTheirNumber)
{
    QUMedia* sameCountry = medium({{Keys::AsinKey, Asin}, {Keys::CountryCodeKey, QStringLiteral("us")}});
    QUMedia* noCountry = medium({{Keys::AsinKey, Asin}});
    QUMedia* otherCountry = medium({{Keys::AsinKey, Asin}, {Keys::CountryCodeKey, QStringLiteral("gb")}});
    QUMedia* otherNumber =
        medium({{Keys::AsinKey, QStringLiteral("0199535566")}, {Keys::CountryCodeKey, QStringLiteral("us")}});

    Entry* entry = merge(answer());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(sameCountry->amazonPerCountryCacheEntry(), entry);
    EXPECT_EQ(noCountry->amazonPerCountryCacheEntry(), entry);
    // An item without a country takes the entry's.
    EXPECT_EQ(noCountry->primitiveValueForKey(Keys::CountryCodeKey).toString(), QStringLiteral("us"));
    EXPECT_EQ(otherCountry->amazonPerCountryCacheEntry(), nullptr);
    EXPECT_EQ(otherNumber->amazonPerCountryCacheEntry(), nullptr);
    EXPECT_TRUE(entry->hasEverBeenFetched());
    save();
}

TEST_F(CacheEntryTest, DuplicateEntriesAreToleratedAndTheLastIsUsed)
{
    QList<Entry*> duplicates;
    for (int i = 0; i < 2; ++i) {
        auto* entry = dynamic_cast<Entry*>(context->insertNewObject(QUAmazonPerCountryCacheEntryEntityName));
        entry->setValueForKey(Asin, Keys::AsinKey);
        entry->setValueForKey(QStringLiteral("us"), Keys::CountryCodeKey);
        duplicates.append(entry);
    }
    save();
    QUMedia* item = medium({{Keys::AsinKey, Asin}, {Keys::CountryCodeKey, QStringLiteral("us")}});
    const QList<ManagedObject*> stored = fetchAll(QUAmazonPerCountryCacheEntryEntityName);
    ASSERT_EQ(stored.size(), 2);
    Entry* used = Entry::amazonPerCountryCacheForASIN(Asin, QStringLiteral("us"), context.get(), false);
    EXPECT_EQ(used, stored.last());
    EXPECT_EQ(item->amazonPerCountryCacheEntry(), used);
}

TEST_F(CacheEntryTest, FirstAnswerFillsOnlyEmptyFields)
{
    QUMedia* item = medium({{Keys::AsinKey, Asin},
                            {Keys::CountryCodeKey, QStringLiteral("us")},
                            {Keys::TitleKey, QStringLiteral("My own title")},
                            {Keys::PagesKey, 0}});
    Entry* entry = merge(answer());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(item->valueForKey(Keys::TitleKey).toString(), QStringLiteral("My own title"));
    EXPECT_EQ(item->valueForKey(Keys::SubtitleKey).toString(), QStringLiteral("Penguin Classics"));
    EXPECT_EQ(item->valueForKey(Keys::PagesKey).toInt(), 480);
    EXPECT_EQ(item->valueForKey(Keys::CreatorsCompositeStringKey).toString(), QStringLiteral("Jane Austen"));
    // The entry keeps what the catalogue said.
    EXPECT_EQ(entry->valueForKey(Keys::TitleKey).toString(), QStringLiteral("Pride and Prejudice"));
    save();
}

TEST_F(CacheEntryTest, LaterAnswersChangeOnlyFieldsTheUserLeftAlone)
{
    struct Case {
        const char* name;
        QVariant itemTitle;  // what the item shows before the new answer
        QVariant previousTitle;  // the catalogue's previous answer (invalid: none)
        QVariant newTitle;  // the catalogue's new answer (invalid: not in it)
        QVariant expected;  // invalid: blank
    };
    const QString a = QStringLiteral("Old catalogue title");
    const QString b = QStringLiteral("New catalogue title");
    const QString mine = QStringLiteral("My title");
    const QList<Case> cases = {
        {"untouched field follows", a, a, b, b},
        {"edited field stays", mine, a, b, mine},
        {"field the user emptied stays empty", QVariant(), a, b, QVariant()},
        {"vanished value clears an untouched field", a, a, QString(), QVariant()},
        {"vanished value leaves an edited field", mine, a, QString(), mine},
        {"empty field gets a first value", QVariant(), QVariant(), b, b},
        {"value missing from the answer changes nothing", a, a, QVariant(), a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString asin = QStringLiteral("B00TEST%1").arg(&c - cases.data(), 3, 10, QLatin1Char('0'));
        QUMedia* item = medium({{Keys::AsinKey, asin}, {Keys::CountryCodeKey, QStringLiteral("us")}});
        merge(answer({{Keys::AsinKey, asin}, {Keys::TitleKey, c.previousTitle}}));
        item->setValueForKey(c.itemTitle, Keys::TitleKey);
        merge(answer({{Keys::AsinKey, asin}, {Keys::TitleKey, c.newTitle}}));
        const QVariant title = item->valueForKey(Keys::TitleKey);
        if (c.expected.isValid())
            EXPECT_EQ(title.toString(), c.expected.toString());
        else
            EXPECT_TRUE(Entry::isBlank(title)) << title.toString().toStdString();
    }
    save();
}

TEST_F(CacheEntryTest, CoversFollowTheCatalogueUnlessTheUserDraggedOneIn)
{
    QUMedia* plain = medium({{Keys::AsinKey, Asin}, {Keys::CountryCodeKey, QStringLiteral("us")}});
    QUMedia* custom = medium({{Keys::AsinKey, Asin}, {Keys::CountryCodeKey, QStringLiteral("us")}});
    ManagedObject* dragged = context->insertNewObject(QUCoverImageEntityName);
    dragged->setValueForKey(true, QUCoverImageIsCoverImageDraggedInAttributeKey);
    custom->setToOne(dragged, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);

    Entry* entry = merge(answer());
    ManagedObject* first = entry->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->valueForKey(Keys::LargeImageURLKey).toString(), answer().value(Keys::LargeImageURLKey).toString());
    EXPECT_EQ(plain->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey), first);
    EXPECT_EQ(custom->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey), dragged);

    // The same cover again keeps the cover object.
    merge(answer());
    EXPECT_EQ(entry->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey), first);

    // A new picture replaces the catalogue's cover, never the user's.
    const QString newURL = QStringLiteral("http://127.0.0.1:1/images/us/new.L.png");
    merge(answer({{Keys::LargeImageURLKey, newURL}}));
    ManagedObject* second = entry->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->valueForKey(Keys::LargeImageURLKey).toString(), newURL);
    EXPECT_EQ(plain->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey), second);
    EXPECT_EQ(custom->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey), dragged);
    save();
    // The cover nobody shows any more went with its last holder.
    EXPECT_TRUE(first->isDeleted() || !fetchAll(QUCoverImageEntityName).contains(first));
}

TEST_F(CacheEntryTest, ReviewsAndSynopsesAreReadFromTheirLists)
{
    const QVariantList reviews = {
        QVariantMap{{Keys::ReviewCustomerIdKey, QStringLiteral("A1")},
                    {Keys::ReviewSummaryKey, QStringLiteral("Witty")},
                    {Keys::ReviewContentKey, QStringLiteral("<p>A delight.</p>")},
                    {Keys::ReviewRatingKey, qint64(5)}},
        QVariantMap{{Keys::ReviewCustomerIdKey, QStringLiteral("A2")},
                    {Keys::ReviewSummaryKey, QStringLiteral("Slow")},
                    {Keys::ReviewContentKey, QStringLiteral("Too many balls.")},
                    {Keys::ReviewRatingKey, 2.5}},
        QStringLiteral("not a review"),
    };
    const QVariantList synopses = {QVariantMap{{Keys::ReviewSourceKey, QStringLiteral("Product Description")},
                                               {Keys::ReviewContentKey, QStringLiteral("Five sisters.")}}};
    Entry* entry = merge(answer({{Keys::CustomerReviewsKey, reviews}, {Keys::EditorialReviewsKey, synopses}}));
    ASSERT_NE(entry, nullptr);

    const QList<ManagedObject*> storedReviews = sortedByOrder(entry->reviews());
    ASSERT_EQ(storedReviews.size(), 2);
    EXPECT_EQ(storedReviews[0]->valueForKey(QUOrderedRichTextContainerSourceAttributeKey).toString(),
              QStringLiteral("A1"));
    EXPECT_EQ(storedReviews[0]->valueForKey(QUReviewSummaryAttributeKey).toString(), QStringLiteral("Witty"));
    EXPECT_EQ(storedReviews[0]->valueForKey(QURichTextContainerHtmlStringAttributeKey).toString(),
              QStringLiteral("<p>A delight.</p>"));
    EXPECT_EQ(storedReviews[0]->valueForKey(QUReviewRatingAttributeKey).toDouble(), 5.0);
    EXPECT_EQ(storedReviews[1]->valueForKey(QUOrderedRichTextContainerOrderAttributeKey).toInt(), 1);
    EXPECT_EQ(storedReviews[1]->valueForKey(QUReviewRatingAttributeKey).toDouble(), 2.5);
    const QList<ManagedObject*> storedSynopses = entry->synopses();
    ASSERT_EQ(storedSynopses.size(), 1);
    EXPECT_EQ(storedSynopses[0]->valueForKey(QUOrderedRichTextContainerSourceAttributeKey).toString(),
              QStringLiteral("Product Description"));
    EXPECT_EQ(storedSynopses[0]->valueForKey(QURichTextContainerHtmlStringAttributeKey).toString(),
              QStringLiteral("Five sisters."));

    const QVariantMap record = entry->attributeDictionary();
    EXPECT_EQ(record.value(QStringLiteral("reviewsAsUUIDStringOrStrings")).toList().size(), 2);
    EXPECT_EQ(record.value(QStringLiteral("synopsesAsUUIDStringOrStrings")).toList().size(), 1);
    EXPECT_FALSE(record.contains(QStringLiteral("recommendationsAsUUIDStringOrStrings")));
    save();

    // A new answer replaces them; the old ones go with the save.
    merge(answer({{Keys::CustomerReviewsKey, QVariantList{reviews[1]}}}));
    save();
    EXPECT_EQ(fetchAll(QUReviewEntityName).size(), 1);
    EXPECT_EQ(entry->reviews().size(), 1);

    reopen();
    Entry* reread = Entry::amazonPerCountryCacheForASIN(Asin, QStringLiteral("us"), context.get(), false);
    ASSERT_NE(reread, nullptr);
    ASSERT_EQ(reread->reviews().size(), 1);
    EXPECT_EQ(reread->reviews()[0]->valueForKey(QUReviewSummaryAttributeKey).toString(), QStringLiteral("Slow"));
    EXPECT_EQ(reread->synopses().size(), 0);
}

TEST_F(CacheEntryTest, ReviewListsGivenAsPropertyListTextAreRead)
{
    const QVariantList reviews = {QVariantMap{{Keys::ReviewCustomerIdKey, QStringLiteral("A1")},
                                              {Keys::ReviewSummaryKey, QStringLiteral("Witty")},
                                              {Keys::ReviewContentKey, QStringLiteral("Fine.")},
                                              {Keys::ReviewRatingKey, qint64(4)}}};
    const std::optional<QByteArray> xml = PropertyList::writeXml(reviews);
    ASSERT_TRUE(xml);
    Entry* entry = merge(answer({{Keys::CustomerReviewsKey, QString::fromUtf8(*xml)}}));
    ASSERT_EQ(entry->reviews().size(), 1);
    EXPECT_EQ(entry->reviews()[0]->valueForKey(QUReviewRatingAttributeKey).toDouble(), 4.0);
    EXPECT_TRUE(document.ui->alerts.isEmpty());

    // Text that is no property list is shown to the user and changes nothing else.
    merge(answer({{Keys::CustomerReviewsKey, QByteArray("<plist><array><dict>")}}));
    EXPECT_EQ(document.ui->alerts.size(), 1);
    EXPECT_TRUE(entry->reviews().isEmpty());
    EXPECT_EQ(entry->valueForKey(Keys::TitleKey).toString(), QStringLiteral("Pride and Prejudice"));
}

TEST_F(CacheEntryTest, SimilarProductsKeepTheCataloguesOrder)
{
    Entry* entry = merge(answer());
    const QList<QVariantMap> similar = {
        answer({{Keys::AsinKey, QStringLiteral("0199535566")}, {Keys::TitleKey, QStringLiteral("Emma")}}),
        answer({{Keys::AsinKey, QStringLiteral("0141439580")},
                {Keys::TitleKey, QStringLiteral("Persuasion")},
                {Keys::LargeImageURLKey, QVariant()}}),
    };
    entry->updateRecommendationsFromItemsDictionaries(similar);
    QList<ManagedObject*> recommendations = sortedByOrder(entry->recommendations());
    ASSERT_EQ(recommendations.size(), 2);
    EXPECT_EQ(recommendations[0]->valueForKey(Keys::TitleKey).toString(), QStringLiteral("Emma"));
    EXPECT_EQ(recommendations[0]->valueForKey(QURecommendationOrderAttributeKey).toInt(), 0);
    EXPECT_NE(recommendations[0]->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey), nullptr);
    EXPECT_EQ(recommendations[1]->valueForKey(QURecommendationOrderAttributeKey).toInt(), 1);
    // A product without a picture gets no empty cover.
    EXPECT_EQ(recommendations[1]->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey), nullptr);
    save();

    entry->updateRecommendationsFromItemsDictionaries({similar[1]});
    save();
    EXPECT_EQ(fetchAll(QURecommendationEntityName).size(), 1);
}

TEST_F(CacheEntryTest, ScannedAnswerBecomesAnItemWhoseAdditionCanBeUndone)
{
    auto libraryDocument = std::make_unique<LibraryDocument>();
    // The context goes before the document it answers to.
    struct ContextReset {
        std::unique_ptr<modeltest::CountingContext>& context;
        ~ContextReset() { context.reset(); }
    } contextReset{context};
    // The fixture's context answers to the fixture's document; point it at
    // one that knows the library root.
    if (model->entityNamed(LibraryEntityName)) {
        document.context = nullptr;
        context.reset();
        context = std::make_unique<modeltest::CountingContext>(libraryDocument.get(), coordinator.get());
        libraryDocument->context = context.get();
        libraryDocument->root = context->insertNewObject(LibraryEntityName);
        save();
    }
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QUMedia* item = Entry::insertMediumWithItemDictionary(answer(), QStringLiteral("us"), context.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->valueForKey(Keys::TitleKey).toString(), QStringLiteral("Pride and Prejudice"));
    EXPECT_EQ(item->valueForKey(Keys::TypeKey).toString(), QStringLiteral("Book"));
    EXPECT_NE(item->amazonPerCountryCacheEntry(), nullptr);
    EXPECT_NE(item->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey), nullptr);
    EXPECT_GE(item->valueForKey(QUMediaPurchaseDateAttributeKey).toDateTime(), before);
    const QString uuid = item->uuidString();
    save();

    if (!libraryDocument->root)
        GTEST_SKIP() << "the model has no library root shelf yet";
    EXPECT_EQ(item->rootShelf(), libraryDocument->root);
    UndoManager* undo = (context->libraryDocument() ? context->libraryDocument()->undoManager() : nullptr);
    ASSERT_NE(undo, nullptr);
    endEvent();
    ASSERT_TRUE(undo->canUndo());
    undo->undo();
    endEvent();
    EXPECT_EQ(context->managedObjectWithUUIDString(uuid, QUMediumEntityName), nullptr);
}

TEST_F(CacheEntryTest, RevertGivesTheItemEveryCatalogueValue)
{
    QUMedia* item = medium({{Keys::AsinKey, Asin},
                            {Keys::CountryCodeKey, QStringLiteral("us")},
                            {Keys::TitleKey, QStringLiteral("My own title")},
                            {Keys::SeriesSingularStringKey, QStringLiteral("My series")}});
    Entry* entry = Entry::revertMedium(item, answer(), QStringLiteral("us"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(item->valueForKey(Keys::TitleKey).toString(), QStringLiteral("Pride and Prejudice"));
    EXPECT_TRUE(Entry::isBlank(item->valueForKey(Keys::SeriesSingularStringKey)));
    EXPECT_EQ(item->amazonPerCountryCacheEntry(), entry);
    EXPECT_EQ(Entry::revertMedium(nullptr, answer(), QStringLiteral("us")), nullptr);
    EXPECT_EQ(merge({}), nullptr);
    save();
}

TEST_F(CacheEntryTest, DeletingAnEntryTakesItsTextsAndSimilarProducts)
{
    Entry* entry = merge(answer({{Keys::CustomerReviewsKey,
                                  QVariantList{QVariantMap{{Keys::ReviewCustomerIdKey, QStringLiteral("A1")},
                                                           {Keys::ReviewContentKey, QStringLiteral("Fine.")}}}}}));
    entry->updateRecommendationsFromItemsDictionaries({answer({{Keys::AsinKey, QStringLiteral("0199535566")}})});
    save();
    EXPECT_TRUE(entry->userRequestsDelete());
    save();
    EXPECT_TRUE(fetchAll(QUAmazonPerCountryCacheEntryEntityName).isEmpty());
    EXPECT_TRUE(fetchAll(QUReviewEntityName).isEmpty());
    EXPECT_TRUE(fetchAll(QURecommendationEntityName).isEmpty());
}

TEST_F(CacheEntryTest, StartDatesAreNeverStored)
{
    Entry* entry = merge(answer());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString& key : Entry::startLookupDateKeys()) {
        entry->setValueForKey(now, key);
        EXPECT_EQ(entry->valueForKey(key).toDateTime(), now) << key.toStdString();
    }
    entry->setValueForKey(now, QUAmazonPerCountryCacheEntryLastReviewsLookupDateAttributeKey);
    save();
    context->refreshObject(entry, false);
    for (const QString& key : Entry::startLookupDateKeys())
        EXPECT_FALSE(entry->valueForKey(key).isValid()) << key.toStdString();
    EXPECT_EQ(entry->valueForKey(QUAmazonPerCountryCacheEntryLastReviewsLookupDateAttributeKey).toDateTime(), now);
}

}  // namespace
