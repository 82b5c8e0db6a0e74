#pragma once

#include "QUShelf.h"

#include <QMetaObject>

class Error;
struct ObjectChanges;

inline const QString QUSmartShelfEntityName = QStringLiteral("SmartShelf");
inline const QString QUSmartShelfPredicateStringAttributeKey = QStringLiteral("predicateString");
inline const QString QUSmartShelfMediaPredicateKey = QStringLiteral("mediaPredicate");

// A saved query: every item of its root shelf (and, in the user's own
// library, every mirrored music-player item) that satisfies the stored
// predicate. The predicate is stored as the text of its keyed archive;
// membership is tested again item by item when items change.
class QUSmartShelf : public QUShelf {
public:
    QUSmartShelf();
    ~QUSmartShelf() override;

    static QString classEntityName() { return QUSmartShelfEntityName; }
    static QString superentityName() { return QUShelfEntityName; }
    static LibraryModel::EntityClass entityClass();
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);

    bool isDeletableByUser() const override { return true; }

    // The archive text; empty for no predicate.
    QString predicateString() const;
    void setPredicateString(const QString& text);

    // The null predicate (every item) when the text is empty; a predicate
    // that no item satisfies when the text cannot be read, which is logged
    // and left as it is.
    Predicate mediaPredicate() const;
    bool hasReadableMediaPredicate() const;
    // Archives and stores the predicate and names the undo step. False
    // (with `error`) for a predicate the archive cannot hold; nothing is
    // stored then.
    bool setMediaPredicate(const Predicate& predicate, Error* error = nullptr);

    // The base record plus "name" and "mediaPredicate" (the predicate).
    QVariantMap attributeDictionary() const override;
    // A new smart shelf in the same root shelf with the same name and
    // query, not saved.
    QUSmartShelf* copy() const;

    // How many times re-evaluation asked the controller to arrange again.
    quint64 rearrangementCount() const { return rearrangements_; }

protected:
    std::unique_ptr<ArrayController> makeMediaArrayController() override;
    void tearDownControllers() override;

private:
    void objectsDidChange(const ObjectChanges& changes);
    bool qualifies(const ManagedObject* object, const Predicate& fetch, const Predicate& filter) const;
    void rearrange();
    // The fetch over the shelf's root shelf, and over the music-player
    // header's items as well when there is one.
    Predicate fetchPredicateWithMusicPlayerHeader(const ManagedObject* header) const;
    // Fetches again when the header the shelf waits for has just been
    // made; true when it did.
    bool followNewMusicPlayerHeader(const ObjectChanges& changes);

    struct ParsedPredicate {
        QString text;
        Predicate predicate;
        bool readable = true;
    };
    const ParsedPredicate& parsed() const;

    mutable std::optional<ParsedPredicate> parsed_;
    QMetaObject::Connection contextConnection_;
    ManagedObject::ObserverId predicateObserver_ = 0;
    quint64 rearrangements_ = 0;
    bool waitsForMusicPlayerHeader_ = false;
};
