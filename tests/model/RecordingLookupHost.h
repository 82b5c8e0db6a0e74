#pragma once

#include "ManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaDataFetcherHost.h"
#include "QUMediaDataFetcherManagedObject.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

// Stands in for the document's lookup helper: keeps the operations it is
// given instead of running them, and records what the model asks of the
// document. Jobs for items are made (unscheduled) in the item's context,
// except for key names it is told to refuse.
class RecordingLookupHost : public QUMediaDataFetcherHost {
public:
    struct Lookup {
        QUMedia* medium;
        QString fetchKeyName;
        QString fetchType;
    };

    void enqueueMediaDataFetcherOperation(const std::shared_ptr<QUMediaDataFetcherOperation>& operation) override
    {
        operations.append(operation);
    }
    QUMediaDataFetcherManagedObject* mediaDataFetcherForMedium(QUMedia* medium, const QString& fetchKeyName,
                                                               const QString& fetchType) override
    {
        lookups.append({medium, fetchKeyName, fetchType});
        if (!medium || refusedKeyNames.contains(fetchKeyName))
            return nullptr;
        QUMediaDataFetcherManagedObject* job =
            QUMediaDataFetcherManagedObject::insertNewMediaDataFetcher(medium->managedObjectContext());
        if (!job)
            return nullptr;
        job->setFetchKeyName(fetchKeyName);
        job->setFetchType(fetchType);
        job->setInitiatingMediumUUIDString(medium->uuidString());
        return job;
    }
    QUMediaDataFetcherManagedObject* refreshAbstractAmazonAttributesHolder(
        QUAbstractAmazonAttributesHolderManagedObject* holder, const QString& fetchType) override
    {
        refreshes.append({holder, fetchType});
        return nullptr;
    }
    void scanMediumOntoSelectedShelves(QUMedia* medium, const QList<ManagedObject*>& shelves) override
    {
        scanned.append({medium, shelves});
    }
    void selectMediumAndReadTitle(QUMedia* medium, bool readTitle) override
    {
        // Whether the item was saved by the time it is shown.
        selected.append({medium, readTitle});
        selectedWhileUnsaved.append(medium && medium->hasChanges());
    }
    void speakString(const QString& text, const QString&, double) override { spoken.append(text); }
    void startManualItemCreation(const QString& keywords) override { manualCreations.append(keywords); }
    void openDateAndTimeSettings() override { ++dateSettingsOpened; }

    QSet<QString> refusedKeyNames;
    QList<std::shared_ptr<QUMediaDataFetcherOperation>> operations;
    QList<Lookup> lookups;
    QList<std::pair<QUAbstractAmazonAttributesHolderManagedObject*, QString>> refreshes;
    QList<std::pair<QUMedia*, QList<ManagedObject*>>> scanned;
    QList<std::pair<QUMedia*, bool>> selected;
    QList<bool> selectedWhileUnsaved;
    QStringList spoken;
    QStringList manualCreations;
    int dateSettingsOpened = 0;
};
