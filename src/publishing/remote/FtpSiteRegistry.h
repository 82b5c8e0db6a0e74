#pragma once

#include "FtpSite.h"
#include "Keychain.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

#include <optional>

// The sites the user can publish to by FTP: those kept in the keyring
// (with their passwords), and those of the user's FTP program, read only.
// A keyring item holds a site's server, account, port, folder and label as
// its attributes and the rest (viewing address, scheme, TLS mode, trusted
// key) as an XML property list in its comment. Without a keyring, or when
// it refuses to store a site, the site's fields and password are kept by
// the registry until the run ends. Keyring failures are logged by the
// keychain. Main thread.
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
    // from then on is ours. Without a keyring, or when the keyring refuses,
    // the fields and the password are kept for this run and the answer is
    // false; a later save that the keyring takes stores both there.
    bool saveSite(FtpSite* site, const std::optional<QString>& password = std::nullopt);
    // Whether the site's last save was kept for this run only.
    bool isKeptForThisRunOnly(const FtpSite& site) const;
    // The password kept for this run (newer than the keyring's), else the
    // keyring's, else the FTP program's; none when there is none (then the
    // user is asked).
    std::optional<QString> password(const FtpSite& site) const;
    bool hasPasswordForThisRunOnly(const FtpSite& site) const;
    // Deletes a site of ours, what is kept of it for this run and its
    // keyring item; the FTP program's sites, and items another program
    // made, are never deleted.
    bool removeSite(const FtpSite& site);

    // The keyring item for a site (attributes and comment), and back.
    static KeychainItem itemFor(const FtpSite& site, const QString& reference = {});
    static FtpSite siteFor(const KeychainItem& item);

private:
    QList<FtpSite> ftpProgramSites();
    // Writes the site to the keyring; false when the keyring refused.
    bool storeInKeychain(FtpSite* site, const std::optional<QString>& password);
    void keepForThisRun(FtpSite* site, const std::optional<QString>& password);
    // Drops what is kept for this run of the site with this key.
    bool forgetForThisRun(const QString& siteKey);
    // The sites of one program's file; an unreadable one gives none and is
    // logged once for each version of it.
    QList<FtpSite> readSiteList(const QString& path,
                                const std::function<std::optional<QList<FtpSite>>(const QByteArray&)>& reader,
                                QDateTime* loggedBrokenFileDate) const;

    Keychain& keychain_;
    QString ftpProgramSitesPath_;
    QList<FtpSite> sites_;
    // Sites, or changes to keyring sites, kept for this run only.
    QList<FtpSite> unsavedSites_;
    // Passwords the keyring did not take, by FtpSite::siteKey().
    QMap<QString, QString> passwordsForThisRun_;
    bool refreshedOnce_ = false;
    // Items added in this run, which its first refresh keeps however empty.
    QStringList addedThisRun_;
    QString archivedFavoritesPath_;
    QDateTime loggedBrokenFileDate_;
    QDateTime loggedBrokenArchiveDate_;
};
