#pragma once

#include <QList>

class ManagedObject;
class ManagedObjectContext;
class QUMedia;

// Which items are the user's: those whose root shelf is the library, and
// those the user borrowed from friends.
namespace LibraryDocumentMedia {

// The user's items among those `context` holds, `library` being that
// context's library root (null: every item). Any thread, for a context of
// its own.
QList<QUMedia*> mediaOfLibrary(ManagedObjectContext* context, const ManagedObject* library);
// Whether `medium` is one of the user's items of `library` (null: every
// item is).
bool isMediumOfLibrary(const QUMedia* medium, const ManagedObject* library);

}  // namespace LibraryDocumentMedia
