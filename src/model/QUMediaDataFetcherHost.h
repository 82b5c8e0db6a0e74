#pragma once

#include <QString>

class QUAbstractAmazonAttributesHolderManagedObject;
class QUMedia;
class QUMediaDataFetcherManagedObject;

// The document's lookup queue as the model sees it. The lookups run above
// the model: the document's lookup runner implements this, and the model
// reaches it through its library services (LibraryServices::
// mediaDataFetcherHost()). Main thread only.
class QUMediaDataFetcherHost {
public:
    virtual ~QUMediaDataFetcherHost() = default;

    // Starts the job's lookup on the queue: the job is running until its
    // answer has been applied (or it is stopped).
    virtual void startMediaDataFetcher(QUMediaDataFetcherManagedObject* job) = 0;
    // Lets go of the job's running lookup, if any: it is cancelled and its
    // late answer ignored.
    virtual void stopMediaDataFetcher(QUMediaDataFetcherManagedObject* job) = 0;

    // A lookup job for an existing item that refreshes or overwrites it from
    // the catalogue (`fetchType`), keyed by its catalogue number, its EAN or
    // its title and creators (`fetchKeyName`); the item is shown when the
    // answer comes. Null when no job was queued.
    virtual QUMediaDataFetcherManagedObject* mediaDataFetcherForMedium(QUMedia* medium, const QString& fetchKeyName,
                                                                       const QString& fetchType) = 0;

    // The throttled refresh of cached catalogue data (similar items after a
    // new item, and the like). Returns the job made, or null.
    virtual QUMediaDataFetcherManagedObject*
    refreshAbstractAmazonAttributesHolder(QUAbstractAmazonAttributesHolderManagedObject* holder,
                                          const QString& fetchType) = 0;
};
