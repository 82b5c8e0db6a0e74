#pragma once

#include "Error.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectID.h"
#include "QUReadOnlySharedLibraryReader.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantMap>

#include <memory>
#include <optional>

class ManagedObject;
class ManagedObjectContext;
class QUAbstractFriendShelf;

// Merges a friend's shared library into the friend's shelf: the shelf owns
// copies of the friend's items and user and smart shelves, each copy
// remembering the friend's UUID as its foreign UUID, so that merging again
// updates the copies in place, adds what is new, clears what the friend
// cleared and deletes what the friend no longer shares.
//
// The dump comes from another computer and is trusted in nothing. It is
// decompressed within the limits, parsed and checked on a worker (values of
// the attributes' own types only, bounded sizes, readable queries, each
// foreign UUID once). The copies are changed where the library's objects
// live, on the main thread, a slice of work per turn of the event loop: the
// friend's copies are loaded with one fetch by root shelf in batches (not
// one fetch per item), compared with the dump, and only what differs is
// written; one save ends the merge. A bad dump can fail its merge, never a
// save of the library.
class FriendLibraryMerge : public QObject {
    Q_OBJECT
public:
    enum class Form {
        // As sent over the network or published: bzip2 of a property list.
        Compressed,
        // Already decompressed.
        PropertyList
    };

    // The dump as it will be merged, made on the worker.
    struct Entry {
        QString foreignUUID;
        QString type;
        // Checked values of the item's attributes, "uuidString" left out.
        QVariantMap values;
        // The cover's checked values; none when the item has no cover.
        std::optional<QVariantMap> cover;
    };
    struct Shelf {
        QString entityName;
        QString foreignUUID;
        QString name;
        QStringList mediaForeignUUIDs;
        QString predicateString;
    };
    struct Prepared {
        QList<Entry> items;
        QList<Shelf> shelves;
        qsizetype dropped = 0;
    };

    struct Outcome {
        // The copies follow the dump.
        bool merged = false;
        // A dump of a later format: nothing was changed.
        bool incompatible = false;
        bool cancelled = false;
        // Why the dump was refused, or the save failed.
        Error error;
        qsizetype inserted = 0;
        qsizetype updated = 0;
        qsizetype unchanged = 0;
        qsizetype deleted = 0;
        // Entries and values left out of the dump.
        qsizetype dropped = 0;
    };

    // Longest text and data values a copy takes from a friend.
    static constexpr qsizetype MaximumTextLength = 256 * 1024;
    static constexpr qsizetype MaximumDataLength = 256 * 1024;

    FriendLibraryMerge(QUAbstractFriendShelf& shelf, QByteArray data, Form form, QObject* parent = nullptr);
    ~FriendLibraryMerge() override;

    // How long one slice of work on the main thread may take.
    void setSliceMs(int ms) { sliceMs_ = ms; }
    void start();
    // Stops the merge: the friend's copies are removed, as a half-merged
    // library would show a mix of two states, and that is saved.
    void cancel();
    bool isFinished() const { return finished_; }
    const Outcome& outcome() const { return outcome_; }

    // The checks the worker applies to a read dump; any thread.
    static Prepared prepare(const SharedLibraryDump& dump);

    // Makes friend shelves merge through this class: a dump that cannot be
    // merged is presented as the friend's corrupted library.
    static void installAsSharedLibraryMerger();

signals:
    void progressed(qsizetype done, qsizetype total);
    void finished();

private:
    enum class Step { Loading, Items, Leftovers, Shelves, Done };

    QUAbstractFriendShelf* friendShelf() const;
    void decoded(std::optional<SharedLibraryDump> dump, const Error& error);
    void scheduleSlice();
    void runSlice();
    bool loadSome(QUAbstractFriendShelf& shelf);
    bool mergeSomeItems(QUAbstractFriendShelf& shelf);
    bool deleteSomeLeftovers();
    void mergeShelves(QUAbstractFriendShelf& shelf);
    void mergeItem(QUAbstractFriendShelf& shelf, const Entry& entry);
    bool mergeCover(ManagedObject& item, const std::optional<QVariantMap>& cover);
    void finish();
    bool sliceIsOver() const;

    QPointer<ManagedObjectContext> context_;
    ManagedObjectID shelfID_;
    QByteArray data_;
    Form form_;
    int sliceMs_ = 8;
    bool started_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    Step step_ = Step::Loading;
    QElapsedTimer slice_;
    Outcome outcome_;

    Prepared prepared_;
    QList<ManagedObjectID> ownedIDs_;
    qsizetype loaded_ = 0;
    qsizetype nextItem_ = 0;
    // The friend's copies by foreign UUID, and those the dump no longer
    // holds.
    QHash<QString, ManagedObject*> copies_;
    QList<ManagedObject*> leftovers_;
    // Every copy of this merge by foreign UUID, for the shelves.
    QHash<QString, ManagedObject*> merged_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
