#pragma once

#include "Error.h"
#include "Predicate.h"
#include "SortDescriptor.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class ManagedObject;
class ManagedObjectContext;
struct ObjectChanges;

// The objects a view shows: a content (from a fetch, a to-many
// relationship or given outright), filtered by a predicate and ordered by
// sort descriptors into the arranged objects, with a selection among them.
// With a context it follows the context's objects-did-change signal:
// deleted objects leave at once, fetched content takes in inserted objects
// that match and lets go of changed ones that no longer do, relationship
// content is read again, and (when asked to rearrange automatically) a
// change to a value that filters or orders an object rearranges.
// Main thread only, like the context.
class ArrayController : public QObject {
    Q_OBJECT

public:
    explicit ArrayController(QObject* parent = nullptr);
    ~ArrayController() override;

    ManagedObjectContext* managedObjectContext() const { return context_; }
    void setManagedObjectContext(ManagedObjectContext* context);

    // Content from a fetch of the entity (sub-entities included unless
    // said otherwise) that satisfies the fetch predicate.
    const QString& entityName() const { return entityName_; }
    void setEntityName(const QString& name) { entityName_ = name; }
    bool includesSubentities() const { return includesSubentities_; }
    void setIncludesSubentities(bool include) { includesSubentities_ = include; }
    const Predicate& fetchPredicate() const { return fetchPredicate_; }
    void setFetchPredicate(const Predicate& predicate) { fetchPredicate_ = predicate; }
    // Fetches the content now; false with `error` set when the fetch fails
    // (the content is then left as it was).
    bool fetch(Error* error = nullptr);

    // Content that is the to-many relationship `key` of `owner`.
    void setContentRelationship(ManagedObject* owner, const QString& key);
    // Content given outright.
    void setContent(const QList<ManagedObject*>& objects);
    QList<ManagedObject*> content() const { return content_; }

    const Predicate& filterPredicate() const { return filterPredicate_; }
    void setFilterPredicate(const Predicate& predicate);
    const QList<SortDescriptor>& sortDescriptors() const { return sortDescriptors_; }
    void setSortDescriptors(const QList<SortDescriptor>& descriptors);

    bool automaticallyRearrangesObjects() const { return automaticallyRearranges_; }
    void setAutomaticallyRearrangesObjects(bool rearrange) { automaticallyRearranges_ = rearrange; }
    bool clearsFilterPredicateOnInsertion() const { return clearsFilterOnInsertion_; }
    void setClearsFilterPredicateOnInsertion(bool clears) { clearsFilterOnInsertion_ = clears; }
    bool avoidsEmptySelection() const { return avoidsEmptySelection_; }
    void setAvoidsEmptySelection(bool avoids) { avoidsEmptySelection_ = avoids; }
    bool selectsInsertedObjects() const { return selectsInsertedObjects_; }
    void setSelectsInsertedObjects(bool selects) { selectsInsertedObjects_ = selects; }

    QList<ManagedObject*> arrangedObjects() const { return arranged_; }
    // Filters and sorts; an override point for controllers that arrange
    // differently (their own sort keys, say).
    virtual QList<ManagedObject*> arrangeObjects(const QList<ManagedObject*>& objects) const;
    void rearrangeObjects();
    // Rearranges once after the current event, however often it is asked
    // to within the event: an edit made while a view is still handling it
    // reorders the rows only once the view is done.
    void rearrangeObjectsAfterCurrentEvent();

    // Adds an object to the content (clearing the filter first when asked
    // to) and selects it when asked to; removing takes it out of the content.
    void addObject(ManagedObject* object);
    void removeObject(ManagedObject* object);

    // The selection, in arranged order; indexes are into the arranged objects.
    QList<ManagedObject*> selectedObjects() const { return selected_; }
    bool setSelectedObjects(const QList<ManagedObject*>& objects);
    QList<qsizetype> selectionIndexes() const;
    bool setSelectionIndexes(const QList<qsizetype>& indexes);
    // The first selected index, or -1 without a selection.
    qsizetype selectionIndex() const;
    bool setSelectionIndex(qsizetype index);
    bool canSelectPrevious() const;
    bool canSelectNext() const;
    void selectPrevious();
    void selectNext();

    // The key paths of the filter predicate and the sort descriptors: the
    // values whose changes can rearrange.
    QStringList rearrangingKeyPaths() const;
    // The key paths whose changes rearrange on their own: the rearranging
    // key paths while the controller rearranges automatically, none
    // otherwise.
    QStringList automaticRearrangementKeyPaths() const;

signals:
    void contentChanged();
    void arrangedObjectsChanged();
    void selectionChanged();

private:
    void objectsDidChange(const ObjectChanges& changes);
    bool belongsToFetch(const ManagedObject* object) const;
    bool needsRearranging(const ObjectChanges& changes) const;
    void replaceContent(const QList<ManagedObject*>& objects);
    void setContentList(const QList<ManagedObject*>& objects);
    void applySelection(const QList<ManagedObject*>& objects, qsizetype fallbackIndex = 0);

    QPointer<ManagedObjectContext> context_;
    QMetaObject::Connection connection_;
    QString entityName_;
    bool includesSubentities_ = true;
    Predicate fetchPredicate_;
    bool fetched_ = false;
    ManagedObject* owner_ = nullptr;
    QString ownerKey_;
    QList<ManagedObject*> content_;
    QSet<ManagedObject*> contentSet_;
    Predicate filterPredicate_;
    QList<SortDescriptor> sortDescriptors_;
    QList<ManagedObject*> arranged_;
    QList<ManagedObject*> selected_;
    bool automaticallyRearranges_ = false;
    bool clearsFilterOnInsertion_ = true;
    bool avoidsEmptySelection_ = true;
    bool selectsInsertedObjects_ = true;
    quint64 rearrangeHook_ = 0;
};
