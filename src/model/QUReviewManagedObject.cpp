/*
 * Supplies what a review adds to its rich text: the synopsis look at 11 points, copied once on
 * first use, and one named picture shared by all reviews.
 */
#include "QUReviewManagedObject.h"

#include "QUImageHolder.h"
#include "QUSynopsisManagedObject.h"

const BaseTextAttributes* QUReviewManagedObject::reviewBaseTextAttributes()
{
    // The synopsis's look, a point smaller.
    static const BaseTextAttributes attributes = [] {
        BaseTextAttributes review = *QUSynopsisManagedObject::synopsisBaseTextAttributes();
        review.character.setFontPointSize(11.0);
        return review;
    }();
    return &attributes;
}

QImage QUReviewManagedObject::image() const
{
    const QUImageHolder* holder = QUImageHolder::imageHolderForImageName(QStringLiteral("User"));
    // Without a holder the image is null, which the "image" key reports as no value.
    return holder ? holder->image() : QImage();
}
