// Phones across a real (private) link, as a user meets them: the reference
// phone on host b advertises itself with zeroconf, our browser on host a
// (Avahi) finds it waiting to pair, pairing makes it advertise the paired
// service, a sync delivers a sound database, a spoofed "forgot you" is
// ignored while it still advertises its pairing, and unpairing sends it
// back to waiting.

#include "MdnsNetwork.h"
#include "PhoneBrowser.h"
#include "PhonePairings.h"
#include "PhoneSync.h"
#include "PhoneSyncProtocol.h"
#include "PhoneSyncServer.h"
#include "ReferencePhone.h"
#include "UserDefaults.h"

#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using referencephone::LibraryUuid;
using referencephone::PhoneUuid;
using testsupport::eventually;

namespace {

// Finds the reference phone in the browser's list by kind and UUID, and only once it is resolved.
// It returns a copy, so the caller keeps the endpoint while later waits let the list change.
std::optional<PhoneBrowser::Phone> resolvedPhone(const PhoneBrowser& browser, PhoneBrowser::Kind kind)
{
    for (const PhoneBrowser::Phone& phone : browser.phones())
        if (phone.kind == kind && phone.uuid == PhoneUuid && phone.resolved)
            return phone;
    return std::nullopt;
}

}  // namespace

TEST(PhonesAcrossHosts, PairSyncAndUnpairAPhoneFoundOnTheNetwork)
{
    QString reason;
    // Outside the private network the test fails here with the reason; it does not skip.
    ASSERT_TRUE(mdnsnetwork::inside(&reason)) << reason.toStdString();
    QTemporaryDir folder;
    // Declared before the pairings and the browser, which keep using it, so it is destroyed after
    // them.
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.plist")));
    PhonePairings pairings(&defaults);
    PhoneBrowser browser(pairings, &defaults);
    browser.start();
    PhoneSyncServer server(pairings);
    // This ties the server to the browser: a "forgot you" is judged by whether the phone still
    // advertises its pairing. The browser is captured by reference and, being declared earlier,
    // outlives the server.
    server.setPairedPhoneAdvertised([&browser](const QString& uuid) { return browser.advertisesPaired(uuid); });
    ASSERT_TRUE(server.start(PhoneSyncProtocol::libraryServiceName(LibraryUuid, QStringLiteral("Den"), {}), LibraryUuid));

    // The command words that run the phone on the peer. Skipping empty parts makes an unset
    // variable an empty list instead of one empty word.
    const QStringList onPeer = QProcessEnvironment::systemEnvironment()
                                   .value(QStringLiteral("QL_MDNS_PEER_EXEC"))
                                   .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The code 4821 has to match the one given to pair() below.
    ReferencePhone phone({QStringLiteral("--host"), mdnsnetwork::hostBAddress(), QStringLiteral("--uuid"), PhoneUuid,
                          QStringLiteral("--code"), QStringLiteral("4821"), QStringLiteral("--advertise"),
                          QStringLiteral("Ann")},
                         onPeer);
    ASSERT_TRUE(phone.started(&reason)) << qPrintable(reason);

    ASSERT_TRUE(eventually([&] { return resolvedPhone(browser, PhoneBrowser::Kind::Pairing).has_value(); }, 60000));
    const PhoneBrowser::Phone waiting = *resolvedPhone(browser, PhoneBrowser::Kind::Pairing);
    EXPECT_EQ(waiting.name, QStringLiteral("Ann"));
    EXPECT_EQ(waiting.localizedModel, QStringLiteral("iPhone"));
    // An assertion, since pairing uses this endpoint next and must go across the link to host b.
    ASSERT_TRUE(waiting.endpoint.addresses.contains(QHostAddress(mdnsnetwork::hostBAddress())));

    PhoneSync sync(pairings, LibraryUuid, QStringLiteral("Den"));
    // Each spy is set up before the request it watches, so an early signal is not missed.
    QSignalSpy paired(&sync, &PhoneSync::pairingFinished);
    sync.pair(waiting.instance.name, waiting.endpoint, QStringLiteral("4821"));
    ASSERT_TRUE(eventually([&] { return !paired.isEmpty(); }, 30000));
    ASSERT_TRUE(paired.first().at(1).toBool());
    // Sync and unpair use the newly found paired entry, not the one seen while the phone was
    // waiting.
    ASSERT_TRUE(eventually([&] { return resolvedPhone(browser, PhoneBrowser::Kind::Paired).has_value(); }, 60000));
    const PhoneBrowser::Phone known = *resolvedPhone(browser, PhoneBrowser::Kind::Paired);

    QSignalSpy synced(&sync, &PhoneSync::syncFinished);
    sync.sync(known.instance.name, known.endpoint, [] {
        PhoneDatabase::Contents contents;
        PhoneDatabase::Item item;
        item.entityName = QStringLiteral("Book");
        item.attributes = {{QStringLiteral("title"), QStringLiteral("Dune")}};
        contents.items = {item};
        contents.shelves = {{QStringLiteral("YourShelf"), {{QStringLiteral("name"), QStringLiteral("Sci-fi")}}, {0}}};
        return contents;
    });
    ASSERT_TRUE(eventually([&] { return !synced.isEmpty(); }, 60000));
    EXPECT_EQ(synced.first().at(1).value<PhoneSync::Outcome>(), PhoneSync::Outcome::Succeeded)
        << qPrintable(synced.first().at(2).toString());
    // The phone's own report on the database it received, so the check covers what arrived and not
    // just what was sent.
    const std::optional<QJsonObject> library = phone.takeEvent(QStringLiteral("library"));
    ASSERT_TRUE(library);
    EXPECT_EQ(library->value(QStringLiteral("integrity")).toString(), QStringLiteral("ok"));

    // Someone sends "forgot you" for a phone that still advertises its pairing.
    QSignalSpy ignored(&server, &PhoneSyncServer::requestIgnored);
    phone.command(QStringLiteral("forget %1 %2 %3").arg(mdnsnetwork::hostAAddress()).arg(server.port()).arg(PhoneUuid));
    // Waiting for the signal comes first: the phone would also still be paired if the request had
    // simply not arrived yet.
    ASSERT_TRUE(eventually([&] { return !ignored.isEmpty(); }, 30000));
    EXPECT_TRUE(pairings.isPaired(PhoneUuid));

    QSignalSpy unpaired(&sync, &PhoneSync::unpaired);
    sync.unpair(known.instance.name, known.endpoint);
    ASSERT_TRUE(eventually([&] { return !unpaired.isEmpty(); }, 30000));
    // Both ends are checked: the phone reports that it was told, and the pairing is gone here.
    EXPECT_TRUE(phone.takeEvent(QStringLiteral("unpaired")));
    EXPECT_FALSE(pairings.isPaired(PhoneUuid));
    // Back to waiting for a pairing, and no longer listed as paired here.
    EXPECT_TRUE(eventually([&] {
        // Both halves must hold in the same poll, since the phone's appearance as waiting and the
        // end of its paired advertisement may be noticed at different moments.
        return resolvedPhone(browser, PhoneBrowser::Kind::Pairing).has_value()
               && !browser.advertisesPaired(PhoneUuid);
    }, 60000));
}
