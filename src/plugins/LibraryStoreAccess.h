#pragma once

#include "Error.h"
#include "LibraryLocation.h"

#include <QFile>
#include <QList>
#include <QString>

#include <memory>

class QULibraryManagedObjectContext;
class QUMedia;
class QUPersistentStoreCoordinator;

// The application's library file, opened read-only by a program beside
// the application (the search provider, the thumbnailer, the preview).
// Nothing is ever saved through it. A library the running application has
// locked, a missing file, a damaged one or one of another model version
// all end in an error within a second, never in a wait or a crash.
class LibraryStoreAccess {
public:
    // How long a read waits for the application's lock.
    static constexpr int BusyTimeoutMs = LibraryLocation::BusyTimeoutMs;

    // Where the application keeps its library.
    static QString databasePath() { return QFile::decodeName(QByteArray::fromStdString(LibraryLocation::databasePath())); }

    explicit LibraryStoreAccess(QString path = databasePath());
    ~LibraryStoreAccess();
    LibraryStoreAccess(const LibraryStoreAccess&) = delete;
    LibraryStoreAccess& operator=(const LibraryStoreAccess&) = delete;

    const QString& path() const { return path_; }
    bool isOpen() const { return context_ != nullptr; }

    // Opens the store; false with the reason when it cannot be read.
    bool open(Error* error = nullptr);
    // The item whose "uuidString" is `uuidString` (the last one when, against
    // the rules, several share it); null with no error when none has it,
    // null with the error when the store could not be read.
    QUMedia* mediumWithUUIDString(const QString& uuidString, Error* error = nullptr);
    // Every item of the library.
    QList<QUMedia*> allMedia(Error* error = nullptr);
    // Drops the objects read so far (they are read again on demand).
    void reset();

private:
    QString path_;
    std::unique_ptr<QUPersistentStoreCoordinator> coordinator_;
    std::unique_ptr<QULibraryManagedObjectContext> context_;
};
