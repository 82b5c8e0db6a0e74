#include "PhonePairings.h"

#include "UserDefaults.h"

PhonePairings::PhonePairings(UserDefaults* defaults) : m_defaults(defaults ? *defaults : UserDefaults::standard())
{
}

QVariantMap PhonePairings::passcodes() const
{
    return m_defaults.dictionaryForKey(PasscodesKey);
}

QString PhonePairings::passcode(const QString& phoneUuid) const
{
    if (phoneUuid.isEmpty())
        return {};
    return passcodes().value(phoneUuid).toString();
}

void PhonePairings::setPasscode(const QString& phoneUuid, const QString& passcode)
{
    QVariantMap dictionary = passcodes();
    dictionary.insert(phoneUuid, passcode);
    store(PasscodesKey, dictionary);
}

void PhonePairings::setPasscodes(const QVariantMap& passcodes)
{
    store(PasscodesKey, passcodes);
}

void PhonePairings::removePasscode(const QString& phoneUuid)
{
    QVariantMap dictionary = passcodes();
    if (dictionary.remove(phoneUuid) > 0)
        store(PasscodesKey, dictionary);
}

std::optional<QStringList> PhonePairings::shelfIds(const QString& phoneUuid) const
{
    const QVariantMap shelves = m_defaults.dictionaryForKey(ShelvesKey);
    const auto entry = shelves.constFind(phoneUuid);
    if (entry == shelves.constEnd())
        return std::nullopt;
    return entry->toStringList();
}

void PhonePairings::setShelfIds(const QString& phoneUuid, const std::optional<QStringList>& shelfIds)
{
    QVariantMap shelves = m_defaults.dictionaryForKey(ShelvesKey);
    if (shelfIds)
        shelves.insert(phoneUuid, *shelfIds);
    else
        shelves.remove(phoneUuid);
    store(ShelvesKey, shelves);
}

void PhonePairings::forget(const QString& phoneUuid)
{
    removePasscode(phoneUuid);
    setShelfIds(phoneUuid, std::nullopt);
}

void PhonePairings::store(const QString& key, const QVariantMap& dictionary)
{
    m_defaults.setValue(key, dictionary.isEmpty() ? QVariant() : QVariant(dictionary));
    m_defaults.synchronize();
}
