#pragma once

#include "LibraryModel.h"
#include "Predicate.h"
#include "QUAbstractManagedObject.h"
#include "SortDescriptor.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class ArrayController;
class QURootShelfManagedObject;

inline const QString QUShelfEntityName = QStringLiteral("Shelf");

inline const QString QUShelfNameAttributeKey = QStringLiteral("name");
inline const QString QUShelfArchivedMediaSortDescriptorsAttributeKey = QStringLiteral("archivedMediaSortDescriptors");
inline const QString QUShelfArchivedMediumTableColumnsAttributeKey = QStringLiteral("archivedMediumTableColumns");
inline const QString QUShelfForeignUUIDStringAttributeKey = QStringLiteral("foreignUUIDString");
inline const QString QUShelfMediaTypeAttributeKey = QStringLiteral("mediaType");
inline const QString QUShelfMediaRelationshipKey = QStringLiteral("media");
inline const QString QUShelfRootShelfRelationshipKey = QStringLiteral("rootShelf");
// The item's side of the stored membership; its `rootShelf` has the same
// name as the shelf's.
inline const QString QUMediaShelvesRelationshipKey = QStringLiteral("shelves");

// Derived keys of every shelf.
inline const QString QUShelfNameAndIconAndCountKey = QStringLiteral("nameAndIconAndCount");
inline const QString QUShelfChildrenShelvesKey = QStringLiteral("childrenShelves");
inline const QString QUShelfItemCountForDisplayKey = QStringLiteral("itemCountForDisplay");
inline const QString QUShelfMediaSortDescriptorsKey = QStringLiteral("mediaSortDescriptors");
inline const QString QUShelfMediumTableColumnsKey = QStringLiteral("mediumTableColumns");
inline const QString QUShelfIconKey = QStringLiteral("icon");

// The user's choice of small pictures in the source list.
inline const QString QUSourceIconIsSmallPreferenceName = QStringLiteral("QUSourceIconIsSmallPreference");
// Sibling order: the kind of shelf, then its medium type, as positions.
inline const QString QUShelfKindPositionForSortingKey = QStringLiteral("shelfKindPositionForSorting");
inline const QString QUShelfMediaTypePositionForSortingKey = QStringLiteral("mediaTypePositionForSorting");

// Every node of the source list: a named shelf with the items it shows
// (stored for user shelves, computed by the others through a lazily built
// array controller), its children, the flags that decide how the source
// list treats it, and the find-or-create rules for the built-in shelves.
//
// Class-level operations take the entity they work on where the receiving
// class would decide it; the templates name it by class.
class QUShelf : public QUAbstractManagedObject {
public:
    QUShelf();
    ~QUShelf() override;

    static QString classEntityName() { return QUShelfEntityName; }
    static QString pluralApplescriptContainerObjectiveCAttributeKey()
    {
        return QStringLiteral("shelvesForAppleScript");
    }
    static LibraryModel::EntityClass entityClass();
    // The entity "Shelf", with the item's side of `media` and the item's
    // `rootShelf`.
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);
    // Adds a shelf entity below `superentityName`; used by the subclasses.
    static EntityDescription& defineShelfEntity(ManagedObjectModel& model, const QString& entityName,
                                                const QString& superentityName, bool isAbstract = false);
    // The entity of a shelf class T below T::superentityName(), and T as
    // its class.
    template <class T>
    static void defineSubentity(ManagedObjectModel& model)
    {
        defineShelfEntity(model, T::classEntityName(), T::superentityName());
    }
    template <class T>
    static void registerSubentity(ManagedObjectModel& model)
    {
        registerFactory(model, T::classEntityName(), [] { return new T; });
    }
    template <class T>
    static LibraryModel::EntityClass subentityClass()
    {
        return {&QUShelf::defineSubentity<T>, &QUShelf::registerSubentity<T>};
    }
    static EntityDescription* registerFactory(ManagedObjectModel& model, const QString& entityName,
                                              std::function<ManagedObject*()> factory);

    // How the source list treats the shelf.
    virtual bool isEditable() const { return true; }
    virtual bool isSelectable() const { return true; }
    virtual bool canInsertNewMedia() const { return false; }
    virtual bool canBeCollapsed() const { return false; }
    virtual bool drawAsHeader() const { return false; }
    virtual bool isLeaf() const { return true; }
    virtual bool shelfShouldBeVisibleRightNow() { return true; }
    bool isDeletableByUser() const override { return false; }

    // Scripting identity.
    virtual QString appleScriptClassName() const { return QStringLiteral("shelf"); }
    virtual quint32 appleScriptClassCode() const;

    // The shelf's name: the user's for their shelves, a fixed localized
    // name for the built-in ones.
    virtual QString name() const;
    void setName(const QString& name);
    // What the source list shows: the name, or "untitled shelf".
    QString nameAndIconAndCount() const;
    QString mediaType() const;
    void setMediaType(const QString& mediaType);
    QString foreignUUIDString() const;

    QURootShelfManagedObject* rootShelf() const;
    void setRootShelf(QURootShelfManagedObject* rootShelf);
    // The shelf belongs to the user's own library (not a friend's).
    bool isInUsersPersonalLibrary() const;

    // The items the shelf shows. Computed shelves cache the set until
    // their controller's arranged objects change.
    virtual QSet<ManagedObject*> media();
    // Built on first use; nil for a shelf that computes no items.
    ArrayController* mediaArrayController();
    void setMediaArrayController(std::unique_ptr<ArrayController> controller);
    // Nil (nullopt) for a leaf.
    std::optional<QList<QUShelf*>> childrenShelves();
    qsizetype childrenCount();
    ArrayController* childrenShelvesArrayController();
    void setChildrenShelvesArrayController(std::unique_ptr<ArrayController> controller);
    // Drop the cached items or children, announcing the change.
    void flushMedia();
    void flushChildrenShelves();
    bool hasCachedMedia() const { return cachedMedia_.has_value(); }
    // The media controller was built (or set), even if it is nil.
    bool mediaArrayControllerIsMade() const { return mediaControllerMade_; }

    // The source-list picture: the small or the large one, as the user
    // chose. Headers have none (a null image).
    virtual QImage icon();
    QImage largeIcon() const;
    QImage smallIcon() const;
    // The pictures named after an entity (or a medium type); null when
    // there is none.
    static QImage largeIconForEntityName(const QString& entityName);
    static QImage smallIconForEntityName(const QString& entityName);
    static bool sourceIconIsSmall();

    // The count badge.
    virtual qsizetype itemCountForDisplay();
    virtual QColor itemCountForDisplayBackgroundColor();
    virtual QColor itemCountForDisplayForegroundColor();

    // The item order chosen for the shelf; nil (nullopt) when none is
    // stored or the archive is empty or unreadable.
    std::optional<QList<SortDescriptor>> mediaSortDescriptors() const;
    void setMediaSortDescriptors(const std::optional<QList<SortDescriptor>>& descriptors);
    // The shelf's order rewritten to run on the sorting keys.
    QList<SortDescriptor> fullyQualifiedMediaSortDescriptors() const;
    // The item table's column settings; nil (invalid) when nothing or an
    // empty collection is stored.
    QVariant mediumTableColumns() const;
    void setMediumTableColumns(const QVariant& columns);

    // The order of shelves among siblings.
    static QList<SortDescriptor> defaultSortDescriptors();
    // The position of the shelf's kind among siblings; kinds not listed
    // come after every listed one.
    int shelfKindPositionForSorting() const;
    int mediaTypePositionForSorting() const;

    // Find or create. Looks in the root shelf's context for shelves of
    // `entityName` (sub-entities included) that belong to `rootShelf` and
    // satisfy `predicate`; makes one when there is none. Several found is
    // damage to the stored library: the first is kept, the others give it
    // what they hold and are deleted, and the repair is logged.
    static QUShelf* loadOrMakeShelfWithPredicate(const QString& entityName, const Predicate& predicate,
                                                 QURootShelfManagedObject* rootShelf);
    static QUShelf* loadOrMakeShelfInRootShelf(const QString& entityName, QURootShelfManagedObject* rootShelf);
    template <class T>
    static T* loadOrMakeShelfInRootShelf(QURootShelfManagedObject* rootShelf)
    {
        return dynamic_cast<T*>(loadOrMakeShelfInRootShelf(T::classEntityName(), rootShelf));
    }
    // A new shelf of `entityName` in the root shelf's context, not saved.
    static QUShelf* newShelfInRootShelf(const QString& entityName, QURootShelfManagedObject* rootShelf);
    template <class T>
    static T* newShelfInRootShelf(QURootShelfManagedObject* rootShelf)
    {
        return dynamic_cast<T*>(newShelfInRootShelf(T::classEntityName(), rootShelf));
    }

    // Undo re-insertion: the base insertion, then the root shelf (itself
    // for a root shelf, else the library of the document's context), then
    // a save.
    static QUAbstractManagedObject* insertManagedObjectWithAttributeDictionary(const EntityDescription* entity,
                                                                               const QVariantMap& record,
                                                                               LibraryServices* document);

    // Items of the shelf for a scripting key ("mediaForAppleScript", a
    // medium type's key, "iTunesMediaForAppleScript"), sorted the items'
    // default way; nullopt for a key that names no items.
    std::optional<QList<ManagedObject*>> mediaForAppleScriptKey(const QString& key);
    // The item of the shelf with the object-ID string `uniqueID`.
    ManagedObject* valueInMediaForAppleScriptWithUniqueID(const QString& uniqueID);

    void willTurnIntoFault() override;

    // Several stored shelves where one is expected: keeps the first, moves
    // what the others hold onto it, deletes them. Returns the keeper.
    static QUShelf* repairDuplicates(const QList<QUShelf*>& duplicates, const QString& description);

protected:
    // The controllers of the shelf's kind; nil when it has none.
    virtual std::unique_ptr<ArrayController> makeMediaArrayController();
    virtual std::unique_ptr<ArrayController> makeChildrenShelvesArrayController();
    // A controller over `entityName` objects of the shelf's context that
    // satisfy `fetchPredicate`, fetched once; a fetch error is shown to the
    // user and the controller keeps what it has.
    std::unique_ptr<ArrayController> makeFetchedController(const QString& entityName,
                                                           const Predicate& fetchPredicate) const;
    // The same controller before its fetch, to be filled otherwise.
    std::unique_ptr<ArrayController> makeUnfetchedController(const QString& entityName,
                                                             const Predicate& fetchPredicate) const;
    // A children controller over `entityName` objects that satisfy
    // `fetchPredicate`, listing those shown right now in the order of
    // shelves and following every change.
    std::unique_ptr<ArrayController> makeVisibleChildrenController(const QString& entityName,
                                                                   const Predicate& fetchPredicate) const;
    // Shows an error to the user of the shelf's document, when it has one.
    void presentError(const class Error& error) const;
    static void presentError(const class Error& error, ManagedObjectContext* context);
    // Releases controllers, caches and observations.
    virtual void tearDownControllers();
    // The name the shelf's pictures go by; empty for none.
    virtual QString iconName() const { return drawAsHeader() ? QString() : entityName(); }
    // While true the shelf does not follow its controllers' changes.
    virtual bool ignoresChangeNotifications() const { return false; }

    // `rootShelf` equals `root`, as an equality of key path and object.
    static Predicate rootShelfEquals(const ManagedObject* root);

private:
    // An observer the shelf put on one of its children.
    struct ChildObserver {
        ManagedObjectID objectID;
        ManagedObject::ObserverId observer = 0;
    };
    static void removeChildObserver(ManagedObjectContext* context, ManagedObject* child, const ChildObserver& observer);
    void removeChildObservers();

    std::unique_ptr<ArrayController> mediaArrayController_;
    std::unique_ptr<ArrayController> childrenShelvesArrayController_;
    std::optional<QSet<ManagedObject*>> cachedMedia_;
    std::optional<QList<QUShelf*>> cachedChildren_;
    // Expires when the children controller goes, so that observers left on
    // the children do nothing.
    std::shared_ptr<bool> childrenAlive_ = std::make_shared<bool>(true);
    std::shared_ptr<QHash<ManagedObject*, ChildObserver>> childObservers_ =
        std::make_shared<QHash<ManagedObject*, ChildObserver>>();
    bool mediaControllerMade_ = false;
    bool childrenControllerMade_ = false;
};
