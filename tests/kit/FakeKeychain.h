#pragma once

#include "Keychain.h"

#include <QMap>
#include <QMutex>

namespace testsupport {

// A keyring in memory with the real one's rules (references that outlive
// nothing, only this program's items deleted), for tests of the code that
// keeps sites in the keyring. `setAvailable(false)` plays a session without
// a Secret Service; `setRefusing(true)` a keyring that is there but turns
// down every new item and change (a locked collection whose unlock the user
// dismissed), while it still reads and deletes.
class FakeKeychain final : public Keychain {
public:
    void setAvailable(bool available);
    void setRefusing(bool refusing);
    // Puts in an item as another program would have stored it.
    QString addForeign(const KeychainItem& item, const QByteArray& password);
    int itemCount() const;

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
    struct Stored {
        KeychainItem item;
        QByteArray password;
    };
    mutable QMutex mutex_;
    bool available_ = true;
    bool refusing_ = false;
    int next_ = 1;
    QMap<QString, Stored> items_;
};

}  // namespace testsupport
