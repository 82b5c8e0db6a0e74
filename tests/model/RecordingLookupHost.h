#pragma once

#include "ManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaDataFetcherHost.h"
#include "QUMediaDataFetcherManagedObject.h"

#include <QList>
#include <QSet>
#include <QString>

// Stands in for the document's lookup queue: marks the jobs it is given as
// running instead of running them, and records what the model asks of it.
// Jobs for items are made (unscheduled) in the item's context, except for
// key names it is told to refuse.
class RecordingLookupHost : public QUMediaDataFetcherHost {
public:
    struct Lookup {
        QUMedia* medium;
        QString fetchKeyName;
        QString fetchType;
    };

    void startMediaDataFetcher(QUMediaDataFetcherManagedObject* job) override
    {
        started.append(job);
        job->setRunning(true);
    }
    void stopMediaDataFetcher(QUMediaDataFetcherManagedObject* job) override { stopped.append(job); }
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
    QUMediaDataFetcherManagedObject*
    refreshAbstractAmazonAttributesHolder(QUAbstractAmazonAttributesHolderManagedObject* holder,
                                          const QString& fetchType) override
    {
        refreshes.append({holder, fetchType});
        return nullptr;
    }

    QSet<QString> refusedKeyNames;
    QList<QUMediaDataFetcherManagedObject*> started;
    QList<QUMediaDataFetcherManagedObject*> stopped;
    QList<Lookup> lookups;
    QList<std::pair<QUAbstractAmazonAttributesHolderManagedObject*, QString>> refreshes;
};
