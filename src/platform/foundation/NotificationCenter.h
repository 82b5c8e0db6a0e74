#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

struct Notification {
    QString name;
    const void* sender = nullptr;
    QVariantMap userInfo;
};

// Named notifications delivered synchronously, on the posting thread, to
// every observer whose name and sender match. Observers may be added or
// removed while a notification is being delivered: one removed is not
// called any more; one added is called from the next post on.
class NotificationCenter {
public:
    using Token = quint64;
    using Callback = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // `name` empty matches every name, `sender` null every sender. With a
    // `context`, the observer is removed when the context is destroyed.
    // Returns a token for removeObserver() (never 0).
    Token addObserver(const QString& name, const void* sender, QObject* context, Callback callback);
    void removeObserver(Token token);
    // Removes every observer registered with `context`.
    void removeObserversForContext(QObject* context);

    void post(const Notification& notification);
    void post(const QString& name, const void* sender = nullptr, const QVariantMap& userInfo = {});

private:
    struct Observer;
    std::vector<std::shared_ptr<Observer>> snapshotFor(const Notification& notification);

    mutable QMutex mutex_;
    std::vector<std::shared_ptr<Observer>> observers_;
    Token nextToken_ = 1;
};
