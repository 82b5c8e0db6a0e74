#pragma once

#include "ArrayController.h"
#include "CoverImageCache.h"
#include "ShelfLayoutEngine.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

class CoverImageLoader;
class ManagedObject;
class PersistentStoreCoordinator;
class QMenu;
class QMimeData;
class QTimer;
class QUCoverViewLayers;

// The bookshelf: every item of the selected shelves stands as its cover,
// at its real-world size, on wooden shelves, in the order of the shared
// array controller, whose selection it shows and changes. The viewport is
// painted with QPainter: a cover is one cached pixmap per drawn size, so a
// frame is one draw per visible cover, and only the shelves meeting the
// visible rectangle are looked at (found by offset, not by walking them).
// Covers decode on a thread pool at the drawn size; a card with the
// title stands in meanwhile and when there is no picture.
//
// What the view does not decide itself (opening the selection, the action
// menu, keys for type-to-select, what a drag carries, drops that are not
// for one cover) goes to hooks its owner sets.
class QUCoverView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static inline const QString CoverImageMaximumHeightInPixelsPreferenceName =
        QStringLiteral("QUCoverImageMaximumHeightInPixelsPreference");
    static inline const QString AnimationsAreDisabledPreferenceName = QStringLiteral("QUAnimationsAreDisabled");
    static inline const QString ShowShelfTalkersPreferenceName = QStringLiteral("QUShowShelfTalkersPreference");
    // How many megabytes of drawn covers are kept.
    static inline const QString CoverCacheMegabytesPreferenceName =
        QStringLiteral("QUCoverViewCoverCacheSizeInMegabytesPreference");
    // The view's own ground, behind the boards.
    static constexpr QRgb BackgroundColor = 0xff6c2b11;

    struct Hooks {
        // Sets the controller's selection (the owner may remember it as
        // items); without it the view sets the controller's.
        std::function<void(const QList<qsizetype>&)> setSelectionIndexes;
        // A double click on a cover, or Return.
        std::function<void()> openSelection;
        // The action menu of the selected items.
        std::function<QMenu*(QWidget* parent)> actionMenu;
        // Keys the owner handles (type-to-select, Delete); true when taken.
        std::function<bool(QKeyEvent* event)> keyDown;
        // What a drag of the selected items carries; null for no drag.
        std::function<QMimeData*()> dragData;
        // The picture under the pointer during that drag; without one (or
        // when it is null) the dragged cover as the shelf shows it.
        std::function<QImage()> dragImage;
        // Drops that are not a picture for one cover.
        std::function<Qt::DropAction(const QMimeData* data)> canDrop;
        std::function<bool(const QMimeData* data)> drop;
        // A picture dropped on the cover of `medium`, already read within
        // the image limits (bytes), or a link to one; true when it was taken.
        std::function<bool(ManagedObject* medium, const QUrl& url, const QByteArray& bytes)> setCustomCover;
        // Whether a picture may go onto `medium` (the user's own items only).
        std::function<bool(ManagedObject* medium)> acceptsCustomCover;
    };

    explicit QUCoverView(QWidget* parent = nullptr);
    ~QUCoverView() override;

    // The items shown and their selection; none shows empty shelves.
    void setShelfMediaArrayController(ArrayController* controller);
    ArrayController* shelfMediaArrayController() const { return controller_; }
    // The library the covers are read from; waits for running reads of
    // the previous one.
    void setPersistentStoreCoordinator(PersistentStoreCoordinator* coordinator);
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // "basicWood", "pegboard", "corkboard" or "metal".
    void setShelfImagePackageName(const QString& name);
    QString shelfImagePackageName() const { return skin_; }

    // Lays out now when a layout is due (normally it runs before the next
    // paint).
    void relayoutIfNeeded();
    const ShelfLayout& shelfLayout() const { return layout_; }
    double pointsPerRealWorldInch() const { return layout_.pointsPerInch; }
    qsizetype coverCount() const { return items_.size(); }
    ManagedObject* mediumAt(qsizetype index) const;
    // The cover of `medium`, -1 when it is not shown; `hint` is tried first.
    qsizetype indexOfMedium(const ManagedObject* medium, qsizetype hint = -1) const;
    QString titleAt(qsizetype index) const;
    // A cover's frame in view coordinates (y down from the top shelf) and
    // in the viewport's; empty for no cover.
    QRect coverFrame(qsizetype index) const;
    QRect coverRectInViewport(qsizetype index) const;
    // The part of the view on screen, in view coordinates.
    QRect visibleRect() const;
    // The cover under a viewport point; -1 for none.
    qsizetype coverIndexAt(const QPoint& viewportPoint) const;
    // Covers meeting a rectangle of view coordinates, ascending.
    QList<qsizetype> indexesOfItemsInsideOfRect(const QRect& rect) const;
    // Of `indexes`, the cover whose frame shares the most area with `rect`
    // (the first on a tie); -1 for none.
    qsizetype indexWithMaximumSurfaceArea(const QList<qsizetype>& indexes, const QRect& rect) const;
    QList<qsizetype> visibleCoverIndexes() const;
    bool isCoverSelected(qsizetype index) const { return selected_.contains(index); }
    qsizetype focusedCoverIndex() const { return focusIndex_; }

    // Selection as the user makes it.
    void clickCover(qsizetype index, Qt::KeyboardModifiers modifiers);
    void selectAll();
    bool moveLeft(bool extend = false);
    bool moveRight(bool extend = false);
    bool moveUp(bool extend = false);
    bool moveDown(bool extend = false);
    // Scrolls the selected covers into view; false when none or no layout.
    bool scrollSelectionToVisible();

    // Zoom: the cover size preference, kept within 96 to 512.
    static void magnify(double factor);
    static void zoomBy(double points);

    CoverImageLoader* coverImageLoader() const { return loader_; }
    CoverImageCache& coverImageCache() { return cache_; }
    // The cover whose title shows under the mouse; -1 for none.
    qsizetype hoveredCoverIndex() const { return hovered_; }
    // Each item's cover state, its looks and the effects.
    QUCoverViewLayers* coverViewLayers() const { return layers_; }
    // The shelves selected in the source list: lent items look grey on
    // their borrower's shelf and sepia elsewhere.
    void setSelectedShelves(const QList<ManagedObject*>& shelves);

signals:
    // After every layout pass and scroll: what is on screen moved.
    void coversMovedOnScreen(bool byScroll);
    // A cover's picture reached the screen.
    void coverImageShown(qsizetype index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct PictureDrop;

    void arrangedObjectsChanged();
    void rowsChanged(qsizetype first, qsizetype last);
    void controllerSelectionChanged();
    void defaultsChanged(const QString& key);
    void scheduleLayout();
    void resetCovers();
    // The cover whose content generation is `serial` (where a decoded
    // picture goes); -1 when none is.
    qsizetype indexOfSerial(quint64 serial) const;
    void layoutCovers();
    bool keepPlacesOfRemainingCovers(const QList<ManagedObject*>& before);
    void measureSomeSizes();
    void applySelection(const QList<qsizetype>& indexes);
    bool moveTo(qsizetype target, bool extend);
    bool moveVertically(int direction, bool extend);
    void updateCover(qsizetype index);
    void coverDecoded(quint64 serial, QSize size, const QImage& image);
    void titleCardDrawn(quint64 serial, QSize size, const QImage& card);
    void coverFailed(quint64 serial, QSize size);
    void drawShelf(QPainter& painter, const ShelfRow& row, double y, double width);
    void drawCover(QPainter& painter, qsizetype index, const QRect& rect, qint64 now, QSet<quint64>& wanted);
    const QPixmap& shelfTile(const QString& part);
    void setHovered(qsizetype index);
    void updateRubberBand(const QPoint& viewportPoint);
    void startDrag();
    PictureDrop pictureDropFor(const QMimeData* data) const;
    qsizetype pictureDropTarget(const QPoint& viewportPoint) const;

    QPointer<ArrayController> controller_;
    QList<QMetaObject::Connection> controllerConnections_;
    Hooks hooks_;
    QString skin_ = QStringLiteral("basicWood");
    CoverImageLoader* loader_ = nullptr;
    CoverImageCache cache_;
    QElapsedTimer clock_;
    QTimer* sweepTimer_ = nullptr;
    QTimer* layoutTimer_ = nullptr;
    QTimer* sizeTimer_ = nullptr;

    // One entry per arranged item, in the arranged order.
    QList<ManagedObject*> items_;
    QList<QSizeF> sizes_;
    // Each cover's content generation, which its drawn pictures are kept
    // under; a new one when the item changes.
    QList<quint64> serials_;
    // Covers standing at their format's size until their own is read.
    QList<qsizetype> sizesToMeasure_;
    bool sizesChangedWhileMeasuring_ = false;
    quint64 nextSerial_ = 0;
    QSet<quint64> failed_;
    QSet<qsizetype> selected_;
    qsizetype focusIndex_ = -1;
    qsizetype selectionAnchor_ = -1;
    qsizetype hovered_ = -1;
    qsizetype dropTarget_ = -1;

    ShelfLayout layout_;
    bool hasLayout_ = false;
    bool needsReset_ = true;
    bool needsRelayout_ = true;
    bool insideLayout_ = false;
    QHash<QString, QPixmap> shelfTiles_;  // per skin part at the current scale

    // Mouse tracking.
    QPoint pressPoint_;
    qsizetype pressIndex_ = -1;
    bool rubberBanding_ = false;
    QRect rubberBand_;  // view coordinates
    QSet<qsizetype> selectionBeforeRubberBand_;
    bool pictureDrag_ = false;

    QUCoverViewLayers* layers_ = nullptr;
};
