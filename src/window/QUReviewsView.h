#pragma once

#include "QUOpaqueBackgroundRatingLevelIndicator.h"
#include "QUSimpleStackingCollectionView.h"

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <optional>

// The catalogue's customer reviews of the selected item, in the
// catalogue's order, under a heading with their average rating. It shows
// the reviews of the one catalogue entry the selected items share, and
// nothing when they have none or several.
class QUReviewsView : public QUSimpleStackingCollectionView {
    Q_OBJECT

public:
    struct AverageRating {
        double rating = 0;
        QString sentence;
    };
    // The heading for an entry's net rating and number of reviews: none
    // without a rating above 0 (an entry nobody rated holds 0, and "an
    // average rating of 0" would be wrong); the number of customers only
    // when it is known and above 0.
    static std::optional<AverageRating> averageRating(const QVariant& netRating, const QVariant& totalReviewsCount);

    explicit QUReviewsView(QWidget* parent = nullptr);
    ~QUReviewsView() override;

    // The catalogue entry the selected items of `controller` share, or null.
    static ManagedObject* sharedCacheEntry(const ArrayController* controller);

    QList<ManagedObject*> sortedManagedObjectsToInspect() const override;
    int topOfColumnsWithWidth(int width) const override;

    // The heading (hidden without an average rating).
    QWidget* averageRatingView() const { return averageView_; }

private:
    void placeAverageRatingView();

    QPointer<QWidget> averageView_;
    QPointer<QUOpaqueBackgroundRatingLevelIndicator> averageStars_;
    QPointer<QLabel> averageSentence_;
};
