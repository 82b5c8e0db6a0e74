/*
 * Works out how each cover looks at the moment it is painted and paints it, with its selection
 * glow, shadow, loan tint, tilt, drag bulge and play button, as well as the label cards on the
 * shelves. Painting a cover first brings its layer up to date through preparedCover and then reads
 * the finished look from it. Animations are stored as start and end values with a start time and
 * evaluated on the clock of the effects object, which is kept ticking while they run. Filtered
 * pictures are costly and are cached by content, size or colour. Hover state and shelf labels are
 * stored by position, so coversReset has to run when the arrangement changes.
 */
#include "QUCoverViewLayers.h"

#include "ArrayController.h"
#include "CoverBeamColor.h"
#include "ImageFilters.h"
#include "KeyframeAnimation.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "MediaRangeLabel.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUColorList.h"
#include "QUCoverImageManagedObject.h"
#include "QUCoverView.h"
#include "QUImageHolder.h"
#include "QUMedia.h"
#include "QUMediumKeyPathHolder.h"
#include "SortDescriptor.h"
#include "UserDefaults.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QRadialGradient>
#include <QTimer>

#include <cmath>

namespace {

// Width in the upper 32 bits, height in the lower. The step through quint32 keeps the sign bits of
// a negative height out of the width's half.
quint64 coverViewLayersSizeKey(const QSize& size)
{
    return (quint64(quint32(size.width())) << 32) | quint32(size.height());
}

// The spark colour of a cover: the first of its named colours.
QColor coverViewLayersBeamColor(const ManagedObject* medium)
{
    const ManagedObject* cover =
        medium ? medium->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey) : nullptr;
    const QString names = cover ? cover->valueForKey(QUCoverImageFancyColorsAttributeKey).toString() : QString();
    // The callback tries one name in the colour lists in their order; the first list with a valid
    // colour decides, and an invalid colour reports the name as unknown.
    return CoverBeamColor::colorForFancyColors(names, [](const QString& name) {
        for (const std::shared_ptr<const QUColorList>& list : QUCoverImageManagedObject::fancyColorLists()) {
            const QColor color = list ? list->colorWithKey(name) : QColor();
            if (color.isValid())
                return color;
        }
        return QColor();
    });
}

}  // namespace

QUCoverViewLayers::QUCoverViewLayers(QUCoverView* view) : QObject(view), view_(view)
{
    // Loan looks of the covers in view; a few megabytes are plenty.
    looked_.setByteLimit(8ll * 1024 * 1024);
    titleTimer_ = new QTimer(this);
    titleTimer_->setSingleShot(true);
    titleTimer_->setInterval(TitleDelayMilliseconds);
    connect(titleTimer_, &QTimer::timeout, this, &QUCoverViewLayers::titleDelayPassed);
    layoutPauseTimer_ = new QTimer(this);
    // No interval here: pauseLayoutFor gives one with each start.
    layoutPauseTimer_->setSingleShot(true);
    connect(layoutPauseTimer_, &QTimer::timeout, this, &QUCoverViewLayers::layoutPauseTimedOut);
    // The slot reads the item and its layer, so both must still be alive when it runs.
    connect(&table_, &CoverLayerTable::coverWillBeDropped, this, &QUCoverViewLayers::coverWillBeDropped);
    connect(&table_, &CoverLayerTable::objectsDeleted, this, [this](const QList<ManagedObject*>& objects) {
        // A deleted shelf is no longer read for the loan looks.
        const qsizetype before = environment_.selectedShelves.size();
        environment_.selectedShelves.removeIf([&objects](ManagedObject* shelf) { return objects.contains(shelf); });
        // The size tells whether a selected shelf was among the deleted objects; other deletions
        // leave the looks as they are.
        if (environment_.selectedShelves.size() != before)
            table_.shelvesChanged();
    });
    connect(&effects_, &CoverEffects::needsDisplay, this, [this] { view_->viewport()->update(); });
    connect(&UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == QUCoverView::ShowShelfTalkersPreferenceName)
            view_->viewport()->update();
    });
    // The effect reports an id and not a pointer, because the cover may have left the table while
    // the beam ran; the lookup then finds nothing.
    connect(&effects_, &CoverEffects::beamInFinished, this, [this](const ManagedObjectID& id) {
        if (QUCoverLayer* cover = table_.coverLayerWithID(id))
            cover->setBeamInRunning(false);
        view_->viewport()->update();
    });
}

QUCoverViewLayers::~QUCoverViewLayers() = default;

bool QUCoverViewLayers::animationsAreDisabled() const
{
    return UserDefaults::standard().boolForKey(QUCoverView::AnimationsAreDisabledPreferenceName);
}

// Row ranges and hover indexes name other items after a reset, so they are forgotten. Layers of
// items still shown are kept, but their running size changes end at once at the final size. Tinted
// pictures, shadows and glows stay, being keyed by content and not by place.
void QUCoverViewLayers::coversReset(ManagedObjectContext* context,
                                    const std::function<bool(const ManagedObject*)>& isShown)
{
    table_.setManagedObjectContext(context);
    table_.keepOnly(isShown);
    scaling_.clear();
    pinches_.clear();
    dragTarget_ = ManagedObjectID();
    shapeGlows_.clear();
    talkers_.clear();
    titleTimer_->stop();
    pendingTitleIndex_ = -1;
    titleIndex_ = -1;
}

void QUCoverViewLayers::setSelectedShelves(const QList<ManagedObject*>& shelves)
{
    // The same shelves in another order count as a change.
    if (shelves == environment_.selectedShelves)
        return;
    environment_.selectedShelves = shelves;
    table_.shelvesChanged();
    view_->viewport()->update();
}

// Called from the paint path and wherever a layer must be current. The view's state goes in
// through the setters first, so that needsDisplay answers for the present selection, focus and
// zoom. Null when the index has no item.
QUCoverLayer* QUCoverViewLayers::preparedCover(qsizetype index)
{
    ManagedObject* medium = view_->mediumAt(index);
    if (!medium)
        return nullptr;
    QUCoverLayer* cover = table_.coverLayerForMedium(medium);
    cover->setIsSelected(view_->isCoverSelected(index));
    cover->setIsCoverViewFirstResponderInKeyWindow(view_->hasFocus() && view_->isActiveWindow());
    cover->setPointsPerRealWorldInch(view_->pointsPerRealWorldInch());
    if (cover->needsDisplay()) {
        environment_.animationsAreDisabled = animationsAreDisabled();
        environment_.now = QDateTime::currentDateTimeUtc();
        // Read before prepareForDisplay, which renews the look. A cover caught half way from 1.0
        // to 1.1 therefore goes back from 1.05 and does not jump.
        const double before = presentedScale(*cover);
        const bool firstPass = cover->needsRefreshFlags() & QUCoverLayer::CoverOverlayLayerNeedsRefresh;
        cover->prepareForDisplay(environment_);
        // A cover that was already standing grows or shrinks to its new
        // size; one drawn for the first time stands at it.
        if (!firstPass && !environment_.animationsAreDisabled && before != cover->look().scale) {
            scaling_.insert(cover->objectID(), {before, cover->look().scale, effects_.now()});
            effects_.keepTicking(SelectionAnimationSeconds);
        } else {
            // Drops a leftover animation as well, so the cover stands at the scale of its look.
            scaling_.remove(cover->objectID());
        }
    }
    // Asked on every pass, also when the look needed no renewal.
    if (cover->takeBeamInRequest())
        startBeamIn(cover, index);
    return cover;
}

// Linear and clamped at both ends: from 1.0 to 1.2, a quarter of the way gives 1.05, and after the
// end the value stays at 1.2. The duration must be above zero.
double QUCoverViewLayers::animatedValue(const ScaleAnimation& animation, double now, double seconds)
{
    const double fraction = std::clamp((now - animation.start) / seconds, 0.0, 1.0);
    return animation.from + (animation.to - animation.from) * fraction;
}

double QUCoverViewLayers::presentedScale(const QUCoverLayer& cover) const
{
    const auto found = scaling_.constFind(cover.objectID());
    if (found == scaling_.cend())
        return cover.look().scale;
    // A finished animation may stay in the table; it then yields its end value.
    return animatedValue(*found, effects_.now(), SelectionAnimationSeconds);
}

// Where the cover appears at its present scale, for code that does not paint through the transform
// of drawCover. The tilt is not included.
QRectF QUCoverViewLayers::presentedRect(qsizetype index, const QRect& rect) const
{
    const QUCoverLayer* cover = table_.existingCoverLayer(view_->mediumAt(index));
    const double scale = cover ? presentedScale(*cover) : 1.0;
    // At a scale of 1.1 a cover of 100 by 150 becomes 110 by 165: it starts 5 further left and 15
    // higher, and its foot stays put. Top plus height is used for the foot because QRect::bottom()
    // lies one less.
    if (scale == 1.0)
        return rect;
    // About the foot, as the cover is drawn.
    const double width = rect.width() * scale, height = rect.height() * scale;
    return QRectF(rect.left() + (rect.width() - width) / 2.0, rect.top() + rect.height() - height, width, height);
}

void QUCoverViewLayers::startBeamIn(QUCoverLayer* cover, qsizetype index)
{
    const QRect frame = view_->coverFrame(index);
    const ShelfLayout& layout = view_->shelfLayout();
    // The middle of the frame decides the shelf. Without a frame or shelf nothing starts and the
    // running flag stays unset, since no finish would come to clear it.
    const int shelf = ShelfLayoutEngine::shelfIndexForOffset(layout, frame.center().y());
    if (frame.isEmpty() || shelf < 0)
        return;
    cover->setBeamInRunning(true);
    effects_.showBeamInEffect(
        cover->objectID(), frame, layout.shelves.at(shelf).top, coverViewLayersBeamColor(cover->medium()),
        UserDefaults::standard().doubleForKey(QUCoverView::CoverImageMaximumHeightInPixelsPreferenceName));
}

// Plays the farewell of a cover that leaves the shelf and asks for the layout to wait for it. The
// frame comes from the view's present layout, so the item must still be listed there; otherwise
// the frame is empty and no effect runs.
void QUCoverViewLayers::coverWillBeDropped(ManagedObject* medium, QUCoverLayer* cover)
{
    // Done ahead of the tests below, so the animations go even when no effect is played.
    scaling_.remove(cover->objectID());
    pinches_.remove(cover->objectID());
    // Only a cover the user sees plays its effect.
    if (animationsAreDisabled() || !view_->isVisible())
        return;
    const qsizetype index = view_->indexOfMedium(medium);
    const QRect frame = view_->coverFrame(index);
    if (frame.isEmpty() || !frame.intersects(view_->visibleRect()) || !snapshotter_)
        return;
    if (effects_.runningDeleteEffectCount() >= CoverEffects::MostDeleteEffectsAtOnce)
        return;  // it simply vanishes
    const bool isBook = medium->valueForKey(QStringLiteral("type")).toString() == QUBookMediumType;
    const double duration = effects_.showDeleteEffect(
        snapshotter_(index), frame, isBook,
        UserDefaults::standard().doubleForKey(QUCoverView::CoverImageMaximumHeightInPixelsPreferenceName));
    // A duration of zero means that nothing is running, and the layout need not wait.
    if (duration > 0.0)
        pauseLayoutFor(duration);
}

bool QUCoverViewLayers::isLayoutPaused() const
{
    // The clock is asked too, because the timer may still be pending when the pause has already
    // run out on the effects' clock.
    return layoutPauseTimer_->isActive() && effects_.now() < layoutPausedUntil_;
}

void QUCoverViewLayers::pauseLayoutFor(double seconds)
{
    const double until = effects_.now() + seconds;
    // Pauses overlap and do not add up; the latest end counts. With a pause until 5.0, a request
    // at 4.2 for 0.5 seconds ends at 4.7 and changes nothing, while one for 1.0 second moves the
    // end to 5.2.
    if (layoutPauseTimer_->isActive() && until <= layoutPausedUntil_)
        return;
    layoutPausedUntil_ = until;
    // Rounded up, so the timer does not fire a fraction of a millisecond early: 0.3334 seconds
    // become 334.
    layoutPauseTimer_->start(int(std::ceil(seconds * 1000.0)));
}

void QUCoverViewLayers::layoutPauseTimedOut()
{
    const double left = layoutPausedUntil_ - effects_.now();
    // The wait is at least one tick, which avoids a run of tiny timers while the clock catches up.
    if (left > 0.0) {
        // The effects' clock runs behind the timer's: wait for the rest.
        layoutPauseTimer_->start(std::max(CoverEffects::TickMilliseconds, int(std::ceil(left * 1000.0))));
        return;
    }
    emit layoutResumed();
}

// Repaints a cover with all that may reach past it. One of 160 by 240 is widened by 160 on both
// sides, by 34 above (240 / 8 + 4) and by the plank's height plus 24 below.
void QUCoverViewLayers::updateIndex(qsizetype index)
{
    const QRect rect = view_->coverRectInViewport(index);
    if (rect.isEmpty())
        return;
    // The title band and the grown selected cover reach past the frame.
    const int below = int(view_->shelfLayout().plankHeight) + 24;
    view_->viewport()->update(rect.adjusted(-rect.width(), -rect.height() / 8 - 4, rect.width(), below));
}

// Gives the picture with its loan tint, filtered once and then taken from the cache. Without a
// loan look, or when the filter yields nothing, the plain picture comes back.
QPixmap QUCoverViewLayers::lookedPixmap(const QPixmap& pixmap, quint64 serial, CoverLook::LoanLook loanLook, qint64 now)
{
    Q_UNUSED(serial);
    if (loanLook == CoverLook::LoanLook::None || pixmap.isNull())
        return pixmap;
    // A drawn picture keeps its cache key while it is held, so the key
    // names one content generation at one size (placeholder or picture).
    const CoverImageCache::Key key{quint64(pixmap.cacheKey()) * 4 + quint64(loanLook), pixmap.size(), false};
    // The factor of four in the key leaves room for the look, so the sepia and the grey version of
    // one picture are separate entries.
    QPixmap found = looked_.find(key, now);
    if (!found.isNull())
        return found;
    const FilterImage input{pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), QPoint()};
    QImage image;
    switch (loanLook) {
    case CoverLook::LoanLook::Sepia:
        image = ImageFilters::sepiaTone(input, 1.0).image;
        break;
    case CoverLook::LoanLook::Grey:
        image = ImageFilters::colorMonochrome(input, QColor::fromRgbF(0.5f, 0.5f, 0.5f), 1.0).image;
        break;
    case CoverLook::LoanLook::ChalkOutline: {
        // The result may be larger than the cover, and its origin says where it begins relative to
        // the cover's corner. With an origin of (-6, -6) the cut starts at (6, 6) and has the
        // input's size.
        const FilterImage outline = ImageFilters::chalkOutline(input);
        // The part over the cover; the chalk's spread past it is cut.
        image = outline.image.copy(QRect(-outline.origin, input.image.size()));
        break;
    }
    case CoverLook::LoanLook::None:
        break;
    }
    if (image.isNull())
        return pixmap;
    found = QPixmap::fromImage(image);
    // Set again by hand, so the tinted picture has the same logical size as the plain one on a
    // scaled screen.
    found.setDevicePixelRatio(pixmap.devicePixelRatio());
    looked_.insert(key, found, now);
    return found;
}

// The size is in device pixels and is the whole key. drawCover names both target and source
// rectangle, so the ratio stored with a shadow does not alter its drawn size.
QPixmap QUCoverViewLayers::shadowPixmap(const QSize& pixels, qreal ratio)
{
    const quint64 key = coverViewLayersSizeKey(pixels);
    auto found = shadows_.find(key);
    if (found != shadows_.end())
        return *found;
    // Keeps the table bounded by emptying it whole; sizes pile up as the user zooms.
    if (shadows_.size() > 64)
        shadows_.clear();
    // A dark card, blurred by a sixteenth of its width.
    const double blur = std::max(1.0, pixels.width() / 16.0 / 2.5);
    QImage card(pixels, QImage::Format_ARGB32_Premultiplied);
    card.fill(Qt::transparent);
    {
        // The block ends the painter before the filter reads the card.
        QPainter painter(&card);
        // At 200 pixels the blur radius is 5 and the inset 12.5, a sixteenth of the width, which
        // leaves the soft edge room inside the picture.
        const double inset = blur * 2.5;
        painter.fillRect(QRectF(card.rect()).adjusted(inset, inset, -inset, -inset), QColor(0, 0, 0, 170));
    }
    const FilterImage blurred = ImageFilters::gaussianBlur(FilterImage{card, QPoint()}, blur);
    // The blur may enlarge the picture; the copy cuts it back to the size asked for, in the card's
    // own position.
    QPixmap shadow = QPixmap::fromImage(blurred.image.copy(QRect(-blurred.origin, pixels)));
    shadow.setDevicePixelRatio(ratio);
    return *shadows_.insert(key, shadow);
}

// Paints from back to front: glow, shadow, then the picture, under one transform so that they grow
// and tilt together. A cover that is still beaming in has neither glow nor shadow until it has
// fully grown.
void QUCoverViewLayers::drawCover(QPainter& painter, qsizetype index, const QRect& rect, const QPixmap& pixmap,
                                  quint64 serial, qint64 now)
{
    QUCoverLayer* cover = preparedCover(index);
    if (!cover) {
        painter.drawPixmap(rect, pixmap);
        return;
    }
    const CoverLook& look = cover->look();
    const double growth = effects_.beamInGrowth(cover->objectID());
    if (growth <= 0.0)
        return;  // beamed in: not there yet
    const double scale = presentedScale(*cover);
    painter.save();
    if (scale != 1.0 || look.tiltRadians != 0.0) {
        // About the cover's foot, so it stays on its plank.
        const QPointF foot(rect.left() + rect.width() / 2.0, rect.top() + rect.height());
        // Qt applies the last call first: the foot moves to the origin, the cover is scaled, then
        // turned, then put back. For a rectangle of 100 by 150 at (20, 30) the foot is (70, 180),
        // and it maps to itself.
        QTransform transform;
        transform.translate(foot.x(), foot.y());
        transform.rotateRadians(look.tiltRadians);
        transform.scale(scale, scale);
        transform.translate(-foot.x(), -foot.y());
        // Combined with the painter's own transform and not put in its place.
        painter.setTransform(transform, true);
    }
    if (look.showsSelectionGlow && growth >= 1.0)
        drawSelectionGlow(painter, *cover, rect, pixmap);
    if (look.showsShadow && growth >= 1.0) {
        // A cover 160 wide gets a margin of 12.5, and the area moves down by 2.5, so the shadow
        // reaches 10 above the cover and 15 below it.
        const double margin = rect.width() / 16.0 * 1.25;
        const QRectF area = QRectF(rect).adjusted(-margin, -margin, margin, margin).translated(0, 0.2 * margin);
        const qreal ratio = pixmap.isNull() ? 1.0 : pixmap.devicePixelRatio();
        const QSize pixels(std::max(1, int(std::lround(area.width() * ratio))),
                           std::max(1, int(std::lround(area.height() * ratio))));
        painter.drawPixmap(area, shadowPixmap(pixels, ratio), QRectF(QPointF(0, 0), QSizeF(pixels)));
    }
    // Set after glow and shadow, which keep their full strength behind a faded cover. Multiplying
    // respects an opacity the caller has set.
    if (look.opacity < 1.0)
        painter.setOpacity(painter.opacity() * look.opacity);
    QPixmap shown = lookedPixmap(pixmap, serial, look.loanLook, now);
    // The bulge is applied to the tinted picture. An entry heading for zero is removed here once
    // its time is over, so a cover that was left returns to its cached picture.
    if (const auto pinch = pinches_.constFind(cover->objectID()); pinch != pinches_.cend()) {
        if (pinch->scale.to == 0.0 && effects_.now() >= pinch->scale.start + DragEffectSeconds)
            pinches_.erase(pinch);  // flattened out: the effect is over
        else
            shown = pinchedPixmap(shown, *pinch, rect);
    }
    if (growth < 1.0) {
        // Grows from its foot: the picture's lower part first, unscaled.
        const double shownHeight = rect.height() * growth;
        const QRectF target(rect.left(), rect.top() + rect.height() - shownHeight, rect.width(), shownHeight);
        // The source is in the picture's pixels. With a growth of 0.25 and a height of 200, the
        // lowest quarter of the picture fills the lowest 50 points.
        const QRectF source(0, shown.height() * (1.0 - growth), shown.width(), shown.height() * growth);
        painter.drawPixmap(target, shown, source);
    } else {
        painter.drawPixmap(rect, shown);
    }
    painter.restore();
    // After the restore, so the button does not tilt, grow or fade with the cover.
    if (look.showsPlayButton && titleIsShown(index)) {
        // The button is placed by the cover's position in the viewport; the shift follows the
        // cover when it is painted at another height.
        const QRect button = playButtonRect(index).translated(0, rect.top() - view_->coverRectInViewport(index).top());
        paintPlayButton(painter, button, look.playButtonIsGlobe, playButtonShadowColor());
    }
}

void QUCoverViewLayers::drawWaitingCover(QPainter& painter, qsizetype index, const QRect& rect, const QColor& color)
{
    // The cover takes its state even so, so that a change to its item (a
    // loan, its deletion) shows from the first frame it stands in.
    const QUCoverLayer* cover = preparedCover(index);
    // The null pixmap selects the square glow, as there is no outline to follow yet.
    if (cover && cover->look().showsSelectionGlow && effects_.beamInGrowth(cover->objectID()) >= 1.0)
        drawSelectionGlow(painter, *cover, rect, QPixmap());
    painter.fillRect(rect, color);
}

// The glow takes the highlight colour with half as much saturation again: 0.5 becomes 0.75, and
// 0.8 stops at 1.0.
QColor QUCoverViewLayers::selectionGlowColor(bool grey) const
{
    if (grey)
        return QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    float hue = 0, saturation = 0, value = 0;
    view_->palette().color(QPalette::Active, QPalette::Highlight).toHsv().getHsvF(&hue, &saturation, &value);
    // Qt reports a hue of -1 for a colourless highlight. It becomes 0 here, and the zero
    // saturation keeps the result grey.
    return QColor::fromHsvF(std::max(hue, 0.0f), std::min(1.0f, saturation * 1.5f), value);
}

// The glow stands behind the cover and reaches past it by the filter's
// spread. A plain cover glows as a square of 100 pixels would, stretched
// to the cover, so one picture per colour serves every size; a cut-out
// item (a picture with transparency) glows along its own outline.
void QUCoverViewLayers::drawSelectionGlow(QPainter& painter, const QUCoverLayer& cover, const QRect& rect,
                                          const QPixmap& pixmap)
{
    const QColor color = selectionGlowColor(cover.look().glowIsGrey);
    const bool cutOut = !pixmap.isNull() && pixmap.hasAlphaChannel();
    QSizeF input(100, 100);
    const FilterImage* glow = nullptr;
    if (cutOut) {
        input = pixmap.size();
        // Mixes picture and colour, since a change of either needs another glow.
        const quint64 key = (quint64(pixmap.cacheKey()) << 1) ^ quint64(color.rgb());
        auto found = shapeGlows_.find(key);
        if (found == shapeGlows_.end()) {
            if (shapeGlows_.size() > 16)
                shapeGlows_.clear();
            const FilterImage shape{pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), QPoint()};
            // The radius grows with the picture, which is scaled to the cover afterwards: 300
            // pixels across take three times the radius, so the spread looks much like that of the
            // square. Below 100 pixels the base radius holds.
            found = shapeGlows_.insert(
                key, ImageFilters::glow(shape, SelectionGlowRadius * std::max(1.0, input.width() / 100.0), color));
        }
        // Points into the hash and is good until the next insertion, so it must not outlive this
        // call.
        glow = &*found;
    } else {
        auto found = squareGlows_.find(color.rgb());
        if (found == squareGlows_.end()) {
            QImage square(100, 100, QImage::Format_ARGB32_Premultiplied);
            square.fill(Qt::white);
            found =
                squareGlows_.insert(color.rgb(), ImageFilters::glow({square, QPoint()}, SelectionGlowRadius, color));
        }
        glow = &*found;
    }
    const QImage& image = glow->image;
    const QRect extent = glow->extent();
    if (image.isNull())
        return;
    // Maps the glow from its input's pixels to the cover. An extent of (-20, -20, 140, 140) around
    // the square, for a cover of 200 by 300, gives factors 2 and 3: the target starts 40 to the
    // left and 60 above, and measures 280 by 420.
    const double sx = rect.width() / input.width(), sy = rect.height() / input.height();
    const QRectF target(rect.left() + extent.x() * sx, rect.top() + extent.y() * sy, extent.width() * sx,
                        extent.height() * sy);
    painter.drawImage(target.toAlignedRect(), image);
}

double QUCoverViewLayers::dragPinchScale(const ManagedObjectID& cover) const
{
    const auto found = pinches_.constFind(cover);
    // The bulge at this moment, 0 for a cover without one.
    return found == pinches_.cend() ? 0.0 : animatedValue(found->scale, effects_.now(), DragEffectSeconds);
}

// Moves the bulge to the cover under a drag; a negative index lets go. With animations disabled
// there is no target either, so a bulge still standing flattens out.
void QUCoverViewLayers::setDragTarget(qsizetype index, const QPoint& viewportPoint)
{
    QUCoverLayer* cover = index >= 0 && !animationsAreDisabled() ? preparedCover(index) : nullptr;
    const ManagedObjectID target = cover ? cover->objectID() : ManagedObjectID();
    const double now = effects_.now();
    // Animations start on a change of target alone; further moves over the same cover just shift
    // the centre below.
    if (target != dragTarget_) {
        // From wherever each cover is now, so that leaving and coming back
        // within the moment goes on from the present bulge.
        if (!dragTarget_.isNull()) {
            if (auto left = pinches_.find(dragTarget_); left != pinches_.end())
                left->scale = {dragPinchScale(dragTarget_), 0.0, now};
        }
        if (!target.isNull()) {
            const double coverSize =
                UserDefaults::standard().doubleForKey(QUCoverView::CoverImageMaximumHeightInPixelsPreferenceName);
            // At a cover size of 512 this is 416 / 416 / 3, a third. At 200 it would be about
            // 0.08, so the lower bound of 0.15 applies.
            const double full = std::max((coverSize - 96.0) / 416.0 / 3.0, 0.15);
            // Read before the entry is written, because the subscript on the next line creates
            // one.
            const double from = dragPinchScale(target);
            pinches_[target].scale = {from, full, now};
        }
        dragTarget_ = target;
        effects_.keepTicking(DragEffectSeconds);
    }
    if (!target.isNull()) {
        const QRect rect = view_->coverRectInViewport(index);
        // Kept in points from the cover's corner; pinchedPixmap converts it to the picture's
        // pixels.
        pinches_[target].centre = QPointF(viewportPoint - rect.topLeft());
        updateIndex(index);
    }
}

// Computed afresh for each paint and not cached, as centre and strength change with the pointer
// and the clock.
QPixmap QUCoverViewLayers::pinchedPixmap(const QPixmap& pixmap, const PinchAnimation& pinch, const QRect& rect) const
{
    const double scale = animatedValue(pinch.scale, effects_.now(), DragEffectSeconds);
    if (scale <= 0.0 || pixmap.isNull() || rect.isEmpty())
        return pixmap;
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The picture's pixels per point of the cover as drawn.
    const double pixels = image.width() / double(rect.width());
    // At least the shorter side of the picture, so small covers bulge as a whole. The other value
    // is a fixed real-world length brought to the present zoom and then to picture pixels.
    const double radius =
        std::max<double>(std::min(image.width(), image.height()),
                         96.0 * view_->pointsPerRealWorldInch() / QUCoverLayer::MaximumSizePixelsPerInch * pixels);
    // A picture of 300 pixels on a cover 150 points wide has 2 pixels per point, so the pointer at
    // (30, 40) becomes (60, 80).
    const QPointF centre(std::round(pinch.centre.x() * pixels), std::round(pinch.centre.y() * pixels));
    QPixmap pinched =
        QPixmap::fromImage(ImageFilters::pinchDistortion(FilterImage{image, QPoint()}, centre, radius, scale).image);
    pinched.setDevicePixelRatio(pixmap.devicePixelRatio());
    return pinched;
}

// The label is cached by the row's first item and item count, which holds for one arrangement and
// one sort order; coversReset empties the cache.
QString QUCoverViewLayers::talkerString(const ShelfRow& row)
{
    if (row.itemCount <= 0)
        return {};
    const quint64 key = (quint64(quint32(row.firstItem)) << 32) | quint32(row.itemCount);
    const auto found = talkers_.constFind(key);
    if (found != talkers_.cend())
        return *found;
    // Labelled by what the items are sorted by, titles when unsorted.
    const ArrayController* controller = view_->shelfMediaArrayController();
    const QString sortKey = controller && !controller->sortDescriptors().isEmpty()
        ? controller->sortDescriptors().first().keyPath()
        : QStringLiteral("title");
    const QUMediumKeyPathHolder* holder = QUMediumKeyPathHolder::mediumKeyPathHolderWithKeyPath(sortKey);
    QString label;
    if (holder && controller)
        label =
            MediaRangeLabel::labelForMediaInRange(row.firstItem, row.itemCount, holder, controller->arrangedObjects());
    // An empty label is stored too, so a sort key without a holder is not looked up again for each
    // frame; drawTalker then leaves the card out.
    talkers_.insert(key, label);
    return label;
}

void QUCoverViewLayers::drawTalker(QPainter& painter, const ShelfRow& row, const QRectF& plank)
{
    // A plank less than 4 points high has no room for readable text.
    if (!UserDefaults::standard().boolForKey(QUCoverView::ShowShelfTalkersPreferenceName) || plank.height() < 4)
        return;
    const QString skin = view_->shelfImagePackageName() + QStringLiteral(".libraryShelves/");
    const QUImageHolder* talker = QUImageHolder::imageHolderForImageName(skin + QStringLiteral("talker"));
    const QUImageHolder* shadow = QUImageHolder::imageHolderForImageName(skin + QStringLiteral("plankShadow"));
    if (!talker || !shadow || talker->image().isNull())
        return;
    const QString label = talkerString(row);
    if (label.isEmpty())
        return;
    QFont font(QStringLiteral("Helvetica"));
    font.setBold(true);
    font.setPixelSize(std::max(4, int(plank.height() * 0.9)));
    const double p = view_->pointsPerRealWorldInch();
    const double textWidth = std::ceil(QFontMetricsF(font).horizontalAdvance(label));
    // At 40 points per inch the card starts 10 points in from the plank's left end and is 12
    // points wider than its text, 6 on either side.
    const QRectF backing(plank.left() + p * 0.25, plank.top(), textWidth + p * 0.3, plank.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(backing, 6.0, 6.0);
    // Its shadow on the plank, then the card, then the label.
    painter.fillPath(card.translated(0, 2), QColor(0, 0, 0, 96));
    const QString backingKey = skin + QString::number(int(plank.height()));
    auto found = talkerBackings_.find(backingKey);
    if (found == talkerBackings_.end()) {
        const QImage& image = talker->image();
        // Brings the image to the plank's height in its own proportions: 60 by 40 on a plank of 20
        // becomes 30 by 20. The strip is then repeated along the card.
        const double scale = plank.height() / std::max(1, image.height());
        found =
            talkerBackings_.insert(backingKey,
                                   QPixmap::fromImage(image.scaled(std::max(1, int(std::lround(image.width() * scale))),
                                                                   std::max(1, int(std::lround(plank.height()))),
                                                                   Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
    // Set after the shadow, which lies partly outside the card and would be cut off.
    painter.setClipPath(card, Qt::IntersectClip);
    painter.drawTiledPixmap(backing, *found, backing.topLeft());
    // From here on for the label; the card is already painted.
    painter.setOpacity(painter.opacity() * 0.8);
    painter.setPen(Qt::black);
    painter.setFont(font);
    painter.drawText(backing, Qt::AlignCenter, label);
    painter.restore();
}

void QUCoverViewLayers::drawEffects(QPainter& painter, bool behindCovers) const
{
    effects_.render(painter, behindCovers);
}

void QUCoverViewLayers::hoverChanged(qsizetype index)
{
    // The pending index stays set after the title has appeared, so moving about on one cover
    // neither restarts the delay nor hides the title.
    if (index == pendingTitleIndex_)
        return;
    const qsizetype old = titleIndex_;
    titleIndex_ = -1;
    pendingTitleIndex_ = index;
    titleTimer_->stop();
    if (old >= 0) {
        // Takes the button off the cover the mouse has left; a cover without a layer has no button
        // to lose.
        if (QUCoverLayer* cover = table_.existingCoverLayer(view_->mediumAt(old)))
            cover->setIsShowingTitlePlayButton(false);
        updateIndex(old);
    }
    // An index of -1 just clears the old title.
    if (index >= 0)
        titleTimer_->start();
}

void QUCoverViewLayers::titleDelayPassed()
{
    // The item may have gone during the delay.
    if (!view_->mediumAt(pendingTitleIndex_))
        return;
    titleIndex_ = pendingTitleIndex_;
    // Uses preparedCover, so that a layer exists to carry the flag.
    if (QUCoverLayer* cover = preparedCover(titleIndex_))
        cover->setIsShowingTitlePlayButton(true);
    updateIndex(titleIndex_);
}

// One real-world inch square at the present zoom. Painting and clicking both take the button's
// place from here, so they agree. Empty unless the title is shown and the layer has its button.
QRect QUCoverViewLayers::playButtonRect(qsizetype index) const
{
    if (!titleIsShown(index))
        return {};
    const QUCoverLayer* cover = table_.existingCoverLayer(view_->mediumAt(index));
    if (!cover || !cover->isShowingTitlePlayButton())
        return {};
    const QRect frame = view_->coverRectInViewport(index);
    const int side = int(view_->pointsPerRealWorldInch());
    if (frame.isEmpty() || side <= 0)
        return {};
    // In the middle of the cover's lower half.
    const QPointF centre(frame.left() + frame.width() / 2.0, frame.top() + frame.height() * 0.75);
    // For a frame of 120 by 200 at the origin and 40 points per inch, the centre is (60, 150) and
    // the square runs from (40, 130) to (80, 170).
    return QRectF(centre.x() - side / 2.0, centre.y() - side / 2.0, side, side).toAlignedRect();
}

// Answers true when the point lies on the button, which tells the caller that the click is used
// up. That holds even for an item that is not a QUMedia, where nothing is opened.
bool QUCoverViewLayers::clickPlayButton(const QPoint& viewportPoint)
{
    const QRect button = playButtonRect(titleIndex_);
    if (button.isEmpty() || !button.contains(viewportPoint))
        return false;
    playButtonFlashStart_ = effects_.now();
    // The flash is drawn from the clock, so repaints must go on until it is over.
    effects_.keepTicking(PlayButtonFlashSeconds);
    updateIndex(titleIndex_);
    if (const auto* media = dynamic_cast<const QUMedia*>(view_->mediumAt(titleIndex_)))
        media->openBestAssociatedURL();
    return true;
}

// Black at rest. After a click it runs through green and back to black, so the end of the flash
// joins the resting colour without a jump.
QColor QUCoverViewLayers::playButtonShadowColor() const
{
    if (playButtonFlashStart_ < 0.0)
        return Qt::black;
    const double fraction = (effects_.now() - playButtonFlashStart_) / PlayButtonFlashSeconds;
    if (fraction < 0.0 || fraction >= 1.0)
        return Qt::black;
    static const KeyframeAnimation flash = [] {
        KeyframeAnimation animation;
        animation.values = {QColor(Qt::black), QColor(0, 255, 0), QColor(Qt::black)};
        return animation;
    }();
    return flash.valueAtFraction(fraction).value<QColor>();
}

// Measures are taken from the bounds, so the button scales with the zoom; the shadow's offset and
// spread are fixed points.
void QUCoverViewLayers::paintPlayButton(QPainter& painter, const QRectF& bounds, bool globe, const QColor& shadowColor)
{
    const double w = bounds.width(), h = bounds.height();
    if (w <= 0 || h <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    {
        // Its shadow, half opaque, a little below it and soft at the edge.
        const QRectF shade = bounds.translated(0, 3).adjusted(-3, -3, 3, 3);
        QRadialGradient gradient(shade.center(), shade.width() / 2.0);
        QColor inner = shadowColor;
        inner.setAlphaF(0.5f);
        // The outer stop is the same colour at zero alpha, so the edge fades without shifting
        // towards another hue.
        QColor outer = shadowColor;
        outer.setAlphaF(0.0f);
        gradient.setColorAt(0.0, inner);
        gradient.setColorAt(0.8, inner);
        gradient.setColorAt(1.0, outer);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(shade);
    }
    painter.setPen(QPen(Qt::white, w / 20.0));
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.3f));
    // The pen is centred on the outline, and the inset of half its width keeps the ring inside the
    // bounds: at 40 points the pen is 2 and the inset 1.
    painter.drawEllipse(bounds.adjusted(w / 40.0, h / 40.0, -w / 40.0, -h / 40.0));
    const QRectF inner = bounds.adjusted(w / 4, h / 4, -w / 4, -h / 4);
    if (!globe) {
        // Play: a white triangle pointing right, a little right of centre.
        const QRectF r = inner.translated(inner.width() * 0.125, 0);
        // At 40 points the inner square runs from 10 to 30, and the shift of an eighth of its
        // width puts the triangle between 12.5 and 32.5. Its mass lies to the left, so this makes
        // it look centred.
        QPainterPath triangle;
        triangle.moveTo(r.left(), r.top());
        triangle.lineTo(r.right(), r.center().y());
        triangle.lineTo(r.left(), r.bottom());
        triangle.closeSubpath();
        painter.fillPath(triangle, Qt::white);
    } else {
        // A web page: a blue globe with two green continents' arcs.
        const double line = w / 15.0;
        const QRectF outer = bounds.adjusted(w / 3, h / 3, -w / 3, -h / 3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0.01f, 0.18f, 0.333f));
        painter.drawEllipse(
            outer.adjusted(-line / 2.5, -line / 2.5, line / 2.5, line / 2.5).translated(0, -line * 0.5));
        painter.setPen(QPen(QColor::fromRgbF(0.4f, 0.526f, 0.1f), line));
        painter.setBrush(Qt::NoBrush);
        // For bounds of 60 by 60 the inner square spans 15 to 45 and the outer 20 to 40, giving a
        // radius of 45 - 40 + 20 = 25. The circle around the upper point then reaches down to 40,
        // and the one around the lower point up to 20.
        const double radius = inner.bottom() - outer.bottom() + outer.height();
        const QPointF top(bounds.center().x(), inner.top()), bottom(bounds.center().x(), inner.bottom());
        // Qt counts arc angles in sixteenths of a degree, from three o'clock and counterclockwise.
        // The negative values draw the underside of the upper circle from 33 to 147 degrees below
        // the horizontal, even on both sides; the second arc mirrors it.
        painter.drawArc(QRectF(top.x() - radius, top.y() - radius, radius * 2, radius * 2), -int(33 * 16),
                        -int(114 * 16));
        painter.drawArc(QRectF(bottom.x() - radius, bottom.y() - radius, radius * 2, radius * 2), int(33 * 16),
                        int(114 * 16));
    }
    painter.restore();
}
