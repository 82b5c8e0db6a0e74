/*
 * Gives a shelf its items, child shelves, name, icons, item order and table columns, and finds,
 * makes or merges shelves under a root. Subclasses choose the content through the controllers they
 * make; media() and childrenShelves() build these on first request and cache what they arrange. A
 * change in a controller clears the matching cache and tells observers of the key, and a change of
 * a child's items arranges the children again. Turning into a fault removes observers, controllers
 * and caches, and a later request builds them anew.
 */
#include "QUShelf.h"

#include "ArrayController.h"
#include "EntityDescription.h"
#include "Error.h"
#include "FetchRequest.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "ModelLogging.h"
#include "PropertyList.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUBorrowedItemsShelfManagedObject.h"
#include "QUHelpWithSorting.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QURootShelfManagedObject.h"
#include "QUSmartShelf.h"
#include "QUYourShelf.h"
#include "RelationshipDescription.h"
#include "SortDescriptorArchive.h"
#include "UserDefaults.h"
#include "UserInterface.h"
#include "VariantValues.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QPointer>

#include <climits>
#include <stdexcept>

namespace {

// The const is cast away because getters such as media() and childrenShelves() fill caches and so
// are not const. An object of another class makes the reference cast throw std::bad_cast.
QUShelf& shelfOf(const ManagedObject& object)
{
    // Behaviour registered on "Shelf" only ever runs on its own objects.
    return const_cast<QUShelf&>(dynamic_cast<const QUShelf&>(object));
}

QVariant objectList(const QList<ManagedObject*>& objects)
{
    QVariantList list;
    list.reserve(objects.size());
    for (ManagedObject* object : objects)
        list.append(KeyValueCoding::variantForObject(object));
    return list;
}

// Sibling names: case-insensitive with digit runs by value, and never
// equal unless the names are (forced ordering).
int compareShelfNames(const QVariant& a, const QVariant& b)
{
    // An unset name compares as an empty one.
    const QString left = VariantValues::isNil(a) ? QString() : a.toString();
    const QString right = VariantValues::isNil(b) ? QString() : b.toString();
    // "Box 2" and "box 10" are settled here, with 2 before 10. "Box 2" and "box 2" tie once folded
    // and go on to the pass that sees case; what still ties there is ordered by its plain
    // characters.
    if (const int folded = QUHelpWithSorting::compareNumeric(left.toCaseFolded(), right.toCaseFolded()))
        return folded;
    if (const int numeric = QUHelpWithSorting::compareNumeric(left, right))
        return numeric;
    return left.compare(right);
}

// Scripting keys of the items of one medium type.
const QStringList& mediaTypeAppleScriptKeys()
{
    static const QStringList keys = {
        QUBooksForAppleScriptKey,        QUMoviesForAppleScriptKey,
        QUMusicForAppleScriptKey,        QUVideoGamesForAppleScriptKey,
        QUSoftwareForAppleScriptKey,     QUToysForAppleScriptKey,
        QUGadgetsForAppleScriptKey,      QUToolsForAppleScriptKey,
        QUApparelForAppleScriptKey,      QUiTunesAudiobooksForAppleScriptKey,
        QUiTunesAlbumsForAppleScriptKey, QUiTunesMoviesForAppleScriptKey,
        QUiTunesShowsForAppleScriptKey,
    };
    return keys;
}

const QString MediaForAppleScriptKey = QStringLiteral("mediaForAppleScript");
const QString ITunesMediaForAppleScriptKey = QStringLiteral("iTunesMediaForAppleScript");
const QString ShelfShouldBeVisibleRightNowKey = QStringLiteral("shelfShouldBeVisibleRightNow");

}  // namespace

QUShelf::QUShelf() = default;

QUShelf::~QUShelf()
{
    // The destructor does not visit the children. Tearing down expires the token their observers
    // hold, so an observer left on a child no longer reaches the destroyed controller.
    tearDownControllers();
}

LibraryModel::EntityClass QUShelf::entityClass()
{
    return {&QUShelf::defineEntity, &QUShelf::registerBehaviour};
}

EntityDescription& QUShelf::defineShelfEntity(ManagedObjectModel& model, const QString& entityName,
                                              const QString& superentityName, bool isAbstract)
{
    EntityDescription& entity = model.addEntity(entityName);
    entity.setSuperentityName(superentityName);
    entity.setAbstract(isAbstract);
    return entity;
}

EntityDescription* QUShelf::registerFactory(ManagedObjectModel& model, const QString& entityName,
                                            std::function<ManagedObject*()> factory)
{
    EntityDescription* entity = model.entityNamed(entityName);
    // A missing entity is a mistake in the model's setup rather than in the user's data, so it
    // throws instead of being skipped.
    if (!entity)
        throw std::logic_error(("the library model lacks the shelf entity " + entityName).toStdString());
    entity->setFactory(std::move(factory));
    return entity;
}

void QUShelf::defineEntity(ManagedObjectModel& model)
{
    EntityDescription& entity = defineShelfEntity(model, QUShelfEntityName, QUAbstractManagedObjectEntityName);
    entity.addAttribute(QUShelfNameAttributeKey, AttributeDescription::Type::String);
    entity.addAttribute(QUShelfArchivedMediaSortDescriptorsAttributeKey, AttributeDescription::Type::Binary);
    entity.addAttribute(QUShelfArchivedMediumTableColumnsAttributeKey, AttributeDescription::Type::Binary);
    entity.addAttribute(QUShelfForeignUUIDStringAttributeKey, AttributeDescription::Type::String);
    entity.addAttribute(QUShelfMediaTypeAttributeKey, AttributeDescription::Type::String);
    // The root shelf is followed one way only: an inverse on the library
    // would touch the library with every item added to it.
    entity.addRelationship(QUShelfRootShelfRelationshipKey, QUShelfEntityName, false);
    // Both sides of the link between shelves and items are declared here, each naming the other as
    // its inverse, and only if the medium entity is already in the model.
    if (EntityDescription* medium = model.entityNamed(QUMediumEntityName)) {
        entity.addRelationship(QUShelfMediaRelationshipKey, QUMediumEntityName, true)
            .setInverseName(QUMediaShelvesRelationshipKey);
        medium->addRelationship(QUMediaShelvesRelationshipKey, QUShelfEntityName, true)
            .setInverseName(QUShelfMediaRelationshipKey);
        // One way as well. With no inverse to follow, repairDuplicates has to find the items of a
        // root shelf by a fetch.
        medium->addRelationship(QUShelfRootShelfRelationshipKey, QUShelfEntityName, false);
    }
}

void QUShelf::registerBehaviour(ManagedObjectModel& model)
{
    EntityDescription* entity = registerFactory(model, QUShelfEntityName, [] { return new QUShelf; });
    // Reads and writes by key go through name() and setName(), so both routes follow the same
    // rules. A null name reads as no value, an empty one as an empty string.
    entity->addDerivedKey(QUShelfNameAttributeKey, [](const ManagedObject& object) -> QVariant {
        const QString name = shelfOf(object).name();
        return name.isNull() ? QVariant() : QVariant(name);
    });
    entity->setCustomSetter(QUShelfNameAttributeKey, [](ManagedObject& object, const QVariant& value) {
        shelfOf(object).setName(VariantValues::isNil(value) ? QString() : value.toString());
    });
    entity->addDerivedKey(QUShelfNameAndIconAndCountKey,
                          [](const ManagedObject& object) -> QVariant { return shelfOf(object).nameAndIconAndCount(); },
                          {QUShelfNameAttributeKey, QUShelfMediaRelationshipKey});
    entity->addDerivedKey(QUShelfIconKey,
                          [](const ManagedObject& object) -> QVariant {
                              const QImage image = shelfOf(object).icon();
                              return image.isNull() ? QVariant() : QVariant(image);
                          },
                          {QUShelfMediaTypeAttributeKey});
    entity->addDerivedKey(QUShelfItemCountForDisplayKey, [](const ManagedObject& object) -> QVariant {
        // Cast to a fixed 64-bit type, so the variant holds the same type whatever the width of
        // qsizetype.
        return qint64(shelfOf(object).itemCountForDisplay());
    });
    entity->addDerivedKey(ShelfShouldBeVisibleRightNowKey, [](const ManagedObject& object) -> QVariant {
        return shelfOf(object).shelfShouldBeVisibleRightNow();
    });
    entity->addDerivedKey(QUShelfChildrenShelvesKey, [](const ManagedObject& object) -> QVariant {
        // A leaf answers with no value, while a shelf that may have children but has none answers
        // with an empty list.
        const std::optional<QList<QUShelf*>> children = shelfOf(object).childrenShelves();
        if (!children)
            return {};
        return objectList(QList<ManagedObject*>(children->cbegin(), children->cend()));
    });
    entity->addDerivedKey(QUShelfKindPositionForSortingKey, [](const ManagedObject& object) -> QVariant {
        return shelfOf(object).shelfKindPositionForSorting();
    });
    entity->addDerivedKey(
        QUShelfMediaTypePositionForSortingKey,
        [](const ManagedObject& object) -> QVariant { return shelfOf(object).mediaTypePositionForSorting(); },
        {QUShelfMediaTypeAttributeKey});
    entity->addDerivedKey(QUShelfMediumTableColumnsKey,
                          [](const ManagedObject& object) -> QVariant { return shelfOf(object).mediumTableColumns(); },
                          {QUShelfArchivedMediumTableColumnsAttributeKey});
    entity->setCustomSetter(QUShelfMediumTableColumnsKey, [](ManagedObject& object, const QVariant& value) {
        shelfOf(object).setMediumTableColumns(value);
    });
    QStringList scriptingKeys = mediaTypeAppleScriptKeys();
    scriptingKeys << MediaForAppleScriptKey << ITunesMediaForAppleScriptKey;
    // All scripting keys share one handler. Each lambda keeps its own copy of the key, because the
    // handler is passed only the object and mediaForAppleScriptKey needs the key to choose the
    // items.
    for (const QString& key : std::as_const(scriptingKeys)) {
        entity->addDerivedKey(key, [key](const ManagedObject& object) -> QVariant {
            const std::optional<QList<ManagedObject*>> media = shelfOf(object).mediaForAppleScriptKey(key);
            return media ? objectList(*media) : QVariant();
        });
    }
}

quint32 QUShelf::appleScriptClassCode() const
{
    return QUFourCharCode("SHLF");
}

QString QUShelf::name() const
{
    // Has to read the primitive value: the name key is itself answered by this method, so
    // valueForKey would lead straight back here.
    const QVariant value = primitiveValueForKey(QUShelfNameAttributeKey);
    return VariantValues::isNil(value) ? QString() : value.toString();
}

void QUShelf::setName(const QString& name)
{
    // Stores directly for the same reason, as the key's custom setter calls this method. Null
    // clears the name; an empty string is kept as one.
    setStoredValueForKey(name.isNull() ? QVariant() : QVariant(name), QUShelfNameAttributeKey);
}

QString QUShelf::nameAndIconAndCount() const
{
    // In this class the text is the name alone. Null and empty names both show the placeholder.
    const QString shown = name();
    if (shown.isEmpty())
        return LocalizedStrings::localizedString(QStringLiteral("untitled shelf"), QStringLiteral("untitled shelf"));
    return shown;
}

QString QUShelf::mediaType() const
{
    const QVariant value = primitiveValueForKey(QUShelfMediaTypeAttributeKey);
    return VariantValues::isNil(value) ? QString() : value.toString();
}

void QUShelf::setMediaType(const QString& mediaType)
{
    // Unlike the name, an empty type is stored as no value.
    setStoredValueForKey(mediaType.isEmpty() ? QVariant() : QVariant(mediaType), QUShelfMediaTypeAttributeKey);
}

QString QUShelf::foreignUUIDString() const
{
    const QVariant value = primitiveValueForKey(QUShelfForeignUUIDStringAttributeKey);
    return VariantValues::isNil(value) ? QString() : value.toString();
}

QURootShelfManagedObject* QUShelf::rootShelf() const
{
    // For a root shelf this is the shelf itself. A missing root gives null.
    return dynamic_cast<QURootShelfManagedObject*>(toOne(QUShelfRootShelfRelationshipKey));
}

void QUShelf::setRootShelf(QURootShelfManagedObject* rootShelf)
{
    setToOne(rootShelf, QUShelfRootShelfRelationshipKey);
}

bool QUShelf::isInUsersPersonalLibrary() const
{
    // The user's own library is the one object of exactly the entity
    // "Library"; friends are of entities below it.
    const QURootShelfManagedObject* root = rootShelf();
    return root && root->entityName() == QULibraryEntityName;
}

QSet<ManagedObject*> QUShelf::media()
{
    // An engaged but empty cache means that the shelf was asked and has no items, so it is not
    // worked out again. The cache is filled only after the controller is fetched, because
    // installing a controller clears it.
    if (!cachedMedia_) {
        QSet<ManagedObject*> media;
        if (ArrayController* controller = mediaArrayController()) {
            const QList<ManagedObject*> arranged = controller->arrangedObjects();
            media = QSet<ManagedObject*>(arranged.cbegin(), arranged.cend());
        }
        cachedMedia_ = std::move(media);
    }
    return *cachedMedia_;
}

ArrayController* QUShelf::mediaArrayController()
{
    // A deleted shelf, or one outside a context, gets no controller and leaves the flag alone, so
    // a later request can still make one.
    if (!mediaControllerMade_ && !isDeleted() && managedObjectContext()) {
        // Set before the maker runs, so a null result is remembered too and a request made from
        // within the maker does not start a second one.
        mediaControllerMade_ = true;
        if (std::unique_ptr<ArrayController> controller = makeMediaArrayController())
            setMediaArrayController(std::move(controller));
    }
    return mediaArrayController_.get();
}

void QUShelf::setMediaArrayController(std::unique_ptr<ArrayController> controller)
{
    // Marks a controller set from outside as well; otherwise a null set on purpose would be
    // replaced by a made one at the next request.
    mediaControllerMade_ = true;
    mediaArrayController_ = std::move(controller);
    cachedMedia_.reset();
    if (!mediaArrayController_)
        return;
    // The controller is also the connection's context object, so the connection ends with it. The
    // shelf owns the controller, which keeps the captured `this` from outliving the shelf.
    QObject::connect(mediaArrayController_.get(), &ArrayController::arrangedObjectsChanged, mediaArrayController_.get(),
                     [this] {
                         // A shelf that is deleted, is a fault or ignores change notifications
                         // announces nothing.
                         if (!isDeleted() && !isFault() && !ignoresChangeNotifications())
                             flushMedia();
                     });
}

std::optional<QList<QUShelf*>> QUShelf::childrenShelves()
{
    // No value means that the shelf cannot have children; an empty list means that it has none
    // just now.
    if (isLeaf())
        return std::nullopt;
    if (!cachedChildren_) {
        QList<QUShelf*> children;
        if (ArrayController* controller = childrenShelvesArrayController()) {
            for (ManagedObject* object : controller->arrangedObjects()) {
                // Keeps the controller's order and passes over objects that are not shelves.
                if (auto* shelf = dynamic_cast<QUShelf*>(object))
                    children.append(shelf);
            }
        }
        cachedChildren_ = std::move(children);
    }
    return *cachedChildren_;
}

qsizetype QUShelf::childrenCount()
{
    const std::optional<QList<QUShelf*>> children = childrenShelves();
    // A leaf counts as zero.
    return children ? children->size() : 0;
}

ArrayController* QUShelf::childrenShelvesArrayController()
{
    if (!childrenControllerMade_ && !isDeleted() && managedObjectContext()) {
        // The same once-only rule as for the items: the flag goes up first, and a null result
        // counts as made.
        childrenControllerMade_ = true;
        if (std::unique_ptr<ArrayController> controller = makeChildrenShelvesArrayController())
            setChildrenShelvesArrayController(std::move(controller));
    }
    return childrenShelvesArrayController_.get();
}

void QUShelf::setChildrenShelvesArrayController(std::unique_ptr<ArrayController> controller)
{
    // The order matters. Observers on the old children go while the map still lists them, then a
    // new token turns any callback left from the old controller into a no-op, and only then does
    // the assignment destroy that controller.
    removeChildObservers();
    childrenControllerMade_ = true;
    childrenAlive_ = std::make_shared<bool>(true);
    childrenShelvesArrayController_ = std::move(controller);
    cachedChildren_.reset();
    if (!childrenShelvesArrayController_)
        return;
    ArrayController* children = childrenShelvesArrayController_.get();
    for (ManagedObject* child : children->arrangedObjects())
        child->valueForKey(QUShelfNameAttributeKey);
    QObject::connect(children, &ArrayController::arrangedObjectsChanged, children, [this] {
        if (!isDeleted() && !isFault() && !ignoresChangeNotifications())
            flushChildrenShelves();
    });
    // Whether a child is shown can hang on its items (a type shelf shows
    // while it has some): a change of a child's items arranges again.
    // Children that leave, and all of them when the controller goes, are
    // no longer observed.
    const auto observers = childObservers_;
    // The callbacks below do not use `this` for the bookkeeping. They share the map that is
    // current now, so one that still runs after removeChildObservers has swapped the map changes
    // only the old one. The token is held weakly, so it expires as soon as the shelf replaces it.
    const std::weak_ptr<bool> alive = childrenAlive_;
    // A QPointer turns null when the context is destroyed, and removeChildObserver tests for that.
    QPointer<ManagedObjectContext> context = managedObjectContext();
    auto watch = [children, observers, alive, context] {
        // Goes by content() rather than arrangedObjects(), so that children hidden by the filter
        // are watched too. A type shelf that is hidden for want of items must be able to appear
        // when it gets its first one.
        const QList<ManagedObject*> content = children->content();
        const QSet<ManagedObject*> current(content.cbegin(), content.cend());
        // erase() returns the next position, so the iterator is advanced by hand only for children
        // that stay.
        for (auto it = observers->begin(); it != observers->end();) {
            if (current.contains(it.key())) {
                ++it;
                continue;
            }
            // Comes before the erase, which would make the key and value unusable.
            removeChildObserver(context, it.key(), it.value());
            it = observers->erase(it);
        }
        for (ManagedObject* child : content) {
            // The watch runs at each change of the content; without this test a child that stays
            // would gain another observer every time.
            if (observers->contains(child))
                continue;
            const ManagedObject::ObserverId id =
                child->addObserver(QUShelfMediaRelationshipKey, [children, alive](ManagedObject*, const QString&) {
                    // `children` is a plain pointer, so the token has to be tested before it is
                    // used: a child can outlive the controller.
                    if (!alive.expired())
                        children->rearrangeObjects();
                });
            // The object ID is kept beside the pointer because the child may be gone by the time
            // its observer is removed, and the ID can be looked up without touching the child.
            observers->insert(child, ChildObserver{child->objectID(), id});
        }
    };
    // Covers the children already there; the connection below covers later changes.
    watch();
    QObject::connect(children, &ArrayController::contentChanged, children, watch);
}

// The child pointer is only compared until the context confirms that the recorded ID still belongs
// to the object at that address. A different object that has come to lie there fails the test and
// is left alone.
void QUShelf::removeChildObserver(ManagedObjectContext* context, ManagedObject* child, const ChildObserver& observer)
{
    // Only a child that still lives in the context can be told; one that
    // is gone took its observers with it.
    if (context && context->objectRegisteredForID(observer.objectID) == child)
        child->removeObserver(observer.observer);
}

void QUShelf::removeChildObservers()
{
    ManagedObjectContext* context = managedObjectContext();
    for (auto it = childObservers_->cbegin(); it != childObservers_->cend(); ++it)
        removeChildObserver(context, it.key(), it.value());
    // A new map, so that a controller still around adds nothing to it.
    childObservers_ = std::make_shared<QHash<ManagedObject*, ChildObserver>>();
}

void QUShelf::flushMedia()
{
    // Cleared before the announcement, so an observer that asks for the items at once gets the new
    // ones.
    cachedMedia_.reset();
    didChangeValueForKey(QUShelfMediaRelationshipKey);
}

void QUShelf::flushChildrenShelves()
{
    cachedChildren_.reset();
    didChangeValueForKey(QUShelfChildrenShelvesKey);
}

namespace {

// Pictures are read once; a name without a picture is remembered as null.
QImage bundledIcon(const QString& name, const QString& suffix)
{
    // An empty name gives a null picture without a warning or a cache entry.
    if (name.isEmpty())
        return {};
    static QMutex mutex;
    static QHash<QString, QImage> loaded;
    const QString key = name + suffix;
    // Held through the loading as well, so two threads asking for the same picture do not both
    // read it.
    QMutexLocker lock(&mutex);
    const auto found = loaded.constFind(key);
    if (found != loaded.cend())
        return *found;
    // The name "Library" with the suffix "_sm" is read from ":/shelficons/Library_sm.png".
    QImage image(QStringLiteral(":/shelficons/%1.png").arg(key));
    if (image.isNull())
        qCWarning(lcModel).noquote() << "Shelves: no picture" << key;
    // A null picture is stored too, so the warning above appears once for each missing name.
    loaded.insert(key, image);
    return image;
}

}  // namespace

QImage QUShelf::largeIconForEntityName(const QString& entityName)
{
    return bundledIcon(entityName, QStringLiteral("_lg"));
}

QImage QUShelf::smallIconForEntityName(const QString& entityName)
{
    return bundledIcon(entityName, QStringLiteral("_sm"));
}

bool QUShelf::sourceIconIsSmall()
{
    return UserDefaults::standard().boolForKey(QUSourceIconIsSmallPreferenceName);
}

QImage QUShelf::icon()
{
    // The preference is read at each call, so a changed setting shows the next time an icon is
    // asked for.
    return sourceIconIsSmall() ? smallIcon() : largeIcon();
}

QImage QUShelf::largeIcon() const
{
    return largeIconForEntityName(iconName());
}

QImage QUShelf::smallIcon() const
{
    return smallIconForEntityName(iconName());
}

qsizetype QUShelf::itemCountForDisplay()
{
    // Counted from the controller's rows: the source list asks after every
    // change, and a set of every item each time costs as much as the items.
    if (!cachedMedia_) {
        // Does not fill the item cache, so asking only for the count leaves no set behind.
        if (ArrayController* controller = mediaArrayController())
            return controller->arrangedCount();
    }
    // Reached when the set is already cached, or when there is no controller and media() yields an
    // empty set.
    return media().size();
}

QColor QUShelf::itemCountForDisplayBackgroundColor()
{
    return QColor::fromHsvF(0.6128f, 0.29f, 0.73f, 1.0f);
}

QColor QUShelf::itemCountForDisplayForegroundColor()
{
    return QColor(Qt::white);
}

std::optional<QList<SortDescriptor>> QUShelf::mediaSortDescriptors() const
{
    const QByteArray data = primitiveValueForKey(QUShelfArchivedMediaSortDescriptorsAttributeKey).toByteArray();
    // No value stands for "no order of its own", which a caller can tell from a stored order that
    // is empty.
    if (data.isEmpty())
        return std::nullopt;
    Error error;
    std::optional<QList<SortDescriptor>> descriptors = SortDescriptorArchive::unarchive(data, &error);
    // Unreadable data is logged and then treated like a missing order; the stored bytes are left
    // as they are.
    if (!descriptors)
        qCWarning(lcModel).noquote() << "Shelf" << uuidString()
                                     << "has an unreadable item order:" << error.plainDescription();
    return descriptors;
}

void QUShelf::setMediaSortDescriptors(const std::optional<QList<SortDescriptor>>& descriptors)
{
    // No value removes the stored order.
    if (!descriptors) {
        setStoredValueForKey({}, QUShelfArchivedMediaSortDescriptorsAttributeKey);
        return;
    }
    Error error;
    const std::optional<QByteArray> data = SortDescriptorArchive::archive(*descriptors, &error);
    if (!data) {
        qCWarning(lcModel).noquote() << "Shelf" << uuidString()
                                     << "cannot store the item order:" << error.plainDescription();
        // The order stored before stays in place.
        return;
    }
    setStoredValueForKey(*data, QUShelfArchivedMediaSortDescriptorsAttributeKey);
}

QList<SortDescriptor> QUShelf::fullyQualifiedMediaSortDescriptors() const
{
    // A missing or unreadable order goes in as an empty list, so callers get a list in any case.
    return QUAbstractAmazonAttributesHolderManagedObject::forSortingSuffixedSortDescriptorsFromSortDescriptors(
        mediaSortDescriptors().value_or(QList<SortDescriptor>()));
}

QVariant QUShelf::mediumTableColumns() const
{
    const QVariant stored = primitiveValueForKey(QUShelfArchivedMediumTableColumnsAttributeKey);
    // Nothing stored, empty bytes, unreadable bytes, a null value, an empty list and an empty map
    // all read as no columns, which leaves callers a single case to test.
    if (VariantValues::isNil(stored) || stored.toByteArray().isEmpty())
        return {};
    Error error;
    const std::optional<QVariant> columns = PropertyList::read(stored.toByteArray(), &error);
    if (!columns) {
        qCWarning(lcModel).noquote() << "Shelf" << uuidString()
                                     << "has unreadable table columns:" << error.plainDescription();
        return {};
    }
    const QVariant& value = *columns;
    if (VariantValues::isNil(value))
        return {};
    if (value.metaType().id() == QMetaType::QVariantList && value.toList().isEmpty())
        return {};
    if (value.metaType().id() == QMetaType::QVariantMap && value.toMap().isEmpty())
        return {};
    return value;
}

void QUShelf::setMediumTableColumns(const QVariant& columns)
{
    if (VariantValues::isNil(columns)) {
        setStoredValueForKey({}, QUShelfArchivedMediumTableColumnsAttributeKey);
        return;
    }
    Error error;
    const std::optional<QByteArray> data = PropertyList::writeXml(columns, &error);
    // When writing fails, the columns stored before are kept. An empty list or map can be written,
    // but mediumTableColumns() reads it back as no columns.
    if (!data) {
        qCWarning(lcModel).noquote() << "Shelf" << uuidString()
                                     << "cannot store table columns:" << error.plainDescription();
        return;
    }
    setStoredValueForKey(*data, QUShelfArchivedMediumTableColumnsAttributeKey);
}

QList<SortDescriptor> QUShelf::defaultSortDescriptors()
{
    // Later descriptors decide only ties of the earlier ones. Two smart shelves named "New"
    // without a media type tie on kind, on type and on name, and the UUID settles their order, so
    // it does not change from one sort to the next.
    static const QList<SortDescriptor> descriptors = {
        SortDescriptor(QUShelfKindPositionForSortingKey),
        SortDescriptor(QUShelfMediaTypePositionForSortingKey),
        SortDescriptor(QUShelfNameAttributeKey, true, SortDescriptor::Function(&compareShelfNames)),
        SortDescriptor(QUAbstractManagedObjectUUIDStringAttributeKey),
    };
    return descriptors;
}

int QUShelf::shelfKindPositionForSorting() const
{
    // The place in this list is the sort value: borrowed items 0, the shelves of a single type 1,
    // your shelf 2, smart shelves 3. Inserting an entry moves every kind after it.
    static const QStringList kinds = {
        QUBorrowedItemsShelfEntityName,
        QUAllMediaOfASingleEntityTypeShelfEntityName,
        QUYourShelfEntityName,
        QUSmartShelfEntityName,
    };
    const qsizetype position = kinds.indexOf(entityName());
    // Only exact entity names match, so other kinds, entities derived from the listed ones
    // included, sort last.
    return position < 0 ? INT_MAX : int(position);
}

int QUShelf::mediaTypePositionForSorting() const
{
    const qsizetype position = QUMedia::mediaTypes().indexOf(mediaType());
    // The first media type gives 0. An unset or unknown type gives INT_MAX and sorts after all
    // known ones.
    return position < 0 ? INT_MAX : int(position);
}

Predicate QUShelf::rootShelfEquals(const ManagedObject* root)
{
    return Predicate::comparison(Expression::keyPath(QUShelfRootShelfRelationshipKey),
                                 Expression::constant(KeyValueCoding::variantForObject(root)),
                                 Predicate::Operator::EqualTo);
}

QUShelf* QUShelf::loadOrMakeShelfWithPredicate(const QString& entityName, const Predicate& predicate,
                                               QURootShelfManagedObject* rootShelf)
{
    // The root has to live in a context because both the fetch and a possible insertion use that
    // context.
    if (!rootShelf || !rootShelf->managedObjectContext())
        throw std::invalid_argument("a shelf is found or made only in a root shelf that lives in a context");
    ManagedObjectContext* context = rootShelf->managedObjectContext();
    FetchRequest request(entityName);
    const Predicate inRoot = rootShelfEquals(rootShelf);
    // The caller's predicate narrows the search within this root and cannot widen it to others. A
    // null predicate means any shelf of the entity there.
    request.setPredicate(predicate.isNull() ? inRoot : Predicate::andPredicate({inRoot, predicate}));
    Error error;
    const QList<ManagedObject*> found = context->executeFetchRequest(request, &error);
    if (error)
        presentError(error, context);
    QList<QUShelf*> shelves;
    for (ManagedObject* object : found) {
        // Shelves already deleted are passed over, so a deleted one is neither returned nor
        // merged.
        if (auto* shelf = dynamic_cast<QUShelf*>(object); shelf && !shelf->isDeleted())
            shelves.append(shelf);
    }
    // Only the entity and the root are set on a new shelf. A caller that searched by predicate has
    // to fill in what the predicate asks for, or the next search will not find it.
    if (shelves.isEmpty())
        return newShelfInRootShelf(entityName, rootShelf);
    // The predicate's text is passed along only for the log.
    if (shelves.size() > 1)
        return repairDuplicates(shelves, request.predicate().description());
    return shelves.first();
}

QUShelf* QUShelf::loadOrMakeShelfInRootShelf(const QString& entityName, QURootShelfManagedObject* rootShelf)
{
    return loadOrMakeShelfWithPredicate(entityName, Predicate(), rootShelf);
}

QUShelf* QUShelf::newShelfInRootShelf(const QString& entityName, QURootShelfManagedObject* rootShelf)
{
    if (!rootShelf || !rootShelf->managedObjectContext())
        throw std::invalid_argument("a new shelf needs a root shelf that lives in a context");
    auto* shelf = dynamic_cast<QUShelf*>(rootShelf->managedObjectContext()->insertNewObject(entityName));
    if (!shelf)
        throw std::invalid_argument(("not a shelf entity: " + entityName).toStdString());
    // Without its root the shelf would not be found by loadOrMakeShelfWithPredicate.
    shelf->setRootShelf(rootShelf);
    return shelf;
}

// Merges every later shelf into the first. For each duplicate one pass copies what it holds and a
// second redirects what points to it, and then it is deleted. If the first holds item A and the
// second item B, the first ends up with both. Attributes are not merged: the first shelf's name,
// item order and columns stand. An empty list gives null, and a single shelf comes back untouched.
QUShelf* QUShelf::repairDuplicates(const QList<QUShelf*>& duplicates, const QString& description)
{
    if (duplicates.isEmpty())
        return nullptr;
    QUShelf* keeper = duplicates.first();
    if (duplicates.size() == 1)
        return keeper;
    ManagedObjectContext* context = keeper->managedObjectContext();
    qCWarning(lcModel).noquote() << QStringLiteral("Found %1 shelves of entity %2 with predicate %3 where one belongs; "
                                                   "keeping %4 and merging the others into it")
                                        .arg(duplicates.size())
                                        .arg(keeper->entityName(), description, keeper->uuidString());
    const ManagedObjectModel* model = keeper->entity()->model();
    for (QUShelf* duplicate : duplicates.mid(1)) {
        // A keeper listed twice must not be deleted as its own duplicate.
        if (duplicate == keeper || duplicate->isDeleted())
            continue;
        // What the duplicate holds through relationships with inverses.
        for (const RelationshipDescription* relationship : duplicate->entity()->relationships()) {
            const QString& key = relationship->name();
            // The duplicate may be of another entity, with relationships the keeper does not have.
            if (!keeper->entity()->relationshipNamed(key))
                continue;
            if (relationship->isToMany()) {
                for (ManagedObject* member : duplicate->toMany(key)) {
                    // Leaves out links among the two shelves themselves, which would make the
                    // keeper its own member or tie it to a shelf about to be deleted.
                    if (member != duplicate && member != keeper)
                        keeper->addToMany(member, key);
                }
            } else if (key != QUShelfRootShelfRelationshipKey) {
                // The root shelf is excluded above: a duplicate root has itself or nothing there,
                // and shelves found through loadOrMakeShelfWithPredicate share the keeper's root
                // already.
                ManagedObject* held = duplicate->toOne(key);
                // The keeper's own value wins; the duplicate's only fills a gap.
                if (held && held != duplicate && !keeper->toOne(key))
                    keeper->setToOne(held, key);
            }
        }
        // What points at the duplicate one way only (items and shelves by
        // their root shelf).
        for (const EntityDescription* entity : model->entities()) {
            for (const RelationshipDescription* relationship : entity->toOneRelationships()) {
                // An inherited relationship also turns up at sub-entities, so it is handled only
                // at the entity that declares it. Relationships with an inverse were dealt with in
                // the first pass, and those whose destination does not fit the duplicate cannot
                // point to it.
                if (relationship->entity() != entity || relationship->inverseRelationship()
                    || !duplicate->entity()->isKindOfEntity(relationship->destinationEntity()))
                    continue;
                FetchRequest request(entity->name());
                request.setPredicate(Predicate::comparison(
                    Expression::keyPath(relationship->name()),
                    Expression::constant(KeyValueCoding::variantForObject(duplicate)), Predicate::Operator::EqualTo));
                Error error;
                const QList<ManagedObject*> holders = context->executeFetchRequest(request, &error);
                if (error)
                    qCWarning(lcModel).noquote()
                        << "Could not look for what refers to a duplicate shelf:" << error.plainDescription();
                for (ManagedObject* holder : holders) {
                    // A duplicate root points to itself, and that link may go with it.
                    if (holder != duplicate)
                        holder->setToOne(keeper, relationship->name());
                }
            }
        }
        // Comes last because both passes still read the duplicate and search for links to it.
        context->deleteObject(duplicate);
    }
    return keeper;
}

QUAbstractManagedObject* QUShelf::insertManagedObjectWithAttributeDictionary(const EntityDescription* entity,
                                                                             const QVariantMap& record,
                                                                             LibraryServices* document)
{
    QUAbstractManagedObject* object =
        QUAbstractManagedObject::insertManagedObjectWithAttributeDictionary(entity, record, document);
    auto* shelf = dynamic_cast<QUShelf*>(object);
    // An object that is no shelf, or a document without a library context, ends here with what the
    // base class made: no root is set and nothing is saved by this method.
    if (!shelf || !document || !document->libraryManagedObjectContext())
        return object;
    QULibraryManagedObjectContext* context = document->libraryManagedObjectContext();
    // A root shelf has to be its own root. Any other shelf made from a record goes into the user's
    // library, replacing whatever root it had so far.
    if (auto* root = dynamic_cast<QURootShelfManagedObject*>(shelf))
        shelf->setRootShelf(root);
    else
        shelf->setRootShelf(QULibraryManagedObject::loadOrMakeInManagedObjectContext(context));
    // Saved at once, after the root is set, so the shelf is not stored without one by this save.
    context->processPendingChangesAndSave();
    return object;
}

std::optional<QList<ManagedObject*>> QUShelf::mediaForAppleScriptKey(const QString& key)
{
    const QList<SortDescriptor> order =
        QUAbstractAmazonAttributesHolderManagedObject::forSortingSuffixedSortDescriptorsFromSortDescriptors(
            QUMedia::defaultSortDescriptors());
    // A set has no order of its own, so each list built from it is sorted below.
    const QSet<ManagedObject*> all = media();
    auto ofType = [&](const QString& type) {
        QList<ManagedObject*> items;
        for (ManagedObject* item : all) {
            // An empty type stands for no restriction and takes every item.
            if (type.isEmpty() || item->valueForKey(QStringLiteral("type")).toString() == type)
                items.append(item);
        }
        SortDescriptor::sort(items, order);
        return items;
    };
    if (key == MediaForAppleScriptKey)
        return ofType(QString());
    if (key == ITunesMediaForAppleScriptKey) {
        // Each type is sorted by itself and the lists are joined in this order, so all audiobooks
        // come before the first album, whatever their titles.
        QList<ManagedObject*> items;
        for (const QString& part : {QUiTunesAudiobooksForAppleScriptKey, QUiTunesAlbumsForAppleScriptKey,
                                    QUiTunesMoviesForAppleScriptKey, QUiTunesShowsForAppleScriptKey})
            items += ofType(mediaTypeForAppleScriptKeyName(part));
        return items;
    }
    const QString type = mediaTypeForAppleScriptKeyName(key);
    // An unknown key has to stop here: ofType would take its empty type as no restriction and
    // return every item. No value also differs from the empty list of a known type without items.
    if (type.isEmpty())
        return std::nullopt;
    return ofType(type);
}

ManagedObject* QUShelf::valueInMediaForAppleScriptWithUniqueID(const QString& uniqueID)
{
    ManagedObject* object = managedObjectWithObjectIDString(uniqueID, managedObjectContext());
    // An ID that belongs to something other than an item gives null. Whether the item is on this
    // shelf is not checked.
    return object && object->isKindOfEntity(QUMediumEntityName) ? object : nullptr;
}

void QUShelf::willTurnIntoFault()
{
    // Comes first, while the map still lists the children and the context can be asked for them.
    // The base class follows once the shelf's own state is gone.
    removeChildObservers();
    tearDownControllers();
    QUAbstractManagedObject::willTurnIntoFault();
}

void QUShelf::tearDownControllers()
{
    // Replacing the token expires the weak copies in the children's observers before the
    // controllers they refer to are destroyed.
    childrenAlive_ = std::make_shared<bool>(true);
    mediaArrayController_.reset();
    childrenShelvesArrayController_.reset();
    cachedMedia_.reset();
    cachedChildren_.reset();
    // With the flags down, the next request makes new controllers, so a shelf that is loaded again
    // gets its content back.
    mediaControllerMade_ = false;
    childrenControllerMade_ = false;
}

std::unique_ptr<ArrayController> QUShelf::makeMediaArrayController()
{
    // No controller means no items: media() is then empty and the count zero. Subclasses with
    // content return their own here.
    return nullptr;
}

std::unique_ptr<ArrayController> QUShelf::makeChildrenShelvesArrayController()
{
    // Likewise, a shelf that is no leaf has an empty list of children unless a subclass supplies a
    // controller.
    return nullptr;
}

std::unique_ptr<ArrayController> QUShelf::makeUnfetchedController(const QString& entityName,
                                                                  const Predicate& fetchPredicate) const
{
    // The controller is returned with its context, entity and fetch predicate set but without a
    // fetch, which is left to the caller.
    auto controller = std::make_unique<ArrayController>();
    controller->setManagedObjectContext(managedObjectContext());
    controller->setEntityName(entityName);
    controller->setFetchPredicate(fetchPredicate);
    controller->setAvoidsEmptySelection(false);
    controller->setSelectsInsertedObjects(false);
    // Off until a caller wants it; makeVisibleChildrenController turns it on after its filter and
    // order are in place.
    controller->setAutomaticallyRearrangesObjects(false);
    return controller;
}

std::unique_ptr<ArrayController> QUShelf::makeFetchedController(const QString& entityName,
                                                                const Predicate& fetchPredicate) const
{
    std::unique_ptr<ArrayController> controller = makeUnfetchedController(entityName, fetchPredicate);
    Error error;
    // A failed fetch is reported and the controller is returned all the same, so the result is
    // never null and makeVisibleChildrenController can use it without a test.
    if (!controller->fetch(&error))
        presentError(error);
    return controller;
}

std::unique_ptr<ArrayController> QUShelf::makeVisibleChildrenController(const QString& entityName,
                                                                        const Predicate& fetchPredicate) const
{
    std::unique_ptr<ArrayController> controller = makeFetchedController(entityName, fetchPredicate);
    // Keeps the filter when a shelf is inserted; losing it would bring every hidden child into
    // view.
    controller->setClearsFilterPredicateOnInsertion(false);
    // The key is derived, with no stored attribute behind it, so it filters the fetched objects
    // instead of being part of the fetch predicate. Each child answers through
    // shelfShouldBeVisibleRightNow().
    controller->setFilterPredicate(
        Predicate::compare(ShelfShouldBeVisibleRightNowKey, Predicate::Operator::EqualTo, true));
    controller->setSortDescriptors(defaultSortDescriptors());
    // Lets a child take its place, or drop out, when a value that the order or filter uses
    // changes.
    controller->setAutomaticallyRearrangesObjects(true);
    return controller;
}

void QUShelf::presentError(const Error& error) const
{
    presentError(error, managedObjectContext());
}

void QUShelf::presentError(const Error& error, ManagedObjectContext* context)
{
    // Logged in every case; the alert below needs a library context with a document that has a
    // user interface.
    qCWarning(lcModel).noquote() << "Shelves:" << error.plainDescription();
    // The cast gives null for a null context or one of another class, and the error then stays in
    // the log only.
    auto* library = qobject_cast<QULibraryManagedObjectContext*>(context);
    LibraryServices* document = library ? library->libraryDocument() : nullptr;
    if (document && document->userInterface()) {
        document->userInterface()->alert(UserInterface::AlertStyle::Warning, error.localizedDescription(),
                                         error.localizedRecoverySuggestion(),
                                         {LocalizedStrings::localizedString(QStringLiteral("OK"))});
    }
}
