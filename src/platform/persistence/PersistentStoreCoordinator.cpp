/*
 * Joins one object model to at most one open store, resolves identifier URIs against the two, and
 * hands out one context per pairing of thread and coordinator. Such a context is recorded twice:
 * the thread's own table owns the lookup by coordinator, and the coordinator's threads_ remembers
 * which tables to visit. A single process-wide mutex guards both records. Whichever side ends
 * first, thread or coordinator, removes the entries under that mutex and deletes the contexts
 * after letting it go.
 */
#include "PersistentStoreCoordinator.h"

#include "EntityDescription.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"

#include <QHash>
#include <QMutex>
#include <QThreadStorage>

// The contexts one thread holds, one per coordinator. Deleted with the
// thread; a coordinator going first takes its context out beforehand.
struct PerThreadContexts {
    QHash<PersistentStoreCoordinator*, ManagedObjectContext*> contexts;
    ~PerThreadContexts();
};

namespace {

QMutex& registryMutex()
{
    static QMutex mutex;
    return mutex;
}

QThreadStorage<PerThreadContexts*>& threadStorage()
{
    static QThreadStorage<PerThreadContexts*> storage;
    return storage;
}

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Accepts 36 characters with dashes at 8, 13, 18 and 23 and hex digits of either case elsewhere,
// so groups of 8, 4, 4, 4 and 12.
bool isUuidText(const QString& text)
{
    if (text.size() != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text.at(i) != u'-' : !isHex(text.at(i)))
            return false;
    }
    return true;
}

}  // namespace

PerThreadContexts::~PerThreadContexts()
{
    QList<ManagedObjectContext*> doomed;
    {
        QMutexLocker locker(&registryMutex());
        for (auto it = contexts.constBegin(); it != contexts.constEnd(); ++it) {
            // The key can still be dereferenced: a coordinator takes its entry out of this table
            // under the same lock before it goes.
            it.key()->threads_.remove(this);
            doomed.append(it.value());
        }
        contexts.clear();
    }
    // Deleted outside the lock, so that tearing down a context does not hold up other threads or
    // meet the mutex again.
    qDeleteAll(doomed);
}

PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model)
    : model_(std::move(model))
{
}

PersistentStoreCoordinator::~PersistentStoreCoordinator()
{
    // Must run while the members still exist, since it walks threads_ and the contexts were built
    // with this coordinator.
    releaseAllBackgroundThreads();
}

PersistentStore* PersistentStoreCoordinator::addPersistentStore(PersistentStore::Type type, const QString& path,
                                                                const StoreOptions& options, Error* error)
{
    if (store_) {
        if (error)
            *error = Error::make(Error::CocoaErrorDomain, PersistentStore::OpenError,
                                 QStringLiteral("The coordinator already has a store."));
        return nullptr;
    }
    if (!model_ || !model_->isFinished()) {
        if (error)
            *error = Error::make(Error::CocoaErrorDomain, PersistentStore::OpenError,
                                 QStringLiteral("The object model is not finished."));
        return nullptr;
    }
    // If the open yields null, store_ stays empty and a later call may try again.
    store_ = PersistentStore::open(model_, type, path, options, error);
    return store_.get();
}

QList<PersistentStore*> PersistentStoreCoordinator::persistentStores() const
{
    if (!store_)
        return {};
    return {store_.get()};
}

std::optional<QVariantMap> PersistentStoreCoordinator::metadataForPersistentStoreAtPath(const QString& path,
                                                                                        Error* error)
{
    return PersistentStore::metadataForFile(path, error);
}

ManagedObjectID PersistentStoreCoordinator::managedObjectIDForURIRepresentation(const QString& uri) const
{
    if (!store_)
        return {};
    const QString prefix = ManagedObjectID::UriScheme + QStringLiteral("://");
    if (!uri.startsWith(prefix))
        return {};
    const QStringList parts = uri.mid(prefix.size()).split(u'/');
    // QUrl lowercases a host, which is where the store's identifier stands, so an exact comparison
    // would refuse URIs that came through the QUrl overload.
    if (parts.size() != 3 || !isUuidText(parts.at(0))
        || parts.at(0).compare(store_->identifier(), Qt::CaseInsensitive) != 0)
        return {};
    const EntityDescription* entity = model_->entityNamed(parts.at(1));
    if (!entity || entity->isAbstract())
        return {};
    const QString& key = parts.at(2);
    // One spelling per key: "p12" passes, "p0" and "p012" do not. Twenty characters are the "p"
    // and 19 digits, the length of the largest qint64.
    if (key.size() < 2 || key.size() > 20 || key.at(0) != u'p' || key.at(1) == u'0')
        return {};
    // Checked by hand because toLongLong() alone would also take a sign or surrounding spaces, as
    // in "p+5".
    for (qsizetype i = 1; i < key.size(); ++i) {
        if (key.at(i) < u'0' || key.at(i) > u'9')
            return {};
    }
    bool ok = false;
    const qint64 primaryKey = key.mid(1).toLongLong(&ok);
    // Nineteen digits can still overflow: "p9999999999999999999" fails here through ok.
    if (!ok || primaryKey <= 0)
        return {};
    return ManagedObjectID(store_->identifier(), entity, primaryKey);
}

ManagedObjectID PersistentStoreCoordinator::managedObjectIDForURIRepresentation(const QUrl& uri) const
{
    if (!uri.isValid())
        return {};
    return managedObjectIDForURIRepresentation(uri.toString(QUrl::FullyEncoded));
}

ManagedObjectContext* PersistentStoreCoordinator::managedObjectContextForCurrentBackgroundThread()
{
    // Held through the construction below as well. The mutex is not recursive, so nothing the new
    // context's constructor does may call back into this function.
    QMutexLocker locker(&registryMutex());
    QThreadStorage<PerThreadContexts*>& storage = threadStorage();
    if (!storage.hasLocalData())
        storage.setLocalData(new PerThreadContexts);
    PerThreadContexts* perThread = storage.localData();
    if (ManagedObjectContext* context = perThread->contexts.value(this, nullptr))
        return context;
    auto* context = new ManagedObjectContext(this, ManagedObjectContext::Connection::OwnReadConnection);
    perThread->contexts.insert(this, context);
    // Without this entry releaseAllBackgroundThreads() would not find the context, and the
    // thread's table would keep a pointer to a dead coordinator.
    threads_.insert(perThread);
    return context;
}

// Collects this coordinator's contexts from the tables of all threads and deletes them on the
// calling thread. Pointers handed out earlier dangle afterwards, so the threads must have stopped
// using them; a later request makes a new context.
void PersistentStoreCoordinator::releaseAllBackgroundThreads()
{
    QList<ManagedObjectContext*> doomed;
    {
        QMutexLocker locker(&registryMutex());
        for (void* entry : std::as_const(threads_)) {
            auto* perThread = static_cast<PerThreadContexts*>(entry);
            if (ManagedObjectContext* context = perThread->contexts.take(this))
                doomed.append(context);
        }
        threads_.clear();
    }
    qDeleteAll(doomed);
}
