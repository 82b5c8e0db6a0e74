/*
 * Shows the items of an array controller as covers on shelves and turns mouse, keys and drops into
 * selections and calls to the owner's hooks. A changed list sets needsReset_, a changed size, skin
 * or scale needsRelayout_; relayoutIfNeeded acts on both later, from a timer or just before a
 * paint or an input that needs positions. Pictures are cached by serial, not index, and an edited
 * item gets a new serial, so late answers for its old picture find no cover. A new selection goes
 * out through applySelection and reaches selected_ only when the controller reports it.
 */
#include "QUCoverView.h"

#include "ArrayController.h"
#include "CoverImageLoader.h"
#include "CoverPictureFormats.h"
#include "ImageReading.h"
#include "ManagedObject.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUCoverDrawingInformationByPhysicalFormat.h"
#include "QUCoverImageManagedObject.h"
#include "QUCoverLayer.h"
#include "QUCoverViewAccessible.h"
#include "QUCoverViewLayers.h"
#include "QUImageHolder.h"
#include "QURealWorldSize.h"
#include "QUiTunesAbstractCollectionMedia.h"
#include "ShelfViewLogging.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

const QString TitleKey = QStringLiteral("title");

// A cover's picture is looked for no smaller than this many device pixels.
constexpr int SmallestDecodedSide = 8;

// How long one turn of the event loop may spend reading covers' sizes.
constexpr qint64 SizeMeasuringSliceNanoseconds = 4'000'000;

// An item without a usable size stands as a 5 × 8 inch card.
QSizeF usableSize(const QSizeF& inches)
{
    return inches.isValid() && !inches.isEmpty() ? inches : QSizeF(5, 8);
}

bool isImageMimeType(const QString& name)
{
    // The set is built on the first call and kept. JPEG 2000 is added by hand, so it counts as a
    // picture even where Qt's reader does not list it.
    static const QSet<QString> types = [] {
        QSet<QString> set;
        for (const QByteArray& type : QImageReader::supportedMimeTypes())
            set.insert(QString::fromLatin1(type));
        set.insert(QStringLiteral("image/jp2"));
        return set;
    }();
    return types.contains(name);
}

}  // namespace

// What a drag offers as a picture. With isPicture true and both other members empty, the picture
// exists only as an image object in the drag's data. The URL may at first name a local file;
// dropEvent then reads it into the bytes and clears the URL, so the owner gets either a web link
// or bytes.
struct QUCoverView::PictureDrop {
    bool isPicture = false;
    QUrl url;  // a link to a picture on the web
    QByteArray bytes;  // or the picture itself
};

QUCoverView::QUCoverView(QWidget* parent) : QAbstractScrollArea(parent)
{
    // The factory comes before the accessible name is set, because naming the view can already
    // make Qt ask for its interface.
    QUCoverViewAccessible::installFactory();
    setObjectName(QStringLiteral("coverView"));
    setAccessibleName(QStringLiteral("Covers"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setMouseTracking(true);
    // The paint event fills its whole rectangle with the background colour itself, so Qt need not
    // clear it first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->grabGesture(Qt::PinchGesture);
    UserDefaults& defaults = UserDefaults::standard();
    // The defaults must be registered before the cache size is read from them a few lines below.
    defaults.registerDefaults({{AnimationsAreDisabledPreferenceName, false},
                               {ShowShelfTalkersPreferenceName, true},
                               {CoverImageMaximumHeightInPixelsPreferenceName, 256},
                               {CoverCacheMegabytesPreferenceName, 32}});
    connect(&defaults, &UserDefaults::valueChanged, this, &QUCoverView::defaultsChanged);
    // A preference of zero or less still leaves a cache of one megabyte. The 64-bit type keeps the
    // product from overflowing for large settings.
    cache_.setByteLimit(std::max<qint64>(1, defaults.integerForKey(CoverCacheMegabytesPreferenceName)) * 1024 * 1024);
    // The clock gives the milliseconds by which the cache judges how long ago a cover was drawn.
    // Lookups, insertions and the sweep must all use this one clock.
    clock_.start();
    loader_ = new CoverImageLoader(this);
    connect(loader_, &CoverImageLoader::coverDecoded, this, &QUCoverView::coverDecoded);
    connect(loader_, &CoverImageLoader::titleCardDrawn, this, &QUCoverView::titleCardDrawn);
    connect(loader_, &CoverImageLoader::coverFailed, this, &QUCoverView::coverFailed);
    // One sweep drops the covers nobody has drawn for a while.
    sweepTimer_ = new QTimer(this);
    sweepTimer_->setInterval(4000);
    connect(sweepTimer_, &QTimer::timeout, this, [this] { cache_.sweep(clock_.elapsed()); });
    sweepTimer_->start();
    layoutTimer_ = new QTimer(this);
    layoutTimer_->setSingleShot(true);
    // With an interval of 0 the layout runs once the event loop is free again, so a burst of
    // changes in one turn costs one layout.
    layoutTimer_->setInterval(0);
    connect(layoutTimer_, &QTimer::timeout, this, &QUCoverView::relayoutIfNeeded);
    sizeTimer_ = new QTimer(this);
    sizeTimer_->setSingleShot(true);
    // The same single shot at 0 lets waiting events through between two slices of measuring.
    sizeTimer_->setInterval(0);
    connect(sizeTimer_, &QTimer::timeout, this, &QUCoverView::measureSomeSizes);
    layers_ = new QUCoverViewLayers(this);
    connect(layers_, &QUCoverViewLayers::layoutResumed, this, [this] {
        needsRelayout_ = true;
        scheduleLayout();
    });
    // The snapshot is painted by the same code as the screen, in device pixels, with the cover's
    // top left corner moved to the origin. The set of wanted serials is thrown away: a single
    // cover says nothing about which others are still visible, so keepOnly must not see it.
    layers_->setSnapshotter([this](qsizetype index) {
        const QRect frame = coverFrame(index);
        const qreal ratio = viewport()->devicePixelRatioF();
        QImage image((QSizeF(frame.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.translate(-frame.topLeft());
        QSet<quint64> wanted;
        drawCover(painter, index, frame, clock_.elapsed(), wanted);
        return image;
    });
    connect(&layers_->table(), &CoverLayerTable::coverNeedsDisplay, this,
            [this](ManagedObject* medium, quint16 flags, bool throughRelatedObject) {
                // The table may still hold the state of an item that is not in the list at this
                // moment; its change then has no place on screen to redraw.
                const qsizetype index = indexOfMedium(medium);
                if (index < 0)
                    return;
                // A new picture read through the item's cover is a new
                // content generation, as an edit of the item's row is.
                constexpr quint16 content = QUCoverLayer::CoverImageLayerNeedsRefresh
                    | QUCoverLayer::TinyImagePlaceholderLayerNeedsRefresh | QUCoverLayer::CoverOverlayLayerNeedsRefresh;
                if (throughRelatedObject && (flags & content))
                    rowsChanged(index, index);
                else
                    updateCover(index);
            });
    // An interface Qt made while the view was still being built (naming it
    // asks for one) would be the scroll area's: this view answers with its own.
    if (QAccessibleInterface* early = QAccessible::queryAccessibleInterface(this);
        early && !dynamic_cast<QUCoverViewAccessible*>(early))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(early));
}

QUCoverView::~QUCoverView()
{
    // Workers must not read a library that goes with the owner.
    loader_->setCoordinator(nullptr);
}

void QUCoverView::setShelfMediaArrayController(ArrayController* controller)
{
    // Setting the same controller again keeps the connections, so no slot is connected twice.
    // After a real change, also to none, arrangedObjectsChanged at the end schedules a reset,
    // which replaces the old controller's items.
    if (controller == controller_)
        return;
    for (const QMetaObject::Connection& connection : std::as_const(controllerConnections_))
        disconnect(connection);
    controllerConnections_.clear();
    controller_ = controller;
    if (controller) {
        controllerConnections_ = {
            connect(controller, &ArrayController::arrangedObjectsChanged, this, &QUCoverView::arrangedObjectsChanged),
            connect(controller, &ArrayController::contentChanged, this, &QUCoverView::arrangedObjectsChanged),
            connect(controller, &ArrayController::rowsChanged, this, &QUCoverView::rowsChanged),
            connect(controller, &ArrayController::selectionChanged, this, &QUCoverView::controllerSelectionChanged),
            connect(controller, &QObject::destroyed, this, [this] { setShelfMediaArrayController(nullptr); }),
        };
    }
    arrangedObjectsChanged();
}

void QUCoverView::setPersistentStoreCoordinator(PersistentStoreCoordinator* coordinator)
{
    // A picture that failed with one coordinator may be readable with another, so the failures are
    // forgotten and the repaint asks for those covers again.
    loader_->setCoordinator(coordinator);
    failed_.clear();
    viewport()->update();
}

void QUCoverView::setSelectedShelves(const QList<ManagedObject*>& shelves)
{
    layers_->setSelectedShelves(shelves);
}

void QUCoverView::setShelfImagePackageName(const QString& name)
{
    // An unknown skin name falls back to basicWood before the comparison, so two unknown names in
    // a row change nothing.
    const QString skin = ShelfLayoutEngine::skinNames().contains(name) ? name : QStringLiteral("basicWood");
    if (skin == skin_)
        return;
    skin_ = skin;
    // The tiles are kept by part name alone, without the skin. Left in place, they would go on
    // showing the old shelves.
    shelfTiles_.clear();
    needsRelayout_ = true;
    scheduleLayout();
}

// Following the controller

void QUCoverView::arrangedObjectsChanged()
{
    // Only a flag is set here. The old list, serials and sizes stay together and consistent until
    // resetCovers replaces them in one go.
    needsReset_ = true;
    scheduleLayout();
}

void QUCoverView::rowsChanged(qsizetype first, qsizetype last)
{
    // An edited item may have a new picture or size: its cover is drawn
    // afresh under a new serial, and the shelves are laid out again.
    if (needsReset_)
        return;
    // The range is cut to the items held here. The serial is what connects a cover with its
    // pictures: once it is replaced, the old pictures are out of the cache and a worker's answer
    // for the old number is ignored by coverDecoded.
    for (qsizetype index = std::max<qsizetype>(0, first); index <= last && index < items_.size(); ++index) {
        const quint64 old = serials_[index];
        cache_.removeCover(old);
        failed_.remove(old);
        serials_[index] = ++nextSerial_;
        const auto* holder = dynamic_cast<const QUAbstractAmazonAttributesHolderManagedObject*>(items_[index]);
        const QSizeF inches = usableSize(holder ? holder->realWorldSizeInInches() : QSizeF());
        // Only a changed size asks for a new layout. Without one the scheduled call finds no flag
        // set and returns, and the repaint alone shows the edit.
        if (inches != sizes_[index]) {
            sizes_[index] = inches;
            needsRelayout_ = true;
        }
    }
    scheduleLayout();
    viewport()->update();
}

void QUCoverView::controllerSelectionChanged()
{
    // While a reset is due, the controller's indexes may belong to a list this view has not taken
    // yet. resetCovers reads the selection again, so nothing is lost.
    if (needsReset_ || !controller_)
        return;
    const QList<qsizetype> indexes = controller_->selectionIndexes();
    QSet<qsizetype> now(indexes.cbegin(), indexes.cend());
    // Only the covers whose state changed are drawn again.
    for (qsizetype index : std::as_const(selected_))
        if (!now.contains(index))
            updateCover(index);
    for (qsizetype index : std::as_const(now))
        if (!selected_.contains(index))
            updateCover(index);
    selected_ = std::move(now);
    // The focused cover keeps the focus as long as it is selected. Otherwise the focus goes to the
    // last selected index, or to none.
    if (!selected_.contains(focusIndex_))
        focusIndex_ = indexes.isEmpty() ? -1 : indexes.last();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::SelectionWithin);
        QAccessible::updateAccessibility(&event);
    }
}

void QUCoverView::defaultsChanged(const QString& key)
{
    if (key == CoverImageMaximumHeightInPixelsPreferenceName) {
        // The tiles are scaled to the cover size, so they go together with the old layout.
        needsRelayout_ = true;
        shelfTiles_.clear();
        scheduleLayout();
    } else if (key == CoverCacheMegabytesPreferenceName) {
        cache_.setByteLimit(std::max<qint64>(1, UserDefaults::standard().integerForKey(key)) * 1024 * 1024);
    }
}

void QUCoverView::scheduleLayout()
{
    if (!layoutTimer_->isActive())
        layoutTimer_->start();
    // The repaint is asked for besides the timer because paintEvent lays out first. Whichever
    // comes first does the work, and the other finds the flags cleared.
    viewport()->update();
}

// Layout

void QUCoverView::resetCovers()
{
    // Takes the controller's list and carries over what still fits: serials by item, sizes where
    // they are at hand, selection from the controller. Everything held by index from the old list
    // has to be replaced or cleared in here, as the indexes now mean other items.
    needsReset_ = false;
    const QList<ManagedObject*> arranged = controller_ ? controller_->arrangedObjects() : QList<ManagedObject*>();
    const QList<ManagedObject*> before = std::exchange(items_, arranged);
    // The zeros are only placeholders. Each index gets its serial below, either in the first pass
    // or as one of the moved items.
    const QList<quint64> serialsBefore = std::exchange(serials_, QList<quint64>(arranged.size(), 0));
    // An item that stays keeps its serial, and so its drawn pictures. One
    // standing where it stood is seen at once; those that moved are found
    // by address among the old items that did not stay in place.
    std::vector<bool> stayed(size_t(before.size()), false);
    std::vector<qsizetype> moved;
    for (qsizetype index = 0; index < arranged.size(); ++index) {
        if (index < before.size() && before.at(index) == arranged.at(index)) {
            serials_[index] = serialsBefore.at(index);
            stayed[size_t(index)] = true;
        } else {
            moved.push_back(index);
        }
    }
    if (!moved.empty()) {
        // With A B C before and B C D now, no item stands where it stood. All three old items go
        // into this list; B and C find their old serials in it, D gets a new one, and A, never
        // marked as stayed, loses its pictures.
        std::vector<std::pair<const ManagedObject*, qsizetype>> elsewhere;
        for (qsizetype old = 0; old < before.size(); ++old) {
            if (!stayed[size_t(old)])
                elsewhere.emplace_back(before.at(old), old);
        }
        // Sorting by address makes each search logarithmic, where a linear search per moved item
        // would be slow for a large library. The pair of an item and 0 sorts before or at that
        // item's first entry, so lower_bound lands on it.
        std::sort(elsewhere.begin(), elsewhere.end());
        for (const qsizetype index : moved) {
            const ManagedObject* item = arranged.at(index);
            const auto found = std::lower_bound(elsewhere.cbegin(), elsewhere.cend(),
                                                std::pair<const ManagedObject*, qsizetype>(item, 0));
            if (found != elsewhere.cend() && found->first == item) {
                serials_[index] = serialsBefore.at(found->second);
                stayed[size_t(found->second)] = true;
            } else {
                serials_[index] = ++nextSerial_;
            }
        }
    }
    // Covers that left drop their pictures: an object may be deleted and its
    // address reused by another.
    for (qsizetype old = 0; old < before.size(); ++old) {
        if (!stayed[size_t(old)]) {
            cache_.removeCover(serialsBefore.at(old));
            failed_.remove(serialsBefore.at(old));
        }
    }
    // The queue holds indexes of the old list and must be emptied before new ones are added.
    sizesToMeasure_.clear();
    sizesChangedWhileMeasuring_ = false;
    sizes_.resize(arranged.size());
    // The formats are recognised in one pass: the keys their rules read are
    // found once per entity, not through every item's key-value lookup.
    PhysicalFormatRecogniser formats;
    for (qsizetype index = 0; index < arranged.size(); ++index) {
        // A size that would read a cover from the store stands at its
        // format's size for now and is measured a few at a time after.
        const auto* holder = dynamic_cast<const QUAbstractAmazonAttributesHolderManagedObject*>(arranged.at(index));
        QSizeF inches;
        if (holder) {
            if (const std::optional<QSizeF> known = realWorldSizeInInchesIfAtHand(*holder)) {
                inches = *known;
            } else {
                // The format's size needs no read from the store. The index is queued, and
                // measureSomeSizes puts the real size in its place.
                inches = holder->coverDrawingInformation()->realWorldSize();
                sizesToMeasure_.append(index);
            }
        }
        sizes_[index] = usableSize(inches);
    }
    if (!sizesToMeasure_.isEmpty())
        sizeTimer_->start();
    // The covers' states of items no longer shown go; the items are sorted
    // for the question only when there are covers to ask about.
    std::vector<const ManagedObject*> shown;
    // With no cover states to check the list stays empty, and the sorting is saved. When there are
    // some it must be sorted, because the question below is answered by a binary search.
    if (layers_->table().count() > 0) {
        shown.assign(items_.cbegin(), items_.cend());
        std::sort(shown.begin(), shown.end());
    }
    layers_->coversReset(
        controller_ ? controller_->managedObjectContext() : nullptr,
        [&shown](const ManagedObject* medium) { return std::binary_search(shown.cbegin(), shown.cend(), medium); });
    const QList<qsizetype> indexes = controller_ ? controller_->selectionIndexes() : QList<qsizetype>();
    selected_ = QSet<qsizetype>(indexes.cbegin(), indexes.cend());
    // Focus and anchor start at the last selected index, so a following Shift-click extends from
    // there. Both are -1 when nothing is selected.
    focusIndex_ = indexes.isEmpty() ? -1 : indexes.last();
    selectionAnchor_ = focusIndex_;
    // Hover and drop target were indexes into the old list. The next mouse or drag move finds them
    // again.
    hovered_ = -1;
    dropTarget_ = -1;
    needsRelayout_ = true;
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
        QAccessible::updateAccessibility(&event);
    }
}

qsizetype QUCoverView::indexOfSerial(quint64 serial) const
{
    // Pictures come for the covers in view: their shelves are looked at
    // first, the whole list only for a cover that scrolled away meanwhile.
    const QRect visible = visibleRect();
    const int first = hasLayout_ ? ShelfLayoutEngine::shelfIndexForOffset(layout_, std::max(0, visible.top())) : -1;
    if (first >= 0) {
        // A negative answer means that the visible area reaches below the last shelf, so the
        // search goes to the end of the layout.
        int last = ShelfLayoutEngine::shelfIndexForOffset(layout_, visible.bottom());
        if (last < 0)
            last = int(layout_.shelves.size()) - 1;
        const ShelfRow& lastRow = layout_.shelves.at(last);
        // The layout can be older than the list, for instance while a relayout is still due, and
        // may then name more items than there are serials. Both ends are cut to the serials held;
        // the lower end is cut first because it is the lower bound for the upper one.
        const qsizetype from = std::min<qsizetype>(layout_.shelves.at(first).firstItem, serials_.size());
        const qsizetype to = std::clamp<qsizetype>(lastRow.firstItem + lastRow.itemCount, from, serials_.size());
        const auto begin = serials_.cbegin() + from, end = serials_.cbegin() + to;
        if (const auto found = std::find(begin, end, serial); found != end)
            return qsizetype(found - serials_.cbegin());
    }
    // The search of the whole list also covers an old layout whose shelves no longer match the
    // indexes. -1 tells the caller that no cover has this serial any more.
    const auto found = std::find(serials_.cbegin(), serials_.cend(), serial);
    return found == serials_.cend() ? -1 : qsizetype(found - serials_.cbegin());
}

// Brings list and layout up to date if a flag asks for it. Code that needs positions calls it
// first, so a click or an arrow key is judged by the current shelves. The flags of a hidden view
// stay set until it shows.
void QUCoverView::relayoutIfNeeded()
{
    if (insideLayout_ || (!needsReset_ && !needsRelayout_))
        return;
    // A hidden view lays out when it shows.
    if (!isVisible())
        return;
    // Setting the layout tells others that the covers moved, and a slot may call back into this
    // view. The guard turns such a nested call into nothing.
    insideLayout_ = true;
    const bool paused = layers_->isLayoutPaused();
    if (needsReset_) {
        // The old list is kept for keepPlacesOfRemainingCovers, since resetCovers replaces items_.
        const QList<ManagedObject*> before = items_;
        resetCovers();
        // The covers shown are always the items': while the layout is
        // paused the remaining covers keep their places if they can, and
        // are laid out now if they cannot.
        if (paused && !keepPlacesOfRemainingCovers(before))
            layoutCovers();
    }
    // While the layout is paused the flag stays set, and the work is done when the layers report
    // that layout has resumed.
    if (needsRelayout_ && !paused)
        layoutCovers();
    insideLayout_ = false;
}

// Closes the gaps in the lists but not on the shelves: after covers left, the others keep their
// frames and only their indexes move up. Nothing in the layout is changed before all items are
// found, so on false it is still whole for layoutCovers to start from.
bool QUCoverView::keepPlacesOfRemainingCovers(const QList<ManagedObject*>& before)
{
    if (!hasLayout_ || layout_.coverFrames.size() != before.size())
        return false;
    // Only covers leaving keep the others in place; a new or moved cover
    // needs a place of its own.
    QList<QRectF> frames;
    frames.reserve(items_.size());
    QList<int> remaining(layout_.shelves.size(), 0);
    qsizetype old = 0;
    qsizetype shelf = 0;
    // Both lists are walked forwards once. An item that is new, or now stands before one it used
    // to follow, is not found in the rest of the old list, and the answer is false.
    for (ManagedObject* item : std::as_const(items_)) {
        while (old < before.size() && before.at(old) != item)
            ++old;
        if (old == before.size())
            return false;
        // The shelf is found by the old index. With A B on one shelf and C D on the next, and B
        // gone, A counts for the first shelf and C and D for the second, leaving 1 and 2 items.
        while (shelf < layout_.shelves.size()
               && old >= layout_.shelves.at(shelf).firstItem + layout_.shelves.at(shelf).itemCount)
            ++shelf;
        if (shelf == layout_.shelves.size())
            return false;
        frames.append(layout_.coverFrames.at(old));
        ++remaining[shelf];
        ++old;
    }
    // The first items are counted up again from what remained. In that example the shelves now
    // start at 0 and 1 instead of 0 and 2. A shelf that lost all its covers stays, with a count of
    // 0.
    int first = 0;
    for (qsizetype row = 0; row < layout_.shelves.size(); ++row) {
        layout_.shelves[row].firstItem = first;
        layout_.shelves[row].itemCount = remaining.at(row);
        first += remaining.at(row);
    }
    layout_.coverFrames = std::move(frames);
    // The anchor was an index into the old list and no longer names the same cover.
    layout_.anchorIndex = -1;
    viewport()->update();
    return true;
}

// Works out all frames anew from sizes, preference, selection and viewport, and sets the scroll
// bar to match. The flag is cleared first, so a request made while this runs is kept for the next
// turn.
void QUCoverView::layoutCovers()
{
    needsRelayout_ = false;
    ShelfLayoutInput input;
    input.itemSizesInInches = sizes_;
    input.coverSizePreference = UserDefaults::standard().doubleForKey(CoverImageMaximumHeightInPixelsPreferenceName);
    input.selectedIndexes.reserve(selected_.size());
    for (qsizetype index : std::as_const(selected_))
        input.selectedIndexes.append(int(index));
    input.viewport = {double(viewport()->width()), double(verticalScrollBar()->value()), double(viewport()->height())};
    input.skin = skin_;
    const double oldScale = layout_.pointsPerInch;
    // The engine gets the previous layout for comparison; the first time there is none and it gets
    // a null pointer. The new layout is complete before the assignment replaces the one it was
    // given.
    layout_ = ShelfLayoutEngine::layout(input, hasLayout_ ? &layout_ : nullptr);
    hasLayout_ = true;
    // Shelf tiles are drawn for one scale. At an unchanged scale they are still right and are
    // kept.
    if (oldScale != layout_.pointsPerInch)
        shelfTiles_.clear();
    QScrollBar* bar = verticalScrollBar();
    // Placing the scroll position here must not pass for scrolling by the user: with the bar's
    // signals blocked, scrollContentsBy is not called for it. The signal below says false instead,
    // for a move that came from a layout.
    const QSignalBlocker blocker(bar);
    // A content height of 2000.3 in a viewport of 800 gives a range up to 1201. Content lower than
    // the viewport gives 0, so there is nothing to scroll.
    bar->setRange(0, std::max(0, int(std::ceil(layout_.viewHeight)) - viewport()->height()));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(std::max(1, int(layout_.shelfHeight / 4)));
    bar->setValue(int(std::lround(layout_.visibleTop)));
    viewport()->update();
    emit coversMovedOnScreen(false);
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::VisibleDataChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void QUCoverView::measureSomeSizes()
{
    // A few milliseconds a turn keep the window answering while the covers
    // are read; the shelves are laid out again once, when all are known.
    QElapsedTimer slice;
    slice.start();
    // The time is checked between items, so one slow read may overrun the slice, but each turn
    // measures at least one cover unless the queue is empty.
    while (!sizesToMeasure_.isEmpty() && slice.nsecsElapsed() < SizeMeasuringSliceNanoseconds) {
        const qsizetype index = sizesToMeasure_.takeFirst();
        const auto* holder = dynamic_cast<const QUAbstractAmazonAttributesHolderManagedObject*>(mediumAt(index));
        if (!holder)
            continue;
        const QSizeF inches = usableSize(holder->realWorldSizeInInches());
        if (inches != sizes_[index]) {
            // The new size is stored at once but no layout is asked for yet; the covers would
            // otherwise jump again with each slice.
            sizes_[index] = inches;
            sizesChangedWhileMeasuring_ = true;
        }
    }
    // The timer is started again as long as indexes are left. At the end a layout follows only if
    // some measured size differed from its placeholder.
    if (!sizesToMeasure_.isEmpty()) {
        sizeTimer_->start();
    } else if (sizesChangedWhileMeasuring_) {
        sizesChangedWhileMeasuring_ = false;
        needsRelayout_ = true;
        scheduleLayout();
    }
}

// Geometry

ManagedObject* QUCoverView::mediumAt(qsizetype index) const
{
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

qsizetype QUCoverView::indexOfMedium(const ManagedObject* medium, qsizetype hint) const
{
    if (!medium)
        return -1;
    // A correct hint saves the search through the whole list. A wrong or outdated one costs only
    // this comparison.
    if (hint >= 0 && hint < items_.size() && items_.at(hint) == medium)
        return hint;
    return items_.indexOf(medium);
}

QString QUCoverView::titleAt(qsizetype index) const
{
    const ManagedObject* medium = mediumAt(index);
    return medium ? medium->valueForKey(TitleKey).toString() : QString();
}

// The frame in content coordinates, with 0 at the top of the first shelf and not of the viewport.
// It is rounded outwards to whole pixels: a frame from 10.4 to 30.6 becomes 10 to 31, so painting,
// hit tests and updates agree on the same rectangle. An index without a frame gives an empty one.
QRect QUCoverView::coverFrame(qsizetype index) const
{
    if (!hasLayout_ || index < 0 || index >= layout_.coverFrames.size())
        return {};
    return layout_.coverFrames.at(index).toAlignedRect();
}

QRect QUCoverView::coverRectInViewport(qsizetype index) const
{
    // A cover scrolled out of view still gives a rectangle, outside the viewport's own. Only an
    // index without a frame gives an empty one.
    const QRect frame = coverFrame(index);
    return frame.isEmpty() ? QRect() : frame.translated(0, -verticalScrollBar()->value());
}

QRect QUCoverView::visibleRect() const
{
    return QRect(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
}

qsizetype QUCoverView::coverIndexAt(const QPoint& viewportPoint) const
{
    if (!hasLayout_ || !viewport()->rect().contains(viewportPoint))
        return -1;
    // The point is moved into content coordinates before the shelf is looked up. Then only that
    // shelf's covers are tested, and a point between them or on the bare plank answers -1.
    const QPoint point = viewportPoint + QPoint(0, verticalScrollBar()->value());
    const int shelf = ShelfLayoutEngine::shelfIndexForOffset(layout_, point.y());
    if (shelf < 0)
        return -1;
    const ShelfRow& row = layout_.shelves.at(shelf);
    for (int index = row.firstItem; index < row.firstItem + row.itemCount; ++index) {
        if (coverFrame(index).contains(point))
            return index;
    }
    return -1;
}

QList<qsizetype> QUCoverView::indexesOfItemsInsideOfRect(const QRect& rect) const
{
    QList<qsizetype> indexes;
    if (!hasLayout_ || items_.isEmpty() || layout_.shelves.isEmpty() || rect.isEmpty())
        return indexes;
    // An edge beyond the content is moved to the first or last shelf, so a rubber band pulled past
    // the end still takes the covers it crosses. A top edge for which there is no shelf gives an
    // empty list.
    const int first = rect.top() <= 0 ? 0 : ShelfLayoutEngine::shelfIndexForOffset(layout_, rect.top());
    const int last = rect.bottom() >= layout_.viewHeight
        ? int(layout_.shelves.size()) - 1
        : ShelfLayoutEngine::shelfIndexForOffset(layout_, rect.bottom());
    if (first < 0 || last < 0)
        return indexes;
    for (int shelf = first; shelf <= last; ++shelf) {
        const ShelfRow& row = layout_.shelves.at(shelf);
        // Shelves are taken whole by their height, so each cover on them still has to be tested
        // against the rectangle.
        for (int index = row.firstItem; index < row.firstItem + row.itemCount; ++index)
            if (coverFrame(index).intersects(rect))
                indexes.append(index);
    }
    return indexes;
}

qsizetype QUCoverView::indexWithMaximumSurfaceArea(const QList<qsizetype>& indexes, const QRect& rect) const
{
    qsizetype best = -1;
    // Starting at -1 lets a cover that shares no area be chosen when there is nothing better. With
    // equal areas the lowest index wins, since the indexes are sorted and only a larger area
    // replaces the best one. An empty list answers -1.
    qint64 bestArea = -1;
    QList<qsizetype> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    for (qsizetype index : std::as_const(sorted)) {
        const QRect shared = coverFrame(index).intersected(rect);
        const qint64 area = shared.isEmpty() ? 0 : qint64(shared.width()) * shared.height();
        if (area > bestArea) {
            best = index;
            bestArea = area;
        }
    }
    return best;
}

QList<qsizetype> QUCoverView::visibleCoverIndexes() const
{
    return indexesOfItemsInsideOfRect(visibleRect());
}

// Selection

void QUCoverView::applySelection(const QList<qsizetype>& indexes)
{
    // The owner's hook goes before the controller. selected_ is not touched here: it follows when
    // the controller signals its new selection, so view and controller cannot drift apart.
    if (hooks_.setSelectionIndexes)
        hooks_.setSelectionIndexes(indexes);
    else if (controller_)
        controller_->setSelectionIndexes(indexes);
}

void QUCoverView::clickCover(qsizetype index, Qt::KeyboardModifiers modifiers)
{
    if (index < 0 || index >= items_.size())
        return;
    QList<qsizetype> indexes(selected_.cbegin(), selected_.cend());
    // Ctrl turns one cover on or off and makes it the anchor. Shift replaces the selection by the
    // range from the anchor, which stays: with the anchor at 3, Shift on 6 selects 3 to 6, and
    // Shift on 1 after that selects 1 to 3. Without a usable anchor Shift acts as a plain click.
    if (modifiers & Qt::ControlModifier) {
        if (selected_.contains(index))
            indexes.removeAll(index);
        else
            indexes.append(index);
        selectionAnchor_ = index;
    } else if ((modifiers & Qt::ShiftModifier) && selectionAnchor_ >= 0 && selectionAnchor_ < items_.size()) {
        indexes.clear();
        for (qsizetype i = std::min(selectionAnchor_, index); i <= std::max(selectionAnchor_, index); ++i)
            indexes.append(i);
    } else {
        indexes = {index};
        selectionAnchor_ = index;
    }
    // The indexes came out of a set, which has no order of its own.
    std::sort(indexes.begin(), indexes.end());
    // The focus is set before the selection is applied because the controller's signal checks it.
    // A cover just turned off with Ctrl is then no longer selected, and the focus moves on to
    // another one.
    focusIndex_ = index;
    applySelection(indexes);
    updateCover(index);
}

void QUCoverView::selectAll()
{
    QList<qsizetype> indexes;
    indexes.reserve(items_.size());
    for (qsizetype index = 0; index < items_.size(); ++index)
        indexes.append(index);
    applySelection(indexes);
}

bool QUCoverView::moveTo(qsizetype target, bool extend)
{
    // The arrow key methods pass -1 when there is nowhere to go. This is the one place that
    // answers with a beep.
    if (items_.isEmpty() || target < 0 || target >= items_.size()) {
        QApplication::beep();
        return false;
    }
    QList<qsizetype> indexes;
    if (extend) {
        // Extending adds the target to what is selected and leaves the anchor alone, so a later
        // Shift-click still starts from the old place.
        indexes = QList<qsizetype>(selected_.cbegin(), selected_.cend());
        if (!selected_.contains(target))
            indexes.append(target);
        std::sort(indexes.begin(), indexes.end());
    } else {
        indexes = {target};
        selectionAnchor_ = target;
    }
    focusIndex_ = target;
    applySelection(indexes);
    scrollSelectionToVisible();
    return true;
}

bool QUCoverView::moveLeft(bool extend)
{
    relayoutIfNeeded();
    // Without a selection the first cover is taken. Otherwise the step starts at the lowest
    // selected index: from 4 and 5 it goes to 3, and from 0 to -1, which beeps.
    if (selected_.isEmpty())
        return moveTo(items_.isEmpty() ? -1 : 0, extend);
    const qsizetype first = *std::min_element(selected_.cbegin(), selected_.cend());
    return moveTo(first - 1, extend);
}

bool QUCoverView::moveRight(bool extend)
{
    relayoutIfNeeded();
    if (selected_.isEmpty())
        return moveTo(items_.size() - 1, extend);
    // The mirror of moving left: the step starts at the highest selected index, and without a
    // selection the last cover is taken.
    const qsizetype last = *std::max_element(selected_.cbegin(), selected_.cend());
    return moveTo(last + 1 < items_.size() ? last + 1 : -1, extend);
}

bool QUCoverView::moveUp(bool extend)
{
    return moveVertically(-1, extend);
}

bool QUCoverView::moveDown(bool extend)
{
    return moveVertically(1, extend);
}

bool QUCoverView::moveVertically(int direction, bool extend)
{
    relayoutIfNeeded();
    if (selected_.isEmpty()) {
        // With a selection absent, up starts at the last cover and down at the first. An empty
        // list has neither, and the move ends in a beep.
        if (items_.isEmpty())
            return moveTo(-1, extend);
        return moveTo(direction < 0 ? items_.size() - 1 : 0, extend);
    }
    const qsizetype first = *std::min_element(selected_.cbegin(), selected_.cend());
    const QRect frame = coverFrame(first);
    if (frame.isEmpty() || layout_.shelfHeight <= 0)
        return moveTo(-1, extend);
    // The frame of the lowest selected cover is moved by one shelf height, and the cover it
    // overlaps most is the target. Covers differ in width, so a fixed step in the index would not
    // land above or below. Past the first or last shelf nothing overlaps, and the move beeps.
    const QRect moved = frame.translated(0, direction * int(std::lround(layout_.shelfHeight)));
    return moveTo(indexWithMaximumSurfaceArea(indexesOfItemsInsideOfRect(moved), moved), extend);
}

bool QUCoverView::scrollSelectionToVisible()
{
    relayoutIfNeeded();
    // During a rubber band the content must stay still under the pointer, although the selection
    // changes all the time.
    if (!hasLayout_ || insideLayout_ || rubberBanding_ || !isVisible())
        return false;
    QRect united;
    // All selected frames are joined, so the scroll position is chosen for the selection as a
    // whole and not for the focused cover.
    for (qsizetype index : std::as_const(selected_))
        united = united.united(coverFrame(index));
    if (united.isEmpty())
        return false;
    QScrollBar* bar = verticalScrollBar();
    // With a viewport of 800 at 300, a selection from 1000 to 1299 ends below the visible part.
    // The smaller of 1000 and 500 is taken, which puts its last row at the lower edge. A selection
    // higher than the viewport shows its top instead.
    const int top = bar->value();
    const int height = viewport()->height();
    if (united.top() < top)
        bar->setValue(united.top());
    else if (united.bottom() > top + height)
        bar->setValue(std::min(united.top(), united.bottom() - height + 1));
    return true;
}

void QUCoverView::magnify(double factor)
{
    UserDefaults& defaults = UserDefaults::standard();
    const double current = defaults.doubleForKey(CoverImageMaximumHeightInPixelsPreferenceName);
    // The factor is relative: 0.1 makes covers a tenth larger, within the engine's limits. Nothing
    // is laid out here; storing the preference comes back through defaultsChanged.
    const double next = std::clamp((1.0 + factor) * current, ShelfLayoutEngine::MinimumPreference,
                                   ShelfLayoutEngine::MaximumPreference);
    // A change of one or less is not stored, so small tremors of the fingers do not lay out all
    // shelves again.
    if (std::abs(next - current) > 1.0)
        defaults.setDouble(CoverImageMaximumHeightInPixelsPreferenceName, next);
}

void QUCoverView::zoomBy(double points)
{
    UserDefaults& defaults = UserDefaults::standard();
    const double current = defaults.doubleForKey(CoverImageMaximumHeightInPixelsPreferenceName);
    const double next =
        std::clamp(current + points, ShelfLayoutEngine::MinimumPreference, ShelfLayoutEngine::MaximumPreference);
    // The steps here are absolute, so even a small one counts. The test mainly stops a value
    // already at a limit from being stored again.
    if (std::abs(next - current) > 0.01)
        defaults.setDouble(CoverImageMaximumHeightInPixelsPreferenceName, next);
}

// Painting

void QUCoverView::updateCover(qsizetype index)
{
    // An index of -1 or without a frame gives an empty rectangle and no repaint, so callers can
    // pass an old hover or drop target unchecked.
    const QRect rect = coverRectInViewport(index);
    // A cover's shadow and its larger selected size reach past its frame.
    const int margin = int(layout_.pointsPerInch * QUCoverViewLayers::LookMarginInInches) + 4;
    if (!rect.isEmpty())
        viewport()->update(rect.adjusted(-margin, -margin, margin, margin));
}

// Gives the picture of one part of the shelf, scaled for the current layout and kept until the
// skin or scale changes. A part without a picture is kept as a null pixmap, so it is looked up
// only once. The result refers into the store of tiles; use it before asking for the next part, as
// drawShelf does.
const QPixmap& QUCoverView::shelfTile(const QString& part)
{
    auto found = shelfTiles_.find(part);
    if (found != shelfTiles_.end())
        return *found;
    QPixmap tile;
    const double p = layout_.pointsPerInch;
    const qreal ratio = viewport()->devicePixelRatioF();
    if (QUImageHolder* holder =
            QUImageHolder::imageHolderForImageName(skin_ + QStringLiteral(".libraryShelves/") + part);
        holder && !holder->image().isNull() && p > 0) {
        const QImage& image = holder->image();
        // The plank is as high as the plank; boards keep their size in inches.
        double height = part == QLatin1String("plankFront") ? p * 0.75 : holder->imageSizeInInches().height() * p;
        if (part == QLatin1String("backingBoard") && skin_ == QLatin1String("basicWood"))
            height *= 2.0;
        // At 20 points per inch the plank is 15 points high. A picture 300 pixels high is then
        // scaled by 0.05, and on a display with ratio 2 the tile gets 30 pixels, which the ratio
        // set below brings back to 15 points.
        const double scale = height / image.height();
        const QSize pixels(std::max(1, int(std::lround(image.width() * scale * ratio))),
                           std::max(1, int(std::lround(height * ratio))));
        tile = QPixmap::fromImage(image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        tile.setDevicePixelRatio(ratio);
    }
    return *shelfTiles_.insert(part, tile);
}

void QUCoverView::drawShelf(QPainter& painter, const ShelfRow& row, double y, double width)
{
    const double H = layout_.shelfHeight;
    const double plank = layout_.plankHeight;
    const QRectF band(0, y, width, H);
    const QPixmap& board = shelfTile(QStringLiteral("backingBoard"));
    // The tile's start is shifted by the shelf's own position, so the grain runs on from shelf to
    // shelf. For a shelf at 250 and a tile 100 high it starts 50 down in the tile. The height is
    // divided by the ratio because the pixmap counts device pixels.
    if (!board.isNull())
        painter.drawTiledPixmap(band, board, QPointF(0, std::fmod(y, board.height() / board.devicePixelRatio())));
    // The shadow the plank casts on the board, then the plank the covers
    // stand on.
    const QRectF plankRect(0, y + H - plank, width, plank);
    QLinearGradient shade(0, plankRect.top() - plank * 0.8, 0, plankRect.top());
    shade.setColorAt(0, QColor(0, 0, 0, 0));
    shade.setColorAt(1, QColor(0, 0, 0, 90));
    // The gradient goes on before the plank, ending where the plank begins.
    painter.fillRect(QRectF(0, plankRect.top() - plank * 0.8, width, plank * 0.8), shade);
    const QPixmap& front = shelfTile(QStringLiteral("plankFront"));
    // Without a picture for the plank a plain brown keeps the covers from standing on nothing.
    if (!front.isNull())
        painter.drawTiledPixmap(plankRect, front);
    else
        painter.fillRect(plankRect, QColor(0x8a, 0x55, 0x2c));
    layers_->drawTalker(painter, row, plankRect);
}

// Draws one cover from the cache and asks the loader for what is missing, without decoding
// anything itself. It tries the picture first, then the title card, then a plain coloured card.
// Serials still waiting for something are added to the wanted set, by which a full paint decides
// which requests live on.
void QUCoverView::drawCover(QPainter& painter, qsizetype index, const QRect& rect, qint64 now, QSet<quint64>& wanted)
{
    const qreal ratio = viewport()->devicePixelRatioF();
    // The cache is asked for the exact size in device pixels, at least 1 × 1. After a change of
    // scale the old pictures no longer match, and new ones are requested.
    const QSize pixels(std::max(1, int(std::lround(rect.width() * ratio))),
                       std::max(1, int(std::lround(rect.height() * ratio))));
    const quint64 serial = serials_[index];
    // The last part of the key tells the two kinds apart: false for the picture, true for the
    // title card.
    QPixmap pixmap = cache_.find({serial, pixels, false}, now);
    if (pixmap.isNull()) {
        // No picture is tried after a failure, without a store to read from, or when the cover is
        // narrower than 8 device pixels, where it could hardly be made out.
        const bool pictureMayCome =
            !failed_.contains(serial) && loader_->coordinator() && pixels.width() >= SmallestDecodedSide;
        pixmap = cache_.find({serial, pixels, true}, now);
        // A card in the cache is enough when no picture can follow, and nothing is asked for. If
        // one may still come, the serial stays wanted while the card shows, so its request is not
        // dropped.
        if (pictureMayCome || pixmap.isNull()) {
            wanted.insert(serial);
            // Each paint comes through here, so a request already on its way must not be made
            // again.
            if (!loader_->isPending(serial, pixels)) {
                ManagedObject* item = items_[index];
                // The request starts out as one for a title card only and becomes one for a
                // picture when an object to read it from is found below.
                CoverImageLoader::Request request{
                    serial, pixels, {}, {}, CoverPictureFormats::treatmentForMedium(item), titleAt(index), ratio, true};
                if (pictureMayCome) {
                    // The picture is read from the item's cover object. A collection without one
                    // is asked for by its own ID. For other items there is no picture to find, so
                    // the serial is marked as failed and later paints ask for the card alone.
                    const ManagedObject* cover =
                        item ? item->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey) : nullptr;
                    if (cover) {
                        request.coverImageID = cover->objectID();
                        request.cardOnly = false;
                    } else if (dynamic_cast<const QUiTunesAbstractCollectionMedia*>(item)) {
                        request.coverImageID = item->objectID();
                        request.cardOnly = false;
                    } else {
                        failed_.insert(serial);
                    }
                }
                loader_->request(request);
            }
        }
    }
    if (!pixmap.isNull()) {
        layers_->drawCover(painter, index, rect, pixmap, serial, now);
    } else {
        // Until the worker hands over the picture or the title card, a plain
        // card of the title's colour: nothing is decoded or laid out here.
        layers_->drawWaitingCover(painter, index, rect, QUCoverLayer::titleCardColor(titleAt(index)));
    }
    if (index == hovered_ && layers_->titleIsShown(index)) {
        // The title of the cover under the mouse, on the plank below it.
        const QString title = titleAt(index);
        QFont font = painter.font();
        // The title's size follows the plank but stays between 8 and 16 pixels, readable on small
        // shelves and modest on large ones.
        font.setPixelSize(std::clamp(int(layout_.plankHeight * 0.6), 8, 16));
        painter.setFont(font);
        const QFontMetrics metrics(font);
        // The band is as wide as the title needs, but at most twice the cover's width or 80,
        // whichever is more: 120 for a cover of 60, 80 for one of 30. A longer title is cut with
        // an ellipsis.
        const int width = std::min(metrics.horizontalAdvance(title) + 12, std::max(rect.width() * 2, 80));
        const QRect band(rect.center().x() - width / 2, rect.bottom() + 2, width, metrics.height() + 4);
        QPainterPath path;
        path.addRoundedRect(band, 6, 6);
        painter.fillPath(path, QColor(0, 0, 0, 170));
        painter.setPen(Qt::white);
        painter.drawText(band.adjusted(6, 0, -6, 0), Qt::AlignCenter,
                         metrics.elidedText(title, Qt::ElideRight, band.width() - 12));
    }
}

void QUCoverView::paintEvent(QPaintEvent* event)
{
    // A change made since the last layout is taken in first, so the paint does not show old places
    // when the timer has not run yet.
    relayoutIfNeeded();
    QPainter painter(viewport());
    painter.fillRect(event->rect(), QColor::fromRgb(BackgroundColor));
    if (!hasLayout_)
        return;
    const int top = verticalScrollBar()->value();
    const double width = viewport()->width();
    // From here on everything is in content coordinates; the painter is moved by the same scroll
    // position below.
    const QRect dirty = event->rect().translated(0, top);
    int first = ShelfLayoutEngine::shelfIndexForOffset(layout_, std::max(0, dirty.top()));
    int last = ShelfLayoutEngine::shelfIndexForOffset(layout_, dirty.bottom());
    if (first < 0)
        return;
    // The area to paint reaches below the last shelf. The background already filled in shows
    // there.
    if (last < 0)
        last = int(layout_.shelves.size()) - 1;
    const qint64 now = clock_.elapsed();
    QSet<quint64> wanted;
    const int margin = int(layout_.pointsPerInch * QUCoverViewLayers::LookMarginInInches) + 4;
    painter.translate(0, -top);
    // The shelves are all drawn before any cover, because a cover's shadow or enlarged size may
    // reach onto a neighbouring shelf and would be painted over.
    for (int shelf = first; shelf <= last; ++shelf)
        drawShelf(painter, layout_.shelves.at(shelf), layout_.shelves.at(shelf).top, width);
    layers_->drawEffects(painter, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Selected covers stand in front of their neighbours: their glow and
    // their larger size reach over them.
    QList<qsizetype> inFront;
    for (int shelf = first; shelf <= last; ++shelf) {
        const ShelfRow& row = layout_.shelves.at(shelf);
        for (int index = row.firstItem; index < row.firstItem + row.itemCount; ++index) {
            const QRect frame = coverFrame(index);
            // A cover just outside the dirty area is still drawn if its shadow, glow or title may
            // reach into it. The lower side is widened by the plank's height as well.
            if (!frame.intersects(dirty.adjusted(-margin, -margin, margin, margin + int(layout_.plankHeight))))
                continue;
            if (selected_.contains(index))
                inFront.append(index);
            else
                drawCover(painter, index, frame, now, wanted);
        }
    }
    // Covers set aside above come last, in the order of their indexes.
    for (const qsizetype index : std::as_const(inFront))
        drawCover(painter, index, coverFrame(index), now, wanted);
    layers_->drawEffects(painter, false);
    if (rubberBanding_ && !rubberBand_.isEmpty()) {
        painter.setPen(QPen(QColor(255, 255, 255, 128), 1.0));
        // The band is kept in content coordinates, so it can be drawn with the moved painter. The
        // half pixel puts the one-pixel outline on pixel centres, where it stays sharp.
        painter.setBrush(QColor(255, 255, 255, 51));
        painter.drawRect(QRectF(rubberBand_).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // Covers that scrolled away no longer wait for their pictures. Only a
    // full paint knows everything that is visible.
    if (event->rect().contains(viewport()->rect()))
        loader_->keepOnly(wanted);
}

void QUCoverView::coverDecoded(quint64 serial, QSize size, const QImage& image)
{
    const qsizetype index = indexOfSerial(serial);
    if (index < 0)
        return;  // the cover left or changed meanwhile
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(viewport()->devicePixelRatioF());
    // The picture takes over from the title card of the same size, which is removed to give its
    // room in the cache back. The size comes from the request, so it matches the key drawCover
    // looks for.
    cache_.insert({serial, size, false}, pixmap, clock_.elapsed());
    cache_.remove({serial, size, true});
    updateCover(index);
    emit coverImageShown(index);
}

void QUCoverView::titleCardDrawn(quint64 serial, QSize size, const QImage& card)
{
    const qsizetype index = indexOfSerial(serial);
    if (index < 0)
        return;
    QPixmap pixmap = QPixmap::fromImage(card);
    pixmap.setDevicePixelRatio(viewport()->devicePixelRatioF());
    // The card is stored under its own key. If a picture is still to come for this serial,
    // drawCover shows the card until then.
    cache_.insert({serial, size, true}, pixmap, clock_.elapsed());
    updateCover(index);
}

void QUCoverView::coverFailed(quint64 serial, QSize size)
{
    Q_UNUSED(size);
    // The title card stays; the picture is tried again once the item changes.
    failed_.insert(serial);
}

// Events

void QUCoverView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    needsRelayout_ = true;
    // The layout is done at once and not through the timer, so the scroll bar fits the new height
    // before anything else reads it.
    relayoutIfNeeded();
}

void QUCoverView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // Layouts are skipped while the view is hidden, so it takes list, sizes and selection afresh
    // when it shows. Only after that do the frames exist that the scrolling below needs.
    needsReset_ = true;
    relayoutIfNeeded();
    scrollSelectionToVisible();
}

void QUCoverView::scrollContentsBy(int dx, int dy)
{
    Q_UNUSED(dx);
    // The whole viewport is painted again instead of moving its pixels. This also makes it a full
    // paint, which lets the loader drop requests for covers that scrolled away.
    viewport()->update();
    // Another cover may lie under the pointer now. The next mouse move sets the hover again.
    if (hovered_ >= 0)
        setHovered(-1);
    if (dy != 0)
        emit coversMovedOnScreen(true);
}

bool QUCoverView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture reports its change relative to the current size, which is what magnify
            // expects.
            magnify(gesture->value());
            return true;
        }
    }
    if (event->type() == QEvent::Leave)
        setHovered(-1);
    return QAbstractScrollArea::viewportEvent(event);
}

void QUCoverView::setHovered(qsizetype index)
{
    if (index == hovered_)
        return;
    const qsizetype old = hovered_;
    // The new index is set before the layers are told, so anything they ask of the view during the
    // call already sees it.
    hovered_ = index;
    layers_->hoverChanged(index);
    // The title band reaches below the cover and may be wider.
    for (qsizetype i : {old, index}) {
        const QRect rect = coverRectInViewport(i);
        if (!rect.isEmpty())
            viewport()->update(rect.adjusted(-rect.width(), -4, rect.width(), int(layout_.plankHeight) + 24));
    }
    viewport()->setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void QUCoverView::mousePressEvent(QMouseEvent* event)
{
    // The press is judged by the current shelves, not by places a pending change is about to
    // replace.
    relayoutIfNeeded();
    setFocus(Qt::MouseFocusReason);
    pressPoint_ = event->position().toPoint();
    pressIndex_ = coverIndexAt(pressPoint_);
    if (event->button() != Qt::LeftButton)
        return;
    // The play button lies on a cover and must be asked first, or the click would also select that
    // cover. Clearing the pressed index keeps the moves and the release that follow from starting
    // a drag or a selection.
    if (layers_->clickPlayButton(pressPoint_)) {
        pressIndex_ = -1;
        return;
    }
    if (pressIndex_ < 0) {
        // A rubber band from the empty space; with Ctrl or Shift it adds to
        // what was selected.
        rubberBanding_ = true;
        selectionBeforeRubberBand_ =
            (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) ? selected_ : QSet<qsizetype>();
        // The band has no extent until the mouse moves. A plain press on empty space clears the
        // selection right away, without waiting for the release.
        rubberBand_ = QRect();
        if (selectionBeforeRubberBand_.isEmpty() && !selected_.isEmpty())
            applySelection({});
        return;
    }
    // A click on a selected cover keeps the selection, so it can be dragged.
    if (!selected_.contains(pressIndex_) || (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
        clickCover(pressIndex_, event->modifiers());
}

void QUCoverView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (rubberBanding_) {
        updateRubberBand(point);
        return;
    }
    if ((event->buttons() & Qt::LeftButton) && pressIndex_ >= 0) {
        // A drag once the mouse went more than an inch's points away.
        const double distance = std::max(1.0, layout_.pointsPerInch);
        // At 20 points per inch the drag starts when either direction passes 20 pixels. The
        // distance is never less than one pixel, even before there is a layout.
        if (std::abs(point.x() - pressPoint_.x()) > distance || std::abs(point.y() - pressPoint_.y()) > distance) {
            // The pressed index is cleared first because the drag runs its own event loop. A move
            // delivered in it or after it must not start a second drag.
            pressIndex_ = -1;
            startDrag();
        }
        return;
    }
    // With a button held down the hover stays as it is, so titles do not flicker past while
    // something is being dragged.
    if (!event->buttons())
        setHovered(coverIndexAt(point));
}

void QUCoverView::mouseReleaseEvent(QMouseEvent* event)
{
    if (rubberBanding_) {
        // The release may come at a point no move reported, so the band is brought up to date once
        // more before it ends.
        updateRubberBand(event->position().toPoint());
        rubberBanding_ = false;
        rubberBand_ = QRect();
        viewport()->update();
        return;
    }
    // A plain click on one of several selected covers selects it alone.
    if (pressIndex_ >= 0 && event->button() == Qt::LeftButton
        && !(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) && selected_.size() > 1
        && pressIndex_ == coverIndexAt(event->position().toPoint()))
        clickCover(pressIndex_, Qt::NoModifier);
    // Cleared for each button, so the next move does not take this press for the start of a drag.
    pressIndex_ = -1;
}

void QUCoverView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const qsizetype index = coverIndexAt(event->position().toPoint());
    if (index < 0 || event->button() != Qt::LeftButton)
        return;
    // A double click on a selected cover leaves the selection alone, so all selected items open.
    // On another cover that one is selected first and opens by itself.
    if (!selected_.contains(index))
        clickCover(index, Qt::NoModifier);
    if (hooks_.openSelection)
        hooks_.openSelection();
}

void QUCoverView::updateRubberBand(const QPoint& viewportPoint)
{
    const int top = verticalScrollBar()->value();
    // Pulled upwards or to the left, the rectangle has negative extents; normalizing gives it the
    // form the intersection tests need.
    rubberBand_ = QRect(pressPoint_ + QPoint(0, top), viewportPoint + QPoint(0, top)).normalized();
    // Each move starts again from what was selected before the band, so a cover the band has left
    // drops out again unless it was selected before.
    QSet<qsizetype> chosen = selectionBeforeRubberBand_;
    for (qsizetype index : indexesOfItemsInsideOfRect(rubberBand_))
        chosen.insert(index);
    // Most small moves take in no new cover. The controller hears only of a selection that really
    // changed, while the band itself is repainted each time.
    if (chosen != selected_) {
        QList<qsizetype> indexes(chosen.cbegin(), chosen.cend());
        std::sort(indexes.begin(), indexes.end());
        applySelection(indexes);
    }
    viewport()->update();
}

void QUCoverView::startDrag()
{
    QMimeData* data = hooks_.dragData ? hooks_.dragData() : nullptr;
    // Without data from the owner there is nothing to drag, and the gesture ends here.
    if (!data)
        return;
    auto* drag = new QDrag(this);
    // The drag takes over the data and frees it; it must not be deleted here.
    drag->setMimeData(data);
    const QImage picture = hooks_.dragImage ? hooks_.dragImage() : QImage();
    const QRect rect = coverRectInViewport(focusIndex_);
    // The owner's picture goes first. Without one the cover with the focus is captured as it
    // stands on screen, if it has a frame.
    if (!picture.isNull()) {
        drag->setPixmap(QPixmap::fromImage(picture));
        drag->setHotSpot(QPoint(picture.width() / 2, picture.height() / 2));
    } else if (!rect.isEmpty()) {
        QPixmap image = viewport()->grab(rect);
        drag->setPixmap(image);
        // The pixmap's width counts device pixels but the hot spot logical ones. An image 200
        // pixels wide at ratio 2 has its middle at 50, not at 100.
        drag->setHotSpot(QPoint(image.width() / 2, image.height() / 2) / std::max<qreal>(1, image.devicePixelRatio()));
    }
    // The call returns only when the drag is over. Copying is what is proposed when the target
    // does not choose.
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
}

// The view's own keys come first, then select all, then the owner's hook, and the scroll area
// last. The arrow keys end here even when there is nowhere to go, so they do not scroll the
// shelves.
void QUCoverView::keyPressEvent(QKeyEvent* event)
{
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Left:
        moveLeft(extend);
        return;
    case Qt::Key_Right:
        moveRight(extend);
        return;
    case Qt::Key_Up:
        moveUp(extend);
        return;
    case Qt::Key_Down:
        moveDown(extend);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Without a selection or a hook to open it, Return is not used up and goes on to the
        // owner's key hook like any other key.
        if (!selected_.isEmpty() && hooks_.openSelection) {
            hooks_.openSelection();
            return;
        }
        break;
    default:
        break;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (hooks_.keyDown && hooks_.keyDown(event))
        return;
    QAbstractScrollArea::keyPressEvent(event);
}

void QUCoverView::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ShiftModifier) {
        // Shift turns the wheel into the cover size; the layout keeps the
        // place. Some systems turn a Shift-wheel sideways.
        const QPoint delta = event->angleDelta();
        const int notches = delta.y() != 0 ? delta.y() : delta.x();
        // The wheel reports eighths of a degree. The usual notch of 120 is 15 degrees and changes
        // the cover size by 30 points.
        zoomBy(2.0 * notches / 8.0);
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void QUCoverView::contextMenuEvent(QContextMenuEvent* event)
{
    const QPoint point = viewport()->mapFrom(this, event->pos());
    const qsizetype index = coverIndexAt(point);
    // The menu acts on the selection, so a cover outside of it is selected alone first. On a
    // selected cover or on empty space the selection stays.
    if (index >= 0 && !selected_.contains(index))
        clickCover(index, Qt::NoModifier);
    if (!hooks_.actionMenu)
        return;
    if (QMenu* menu = hooks_.actionMenu(this)) {
        // The menu opens without waiting for a choice, so it cannot be deleted here and deletes
        // itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
}

void QUCoverView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The glow of selected covers turns grey when the view is not first responder, so a change of
    // focus shows on them.
    viewport()->update();
}

void QUCoverView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// Drops: a picture onto one cover makes it that item's cover; anything
// else goes to the owner.

QUCoverView::PictureDrop QUCoverView::pictureDropFor(const QMimeData* data) const
{
    // The first match decides: links before raw bytes, bytes before a mere image object. So a file
    // or a web link is passed on in its original form where the drag offers several.
    PictureDrop drop;
    if (!data)
        return drop;
    const QMimeDatabase types;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            // Only an existing regular file counts, which leaves out folders and broken links.
            const QFileInfo file(url.toLocalFile());
            if (file.isFile() && isImageMimeType(types.mimeTypeForFile(file).name())) {
                drop.isPicture = true;
                drop.url = url;
                return drop;
            }
        } else if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
            // A web link is judged by the ending of its path alone, and nothing is fetched. The
            // path leaves out the query, so cover.jpg?size=2 still counts as a JPEG.
            if (isImageMimeType(types.mimeTypeForFile(url.path(), QMimeDatabase::MatchExtension).name())) {
                drop.isPicture = true;
                drop.url = url;
                return drop;
            }
        }
    }
    for (const QString& format : data->formats()) {
        if (isImageMimeType(format)) {
            drop.isPicture = true;
            drop.bytes = data->data(format);
            return drop;
        }
    }
    // Neither URL nor bytes are set in this case. dropEvent recognises it by that and takes the
    // image object itself.
    if (data->hasImage())
        drop.isPicture = true;
    return drop;
}

qsizetype QUCoverView::pictureDropTarget(const QPoint& viewportPoint) const
{
    const qsizetype index = coverIndexAt(viewportPoint);
    if (index < 0)
        return -1;
    // A missing hook for the question means that each cover takes pictures. A missing hook for the
    // storing means that none does, so a target of 0 or more also tells dropEvent that it may call
    // setCustomCover.
    if (hooks_.acceptsCustomCover && !hooks_.acceptsCustomCover(items_[index]))
        return -1;
    return hooks_.setCustomCover ? index : -1;
}

void QUCoverView::dragEnterEvent(QDragEnterEvent* event)
{
    // What is dragged does not change on the way, so it is looked into once here and not at each
    // move. The enter event then needs an answer for its own position, which the move handler
    // gives.
    pictureDrag_ = pictureDropFor(event->mimeData()).isPicture;
    dragMoveEvent(event);
}

void QUCoverView::dragMoveEvent(QDragMoveEvent* event)
{
    if (pictureDrag_) {
        const qsizetype target = pictureDropTarget(event->position().toPoint());
        // The two covers are repainted only when the target changes, while the bulge below follows
        // each move of the pointer.
        if (target != dropTarget_) {
            const qsizetype old = dropTarget_;
            dropTarget_ = target;
            updateCover(old);
            updateCover(target);
        }
        // The cover that would take the picture bulges under the pointer.
        layers_->setDragTarget(target, event->position().toPoint());
        // Refusing one position does not end the drag: a later move over a cover that takes
        // pictures can still accept it.
        if (target >= 0) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
        return;
    }
    // Anything but a picture is the owner's matter, wherever it is over the shelves. Without a
    // hook it is refused.
    const Qt::DropAction action = hooks_.canDrop ? hooks_.canDrop(event->mimeData()) : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void QUCoverView::dragLeaveEvent(QDragLeaveEvent* event)
{
    Q_UNUSED(event);
    const qsizetype old = dropTarget_;
    // The index is cleared before the repaint, so the cover is drawn without its highlight.
    dropTarget_ = -1;
    layers_->setDragTarget(-1, {});
    updateCover(old);
}

void QUCoverView::dropEvent(QDropEvent* event)
{
    // The highlight is taken away before anything else, so no way out of this method leaves a
    // cover marked.
    const qsizetype highlighted = dropTarget_;
    dropTarget_ = -1;
    layers_->setDragTarget(-1, {});
    updateCover(highlighted);
    if (!pictureDrag_) {
        if (hooks_.drop && hooks_.drop(event->mimeData()))
            event->acceptProposedAction();
        else
            event->ignore();
        return;
    }
    // The target is worked out again for the point of the drop itself and not taken from the last
    // move.
    const qsizetype target = pictureDropTarget(event->position().toPoint());
    PictureDrop drop = pictureDropFor(event->mimeData());
    if (target < 0 || !drop.isPicture) {
        event->ignore();
        return;
    }
    // Dropped pictures are untrusted: a file is read within the limits, and
    // bytes that do not decode store nothing.
    const ImageReadLimits limits = QUCoverImageManagedObject::imageReadLimits();
    // A local file is replaced by its contents: the owner gets bytes and an empty URL, and does
    // not depend on the file staying where it is. A web link goes past both branches and reaches
    // the owner as it is.
    if (drop.url.isLocalFile()) {
        Error error;
        QByteArray bytes;
        if (!ImageReading::readFile(drop.url.toLocalFile(), limits, &error, &bytes)) {
            qCWarning(lcShelfView).noquote()
                << QStringLiteral("A dropped picture is refused: %1").arg(error.plainDescription());
            event->ignore();
            return;
        }
        drop.bytes = bytes;
        drop.url = QUrl();
    } else if (drop.url.isEmpty()) {
        if (drop.bytes.isEmpty() && event->mimeData()->hasImage()) {
            // A picture only as an image object: kept as PNG.
            const QImage image = qvariant_cast<QImage>(event->mimeData()->imageData());
            // The image's size is checked before the costly encoding. A null or too large image
            // leaves the bytes empty, and the test below then refuses the drop.
            if (!image.isNull() && limits.refusalForSize(image.size()).isEmpty()) {
                QBuffer buffer(&drop.bytes);
                buffer.open(QIODevice::WriteOnly);
                image.save(&buffer, "PNG");
            }
        }
        Error error;
        // The bytes are read once as a trial, only to learn whether they decode. What is handed on
        // are the original bytes.
        if (drop.bytes.isEmpty() || !ImageReading::read(drop.bytes, limits, &error)) {
            qCWarning(lcShelfView).noquote()
                << QStringLiteral("A dropped picture is refused: %1").arg(error.plainDescription());
            event->ignore();
            return;
        }
    }
    // The drop counts as accepted only when the owner took the picture, so the source of the drag
    // learns the true outcome.
    if (hooks_.setCustomCover(items_[target], drop.url, drop.bytes)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}
