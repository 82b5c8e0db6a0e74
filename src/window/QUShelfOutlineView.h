#pragma once

#include <QElapsedTimer>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QTreeView>

class LibraryDocumentShelvesHelper;
class QMenu;
class QUShelf;
class QUStringWithIconAndCountTextFieldCell;

// The source list: the shelves helper's rows with their icons, names and
// count badges. User shelves are renamed in place by a double click (a
// triple click does not start it); Tab or Return after a rename reselects
// the row instead of editing the next. The context menu is the helper's;
// the Delete and Duplicate keys go to the helper. Header rows that appear
// are expanded (friends' headers collapsed) the first time; after that they
// keep the state the user gave them. Only rows that may collapse show a
// disclosure triangle.
class QUShelfOutlineView : public QTreeView {
    Q_OBJECT

public:
    explicit QUShelfOutlineView(QWidget* parent = nullptr);
    ~QUShelfOutlineView() override;

    LibraryDocumentShelvesHelper* shelvesHelper() const;
    // Takes the helper's model and selection.
    void setShelvesHelper(LibraryDocumentShelvesHelper* helper);
    QUStringWithIconAndCountTextFieldCell* cell() const { return cell_; }

    QUShelf* shelfAt(const QModelIndex& index) const;

    // Starts in-place editing of the row as a click of `clickCount` would;
    // 0 is editing moved on by Tab or Return, which reselects the row last
    // edited by mouse instead.
    bool editRow(const QModelIndex& index, int clickCount);
    int lastRowEditedByMouseClickingAndNotTabOrReturn() const { return lastEditedRow_.row(); }

    // The context menu for a click at `position` (viewport coordinates):
    // the row there becomes the whole selection unless it is selected.
    QMenu* menuForEvent(const QPoint& position);

    // A pinch: spreading turns small icons off, pinching turns them on;
    // amounts below 0.045 either way are ignored.
    static void magnify(double amount);

    // A spinning cell asks for the next frame.
    void noteCellNeedsTimer();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    // Items and links dropped on a row go to the helper, which may move the
    // drop to another row: that row is the one highlighted.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

private:
    void rowsAppeared(const QModelIndex& parent, int first, int last);
    void noteHeaderShelves();
    bool isThirdClick() const;
    // The helper's answer for a drag at `position`; the target row in
    // `target`.
    Qt::DropAction validateDragAt(const QMimeData* data, const QPoint& position, Qt::KeyboardModifiers modifiers,
                                  QUShelf** target);
    void setDropTargetRow(const QModelIndex& index);

    QPointer<LibraryDocumentShelvesHelper> helper_;
    QUStringWithIconAndCountTextFieldCell* cell_ = nullptr;
    QPersistentModelIndex lastEditedRow_;
    QPersistentModelIndex dropTargetRow_;
    QSet<const QUShelf*> headerShelvesSet_;
    QTimer redisplayTimer_;
    QElapsedTimer sinceDoubleClick_;
    QMetaObject::Connection defaultsConnection_;
};
