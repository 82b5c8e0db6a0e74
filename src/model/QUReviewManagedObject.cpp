#include "QUReviewManagedObject.h"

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
