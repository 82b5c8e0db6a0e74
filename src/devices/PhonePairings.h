#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class UserDefaults;

// The paired phones, kept in the user's preferences and shared by all of
// the user's libraries: each phone's four-digit passcode and, when the
// user chose shelves for it, their object-ID strings (no entry means that
// everything is synced). A phone is paired while it has a passcode. Every
// change is written to disk at once.
class PhonePairings
{
public:
    static inline const QString PasscodesKey = QStringLiteral("pairediPhoneUUIDsToPasscodes");
    static inline const QString ShelvesKey = QStringLiteral("pairediPhoneUUIDsToShelves");

    // The standard preferences unless given others.
    explicit PhonePairings(UserDefaults* defaults = nullptr);

    QVariantMap passcodes() const;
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

private:
    void store(const QString& key, const QVariantMap& dictionary);

    UserDefaults& m_defaults;
};
