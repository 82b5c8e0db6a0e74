#pragma once

#include "FtpSite.h"
#include "Keychain.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

#include <optional>

// The sites the user can publish to by FTP: those kept in the keyring
// (with their passwords), and those of the user's FTP program, read only.
// A keyring item holds a site's server, account, port, folder and label as
// its attributes and the rest (viewing address, scheme, TLS mode, trusted
// key) as an XML property list in its comment. Without a keyring, sites
// live only as long as the registry and passwords are asked each time.
// Keyring failures are logged by the keychain and leave values unchanged.
// Main thread.
class FtpSiteRegistry {
public:
    // Prefixes of the server and account a new, still empty site's item
    // carries (the keyring wants both), followed by a new UUID.
    static inline const QString SubstituteServerPrefix = QStringLiteral("substituteServerWhenServerFieldIsEmpty");
    static inline const QString SubstituteAccountPrefix = QStringLiteral("substituteAccountWhenAccountFieldIsEmpty");

    explicit FtpSiteRegistry(Keychain& keychain, QString ftpProgramSitesPath = {});

    // The preferences file of an FTP program of the platform the user came
    // from (ArchivedFavoritesReader), whose favourites are offered beside
    // the others; none when empty.
    void setArchivedFavoritesPath(const QString& path) { archivedFavoritesPath_ = path; }

    // Whether passwords can be kept; the settings sheet says so when not.
    bool canStorePasswords() const;
    QString keychainProblem() const;

    // Reads the keyring and the FTP program's list anew. The first refresh
    // of a run deletes our items whose site was never filled in. A site of
    // the FTP program that is also in the keyring is listed once, from the
    // keyring. Sorted by title, account and folder.
    QList<FtpSite> refresh();
    QList<FtpSite> sites() const { return sites_; }

    // A new empty site of ours, with a keyring item at once when there is a
    // keyring.
    FtpSite addSite();
    // Writes the site's fields, and the password when one is given, to its
    // keyring item; a site of the FTP program gets an item of its own, and
    // from then on is ours. Without a keyring the fields are kept for this
    // run (the password is not) and the answer is false.
    bool saveSite(FtpSite* site, const std::optional<QString>& password = std::nullopt);
    // The keyring's password for the site, else the FTP program's; none
    // when neither has one (then the user is asked).
    std::optional<QString> password(const FtpSite& site) const;
    // Deletes a site of ours and its keyring item; the FTP program's sites,
    // and items another program made, are never deleted.
    bool removeSite(const FtpSite& site);

    // The keyring item for a site (attributes and comment), and back.
    static KeychainItem itemFor(const FtpSite& site, const QString& reference = {});
    static FtpSite siteFor(const KeychainItem& item);

private:
    QList<FtpSite> ftpProgramSites();
    // The sites of one program's file; an unreadable one gives none and is
    // logged once for each version of it.
    QList<FtpSite> readSiteList(const QString& path,
                                const std::function<std::optional<QList<FtpSite>>(const QByteArray&)>& reader,
                                QDateTime* loggedBrokenFileDate) const;

    Keychain& keychain_;
    QString ftpProgramSitesPath_;
    QList<FtpSite> sites_;
    QList<FtpSite> unsavedSites_;
    bool refreshedOnce_ = false;
    // Items added in this run, which its first refresh keeps however empty.
    QStringList addedThisRun_;
    QString archivedFavoritesPath_;
    QDateTime loggedBrokenFileDate_;
    QDateTime loggedBrokenArchiveDate_;
};
