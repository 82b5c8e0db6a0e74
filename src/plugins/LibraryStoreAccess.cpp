#include "LibraryStoreAccess.h"

#include "ErrorOut.h"
#include "FetchRequest.h"
#include "Predicate.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "SqliteDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString ApplicationFolderName = QStringLiteral("Quindle Library 2");
const QString StoreFileName = QStringLiteral("Quindle Library Items.quindleLibrary2");


}  // namespace

QString LibraryStoreAccess::databasePath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return QDir(base).filePath(ApplicationFolderName + QLatin1Char('/') + StoreFileName);
}

LibraryStoreAccess::LibraryStoreAccess(QString path) : path_(std::move(path)) { }

LibraryStoreAccess::~LibraryStoreAccess()
{
    context_.reset();
    coordinator_.reset();
}

bool LibraryStoreAccess::open(Error* error)
{
    if (context_)
        return true;
    if (path_.isEmpty() || !QFileInfo(path_).isFile()) {
        setErrorOut(error, Error::make(Error::CocoaErrorDomain, Error::FileReadNoSuchFileError,
                                    QStringLiteral("No Quindle Library 2 File"),
                                    QStringLiteral("There doesn't appear to be a Quindle Library 2 database on this "
                                                   "machine.")));
        return false;
    }
    // The store waits long for a lock, as the application's own readers
    // must; a first look with a short wait tells a library the application
    // holds locked from one that can be read now.
    {
        SqliteDatabase probe;
        SqliteDatabase::OpenOptions probeOptions;
        probeOptions.access = SqliteDatabase::Access::ReadOnly;
        probeOptions.busyTimeoutMs = BusyTimeoutMs;
        bool ok = probe.open(path_, probeOptions);
        if (ok)
            probe.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master"), &ok);
        if (!ok) {
            setErrorOut(error, probe.lastError().toError(Error::CocoaErrorDomain, Error::FileReadUnknownError,
                                                      QStringLiteral("The library could not be read.")));
            return false;
        }
    }
    auto coordinator =
        std::make_unique<QUPersistentStoreCoordinator>(QULibraryManagedObjectContext::managedObjectModel());
    PersistentStore::Options options;
    options.readOnly = true;
    if (!coordinator->addPersistentStore(PersistentStore::Type::Sqlite, path_, options, error))
        return false;
    coordinator_ = std::move(coordinator);
    context_ = std::make_unique<QULibraryManagedObjectContext>(nullptr, coordinator_.get());
    // Nothing is saved here; should a repair of what was read ever try, its
    // failure must not end the program.
    context_->setExitAction([](int) { });
    return true;
}

QUMedia* LibraryStoreAccess::mediumWithUUIDString(const QString& uuidString, Error* error)
{
    if (!open(error))
        return nullptr;
    if (uuidString.isEmpty())
        return nullptr;
    FetchRequest request(QUMediumEntityName);
    request.setPredicate(
        Predicate::compare(QStringLiteral("uuidString"), Predicate::Operator::EqualTo, uuidString));
    Error fetchError;
    const QList<ManagedObject*> found = context_->executeFetchRequest(request, &fetchError);
    if (!fetchError.isNull()) {
        setErrorOut(error, fetchError);
        return nullptr;
    }
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        if (auto* medium = dynamic_cast<QUMedia*>(*it))
            return medium;
    }
    return nullptr;
}

QList<QUMedia*> LibraryStoreAccess::allMedia(Error* error)
{
    QList<QUMedia*> media;
    if (!open(error))
        return media;
    Error fetchError;
    const QList<ManagedObject*> found =
        context_->executeFetchRequest(FetchRequest(QUMediumEntityName), &fetchError);
    if (!fetchError.isNull()) {
        setErrorOut(error, fetchError);
        return media;
    }
    media.reserve(found.size());
    for (ManagedObject* object : found) {
        if (auto* medium = dynamic_cast<QUMedia*>(object))
            media.append(medium);
    }
    return media;
}

void LibraryStoreAccess::reset()
{
    context_.reset();
    coordinator_.reset();
}
