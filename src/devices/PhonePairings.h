#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class Keychain;
class UserDefaults;

// The paired phones, shared by all of the user's libraries: each phone's
// four-digit passcode and, when the user chose shelves for it, their
// object-ID strings in the preferences (no entry means that everything is
// synced). A phone is paired while it has a passcode.
//
// With a keychain the passcodes live in the keyring, one item per phone.
// `load()` reads them once on a worker; from then on they are answered from
// memory and every change is written through on a worker, in the order the
// changes were made, so the keyring's round trips never hold up the window.
// Passcodes found in the preferences move into the keyring, each deleted
// from the preferences only once the keyring holds it. Without a keyring
// (or when it refuses an item) the passcodes stay in the preferences.
// Results reach this object through the application's event loop and are
// dropped if it is gone by then; work already queued still finishes.
class PhonePairings : public QObject
{
    Q_OBJECT
public:
    static inline const QString PasscodesKey = QStringLiteral("pairediPhoneUUIDsToPasscodes");
    static inline const QString ShelvesKey = QStringLiteral("pairediPhoneUUIDsToShelves");
    // The keyring items of the passcodes carry this protocol code and the
    // phone's UUID as their server.
    static inline const QString KeychainProtocol = QStringLiteral("qlph");

    // The standard preferences unless given others. Without a keychain the
    // passcodes are the preferences' alone, loaded at once.
    explicit PhonePairings(UserDefaults* defaults = nullptr, std::shared_ptr<Keychain> keychain = {},
                           QObject* parent = nullptr);
    ~PhonePairings() override;

    // Starts reading the keyring; `loaded` follows (at once without a
    // keychain). Until then the preferences' passcodes are answered.
    void load();
    bool isLoaded() const { return m_loaded; }
    // Whether the last change has reached the keyring or the preferences.
    bool isSettled() const { return m_pending == 0; }

    QVariantMap passcodes() const { return m_passcodes; }
    // The passcode of the phone with that UUID; empty when not paired.
    QString passcode(const QString& phoneUuid) const;
    bool isPaired(const QString& phoneUuid) const { return !passcode(phoneUuid).isEmpty(); }
    void setPasscode(const QString& phoneUuid, const QString& passcode);
    // Puts a whole dictionary back (a pairing's rollback).
    void setPasscodes(const QVariantMap& passcodes);
    void removePasscode(const QString& phoneUuid);

    // The shelves chosen for the phone, or nothing when it syncs everything.
    std::optional<QStringList> shelfIds(const QString& phoneUuid) const;
    void setShelfIds(const QString& phoneUuid, const std::optional<QStringList>& shelfIds);

    // Forgets the phone in both dictionaries.
    void forget(const QString& phoneUuid);

signals:
    void loaded();
    // Every change made so far has reached its store.
    void settled();

private:
    struct Store;
    struct Loaded;

    void enqueue(std::function<void(Store&)> work);
    void finishLoad(const Loaded& result);
    void finishWrite(const QString& phoneUuid, const QString& passcode, bool held);
    QVariantMap storedPasscodes() const;
    void storeInPreferences(const QString& phoneUuid, const QString& passcode);
    void store(const QString& key, const QVariantMap& dictionary);
    void settle();

    UserDefaults& m_defaults;
    std::shared_ptr<Store> m_store;
    QVariantMap m_passcodes;
    // Phones changed before the keyring was read: what it held for them is
    // out of date.
    QSet<QString> m_changedBeforeLoad;
    bool m_loading = false;
    bool m_loaded = false;
    // Unknown until the keyring was read; false without a keychain.
    bool m_keyringAvailable = false;
    int m_pending = 0;
};
