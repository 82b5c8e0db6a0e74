#pragma once

#include <QLatin1String>
#include <QString>

// One internet password of the keyring, without its secret. `reference`
// identifies the item for as long as it exists (the Secret Service's
// object path of the item); it is empty for an item not yet stored.
struct KeychainItem {
    QString reference;
    QString label;
    QString server;
    QString account;
    // Four characters, kept as written: "ftp ", "ftps", "ftpa", "ftpx", "dav ".
    QString protocol;
    QString authenticationType;
    quint32 port = 0;
    QString path;
    // Four characters naming the program that made the item.
    QString creator;
    // Free text; this program keeps an XML property list there.
    QString comment;

    // Items made by this program carry this creator; only they are ever
    // deleted, whatever a caller asks.
    static constexpr QLatin1String OwnCreator{"QLb2"};
    bool isOwn() const { return creator == OwnCreator; }

    bool sameAttributes(const KeychainItem& other) const
    {
        return label == other.label && server == other.server && account == other.account
            && protocol == other.protocol && authenticationType == other.authenticationType
            && port == other.port && path == other.path && creator == other.creator && comment == other.comment;
    }
};
