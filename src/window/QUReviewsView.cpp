/*
 * Lists the customer reviews of the selection's common cache entry, with the average rating as a
 * heading above them. Reading the reviews also fills the heading and shows or hides it. The
 * heading's height then sets where the columns begin, and once the items have changed the heading
 * is laid into exactly that space.
 */
#include "QUReviewsView.h"

#include "ArrayController.h"
#include "LocalizedStrings.h"
#include "ManagedObject.h"
#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QUOpaqueBackgroundRatingLevelIndicator.h"
#include "RichTextItemRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const QString NetRatingKey = QStringLiteral("netRating");
const QString TotalReviewsCountKey = QStringLiteral("totalReviewsCount");

}  // namespace

std::optional<QUReviewsView::AverageRating> QUReviewsView::averageRating(const QVariant& netRating,
                                                                         const QVariant& totalReviewsCount)
{
    bool ok = false;
    const double rating = netRating.toDouble(&ok);
    // Written as a negated comparison so that NaN is refused too, along with zero, negative,
    // missing and non-numeric ratings.
    if (!netRating.isValid() || !ok || !(rating > 0))
        return std::nullopt;
    AverageRating average;
    average.rating = rating;
    // Three significant digits in the user's number format: 4.256 reads as 4.26 in English. The
    // stars get the unrounded rating.
    const QString ratingText = QLocale().toString(rating, 'g', 3);
    // A missing, unreadable or negative count is treated like zero and leads to the sentence
    // without a number.
    const qlonglong count = totalReviewsCount.isValid() ? totalReviewsCount.toLongLong() : 0;
    if (count > 0) {
        average.sentence = LocalizedStrings::stringWithFormat(
            QULocalizedString("An average rating of %@ was given by %@ Amazon customers."),
            {ratingText, QLocale().toString(count)});
    } else {
        average.sentence = LocalizedStrings::stringWithFormat(
            QULocalizedString("An average rating of %@ was given by all Amazon customers."), {ratingText});
    }
    return average;
}

QUReviewsView::QUReviewsView(QWidget* parent) : QUSimpleStackingCollectionView(parent)
{
    setObjectName(QStringLiteral("reviewsView"));
    setAccessibleName(QULocalizedString("Reviews"));
    // A review is what a customer said: in a bubble over their name.
    setItemPrototype(&RichTextItemRow::makeSpokenForContainer, QSize(200, 60));

    averageView_ = new QWidget(this);
    averageView_->setObjectName(QStringLiteral("averageRatingView"));
    auto* layout = new QVBoxLayout(averageView_);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    auto* source = new QLabel(QULocalizedString("All Amazon Users"), averageView_);
    QFont bold = source->font();
    bold.setBold(true);
    source->setFont(bold);
    layout->addWidget(source);
    averageStars_ = new QUOpaqueBackgroundRatingLevelIndicator(averageView_);
    averageStars_->setObjectName(QStringLiteral("averageRating"));
    averageStars_->setStarsAreLarge(true);
    layout->addWidget(averageStars_);
    averageSentence_ = new QLabel(averageView_);
    averageSentence_->setObjectName(QStringLiteral("averageRatingSentence"));
    averageSentence_->setTextFormat(Qt::PlainText);
    // Wrapping makes the heading's height depend on its width, so topOfColumnsWithWidth has to ask
    // for the height at a given width.
    averageSentence_->setWordWrap(true);
    layout->addWidget(averageSentence_);
    averageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    averageView_->hide();
    connect(this, &QUSimpleStackingCollectionView::itemsChanged, this, &QUReviewsView::placeAverageRatingView);
}

QUReviewsView::~QUReviewsView() = default;

// Gives an entry only if every selected object has one and it is the same for all: A and A give A,
// while A and B give null. An empty selection, or one object without an entry, gives null too.
ManagedObject* QUReviewsView::sharedCacheEntry(const ArrayController* controller)
{
    if (!controller)
        return nullptr;
    ManagedObject* shared = nullptr;
    const QList<ManagedObject*> selected = controller->selectedObjects();
    for (ManagedObject* object : selected) {
        ManagedObject* entry = object ? object->toOne(QUMediaAmazonPerCountryCacheEntryRelationshipKey) : nullptr;
        if (!entry || (shared && entry != shared))
            return nullptr;
        shared = entry;
    }
    return shared;
}

QList<ManagedObject*> QUReviewsView::sortedManagedObjectsToInspect() const
{
    ManagedObject* entry = sharedCacheEntry(controller());
    // The heading is read with the reviews, so the two always agree.
    const std::optional<AverageRating> average = entry
        ? averageRating(entry->valueForKey(NetRatingKey), entry->valueForKey(TotalReviewsCountKey))
        : std::nullopt;
    if (average) {
        averageStars_->setValue(average->rating);
        averageSentence_->setText(average->sentence);
        averageView_->setAccessibleName(average->sentence);
    }
    // Set before the early return, so that without an entry the old heading disappears together
    // with the reviews.
    averageView_->setVisible(average.has_value());
    if (!entry)
        return {};
    QList<ManagedObject*> reviews = entry->toMany(QUAmazonPerCountryCacheEntryManagedObjectReviewsRelationshipKey);
    SortDescriptor::sort(reviews, sortDescriptors());
    return reviews;
}

int QUReviewsView::topOfColumnsWithWidth(int width) const
{
    // isHidden asks whether the heading itself was hidden, not whether it is on screen, so its
    // space is counted even before the window is shown.
    if (!averageView_ || averageView_->isHidden())
        return 0;
    return averageView_->heightForWidth(width);
}

void QUReviewsView::placeAverageRatingView()
{
    if (!averageView_ || averageView_->isHidden())
        return;
    // Uses the same height that the columns leave free at this width, so heading and reviews don't
    // overlap.
    averageView_->setGeometry(0, 0, width(), topOfColumnsWithWidth(width()));
}
