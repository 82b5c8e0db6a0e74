// Where the passcodes of paired phones are kept: in the keyring when there
// is one that takes them, moved there from the preferences, and in the
// preferences otherwise; changes reach the keyring in the order they were
// made, and results that come back after their owner is gone are dropped.

#include "GatedKeychain.h"
#include "PhonePairings.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace phonepairingstest {

const QString Ann = QStringLiteral("0F1E2D3C-ANN");
const QString Bob = QStringLiteral("4B5A6978-BOB");

// The passcodes the keyring holds, by phone.
QVariantMap inKeyring(Keychain& keychain)
{
    QVariantMap held;
    for (const KeychainItem& item : keychain.findByProtocol(PhonePairings::KeychainProtocol))
        held.insert(item.server, QString::fromUtf8(keychain.password(item.reference).value_or(QByteArray())));
    return held;
}

// Work queued on the pool is done and its results delivered.
void drain()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

struct Case
{
    const char* name;
    bool keychain;
    bool available;
    bool refuses;
};

class WhereThePasscodesAreKept : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("defaults.plist")));
        defaults->setValue(PhonePairings::PasscodesKey, QVariantMap{{Ann, QStringLiteral("1234")}});
        keychain->inner.setAvailable(GetParam().available);
        keychain->refuseWrites = GetParam().refuses;
    }
    std::unique_ptr<PhonePairings> loadedPairings()
    {
        auto pairings = std::make_unique<PhonePairings>(
            defaults.get(), GetParam().keychain ? keychain : std::shared_ptr<Keychain>());
        pairings->load();
        EXPECT_TRUE(testsupport::eventually([&] { return pairings->isLoaded() && pairings->isSettled(); }));
        return pairings;
    }
    bool keyringKeeps() const { return GetParam().keychain && GetParam().available && !GetParam().refuses; }

    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<GatedKeychain> keychain = std::make_shared<GatedKeychain>();
};

TEST_P(WhereThePasscodesAreKept, InTheKeyringWhenItTakesThemElseInThePreferences)
{
    std::unique_ptr<PhonePairings> pairings = loadedPairings();
    EXPECT_EQ(pairings->passcode(Ann), QStringLiteral("1234"));

    pairings->setPasscode(Bob, QStringLiteral("5678"));
    pairings->setShelfIds(Bob, QStringList{QStringLiteral("x-shelf/1")});
    EXPECT_TRUE(pairings->isPaired(Bob));
    ASSERT_TRUE(testsupport::eventually([&] { return pairings->isSettled(); }));

    const QVariantMap both{{Ann, QStringLiteral("1234")}, {Bob, QStringLiteral("5678")}};
    if (keyringKeeps()) {
        EXPECT_EQ(inKeyring(keychain->inner), both);
        // Moved out of the preferences once the keyring held them.
        EXPECT_FALSE(defaults->hasStoredValue(PhonePairings::PasscodesKey));
    } else {
        EXPECT_TRUE(inKeyring(keychain->inner).isEmpty());
        EXPECT_EQ(defaults->dictionaryForKey(PhonePairings::PasscodesKey), both);
    }
    // The shelves are no secret: always in the preferences.
    EXPECT_TRUE(defaults->dictionaryForKey(PhonePairings::ShelvesKey).contains(Bob));

    pairings->forget(Ann);
    EXPECT_FALSE(pairings->isPaired(Ann));
    ASSERT_TRUE(testsupport::eventually([&] { return pairings->isSettled(); }));
    EXPECT_FALSE(inKeyring(keychain->inner).contains(Ann));
    EXPECT_FALSE(defaults->dictionaryForKey(PhonePairings::PasscodesKey).contains(Ann));

    // What the next start reads.
    pairings.reset();
    EXPECT_EQ(loadedPairings()->passcodes(), (QVariantMap{{Bob, QStringLiteral("5678")}}));
}

INSTANTIATE_TEST_SUITE_P(Stores, WhereThePasscodesAreKept,
                         ::testing::Values(Case{"PreferencesOnly", false, false, false},
                                           Case{"NoKeyring", true, false, false},
                                           Case{"KeyringRefuses", true, true, true},
                                           Case{"Keyring", true, true, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class SlowKeyring : public ::testing::Test
{
protected:
    void SetUp() override
    {
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("defaults.plist")));
        keychain->close();
    }
    void TearDown() override
    {
        keychain->open();
        drain();
    }

    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<GatedKeychain> keychain = std::make_shared<GatedKeychain>();
};

// Changes made while the keyring is still being read are answered at once
// and reach it afterwards, in order: the last word wins.
TEST_F(SlowKeyring, ChangesAreAnsweredAtOnceAndWrittenInOrder)
{
    defaults->setValue(PhonePairings::PasscodesKey, QVariantMap{{Bob, QStringLiteral("5678")}});
    PhonePairings pairings(defaults.get(), keychain);
    pairings.load();
    ASSERT_TRUE(testsupport::eventually([&] { return keychain->waiting() == 1; }));
    EXPECT_FALSE(pairings.isLoaded());

    pairings.setPasscode(Ann, QStringLiteral("1111"));
    pairings.setPasscode(Ann, QStringLiteral("2222"));
    pairings.removePasscode(Bob);
    EXPECT_EQ(pairings.passcodes(), (QVariantMap{{Ann, QStringLiteral("2222")}}));

    keychain->open();
    ASSERT_TRUE(testsupport::eventually([&] { return pairings.isLoaded() && pairings.isSettled(); }));
    EXPECT_EQ(pairings.passcodes(), (QVariantMap{{Ann, QStringLiteral("2222")}}));
    EXPECT_EQ(inKeyring(keychain->inner), (QVariantMap{{Ann, QStringLiteral("2222")}}));
    EXPECT_FALSE(defaults->hasStoredValue(PhonePairings::PasscodesKey));
}

// The owner (a library closing) goes while the keyring is answering: the
// work finishes and its result is dropped.
TEST_F(SlowKeyring, AnOwnerGoneMidCallDropsTheResult)
{
    defaults->setValue(PhonePairings::PasscodesKey, QVariantMap{{Ann, QStringLiteral("1234")}});
    auto pairings = std::make_unique<PhonePairings>(defaults.get(), keychain);
    pairings->load();
    ASSERT_TRUE(testsupport::eventually([&] { return keychain->waiting() == 1; }));
    pairings.reset();

    keychain->open();
    drain();
    // The code reached the keyring; the preferences keep it until a load
    // sees that it is there.
    EXPECT_EQ(inKeyring(keychain->inner), (QVariantMap{{Ann, QStringLiteral("1234")}}));
    EXPECT_EQ(defaults->dictionaryForKey(PhonePairings::PasscodesKey), (QVariantMap{{Ann, QStringLiteral("1234")}}));
}

}  // namespace phonepairingstest
