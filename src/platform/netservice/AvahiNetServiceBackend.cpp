/*
 * Publishes, finds, resolves and watches network services through the Avahi client library. The
 * backend owns one client and announces when it runs and when it is lost. Every operation is an
 * object that creates its Avahi handle on the first signal and frees it on the second, so it
 * survives a restart of the daemon. Avahi calls static functions that recover their object from
 * the userdata pointer and turn events into Qt signals. Loss must be announced before the client
 * is freed, because freeing a client also frees the handles made from it.
 */
#include "AvahiNetServiceBackend.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <QHash>
#include <QTimer>

namespace {

// Without a client there is no error number to ask for, so the general failure text is used.
QString avahiError(AvahiClient* client, const char* what)
{
    const int code = client ? avahi_client_errno(client) : AVAHI_ERR_FAILURE;
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(avahi_strerror(code)));
}

// The wire form of a TXT record as Avahi's string list; nullptr for an
// empty or unreadable record (Avahi then publishes an empty one).
AvahiStringList* stringList(const QByteArray& txtRecord, bool* ok)
{
    // The list belongs to the caller, who releases it with avahi_string_list_free; that function
    // accepts nullptr. An empty record counts as readable, so `ok` is true while the list stays
    // null.
    AvahiStringList* list = nullptr;
    *ok = txtRecord.isEmpty()
          || avahi_string_list_parse(txtRecord.constData(), size_t(txtRecord.size()), &list) == 0;
    return list;
}

QByteArray wireForm(AvahiStringList* list)
{
    // The first call has no buffer and only measures; the second fills a buffer of exactly that
    // size. Each string is preceded by its length, so "a=1" takes four bytes: a 3 and the three
    // characters.
    const size_t size = avahi_string_list_serialize(list, nullptr, 0);
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    avahi_string_list_serialize(list, data.data(), size);
    return data;
}

AvahiIfIndex interfaceOf(const NetServiceInstance& instance)
{
    // Any negative index means every interface.
    return instance.interfaceIndex < 0 ? AVAHI_IF_UNSPEC : AvahiIfIndex(instance.interfaceIndex);
}

AvahiProtocol protocolOf(const NetServiceInstance& instance)
{
    // The test is for negative values and not for zero, because 0 is Avahi's number for IPv4.
    return instance.protocol < 0 ? AVAHI_PROTO_UNSPEC : AvahiProtocol(instance.protocol);
}

// Objects that hold Avahi handles follow the client: made when it runs,
// dropped before it is freed.
template <typename Base>
class ClientBound : public Base
{
public:
    explicit ClientBound(AvahiNetServiceBackend& backend) : m_backend(backend)
    {
        // With `this` as the context, the connections end together with the object.
        QObject::connect(&backend, &AvahiNetServiceBackend::clientRunning, this, [this] { attach(); });
        QObject::connect(&backend, &AvahiNetServiceBackend::clientLost, this, [this] { detach(); });
    }

protected:
    // Called once the subclass is complete.
    void start()
    {
        // Subclasses call this at the end of their constructors. The base constructor cannot do
        // it, since a virtual call made there would not reach the subclass. If no client is
        // running, the object stays idle until clientRunning.
        if (m_backend.runningClient())
            attach();
    }
    // Both functions may be called when there is nothing to do, so implementations check their
    // handle first. detach must also leave the handle null, or the next attach would take it for a
    // live one.
    virtual void attach() = 0;
    virtual void detach() = 0;

    // Only a reference. A backend that is destroyed first emits clientLost, so the handles are
    // already gone when its client is freed.
    AvahiNetServiceBackend& m_backend;
};

// Keeps one service published. attach creates an entry group and addService fills and commits it,
// after which Avahi reports through groupCallback whether the name was accepted. The name and TXT
// record are kept here, so a new client publishes the latest values, including a name changed by a
// collision.
class AvahiPublication final : public ClientBound<NetServicePublication>
{
public:
    AvahiPublication(AvahiNetServiceBackend& backend, const QString& name, const QString& type, quint16 port,
                     const QByteArray& txtRecord)
        : ClientBound(backend), m_name(name), m_type(type), m_port(port), m_txtRecord(txtRecord)
    {
        start();
    }
    ~AvahiPublication() override { detach(); }

    bool setTxtRecord(const QByteArray& txtRecord) override
    {
        bool ok = false;
        AvahiStringList* list = stringList(txtRecord, &ok);
        // An unreadable record is refused before anything is stored, so the previous one stays in
        // force.
        if (!ok)
            return false;
        // Stored even when nothing is published yet; addService reads it when the group is next
        // filled.
        m_txtRecord = txtRecord;
        int result = 0;
        // Only a committed service can be updated in place.
        if (m_group && m_added) {
            result = avahi_entry_group_update_service_txt_strlst(
                m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), m_name.toUtf8().constData(),
                m_type.toUtf8().constData(), nullptr, list);
        }
        avahi_string_list_free(list);
        return result >= 0;
    }

    // Empty until Avahi confirms the name, which may differ from the one asked for.
    QString registeredName() const override { return m_established ? m_name : QString(); }

private:
    void attach() override
    {
        if (m_group)
            return;
        m_group = avahi_entry_group_new(m_backend.runningClient(), groupCallback, this);
        if (!m_group) {
            emit failed(avahiError(m_backend.runningClient(), "cannot create an entry group"));
            return;
        }
        addService();
    }

    void detach() override
    {
        if (m_group)
            avahi_entry_group_free(m_group);
        // Cleared so that the next attach creates a new group, and so that registeredName is empty
        // until the service is established again.
        m_group = nullptr;
        m_added = false;
        m_established = false;
    }

    void addService()
    {
        bool ok = false;
        AvahiStringList* list = stringList(m_txtRecord, &ok);
        const QByteArray name = m_name.toUtf8();
        const QByteArray type = m_type.toUtf8();
        int result = avahi_entry_group_add_service_strlst(m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                          AvahiPublishFlags(0), name.constData(), type.constData(),
                                                          nullptr, nullptr, m_port, list);
        avahi_string_list_free(list);
        // This collision is found at once, while one with another host arrives later through
        // groupCallback. Both lead to renameAfterCollision, which calls back here until a name is
        // accepted or another error ends the attempt.
        if (result == AVAHI_ERR_COLLISION) {
            renameAfterCollision();
            return;
        }
        // Entries become visible only with the commit, which is skipped if adding them failed.
        if (result >= 0)
            result = avahi_entry_group_commit(m_group);
        if (result < 0) {
            emit failed(QStringLiteral("cannot publish \"%1\": %2")
                            .arg(m_name, QString::fromUtf8(avahi_strerror(result))));
            return;
        }
        m_added = true;
    }

    void renameAfterCollision()
    {
        // Avahi derives the next name, for example "Printer", then "Printer #2", then "Printer
        // #3". The returned string is ours and must be released with avahi_free.
        char* alternative = avahi_alternative_service_name(m_name.toUtf8().constData());
        m_name = QString::fromUtf8(alternative);
        avahi_free(alternative);
        // Empties the group so that the same one can be filled again under the new name.
        avahi_entry_group_reset(m_group);
        m_added = false;
        addService();
    }

    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata)
    {
        auto* self = static_cast<AvahiPublication*>(userdata);
        // Avahi may call this before avahi_entry_group_new has returned, when m_group is still
        // null. Such a call is let through, and only calls from a different group are dropped.
        if (self->m_group && group != self->m_group)
            return;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->m_established = true;
            emit self->registered(self->m_name);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Deferred: the group may not be reset from inside its callback.
            QTimer::singleShot(0, self, [self] {
                // The client may have been lost before the timer fired, and then there is no group
                // to reset. If the object itself is destroyed, the timer does not fire, because it
                // is the context.
                if (self->m_group)
                    self->renameAfterCollision();
            });
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            emit self->failed(avahiError(avahi_entry_group_get_client(group), "publication failed"));
            break;
        default:
            break;
        }
    }

    QString m_name;
    QString m_type;
    quint16 m_port;
    QByteArray m_txtRecord;
    AvahiEntryGroup* m_group = nullptr;
    bool m_added = false;
    bool m_established = false;
};

// Avahi reports a service once for each interface and protocol it is seen on. This class merges
// these sightings by counting them, so listeners hear of each instance once when it appears and
// once when its last sighting goes.
class AvahiBrowser final : public ClientBound<NetServiceBrowser>
{
public:
    AvahiBrowser(AvahiNetServiceBackend& backend, const QString& type) : ClientBound(backend), m_type(type)
    {
        start();
    }
    // Frees the handle without calling detach, which would emit serviceRemoved for every known
    // instance during destruction.
    ~AvahiBrowser() override
    {
        if (m_browser)
            avahi_service_browser_free(m_browser);
    }

private:
    void attach() override
    {
        if (m_browser)
            return;
        m_browser = avahi_service_browser_new(m_backend.runningClient(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                              m_type.toUtf8().constData(), nullptr, AvahiLookupFlags(0),
                                              browseCallback, this);
        if (!m_browser)
            emit failed(avahiError(m_backend.runningClient(), "cannot browse"));
    }

    void detach() override
    {
        if (m_browser)
            avahi_service_browser_free(m_browser);
        m_browser = nullptr;
        // The daemon reports everything anew when it comes back.
        const auto seen = m_seen;
        m_seen.clear();
        for (auto it = seen.constBegin(); it != seen.constEnd(); ++it)
            emit serviceRemoved(it.value().first);
    }

    static void browseCallback(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                               AvahiLookupResultFlags, void* userdata)
    {
        auto* self = static_cast<AvahiBrowser*>(userdata);
        if (event == AVAHI_BROWSER_FAILURE) {
            emit self->failed(avahiError(self->m_backend.runningClient(), "browsing failed"));
            return;
        }
        // The remaining events only describe the progress of the search and carry no service.
        if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE)
            return;
        NetServiceInstance instance{QString::fromUtf8(name), NetServiceBackend::normalizedType(QString::fromUtf8(type)),
                                    QString::fromUtf8(domain), int(interface), int(protocol)};
        // Interface and protocol are left out so that sightings on different networks share an
        // entry. The line feed keeps "ab" with "c" apart from "a" with "bc".
        const QString key = instance.name + QLatin1Char('\n') + instance.domain;
        if (event == AVAHI_BROWSER_NEW) {
            // A missing key is created with count 0. A service seen over IPv4 and IPv6 goes from 0
            // to 1 and is announced, then from 1 to 2 silently; the removals go from 2 to 1
            // silently and from 1 to 0 with serviceRemoved.
            auto& entry = self->m_seen[key];
            if (entry.second++ == 0) {
                entry.first = instance;
                emit self->serviceFound(instance);
            }
            return;
        }
        auto found = self->m_seen.find(key);
        if (found == self->m_seen.end())
            return;
        if (--found.value().second == 0) {
            // Copied out because erasing destroys the entry. It is the same instance that
            // serviceFound carried, even if another sighting was the last to go.
            const NetServiceInstance gone = found.value().first;
            self->m_seen.erase(found);
            emit self->serviceRemoved(gone);
        }
    }

    QString m_type;
    AvahiServiceBrowser* m_browser = nullptr;
    // Instance (the first place it was seen) and on how many places.
    QHash<QString, QPair<NetServiceInstance, int>> m_seen;
};

// Looks up one instance and settles once, with either resolved or failed. m_done marks that point,
// and the callback, the timer and attach all respect it.
class AvahiResolver final : public ClientBound<NetServiceResolver>
{
public:
    AvahiResolver(AvahiNetServiceBackend& backend, const NetServiceInstance& instance, int timeoutMs)
        : ClientBound(backend), m_instance(instance)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { finish(QStringLiteral("timed out")); });
        // Started before start(), because an immediate failure there stops the timer through
        // finish. The time limit also covers waiting for the daemon and is not extended when the
        // client is replaced.
        m_timer.start(timeoutMs);
        start();
    }
    ~AvahiResolver() override { detach(); }

private:
    void attach() override
    {
        // Once settled, a returning client must not start a second lookup.
        if (m_resolver || m_done)
            return;
        m_resolver = avahi_service_resolver_new(
            m_backend.runningClient(), interfaceOf(m_instance), protocolOf(m_instance), m_instance.name.toUtf8().constData(),
            m_instance.type.toUtf8().constData(), m_instance.domain.toUtf8().constData(), AVAHI_PROTO_UNSPEC,
            AvahiLookupFlags(0), resolveCallback, this);
        if (!m_resolver)
            finish(avahiError(m_backend.runningClient(), "cannot resolve"));
    }

    void detach() override
    {
        if (m_resolver)
            avahi_service_resolver_free(m_resolver);
        m_resolver = nullptr;
    }

    void finish(const QString& reason)
    {
        if (m_done)
            return;
        // Set before the signal, so neither a late callback nor the timer can answer again.
        m_done = true;
        m_timer.stop();
        // Freed later: this may run inside the resolver's own callback.
        QTimer::singleShot(0, this, [this] { detach(); });
        emit failed(reason);
    }

    static void resolveCallback(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                                AvahiResolverEvent event, const char*, const char*, const char*,
                                const char* hostName, const AvahiAddress* address, uint16_t port,
                                AvahiStringList* txt, AvahiLookupResultFlags, void* userdata)
    {
        auto* self = static_cast<AvahiResolver*>(userdata);
        if (self->m_done)
            return;
        if (event != AVAHI_RESOLVER_FOUND) {
            self->finish(avahiError(self->m_backend.runningClient(), "resolving failed"));
            return;
        }
        ResolvedNetService service;
        // Carries the instance as it was requested, not the interface and protocol of this answer.
        service.instance = self->m_instance;
        service.hostName = QString::fromUtf8(hostName);
        service.port = port;
        service.txtRecord = wireForm(txt);
        if (address) {
            char text[AVAHI_ADDRESS_STR_MAX];
            avahi_address_snprint(text, sizeof text, address);
            QHostAddress host(QString::fromLatin1(text));
            // A link-local IPv6 address is valid only on one link, so the interface must go with
            // it. An answer from interface 2 gets the scope "2".
            if (host.protocol() == QAbstractSocket::IPv6Protocol && host.isLinkLocal())
                host.setScopeId(QString::number(int(interface)));
            service.addresses.append(host);
        }
        // The first answer settles the lookup, so the list holds at most one address. The resolver
        // is still running this callback, and freeing it therefore waits for the event loop.
        self->m_done = true;
        self->m_timer.stop();
        QTimer::singleShot(0, self, [self] { self->detach(); });
        emit self->resolved(service);
    }

    NetServiceInstance m_instance;
    AvahiServiceResolver* m_resolver = nullptr;
    QTimer m_timer;
    bool m_done = false;
};

// Watches the TXT record of one instance by browsing for the raw DNS record, and reports its
// content whenever it differs from the last one seen.
class AvahiTxtMonitor final : public ClientBound<NetServiceTxtMonitor>
{
public:
    AvahiTxtMonitor(AvahiNetServiceBackend& backend, const NetServiceInstance& instance)
        : ClientBound(backend), m_instance(instance)
    {
        start();
    }
    ~AvahiTxtMonitor() override { detach(); }

private:
    void attach() override
    {
        if (m_browser)
            return;
        // Avahi joins and escapes the three parts, so "My Printer", "_ipp._tcp" and an empty
        // domain give "My\032Printer._ipp._tcp.local".
        char fullName[AVAHI_DOMAIN_NAME_MAX];
        if (avahi_service_name_join(fullName, sizeof fullName, m_instance.name.toUtf8().constData(),
                                    m_instance.type.toUtf8().constData(),
                                    m_instance.domain.isEmpty() ? "local" : m_instance.domain.toUtf8().constData())
            < 0)
            return;
        m_browser = avahi_record_browser_new(m_backend.runningClient(), interfaceOf(m_instance),
                                             protocolOf(m_instance), fullName, AVAHI_DNS_CLASS_IN,
                                             AVAHI_DNS_TYPE_TXT, AvahiLookupFlags(0), recordCallback, this);
    }

    void detach() override
    {
        if (m_browser)
            avahi_record_browser_free(m_browser);
        m_browser = nullptr;
    }

    static void recordCallback(AvahiRecordBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                               const char*, uint16_t, uint16_t, const void* rdata, size_t size,
                               AvahiLookupResultFlags, void* userdata)
    {
        auto* self = static_cast<AvahiTxtMonitor*>(userdata);
        // A changed record arrives as a new one, so removals need no handling.
        if (event != AVAHI_BROWSER_NEW || !rdata)
            return;
        // Copies the bytes, which belong to Avahi and are valid only during the callback.
        const QByteArray record(static_cast<const char*>(rdata), qsizetype(size));
        // The same record can arrive from several interfaces, and again after the daemon restarts,
        // since detach keeps m_last. Neither repeat is reported.
        if (record == self->m_last)
            return;
        self->m_last = record;
        emit self->txtRecordChanged(record);
    }

    NetServiceInstance m_instance;
    AvahiRecordBrowser* m_browser = nullptr;
    QByteArray m_last;
};

}  // namespace

AvahiNetServiceBackend::AvahiNetServiceBackend(QObject* parent) : NetServiceBackend(parent)
{
    // Registered so that signals carrying these types also work over queued connections.
    qRegisterMetaType<NetServiceInstance>();
    qRegisterMetaType<ResolvedNetService>();
    startClient();
}

AvahiNetServiceBackend::~AvahiNetServiceBackend()
{
    if (m_client) {
        // Lets the objects free their handles while the client still exists.
        emit clientLost();
        avahi_client_free(m_client);
    }
}

void AvahiNetServiceBackend::startClient()
{
    int error = 0;
    // Without a daemon the client waits for one instead of failing.
    AvahiClient* client = avahi_client_new(m_poll.poll(), AVAHI_CLIENT_NO_FAIL, clientCallback, this, &error);
    if (!client) {
        // m_client stays null, so operations created now remain idle, and the reason is kept as
        // text.
        m_lastError = QString::fromUtf8(avahi_strerror(error));
        return;
    }
    m_client = client;
    // The client may have reached the running state inside avahi_client_new, where the callback
    // ignored it because m_client was not set. m_running prevents a second announcement.
    if (avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING && !m_running) {
        m_running = true;
        emit clientRunning();
    }
}

void AvahiNetServiceBackend::clientCallback(AvahiClient* client, AvahiClientState state, void* userdata)
{
    static_cast<AvahiNetServiceBackend*>(userdata)->clientStateChanged(client, state);
}

void AvahiNetServiceBackend::clientStateChanged(AvahiClient* client, int state)
{
    switch (AvahiClientState(state)) {
    case AVAHI_CLIENT_S_RUNNING:
        // During avahi_client_new the client is not stored yet; startClient
        // announces it then.
        if (m_client == client && !m_running) {
            m_running = true;
            emit clientRunning();
        }
        break;
    case AVAHI_CLIENT_FAILURE:
        m_lastError = QString::fromUtf8(avahi_strerror(avahi_client_errno(client)));
        if (m_client == client) {
            // The daemon went away: start over once this callback is done.
            QTimer::singleShot(0, this, [this, client] {
                // An earlier failure report may already have replaced this client, and then
                // nothing is left to do.
                if (m_client != client)
                    return;
                // The order matters: the flag is cleared so that the next client can be announced,
                // the objects drop their handles, and only then is the client freed and a new one
                // started.
                m_running = false;
                emit clientLost();
                avahi_client_free(m_client);
                m_client = nullptr;
                startClient();
            });
        }
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_CONNECTING:
        break;
    }
}

std::unique_ptr<NetServicePublication> AvahiNetServiceBackend::publish(const QString& name, const QString& type,
                                                                       quint16 port, const QByteArray& txtRecord)
{
    // The caller owns the returned object, and destroying it withdraws the service. The type is
    // normalised here and in browse.
    return std::make_unique<AvahiPublication>(*this, name, normalizedType(type), port, txtRecord);
}

std::unique_ptr<NetServiceBrowser> AvahiNetServiceBackend::browse(const QString& type)
{
    return std::make_unique<AvahiBrowser>(*this, normalizedType(type));
}

std::unique_ptr<NetServiceResolver> AvahiNetServiceBackend::resolve(const NetServiceInstance& instance,
                                                                    int timeoutMs)
{
    // The type is used as it stands; instances reported by a browser already carry the normalised
    // form.
    return std::make_unique<AvahiResolver>(*this, instance, timeoutMs);
}

std::unique_ptr<NetServiceTxtMonitor> AvahiNetServiceBackend::monitorTxtRecord(const NetServiceInstance& instance)
{
    return std::make_unique<AvahiTxtMonitor>(*this, instance);
}
