#pragma once

#include "QUOrderedRichTextContainerManagedObject.h"

inline const QString QUReviewEntityName = QStringLiteral("Review");
inline const QString QUReviewRatingAttributeKey = QStringLiteral("rating");
inline const QString QUReviewSummaryAttributeKey = QStringLiteral("summary");

// A customer review from the catalogue, with its rating and summary.
class QUReviewManagedObject : public QUOrderedRichTextContainerManagedObject {
public:
    static QString classEntityName() { return QUReviewEntityName; }
    // As the synopsis's, at 11 points.
    static const BaseTextAttributes* reviewBaseTextAttributes();

    const BaseTextAttributes* baseTextAttributes() const override { return reviewBaseTextAttributes(); }
};
