/*
 * Keeps keyring items in a map under generated references and answers the Keychain calls from it.
 * Two switches decide what succeeds: while available_ is off, lookups, changes and deletions fail;
 * while refusing_ is on, only add(), update() and setPassword() do. Neither switch touches the
 * map, so the items are there again once it is switched back. One mutex guards the switches, the
 * counter and the map, so a test can flip a switch while another thread uses the keyring.
 */
#include "FakeKeychain.h"

#include <QMutexLocker>

namespace testsupport {

void FakeKeychain::setAvailable(bool available)
{
    QMutexLocker lock(&mutex_);
    available_ = available;
}

void FakeKeychain::setRefusing(bool refusing)
{
    QMutexLocker lock(&mutex_);
    refusing_ = refusing;
}

QString FakeKeychain::addForeign(const KeychainItem& item, const QByteArray& password)
{
    // The lock is left to add(): QMutex is not recursive by default, so taking it here as well
    // would deadlock. Both switches apply too, and the result is then an empty string.
    const std::optional<KeychainItem> added = add(item, password);
    return added ? added->reference : QString();
}

int FakeKeychain::itemCount() const
{
    QMutexLocker lock(&mutex_);
    return static_cast<int>(items_.size());
}

bool FakeKeychain::isAvailable()
{
    QMutexLocker lock(&mutex_);
    return available_;
}

QString FakeKeychain::unavailableReason()
{
    QMutexLocker lock(&mutex_);
    return available_ ? QString() : QStringLiteral("The name org.freedesktop.secrets was not provided by any .service files");
}

std::optional<KeychainItem> FakeKeychain::add(const KeychainItem& item, const QByteArray& password)
{
    QMutexLocker lock(&mutex_);
    if (!available_ || refusing_)
        return std::nullopt;
    Stored stored{item, password};
    // A reference the caller set is overwritten. The counter only grows, so after the item ending
    // in /1 is removed the next one still gets /2, and an old reference cannot reach a newer item.
    stored.item.reference = QStringLiteral("/org/freedesktop/secrets/collection/login/%1").arg(next_++);
    items_.insert(stored.item.reference, stored);
    return stored.item;
}

QList<KeychainItem> FakeKeychain::findByProtocol(const QString& protocol)
{
    QMutexLocker lock(&mutex_);
    QList<KeychainItem> found;
    if (!available_)
        return found;
    for (const Stored& stored : std::as_const(items_)) {
        if (stored.item.protocol == protocol)
            found.append(stored.item);
    }
    return found;
}

std::optional<KeychainItem> FakeKeychain::item(const QString& reference)
{
    QMutexLocker lock(&mutex_);
    const auto it = items_.constFind(reference);
    if (!available_ || it == items_.constEnd())
        return std::nullopt;
    return it->item;
}

bool FakeKeychain::update(const KeychainItem& item)
{
    QMutexLocker lock(&mutex_);
    const auto it = items_.find(item.reference);
    if (!available_ || refusing_ || it == items_.end())
        return false;
    // The item was found by its own reference, so key and content stay in step; the password
    // beside it is kept.
    it->item = item;
    return true;
}

std::optional<QByteArray> FakeKeychain::password(const QString& reference)
{
    QMutexLocker lock(&mutex_);
    const auto it = items_.constFind(reference);
    if (!available_ || it == items_.constEnd())
        return std::nullopt;
    return it->password;
}

bool FakeKeychain::setPassword(const QString& reference, const QByteArray& password)
{
    QMutexLocker lock(&mutex_);
    const auto it = items_.find(reference);
    if (!available_ || refusing_ || it == items_.end())
        return false;
    it->password = password;
    return true;
}

bool FakeKeychain::remove(const QString& reference)
{
    QMutexLocker lock(&mutex_);
    const auto it = items_.find(reference);
    // Ownership is read from the stored item, not from the caller; a foreign item stays and the
    // answer is false.
    if (!available_ || it == items_.end() || !it->item.isOwn())
        return false;
    items_.erase(it);
    return true;
}

}  // namespace testsupport
