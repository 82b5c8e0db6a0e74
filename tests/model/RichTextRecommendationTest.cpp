/*
 * Checks when a recommendation counts as being in the user's library, when observers of that
 * answer are called, and that a cover knows its holder is a recommendation. The fixture builds a
 * small model from library classes plus the Medium, Library and Friend entities defined here, and
 * the tests fill its context with objects. Ownership depends on catalogue number, store country
 * and root shelf together. The observer test posts the change notifications by hand, with one of
 * the two libraries as sender.
 */
#include "ModelTestSupport.h"

#include "EntityDescription.h"
#include "ManagedObjectModel.h"
#include "NotificationCenter.h"
#include "QUCoverImageManagedObject.h"
#include "QURecommendationManagedObject.h"

namespace {

// The library's own holder, cover and recommendation, with items on root
// shelves of our own: the user's library and a friend's.
void defineItemsAndShelves(ManagedObjectModel& model)
{
    // No attributes are declared here; the asin and countryCode that item() sets come from the
    // holder entity Medium descends from.
    EntityDescription& medium = model.addEntity(QStringLiteral("Medium"));
    medium.setSuperentityName(QUAbstractAmazonAttributesHolderEntityName);
    medium.addRelationship(QStringLiteral("rootShelf"), QStringLiteral("Library"), false)
        .setInverseName(QStringLiteral("media"));
    EntityDescription& library = model.addEntity(QStringLiteral("Library"));
    library.setSuperentityName(QUAbstractManagedObjectEntityName);
    library.addRelationship(QStringLiteral("media"), QStringLiteral("Medium"), true)
        .setInverseName(QStringLiteral("rootShelf"));
    // Friend inherits media from Library, so a Medium's rootShelf can point at either kind of
    // shelf.
    model.addEntity(QStringLiteral("Friend")).setSuperentityName(QStringLiteral("Library"));
}

class RichTextRecommendationTest : public modeltest::LibraryFixture {
protected:
    RichTextRecommendationTest()
    {
        // Each pair holds a function that defines entities and one that registers behaviour; the
        // entities defined above have none, hence the null.
        model = LibraryModel::build(QStringLiteral("Recommendation Test Library 1"),
                                    {{&QUAbstractAmazonAttributesHolderManagedObject::defineEntity,
                                      &QUAbstractAmazonAttributesHolderManagedObject::registerBehaviour},
                                     QUCoverImageManagedObject::entityClass(),
                                     QURecommendationManagedObject::entityClass(),
                                     {&defineItemsAndShelves, nullptr}});
    }

    ManagedObject* item(const QString& asin, const QString& country, ManagedObject* shelf)
    {
        ManagedObject* medium = context->insertNewObject(QStringLiteral("Medium"));
        medium->setValueForKey(asin, QStringLiteral("asin"));
        medium->setValueForKey(country, QStringLiteral("countryCode"));
        medium->setToOne(shelf, QStringLiteral("rootShelf"));
        return medium;
    }
};

TEST_F(RichTextRecommendationTest, ARecommendationIsInTheLibraryWhenTheUsersOwnShelfHoldsTheSameProduct)
{
    ManagedObject* library = context->insertNewObject(QStringLiteral("Library"));
    ManagedObject* friendsLibrary = context->insertNewObject(QStringLiteral("Friend"));
    // One item is a plain match, one is held only by the friend, and one is the user's own but
    // from the German store.
    item(QStringLiteral("B000TESTAA"), QStringLiteral("us"), library);
    item(QStringLiteral("B000FRIEND"), QStringLiteral("us"), friendsLibrary);
    item(QStringLiteral("B000GERMAN"), QStringLiteral("de"), library);
    save();
    struct Case {
        const char* name;
        QString asin;
        QString country;
        bool owned;
    };
    // The lower-case number still counts as owned, while B000GERMAN is held under "de" and asked
    // for under "uk", so the number alone is not enough. A null number matches nothing.
    const QList<Case> cases = {
        {"same product", QStringLiteral("B000TESTAA"), QStringLiteral("us"), true},
        {"catalogue number in other letter case", QStringLiteral("b000testaa"), QStringLiteral("us"), true},
        {"only on a friend's shelf", QStringLiteral("B000FRIEND"), QStringLiteral("us"), false},
        {"same number, other store", QStringLiteral("B000GERMAN"), QStringLiteral("uk"), false},
        {"not owned", QStringLiteral("B000NOTOWN"), QStringLiteral("us"), false},
        {"no catalogue number", QString(), QStringLiteral("us"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* recommendation =
            dynamic_cast<QURecommendationManagedObject*>(context->insertNewObject(QURecommendationEntityName));
        // The cast also checks that the model makes the right class for the entity; going on with
        // a null would crash the calls below.
        ASSERT_NE(recommendation, nullptr);
        recommendation->setPrimitiveValueForKey(c.asin, QStringLiteral("asin"));
        recommendation->setPrimitiveValueForKey(c.country, QStringLiteral("countryCode"));
        EXPECT_EQ(recommendation->isInMainLibrary(library), c.owned);
        EXPECT_TRUE(recommendation->isAutomaticallyDeleted());
    }
}

// Views bound to "isInMainLibrary" ask again when the library's items
// change; changes elsewhere (a friend's library) leave them alone.
TEST_F(RichTextRecommendationTest, ObserversAskAgainWhenTheLibrarysItemsChange)
{
    ManagedObject* library = context->insertNewObject(QStringLiteral("Library"));
    ManagedObject* friendsLibrary = context->insertNewObject(QStringLiteral("Friend"));
    auto* recommendation =
        dynamic_cast<QURecommendationManagedObject*>(context->insertNewObject(QURecommendationEntityName));
    recommendation->setValueForKey(QStringLiteral("B000TESTAA"), QStringLiteral("asin"));
    recommendation->setValueForKey(QStringLiteral("us"), QStringLiteral("countryCode"));
    save();
    QList<bool> answers;
    // Each call appends the answer of that moment, so the list shows both how often the observer
    // ran and what it saw.
    recommendation->addObserver(QURecommendationIsInMainLibraryKey, [&answers](ManagedObject* object, const QString&) {
        answers.append(object->valueForKey(QURecommendationIsInMainLibraryKey).toBool());
    });
    NotificationCenter::defaultCenter().post(QUSomeMediaDidChangeNotification, friendsLibrary);
    EXPECT_TRUE(answers.isEmpty());

    item(QStringLiteral("B000TESTAA"), QStringLiteral("us"), library);
    save();
    NotificationCenter::defaultCenter().post(QUSomeMediaDidChangeNotification, library);
    // Exactly one entry means that neither the insert nor the save called the observer; the post
    // did, and delivered before it returned.
    EXPECT_EQ(answers, QList<bool>{true});

    EXPECT_TRUE(recommendation->isInMainLibrary());
    // Turns the recommendation back into a fault. The same post that added an answer above must
    // now add none, so the count stays at 1.
    context->refreshObject(recommendation, false);
    NotificationCenter::defaultCenter().post(QUSomeMediaDidChangeNotification, library);
    EXPECT_EQ(answers.size(), 1) << "a fault observes nothing";
}

TEST_F(RichTextRecommendationTest, ARecommendationsCoverIsKnownAsSuch)
{
    auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context->insertNewObject(QUCoverImageEntityName));
    ManagedObject* recommendation = context->insertNewObject(QURecommendationEntityName);
    recommendation->setToOne(cover, QStringLiteral("coverImage"));
    recommendation->setValueForKey(3, QURecommendationOrderAttributeKey);
    // Asked before the save, so the link set from the recommendation's side must already be
    // visible from the cover.
    EXPECT_TRUE(cover->holderIsRecommendation());
    save();
    EXPECT_EQ(recommendation->valueForKey(QURecommendationOrderAttributeKey).toInt(), 3);
}

}  // namespace
