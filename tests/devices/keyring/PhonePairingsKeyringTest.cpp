// The passcodes in a real keyring (gnome-keyring on the program's private
// bus), read back by secret-tool as another program would.

#include "PhonePairings.h"
#include "PrivateBus.h"
#include "PrivateKeyring.h"
#include "SecretServiceKeychain.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testsupport::PrivateKeyring;

const QString Ann = QStringLiteral("0F1E2D3C-ANN");
const QString Bob = QStringLiteral("4B5A6978-BOB");
const QString Cid = QStringLiteral("8C9DAEBF-CID");

// Phone UUID to passcode, as the keyring holds them.
QVariantMap heldByKeyring(const PrivateKeyring& keyring)
{
    QVariantMap held;
    // Searching by protocol picks out the phone passcodes; the server attribute holds the phone's
    // UUID and the secret its passcode. PhonePairings is not asked, so the result does not depend
    // on what it remembers.
    for (const PrivateKeyring::Item& item : keyring.search({{QStringLiteral("protocol"), PhonePairings::KeychainProtocol}})) {
        EXPECT_EQ(item.value(QStringLiteral("attribute.creator")), QStringLiteral("QLb2"));
        held.insert(item.value(QStringLiteral("attribute.server")), item.value(QStringLiteral("secret")));
    }
    return held;
}

TEST(PhonePairingsInTheKeyring, PreferencesMoveInAndChangesFollow)
{
    PrivateKeyring keyring(testsupport::programBus()->address());
    ASSERT_TRUE(keyring.isRunning()) << keyring.problem().toStdString();
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.plist")));
    // The passcodes are put in the preferences before PhonePairings exists, so that load() finds
    // them there and has something to move.
    defaults.setValue(PhonePairings::PasscodesKey,
                      QVariantMap{{Ann, QStringLiteral("1234")}, {Bob, QStringLiteral("5678")}});
    const auto keychain = std::make_shared<SecretServiceKeychain>();

    auto pairings = std::make_unique<PhonePairings>(&defaults, keychain);
    pairings->load();
    // Being loaded is not enough here: the keyring is read directly next, so the moves into it
    // must have finished too.
    ASSERT_TRUE(testsupport::eventually([&] { return pairings->isLoaded() && pairings->isSettled(); }, 30000));
    EXPECT_EQ(heldByKeyring(keyring), (QVariantMap{{Ann, QStringLiteral("1234")}, {Bob, QStringLiteral("5678")}}));
    EXPECT_FALSE(defaults.hasStoredValue(PhonePairings::PasscodesKey));

    // One addition, one replacement and one removal, made without waiting in between. The leading
    // zeros of "0042" survive only if the passcode is kept as text.
    pairings->setPasscode(Cid, QStringLiteral("0042"));
    pairings->setPasscode(Bob, QStringLiteral("8765"));
    pairings->forget(Ann);
    ASSERT_TRUE(testsupport::eventually([&] { return pairings->isSettled(); }, 30000));
    const QVariantMap expected{{Bob, QStringLiteral("8765")}, {Cid, QStringLiteral("0042")}};
    EXPECT_EQ(heldByKeyring(keyring), expected);
    EXPECT_FALSE(defaults.hasStoredValue(PhonePairings::PasscodesKey));

    // The next start reads them back.
    pairings = std::make_unique<PhonePairings>(&defaults, keychain);
    // The preferences no longer hold the passcodes, so this new object can get them only from the
    // keyring.
    pairings->load();
    ASSERT_TRUE(testsupport::eventually([&] { return pairings->isLoaded(); }, 30000));
    EXPECT_EQ(pairings->passcodes(), expected);
}

}  // namespace
