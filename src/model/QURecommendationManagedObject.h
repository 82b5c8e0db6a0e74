#pragma once

#include "LibraryModel.h"
#include "NotificationCenter.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"

inline const QString QURecommendationEntityName = QStringLiteral("Recommendation");
inline const QString QURecommendationOrderAttributeKey = QStringLiteral("order");
// The catalogue cache entry that recommends the product. Of that entity
// and this one, the one defined second adds both sides (the entry's side
// is the to-many "recommendations").
inline const QString QURecommendationAmazonPerCountryCacheEntryRelationshipKey =
    QStringLiteral("amazonPerCountryCacheEntry");
inline const QString QUAmazonPerCountryCacheEntryRecommendationsRelationshipKey = QStringLiteral("recommendations");
inline const QString QURecommendationIsInMainLibraryKey = QStringLiteral("isInMainLibrary");
// Posted with the user's library root shelf as sender when saved changes
// include items.
inline const QString QUSomeMediaDidChangeNotification = QStringLiteral("QUSomeMediaDidChangeNotification");

// A similar product the catalogue proposes, with its place in the
// catalogue's list; it knows whether the user already owns it.
class QURecommendationManagedObject : public QUAbstractAmazonAttributesHolderManagedObject {
public:
    ~QURecommendationManagedObject() override;

    static QString classEntityName() { return QURecommendationEntityName; }
    static LibraryModel::EntityClass entityClass();
    // Comes after the holder in the model's table.
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);

    bool isAutomaticallyDeleted() const override { return true; }

    // Whether `library` (the user's own root shelf) holds an item of the
    // same product: same catalogue number and store country, letter case
    // ignored. False without a catalogue number. A failed fetch is shown
    // to the user and the answer is taken from what it returned.
    bool isInMainLibrary(const ManagedObject* library) const;
    // The same for the library of the recommendation's own store.
    bool isInMainLibrary() const;
    // The user's own library root shelf ("Library", friends' libraries
    // below it not counted) in `context`, or null.
    static ManagedObject* libraryRootShelf(ManagedObjectContext* context);

    // While awake, a change of the library's items makes observers of
    // "isInMainLibrary" ask again.
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willTurnIntoFault() override;

private:
    void startObservingLibrary();
    void stopObservingLibrary();

    NotificationCenter::Token libraryObservation_ = 0;
};
