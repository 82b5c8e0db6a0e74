#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyleOptionViewItem>
#include <QTableView>

class LibraryDocumentMediaHelper;
class QUColumnSelectingCornerView;
class QUMediaTableCellDelegate;

// The item table of the library window. Its columns, their cells and
// their order come from the media helper; the table hands it what the user
// does beyond selecting: a click on a header sorts, a right or
// Control-click on the headers (or the button above the scroll bar) opens
// the column chooser, a right click opens the item menu over the clicked
// row, a double click opens the details, a click on a link cell's arrow
// opens the catalogue, and keys the helper wants go to it. A scroller held
// or a wheel turned shows the scrolling notice.
class QUMediaTableView : public QTableView {
    Q_OBJECT

public:
    explicit QUMediaTableView(QWidget* parent = nullptr);
    ~QUMediaTableView() override;

    LibraryDocumentMediaHelper* mediaHelper() const;
    void setMediaHelper(LibraryDocumentMediaHelper* helper);

    // Screen readers are told of every change of the rows (see the .cpp).
    void setModel(QAbstractItemModel* model) override;

    // The button above the vertical scroll bar that offers the columns.
    QUColumnSelectingCornerView* columnSelectingCornerButton() const { return cornerButton_; }

    // The rows whose top lies in the viewport, as (first, count); count 0
    // when none.
    std::pair<int, int> visibleRowRange() const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Catalogue links dropped on the table are scanned.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The rating cell delegate of `index`, nil for any other cell.
    QUMediaTableCellDelegate* ratingCell(const QModelIndex& index) const;
    // The rating cell whose stars follow a drag now.
    QModelIndex trackedRatingCell() const;
    QStyleOptionViewItem cellOption(const QModelIndex& index) const;
    // The link cell and the item under a viewport point, when the point is
    // on that cell's arrow.
    bool linkArrowAt(const QPoint& position, QModelIndex* index) const;
    void popUpColumnMenu(const QPoint& globalPosition);

    QPointer<LibraryDocumentMediaHelper> helper_;
    QUColumnSelectingCornerView* cornerButton_ = nullptr;
    QPersistentModelIndex pressedArrow_;
    // A press that may start a drag of the selected items: where, and the
    // row whose sole selection waits for the release (a press on a selected
    // row keeps the others selected until then).
    QPoint dragStart_;
    bool mayDrag_ = false;
    QPersistentModelIndex pendingSoleSelection_;
};
