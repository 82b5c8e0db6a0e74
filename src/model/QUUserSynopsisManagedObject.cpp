/*
 * Labels the user's own description with the localized "Your Description".
 */
#include "QUUserSynopsisManagedObject.h"

#include "LocalizedStrings.h"

QString QUUserSynopsisManagedObject::source() const
{
    return QULocalizedString("Your Description");
}
