#pragma once

#include "ArrayController.h"

// The controller of the items the window shows: the table, the bookshelf,
// the covers header and the search field share it. Items sort through
// their "...ForSorting" keys, and edits through the selection go through
// the items' undoable setters.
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

protected:
    QList<SortDescriptor> arrangingSortDescriptorsFor(const QList<SortDescriptor>& descriptors) const override;

private:
    bool settingContent_ = false;
};
