#pragma once

#include "KeychainItem.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The user's keyring of internet passwords. Every call is synchronous and
// short (a local D-Bus round trip); failures are logged and answered as
// "nothing" (false, empty, nullopt), never raised. A keyring that is not
// available (no Secret Service on the session bus) stores nothing, and
// `unavailableReason()` says why, for the settings sheet to show.
class Keychain {
public:
    virtual ~Keychain() = default;

    virtual bool isAvailable() = 0;
    virtual QString unavailableReason() = 0;

    // Stores a new item in the default collection; answers it with its
    // reference set.
    virtual std::optional<KeychainItem> add(const KeychainItem& item, const QByteArray& password) = 0;
    // Every item of the given protocol code, of any program.
    virtual QList<KeychainItem> findByProtocol(const QString& protocol) = 0;
    // The item behind a reference, read anew; nullopt once it is gone.
    virtual std::optional<KeychainItem> item(const QString& reference) = 0;
    // Replaces the attributes (and label) of the item `item.reference`.
    virtual bool update(const KeychainItem& item) = 0;
    virtual std::optional<QByteArray> password(const QString& reference) = 0;
    virtual bool setPassword(const QString& reference, const QByteArray& password) = 0;
    // Deletes the item when this program made it (creator "QLb2"); any
    // other item is left alone and the answer is false.
    virtual bool remove(const QString& reference) = 0;
};
