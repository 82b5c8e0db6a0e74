#pragma once

#include "LibraryModel.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"

inline const QString QURecommendationEntityName = QStringLiteral("Recommendation");
inline const QString QURecommendationOrderAttributeKey = QStringLiteral("order");
// The catalogue cache entry that recommends the product. Of that entity
// and this one, the one defined second adds both sides (the entry's side
// is the to-many "recommendations").
inline const QString QURecommendationAmazonPerCountryCacheEntryRelationshipKey =
    QStringLiteral("amazonPerCountryCacheEntry");
inline const QString QUAmazonPerCountryCacheEntryRecommendationsRelationshipKey = QStringLiteral("recommendations");

// A similar product the catalogue proposes, with its place in the
// catalogue's list; it knows whether the user already owns it.
class QURecommendationManagedObject : public QUAbstractAmazonAttributesHolderManagedObject {
public:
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
};
