#pragma once

#include "CoverEffects.h"
#include "CoverImageCache.h"
#include "CoverLayerTable.h"
#include "FilterImage.h"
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

signals:
    // The last pause of the layout ended: the shelves are laid out again.
    void layoutResumed();

public:
    // The hovered cover's title and play button wait this long.
    static constexpr int TitleDelayMilliseconds = 750;
    // The selected cover grows to its new size over this time.
    static constexpr double SelectionAnimationSeconds = 0.15;
    // How far past its frame a cover's look may reach (its shadow, its
    // glow, its larger selected size), in real-world inches.
    static constexpr double LookMarginInInches = 2.0;
    // The selection glow's radius, for a cover 100 pixels wide and high
    // (it grows with the cover).
    static constexpr double SelectionGlowRadius = 5.0;
    // The cover under a dragged picture bulges in and out over this time.
    static constexpr double DragEffectSeconds = 0.15;
    // The clicked play button's shadow flashes green over this time.
    static constexpr double PlayButtonFlashSeconds = 0.3;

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
    // A cover whose picture is still coming: a plain card of `color`, with
    // the selection glow when selected.
    void drawWaitingCover(QPainter& painter, qsizetype index, const QRect& rect, const QColor& color);
    // The glow's colour: the selection colour, more saturated, or grey when
    // the view is not first responder in the key window.
    QColor selectionGlowColor(bool grey) const;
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
    // A click at a viewport point: on a shown play button it flashes the
    // button, opens the item's web page or plays it, and answers true.
    bool clickPlayButton(const QPoint& viewportPoint);
    // The play button's shadow colour now: black, green while it flashes.
    QColor playButtonShadowColor() const;

    // A picture dragged over the cover at `index` (-1: over none) at a
    // viewport point: that cover bulges under a pinch centred on the
    // pointer, growing in, while the one it left flattens out again. Off
    // while "QUAnimationsAreDisabled" is on.
    void setDragTarget(qsizetype index, const QPoint& viewportPoint);
    // How much the cover bulges now (0 for not at all).
    double dragPinchScale(const ManagedObjectID& cover) const;

    // Where the cover at `index` laid out in `rect` stands as drawn (larger
    // while selected).
    QRectF presentedRect(qsizetype index, const QRect& rect) const;
    // The current scale of a cover with its selection animation.
    double presentedScale(const QUCoverLayer& cover) const;
    bool animationsAreDisabled() const;

    // While a deleted cover burns or shatters its neighbours keep their
    // places, so that they do not slide over the effect; the pause lasts
    // as long as the longest effect playing says.
    bool isLayoutPaused() const;

    static void paintPlayButton(QPainter& painter, const QRectF& bounds, bool globe,
                                const QColor& shadowColor = Qt::black);

private:
    struct ScaleAnimation {
        double from = 1.0;
        double to = 1.0;
        double start = 0.0;
    };
    struct PinchAnimation {
        ScaleAnimation scale;
        QPointF centre;  // from the cover's top left, in points
    };

    void coverWillBeDropped(ManagedObject* medium, QUCoverLayer* cover);
    void startBeamIn(QUCoverLayer* cover, qsizetype index);
    void updateIndex(qsizetype index);
    QPixmap lookedPixmap(const QPixmap& pixmap, quint64 serial, CoverLook::LoanLook loanLook, qint64 now);
    QPixmap shadowPixmap(const QSize& pixels, qreal ratio);
    void drawSelectionGlow(QPainter& painter, const QUCoverLayer& cover, const QRect& rect, const QPixmap& pixmap);
    QPixmap pinchedPixmap(const QPixmap& pixmap, const PinchAnimation& pinch, const QRect& rect) const;
    static double animatedValue(const ScaleAnimation& animation, double now, double seconds);
    void titleDelayPassed();
    void pauseLayoutFor(double seconds);
    void layoutPauseTimedOut();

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
    // Glows of plain covers, by colour; of cut-out pictures, by picture.
    QHash<QRgb, FilterImage> squareGlows_;
    QHash<quint64, FilterImage> shapeGlows_;
    QHash<ManagedObjectID, PinchAnimation> pinches_;
    ManagedObjectID dragTarget_;
    double playButtonFlashStart_ = -1.0;
    QTimer* titleTimer_ = nullptr;
    qsizetype pendingTitleIndex_ = -1;
    qsizetype titleIndex_ = -1;
    // The effects clock's time when the layout may run again.
    double layoutPausedUntil_ = 0.0;
    QTimer* layoutPauseTimer_ = nullptr;
};
