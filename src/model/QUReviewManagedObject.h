#pragma once

#include "QUOrderedRichTextContainerManagedObject.h"

#include <QImage>

inline const QString QUReviewEntityName = QStringLiteral("Review");
inline const QString QUReviewRatingAttributeKey = QStringLiteral("rating");
inline const QString QUReviewSummaryAttributeKey = QStringLiteral("summary");
inline const QString QUReviewImageKey = QStringLiteral("image");

// A customer review from the catalogue, with its rating and summary.
class QUReviewManagedObject : public QUOrderedRichTextContainerManagedObject {
public:
    static QString classEntityName() { return QUReviewEntityName; }
    // As the synopsis's, at 11 points.
    static const BaseTextAttributes* reviewBaseTextAttributes();

    const BaseTextAttributes* baseTextAttributes() const override { return reviewBaseTextAttributes(); }

    // The picture shown beside the review: the catalogue tells nothing
    // about its writer, so every review shows the standard picture of a
    // person (the named image "User"). Also the value of the key "image".
    QImage image() const;
};
