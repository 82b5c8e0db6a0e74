#pragma once

#include "NetService.h"
#include "PhoneExchange.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class PhonePairings;
class UserDefaults;

// The phones on the local network: those waiting to be paired and those
// paired with this library (a paired phone whose UUID has no passcode
// here belongs to another library and is left out). Each is kept by its
// service name, resolved (again after a failure) and its TXT record
// followed. Only the "local" domain counts. Looking for phones waiting to
// be paired follows the searching preference.
class PhoneBrowser : public QObject
{
    Q_OBJECT
public:
    static inline const QString SearchingPreference = QStringLiteral("iPhoneLibrarySearchingEnabled");

    enum class Kind { Pairing, Paired };

    struct Phone
    {
        Kind kind = Kind::Pairing;
        NetServiceInstance instance;
        QString uuid;  // the UUID portion of the service name
        QString name;  // the human-readable portion
        QString model;  // TXT "model"
        QString localizedModel;  // TXT "lModel"
        std::optional<double> capacity;  // TXT "size", bytes
        std::optional<double> freeCapacity;  // TXT "free", bytes
        bool resolved = false;
        PhoneEndpoint endpoint;
    };

    PhoneBrowser(PhonePairings& pairings, UserDefaults* defaults = nullptr, QObject* parent = nullptr);
    ~PhoneBrowser() override;

    void setBackend(NetServiceBackend* backend) { m_backend = backend; }
    void setResolveRetryMs(int ms) { m_resolveRetryMs = ms; }

    void start();
    void stop();

    QList<Phone> phones() const;
    std::optional<Phone> phone(const QString& serviceName) const;
    // Whether the phone with that UUID advertises the paired service now.
    bool advertisesPaired(const QString& phoneUuid) const;

signals:
    void phoneAppeared(const QString& serviceName, PhoneBrowser::Kind kind);
    // Resolved, or its TXT record changed.
    void phoneChanged(const QString& serviceName);
    void phoneRemoved(const QString& serviceName, PhoneBrowser::Kind kind);

private:
    struct Entry;
    void startPairingBrowser();
    void stopPairingBrowser();
    std::unique_ptr<NetServiceBrowser> browse(Kind kind);
    void found(Kind kind, const NetServiceInstance& instance);
    void removed(Kind kind, const NetServiceInstance& instance);
    void resolve(Entry& entry, int timeoutMs);
    void takeTxtRecord(Entry& entry, const QByteArray& txtRecord);
    NetServiceBackend& backend() const;

    PhonePairings& m_pairings;
    UserDefaults& m_defaults;
    NetServiceBackend* m_backend = nullptr;
    std::unique_ptr<NetServiceBrowser> m_pairingBrowser;
    std::unique_ptr<NetServiceBrowser> m_pairedBrowser;
    QHash<QString, std::shared_ptr<Entry>> m_entries;
    QMetaObject::Connection m_preference;
    int m_resolveRetryMs = 30'000;
};

Q_DECLARE_METATYPE(PhoneBrowser::Kind)
