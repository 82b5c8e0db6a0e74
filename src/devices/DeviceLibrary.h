#pragma once

#include "Error.h"
#include "ManagedObjectID.h"
#include "PhoneDatabase.h"
#include "PlayerNotes.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class ManagedObject;
class ManagedObjectContext;
class Progress;
class QUShelf;

// What a phone or a player is given of the open library, found in two
// steps so that the long one runs on a worker: take*() notes on the main
// thread which items the chosen shelves hold (their identifiers; no item is
// read) with the few shelf, friend and loan records; read*() then reads the
// items a batch at a time through a context of the calling thread (a read
// context of a worker's own sees what the library file holds).
namespace DeviceLibrary {

// The stored attributes of `object` that have a value, by name.
QVariantMap storedAttributes(const ManagedObject* object);

struct PhoneRequest
{
    // Every item of the chosen shelves once, in the order met.
    QList<ManagedObjectID> items;
    // The user's shelves and smart shelves among the chosen ones, in the
    // order of the user shelves header; items are indices into `items`.
    QList<PhoneDatabase::Shelf> shelves;
    struct Friend
    {
        QVariantMap attributes;
        // (index into `items`, the loan's attributes), only for items synced.
        QList<QPair<int, QVariantMap>> loans;
    };
    // Friends with at least one loan of a synced item.
    QList<Friend> friends;
};

// Main thread, shelves of the main context. `userShelves` are the children
// of the user shelves header, in its order; `friends` the friend shelves.
PhoneRequest takePhoneShelves(const QList<QUShelf*>& chosen, const QList<QUShelf*>& userShelves,
                              const QList<QUShelf*>& friends);

// The phone database's contents; items gone since take are left out (and
// their shelf and loan entries with them). Nullopt with the error when the
// items cannot be read or `progress` is cancelled.
std::optional<PhoneDatabase::Contents> readPhoneContents(const PhoneRequest& request, ManagedObjectContext& context,
                                                         Progress* progress = nullptr, Error* error = nullptr);

struct PlayerRequest
{
    struct Shelf
    {
        QString folderName;
        bool builtIn = false;
        QList<ManagedObjectID> items;
    };
    QList<Shelf> shelves;
};

// Main thread: the chosen shelves with at least one item, in the order
// given (the shelves appropriate for players). A built-in shelf of one
// medium type is named by a space and its type.
PlayerRequest takePlayerShelves(const QList<QUShelf*>& chosen);

// The field key paths of a note, in order; a blank line is an empty string.
QStringList noteFieldKeyPaths();

// The notes' shelves; items are ordered by title within a shelf so that
// which one of two alike titles gets the full note does not change from
// export to export.
std::optional<QList<PlayerNotes::Shelf>> readPlayerShelves(const PlayerRequest& request,
                                                           ManagedObjectContext& context, Error* error = nullptr);

}  // namespace DeviceLibrary
