#pragma once

#include "CoverEffects.h"
#include "CoverImageCache.h"
#include "CoverLayerTable.h"
#include "QUCoverLayer.h"
#include "ShelfLayoutEngine.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QRect>

#include <functional>

class ManagedObject;
class ManagedObjectContext;
class QPainter;
class QTimer;
class QUCoverView;

// What the bookshelf draws of each cover besides its picture, and the
// effects: the view keeps a QUCoverLayer per shown item (by object ID), and
// before a cover is drawn its refresh pass works out the look (lent items
// sepia or grey, the shadow, the selected cover standing forward and
// larger, the tilt of pinned pictures, the hovered title's play button).
// A cover not animating stays one cached picture per size, look and
// content generation, so a frame is still one draw per visible cover.
// Deleted covers in view burn (books) or shatter; new items beam in.
// "QUAnimationsAreDisabled" turns every effect off.
class QUCoverViewLayers : public QObject {
    Q_OBJECT

public:
    // The hovered cover's title and play button wait this long.
    static constexpr int TitleDelayMilliseconds = 750;
    // The selected cover grows to its new size over this time.
    static constexpr double SelectionAnimationSeconds = 0.15;
    // How far past its frame a cover's look may reach (its shadow, its
    // larger selected size), in real-world inches.
    static constexpr double LookMarginInInches = 1.25;

    explicit QUCoverViewLayers(QUCoverView* view);
    ~QUCoverViewLayers() override;

    CoverLayerTable& table() { return table_; }
    CoverEffects& effects() { return effects_; }

    // The view's covers were rebuilt: covers of items no longer shown are
    // dropped, and the context followed is the controller's.
    void coversReset(ManagedObjectContext* context, const std::function<bool(const ManagedObject*)>& isShown);
    void setSelectedShelves(const QList<ManagedObject*>& shelves);
    const QList<ManagedObject*>& selectedShelves() const { return environment_.selectedShelves; }
    // The number of lookups waiting or running (new items come in without
    // the beam while many are).
    void setLookupOperationCount(int count) { environment_.lookupOperationCount = count; }
    // A still image of the cover at `index` as drawn (for its delete
    // effect); the view sets it.
    void setSnapshotter(std::function<QImage(qsizetype index)> snapshotter) { snapshotter_ = std::move(snapshotter); }

    // The cover of the item at `index` with its state and look brought up
    // to date; nullptr for no item.
    QUCoverLayer* preparedCover(qsizetype index);
    // Draws the cover at `index` (picture `pixmap` of content generation
    // `serial`) in `rect` with its look.
    void drawCover(QPainter& painter, qsizetype index, const QRect& rect, const QPixmap& pixmap, quint64 serial,
                   qint64 now);
    // The label on the front of a shelf's plank ("Br – Ch" for the titles
    // on it), while "QUShowShelfTalkersPreference" is on; `plank` is the
    // plank's rectangle.
    void drawTalker(QPainter& painter, const ShelfRow& row, const QRectF& plank);
    QString talkerString(const ShelfRow& row);
    // The effects under the covers (the beam's sparks) or over them.
    void drawEffects(QPainter& painter, bool behindCovers) const;

    // The mouse is over the cover at `index` (-1: none): its title and play
    // button show after a moment.
    void hoverChanged(qsizetype index);
    bool titleIsShown(qsizetype index) const { return index >= 0 && index == titleIndex_; }
    // Where the play button of the cover at `index` stands (viewport
    // coordinates); empty when it shows none.
    QRect playButtonRect(qsizetype index) const;
    // A click at a viewport point: on a shown play button it opens the
    // item's web page or plays it, and answers true.
    bool clickPlayButton(const QPoint& viewportPoint);

    // Where the cover at `index` laid out in `rect` stands as drawn (larger
    // while selected).
    QRectF presentedRect(qsizetype index, const QRect& rect) const;
    // The current scale of a cover with its selection animation.
    double presentedScale(const QUCoverLayer& cover) const;
    bool animationsAreDisabled() const;

    static void paintPlayButton(QPainter& painter, const QRectF& bounds, bool globe);

private:
    struct ScaleAnimation {
        double from = 1.0;
        double to = 1.0;
        double start = 0.0;
    };

    void coverWillBeDropped(ManagedObject* medium, QUCoverLayer* cover);
    void startBeamIn(QUCoverLayer* cover, qsizetype index);
    void updateIndex(qsizetype index);
    QPixmap lookedPixmap(const QPixmap& pixmap, quint64 serial, CoverLook::LoanLook loanLook, qint64 now);
    QPixmap shadowPixmap(const QSize& pixels, qreal ratio);
    void titleDelayPassed();

    QUCoverView* view_;
    CoverLayerTable table_;
    CoverEffects effects_;
    CoverLayerEnvironment environment_;
    std::function<QImage(qsizetype)> snapshotter_;
    // Covers through the looks of loans, by serial and look.
    CoverImageCache looked_;
    QHash<quint64, QPixmap> shadows_;
    QHash<quint64, QString> talkers_;  // by first item and count
    QHash<QString, QPixmap> talkerBackings_;  // by skin and plank height  // by pixel size
    QHash<ManagedObjectID, ScaleAnimation> scaling_;
    QTimer* titleTimer_ = nullptr;
    qsizetype pendingTitleIndex_ = -1;
    qsizetype titleIndex_ = -1;
};
