// A device's sync choice as its pane edits it: read from and stored to the
// phone's pairings and the player's control choice, Apply enabled only
// while the edit differs, and the player's warning above 1000 items.

#include "DeviceSyncSettings.h"
#include "PhonePairings.h"
#include "UserDefaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// Each file of the program keeps its names to itself (they are built as one).
namespace devicesyncsettingstest {

using DiskModePlayers::SyncType;

// Each result is read back through a fresh ofPhone, so the checks see what the pairings hold and
// not the edited object.
TEST(DeviceSyncSettings, PhonesKeepTheirShelfChoiceInThePairings)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.plist")));
    PhonePairings pairings(&defaults);
    pairings.setPasscode(QStringLiteral("p"), QStringLiteral("1234"));
    DeviceSyncSettings settings = DeviceSyncSettings::ofPhone(pairings, QStringLiteral("p"));
    EXPECT_TRUE(settings.enabled);
    EXPECT_TRUE(settings.everything);

    settings.setEverything(false, {});
    settings.shelfIds = {QStringLiteral("s2"), QStringLiteral("s1")};
    settings.storeForPhone(pairings, QStringLiteral("p"));
    const DeviceSyncSettings stored = DeviceSyncSettings::ofPhone(pairings, QStringLiteral("p"));
    EXPECT_FALSE(stored.everything);
    // The list comes back as chosen, s2 before s1: storing neither sorts it nor drops an entry.
    EXPECT_EQ(stored.shelfIds, (QStringList{QStringLiteral("s2"), QStringLiteral("s1")}));

    settings.setEverything(true, {QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")});
    settings.storeForPhone(pairings, QStringLiteral("p"));
    // Everything is stored as no list at all, so the two shelves stored above must be gone, and
    // the three passed to setEverything must not be stored in their place.
    EXPECT_FALSE(pairings.shelfIds(QStringLiteral("p")));
}

TEST(DeviceSyncSettings, PlayersChoice)
{
    struct Case
    {
        DeviceSyncSettings settings;
        SyncType type;
    };
    // The braces hold enabled, everything and the shelf list, in that order. An enabled choice
    // with an empty list comes to Nothing, the same as sync turned off, and a disabled one is
    // Nothing even with everything set.
    const Case cases[] = {
        {{true, true, {}}, SyncType::Everything},
        {{true, false, {QStringLiteral("s1")}}, SyncType::ChosenShelves},
        {{true, false, {}}, SyncType::Nothing},
        {{false, true, {}}, SyncType::Nothing},
    };
    for (const Case& c : cases) {
        const DiskModePlayers::Choice choice = c.settings.playerChoice();
        EXPECT_EQ(choice.type, c.type);
        // The round trip is held to the type alone: two different settings give Nothing, so the
        // fields can't all be recovered from it.
        EXPECT_EQ(DeviceSyncSettings::ofPlayer(choice).playerChoice().type, c.type);
    }
    // A player not linked to the library reads as sync turned off, as there is no choice to show.
    EXPECT_FALSE(DeviceSyncSettings::ofPlayer({SyncType::NotLinked, {}}).enabled);
}

TEST(DeviceSyncSettings, ApplyIsEnabledOnlyWhileTheEditDiffers)
{
    const QStringList ab{QStringLiteral("a"), QStringLiteral("b")};
    const QStringList ba{QStringLiteral("b"), QStringLiteral("a")};
    struct Case
    {
        const char* what;
        DeviceSyncSettings edited;
        DeviceSyncSettings stored;
        bool differs;
    };
    // Only what would take effect counts. With both sides off the rest is ignored, with both on
    // everything the lists are, and two lists are compared as sets: a, b equals b, a, but not a
    // alone.
    const Case cases[] = {
        {"turned off", {false, true, {}}, {true, true, {}}, true},
        {"both off, whatever the lists", {false, false, ab}, {false, true, {}}, false},
        {"everything against a list", {true, true, {}}, {true, false, ab}, true},
        {"both everything", {true, true, ab}, {true, true, {}}, false},
        {"the same shelves in another order", {true, false, ab}, {true, false, ba}, false},
        {"another shelf", {true, false, ab}, {true, false, {QStringLiteral("a")}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.edited.differsFrom(c.stored), c.differs);
    }
    // Turning sync off also drops the chosen shelves and goes back to everything, so an old list
    // can't return when it is turned on again.
    DeviceSyncSettings settings{true, false, ab};
    settings.setEnabled(false);
    EXPECT_TRUE(settings.everything);
    EXPECT_TRUE(settings.shelfIds.isEmpty());
}

TEST(DeviceSyncSettings, PlayerWarningAboveAThousandItems)
{
    // The limit itself is still allowed: 1000 gives no text and 1001 does. With the first argument
    // false even 5000 items give none. The expected text ends in a space, which the comparison
    // includes.
    EXPECT_TRUE(playerItemCountWarning(true, 1000).isEmpty());
    EXPECT_EQ(playerItemCountWarning(true, 1001),
              QStringLiteral("You are attempting to publish 1001 items, but your iPod can only show the first 1000 "));
    EXPECT_TRUE(playerItemCountWarning(false, 5000).isEmpty());
}

}  // namespace devicesyncsettingstest
