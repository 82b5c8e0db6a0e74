#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

class ManagedObject;
class QUCoverView;

// The bookshelf as assistive technology sees it: a list whose children are
// the covers in view, each named by its item's title, with its rectangle
// on screen and its selected and focused states; pressing a cover selects
// it as a click does. Screen readers, AT-SPI clients and tests read the
// shelf through it alike.
class QUCoverViewAccessible : public QAccessibleWidget {
public:
    explicit QUCoverViewAccessible(QUCoverView* view);
    ~QUCoverViewAccessible() override;

    // Makes Qt answer every QUCoverView with this interface; once per process.
    static void installFactory();

    QUCoverView* view() const;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QString text(QAccessible::Text kind) const override;

private:
    QAccessibleInterface* coverInterface(qsizetype coverIndex) const;

    mutable QHash<const ManagedObject*, QAccessible::Id> covers_;
};
