#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

// One DNS-SD service instance as a browser reports it. interfaceIndex and
// protocol say where it was seen (-1: anywhere); they let a resolver ask
// the same link.
struct NetServiceInstance
{
    QString name;
    QString type;    // "_library._tcp"
    QString domain;  // "local"
    int interfaceIndex = -1;
    int protocol = -1;

    bool operator==(const NetServiceInstance& other) const
    {
        return name == other.name && type == other.type && domain == other.domain;
    }
};

struct ResolvedNetService
{
    NetServiceInstance instance;
    QString hostName;
    QList<QHostAddress> addresses;
    quint16 port = 0;
    QByteArray txtRecord;  // wire form (TxtRecord::fromData reads it)
};

// A service this process publishes, present from publish() until it is
// destroyed. A name taken by another host is given up for an alternative
// ("Name #2"), reported by registered().
class NetServicePublication : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Replaces the TXT record; false when the backend refuses it.
    virtual bool setTxtRecord(const QByteArray& txtRecord) = 0;
    virtual QString registeredName() const = 0;

signals:
    void registered(const QString& name);
    void failed(const QString& reason);
};

// Services of one type coming and going. Each instance is reported once,
// however many interfaces and protocols it is seen on.
class NetServiceBrowser : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void serviceFound(const NetServiceInstance& instance);
    void serviceRemoved(const NetServiceInstance& instance);
    void failed(const QString& reason);
};

// One resolution: ends with resolved() or failed() (also on its timeout).
class NetServiceResolver : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void resolved(const ResolvedNetService& service);
    void failed(const QString& reason);
};

// Follows a service's TXT record: txtRecordChanged() with each new record.
class NetServiceTxtMonitor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void txtRecordChanged(const QByteArray& txtRecord);
};

// What publishes, browses and resolves. The application uses the system's
// (Avahi) one; tests put a FakeNetServiceBackend in its place.
class NetServiceBackend : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The process's backend: the one set, else the Avahi backend made on
    // first use. Main thread only.
    static NetServiceBackend& shared();
    // Puts backend in place of the shared one (nullptr: back to the
    // default); the caller keeps ownership.
    static void setShared(NetServiceBackend* backend);

    // type is "_name._tcp" (a trailing "." is accepted).
    virtual std::unique_ptr<NetServicePublication> publish(const QString& name, const QString& type,
                                                           quint16 port, const QByteArray& txtRecord) = 0;
    virtual std::unique_ptr<NetServiceBrowser> browse(const QString& type) = 0;
    virtual std::unique_ptr<NetServiceResolver> resolve(const NetServiceInstance& instance, int timeoutMs) = 0;
    virtual std::unique_ptr<NetServiceTxtMonitor> monitorTxtRecord(const NetServiceInstance& instance) = 0;

    // "_library._tcp." becomes "_library._tcp".
    static QString normalizedType(const QString& type);
};

Q_DECLARE_METATYPE(NetServiceInstance)
Q_DECLARE_METATYPE(ResolvedNetService)
