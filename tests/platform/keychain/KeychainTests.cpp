/*
 * Tests password storage through the Keychain interface. A parameterised suite runs the same rules
 * on a fake and on the Secret Service implementation. The other tests use the Secret Service one
 * alone and look into the keyring from outside through PrivateKeyring, to see what is really
 * stored. Where a test needs a keyring, it starts one before it creates the keychain that talks to
 * it. Two sample items that differ in label, account and creator drive the ownership rules.
 */
#include "FakeKeychain.h"
#include "PrivateBus.h"
#include "PrivateKeyring.h"
#include "SecretServiceKeychain.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using testsupport::FakeKeychain;
using testsupport::PrivateKeyring;

namespace {

// The protocol is four characters long including its trailing space, and searches have to pass
// that space too. The reference stays unset, since the keychain hands one out in add().
KeychainItem ownSite()
{
    KeychainItem item;
    item.label = QStringLiteral("My site");
    item.server = QStringLiteral("ftp.example.org");
    item.account = QStringLiteral("bob");
    item.protocol = QStringLiteral("ftp ");
    item.authenticationType = QStringLiteral("dflt");
    item.port = 2121;
    item.path = QStringLiteral("/www/");
    item.creator = QString(KeychainItem::OwnCreator);
    item.comment = QStringLiteral("<plist version=\"1.0\"><dict/></plist>");
    return item;
}

// Keeps the server and protocol of ownSite(), so one search finds both items; the different
// creator is what must protect this one from remove().
KeychainItem foreignSite()
{
    KeychainItem item = ownSite();
    item.label = QStringLiteral("Their site");
    item.account = QStringLiteral("alice");
    item.creator = QStringLiteral("TrAn");
    return item;
}

QString busAddress()
{
    return testsupport::programBus() ? testsupport::programBus()->address() : QString();
}

// The rules every keyring keeps, run on the fake and on the real one.
class KeychainContract : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // The parameter chooses the implementation: true starts a real keyring and the Secret
        // Service keychain, false takes the fake and leaves keyring_ null.
        if (GetParam()) {
            keyring_ = std::make_unique<PrivateKeyring>(busAddress());
            ASSERT_TRUE(keyring_->isRunning()) << keyring_->problem().toStdString();
            keychain_ = std::make_unique<SecretServiceKeychain>();
            ASSERT_TRUE(keychain_->isAvailable()) << keychain_->unavailableReason().toStdString();
        } else {
            keychain_ = std::make_unique<FakeKeychain>();
        }
    }

    // Declared before keychain_ and so destroyed after it: the service outlives its client.
    std::unique_ptr<PrivateKeyring> keyring_;
    std::unique_ptr<Keychain> keychain_;
};

TEST_P(KeychainContract, StoresReadsAndChangesAnItem)
{
    const std::optional<KeychainItem> added = keychain_->add(ownSite(), "s3cret");
    ASSERT_TRUE(added);
    EXPECT_FALSE(added->reference.isEmpty());
    // The stored item has a reference and the sample has none, so this holds only if the
    // comparison leaves the reference out.
    EXPECT_TRUE(added->sameAttributes(ownSite()));

    const std::optional<KeychainItem> read = keychain_->item(added->reference);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->sameAttributes(ownSite()));
    EXPECT_EQ(keychain_->password(added->reference), QByteArray("s3cret"));

    // The copy keeps the reference, which tells update() which item to change. Clearing the
    // comment checks that an emptied field replaces the old text instead of being skipped.
    KeychainItem changed = *read;
    changed.path = QStringLiteral("/public_html/");
    changed.label = QStringLiteral("Renamed");
    changed.comment.clear();
    ASSERT_TRUE(keychain_->update(changed));
    // Passwords are bytes: this one is four long, with a two-byte UTF-8 letter in the middle. The
    // attributes are read again afterwards, so a password change that disturbed them would show.
    ASSERT_TRUE(keychain_->setPassword(added->reference, QByteArray("n\xc3\xa9w")));
    const std::optional<KeychainItem> reread = keychain_->item(added->reference);
    ASSERT_TRUE(reread);
    EXPECT_TRUE(reread->sameAttributes(changed));
    EXPECT_EQ(keychain_->password(added->reference), QByteArray("n\xc3\xa9w"));
}

TEST_P(KeychainContract, FindsItemsByProtocolAndDeletesOnlyItsOwn)
{
    const std::optional<KeychainItem> own = keychain_->add(ownSite(), "mine");
    const std::optional<KeychainItem> foreign = keychain_->add(foreignSite(), "theirs");
    // Differs from ownSite() in the protocol alone. If the search ignored the protocol, the
    // account bob would turn up twice below.
    KeychainItem other = ownSite();
    other.protocol = QStringLiteral("http");
    ASSERT_TRUE(own && foreign && keychain_->add(other, "web"));

    QStringList accounts;
    for (const KeychainItem& item : keychain_->findByProtocol(QStringLiteral("ftp ")))
        accounts << item.account;
    // Sorted because the test relies on no order of the search results.
    accounts.sort();
    EXPECT_EQ(accounts, QStringList({QStringLiteral("alice"), QStringLiteral("bob")}));

    // A refused removal must also leave the item in place, hence the lookup that follows.
    EXPECT_FALSE(keychain_->remove(foreign->reference));
    EXPECT_TRUE(keychain_->item(foreign->reference));
    EXPECT_TRUE(keychain_->remove(own->reference));
    EXPECT_FALSE(keychain_->item(own->reference));
    EXPECT_FALSE(keychain_->password(own->reference));
    // The reference is stale by now. A second removal has to report failure, and update() must
    // fail too instead of bringing the item back.
    EXPECT_FALSE(keychain_->remove(own->reference));
    EXPECT_FALSE(keychain_->update(*own));
}

// Each rule runs twice, and the generator turns the bool into a readable suffix, so a failure
// names the implementation it came from.
INSTANTIATE_TEST_SUITE_P(Keyrings, KeychainContract, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("SecretService") : std::string("Fake");
                         });

// What another program reads from the keyring is what we stored: the
// attributes under their names, the password as the secret.
TEST(SecretServiceKeychain, ItemsReadBackByOutsideTool)
{
    PrivateKeyring keyring(busAddress());
    ASSERT_TRUE(keyring.isRunning()) << keyring.problem().toStdString();
    SecretServiceKeychain keychain;
    const std::optional<KeychainItem> added = keychain.add(ownSite(), "s3cret");
    ASSERT_TRUE(added) << keychain.unavailableReason().toStdString();

    const QList<PrivateKeyring::Item> found = keyring.search({{QStringLiteral("creator"), QStringLiteral("QLb2")}});
    ASSERT_EQ(found.size(), 1);
    const PrivateKeyring::Item& item = found.first();
    // Only the end is compared, so the reference may carry something in front of the item's path.
    EXPECT_TRUE(added->reference.endsWith(item.value(QStringLiteral("path")))) << added->reference.toStdString();
    EXPECT_EQ(item.value(QStringLiteral("label")), QStringLiteral("My site"));
    EXPECT_EQ(item.value(QStringLiteral("secret")), QStringLiteral("s3cret"));
    // Every value is text, the port included. No expected value is empty, so an attribute missing
    // from the item, which value() returns as an empty string, fails the loop below.
    const QMap<QString, QString> expected{
        {QStringLiteral("attribute.server"), QStringLiteral("ftp.example.org")},
        {QStringLiteral("attribute.account"), QStringLiteral("bob")},
        {QStringLiteral("attribute.protocol"), QStringLiteral("ftp ")},
        {QStringLiteral("attribute.authtype"), QStringLiteral("dflt")},
        {QStringLiteral("attribute.port"), QStringLiteral("2121")},
        {QStringLiteral("attribute.path"), QStringLiteral("/www/")},
        {QStringLiteral("attribute.creator"), QStringLiteral("QLb2")},
    };
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(item.value(it.key()), it.value()) << it.key().toStdString();
}

// An item another program stored without our schema is found by its
// protocol, and never deleted.
TEST(SecretServiceKeychain, ForeignItemsAreFoundAndKept)
{
    PrivateKeyring keyring(busAddress());
    ASSERT_TRUE(keyring.isRunning()) << keyring.problem().toStdString();
    // The item has no creator attribute at all, so remove() must refuse a missing creator just as
    // it refuses a different one. Port and path are absent too, and the search must cope with
    // that.
    ASSERT_TRUE(keyring.storeForeign(QStringLiteral("theirs"),
                                     {{QStringLiteral("server"), QStringLiteral("ftp.example.net")},
                                      {QStringLiteral("account"), QStringLiteral("carol")},
                                      {QStringLiteral("protocol"), QStringLiteral("ftpa")}},
                                     "pw"));
    SecretServiceKeychain keychain;
    const QList<KeychainItem> found = keychain.findByProtocol(QStringLiteral("ftpa"));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().server, QStringLiteral("ftp.example.net"));
    EXPECT_EQ(keychain.password(found.first().reference), QByteArray("pw"));
    EXPECT_FALSE(keychain.remove(found.first().reference));
    // Asked of the keyring itself, so the check does not depend on what the keychain reports.
    EXPECT_EQ(keyring.search({{QStringLiteral("account"), QStringLiteral("carol")}}).size(), 1);
}

// Programs call the keyring from worker threads, which run no GLib loop of
// their own. Whatever a call leaves behind is settled before it returns:
// LeakSanitizer judges at exit, and nothing here runs the default context.
TEST(SecretServiceKeychain, CallsFromWorkerThreadsLeaveNothingBehind)
{
    PrivateKeyring keyring(busAddress());
    ASSERT_TRUE(keyring.isRunning()) << keyring.problem().toStdString();
    SecretServiceKeychain keychain;
    // The second round calls the same keychain from a new thread after the first has ended, which
    // would show up state tied to the old thread.
    for (int round = 0; round < 2; ++round) {
        std::optional<QByteArray> readBack;
        bool removed = false;
        std::thread worker([&] {
            const std::optional<KeychainItem> added = keychain.add(ownSite(), "s3cret");
            // An early return leaves readBack empty and removed false, so both expectations after
            // the join fail.
            if (!added)
                return;
            keychain.findByProtocol(QStringLiteral("ftp "));
            readBack = keychain.password(added->reference);
            removed = keychain.remove(added->reference);
        });
        // The worker writes to locals of this loop by reference; joining first makes it sound to
        // read them and keeps them alive long enough.
        worker.join();
        EXPECT_EQ(readBack, QByteArray("s3cret"));
        EXPECT_TRUE(removed);
    }
    EXPECT_TRUE(keyring.search({{QStringLiteral("creator"), QStringLiteral("QLb2")}}).isEmpty());
}

// A session without a Secret Service, and one whose Secret Service has no
// default collection to put new items in (which would take searches and
// drop every item stored): neither counts as a keyring, nothing is stored,
// and the reason can be shown.
TEST(SecretServiceKeychain, UnavailableWithoutAPlaceForPasswords)
{
    const struct {
        const char* session;
        bool service;
        const char* reasonHolds;
    } cases[] = {
        {"no Secret Service", false, ""},
        {"no default collection", true, "no default collection"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.session);
        std::unique_ptr<PrivateKeyring> keyring;
        if (each.service) {
            // The service runs here but has no default collection, so being able to reach it must
            // not be enough for isAvailable().
            keyring = std::make_unique<PrivateKeyring>(busAddress(), PrivateKeyring::DefaultCollection::None);
            ASSERT_TRUE(keyring->isRunning()) << keyring->problem().toStdString();
        }
        SecretServiceKeychain keychain;
        EXPECT_FALSE(keychain.isAvailable());
        EXPECT_FALSE(keychain.unavailableReason().isEmpty());
        EXPECT_TRUE(keychain.unavailableReason().contains(QLatin1String(each.reasonHolds)))
            << keychain.unavailableReason().toStdString();
        // Storing is tried although the keychain has said it is unavailable, because a caller may
        // skip that question; the add must report failure instead of losing the password silently.
        EXPECT_FALSE(keychain.add(ownSite(), "pw"));
        EXPECT_TRUE(keychain.findByProtocol(QStringLiteral("ftp ")).isEmpty());
        if (keyring) {
            // Looks from outside for an item that was stored even though add() returned nothing.
            EXPECT_TRUE(keyring->search({{QStringLiteral("creator"), QStringLiteral("QLb2")}}).isEmpty());
        }
    }
}

}  // namespace
