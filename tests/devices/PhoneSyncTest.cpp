// Pairing, syncing and unpairing as the user does them, with the reference
// phone as the judge: the passcode kept only when the phone accepts it, the
// database the phone receives checked with sqlite3, a cancel or a failed
// build taking the phone's sync screen down, and unpairing forgetting the
// phone whatever it answers.

#include "PhonePairings.h"
#include "PhoneSync.h"
#include "Progress.h"
#include "ReferencePhone.h"
#include "TestImages.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Each file of the program keeps its names to itself (they are built as one).
namespace phonesynctest {

using referencephone::LibraryUuid;
using referencephone::PhoneUuid;

// The phone's UUID comes before the bar and its display name after it; pairings are looked up by
// the first, and messages show the second.
const QString ServiceName = PhoneUuid + QStringLiteral("|Ann");

// The numbers on the shelves are positions in `items`: Classics holds 1 and 2, Emma and Ulysses,
// and Sci-fi holds 0, Dune. Reordering the titles therefore changes what is on the shelves.
PhoneDatabase::Contents twoShelves()
{
    PhoneDatabase::Contents contents;
    for (const char* title : {"Dune", "Emma", "Ulysses"}) {
        PhoneDatabase::Item item;
        item.entityName = QStringLiteral("Book");
        item.attributes = {{QStringLiteral("title"), QString::fromLatin1(title)}};
        // Every book gets a cover, which is why the phone is expected to count three tiny and
        // three large ones.
        item.coverImageData = testsupport::filledPngBytes(90, 120, Qt::blue);
        contents.items.append(item);
    }
    contents.shelves = {{QStringLiteral("YourShelf"), {{QStringLiteral("name"), QStringLiteral("Classics")}}, {1, 2}},
                        {QStringLiteral("SmartShelf"), {{QStringLiteral("name"), QStringLiteral("Sci-fi")}}, {0}}};
    return contents;
}

// The phone is not a member here because its arguments differ from test to test. `sync` is
// declared last, so it is destroyed before the pairings it was given.
class PhoneSyncing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("defaults.plist")));
        pairings = std::make_unique<PhonePairings>(defaults.get());
        sync = std::make_unique<PhoneSync>(*pairings, LibraryUuid, QStringLiteral("Kitchen's iMac"));
    }

    // Runs a sync to its end: its outcome and the text to show.
    std::pair<PhoneSync::Outcome, QString> synced(ReferencePhone& phone,
                                                  std::function<PhoneDatabase::Contents()> gather = twoShelves)
    {
        // The spy must exist before sync() is called, so that an early end is not missed.
        QSignalSpy finished(sync.get(), &PhoneSync::syncFinished);
        sync->sync(ServiceName, phone.endpoint(), std::move(gather));
        EXPECT_TRUE(testsupport::eventually([&] { return !finished.isEmpty(); }, 60000));
        // A sync that never ends is returned as a failure with its own text, since reading the
        // first signal of an empty spy would not be valid.
        if (finished.isEmpty())
            return {PhoneSync::Outcome::Failed, QStringLiteral("no end")};
        return {finished.first().at(1).value<PhoneSync::Outcome>(), finished.first().at(2).toString()};
    }

    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<PhonePairings> pairings;
    std::unique_ptr<PhoneSync> sync;
};

TEST_F(PhoneSyncing, PairingKeepsThePasscodeOnlyWhenThePhoneAcceptsIt)
{
    ReferencePhone phone({QStringLiteral("--code"), QStringLiteral("4821")});
    QString why;
    ASSERT_TRUE(phone.started(&why)) << qPrintable(why);
    // An unrelated pairing lets the whole map be compared after the refusal: the wrong code must
    // add nothing and disturb nothing.
    pairings->setPasscode(QStringLiteral("another-phone"), QStringLiteral("1111"));
    QSignalSpy finished(sync.get(), &PhoneSync::pairingFinished);

    sync->pair(ServiceName, phone.endpoint(), QStringLiteral("4820"));
    ASSERT_TRUE(testsupport::eventually([&] { return !finished.isEmpty(); }, 30000));
    // takeFirst() empties the spy; otherwise the second wait would be satisfied at once by the
    // first attempt's result.
    EXPECT_FALSE(finished.takeFirst().at(1).toBool());
    EXPECT_EQ(pairings->passcodes(), (QVariantMap{{QStringLiteral("another-phone"), QStringLiteral("1111")}}));

    sync->pair(ServiceName, phone.endpoint(), QStringLiteral("4821"));
    ASSERT_TRUE(testsupport::eventually([&] { return !finished.isEmpty(); }, 30000));
    EXPECT_TRUE(finished.takeFirst().at(1).toBool());
    EXPECT_EQ(pairings->passcode(PhoneUuid), QStringLiteral("4821"));
    EXPECT_TRUE(phone.takeEvent(QStringLiteral("paired")));
}

TEST_F(PhoneSyncing, TheChosenShelvesReachThePhone)
{
    // No pairing step runs here: the phone is told at start which library it is paired with, and
    // the passcode is stored directly on this side.
    ReferencePhone phone({QStringLiteral("--paired-with"), LibraryUuid});
    QString why;
    ASSERT_TRUE(phone.started(&why)) << qPrintable(why);
    pairings->setPasscode(PhoneUuid, QStringLiteral("1234"));

    const auto [outcome, error] = synced(phone);
    EXPECT_EQ(outcome, PhoneSync::Outcome::Succeeded) << qPrintable(error);
    EXPECT_TRUE(phone.takeEvent(QStringLiteral("sync-screen")));
    const std::optional<QJsonObject> library = phone.takeEvent(QStringLiteral("library"));
    ASSERT_TRUE(library);
    EXPECT_EQ(library->value(QStringLiteral("integrity")).toString(), QStringLiteral("ok"));
    // Arrays compare in order, so the shelves must arrive in the order twoShelves() lists them.
    EXPECT_EQ(library->value(QStringLiteral("shelves")).toArray(),
              (QJsonArray{QStringLiteral("Classics"), QStringLiteral("Sci-fi")}));
    EXPECT_EQ(library->value(QStringLiteral("tiny_covers")).toInt(), 3);
    EXPECT_EQ(library->value(QStringLiteral("large_covers")).toInt(), 3);
    EXPECT_DOUBLE_EQ(sync->progress()->fractionCompleted(), 1.0);
}

TEST_F(PhoneSyncing, ACancelWhilePackingTakesTheSyncScreenDown)
{
    ReferencePhone phone({QStringLiteral("--paired-with"), LibraryUuid});
    QString why;
    ASSERT_TRUE(phone.started(&why)) << qPrintable(why);
    pairings->setPasscode(PhoneUuid, QStringLiteral("1234"));

    // Cancelling from inside the gather callback puts the cancel at a fixed point of the sync
    // instead of leaving it to timing. The callback still returns full contents, so an empty
    // database cannot be the reason that nothing arrives.
    const auto [outcome, error] = synced(phone, [this] {
        sync->cancel();
        return twoShelves();
    });
    EXPECT_EQ(outcome, PhoneSync::Outcome::Cancelled);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(phone.takeEvent(QStringLiteral("dismissed")));
    // No wait is needed for an event that must not come: the "dismissed" event has already been
    // waited for, and a zero timeout looks at what has been received.
    EXPECT_FALSE(phone.takeEvent(QStringLiteral("library"), 0));
}

TEST_F(PhoneSyncing, APhoneThatRefusesThePasscodeIsMarkedWithoutAMessage)
{
    ReferencePhone phone({QStringLiteral("--paired-with"), LibraryUuid, QStringLiteral("--hostile"), QStringLiteral("deny")});
    QString why;
    ASSERT_TRUE(phone.started(&why)) << qPrintable(why);
    pairings->setPasscode(PhoneUuid, QStringLiteral("1234"));
    QSignalSpy denied(sync.get(), &PhoneSync::passcodeDenied);

    const auto [outcome, error] = synced(phone);
    // A refusal has its own outcome, apart from Failed, and carries no text; the signal checked
    // below is what names the phone.
    EXPECT_EQ(outcome, PhoneSync::Outcome::Denied);
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(denied.size(), 1);
    EXPECT_EQ(denied.first().at(0).toString(), PhoneUuid);
}

TEST_F(PhoneSyncing, AStalledPhoneEndsTheSyncWithItsMessage)
{
    ReferencePhone phone({QStringLiteral("--paired-with"), LibraryUuid, QStringLiteral("--hostile"), QStringLiteral("stall"),
                          QStringLiteral("--stall-seconds"), QStringLiteral("3")});
    QString why;
    ASSERT_TRUE(phone.started(&why)) << qPrintable(why);
    pairings->setPasscode(PhoneUuid, QStringLiteral("1234"));
    PhoneExchange::Limits limits;
    // This limit has to run out before the phone's three-second stall does, so that the sync ends
    // through its own timeout.
    limits.step = 500;
    sync->setLimits(limits);

    const auto [outcome, error] = synced(phone);
    EXPECT_EQ(outcome, PhoneSync::Outcome::Failed);
    // The text names the step that was under way and the phone; both the service name and the
    // endpoint call it Ann.
    EXPECT_EQ(error, QStringLiteral("There was a communications hiccup while authenticating with the iPhone \u2018Ann\u2019"));
}

TEST_F(PhoneSyncing, UnpairingForgetsThePhoneWhateverItAnswers)
{
    for (const bool reachable : {true, false}) {
        SCOPED_TRACE(reachable);
        // A new phone and a new pairing are needed in each pass, since the first pass ends with
        // both sides unpaired.
        ReferencePhone phone({QStringLiteral("--paired-with"), LibraryUuid});
        QString why;
        ASSERT_TRUE(phone.started(&why)) << qPrintable(why);
        pairings->setPasscode(PhoneUuid, QStringLiteral("1234"));
        pairings->setShelfIds(PhoneUuid, QStringList{QStringLiteral("shelf-1")});
        QSignalSpy unpaired(sync.get(), &PhoneSync::unpaired);
        // The default endpoint carries none of this phone's details, although its process is
        // running. That is how the last check can tell that the phone was not told.
        sync->unpair(ServiceName, reachable ? phone.endpoint() : PhoneEndpoint{});
        ASSERT_TRUE(testsupport::eventually([&] { return !unpaired.isEmpty(); }, 30000));
        EXPECT_FALSE(pairings->isPaired(PhoneUuid));
        EXPECT_FALSE(pairings->shelfIds(PhoneUuid));
        // The reachable phone gets time to report the unpairing; for the other, a zero timeout
        // avoids waiting for an event that should not come.
        EXPECT_EQ(bool(phone.takeEvent(QStringLiteral("unpaired"), reachable ? 20000 : 0)), reachable);
    }
}

}  // namespace phonesynctest
