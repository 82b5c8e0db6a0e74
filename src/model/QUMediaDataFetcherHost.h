#pragma once

#include <QList>
#include <QString>

#include <memory>

class ManagedObject;
class ManagedObjectContext;
class QUAbstractAmazonAttributesHolderManagedObject;
class QUMedia;
class QUMediaDataFetcherManagedObject;
class QUMediaDataFetcherOperation;

// What a lookup job needs of the document's lookup helper, which lives
// above the model: the queue its lookups run on and the few document
// services its answers end in. The helper registers itself for its
// document's context; jobs find it from their own context.
class QUMediaDataFetcherHost {
public:
    virtual ~QUMediaDataFetcherHost() = default;

    // Puts the job's operation on the lookup queue; its answer comes back
    // to the job on the main thread.
    virtual void enqueueMediaDataFetcherOperation(const std::shared_ptr<QUMediaDataFetcherOperation>& operation) = 0;

    // A lookup job for an existing item that refreshes or overwrites it from
    // the catalogue (`fetchType`), keyed by its catalogue number, its EAN or
    // its title and creators (`fetchKeyName`); the item is shown when the
    // answer comes. Null when no job was queued.
    virtual QUMediaDataFetcherManagedObject* mediaDataFetcherForMedium(QUMedia* medium, const QString& fetchKeyName,
                                                                       const QString& fetchType) = 0;

    // The throttled refresh of cached catalogue data (similar items after a
    // new item, and the like). Returns the job made, or null.
    virtual QUMediaDataFetcherManagedObject* refreshAbstractAmazonAttributesHolder(
        QUAbstractAmazonAttributesHolderManagedObject* holder, const QString& fetchType) = 0;

    // Puts a new item onto the shelves it was scanned for (lending it when a
    // shelf is a friend's).
    virtual void scanMediumOntoSelectedShelves(QUMedia* medium, const QList<ManagedObject*>& shelves) = 0;
    // Selects the item in the window and, when asked, reads its title aloud.
    virtual void selectMediumAndReadTitle(QUMedia* medium, bool readTitle) = 0;
    // Speaks a short text with a named voice after a delay in seconds.
    virtual void speakString(const QString& text, const QString& voiceName, double delaySeconds) = 0;
    // Opens the add-by-search sheet with `keywords` typed in.
    virtual void startManualItemCreation(const QString& keywords) = 0;
    // Opens the system's date and time settings.
    virtual void openDateAndTimeSettings() = 0;

    // The helper of the document whose context is `context`; null when none
    // is registered.
    static QUMediaDataFetcherHost* hostForContext(const ManagedObjectContext* context);
    static void registerHost(const ManagedObjectContext* context, QUMediaDataFetcherHost* host);
    // Forgets `host` for `context` (only when it is the one registered).
    static void unregisterHost(const ManagedObjectContext* context, const QUMediaDataFetcherHost* host);
};
