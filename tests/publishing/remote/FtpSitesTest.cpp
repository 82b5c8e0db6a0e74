/*
 * Checks how FTP sites are collected from other programs' files and from the keyring, and how they
 * are saved and removed. Two readers turn file contents into a list of FtpSite, or into no value
 * when the contents cannot be read. FtpSiteRegistry joins such lists with the keyring's items on
 * each refresh(), and saveSite() and removeSite() change the keyring or, when it does not take a
 * site, what is kept for the run. The tests build a second registry on the same fake keychain to
 * stand for the next run of the application.
 */
#include "ArchivedFavoritesReader.h"
#include "FakeKeychain.h"
#include "FileZillaSiteReader.h"
#include "FtpSiteRegistry.h"
#include "KeyedArchiveWriter.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::FakeKeychain;

namespace {

// The registry tests use this file too, so a site added to it changes the numbers they expect as
// well.
QString fixturePath()
{
    return testsupport::dataPath(QStringLiteral("publishing/remote/sitemanager.xml"));
}

// Returns the first site with this server name, or null. The pointer leads into the list passed
// in, so it must not be used after that list is reassigned or destroyed.
const FtpSite* siteOf(const QList<FtpSite>& sites, const QString& server)
{
    for (const FtpSite& site : sites) {
        if (site.server == server)
            return &site;
    }
    return nullptr;
}

TEST(FileZillaSiteReader, ReadsTheFtpSitesOfEveryFolder)
{
    const std::optional<QList<FtpSite>> sites = FileZillaSiteReader::read(testsupport::readFile(fixturePath()));
    ASSERT_TRUE(sites);
    ASSERT_EQ(sites->size(), 4);  // the storage site's protocol is not FTP

    const FtpSite* home = siteOf(*sites, QStringLiteral("ftp.example.org"));
    ASSERT_TRUE(home);
    EXPECT_EQ(home->label, QStringLiteral("Home page"));
    EXPECT_EQ(home->scheme, QStringLiteral("ftp"));
    EXPECT_EQ(home->security, RemoteServer::Security::ExplicitTls);
    EXPECT_EQ(home->port, 21);
    EXPECT_EQ(home->account, QStringLiteral("bob"));
    EXPECT_EQ(home->path, QStringLiteral("/www/my site"));
    EXPECT_EQ(home->ftpProgramPassword, QStringLiteral("s\u00e9cret"));
    EXPECT_TRUE(home->fromFtpProgram);
    // A site with a label is titled by it, in curly quotes; the space in front is part of the
    // title.
    EXPECT_EQ(home->bestTitle(), QStringLiteral(" \u201cHome page\u201d"));

    const FtpSite* shop = siteOf(*sites, QStringLiteral("files.example.net"));
    ASSERT_TRUE(shop);
    EXPECT_EQ(shop->scheme, QStringLiteral("ftps"));
    EXPECT_EQ(shop->security, RemoteServer::Security::ImplicitTls);
    EXPECT_EQ(shop->effectivePort(), 990);
    EXPECT_TRUE(shop->ftpProgramPassword.isEmpty());  // kept under FileZilla's master password

    const FtpSite* shell = siteOf(*sites, QStringLiteral("sftp.example.net"));
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->scheme, QStringLiteral("sftp"));
    EXPECT_FALSE(shell->isPublishable());

    const FtpSite* old = siteOf(*sites, QStringLiteral("old.example.com"));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->label, QStringLiteral("Old style name"));
    EXPECT_EQ(old->security, RemoteServer::Security::None);
    EXPECT_EQ(old->effectivePort(), 21);
    EXPECT_EQ(old->ftpProgramPassword, QStringLiteral("plain"));
}

// Contents that are no complete site list give no value, which is different from a list without
// sites.
TEST(FileZillaSiteReader, RefusesWhatIsNotASiteList)
{
    // The inputs are empty, have another root element, break off in the middle or are no XML. The
    // last is well formed but nests folders 100 deep, so it is the depth that has to be refused.
    for (const QByteArray& contents :
         {QByteArray(), QByteArray("<Other/>"), QByteArray("<FileZilla3><Servers><Server><Host>half"),
          QByteArray("not xml at all"),
          "<FileZilla3><Servers>" + QByteArray("<Folder>").repeated(100) + QByteArray("</Folder>").repeated(100)
              + "</Servers></FileZilla3>"})
        EXPECT_FALSE(FileZillaSiteReader::read(contents)) << contents.left(60).constData();
    // A site list with nothing in it is valid: the result has a value, and the list inside is
    // empty.
    const std::optional<QList<FtpSite>> none = FileZillaSiteReader::read("<FileZilla3/>");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
}

// After two leading numbers, the encoded path is a row of lengths and names. The length is what
// allows spaces in a name: in "1 0 3 www 7 my site" the 3 takes "www" and the 7 takes "my site".
// No names at all mean the root "/". A length of 99 with one character left, or a length of 0,
// makes the whole path empty; the names read before it are not returned as a partial path.
TEST(FileZillaSiteReader, RemotePaths)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("1 0 3 www 7 my site"), QStringLiteral("/www/my site")},
        {QStringLiteral("1 0"), QStringLiteral("/")},
        {QStringLiteral("1 0 1 a 3 b c"), QStringLiteral("/a/b c")},
        {QString(), QString()},
        {QStringLiteral("1 0 2 ab 99 c"), QString()},
        {QStringLiteral("nonsense"), QString()},
        {QStringLiteral("1 0 0 "), QString()},
    };
    for (const auto& [encoded, path] : cases)
        EXPECT_EQ(FileZillaSiteReader::remotePath(encoded), path) << encoded.toStdString();
}

QString favoritesPath()
{
    return testsupport::dataPath(QStringLiteral("publishing/remote/archived-favorites.plist"));
}

// A preferences file whose favourites are the keyed archive `archive`.
QByteArray favoritesFile(const QVariant& archive)
{
    // Takes a QVariant and not bytes, so a test can also store a value of the wrong type under the
    // key.
    return PropertyList::writeBinary(QVariantMap{{QStringLiteral("Collections2"), archive}}).value_or(QByteArray());
}

// The names are gathered in the order the reader returns them, so the comparison below checks the
// order as well as the choice of favourites.
TEST(ArchivedFavoritesReader, ReadsThePlainFavoritesOfPlainCollections)
{
    const std::optional<QList<FtpSite>> sites = ArchivedFavoritesReader::read(testsupport::readFile(favoritesPath()));
    ASSERT_TRUE(sites);
    QStringList servers;
    for (const FtpSite& site : *sites) {
        servers.append(site.server);
        EXPECT_TRUE(site.fromFtpProgram);
        EXPECT_FALSE(site.wasCreatedByUs());
    }
    // Not those of the hosted disk, the network, a nested collection, the
    // network's collection or the history.
    EXPECT_EQ(servers, (QStringList{QStringLiteral("ftp.home.example"), QStringLiteral("tls.example.org"),
                                    QStringLiteral("ssl.example.org"), QStringLiteral("shell.example.org"),
                                    QStringLiteral("open.example.org")}));
    // What each favourite must be read as. Scheme and security are separate because explicit TLS
    // keeps the scheme "ftp", while implicit TLS has "ftps". An empty password means that none was
    // read.
    struct Expected {
        const char* server;
        QString scheme;
        RemoteServer::Security security;
        int effectivePort;
        bool passive;
        QString password;
    };
    // The port given for ssl.example.org, 2121, counts before the 990 that implicit TLS would
    // bring.
    const Expected expected[] = {
        {"ftp.home.example", QStringLiteral("ftp"), RemoteServer::Security::None, 21, true, QStringLiteral("open sesame")},
        // Explicit TLS goes with port 21, implicit TLS with 990.
        {"tls.example.org", QStringLiteral("ftp"), RemoteServer::Security::ExplicitTls, 21, false, QString()},
        {"ssl.example.org", QStringLiteral("ftps"), RemoteServer::Security::ImplicitTls, 2121, true, QString()},
        {"shell.example.org", QStringLiteral("sftp"), RemoteServer::Security::None, 22, true, QString()},
        {"open.example.org", QStringLiteral("ftp"), RemoteServer::Security::None, 21, true, QString()},
    };
    for (const Expected& e : expected) {
        // Names the server in the message of a check that fails inside this round of the loop.
        SCOPED_TRACE(e.server);
        const FtpSite* site = siteOf(*sites, QString::fromLatin1(e.server));
        ASSERT_TRUE(site);
        EXPECT_EQ(site->scheme, e.scheme);
        EXPECT_EQ(site->security, e.security);
        EXPECT_EQ(site->effectivePort(), e.effectivePort);
        EXPECT_EQ(site->passive, e.passive);
        EXPECT_EQ(site->ftpProgramPassword, e.password);
    }
    // Used without a check for null, because the loop above has already required each of these
    // servers to be found.
    const FtpSite* home = siteOf(*sites, QStringLiteral("ftp.home.example"));
    EXPECT_EQ(home->label, QStringLiteral("Home Page"));
    EXPECT_EQ(home->account, QStringLiteral("anne"));
    EXPECT_EQ(home->path, QStringLiteral("/public_html"));
    EXPECT_EQ(home->bestTitle(), QStringLiteral(" \u201cHome Page\u201d"));
    EXPECT_TRUE(siteOf(*sites, QStringLiteral("open.example.org"))->isPublishable());
    EXPECT_FALSE(siteOf(*sites, QStringLiteral("shell.example.org"))->isPublishable());
}

TEST(ArchivedFavoritesReader, RefusesWhatIsNotAFavoritesFile)
{
    const QByteArray fixture = testsupport::readFile(favoritesPath());
    ASSERT_FALSE(fixture.isEmpty());
    // An archive of something else: a string at its root.
    KeyedArchiveWriter other;
    // This is a properly written archive, so it has to be refused for what it holds and not for
    // its form.
    const std::optional<QByteArray> otherArchive =
        other.xml(QStringLiteral("root"), other.string(QStringLiteral("not a list")), nullptr);
    ASSERT_TRUE(otherArchive);
    // A favourite whose server is a number.
    KeyedArchiveWriter odd;
    // reserve() gives an identifier before the object has contents, so that the array can refer to
    // the favourite. The archive is sound apart from the number, and the expected answer is no
    // value at all, not a list that leaves this favourite out.
    const PropertyListUid favorite = odd.reserve();
    odd.fill(favorite, {QStringLiteral("Favorite")}, {{QStringLiteral("server"), qint64(7)}});
    const PropertyListUid collection = odd.reserve();
    odd.fill(collection, {QStringLiteral("FavoriteCollection")},
             {{QStringLiteral("contents"), KeyedArchiveWriter::ref(odd.array({favorite}))}});
    const std::optional<QByteArray> oddArchive = odd.xml(QStringLiteral("root"), odd.array({collection}), nullptr);
    ASSERT_TRUE(oddArchive);
    // Each case goes wrong one layer further in: the file, its key, the type of the value, the
    // archive, the archive's root, and a field of a favourite. The last one cuts the real file in
    // half. The text names the case when a check fails.
    const std::pair<const char*, QByteArray> cases[] = {
        {"nothing", QByteArray()},
        {"not a property list", QByteArray("Collections2 = <00>")},
        {"no favourites", PropertyList::writeBinary(QVariantMap{{QStringLiteral("Other"), true}}).value_or(QByteArray())},
        {"favourites that are not data", favoritesFile(QStringLiteral("text"))},
        {"data that is no archive", favoritesFile(QByteArray("bplist00 not an archive"))},
        {"an archive of something else", favoritesFile(*otherArchive)},
        {"a favourite with a number for its server", favoritesFile(*oddArchive)},
        {"the file cut short", fixture.left(fixture.size() / 2)},
    };
    for (const auto& [name, contents] : cases)
        EXPECT_FALSE(ArchivedFavoritesReader::read(contents)) << name;
}

// One site is changed step by step, so each check builds on the fields set before it.
TEST(FtpSite, PortsTitlesAndViewingAddresses)
{
    FtpSite site;
    EXPECT_EQ(site.bestTitle(), QStringLiteral("Untitled Site"));
    // No port has been set, so the security decides: 21 without TLS and with explicit TLS, 990
    // with implicit TLS.
    EXPECT_EQ(site.effectivePort(), 21);
    site.security = RemoteServer::Security::ExplicitTls;
    EXPECT_EQ(site.effectivePort(), 21);
    site.security = RemoteServer::Security::ImplicitTls;
    EXPECT_EQ(site.effectivePort(), 990);
    site.server = QStringLiteral("ftp.example.org");
    site.account = QStringLiteral("bob");
    // Without a label the title is made of the server and the account.
    EXPECT_EQ(site.bestTitle(), QStringLiteral("ftp.example.org / bob"));

    const std::pair<QString, QString> viewing[] = {
        {QString(), QStringLiteral("http://www.example.org/quindlelibrary/")},
        {QStringLiteral("http://example.org/books"), QStringLiteral("http://example.org/books/quindlelibrary/")},
        {QStringLiteral("http://example.org/books/"), QStringLiteral("http://example.org/books/quindlelibrary/")},
        {QStringLiteral("http://example.org/quindlelibrary"), QStringLiteral("http://example.org/quindlelibrary/")},
        {QStringLiteral("https://example.org/x/quindlelibrary/"), QStringLiteral("https://example.org/x/quindlelibrary/")},
    };
    for (const auto& [given, expected] : viewing) {
        site.viewingURLString = given;
        EXPECT_EQ(site.effectiveViewingURLString(), expected) << given.toStdString();
    }
    site.viewingURLString.clear();
    // This name begins with "ftp" but not with "ftp.", so it is used unchanged.
    site.server = QStringLiteral("ftpserver.example.org");
    EXPECT_EQ(site.effectiveViewingURLString(), QStringLiteral("http://ftpserver.example.org/quindlelibrary/"));
}

// The keychain belongs to the fixture and outlives the registries a test creates, so what one
// registry stores can be found by the next.
class FtpSiteRegistryTest : public ::testing::Test {
protected:
    // A path in a fresh temporary folder where no file is written, so the sites come from the
    // keyring alone.
    QString noFile() const { return folder_.filePath(QStringLiteral("none.xml")); }

    QTemporaryDir folder_;
    FakeKeychain keychain_;
};

// Fills in one site, checks the raw keyring item, then reads everything back through a second
// registry and removes it.
TEST_F(FtpSiteRegistryTest, SavedSitesComeBackFromTheKeyring)
{
    FtpSiteRegistry registry(keychain_, noFile());
    registry.refresh();
    FtpSite site = registry.addSite();
    // The new site is in the keyring as soon as it is added; saving it later must not leave a
    // second item behind, which the count at the end shows.
    ASSERT_FALSE(site.keychainReference.isEmpty());
    site.server = QStringLiteral("ftp.example.org");
    site.account = QStringLiteral("bob");
    site.port = 2121;
    site.path = QStringLiteral("/www/");
    site.label = QStringLiteral("Books");
    site.security = RemoteServer::Security::ExplicitTls;
    site.viewingURLString = QStringLiteral("http://example.org/books");
    site.trustedKeySha256 = "a2V5";
    // The site is passed by pointer because saving can change it; it must be used in its changed
    // form from here on.
    ASSERT_TRUE(registry.saveSite(&site, QStringLiteral("s3cret")));

    const std::optional<KeychainItem> item = keychain_.item(site.keychainReference);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->server, QStringLiteral("ftp.example.org"));
    EXPECT_EQ(item->account, QStringLiteral("bob"));
    EXPECT_EQ(item->port, 2121u);
    EXPECT_EQ(item->path, QStringLiteral("/www/"));
    // The protocol has four characters, so "ftp" is filled up with a space and "ftps" needs none.
    EXPECT_EQ(item->protocol, QStringLiteral("ftp "));
    EXPECT_EQ(item->creator, QStringLiteral("QLb2"));
    // The item's comment holds a property list with values such as the viewing address and the
    // scheme. If it cannot be read, the map is empty and the checks below fail.
    const QVariantMap comment = PropertyList::read(item->comment.toUtf8()).value_or(QVariant()).toMap();
    EXPECT_EQ(comment.value(QStringLiteral("quindleLibraryViewingURL")), QStringLiteral("http://example.org/books"));
    EXPECT_EQ(comment.value(QStringLiteral("quindleLibraryScheme")), QStringLiteral("ftp"));

    // This registry shares nothing with the first but the keychain, so the fields compared below
    // must have come through it.
    FtpSiteRegistry nextRun(keychain_, noFile());
    const QList<FtpSite> sites = nextRun.refresh();
    ASSERT_EQ(sites.size(), 1);
    const FtpSite& read = sites.first();
    EXPECT_EQ(read.server, site.server);
    EXPECT_EQ(read.account, site.account);
    EXPECT_EQ(read.port, 2121);
    EXPECT_EQ(read.path, site.path);
    EXPECT_EQ(read.label, site.label);
    EXPECT_EQ(read.security, RemoteServer::Security::ExplicitTls);
    EXPECT_EQ(read.viewingURLString, site.viewingURLString);
    EXPECT_EQ(read.trustedKeySha256, site.trustedKeySha256);
    EXPECT_EQ(nextRun.password(read), QStringLiteral("s3cret"));

    EXPECT_TRUE(nextRun.removeSite(read));
    EXPECT_EQ(keychain_.itemCount(), 0);
}

// A site added and never filled in carries made-up server and account
// names, which the list never shows, and goes at the next run's first look.
TEST_F(FtpSiteRegistryTest, EmptySitesDoNotOutliveTheRun)
{
    FtpSiteRegistry registry(keychain_, noFile());
    registry.refresh();
    const FtpSite site = registry.addSite();
    EXPECT_EQ(keychain_.itemCount(), 1);
    // The registry that added the site keeps it across refresh(), so a site still being filled in
    // does not vanish from the list.
    const QList<FtpSite> sameRun = registry.refresh();
    ASSERT_EQ(sameRun.size(), 1);
    EXPECT_TRUE(sameRun.first().server.isEmpty());
    EXPECT_TRUE(sameRun.first().account.isEmpty());
    EXPECT_EQ(sameRun.first().bestTitle(), QStringLiteral("Untitled Site"));

    FtpSiteRegistry nextRun(keychain_, noFile());
    EXPECT_TRUE(nextRun.refresh().isEmpty());
    EXPECT_EQ(keychain_.itemCount(), 0);
}

// FTP items other programs keep in the keyring are offered, read by their
// protocol and port, and never deleted.
TEST_F(FtpSiteRegistryTest, OtherProgramsItemsAreOfferedNotDeleted)
{
    // No port is set here, so the 990 expected below has to follow from the protocol "ftps".
    KeychainItem implicit;
    implicit.server = QStringLiteral("secure.example.org");
    implicit.account = QStringLiteral("amy");
    implicit.protocol = QStringLiteral("ftps");
    implicit.creator = QStringLiteral("TrAn");
    keychain_.addForeign(implicit, "pw");
    // A copy with another server, protocol and port. The protocol says plain FTP, so it is port 22
    // that makes this an SFTP site.
    KeychainItem shell = implicit;
    shell.server = QStringLiteral("shell.example.org");
    shell.protocol = QStringLiteral("ftp ");
    shell.port = 22;
    keychain_.addForeign(shell, "pw");

    FtpSiteRegistry registry(keychain_, noFile());
    const QList<FtpSite> sites = registry.refresh();
    ASSERT_EQ(sites.size(), 2);
    const FtpSite* secure = siteOf(sites, QStringLiteral("secure.example.org"));
    ASSERT_TRUE(secure);
    EXPECT_EQ(secure->scheme, QStringLiteral("ftps"));
    EXPECT_EQ(secure->effectivePort(), 990);
    const FtpSite* sftp = siteOf(sites, QStringLiteral("shell.example.org"));
    ASSERT_TRUE(sftp);
    EXPECT_EQ(sftp->scheme, QStringLiteral("sftp"));
    // Refused because the item belongs to another program; the count below shows that it is still
    // in the keyring.
    EXPECT_FALSE(registry.removeSite(*secure));
    EXPECT_EQ(keychain_.itemCount(), 2);
}

// Sites from FileZilla's file can be read but not removed. Saving one puts a copy into the keyring
// and leaves the file's entry alone.
TEST_F(FtpSiteRegistryTest, FtpProgramSitesAreReadOnlyUntilSavedAsOurs)
{
    // Has the server, account and path of a site in the fixture but another label, so the two must
    // be recognised as the same site without regard to the label.
    FtpSite known;
    known.server = QStringLiteral("ftp.example.org");
    known.account = QStringLiteral("bob");
    known.path = QStringLiteral("/www/my site");
    known.label = QStringLiteral("Mine");
    keychain_.add(FtpSiteRegistry::itemFor(known), "kept");

    FtpSiteRegistry registry(keychain_, fixturePath());
    QList<FtpSite> sites = registry.refresh();
    // The site both lists hold is shown once, from the keyring.
    ASSERT_EQ(sites.size(), 4);
    const FtpSite* mine = siteOf(sites, QStringLiteral("ftp.example.org"));
    ASSERT_TRUE(mine);
    EXPECT_FALSE(mine->fromFtpProgram);
    // The keyring's password is the one used, not the one in FileZilla's file.
    EXPECT_EQ(registry.password(*mine), QStringLiteral("kept"));

    // A copy and not a pointer, because the list is replaced by the refresh() further down and the
    // site is changed here.
    FtpSite old = *siteOf(sites, QStringLiteral("old.example.com"));
    EXPECT_EQ(registry.password(old), QStringLiteral("plain"));
    EXPECT_FALSE(registry.removeSite(old));
    // The new path makes this a different site from FileZilla's entry, so both are listed after
    // saving: the 4 from before and this one make 5.
    old.path = QStringLiteral("/public/");
    ASSERT_TRUE(registry.saveSite(&old));
    EXPECT_FALSE(old.fromFtpProgram);
    // No password was passed to saveSite(), so the one from FileZilla's list has to be carried
    // over into the keyring.
    EXPECT_EQ(keychain_.password(old.keychainReference), QByteArray("plain"));
    sites = registry.refresh();
    EXPECT_EQ(sites.size(), 5);  // ours now, and FileZilla's as it was
}

TEST_F(FtpSiteRegistryTest, ArchivedFavoritesAreOfferedBesideTheOthersAndADamagedFileOffersNone)
{
    FtpSiteRegistry registry(keychain_, fixturePath());
    // Counted and not written as a number, so the checks below depend only on what the favourites
    // add.
    const qsizetype fromFileZilla = registry.refresh().size();
    // Set after a first refresh(), so the registry has to take up a changed path at the next one.
    registry.setArchivedFavoritesPath(favoritesPath());
    QList<FtpSite> sites = registry.refresh();
    // The 5 are the plain favourites that the reader's own test lists by name.
    EXPECT_EQ(sites.size(), fromFileZilla + 5);
    const FtpSite* home = siteOf(sites, QStringLiteral("ftp.home.example"));
    ASSERT_TRUE(home);
    EXPECT_EQ(registry.password(*home), QStringLiteral("open sesame"));
    EXPECT_FALSE(registry.removeSite(*home));

    const QString damaged = folder_.filePath(QStringLiteral("favorites.plist"));
    const QByteArray fixture = testsupport::readFile(favoritesPath());
    // Only the last 40 bytes are missing, so most of the file is still as it was; even so, no
    // favourites may come from it.
    ASSERT_TRUE(testsupport::writeFile(damaged, fixture.left(fixture.size() - 40)));
    registry.setArchivedFavoritesPath(damaged);
    // Asked again and again (each time the application comes back to the
    // front), it still answers the other sites.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(registry.refresh().size(), fromFileZilla);
}

// The same broken contents for which the reader gives no value. The second refresh() checks that
// the answer stays the same once the file has failed.
TEST_F(FtpSiteRegistryTest, UnreadableFtpProgramListOffersNothingFromIt)
{
    const QString broken = folder_.filePath(QStringLiteral("sitemanager.xml"));
    ASSERT_TRUE(testsupport::writeFile(broken, "<FileZilla3><Servers><Server><Host>half"));
    FtpSiteRegistry registry(keychain_, broken);
    EXPECT_TRUE(registry.refresh().isEmpty());
    EXPECT_TRUE(registry.refresh().isEmpty());
}

// Without a keyring the registry still works as a list for the current run: sites can be added,
// changed, listed and removed, but saveSite() answers false.
TEST_F(FtpSiteRegistryTest, WithoutKeyringNothingIsStored)
{
    // Switched off before the registry is made, so the registry never sees a working keyring.
    keychain_.setAvailable(false);
    FtpSiteRegistry registry(keychain_, noFile());
    EXPECT_FALSE(registry.canStorePasswords());
    EXPECT_FALSE(registry.keychainProblem().isEmpty());
    FtpSite site = registry.addSite();
    EXPECT_TRUE(site.keychainReference.isEmpty());
    EXPECT_EQ(registry.refresh().size(), 1);
    site.server = QStringLiteral("ftp.example.org");
    EXPECT_FALSE(registry.saveSite(&site, QStringLiteral("pw")));
    // Its fields and password stay until the run ends.
    EXPECT_TRUE(registry.isKeptForThisRunOnly(site));
    EXPECT_EQ(registry.password(site), QStringLiteral("pw"));
    const QList<FtpSite> kept = registry.refresh();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.first().server, QStringLiteral("ftp.example.org"));
    // There is no keychain reference to recognise the site by, so its key has to stay the same
    // across refresh() for its password and its removal to find it.
    EXPECT_EQ(kept.first().siteKey(), site.siteKey());
    EXPECT_TRUE(registry.removeSite(kept.first()));
    EXPECT_TRUE(registry.refresh().isEmpty());
    // The password goes with its site: the answer is no value, not an empty password.
    EXPECT_FALSE(registry.password(site));
}

// A keyring that is there but turns a site down: what was typed lasts the
// run, goes to the keyring with the next change it takes, and a password
// kept meanwhile never hides a newer one the keyring stored.
TEST_F(FtpSiteRegistryTest, WhatTheKeyringRefusesIsKeptUntilItTakesIt)
{
    FtpSiteRegistry registry(keychain_, noFile());
    registry.refresh();
    // Unlike the test without a keyring, this one is available and turns down what is to be
    // stored, and it does so only after the first refresh().
    keychain_.setRefusing(true);
    FtpSite site = registry.addSite();
    site.server = QStringLiteral("ftp.example.org");
    EXPECT_FALSE(registry.saveSite(&site, QStringLiteral("first")));
    EXPECT_TRUE(registry.isKeptForThisRunOnly(site));
    // The fields and the password are tracked separately, as each can be waiting for the keyring.
    EXPECT_TRUE(registry.hasPasswordForThisRunOnly(site));
    ASSERT_EQ(registry.refresh().size(), 1);
    EXPECT_EQ(registry.sites().first().server, QStringLiteral("ftp.example.org"));
    EXPECT_EQ(registry.password(registry.sites().first()), QStringLiteral("first"));

    // Taken with the next change, the password typed before included.
    keychain_.setRefusing(false);
    site.account = QStringLiteral("bob");
    // No password is passed, so the "first" found in the keyring below is the one kept since the
    // refused save.
    ASSERT_TRUE(registry.saveSite(&site));
    EXPECT_FALSE(registry.isKeptForThisRunOnly(site));
    EXPECT_EQ(keychain_.password(site.keychainReference), QByteArray("first"));
    ASSERT_EQ(registry.refresh().size(), 1);
    EXPECT_EQ(registry.sites().first().siteKey(), site.siteKey());

    // Refused again, then taken: the keyring's newer password counts.
    keychain_.setRefusing(true);
    // The keyring still holds "first" at this point, but the password typed last is the one that
    // has to be answered.
    EXPECT_FALSE(registry.saveSite(&site, QStringLiteral("second")));
    EXPECT_EQ(registry.password(site), QStringLiteral("second"));
    keychain_.setRefusing(false);
    ASSERT_TRUE(registry.saveSite(&site, QStringLiteral("third")));
    // Storing "third" has to drop the kept "second", or password() would go on returning the older
    // one.
    EXPECT_FALSE(registry.hasPasswordForThisRunOnly(site));
    EXPECT_EQ(registry.password(site), QStringLiteral("third"));

    // Changes refused over a stored site show in the list in its place, and
    // removing the site removes its keyring item too.
    keychain_.setRefusing(true);
    site.path = QStringLiteral("/www/");
    EXPECT_FALSE(registry.saveSite(&site));
    const QList<FtpSite> listed = registry.refresh();
    // One entry and not two: the refused change covers the stored site and does not stand beside
    // it.
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().path, QStringLiteral("/www/"));
    // The keyring still has its item from before; the new path exists only in the registry until a
    // save succeeds.
    EXPECT_EQ(keychain_.itemCount(), 1);
    EXPECT_TRUE(registry.removeSite(listed.first()));
    EXPECT_EQ(keychain_.itemCount(), 0);
    EXPECT_TRUE(registry.refresh().isEmpty());
}

}  // namespace
