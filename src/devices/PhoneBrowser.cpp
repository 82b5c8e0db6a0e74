/*
 * Keeps one entry per advertised phone and turns what the network service backend reports into
 * signals and Phone copies. Two browsers, one per kind, feed found() and removed(); found()
 * filters an instance, stores its entry and starts a resolution, whose answer brings the address
 * and a TXT record. Later records come from the entry's monitor, and both paths end in
 * takeTxtRecord(), which emits phoneChanged(). Calling start() again doubles neither a browser nor
 * the preference observer, and stop() drops browsers and entries without emitting phoneRemoved().
 */
#include "PhoneBrowser.h"

#include "NetServiceExtras.h"
#include "PhonePairings.h"
#include "PhoneSyncProtocol.h"
#include "TxtRecord.h"
#include "UserDefaults.h"

#include <QLoggingCategory>
#include <QTimer>

namespace {

Q_LOGGING_CATEGORY(lcPhoneBrowser, "ql.devices.browser")

// The first resolution of a phone that has just appeared, in milliseconds.
constexpr int FirstResolveTimeoutMs = 15'000;

// The same service name can be listed under both kinds, so the kind is part of the key: "Anna"
// becomes "P:Anna" when paired and "C:Anna" when waiting to be paired.
QString keyOf(PhoneBrowser::Kind kind, const QString& name)
{
    return (kind == PhoneBrowser::Kind::Paired ? QStringLiteral("P:") : QStringLiteral("C:")) + name;
}

bool isLocalDomain(const QString& domain)
{
    QString normalized = domain.toLower();
    // One trailing dot is dropped, so "Local." compares as "local". An empty domain counts as
    // local too.
    if (normalized.endsWith(QLatin1Char('.')))
        normalized.chop(1);
    return normalized.isEmpty() || normalized == PhoneSyncProtocol::BrowsingDomain;
}

}  // namespace

// Owns the resolver, monitor and timer of one phone, so dropping the entry ends its network work.
// It lives on the heap because the signal handlers keep its raw address, which must not move when
// the hash grows.
struct PhoneBrowser::Entry
{
    Phone phone;
    std::unique_ptr<NetServiceResolver> resolver;
    std::unique_ptr<NetServiceTxtMonitor> monitor;
    QTimer resolveAgain;
};

PhoneBrowser::PhoneBrowser(PhonePairings& pairings, UserDefaults* defaults, QObject* parent)
    : QObject(parent), m_pairings(pairings), m_defaults(defaults ? *defaults : UserDefaults::standard())
{
    qRegisterMetaType<PhoneBrowser::Kind>();
    // Searching counts as on until a value is stored for the preference.
    m_defaults.registerDefaults({{SearchingPreference, true}});
}

PhoneBrowser::~PhoneBrowser()
{
    stop();
}

NetServiceBackend& PhoneBrowser::backend() const
{
    return m_backend ? *m_backend : NetServiceBackend::shared();
}

void PhoneBrowser::start()
{
    if (!m_pairedBrowser)
        m_pairedBrowser = browse(Kind::Paired);
    // The observer only reacts to changes; the value at the time of the start is read separately
    // below.
    if (!m_preference)
        m_preference = m_defaults.observe(SearchingPreference, this, [this] {
            if (m_defaults.boolForKey(SearchingPreference))
                startPairingBrowser();
            else
                stopPairingBrowser();
        });
    if (m_defaults.boolForKey(SearchingPreference))
        startPairingBrowser();
}

void PhoneBrowser::stop()
{
    // Disconnected first, so that a later preference change cannot bring the pairing browser back
    // after the stop.
    disconnect(m_preference);
    m_preference = {};
    m_pairedBrowser.reset();
    m_pairingBrowser.reset();
    m_entries.clear();
}

std::unique_ptr<NetServiceBrowser> PhoneBrowser::browse(Kind kind)
{
    std::unique_ptr<NetServiceBrowser> browser = backend().browse(
        kind == Kind::Paired ? PhoneSyncProtocol::PairedPhoneServiceType : PhoneSyncProtocol::PairingPhoneServiceType);
    connect(browser.get(), &NetServiceBrowser::serviceFound, this,
            [this, kind](const NetServiceInstance& instance) { found(kind, instance); });
    connect(browser.get(), &NetServiceBrowser::serviceRemoved, this,
            [this, kind](const NetServiceInstance& instance) { removed(kind, instance); });
    // A failure is only logged: the browser object stays, and start() does not replace it.
    connect(browser.get(), &NetServiceBrowser::failed, this,
            [](const QString& reason) { qCWarning(lcPhoneBrowser).noquote() << "looking for phones failed:" << reason; });
    return browser;
}

void PhoneBrowser::startPairingBrowser()
{
    if (!m_pairingBrowser)
        m_pairingBrowser = browse(Kind::Pairing);
}

void PhoneBrowser::stopPairingBrowser()
{
    m_pairingBrowser.reset();
    // The keys are copied because take() changes the hash during the loop.
    const QStringList keys = m_entries.keys();
    for (const QString& key : keys) {
        if (m_entries.value(key)->phone.kind != Kind::Pairing)
            continue;
        const QString name = m_entries.take(key)->phone.instance.name;
        // The entry is already gone here, so a slot that asks phone() no longer finds it under
        // this kind.
        emit phoneRemoved(name, Kind::Pairing);
    }
}

void PhoneBrowser::found(Kind kind, const NetServiceInstance& instance)
{
    qCInfo(lcPhoneBrowser).noquote() << "found" << instance.type << instance.name << "in" << instance.domain;
    if (!isLocalDomain(instance.domain))
        return;
    const QString uuid = NetServiceExtras::netServiceNameLibraryUUIDPortion(instance.name);
    // A phone paired with another library advertises the same service.
    if (kind == Kind::Paired && !m_pairings.isPaired(uuid))
        return;
    const QString key = keyOf(kind, instance.name);
    if (const std::shared_ptr<Entry> known = m_entries.value(key)) {
        // Seen again (another interface, or back after a restart): fresh
        // details, the same phone.
        known->phone.instance = instance;
        // The old address and the resolved flag stay in use until the new answer arrives.
        resolve(*known, FirstResolveTimeoutMs);
        return;
    }
    auto entry = std::make_shared<Entry>();
    entry->phone.kind = kind;
    entry->phone.instance = instance;
    entry->phone.uuid = uuid;
    entry->phone.name = NetServiceExtras::netServiceNameHumanReadablePortion(instance.name);
    entry->resolveAgain.setSingleShot(true);
    entry->monitor = backend().monitorTxtRecord(instance);
    Entry* raw = entry.get();
    // The raw pointer is enough: the monitor and the timer belong to the entry and are destroyed
    // with it. Capturing the shared pointer would make the entry keep itself alive.
    connect(entry->monitor.get(), &NetServiceTxtMonitor::txtRecordChanged, this,
            [this, raw](const QByteArray& txt) { takeTxtRecord(*raw, txt); });
    connect(&entry->resolveAgain, &QTimer::timeout, this, [this, raw] { resolve(*raw, m_resolveRetryMs); });
    // Stored before phoneAppeared() is emitted, so a slot can already look the phone up.
    m_entries.insert(key, entry);
    resolve(*entry, FirstResolveTimeoutMs);
    emit phoneAppeared(instance.name, kind);
}

void PhoneBrowser::removed(Kind kind, const NetServiceInstance& instance)
{
    qCInfo(lcPhoneBrowser).noquote() << "lost" << instance.type << instance.name;
    // Phones that found() turned away have no entry, and their departure is not announced.
    if (m_entries.remove(keyOf(kind, instance.name)) > 0)
        emit phoneRemoved(instance.name, kind);
}

void PhoneBrowser::resolve(Entry& entry, int timeoutMs)
{
    // Replacing the resolver destroys the previous one, so an answer still pending from it is
    // dropped.
    entry.resolver = backend().resolve(entry.phone.instance, timeoutMs);
    Entry* raw = &entry;
    connect(entry.resolver.get(), &NetServiceResolver::resolved, this, [this, raw](const ResolvedNetService& service) {
        raw->phone.resolved = true;
        raw->phone.endpoint.addresses = service.addresses;
        raw->phone.endpoint.port = service.port;
        takeTxtRecord(*raw, service.txtRecord);
    });
    connect(entry.resolver.get(), &NetServiceResolver::failed, this, [raw](const QString& reason) {
        qCInfo(lcPhoneBrowser).noquote() << "cannot resolve" << raw->phone.instance.name << ":" << reason;
        // The zero timer puts the retry off to the event loop; calling resolve() here would
        // destroy the resolver while it is still emitting failed(). The retry runs with
        // m_resolveRetryMs as its timeout.
        raw->resolveAgain.start(0);
    });
}

void PhoneBrowser::takeTxtRecord(Entry& entry, const QByteArray& txtRecord)
{
    const std::optional<TxtRecord> record = TxtRecord::fromData(txtRecord);
    Phone& phone = entry.phone;
    // An unreadable record leaves the earlier values alone, while a readable one without a key
    // clears that value.
    if (record) {
        phone.model = QString::fromUtf8(record->value(PhoneSyncProtocol::ModelTxtKey).value_or(QByteArray()));
        phone.localizedModel =
            QString::fromUtf8(record->value(PhoneSyncProtocol::LocalizedModelTxtKey).value_or(QByteArray()));
        const auto number = [&record](const QByteArray& key) -> std::optional<double> {
            bool ok = false;
            const double value = record->value(key).value_or(QByteArray()).toDouble(&ok);
            return ok ? std::optional<double>(value) : std::nullopt;
        };
        phone.capacity = number(PhoneSyncProtocol::SizeTxtKey);
        phone.freeCapacity = number(PhoneSyncProtocol::FreeTxtKey);
    }
    phone.endpoint.localizedModel = phone.localizedModel;
    phone.endpoint.name = phone.name;
    // Emitted even when the record was unreadable, because a resolution may still have brought a
    // new address.
    emit phoneChanged(phone.instance.name);
}

QList<PhoneBrowser::Phone> PhoneBrowser::phones() const
{
    QList<Phone> all;
    for (const std::shared_ptr<Entry>& entry : m_entries)
        all.append(entry->phone);
    // The hash has no useful order, so the list is sorted by the readable part of the names.
    std::sort(all.begin(), all.end(), [](const Phone& a, const Phone& b) {
        return NetServiceExtras::netServiceNameCompareHumanReadablePortionFirst(a.instance.name, b.instance.name) < 0;
    });
    return all;
}

std::optional<PhoneBrowser::Phone> PhoneBrowser::phone(const QString& serviceName) const
{
    // Paired comes first and wins when a name is listed under both kinds.
    for (Kind kind : {Kind::Paired, Kind::Pairing})
        if (const std::shared_ptr<Entry> entry = m_entries.value(keyOf(kind, serviceName)))
            return entry->phone;
    return std::nullopt;
}

bool PhoneBrowser::advertisesPaired(const QString& phoneUuid) const
{
    for (const std::shared_ptr<Entry>& entry : m_entries)
        if (entry->phone.kind == Kind::Paired && entry->phone.uuid == phoneUuid)
            return true;
    return false;
}
