/*
 * Gives the user's own review the text look of QUReviewManagedObject through a static call, since
 * the class does not derive from it.
 */
#pragma once

#include "QUReviewManagedObject.h"

inline const QString QUUserReviewEntityName = QStringLiteral("UserReview");

// The user's own review of an item.
class QUUserReviewManagedObject : public QURichTextContainerManagedObject {
public:
    static QString classEntityName() { return QUUserReviewEntityName; }

    const BaseTextAttributes* baseTextAttributes() const override
    {
        return QUReviewManagedObject::reviewBaseTextAttributes();
    }
    QString source() const override;
};
