// A phone as its owner meets it: the real application on host a of the
// kit's two-host link, on an accessible desktop with a keyring of its own;
// the reference phone on host b waiting to pair. The phone is chosen under
// DEVICES, the code it shows is typed into the code view, the keyring holds
// the passcode, two shelves of three are chosen and applied, which delivers
// a database of their items that the phone finds sound, Sync Now delivers
// the same again, and Unpair takes the passcode out of the keyring.
//
// A disk-mode music player as its owner meets it: a real FAT volume
// (mkfs.vfat, mounted in user space by fusefat) is plugged in while the
// application runs, shows under DEVICES, and once notes are turned on for
// two shelves it holds one note per item of theirs, named as FAT can store
// them, in a volume fsck finds sound.

#include "AccessibleDesktop.h"
#include "FatVolume.h"
#include "MainRoad.h"
#include "MdnsNetwork.h"
#include "PhonePairings.h"
#include "PlayerNotes.h"
#include "PrivateBus.h"
#include "PrivateKeyring.h"
#include "ReferencePhone.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using namespace e2e;
using referencephone::PhoneUuid;
using testsupport::PrivateKeyring;

const QString PhoneName = QStringLiteral("Ann");
const QString Code = QStringLiteral("4821");

class PhonesEndToEnd : public AccessibleDesktopWithKeyringTest {
protected:
    void SetUp() override
    {
        QString reason;
        ASSERT_TRUE(mdnsnetwork::inside(&reason)) << reason.toStdString();
        ASSERT_NO_FATAL_FAILURE(AccessibleDesktopWithKeyringTest::SetUp());
    }

    // A user shelf of the items with those titles, made over the bus.
    void makeShelf(const QString& name, const QStringList& titles)
    {
        QStringList items;
        for (const QString& title : titles) {
            items.append(road.itemPathTitled(title));
            ASSERT_FALSE(items.last().isEmpty()) << title.toStdString();
        }
        ASSERT_NO_FATAL_FAILURE(road.makeShelf(name, items));
    }

    // The phone received a sound database holding exactly those titles.
    void expectLibrary(ReferencePhone& phone, const QJsonArray& titles)
    {
        const std::optional<QJsonObject> library = phone.takeEvent(QStringLiteral("library"), StepTimeoutMs);
        ASSERT_TRUE(library) << road.standardError().toStdString();
        EXPECT_EQ(library->value(QStringLiteral("integrity")).toString(), QStringLiteral("ok"));
        EXPECT_EQ(library->value(QStringLiteral("foreign_key_faults")).toInt(-1), 0);
        EXPECT_EQ(library->value(QStringLiteral("titles")).toArray(), titles);
    }

    // The passcodes the keyring holds, by phone.
    QMap<QString, QString> passcodesInKeyring() const
    {
        QMap<QString, QString> held;
        for (const PrivateKeyring::Item& item :
             keyring->search({{QStringLiteral("protocol"), PhonePairings::KeychainProtocol}}))
            held.insert(item.value(QStringLiteral("attribute.server")), item.value(QStringLiteral("secret")));
        return held;
    }
};

TEST_F(PhonesEndToEnd, PairSyncAndUnpairAPhoneFromTheWindow)
{
    const QString books = road.temporaryFolder() + QStringLiteral("/books.csv");
    ASSERT_TRUE(testsupport::writeFile(
        books, "Title,Author\nDune,Frank Herbert\nEmma,Jane Austen\nOdes,John Keats\nUlysses,James Joyce\n"));
    ASSERT_NO_FATAL_FAILURE(road.launch());
    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("import"), books}));
    ASSERT_TRUE(road.waitForItemCount(4)) << road.itemCount();
    // Emma on two of the shelves chosen, Ulysses on the one left out.
    ASSERT_NO_FATAL_FAILURE(makeShelf(QStringLiteral("Classics"), {QStringLiteral("Dune"), QStringLiteral("Emma")}));
    ASSERT_NO_FATAL_FAILURE(makeShelf(QStringLiteral("Favourites"), {QStringLiteral("Emma"), QStringLiteral("Odes")}));
    ASSERT_NO_FATAL_FAILURE(makeShelf(QStringLiteral("Left Out"), {QStringLiteral("Ulysses")}));

    QString reason;
    ReferencePhone phone({QStringLiteral("--host"), mdnsnetwork::hostBAddress(), QStringLiteral("--uuid"), PhoneUuid,
                          QStringLiteral("--code"), Code, QStringLiteral("--advertise"), PhoneName},
                         mdnsnetwork::peerPrefix());
    ASSERT_TRUE(phone.started(&reason)) << reason.toStdString();

    // Waiting to pair: chosen, it shows the code view, which takes the code
    // the phone shows.
    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("select"), QStringLiteral("Devices list"), PhoneName,
                                   QStringLiteral("keys"), QStringLiteral("Code"), Code}));
    const std::optional<QJsonObject> paired = phone.takeEvent(QStringLiteral("paired"), StepTimeoutMs);
    ASSERT_TRUE(paired) << road.standardError().toStdString();
    EXPECT_EQ(paired->value(QStringLiteral("code")).toString(), Code);
    ASSERT_TRUE(testsupport::eventually([&] { return passcodesInKeyring().value(PhoneUuid) == Code; }, StepTimeoutMs));
    EXPECT_FALSE(QString::fromUtf8(testsupport::readFile(road.preferencesPath())).contains(Code));

    // Paired, it is listed again under the paired service. Two shelves
    // chosen and applied are synced at once; Sync Now sends them again.
    ASSERT_NO_FATAL_FAILURE(
        drive({QStringLiteral("select"), QStringLiteral("Devices list"), PhoneName, QStringLiteral("press-in-window"),
               QStringLiteral("All shelves"), QStringLiteral("tick-in-window"),
               QStringLiteral("Shelves to sync with the phone"), QStringLiteral("Classics|Favourites"),
               QStringLiteral("press-in-window"), QStringLiteral("Apply")}));
    const QJsonArray chosenTitles{QStringLiteral("Dune"), QStringLiteral("Emma"), QStringLiteral("Odes")};
    ASSERT_NO_FATAL_FAILURE(expectLibrary(phone, chosenTitles));
    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("press-in-window"), QStringLiteral("Sync Now")}));
    ASSERT_NO_FATAL_FAILURE(expectLibrary(phone, chosenTitles));

    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("press-in-window"), QStringLiteral("Unpair")}));
    EXPECT_TRUE(phone.takeEvent(QStringLiteral("unpaired"), StepTimeoutMs));
    EXPECT_TRUE(testsupport::eventually([&] { return passcodesInKeyring().isEmpty(); }, StepTimeoutMs))
        << passcodesInKeyring().size();
    ASSERT_NO_FATAL_FAILURE(quit());
}

TEST_F(PhonesEndToEnd, APlayerPluggedInGetsTheNotesOfTheTwoShelvesChosen)
{
    // The player's disk mode is on before it is plugged in: the
    // application judges a volume when it is mounted.
    FatVolume player(QStringLiteral("PLAYER"));
    QString why;
    ASSERT_TRUE(player.mounted(&why)) << why.toStdString();
    ASSERT_TRUE(QDir().mkpath(player.mountPoint() + QStringLiteral("/iPod_Control")));
    ASSERT_TRUE(testsupport::writeFile(player.mountPoint() + QStringLiteral("/iPod_Control/iPodPrefs"),
                                       QByteArray("dopi\0\0\0\0\0\1", 10)));
    ASSERT_TRUE(player.unmount());

    const QString books = road.temporaryFolder() + QStringLiteral("/books.csv");
    ASSERT_TRUE(testsupport::writeFile(books,
                                       "Title,Author\nDune,Frank Herbert\nEmma,Jane Austen\n"
                                       "\"Red:Blue- Green\",Ann Other\nUlysses,James Joyce\n"));
    ASSERT_NO_FATAL_FAILURE(road.launch());
    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("import"), books}));
    ASSERT_TRUE(road.waitForItemCount(4)) << road.itemCount();
    // Emma on both shelves chosen: her second note links to the first.
    ASSERT_NO_FATAL_FAILURE(makeShelf(QStringLiteral("Classics"), {QStringLiteral("Dune"), QStringLiteral("Emma")}));
    ASSERT_NO_FATAL_FAILURE(
        makeShelf(QStringLiteral("Colours: Old"), {QStringLiteral("Emma"), QStringLiteral("Red:Blue- Green")}));
    ASSERT_NO_FATAL_FAILURE(makeShelf(QStringLiteral("Left Out"), {QStringLiteral("Ulysses")}));

    ASSERT_TRUE(player.mount()) << (player.mounted(&why), why.toStdString());
    ASSERT_NO_FATAL_FAILURE(
        drive({QStringLiteral("select"), QStringLiteral("Devices list"), QStringLiteral("PLAYER"),
               QStringLiteral("press-in-window"), QStringLiteral("Put notes on the player"),
               QStringLiteral("press-in-window"), QStringLiteral("All shelves"), QStringLiteral("tick-in-window"),
               QStringLiteral("Shelves to put on the player"), QStringLiteral("Classics|Colours: Old"),
               QStringLiteral("press-in-window"), QStringLiteral("Apply")}));
    const QString notes =
        player.mountPoint() + u'/' + PlayerNotes::NotesFolderName + u'/' + PlayerNotes::LibraryFolderName + u'/';
    ASSERT_TRUE(testsupport::eventually(
        [&] { return QFileInfo::exists(notes + QStringLiteral("Colours- Old/Red-Blue- Green")); }, StepTimeoutMs))
        << road.standardError().toStdString();
    ASSERT_NO_FATAL_FAILURE(quit());

    // Read from the image itself, by FAT's own tools.
    ASSERT_TRUE(player.unmount());
    const QString folder = QStringLiteral("::/Notes/Quindle Library");
    EXPECT_EQ(player.files(folder).join(u'|').toStdString(),
              "Classics/Dune|Classics/Emma|Colours- Old/Emma.link|Colours- Old/Red-Blue- Green");
    EXPECT_TRUE(player.contents(folder + QStringLiteral("/Colours- Old/Red-Blue- Green"))
                    .contains("<TITLE>Red:Blue- Green</TITLE>"));
    EXPECT_TRUE(player.contents(folder + QStringLiteral("/Colours- Old/Emma.link"))
                    .contains("<a href=\"/Quindle Library/Classics/Emma\">"));
    EXPECT_TRUE(player.contents(folder + QStringLiteral("/Classics/Dune")).contains("Frank Herbert"));
    QString report;
    EXPECT_TRUE(player.sound(&report)) << report.toStdString();
}

}  // namespace
