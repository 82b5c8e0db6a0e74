#pragma once

#include "Error.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class LibraryServices;
class ManagedObjectContext;

// The changes of a library context that have not reached its file, as
// plain records: for each object inserted or changed, its attribute
// dictionary (the record undo and copying use, relationships as UUID
// strings); for each object deleted, its UUID. They outlive the context,
// so that they can be put into another library (a repaired copy of a
// damaged one) or written to a recovery file the user can read.
class LibraryUnsavedChanges {
public:
    enum class Kind { Inserted, Updated, Deleted };
    struct Change {
        QString entityName;
        QString uuidString;
        Kind kind = Kind::Updated;
        QVariantMap values;  // empty for a deletion
    };

    // What `context` holds unsaved, its pending changes processed first.
    // Objects without a UUID, and new objects whose record holds nothing
    // but their UUID, carry nothing worth keeping and are left out.
    static LibraryUnsavedChanges collect(ManagedObjectContext& context);

    bool isEmpty() const { return changes_.isEmpty(); }
    const QList<Change>& changes() const { return changes_; }

    // The recovery file's contents: a dictionary with "library" (the
    // library file's path), "date" and "changes", an array of dictionaries
    // with "entity", "uuidString", "change" ("inserted", "updated",
    // "deleted") and "values" (the object's attribute dictionary, values a
    // property list cannot hold left out).
    QVariantMap propertyList(const QString& libraryPath, const QDateTime& date = QDateTime::currentDateTime()) const;
    // Writes the property list (XML) to `path`, replacing the file whole.
    bool writeToFile(const QString& path, const QString& libraryPath, Error* error = nullptr) const;
    // Where the changes of the library in `libraryFolder` are kept: beside
    // the library, named by the time.
    static QString recoveryFilePath(const QString& libraryFolder, const QDateTime& now = QDateTime::currentDateTime());

    // Puts the changes into the library of `services` (each object found
    // by its UUID, or made) and saves it. False, with the reason, when a
    // change could not be applied or the save failed.
    bool applyTo(LibraryServices* services, Error* error = nullptr) const;

private:
    QList<Change> changes_;
};
