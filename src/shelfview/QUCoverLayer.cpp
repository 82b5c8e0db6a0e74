/*
 * Keeps the state of one cover as needs-refresh flags and turns it into a CoverLook. Setters and
 * observed keys record a change and set a flag; prepareForDisplay then rewrites the groups of the
 * look those flags touch, clears them and tells whether the look differs from the last one. The
 * play button has no flag and is compared with the last look instead. A beam-in goes from a pass
 * that requests it to takeBeamInRequest and setBeamInRunning, and the pass holds back shadow and
 * glow while it lasts.
 */
#include "QUCoverLayer.h"

#include "ManagedObject.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUCoverDrawingInformationByPhysicalFormat.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QUShelf.h"

#include <QUrl>

namespace {

// Every flag but the two that change neither shadow nor glow.
constexpr quint16 CoverLayerSelectionLookFlags = QUCoverLayer::AllNeedsRefresh
    & ~quint16(QUCoverLayer::MissingCoverTitleTextLayerNeedsRefresh | QUCoverLayer::PointsPerRealWorldInchNeedsRefresh);
// The selected shelves count here because a loan looks different when the borrower's own shelf is
// the selected one.
constexpr quint16 CoverLayerLoanLookFlags = QUCoverLayer::IsLoanedOutNeedsRefresh | QUCoverLayer::ShelvesNeedsRefresh
    | QUCoverLayer::CoverImageLayerNeedsRefresh;
constexpr quint16 CoverLayerScaleFlags = QUCoverLayer::CoverOverlayLayerNeedsRefresh | QUCoverLayer::ShelvesNeedsRefresh
    | QUCoverLayer::PointsPerRealWorldInchNeedsRefresh | QUCoverLayer::IsSelectedNeedsRefresh;

// The one shelf selected when it is the built-in shelf of `mediaType`.
bool coverLayerOnlyShelfShowsType(const QList<ManagedObject*>& shelves, const QString& mediaType)
{
    // The size test comes first because first() may not be called on an empty list. Two selected
    // shelves answer false even when one of them is the built-in shelf.
    if (shelves.size() != 1 || !shelves.first()
        || !shelves.first()->isKindOfEntity(QUAllMediaOfASingleEntityTypeShelfEntityName))
        return false;
    return shelves.first()->valueForKey(QUShelfMediaTypeAttributeKey).toString() == mediaType;
}

}  // namespace

const QStringList& QUCoverLayer::observedKeys()
{
    static const QStringList keys = {PlainCoverImageDataKey, TinyCoverGifKeyPath, TitleKey, RealWorldSizeInInchesKey,
                                     LoanKey};
    return keys;
}

quint16 QUCoverLayer::flagForObservedKey(const QString& key)
{
    if (key == LoanKey)
        return IsLoanedOutNeedsRefresh;
    if (key == RealWorldSizeInInchesKey)
        return CoverOverlayLayerNeedsRefresh;
    if (key == PlainCoverImageDataKey)
        return CoverImageLayerNeedsRefresh;
    if (key == TinyCoverGifKeyPath)
        return TinyImagePlaceholderLayerNeedsRefresh;
    if (key == TitleKey)
        return MissingCoverTitleTextLayerNeedsRefresh;
    return 0;
}

// The first-responder flag can stay out: the selection flag is set, and the first pass works out
// the glow's colour with it.
QUCoverLayer::QUCoverLayer(ManagedObject* medium)
    : medium_(medium), objectID_(medium ? medium->objectID() : ManagedObjectID()),
      flags_(AllNeedsRefresh & ~quint16(IsCoverViewFirstResponderInKeyWindowNeedsRefresh))
{
}

void QUCoverLayer::invalidate()
{
    // The object ID is kept, so the cover can still be found under it after its item is gone. With
    // no item needsDisplay answers false, whatever flags are set later.
    medium_ = nullptr;
    beamInRequested_ = false;
}

bool QUCoverLayer::setIsSelected(bool selected)
{
    if (selected == isSelected_)
        return false;
    isSelected_ = selected;
    flags_ |= IsSelectedNeedsRefresh;
    return true;
}

// The flag is set for an unselected cover too, although the answer is then false: the change is
// not lost, it waits for the next pass that has another reason to run.
bool QUCoverLayer::setIsCoverViewFirstResponderInKeyWindow(bool firstResponder)
{
    if (firstResponder == isCoverViewFirstResponderInKeyWindow_)
        return false;
    isCoverViewFirstResponderInKeyWindow_ = firstResponder;
    // Only a selected cover's glow shows it; a pass already due for the
    // selection picks it up anyway.
    const bool redraw = isSelected_ && !(flags_ & IsSelectedNeedsRefresh);
    flags_ |= IsCoverViewFirstResponderInKeyWindowNeedsRefresh;
    return redraw;
}

bool QUCoverLayer::setPointsPerRealWorldInch(double points)
{
    if (points == pointsPerRealWorldInch_)
        return false;
    pointsPerRealWorldInch_ = points;
    flags_ |= PointsPerRealWorldInchNeedsRefresh;
    return true;
}

bool QUCoverLayer::setIsShowingTitlePlayButton(bool showing)
{
    const auto* media = dynamic_cast<const QUMedia*>(medium_);
    // The wish to show the button is narrowed to items that have a URL. For an item without one,
    // true and false both end as false, and nothing is redrawn.
    const bool shown = showing && media && !media->bestAssociatedURL().isEmpty();
    if (shown == isShowingTitlePlayButton_)
        return false;
    isShowingTitlePlayButton_ = shown;
    return true;
}

void QUCoverLayer::shelvesChanged()
{
    flags_ |= ShelvesNeedsRefresh;
}

bool QUCoverLayer::observedValueChanged(const QString& key)
{
    const quint16 flag = flagForObservedKey(key);
    if (!flag)
        return false;
    flags_ |= flag;
    return true;
}

bool QUCoverLayer::needsDisplay() const
{
    // The button's state is compared with the last look because setting it raises no flag.
    // Switched on and off again between two passes, it costs no pass at all.
    return medium_ && (flags_ != 0 || isShowingTitlePlayButton_ != look_.showsPlayButton);
}

bool QUCoverLayer::prepareForDisplay(const CoverLayerEnvironment& environment)
{
    if (!needsDisplay())
        return false;
    const auto* media = dynamic_cast<const QUMedia*>(medium_);
    const auto* holder = dynamic_cast<const QUAbstractAmazonAttributesHolderManagedObject*>(medium_);
    const QUCoverDrawingInformationByPhysicalFormat* drawing = holder ? holder->coverDrawingInformation() : nullptr;
    const int format = drawing ? drawing->physicalFormat() : 0;
    const QString type = medium_->valueForKey(QStringLiteral("type")).toString();
    // An item that is not a QUMedia may still have a loan, which is then read through the
    // relationship by its key.
    ManagedObject* loan = media ? media->loan() : medium_->toOne(QUMediaLoanRelationshipKey);

    // Lent to the friend whose shelf is selected; the first match decides.
    bool lentToSelectedFriend = false;
    if (loan) {
        const ManagedObject* borrower = loan->toOne(QULoanBorrowerRelationshipKey);
        for (ManagedObject* shelf : environment.selectedShelves) {
            if (!shelf)
                continue;
            // The borrower is compared with the root of the selected shelf, so a shelf nested
            // under a friend's shelf counts as that friend's. A shelf without a root stands for
            // itself.
            const ManagedObject* root = shelf->toOne(QUShelfRootShelfRelationshipKey);
            if (borrower && borrower == (root ? root : shelf)) {
                lentToSelectedFriend = true;
                break;
            }
        }
    }
    // A lent tool on the pegboard alone shows only its chalk outline.
    const bool chalkOutline = loan && !lentToSelectedFriend
        && format == QUCoverDrawingInformationByPhysicalFormat::UnborderedItem && type == QUToolMediumType
        && coverLayerOnlyShelfShowsType(environment.selectedShelves, QUToolMediumType);

    // Starting from the last look lets the groups whose flags are not set keep their values.
    CoverLook look = look_;
    if (flags_ & IsSelectedNeedsRefresh)
        look.zPosition = isSelected_ ? -92.0 : -97.0;

    bool beamIn = false;
    if (media && media->creationDateForBeamInEffectOnly().isValid() && !chalkOutline
        && !environment.animationsAreDisabled && environment.lookupOperationCount <= MostLookupsForBeamIn) {
        // The age must lie from 0 up to but not including 5000 milliseconds: 4999 still beams,
        // 5000 does not, and neither does a creation date later than now.
        const qint64 age = media->creationDateForBeamInEffectOnly().msecsTo(environment.now);
        beamIn = age >= 0 && age < BeamInWindowMilliseconds;
    }
    const bool beaming = beamIn || beamInRunning_;

    // Shadow and glow exclude each other: a selected cover has the glow, an unselected one the
    // shadow, and a chalk outline or a beaming cover neither.
    if (flags_ & CoverLayerSelectionLookFlags) {
        if (beaming) {
            look.showsShadow = false;
            look.showsSelectionGlow = false;
        } else {
            look.showsSelectionGlow = isSelected_ && !chalkOutline;
            look.showsShadow = !isSelected_ && !chalkOutline;
            look.glowIsGrey = !isCoverViewFirstResponderInKeyWindow_;
        }
    }

    // The order of the cases matters. A chalk outline is possible only when the loan is not to the
    // selected friend, and sepia is what remains for a loan that matched neither case.
    if (flags_ & CoverLayerLoanLookFlags) {
        if (!loan) {
            look.loanLook = CoverLook::LoanLook::None;
            look.opacity = 1.0;
        } else if (chalkOutline) {
            look.loanLook = CoverLook::LoanLook::ChalkOutline;
            look.opacity = 1.0;
        } else if (lentToSelectedFriend) {
            look.loanLook = CoverLook::LoanLook::Grey;
            look.opacity = 0.8;
        } else {
            look.loanLook = CoverLook::LoanLook::Sepia;
            look.opacity = 0.4;
        }
    }

    if (flags_ & CoverLayerScaleFlags) {
        // A tilt needs both a polaroid format and the apparel shelf selected alone. In all other
        // cases it is set back to 0, so a cover straightens when the selection of shelves changes.
        look.scale = isSelected_ ? 1.1 : 1.0;
        look.tiltRadians = format == QUCoverDrawingInformationByPhysicalFormat::PolaroidPictureOfItem
                && coverLayerOnlyShelfShowsType(environment.selectedShelves, QUApparelMediumType)
            ? tiltForTitle(medium_->valueForKey(TitleKey).toString())
            : 0.0;
    }

    // Copied on each pass, whatever the flags say, because needsDisplay compares this very value;
    // left stale, it would ask for passes without end.
    look.showsPlayButton = isShowingTitlePlayButton_;
    static const QStringList globeTypes = {QUBookMediumType, QUGadgetMediumType, QUToolMediumType, QUApparelMediumType};
    look.playButtonIsGlobe = globeTypes.contains(type);

    flags_ = 0;
    const bool hasCover = holder && holder->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    // The request waits until the item has a cover picture. If the picture arrives while the item
    // is still young enough, the pass it causes makes the request.
    if (beamIn && !beamInRunning_ && hasCover)
        beamInRequested_ = true;
    const bool changed = !(look == look_);
    look_ = look;
    return changed;
}

bool QUCoverLayer::takeBeamInRequest()
{
    if (!beamInRequested_ || !medium_)
        return false;
    // The request is taken once. Clearing the creation date below makes it invalid, so later
    // passes no longer find the item new.
    beamInRequested_ = false;
    // The beam plays once.
    if (auto* media = dynamic_cast<QUMedia*>(medium_))
        media->setCreationDateForBeamInEffectOnly(QDateTime());
    return true;
}

void QUCoverLayer::setBeamInRunning(bool running)
{
    if (running == beamInRunning_)
        return;
    // The selection flag is set at the start as well as at the end, so the next pass takes shadow
    // and glow away and a later one gives them back.
    beamInRunning_ = running;
    // The shadow or glow the beam held back comes back.
    flags_ |= IsSelectedNeedsRefresh;
}

quint32 QUCoverLayer::titleHash(const QString& title)
{
    // The hash runs over UTF-16 code units, XOR first and then the multiplication, which wraps at
    // 32 bits. An empty title gives the start value itself.
    quint32 hash = 2166136261u;
    for (const QChar c : title) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return hash;
}

QColor QUCoverLayer::titleCardColor(const QString& title)
{
    // The low bits differ little between titles that differ in one letter.
    return QColor::fromHsv(int((titleHash(title) >> 7) % 360), 90, 150);
}

double QUCoverLayer::tiltForTitle(const QString& title)
{
    // The low ten bits, 0 to 1023, are spread evenly over the range: 0 gives -0.085, 1023 gives
    // +0.085 radians.
    return double(titleHash(title) & 1023u) * (2.0 * LargestTiltRadians) / 1023.0 - LargestTiltRadians;
}
