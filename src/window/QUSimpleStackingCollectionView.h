#pragma once

#include "BKRubberBandSelection.h"
#include "SortDescriptor.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

class ArrayController;
class ManagedObject;
class QScrollArea;

// A list of small item views, one per object, stacked top to bottom in
// one or more equal columns (as many as the prototype width allows) inside
// a scroll area; each item view may have its own height. It keeps the
// views of objects that are still shown when the collection changes, so
// an edit to one does not rebuild the rest nor lose the scroll position,
// sizes itself to its content and shows the vertical scroll bar only when
// the content is taller than the visible area. Items are selected by
// click or rubber band; a click on a control inside an item reaches the
// control.
//
// The objects come from an array controller's arranged objects, sorted by
// the integer attribute "order"; subclasses say otherwise. Main thread only.
class QUSimpleStackingCollectionView : public QWidget, public BKRubberBandSelectingView {
    Q_OBJECT

public:
    static inline const QString QUSimpleStackingCollectionViewItemOrderAttributeKey = QStringLiteral("order");
    static const QList<SortDescriptor>& sortDescriptorsForOrderProperty();
    // Item views alternate their backgrounds by this.
    static bool orderIsEven(const ManagedObject* object);

    // Makes the item view of one object (its parent is the stacking view).
    using ItemViewFactory = std::function<QWidget*(ManagedObject* object, QWidget* parent)>;
    // The common row: a bold title over a smaller detail line (none when
    // empty), named by its title for screen readers; the labels let every
    // click through to the row.
    static QWidget* makeTitledRow(QWidget* parent, const QString& title, const QString& detail, bool boldTitle);

    explicit QUSimpleStackingCollectionView(QWidget* parent = nullptr);
    ~QUSimpleStackingCollectionView() override;

    // Puts the view inside `scrollArea` (as its widget).
    void placeInScrollArea(QScrollArea* scrollArea);
    QScrollArea* enclosingScrollArea() const;

    ArrayController* controller() const;
    void setController(ArrayController* controller);

    // The prototype: what makes an item view, and its size (its width is
    // the narrowest column, its height the first height of an item).
    void setItemPrototype(ItemViewFactory factory, QSize prototypeSize);
    QSize prototypeSize() const { return prototypeSize_; }

    // ---- What subclasses may change ------------------------------------
    // The objects to show, in order. Base: the controller's arranged
    // objects sorted by sortDescriptors().
    virtual QList<ManagedObject*> sortedManagedObjectsToInspect() const;
    virtual QList<SortDescriptor> sortDescriptors() const { return sortDescriptorsForOrderProperty(); }
    // Column width for the visible size and the number of items; 0 lays
    // out no column. Base: StackingLayout::columnWidth.
    virtual int columnWidthForSize(QSize size, qsizetype itemCount) const;
    // Where the columns begin. Base: the top.
    virtual int topOfColumnsWithWidth(int width) const;

    // ---- The items -----------------------------------------------------
    QList<ManagedObject*> representedObjects() const { return objects_; }
    QList<QWidget*> itemViews() const { return views_; }
    QWidget* itemViewForObject(const ManagedObject* object) const;

    // Reads the objects again: at once when the view can be seen,
    // otherwise it drops its items and reads them when it next shows.
    void resetCollectionViewItems();
    bool needsToReloadValue() const { return needsReload_; }

    // BKRubberBandSelectingView
    QList<qsizetype> selectionIndexes() const override { return selection_; }
    void setSelectionIndexes(const QList<qsizetype>& indexes) override;
    QList<qsizetype> indexesOfItemsInsideOfRect(const QRectF& rect) const override;

signals:
    void selectionIndexesChanged();
    // A double click on an item.
    void itemDoubleClicked(qsizetype index);
    // The items were replaced or re-stacked.
    void itemsChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    // Marks the selected items (a property "selected" on each item view,
    // and a repaint); subclasses may do more.
    virtual void updateItemSelection();

private:
    void reloadValue();
    void stack();
    void scheduleStack();
    int itemIndexAt(const QPoint& point) const;
    int viewportWidth(bool withScrollBar) const;
    int viewportHeight() const;

    QPointer<ArrayController> controller_;
    QList<QMetaObject::Connection> controllerConnections_;
    QPointer<QScrollArea> scrollArea_;
    // The scroll area's viewport, watched for resizes. Kept apart so the
    // filter never reads the scroll area while it is being destroyed (its
    // viewport still sends events then, and it is no scroll area any more).
    QPointer<QObject> viewport_;
    ItemViewFactory factory_;
    QSize prototypeSize_{200, 40};
    QList<ManagedObject*> objects_;
    QList<QWidget*> views_;
    QList<qsizetype> selection_;
    BKRubberBandTracker* tracker_ = nullptr;
    bool needsReload_ = true;
    bool stackScheduled_ = false;
    int insideStack_ = 0;
    int insideReload_ = 0;
};
