#pragma once

#include "Keychain.h"

#include <QMutex>

struct _GMainContext;
struct _SecretService;

// The keyring of the desktop session: the Secret Service (GNOME Keyring,
// KWallet's service, KeePassXC) reached through libsecret. The service is
// opened on first use; when that fails the keyring stays unavailable for
// the life of the object, with the reason kept. Thread-safe: one call at a
// time, from any thread.
class SecretServiceKeychain final : public Keychain {
public:
    SecretServiceKeychain();
    ~SecretServiceKeychain() override;
    SecretServiceKeychain(const SecretServiceKeychain&) = delete;
    SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

    bool isAvailable() override;
    QString unavailableReason() override;
    std::optional<KeychainItem> add(const KeychainItem& item, const QByteArray& password) override;
    QList<KeychainItem> findByProtocol(const QString& protocol) override;
    std::optional<KeychainItem> item(const QString& reference) override;
    bool update(const KeychainItem& item) override;
    std::optional<QByteArray> password(const QString& reference) override;
    bool setPassword(const QString& reference, const QByteArray& password) override;
    bool remove(const QString& reference) override;

private:
    class Call;
    _SecretService* service();

    QMutex mutex_;
    // libsecret and GDBus attach their signal subscriptions and the idle
    // callbacks that free them to the calling thread's default GLib
    // context. A worker thread never runs its own, so every call runs with
    // this one pushed instead and empties it before returning.
    _GMainContext* context_;
    bool opened_ = false;
    _SecretService* service_ = nullptr;
    QString unavailableReason_;
};
