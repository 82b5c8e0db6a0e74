/*
 * Labels the user's own review with the localized "You".
 */
#include "QUUserReviewManagedObject.h"

#include "LocalizedStrings.h"

QString QUUserReviewManagedObject::source() const
{
    return QULocalizedString("You");
}
