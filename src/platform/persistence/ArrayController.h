#pragma once

#include "Error.h"
#include "ManagedObjectContext.h"
#include "Predicate.h"
#include "SortDescriptor.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <array>
#include <optional>
#include <vector>

class ManagedObject;
struct ObjectChanges;

// The objects a view shows: a content (from a fetch, a to-many
// relationship or given outright), filtered by a predicate and ordered by
// sort descriptors into the arranged objects, with a selection among them.
// With a context it follows the context's objects-did-change signal:
// deleted objects leave at once, fetched content takes in inserted objects
// that match and lets go of changed ones that no longer do, relationship
// content is read again, and (when asked to rearrange automatically) a
// change to a value that filters or orders an object rearranges.
//
// Views follow the arranged objects through row signals, each an
// about-to/done pair around one step so that an item model can wrap it in
// its begin/end calls: rows inserted, removed and moved, rows whose object
// changed, a layout change when the order (or, for a large change of the
// filter, the set) of rows changes at once, and a reset only when the
// content is replaced. A context's changes arrive once per event; an
// inserted or edited object is placed by a binary search on the sort
// descriptors, so one saved object costs one insert, not a re-sort.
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
    // The content fetch() would find, taken from `candidates` instead of
    // the store: those of them that the entity and the fetch predicate
    // hold for, in their order. Changes are followed as after fetch(). The
    // caller vouches that the candidates hold every object the fetch would
    // find.
    void fetchAmong(const QList<ManagedObject*>& candidates);

    // Content that is the to-many relationship `key` of `owner`.
    void setContentRelationship(ManagedObject* owner, const QString& key);
    // Content given outright.
    virtual void setContent(const QList<ManagedObject*>& objects);
    QList<ManagedObject*> content() const { return content_; }

    const Predicate& filterPredicate() const { return filterPredicate_; }
    virtual void setFilterPredicate(const Predicate& predicate);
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

    // A copy (cheap, shared until changed), so that walking it stays safe
    // while the walk changes what is arranged.
    QList<ManagedObject*> arrangedObjects() const { return arranged_; }
    qsizetype arrangedCount() const { return arranged_.size(); }
    // The object at `row`, nullptr outside the arranged objects.
    ManagedObject* arrangedObjectAt(qsizetype row) const
    {
        return row >= 0 && row < arranged_.size() ? arranged_.at(row) : nullptr;
    }
    // The row of `object` among the arranged objects, -1 when not shown.
    qsizetype indexOfArrangedObject(const ManagedObject* object) const;
    // Filters and sorts; an override point for controllers that arrange
    // differently. The controller hands it the whole content when it
    // rearranges everything and, when one event changes the content or
    // moves objects, just the objects to place (perhaps none).
    virtual QList<ManagedObject*> arrangeObjects(const QList<ManagedObject*>& objects) const;
    // The order the arranged objects are kept in: the sort descriptors as
    // `sortDescriptors` rewrites them (themselves unless overridden, say
    // to sort on other keys). Asked once per change of the descriptors.
    const QList<SortDescriptor>& arrangingSortDescriptors() const { return arrangingDescriptors_; }
    void rearrangeObjects();
    // Rearranges once after the current event, however often it is asked
    // to within the event: an edit made while a view is still handling it
    // reorders the rows only once the view is done.
    void rearrangeObjectsAfterCurrentEvent();

    // Adds an object to the content (clearing the filter first when asked
    // to) and selects it when asked to; removing takes it out of the content.
    void addObject(ManagedObject* object);
    void removeObject(ManagedObject* object);
    // The same for many objects at once: the views are told of the new
    // arrangement in a few steps (see applyArrangement), not a row each.
    void addObjects(const QList<ManagedObject*>& objects);
    void removeObjects(const QList<ManagedObject*>& objects);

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

    // Sets a value through the controller. A key path beginning with
    // "selection." sets the rest of the path on every selected object (a
    // snapshot of the selection taken first); nothing happens without a
    // selection. Other key paths name nothing settable here: false, logged.
    virtual bool setValueForKeyPath(const QVariant& value, const QString& keyPath);
    static const QString SelectionKeyPathPrefix;

signals:
    void contentChanged();
    // A selected object's values changed (the selection itself did not):
    // once per change announcement of the context, after its row signals,
    // however many of the selected objects changed. What shows the
    // selection follows this rather than every changed row.
    void selectedObjectsChanged();
    // After every step that changed the arranged objects, once per step.
    void arrangedObjectsChanged();
    void selectionChanged();

    // Row steps. Rows are indexes into the arranged objects; `last` is
    // inclusive. A move takes rows first..last out and puts them back so
    // that the first of them ends at row `destination` of the list after
    // the move.
    void rowsAboutToBeInserted(qsizetype first, qsizetype last);
    void rowsInserted(qsizetype first, qsizetype last);
    void rowsAboutToBeRemoved(qsizetype first, qsizetype last);
    void rowsRemoved(qsizetype first, qsizetype last);
    void rowsAboutToBeMoved(qsizetype first, qsizetype last, qsizetype destination);
    void rowsMoved(qsizetype first, qsizetype last, qsizetype destination);
    // The objects of these rows changed (rows stay where they are).
    void rowsChanged(qsizetype first, qsizetype last);
    // The rows are reordered at once (a new sort, several moves in one
    // event); after a large filter change rows may also have come or
    // gone. Follow the objects, not the row numbers.
    void layoutAboutToBeChanged();
    void layoutChanged();
    // The content was replaced: every row is new.
    void arrangedObjectsAboutToBeReset();
    void arrangedObjectsReset();

protected:
    // Reads the rows of the faults among `objects` with a few queries, when
    // they are many and about to be sorted or compared: a fault fired on
    // its own costs a query, and a large import lets go of every item it
    // made.
    void fireFaultsTogether(const QList<ManagedObject*>& objects) const;
    // The rewrite of the sort descriptors used for ordering; see
    // arrangingSortDescriptors().
    virtual QList<SortDescriptor> arrangingSortDescriptorsFor(const QList<SortDescriptor>& descriptors) const;
    // Asks arrangingSortDescriptorsFor again; for a subclass whose rewrite
    // depends on more than the descriptors, or that must call it from its
    // constructor.
    void updateArrangingSortDescriptors();

private:
    void objectsDidChange(const ObjectChanges& changes);
    bool belongsToFetch(const ManagedObject* object) const;
    bool throughRelationships() const;
    void replaceContent(const QList<ManagedObject*>& objects);
    void setContentList(const QList<ManagedObject*>& objects);
    void applySelection(const QList<ManagedObject*>& objects, qsizetype fallbackIndex = 0);

    // The arrangement steps, each with its signals.
    bool applyArrangement(const QList<ManagedObject*>& arranged);
    void insertRow(qsizetype row, ManagedObject* object);
    void removeRows(qsizetype first, qsizetype last);
    void removeShownObjects(const QList<ManagedObject*>& objects);
    void moveRow(qsizetype from, qsizetype to);
    void emitRowsChanged(const QList<ManagedObject*>& objects);
    // Where `object` goes by the arranging descriptors: after its equals,
    // counted as if row `skip` (>= 0) were not there.
    qsizetype insertionRow(const ManagedObject* object, qsizetype skip = -1) const;
    // Places `newcomers` among the arranged objects where insertionRow()
    // would put each, one after the other, in one pass over the rows
    // behind them; the views are told as a few runs of inserted rows, or
    // as one layout change. False when there were none.
    bool mergeIntoArranged(QList<ManagedObject*> newcomers);
    // The arranging key paths' values of one object, as a merge reads
    // them. A merge compares each newcomer with a few dozen shown objects,
    // scattered over the heap like their values: where the first key is a
    // text compared plainly, its head (ValueComparison::codePointHead)
    // beside the values tells most comparisons without reaching the texts,
    // and the text beside them the rest without reaching the values.
    struct MergedValues {
        std::array<quint64, 4> head{0, 0, 0, 0};
        bool headed = false;
        QString text;
        QVariantList values;
    };
    MergedValues mergedValues(QVariantList values) const;
    // Orders two objects' merged values as SortDescriptor::compare() orders
    // the objects.
    int compareMerged(const MergedValues& a, const MergedValues& b) const;
    // A shown object's merged values, as a merge last read them (see
    // mergedValues_).
    const MergedValues& mergedValuesOf(const ManagedObject* object) const;
    void forgetMergedValues(const QList<ManagedObject*>& objects);
    // Forgets every merged value. After a large import they are a hundred
    // thousand lists of values, whose freeing would hold up the user's next
    // step (the first letter typed): so many go on a worker thread.
    void dropMergedValues();
    bool isInPlace(qsizetype row) const;
    // Rows of the given objects (-1 for those not shown).
    QList<qsizetype> rowsOf(const QList<ManagedObject*>& objects) const;
    // The row of `object` found by a binary search on the arranging sort
    // descriptors; -1 when that finds it nowhere (not shown, out of place
    // after a change of its values, or no descriptors to search by).
    qsizetype searchedRowOf(const ManagedObject* object) const;
    bool anySelectedAmong(const QList<ManagedObject*>& objects) const;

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
    QList<SortDescriptor> arrangingDescriptors_;
    QList<ManagedObject*> arranged_;
    // What merges read of the shown objects' arranging values, for the
    // next merge: a large import merges slice after slice into rows whose
    // items it has turned back into faults, and reading a fault's value
    // reads its row from the file again. An object's entry goes when it
    // changes or leaves; all go with the descriptors, a new content or a
    // full sort, and once a change adds nothing, so that they last through
    // a run of insertions and no longer. Not kept while a key path goes
    // through relationships, whose values change with other objects.
    mutable QHash<const ManagedObject*, MergedValues> mergedValues_;
    // The last full sort of the content, kept so that the first descriptor
    // reversed alone (a second click on a column's header) turns the rows
    // around without reading a value. Good while the content, the filter,
    // the rows and every value stay as they were.
    struct LastSort {
        QList<ManagedObject*> content;
        QList<ManagedObject*> arranged;
        Predicate filter;
        QList<SortDescriptor> descriptors;
        std::vector<qsizetype> runStarts;
        quint64 changes = 0;
    };
    mutable std::optional<LastSort> lastSort_;
    // Every object in order, as shown when a filter came: taking the
    // filter away shows them so again, as long as nothing they are sorted
    // by changed meanwhile, without reading their values again (after a
    // large import those are in the store, one read each).
    struct Unfiltered {
        QList<ManagedObject*> content;
        QList<ManagedObject*> arranged;
        QList<SortDescriptor> descriptors;
        quint64 changes = 0;
    };
    std::optional<Unfiltered> unfiltered_;
    std::optional<QList<ManagedObject*>> takeUnfilteredArrangement();
    // Counts the context's change notifications.
    quint64 objectChanges_ = 0;
    bool turnAroundLastSort();
    QList<ManagedObject*> selected_;
    bool automaticallyRearranges_ = false;
    bool clearsFilterOnInsertion_ = true;
    bool avoidsEmptySelection_ = true;
    bool selectsInsertedObjects_ = true;
    quint64 rearrangeHook_ = 0;
};
