#pragma once

#include "ArrayController.h"
#include "MediaSearchIndex.h"

#include <QPointer>

// The controller of the items the window shows: the table, the bookshelf,
// the covers header and the search field share it. Items sort through
// their "...ForSorting" keys, and edits through the selection go through
// the items' undoable setters. When the search field's index answers for
// the filter, the index filters instead of the predicate (same answers,
// without reading every item at every keystroke).
class QUMediaArrayController : public ArrayController {
    Q_OBJECT

public:
    explicit QUMediaArrayController(QObject* parent = nullptr);

    // True only while setContent runs, so that an observer can tell the
    // content being swapped from a change the user made.
    bool isSettingContent() const { return settingContent_; }
    void setContent(const QList<ManagedObject*>& objects) override;

    // The key of the first sort descriptor, "title" without any.
    QString firstSortDescriptorKey() const;

    // A key path "selection.<path>" sets <path> on every selected item (a
    // snapshot of the selection): on the object the path leads to, through
    // its undoable setter where it has one, otherwise on the item along
    // the whole path. Without a selection nothing happens.
    bool setValueForKeyPath(const QVariant& value, const QString& keyPath) override;

    MediaSearchIndex* searchIndex() const { return searchIndex_; }
    // A search typed while the index is still being read keeps the rows
    // shown, rather than test every item on the GUI thread; they are
    // filtered when the index answers it.
    void setSearchIndex(MediaSearchIndex* index);

    QList<ManagedObject*> arrangeObjects(const QList<ManagedObject*>& objects) const override;
    // A new filter keeps the order: the items shown stay in their order and
    // only those that join are sorted and merged in.
    void setFilterPredicate(const Predicate& predicate) override;

protected:
    QList<SortDescriptor> arrangingSortDescriptorsFor(const QList<SortDescriptor>& descriptors) const override;

private:
    bool settingContent_ = false;
    QPointer<MediaSearchIndex> searchIndex_;
    bool filterChanging_ = false;
};
