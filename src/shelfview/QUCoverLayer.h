#pragma once

#include "ManagedObjectID.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class ManagedObject;

// How a cover is drawn apart from its picture: what the refresh pass
// worked out from the item, the selected shelves and the view's state.
struct CoverLook {
    enum class LoanLook {
        None,
        // Lent to the friend whose shelf is selected: grey, 80 % opaque.
        Grey,
        // Lent to anyone else: sepia, 40 % opaque.
        Sepia,
        // A lent tool on the pegboard alone: only its chalk outline shows.
        ChalkOutline,
    };

    // Selected covers stand in front of their neighbours.
    double zPosition = -97.0;
    LoanLook loanLook = LoanLook::None;
    double opacity = 1.0;
    // Of the laid-out size, about the cover's foot (1.1 while selected).
    double scale = 1.0;
    // Pictures pinned on the corkboard hang at a fixed tilt of their own.
    double tiltRadians = 0.0;
    bool showsShadow = false;
    bool showsSelectionGlow = false;
    // The glow is grey when the view is not first responder in the key
    // window.
    bool glowIsGrey = false;
    bool showsPlayButton = false;
    // Books, gadgets, tools and apparel open a web page (a globe); other
    // items play.
    bool playButtonIsGlobe = false;

    bool operator==(const CoverLook&) const = default;
};

// What the refresh pass reads besides the item and the cover's own state.
struct CoverLayerEnvironment {
    // The shelves selected in the source list.
    QList<ManagedObject*> selectedShelves;
    bool animationsAreDisabled = false;
    // Lookups waiting or running: a burst of new items comes in without
    // the beam.
    int lookupOperationCount = 0;
    QDateTime now;
};

// The bookshelf's state of one item's cover. The model cannot know the
// view, so the view keeps one of these per shown item, found by object ID.
// Changes of the item (routed to it by the view's one subscription to the
// context's changes) and of the view's state set needs-refresh flags; one
// refresh pass then works out the cover's look from what the flags name,
// so a burst of changes costs one pass and one redraw. Main thread only.
class QUCoverLayer {
public:
    // Which parts of the cover must be worked out again.
    enum NeedsRefresh : quint16 {
        CoverImageLayerNeedsRefresh = 1 << 0,
        CoverOverlayLayerNeedsRefresh = 1 << 1,
        TinyImagePlaceholderLayerNeedsRefresh = 1 << 2,
        MissingCoverTitleTextLayerNeedsRefresh = 1 << 3,
        PointsPerRealWorldInchNeedsRefresh = 1 << 4,
        IsLoanedOutNeedsRefresh = 1 << 5,
        IsSelectedNeedsRefresh = 1 << 6,
        IsCoverViewFirstResponderInKeyWindowNeedsRefresh = 1 << 7,
        ShelvesNeedsRefresh = 1 << 8,
        AllNeedsRefresh = 0x1ff,
    };

    // The item's keys a cover follows, and the flag each sets.
    static inline const QString PlainCoverImageDataKey = QStringLiteral("plainCoverImageData");
    static inline const QString TinyCoverGifKeyPath = QStringLiteral("coverImage.tinyCoverGif");
    static inline const QString TitleKey = QStringLiteral("title");
    static inline const QString RealWorldSizeInInchesKey = QStringLiteral("realWorldSizeInInches");
    static inline const QString LoanKey = QStringLiteral("loan");
    static const QStringList& observedKeys();
    // The flag an observed key sets; 0 for a key the cover does not follow.
    static quint16 flagForObservedKey(const QString& key);

    // Covers are sized as at the largest scale: 512 pixels for 11 inches.
    static constexpr double MaximumSizePixelsPerInch = 512.0 / 11.0;
    // The tallest a picture on the corkboard tilts, either way.
    static constexpr double LargestTiltRadians = 0.085;
    // A new item beams in when first shown within this time of its making.
    static constexpr qint64 BeamInWindowMilliseconds = 5000;
    // More lookups than this at once bring their items in without the beam.
    static constexpr int MostLookupsForBeamIn = 9;

    // A cover with every flag set but the first-responder one, so that its
    // first pass works everything out.
    explicit QUCoverLayer(ManagedObject* medium);

    ManagedObject* medium() const { return medium_; }
    ManagedObjectID objectID() const { return objectID_; }
    // Forgets the item (deleted or turned into a fault): the pass then
    // does nothing.
    void invalidate();

    // State the view sets; each answers whether the cover must be drawn
    // again (a value equal to the current one changes nothing).
    bool setIsSelected(bool selected);
    bool isSelected() const { return isSelected_; }
    bool setIsCoverViewFirstResponderInKeyWindow(bool firstResponder);
    bool setPointsPerRealWorldInch(double points);
    double pointsPerRealWorldInch() const { return pointsPerRealWorldInch_; }
    // The title and play button under the mouse; only items with a web
    // page or something to play show it.
    bool setIsShowingTitlePlayButton(bool showing);
    bool isShowingTitlePlayButton() const { return isShowingTitlePlayButton_; }
    // The selected shelves changed: the loan look and tilt depend on them.
    void shelvesChanged();
    // Which change of the selected shelves the cover last took (kept by
    // the table, which marks covers only when they are next asked for).
    quint64 shelvesGeneration() const { return shelvesGeneration_; }
    void setShelvesGeneration(quint64 generation) { shelvesGeneration_ = generation; }
    // An observed key of the item changed; false (and nothing set) for
    // any other key.
    bool observedValueChanged(const QString& key);

    quint16 needsRefreshFlags() const { return flags_; }
    bool needsDisplay() const;

    // The refresh pass: works out what the flags name, clears them and
    // answers whether the look changed. Does nothing without an item.
    bool prepareForDisplay(const CoverLayerEnvironment& environment);
    const CoverLook& look() const { return look_; }

    // The beam-in: asked for by a pass (once per item), running until the
    // effect ends; while it runs the cover shows neither shadow nor glow.
    bool takeBeamInRequest();
    void setBeamInRunning(bool running);
    bool isBeamInRunning() const { return beamInRunning_; }

    // FNV-1a of a title: the same number for the same title on every run.
    static quint32 titleHash(const QString& title);
    // The colour of the card that stands for a cover without a picture,
    // from the title's hash: the same on every run. Thread-safe.
    static QColor titleCardColor(const QString& title);
    // The tilt of a picture of `title` pinned on the corkboard.
    static double tiltForTitle(const QString& title);

private:
    ManagedObject* medium_ = nullptr;
    ManagedObjectID objectID_;
    quint16 flags_ = 0;
    bool isSelected_ = false;
    bool isCoverViewFirstResponderInKeyWindow_ = false;
    bool isShowingTitlePlayButton_ = false;
    bool beamInRequested_ = false;
    bool beamInRunning_ = false;
    double pointsPerRealWorldInch_ = 0.0;
    quint64 shelvesGeneration_ = 0;
    CoverLook look_;
};
