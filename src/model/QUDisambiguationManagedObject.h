#pragma once

#include "LibraryModel.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"

inline const QString QUDisambiguationEntityName = QStringLiteral("Disambiguation");
inline const QString QUDisambiguationOrderAttributeKey = QStringLiteral("order");
// The keyword search the match belongs to (the job's side is
// "disambiguations").
inline const QString QUDisambiguationMediaDataFetcherRelationshipKey = QStringLiteral("mediaDataFetcher");

// One match of a keyword search, with its place in the catalogue's list:
// the catalogue attributes of a product the user may add to the library.
// It goes with its search.
class QUDisambiguationManagedObject : public QUAbstractAmazonAttributesHolderManagedObject {
public:
    ~QUDisambiguationManagedObject() override;

    static QString classEntityName() { return QUDisambiguationEntityName; }
    static LibraryModel::EntityClass entityClass();
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);

    bool isAutomaticallyDeleted() const override { return true; }
};
