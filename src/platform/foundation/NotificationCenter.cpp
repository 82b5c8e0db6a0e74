/*
 * Keeps observers in a list behind a mutex and calls the matching ones in turn on the posting
 * thread. Adding stores a shared record and returns its token; posting copies the matching records
 * under the lock, releases it and then runs the callbacks, so a callback may call back into the
 * centre. Removal erases the record and then sets its removed flag, which is how a delivery
 * already under way learns to skip it.
 */
#include "NotificationCenter.h"

#include <atomic>

struct NotificationCenter::Observer {
    Token token = 0;
    QString name;
    const void* sender = nullptr;
    // Tells an observer added without a context from one whose context is gone: the QPointer is
    // null in both cases.
    bool hasContext = false;
    QPointer<QObject> context;
    Callback callback;
    // Atomic because post() reads it after snapshotFor() has released the mutex.
    std::atomic<bool> removed = false;
    QMetaObject::Connection contextConnection;

    // Senders are compared by address and not dereferenced.
    bool matches(const Notification& notification) const
    {
        return (name.isEmpty() || name == notification.name) && (!sender || sender == notification.sender);
    }
};

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter()
{
    QMutexLocker lock(&mutex_);
    for (const auto& observer : observers_) {
        observer->removed = true;
        // The handler on the context captures this centre, so it must not stay connected once the
        // centre is gone.
        QObject::disconnect(observer->contextConnection);
    }
    observers_.clear();
}

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Never destroyed: observers may still be removed by contexts that are
    // destroyed during program exit.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const void* sender, QObject* context,
                                                          Callback callback)
{
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->sender = sender;
    observer->hasContext = context != nullptr;
    observer->context = context;
    observer->callback = std::move(callback);
    Token token = 0;
    {
        QMutexLocker lock(&mutex_);
        token = nextToken_++;
        observer->token = token;
        observers_.push_back(observer);
    }
    if (context) {
        observer->contextConnection =
            QObject::connect(context, &QObject::destroyed, [this, token] { removeObserver(token); });
    }
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    // Keeps the record alive past the erase, so its flag and connection can still be reached after
    // the lock is released. An unknown token leaves it null and nothing happens.
    std::shared_ptr<Observer> found;
    {
        QMutexLocker lock(&mutex_);
        for (auto it = observers_.begin(); it != observers_.end(); ++it) {
            if ((*it)->token == token) {
                found = *it;
                observers_.erase(it);
                break;
            }
        }
    }
    if (found) {
        found->removed = true;
        QObject::disconnect(found->contextConnection);
    }
}

void NotificationCenter::removeObserversForContext(QObject* context)
{
    std::vector<std::shared_ptr<Observer>> found;
    {
        QMutexLocker lock(&mutex_);
        std::erase_if(observers_, [&](const std::shared_ptr<Observer>& observer) {
            if (!observer->hasContext || observer->context != context)
                return false;
            found.push_back(observer);
            return true;
        });
    }
    for (const auto& observer : found) {
        observer->removed = true;
        QObject::disconnect(observer->contextConnection);
    }
}

std::vector<std::shared_ptr<NotificationCenter::Observer>>
NotificationCenter::snapshotFor(const Notification& notification)
{
    // Shared pointers keep these records valid even if they are erased from the list during
    // delivery.
    std::vector<std::shared_ptr<Observer>> matching;
    QMutexLocker lock(&mutex_);
    for (const auto& observer : observers_) {
        if (observer->matches(notification))
            matching.push_back(observer);
    }
    return matching;
}

void NotificationCenter::post(const Notification& notification)
{
    // Delivery works on a snapshot so observers may add or remove observers
    // (themselves included) while it runs.
    for (const auto& observer : snapshotFor(notification)) {
        if (observer->removed)
            continue;
        // The context may have died since the snapshot was taken.
        if (observer->hasContext && !observer->context)
            continue;
        if (observer->callback)
            observer->callback(notification);
    }
}

void NotificationCenter::post(const QString& name, const void* sender, const QVariantMap& userInfo)
{
    post(Notification{name, sender, userInfo});
}
