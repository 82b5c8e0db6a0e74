/*
 * Keeps a saved query as text and shows the items that satisfy it. The stored text is parsed by
 * parsed(), which caches the result, and mediaPredicate() hands that predicate to the controller
 * as its filter, while the fetch predicate limits the items to the root shelf.
 * makeMediaArrayController() also starts an observer on the text and a connection to the context's
 * changes, and tearDownControllers() ends both. After a change, objectsDidChange() compares what
 * is shown with what the query says and has the controller arrange again when they disagree.
 */
#include "QUSmartShelf.h"

#include "ArrayController.h"
#include "BKCurrency.h"
#include "BKExtensions.h"
#include "EntityDescription.h"
#include "Error.h"
#include "FetchRequest.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "ModelLogging.h"
#include "ObjectChanges.h"
#include "PredicateArchive.h"
#include "QULibraryManagedObject.h"
#include "QUMedia.h"
#include "QURootShelfManagedObject.h"
#include "QUiTunesShelvesHeaderShelf.h"
#include "UndoManager.h"
#include "VariantValues.h"

#include <QDebug>

namespace {

// Drops the const so that the derived key's reader and the custom setters can share one helper.
// The reference form of dynamic_cast throws std::bad_cast for an object of another class instead
// of giving null.
QUSmartShelf& smartShelfOf(const ManagedObject& object)
{
    return const_cast<QUSmartShelf&>(dynamic_cast<const QUSmartShelf&>(object));
}

}  // namespace

QUSmartShelf::QUSmartShelf() = default;

QUSmartShelf::~QUSmartShelf()
{
    // The connected lambda captures this, so it must not outlive the shelf, even if the controller
    // does. Disconnecting a connection that was never made does nothing.
    QObject::disconnect(contextConnection_);
}

LibraryModel::EntityClass QUSmartShelf::entityClass()
{
    return {&QUSmartShelf::defineEntity, &QUSmartShelf::registerBehaviour};
}

void QUSmartShelf::defineEntity(ManagedObjectModel& model)
{
    EntityDescription& entity = defineShelfEntity(model, classEntityName(), superentityName());
    // Only the text is an attribute of the entity; the predicate itself is a derived key that
    // registerBehaviour() computes from this text.
    entity.addAttribute(QUSmartShelfPredicateStringAttributeKey, AttributeDescription::Type::String);
}

void QUSmartShelf::registerBehaviour(ManagedObjectModel& model)
{
    EntityDescription* entity = registerFactory(model, classEntityName(), [] { return new QUSmartShelf; });
    // The steps the query editor's rows take on plain values: one value a
    // line of a list text, and a price in the local currency.
    KeyValueCoding::registerValueKey(
        QStringLiteral("componentsSeparatedByLinefeed"), [](const QVariant& value) -> QVariant {
            // A value that is not a string gives an invalid variant rather than a converted list.
            if (value.metaType() != QMetaType::fromType<QString>())
                return {};
            QVariantList lines;
            for (const QString& line : BKExtensions::componentsSeparatedByLinefeed(value.toString()))
                lines.append(line);
            return lines;
        });
    KeyValueCoding::registerValueKey(QStringLiteral("valueInLocalCurrency"), [](const QVariant& value) -> QVariant {
        if (value.metaType() != QMetaType::fromType<QString>() || value.toString().isEmpty())
            return {};
        return BKCurrency::valueInLocalCurrency(value.toString());
    });
    // The list at the end names the stored text as the key this value is computed from. A null
    // predicate is read as nil.
    entity->addDerivedKey(QUSmartShelfMediaPredicateKey,
                          [](const ManagedObject& object) -> QVariant {
                              const Predicate predicate = smartShelfOf(object).mediaPredicate();
                              return predicate.isNull() ? QVariant() : QVariant::fromValue(predicate);
                          },
                          {QUSmartShelfPredicateStringAttributeKey});
    entity->setCustomSetter(QUSmartShelfMediaPredicateKey, [](ManagedObject& object, const QVariant& value) {
        Predicate predicate;
        // Nil leaves the predicate null and passes it on to be stored. A value of another type is
        // logged and dropped, so the stored query stays as it was.
        if (!VariantValues::isNil(value)) {
            if (value.metaType() != QMetaType::fromType<Predicate>()) {
                qCWarning(lcModel, "Smart shelf: a media predicate that is no predicate is ignored");
                return;
            }
            predicate = value.value<Predicate>();
        }
        Error error;
        if (!smartShelfOf(object).setMediaPredicate(predicate, &error))
            qCWarning(lcModel).noquote() << "Smart shelf: the predicate cannot be stored:" << error.plainDescription();
    });
    // Nil and empty text end up alike, because setPredicateString() stores empty text as nil.
    entity->setCustomSetter(QUSmartShelfPredicateStringAttributeKey, [](ManagedObject& object, const QVariant& value) {
        smartShelfOf(object).setPredicateString(VariantValues::isNil(value) ? QString() : value.toString());
    });
}

QString QUSmartShelf::predicateString() const
{
    const QVariant value = primitiveValueForKey(QUSmartShelfPredicateStringAttributeKey);
    return VariantValues::isNil(value) ? QString() : value.toString();
}

void QUSmartShelf::setPredicateString(const QString& text)
{
    // Building the string from pointer and size makes a deep copy, so the stored text does not
    // share the caller's buffer. The custom setter for this key calls this method, so the value is
    // written as the stored value and not through the key's setter again.
    setStoredValueForKey(text.isEmpty() ? QVariant() : QVariant(QString(text.constData(), text.size())),
                         QUSmartShelfPredicateStringAttributeKey);
}

const QUSmartShelf::ParsedPredicate& QUSmartShelf::parsed() const
{
    const QString text = predicateString();
    // The cache is checked against the current text at each call, so no setter has to clear it.
    // The returned reference is to the cache itself, and its contents change when a call finds a
    // different text.
    if (parsed_ && parsed_->text == text)
        return *parsed_;
    ParsedPredicate result;
    result.text = text;
    if (!text.isEmpty()) {
        Error error;
        if (std::optional<Predicate> predicate = PredicateArchive::unarchive(text.toUtf8(), &error)) {
            result.predicate = *predicate;
        } else {
            qCWarning(lcModel).noquote() << "Smart shelf" << uuidString()
                                         << "has a query that cannot be read; it shows "
                                         << "nothing until the query is set again:" << error.plainDescription();
            // A null predicate would let every item through, so a query that cannot be read
            // becomes one that nothing satisfies. This result is cached too, so the warning is
            // logged once for a given text and not at each read.
            result.predicate = Predicate::falsePredicate();
            result.readable = false;
        }
    }
    parsed_ = std::move(result);
    return *parsed_;
}

Predicate QUSmartShelf::mediaPredicate() const
{
    return parsed().predicate;
}

bool QUSmartShelf::hasReadableMediaPredicate() const
{
    // True for empty text as well, since having no query is not an error.
    return parsed().readable;
}

bool QUSmartShelf::setMediaPredicate(const Predicate& predicate, Error* error)
{
    // Archived before anything is changed, so a failure leaves the old text in place.
    const std::optional<QByteArray> archive = PredicateArchive::archive(predicate, error);
    if (!archive)
        return false;
    setPredicateString(QString::fromUtf8(*archive));
    if (LibraryServices* document = libraryDocument(); document && document->undoManager())
        document->undoManager()->setActionName(LocalizedStrings::localizedString(QStringLiteral("Smart Shelf Edit")));
    return true;
}

QVariantMap QUSmartShelf::attributeDictionary() const
{
    QVariantMap record = QUShelf::attributeDictionary();
    addToAttributeDictionary(record, {QUShelfNameAttributeKey}, {});
    const Predicate predicate = mediaPredicate();
    // A missing predicate is recorded as a null pointer value, not as an invalid variant.
    record.insert(QUSmartShelfMediaPredicateKey,
                  predicate.isNull() ? QVariant::fromValue(nullptr) : QVariant::fromValue(predicate));
    return record;
}

QUSmartShelf* QUSmartShelf::copy() const
{
    auto* shelf = newShelfInRootShelf<QUSmartShelf>(rootShelf());
    shelf->setName(name());
    // The text is copied first, so it remains if the query cannot be read or if archiving it again
    // fails.
    shelf->setPredicateString(predicateString());
    // Archived again in our own form; a query that cannot be read is kept
    // as text rather than replaced.
    if (hasReadableMediaPredicate())
        shelf->setMediaPredicate(mediaPredicate());
    return shelf;
}

Predicate QUSmartShelf::fetchPredicateWithMusicPlayerHeader(const ManagedObject* header) const
{
    // Without a header only the shelf's own root shelf is covered. With one, an item belongs if it
    // hangs from either of the two.
    const Predicate own = rootShelfEquals(rootShelf());
    return header ? Predicate::orPredicate({own, rootShelfEquals(header)}) : own;
}

std::unique_ptr<ArrayController> QUSmartShelf::makeMediaArrayController()
{
    const ManagedObject* header = nullptr;
    // Reset because the controller can be made again after a teardown, and a header may have
    // appeared since.
    waitsForMusicPlayerHeader_ = false;
    if (isInUsersPersonalLibrary()) {
        // The user's smart shelves also cover the mirrored music-player
        // items, once there is a header that owns them; until then the
        // shelf waits for one to be made.
        FetchRequest request(QUiTunesShelvesHeaderShelfEntityName);
        request.setIncludesSubentities(false);
        QList<ManagedObject*> headers = managedObjectContext()->executeFetchRequest(request);
        // A header that is deleted but still among the results must not be taken as the owner of
        // items; if only such headers remain, the shelf waits for a new one.
        headers.removeIf([](const ManagedObject* object) { return object->isDeleted(); });
        if (!headers.isEmpty())
            header = headers.first();
        else
            waitsForMusicPlayerHeader_ = true;
    }
    std::unique_ptr<ArrayController> controller =
        makeFetchedController(QUMediumEntityName, fetchPredicateWithMusicPlayerHeader(header));
    // The filter is the query itself, so it has to stay in force when items are inserted.
    controller->setClearsFilterPredicateOnInsertion(false);
    controller->setFilterPredicate(mediaPredicate());
    // An edit that moves an item into or out of the shelf places or takes
    // out that item alone: filtering every item of the library again for
    // it costs milliseconds per shelf, and a library has dozens of them.
    controller->setAutomaticallyRearrangesObjects(true);
    ArrayController* raw = controller.get();
    // The observer holds the bare controller pointer, so it has to be removed before the
    // controller goes. By the time it reads mediaPredicate() the text differs from the cached one,
    // which makes parsed() read it anew.
    predicateObserver_ =
        addObserver(QUSmartShelfPredicateStringAttributeKey,
                    [this, raw](ManagedObject*, const QString&) { raw->setFilterPredicate(mediaPredicate()); });
    // The controller is the connection's context object, so Qt also drops the connection when the
    // controller is destroyed.
    contextConnection_ = QObject::connect(managedObjectContext(), &ManagedObjectContext::objectsDidChange, raw,
                                          [this](const ObjectChanges& changes) { objectsDidChange(changes); });
    return controller;
}

void QUSmartShelf::tearDownControllers()
{
    // Both callbacks are stopped before the base class tears down, so neither can reach a
    // controller that is on its way out. The identifier is set back to 0, so a second call finds
    // nothing to remove.
    QObject::disconnect(contextConnection_);
    if (predicateObserver_) {
        removeObserver(predicateObserver_);
        predicateObserver_ = 0;
    }
    QUShelf::tearDownControllers();
}

bool QUSmartShelf::qualifies(const ManagedObject* object, const Predicate& fetch, const Predicate& filter) const
{
    // The cheap tests come first and guard the others: the predicates are evaluated only on live
    // media items.
    return !object->isDeleted() && object->isKindOfEntity(QUMediumEntityName) && fetch.evaluate(object)
        && filter.evaluate(object);
}

void QUSmartShelf::rearrange()
{
    ++rearrangements_;
    if (ArrayController* controller = mediaArrayController())
        controller->rearrangeObjects();
}

bool QUSmartShelf::followNewMusicPlayerHeader(const ObjectChanges& changes)
{
    // The flag is set only in the user's personal library when no header was found, so other
    // shelves leave here at once.
    if (!waitsForMusicPlayerHeader_)
        return false;
    for (ManagedObject* object : changes.inserted) {
        // The entity name has to match exactly, in line with the request in
        // makeMediaArrayController(), which leaves out subentities.
        if (object->isDeleted() || object->entityName() != QUiTunesShelvesHeaderShelfEntityName)
            continue;
        ArrayController* controller = mediaArrayController();
        if (!controller)
            return false;
        // Cleared only once there is a controller to update; without one the shelf goes on
        // waiting. A failed fetch is presented to the user, but the wait is over all the same and
        // the result is still true.
        waitsForMusicPlayerHeader_ = false;
        controller->setFetchPredicate(fetchPredicateWithMusicPlayerHeader(object));
        Error error;
        if (!controller->fetch(&error))
            presentError(error);
        ++rearrangements_;
        return true;
    }
    return false;
}

void QUSmartShelf::objectsDidChange(const ObjectChanges& changes)
{
    // The header check comes last because it may fetch, which only a live shelf should do. When it
    // has fetched, the list is already new and there is nothing left to compare.
    if (isDeleted() || isFault() || followNewMusicPlayerHeader(changes))
        return;
    // Nobody has looked at the shelf's items yet (or the controller has
    // just arranged them again): nothing to compare with.
    if (!hasCachedMedia() || isDeleted() || isFault())
        return;
    ArrayController* controller = mediaArrayController();
    if (!controller)
        return;
    const Predicate& fetch = controller->fetchPredicate();
    const Predicate& filter = controller->filterPredicate();
    // The controller has placed or taken out what changed before this is
    // told; what it still disagrees with the query about is arranged anew.
    if (!changes.inserted.isEmpty() || !changes.updated.isEmpty()) {
        // Taken once as a set, so each changed object costs one hash lookup.
        const QSet<ManagedObject*> shown = media();
        for (const QList<ManagedObject*>* objects : {&changes.inserted, &changes.updated}) {
            for (ManagedObject* object : *objects) {
                if (!object->isKindOfEntity(QUMediumEntityName))
                    continue;
                // A shown item that no longer qualifies gives true != false, and the shelf is
                // arranged again; a hidden item that still fails gives false != false, and the
                // loop goes on. One disagreement is enough, as arranging again covers the whole
                // list.
                if (shown.contains(object) != qualifies(object, fetch, filter)) {
                    rearrange();
                    return;
                }
            }
        }
    }
    // Deleted objects are not tested against the predicates; they matter only if the controller
    // still shows them.
    if (!changes.deleted.isEmpty()) {
        const QSet<ManagedObject*> shown = media();
        for (ManagedObject* object : changes.deleted) {
            if (shown.contains(object)) {
                rearrange();
                return;
            }
        }
    }
}
