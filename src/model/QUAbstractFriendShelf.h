#pragma once

#include "LibraryModel.h"
#include "QULibraryManagedObject.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

inline const QString QUAbstractFriendShelfEntityName = QStringLiteral("AbstractFriendShelf");
inline const QString QUAbstractFriendShelfOwnedMediaKey = QStringLiteral("ownedMedia");

// A friend's library, merged from the read-only shared-library file the
// friend publishes: items and shelves whose root shelf is the friend.
class QUAbstractFriendShelf : public QULibraryManagedObject {
public:
    // Merges a decompressed shared-library dump into the friend's items
    // and shelves, and calls `done` once it is over, which may be on a
    // later turn of the event loop. The sharing layer installs it; the
    // model has none.
    using SharedLibraryMerger =
        std::function<void(QUAbstractFriendShelf& friendShelf, const QByteArray& dump, std::function<void()> done)>;

    ~QUAbstractFriendShelf() override;

    static QString classEntityName() { return QUAbstractFriendShelfEntityName; }
    static LibraryModel::EntityClass entityClass();
    // The abstract entity below "Library"; after the shelves.
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);

    static void setSharedLibraryMerger(SharedLibraryMerger merger);

    // Fixed answers of a friend's library in the source list. Its name is
    // the stored one, not the fixed name of the user's own library.
    QString name() const override { return QUShelf::name(); }  // NOLINT(bugprone-parent-virtual-call): skips on purpose
    bool canBeCollapsed() const override { return true; }
    bool drawAsHeader() const override { return false; }
    qsizetype itemCountForDisplay() override { return 0; }

    // The items the friend owns (their root shelf is the friend).
    QList<ManagedObject*> ownedMedia() const;
    // An empty list deletes every item the friend owns; items are not
    // moved from one owner to another.
    void setOwnedMedia(const QList<ManagedObject*>& media);

    // Forgets the merged library: the friend owns no items any more and
    // every child shelf but the built-in single-type shelves is deleted.
    // Not saved.
    void removeSharedLibrary();
    // removeSharedLibrary(), and the built-in single-type shelves as well:
    // for a friend shelf that is itself going away, so that nothing is
    // left pointing at it. Not saved.
    void removeEverythingOwned();
    // removeSharedLibrary(), then a save.
    virtual void abortMergeDatabase();
    // Starts merging; a dump that arrives while a merge runs is ignored.
    void mergeDatabaseWithReadOnlySharedLibraryData(const QByteArray& dump);
    virtual QString mergeDatabaseStatusMessage() const { return QString(); }
    bool isMerging() const { return merging_; }

protected:
    // Every shelf the friend owns but itself, those shown right now, in
    // the order of shelves.
    std::unique_ptr<ArrayController> makeChildrenShelvesArrayController() override;
    // A merge changes many objects at once: the shelf listens again, and
    // drops what it cached, once the merge is over.
    bool ignoresChangeNotifications() const override { return merging_; }

private:
    QList<ManagedObject*> ownedObjects(const QString& entityName) const;

    bool merging_ = false;
};
