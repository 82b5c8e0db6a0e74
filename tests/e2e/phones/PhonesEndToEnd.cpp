// A phone as its owner meets it: the real application on host a of the
// kit's two-host link, on an accessible desktop with a keyring of its own;
// the reference phone on host b waiting to pair. The phone is chosen under
// DEVICES, the code it shows is typed into the code view, the keyring holds
// the passcode, two shelves of three are chosen and applied, which delivers
// a database of their items that the phone finds sound, Sync Now delivers
// the same again, and Unpair takes the passcode out of the keyring.

#include "AccessibleDesktop.h"
#include "MainRoad.h"
#include "MdnsNetwork.h"
#include "PhonePairings.h"
#include "PrivateBus.h"
#include "PrivateKeyring.h"
#include "ReferencePhone.h"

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
        QStringList members;
        for (const QString& title : titles) {
            const QStringList found = road.query(QStringLiteral("SELECT t.Z_PK FROM AbstractManagedObject AS t "
                                                                "JOIN Z_PRIMARYKEY AS k ON k.Z_ENT = t.Z_ENT "
                                                                "WHERE k.Z_NAME = 'Medium' AND t.title = '%1'")
                                                     .arg(title));
            ASSERT_EQ(found.size(), 1) << title.toStdString();
            members.append(QStringLiteral("'%1/Medium/p%2'").arg(DocumentPath, found.first()));
        }
        const testsupport::ProcessResult made =
            road.call(DocumentPath, DocumentInterface + QStringLiteral(".Make"),
                      {QStringLiteral("user shelf"), QStringLiteral("/"), QStringLiteral("/"),
                       QStringLiteral("{'name': <%1>}").arg(variantText(name))});
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        const QStringList shelf = objectPaths(made.standardOutput);
        ASSERT_EQ(shelf.size(), 1);
        const testsupport::ProcessResult added = road.call(DocumentPath, DocumentInterface + QStringLiteral(".Add"),
                                                           {u'[' + members.join(u',') + u']', shelf.first()});
        ASSERT_EQ(added.exitCode, 0) << added.standardError.toStdString();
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
    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("select"), QStringLiteral("Devices list"), PhoneName,
                                   QStringLiteral("press-in-window"), QStringLiteral("All shelves"),
                                   QStringLiteral("tick-in-window"), QStringLiteral("Shelves to sync with the phone"),
                                   QStringLiteral("Classics|Favourites"), QStringLiteral("press-in-window"),
                                   QStringLiteral("Apply")}));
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

}  // namespace
