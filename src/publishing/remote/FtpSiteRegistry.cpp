/*
 * Merges three sources into one sorted list of sites: keyring items, sites kept in memory for this
 * run, and the lists of FTP programs. refresh() turns items into sites with siteFor(); saveSite()
 * goes the other way through itemFor() and storeInKeychain(), and falls back to keepForThisRun()
 * when the keyring does not take the site. FtpSite::siteKey() ties the kept fields and passwords
 * to their site, and that key can change during a save, so it has to be read beforehand. Saving
 * and removing leave sites_ as it was until the next refresh().
 */
#include "FtpSiteRegistry.h"

#include "ArchivedFavoritesReader.h"
#include "FileZillaSiteReader.h"
#include "PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>

Q_LOGGING_CATEGORY(lcFtpSites, "ql.publishing.ftpsites")

namespace {

const QString ViewingUrlKey = QStringLiteral("quindleLibraryViewingURL");
const QString PathKey = QStringLiteral("quindleLibraryPath");
const QString SchemeKey = QStringLiteral("quindleLibraryScheme");
const QString SecurityKey = QStringLiteral("quindleLibrarySecurity");
const QString TrustedKeyKey = QStringLiteral("quindleLibraryTrustedKey");
// Written only for a site in active mode, so passive stays the default of
// every item that lacks it.
const QString PassiveKey = QStringLiteral("quindleLibraryPassive");
// The FTP protocols whose keyring items are offered as sites.
const QStringList ReadProtocols{QStringLiteral("ftp "), QStringLiteral("ftps"), QStringLiteral("ftpx"),
                                QStringLiteral("ftpa")};

// The new UUID of each call keeps the items of two empty sites different in server and account.
QString freshSubstitute(const QString& prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// siteFor() compares with "explicit" and "implicit", so these words must stay the same on both
// sides for stored items to keep their TLS mode.
QString securityName(RemoteServer::Security security)
{
    switch (security) {
    case RemoteServer::Security::ExplicitTls:
        return QStringLiteral("explicit");
    case RemoteServer::Security::ImplicitTls:
        return QStringLiteral("implicit");
    case RemoteServer::Security::None:
        break;
    }
    return QStringLiteral("none");
}

// Port, scheme and label do not count: the same server, account and folder on ports 21 and 2121
// are one site here.
bool sameSite(const FtpSite& a, const FtpSite& b)
{
    return a.server == b.server && a.account == b.account && a.path == b.path;
}

}  // namespace

FtpSiteRegistry::FtpSiteRegistry(Keychain& keychain, QString ftpProgramSitesPath)
    : keychain_(keychain),
      ftpProgramSitesPath_(ftpProgramSitesPath.isEmpty() ? FileZillaSiteReader::defaultPath()
                                                         : std::move(ftpProgramSitesPath))
{
}

bool FtpSiteRegistry::canStorePasswords() const
{
    return keychain_.isAvailable();
}

QString FtpSiteRegistry::keychainProblem() const
{
    return keychain_.unavailableReason();
}

// The protocol attribute is "ftp " for every scheme; the real scheme travels in the comment, where
// siteFor() looks first.
KeychainItem FtpSiteRegistry::itemFor(const FtpSite& site, const QString& reference)
{
    KeychainItem item;
    item.reference = reference;
    item.label = site.label.isEmpty() ? site.server : site.label;
    item.server = site.server.isEmpty() ? freshSubstitute(SubstituteServerPrefix) : site.server;
    item.account = site.account.isEmpty() ? freshSubstitute(SubstituteAccountPrefix) : site.account;
    item.protocol = QStringLiteral("ftp ");
    item.authenticationType = QStringLiteral("dflt");
    // A negative port becomes 0, the scheme's default; cast directly to unsigned, -1 would turn
    // into 4294967295.
    item.port = static_cast<quint32>(std::max(0, site.port));
    item.path = site.path;
    item.creator = QString(KeychainItem::OwnCreator);
    // Scheme and security are always written. The other keys are added only when they hold
    // something other than the default, and siteFor() reads a missing key as that default.
    QVariantMap comment{{SchemeKey, site.scheme}, {SecurityKey, securityName(site.security)}};
    if (!site.viewingURLString.isEmpty())
        comment.insert(ViewingUrlKey, site.viewingURLString);
    if (!site.path.isEmpty())
        comment.insert(PathKey, site.path);
    if (!site.trustedKeySha256.isEmpty())
        comment.insert(TrustedKeyKey, QString::fromLatin1(site.trustedKeySha256));
    if (!site.passive)
        comment.insert(PassiveKey, false);
    // If the list cannot be written the comment is empty, and siteFor() then has only the item's
    // attributes to go by.
    item.comment = QString::fromUtf8(PropertyList::writeXml(comment).value_or(QByteArray()));
    return item;
}

// Reads the comment first and falls back on the attributes, so that an item made by another
// program, without our comment, still gives a usable site.
FtpSite FtpSiteRegistry::siteFor(const KeychainItem& item)
{
    FtpSite site;
    site.keychainReference = item.reference;
    QVariantMap comment;
    if (!item.comment.isEmpty()) {
        // A comment that is no property list, or whose top value is not a dictionary, leaves the
        // map empty; it is treated like a missing comment.
        const std::optional<QVariant> parsed = PropertyList::read(item.comment.toUtf8());
        if (parsed && parsed->typeId() == QMetaType::QVariantMap)
            comment = parsed->toMap();
    }
    site.server = item.server.startsWith(SubstituteServerPrefix) ? QString() : item.server;
    site.account = item.account.startsWith(SubstituteAccountPrefix) ? QString() : item.account;
    // itemFor() uses the server as label when the site has none. Reading that back as a label
    // would hide the account, which bestTitle() adds only to unlabelled sites.
    site.label = item.label.startsWith(SubstituteServerPrefix) || item.label == item.server ? QString() : item.label;
    site.port = static_cast<int>(item.port);
    site.path = comment.value(PathKey).toString();
    if (site.path.isEmpty())
        site.path = item.path;
    site.scheme = comment.value(SchemeKey).toString();
    // Without a stored scheme the protocol decides before the port: an "ftps" item on port 22 is
    // still "ftps", while "ftp " on port 22 becomes "sftp".
    if (site.scheme.isEmpty()) {
        if (item.protocol == QLatin1String("ftps"))
            site.scheme = QStringLiteral("ftps");
        else if (item.port == 22)
            site.scheme = QStringLiteral("sftp");
        else
            site.scheme = QStringLiteral("ftp");
    }
    const QString security = comment.value(SecurityKey).toString();
    // A stored "explicit" wins even over the scheme "ftps"; with any other word, or none, "ftps"
    // means implicit TLS.
    if (security == QLatin1String("explicit"))
        site.security = RemoteServer::Security::ExplicitTls;
    else if (security == QLatin1String("implicit") || site.scheme == QLatin1String("ftps"))
        site.security = RemoteServer::Security::ImplicitTls;
    site.viewingURLString = comment.value(ViewingUrlKey).toString();
    site.trustedKeySha256 = comment.value(TrustedKeyKey).toString().toLatin1();
    // A missing key has to be told from a stored false, since toBool() gives false for both.
    site.passive = !comment.contains(PassiveKey) || comment.value(PassiveKey).toBool();
    return site;
}

// Hands the file's bytes to `reader`, which answers with no value when it cannot make sense of
// them; a missing file or an empty path is no failure and is not logged.
QList<FtpSite> FtpSiteRegistry::readSiteList(
    const QString& path, const std::function<std::optional<QList<FtpSite>>(const QByteArray&)>& reader,
    QDateTime* loggedBrokenFileDate) const
{
    QFile file(path);
    if (path.isEmpty() || !file.exists() || !file.open(QIODevice::ReadOnly))
        return {};
    // At most 16 MiB (16777216 bytes) are read, which bounds the memory a huge file can take.
    const std::optional<QList<FtpSite>> read = reader(file.read(16 * 1024 * 1024));
    if (read)
        return *read;
    // Unreadable: no sites from it, said once for each version of the file.
    const QDateTime modified = QFileInfo(file).lastModified();
    // The caller's date starts out null, so a first failure is logged; later refreshes stay silent
    // until the file is modified again.
    if (modified != *loggedBrokenFileDate) {
        *loggedBrokenFileDate = modified;
        qCWarning(lcFtpSites) << "an FTP program's site list cannot be read, its sites are not offered:" << path;
    }
    return {};
}

QList<FtpSite> FtpSiteRegistry::ftpProgramSites()
{
    // Each file has a date of its own, so that a broken list in one does not silence the warning
    // about the other.
    QList<FtpSite> sites = readSiteList(ftpProgramSitesPath_, &FileZillaSiteReader::read, &loggedBrokenFileDate_);
    sites += readSiteList(archivedFavoritesPath_, &ArchivedFavoritesReader::read, &loggedBrokenArchiveDate_);
    return sites;
}

QList<FtpSite> FtpSiteRegistry::refresh()
{
    QList<FtpSite> sites;
    // A working copy: entries are taken out as their items turn up, while unsavedSites_ itself
    // stays complete for later refreshes.
    QList<FtpSite> keptForThisRun = unsavedSites_;
    for (const QString& protocol : ReadProtocols) {
        for (const KeychainItem& item : keychain_.findByProtocol(protocol)) {
            // Only our own items with a substitute server are dropped, and only on the first
            // refresh. addedThisRun_ protects a site that addSite() made before that refresh.
            if (!refreshedOnce_ && item.isOwn() && item.server.startsWith(SubstituteServerPrefix)
                && !addedThisRun_.contains(item.reference)) {
                // A site added in an earlier run and never filled in.
                keychain_.remove(item.reference);
                continue;
            }
            // Changes the keyring refused are newer than its item.
            const auto kept = std::find_if(keptForThisRun.begin(), keptForThisRun.end(), [&item](const FtpSite& site) {
                return site.keychainReference == item.reference;
            });
            if (kept != keptForThisRun.end()) {
                sites.append(*kept);
                // Taken out once listed, or the site would be appended a second time with the rest
                // after the loop.
                keptForThisRun.erase(kept);
            } else {
                sites.append(siteFor(item));
            }
        }
    }
    refreshedOnce_ = true;
    // What remains has no item among those just read, such as a site added while there was no
    // keyring.
    sites += keptForThisRun;
    // These come last so that a keyring or kept site wins over its double. As `sites` grows in the
    // loop, a site found in both programs' lists is also listed once.
    for (const FtpSite& theirs : ftpProgramSites()) {
        const bool known = std::any_of(sites.begin(), sites.end(),
                                       [&theirs](const FtpSite& site) { return sameSite(site, theirs); });
        if (!known)
            sites.append(theirs);
    }
    // Labelled sites of the FTP program have titles starting with a space, so they sort ahead of
    // titles starting with a letter or digit.
    std::stable_sort(sites.begin(), sites.end(), [](const FtpSite& a, const FtpSite& b) {
        const int byTitle = QString::compare(a.bestTitle(), b.bestTitle(), Qt::CaseInsensitive);
        if (byTitle != 0)
            return byTitle < 0;
        if (a.account != b.account)
            return a.account < b.account;
        return a.path < b.path;
    });
    sites_ = sites;
    return sites_;
}

FtpSite FtpSiteRegistry::addSite()
{
    FtpSite site;
    // The site is empty, so itemFor() fills in both substitutes; the item starts with an empty
    // password, which password() reads as none.
    if (const std::optional<KeychainItem> item = keychain_.add(itemFor(site), {})) {
        site.keychainReference = item->reference;
        addedThisRun_.append(item->reference);
    } else {
        site.unsavedKey = QStringLiteral("unsaved:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        unsavedSites_.append(site);
    }
    sites_.append(site);
    return site;
}

bool FtpSiteRegistry::saveSite(FtpSite* site, const std::optional<QString>& password)
{
    // Taken before storing, because a new item gives the site a keyring reference and with it
    // another key; what was kept is filed under the old one.
    const QString keyBefore = site->siteKey();
    // A password kept for this run goes to the keyring with the fields, so
    // that the keyring's copy is the newest once it takes the site.
    std::optional<QString> newest = password;
    if (!newest && passwordsForThisRun_.contains(keyBefore))
        newest = passwordsForThisRun_.value(keyBefore);
    // A refusal halfway, with the fields written but not the password, also ends here, and both
    // are then kept for this run.
    if (!keychain_.isAvailable() || !storeInKeychain(site, newest)) {
        keepForThisRun(site, newest);
        return false;
    }
    forgetForThisRun(keyBefore);
    site->unsavedKey.clear();
    return true;
}

void FtpSiteRegistry::keepForThisRun(FtpSite* site, const std::optional<QString>& password)
{
    // `password` is the caller's own copy, so forgetting the entry under the old key below does
    // not lose it.
    const QString keyBefore = site->siteKey();
    site->fromFtpProgram = false;
    // A keyring site gets this name too, but its key stays the keyring reference, which siteKey()
    // prefers.
    if (site->unsavedKey.isEmpty())
        site->unsavedKey = QStringLiteral("unsaved:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A site of the FTP program becomes ours, under a key of its own.
    if (keyBefore != site->siteKey())
        forgetForThisRun(keyBefore);
    const QString key = site->siteKey();
    const auto kept = std::find_if(unsavedSites_.begin(), unsavedSites_.end(),
                                   [&key](const FtpSite& each) { return each.siteKey() == key; });
    if (kept != unsavedSites_.end())
        *kept = *site;
    else
        unsavedSites_.append(*site);
    // Without a new password, one already kept under this key stays.
    if (password)
        passwordsForThisRun_.insert(key, *password);
}

// The answer tells only whether a site was dropped; a password dropped alone does not count.
bool FtpSiteRegistry::forgetForThisRun(const QString& siteKey)
{
    passwordsForThisRun_.remove(siteKey);
    return unsavedSites_.removeIf([&siteKey](const FtpSite& kept) { return kept.siteKey() == siteKey; }) > 0;
}

bool FtpSiteRegistry::isKeptForThisRunOnly(const FtpSite& site) const
{
    const QString key = site.siteKey();
    return std::any_of(unsavedSites_.begin(), unsavedSites_.end(),
                       [&key](const FtpSite& kept) { return kept.siteKey() == key; });
}

bool FtpSiteRegistry::storeInKeychain(FtpSite* site, const std::optional<QString>& password)
{
    // A site whose item has vanished from the keyring is added anew, under a new reference, like
    // one that never had an item.
    if (site->keychainReference.isEmpty() || !keychain_.item(site->keychainReference)) {
        const QString passwordText = password.value_or(site->ftpProgramPassword);
        const std::optional<KeychainItem> added = keychain_.add(itemFor(*site), passwordText.toUtf8());
        if (!added)
            return false;
        // The site is changed only once the item exists, so after a refusal keepForThisRun() still
        // sees it under its old key and with the FTP program's password.
        site->keychainReference = added->reference;
        site->fromFtpProgram = false;
        site->ftpProgramPassword.clear();
        return true;
    }
    const std::optional<KeychainItem> current = keychain_.item(site->keychainReference);
    if (!current)
        return false;
    KeychainItem item = itemFor(*site, site->keychainReference);
    if (!current->isOwn()) {
        // Another program's item keeps its own attributes; our fields go
        // into the comment only.
        KeychainItem kept = *current;
        kept.comment = item.comment;
        item = kept;
    } else {
        // Substitutes stay the same while the field stays empty.
        if (site->server.isEmpty())
            item.server = current->server;
        if (site->account.isEmpty())
            item.account = current->account;
    }
    // The password is set only after the fields were taken; with none given, the stored one is
    // left alone.
    bool ok = keychain_.update(item);
    if (ok && password)
        ok = keychain_.setPassword(site->keychainReference, password->toUtf8());
    return ok;
}

std::optional<QString> FtpSiteRegistry::password(const FtpSite& site) const
{
    if (const auto kept = passwordsForThisRun_.constFind(site.siteKey()); kept != passwordsForThisRun_.constEnd())
        return *kept;
    if (!site.keychainReference.isEmpty()) {
        const std::optional<QByteArray> stored = keychain_.password(site.keychainReference);
        // An empty stored password counts as none, so the search goes on to the FTP program's.
        if (stored && !stored->isEmpty())
            return QString::fromUtf8(*stored);
    }
    if (!site.ftpProgramPassword.isEmpty())
        return site.ftpProgramPassword;
    return std::nullopt;
}

bool FtpSiteRegistry::hasPasswordForThisRunOnly(const FtpSite& site) const
{
    return passwordsForThisRun_.contains(site.siteKey());
}

bool FtpSiteRegistry::removeSite(const FtpSite& site)
{
    if (!site.wasCreatedByUs())
        return false;
    bool removed = false;
    // The keyring item goes too, however recent the changes kept for this
    // run; an item another program made stays, and so does the site.
    if (!site.keychainReference.isEmpty() && keychain_.item(site.keychainReference)) {
        // Returns before anything is forgotten, so a refused removal leaves the changes and
        // password kept for this run in place.
        if (!keychain_.remove(site.keychainReference))
            return false;
        removed = true;
    }
    // The call stands left of || so that it runs even when the item was already removed; the other
    // way round it would be skipped and the kept site would return at the next refresh.
    removed = forgetForThisRun(site.siteKey()) || removed;
    return removed;
}
