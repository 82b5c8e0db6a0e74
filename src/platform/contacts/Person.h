#pragma once

#include "VCard.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// A value of a multi-valued field (e-mail addresses, URLs, chat handles)
// with its label ("home", "work" or the user's own words) and whether it is
// the one the user marked as preferred.
struct LabeledString {
    QString label;
    QString value;
    bool primary = false;

    friend bool operator==(const LabeledString&, const LabeledString&) = default;
};

struct PostalAddress {
    QString label;
    QString street;
    QString city;
    QString state;
    QString postalCode;
    QString country;
    QString countryCode;  // two letters, lower case, when the card says
    bool primary = false;

    friend bool operator==(const PostalAddress&, const PostalAddress&) = default;
};

// How people are named in lists: "First Last" or "Last, First".
enum class NameOrdering { FirstNameFirst, LastNameFirst };

// One person (or company) of the address book. Read from and written to a
// vCard; whatever the card holds beyond these fields is kept untouched when
// the person is written back.
class Person {
public:
    QString uniqueId;
    QString firstName;
    QString lastName;
    QString organization;
    QString nickname;
    bool isCompany = false;
    QList<LabeledString> emails;
    QList<LabeledString> aimHandles;
    QList<LabeledString> urls;
    QList<PostalAddress> addresses;
    QByteArray imageData;  // the picture's encoded bytes (JPEG, PNG, ...)
    QDateTime modificationDate;

    static Person fromVCard(const VCard& card);
    // The card for this person: the card it was read from with the fields
    // above replaced, or a new vCard 3.0.
    VCard toVCard() const;

    // The preferred value, else the first one, else empty.
    static QString primaryValue(const QList<LabeledString>& values);
    QString primaryEmailAddress() const { return primaryValue(emails); }
    // The preferred address, else the first; null when there is none.
    const PostalAddress* primaryAddress() const;
    // The URL whose label is `label` (case-insensitive), or empty.
    QString urlWithLabel(const QString& label) const;

    // The name as the card's formatted name would show it.
    QString composedName() const;

private:
    VCard card_;
    QString formattedName_;
    QString readFirstName_;
    QString readLastName_;
    QString readOrganization_;
};
