/*
 * Plays a DNS-SD daemon within the process, with m_services as the whole network. Publishing or
 * announcing adds a service there, and destroying a publication or calling withdraw() removes it.
 * The list changes at once, while signals to browsers, monitors, resolvers and publications go
 * through later() and arrive on a later turn of the event loop. Callers own the objects they get
 * and may destroy them at any time, so queued reports hold them through QPointer. Browsers and
 * monitors also sit in raw pointer lists, which their destructors must leave through forget().
 */
#include "FakeNetServiceBackend.h"

#include <QTimer>

class FakePublication final : public NetServicePublication
{
public:
    FakePublication(FakeNetServiceBackend& backend, const NetServiceInstance& instance)
        : m_backend(&backend), m_instance(instance)
    {
    }
    // Destroying the publication is what takes the service off the network and tells browsers. The
    // pointer is null when the backend was destroyed first.
    ~FakePublication() override
    {
        if (m_backend)
            m_backend->withdrawPublished(m_instance);
    }

    bool setTxtRecord(const QByteArray& txtRecord) override
    {
        // A refused record leaves the stored one as it was, and monitors hear nothing.
        if (!m_backend || m_backend->refusesTxtRecords())
            return false;
        m_backend->updateTxtRecord(m_instance.name, m_instance.type, txtRecord);
        return true;
    }

    // Empty until the queued registration report has run, even though the service is already
    // listed.
    QString registeredName() const override { return m_registered ? m_instance.name : QString(); }

    void markRegistered()
    {
        // Set before the signal, so a slot that asks for registeredName() gets the name.
        m_registered = true;
        emit registered(m_instance.name);
    }

private:
    QPointer<FakeNetServiceBackend> m_backend;
    NetServiceInstance m_instance;
    bool m_registered = false;
};

// Holds the type already normalized by browse(), so the backend can compare it directly with
// stored types.
class FakeBrowser final : public NetServiceBrowser
{
public:
    FakeBrowser(FakeNetServiceBackend& backend, const QString& type) : m_backend(&backend), m_type(type) {}
    ~FakeBrowser() override
    {
        // The backend keeps a raw pointer to this browser; without this its next announcement
        // would use freed memory.
        if (m_backend)
            m_backend->forget(this);
    }
    QString type() const { return m_type; }
    void found(const NetServiceInstance& instance) { emit serviceFound(instance); }
    void removed(const NetServiceInstance& instance) { emit serviceRemoved(instance); }

private:
    QPointer<FakeNetServiceBackend> m_backend;
    QString m_type;
};

// Needs no link to the backend, which keeps no list of resolvers: the outcome is settled in
// resolve() and delivered once.
class FakeResolver final : public NetServiceResolver
{
public:
    void succeed(const ResolvedNetService& service) { emit resolved(service); }
    void fail(const QString& reason) { emit failed(reason); }
};

class FakeTxtMonitor final : public NetServiceTxtMonitor
{
public:
    FakeTxtMonitor(FakeNetServiceBackend& backend, const NetServiceInstance& instance)
        : m_backend(&backend), m_instance(instance)
    {
    }
    ~FakeTxtMonitor() override
    {
        if (m_backend)
            m_backend->forget(this);
    }
    const NetServiceInstance& instance() const { return m_instance; }
    void changed(const QByteArray& record) { emit txtRecordChanged(record); }

private:
    QPointer<FakeNetServiceBackend> m_backend;
    NetServiceInstance m_instance;
};

FakeNetServiceBackend::FakeNetServiceBackend(QObject* parent) : NetServiceBackend(parent)
{
    // Lets the two types travel in queued connections and signal spies.
    qRegisterMetaType<NetServiceInstance>();
    qRegisterMetaType<ResolvedNetService>();
}

FakeNetServiceBackend::~FakeNetServiceBackend() = default;

// With the backend as context object, reports still waiting when it is destroyed are dropped.
void FakeNetServiceBackend::later(std::function<void()> report)
{
    QTimer::singleShot(0, this, std::move(report));
}

// The number is added to the name asked for, not to the last candidate: with "Desk" and "Desk #2"
// taken, the result is "Desk #3".
QString FakeNetServiceBackend::freeName(const QString& name, const QString& type) const
{
    QString candidate = name;
    for (int number = 2; service(candidate).has_value()
                         && service(candidate)->instance.type == type;
         ++number)
        candidate = QStringLiteral("%1 #%2").arg(name).arg(number);
    return candidate;
}

std::unique_ptr<NetServicePublication> FakeNetServiceBackend::publish(const QString& name, const QString& type,
                                                                      quint16 port, const QByteArray& txtRecord)
{
    const QString normalized = normalizedType(type);
    Service published;
    published.instance = NetServiceInstance{freeName(name, normalized), normalized, QStringLiteral("local"), -1, -1};
    published.port = port;
    published.txtRecord = txtRecord;
    auto publication = std::make_unique<FakePublication>(*this, published.instance);
    QPointer<FakePublication> guard = publication.get();
    // Lists the service right away and queues the browsers' reports ahead of the registration
    // report below. The caller thus has time to connect to registered().
    announce(published);
    later([guard] {
        if (guard)
            guard->markRegistered();
    });
    return publication;
}

std::unique_ptr<NetServiceBrowser> FakeNetServiceBackend::browse(const QString& type)
{
    auto browser = std::make_unique<FakeBrowser>(*this, normalizedType(type));
    m_browsers.append(browser.get());
    QPointer<FakeBrowser> guard = browser.get();
    // A copy of what is there now. Services that come later reach this browser through announce(),
    // as it is already in m_browsers, so none is missed or reported twice.
    const QList<Service> present = m_services;
    later([guard, present] {
        for (const Service& service : present) {
            // Checked for each service, because a slot may destroy the browser halfway through the
            // list.
            if (guard && service.instance.type == guard->type())
                guard->found(service.instance);
        }
    });
    return browser;
}

std::unique_ptr<NetServiceResolver> FakeNetServiceBackend::resolve(const NetServiceInstance& instance, int)
{
    auto resolver = std::make_unique<FakeResolver>();
    QPointer<FakeResolver> guard = resolver.get();
    const std::optional<Service> found = service(instance.name);
    // Decided now, not when the report runs: a service withdrawn in between still resolves, and a
    // later setResolutionFails() has no effect on this resolver. The timeout is ignored, so a
    // failure comes just as soon as a success.
    const bool fails = m_resolutionFails || !found || found->instance.type != normalizedType(instance.type);
    later([guard, found, fails] {
        if (!guard)
            return;
        if (fails) {
            guard->fail(QStringLiteral("timed out"));
            return;
        }
        ResolvedNetService resolved;
        // The stored instance, with normalized type and filled-in domain, rather than the one the
        // caller passed.
        resolved.instance = found->instance;
        resolved.hostName = QStringLiteral("localhost");
        resolved.addresses = {found->address};
        resolved.port = found->port;
        resolved.txtRecord = found->txtRecord;
        guard->succeed(resolved);
    });
    return resolver;
}

std::unique_ptr<NetServiceTxtMonitor> FakeNetServiceBackend::monitorTxtRecord(const NetServiceInstance& instance)
{
    auto monitor = std::make_unique<FakeTxtMonitor>(*this, instance);
    m_monitors.append(monitor.get());
    QPointer<FakeTxtMonitor> guard = monitor.get();
    const std::optional<Service> found = service(instance.name);
    // A new monitor first hears the current record. For an unknown name it stays silent until
    // updateTxtRecord() is called for that name.
    if (found) {
        const QByteArray record = found->txtRecord;
        later([guard, record] {
            if (guard)
                guard->changed(record);
        });
    }
    return monitor;
}

QList<FakeNetServiceBackend::Service> FakeNetServiceBackend::services() const
{
    return m_services;
}

// Gives a copy of the first service with this name, whatever its type, so later changes to the
// list do not show in it.
std::optional<FakeNetServiceBackend::Service> FakeNetServiceBackend::service(const QString& name) const
{
    for (const Service& service : m_services) {
        if (service.instance.name == name)
            return service;
    }
    return std::nullopt;
}

void FakeNetServiceBackend::announce(const Service& service)
{
    Service added = service;
    // Stored types have no trailing dot, which lets the other methods compare them with plain
    // equality.
    added.instance.type = normalizedType(added.instance.type);
    if (added.instance.domain.isEmpty())
        added.instance.domain = QStringLiteral("local");
    m_services.append(added);
    for (FakeBrowser* browser : std::as_const(m_browsers)) {
        if (browser->type() != added.instance.type)
            continue;
        // The report may run after the browser is gone, when the raw pointer from the list would
        // dangle.
        QPointer<FakeBrowser> guard = browser;
        later([guard, added] {
            if (guard)
                guard->found(added.instance);
        });
    }
}

void FakeNetServiceBackend::updateTxtRecord(const QString& name, const QString& type, const QByteArray& txtRecord)
{
    const QString normalized = normalizedType(type);
    // The stored record changes before any monitor is told, so a slot that resolves the service
    // again reads the new one.
    for (Service& service : m_services) {
        if (service.instance.name == name && service.instance.type == normalized)
            service.txtRecord = txtRecord;
    }
    for (FakeTxtMonitor* monitor : std::as_const(m_monitors)) {
        if (monitor->instance().name != name)
            continue;
        QPointer<FakeTxtMonitor> guard = monitor;
        later([guard, txtRecord] {
            if (guard)
                guard->changed(txtRecord);
        });
    }
}

void FakeNetServiceBackend::withdraw(const QString& name, const QString& type)
{
    const QString normalized = normalizedType(type);
    // Goes backwards, so that removing an entry does not shift those still to be visited.
    for (qsizetype i = m_services.size() - 1; i >= 0; --i) {
        // A copy, because removeAt() would invalidate a reference and the queued reports need the
        // instance afterwards.
        const NetServiceInstance gone = m_services.at(i).instance;
        if (gone.name != name || gone.type != normalized)
            continue;
        m_services.removeAt(i);
        for (FakeBrowser* browser : std::as_const(m_browsers)) {
            if (browser->type() != normalized)
                continue;
            QPointer<FakeBrowser> guard = browser;
            later([guard, gone] {
                if (guard)
                    guard->removed(gone);
            });
        }
    }
}

void FakeNetServiceBackend::withdrawPublished(const NetServiceInstance& instance)
{
    // The instance carries the name actually given, so a publication renamed to "Desk #2" does not
    // withdraw "Desk".
    withdraw(instance.name, instance.type);
}

void FakeNetServiceBackend::forget(FakeBrowser* browser)
{
    m_browsers.removeAll(browser);
}

void FakeNetServiceBackend::forget(FakeTxtMonitor* monitor)
{
    m_monitors.removeAll(monitor);
}
