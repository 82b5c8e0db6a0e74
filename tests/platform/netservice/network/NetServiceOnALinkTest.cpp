// The Avahi backend against DNS-SD software written by others, across a
// real (private) link: what we publish on host a is judged on host b by
// avahi-browse and python3-zeroconf, and what zeroconf publishes on host b
// is found, resolved and followed by our browser on host a.

#include "MdnsNetwork.h"
#include "NetService.h"
#include "NetServiceExtras.h"
#include "TxtRecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtEndian>
#include <gtest/gtest.h>

using testsupport::eventually;

namespace {

// Kept without the trailing dot, which is how avahi-browse and zeroconf take it and how results
// are compared; the calls to our backend append the dot themselves.
const QString kType = QStringLiteral("_library._tcp");

class NetServiceOnALink : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can take both hosts
    // for granted.
    void SetUp() override
    {
        QString reason;
        // Never skipped: a machine that cannot make the link fails here.
        ASSERT_TRUE(mdnsnetwork::inside(&reason)) << reason.toStdString();
    }
};

// Most significant byte first, whatever the machine's own order. 787500000.5 becomes 41 C7 78 25
// F0 40 00 00, which has the zeros and high bytes that the stamp below needs.
QByteArray bigEndianDouble(double value)
{
    QByteArray bytes(8, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

TEST_F(NetServiceOnALink, PublishedNamesAndBinaryTxtValuesReachAvahiBrowseAndZeroconf)
{
    const QString smiley = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QStringList names{
        NetServiceExtras::stringPossiblyTruncatedTo63OctetsForNetServiceName(QStringLiteral("001122aabbcc@MaRiE")),
        NetServiceExtras::stringPossiblyTruncatedTo63OctetsForNetServiceName(
            QStringLiteral("001122aabbcc@Anne\u2019s Library")),
        NetServiceExtras::stringPossiblyTruncatedTo63OctetsForNetServiceName(
            QStringLiteral("001122aabbcc@") + QString(60, QLatin1Char('W'))),
        NetServiceExtras::stringPossiblyTruncatedTo63OctetsForNetServiceName(
            QStringLiteral("C0FFEE-UUID|Dr. Bob ") + smiley),
    };
    // The curly possessive and all after it are cut. The third name has 13 + 60 = 73 bytes, so it
    // keeps 42 of its W's, 55 bytes in all, and gains the ellipsis. The fourth is short enough to
    // keep its bar, dot, spaces and emoji, which the DNS-SD tools must then hand back unchanged.
    ASSERT_EQ(names.at(1), QStringLiteral("001122aabbcc@Anne"));
    ASSERT_TRUE(names.at(2).endsWith(QChar(0x2026)));

    TxtRecord txt;
    txt.setValue("QUBonjourSharingVersionTXTRecordAttributeName", QByteArray("\x00\x01", 2));
    // A stamp whose bytes hold zeros and high bytes.
    const QByteArray stamp = bigEndianDouble(787'500'000.5);
    txt.setValue("QUBonjourSharingLastUpdatedTXTRecordAttributeName", stamp);
    // Both entries are far below the 255 bytes one string can hold (the longer has 49 + 1 + 8 =
    // 58), so there is a value to take out.
    const QByteArray txtData = *txt.toData();

    // Owns the publications: each service stays announced only as long as its entry lives, which
    // the clear() at the end makes use of.
    std::vector<std::unique_ptr<NetServicePublication>> publications;
    int registered = 0;
    quint16 port = 40001;
    for (const QString& name : names) {
        // Ports count up from 40001 in the order of the names, so the index of a name gives its
        // port again when the results are checked.
        publications.push_back(NetServiceBackend::shared().publish(name, kType + QLatin1Char('.'), port++, txtData));
        QObject::connect(publications.back().get(), &NetServicePublication::registered, [&registered] { ++registered; });
        QObject::connect(publications.back().get(), &NetServicePublication::failed, [](const QString& reason) {
            ADD_FAILURE() << "publication failed: " << reason.toStdString();
        });
    }
    // Browsing before all the names are registered could miss some of them.
    ASSERT_TRUE(eventually([&] { return registered == int(names.size()); }, 20000));
    for (std::size_t i = 0; i < publications.size(); ++i)
        EXPECT_EQ(publications[i]->registeredName(), names.at(qsizetype(i)));

    // The options make avahi-browse resolve what it finds (r), print it in parsable form (p) and
    // exit once it has listed what is there (t). Without the last one the call would run into its
    // time limit.
    const testsupport::ProcessResult browsed =
        mdnsnetwork::runOnPeer(QStringLiteral("avahi-browse"), {QStringLiteral("-rpt"), kType}, {}, 30000);
    ASSERT_EQ(browsed.exitCode, 0) << browsed.standardError.toStdString();
    const auto entries = mdnsnetwork::resolvedEntries(browsed.standardOutput);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray name = names.at(i).toUtf8();
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const mdnsnetwork::AvahiBrowseEntry& e) { return e.name == name; });
        // Has to be fatal, since found is dereferenced right below.
        ASSERT_NE(found, entries.end()) << "avahi-browse did not list " << name.toStdString() << "\n"
                                        << browsed.standardOutput.toStdString();
        EXPECT_EQ(found->type, kType);
        EXPECT_EQ(found->port, 40001 + i);
        EXPECT_EQ(found->address, mdnsnetwork::hostAAddress());
        // The tool's strings are compared as raw bytes, key and equals sign included, so a value
        // cut at its zero byte would not match.
        EXPECT_TRUE(found->txtStrings.contains(
            QByteArray("QUBonjourSharingVersionTXTRecordAttributeName=") + QByteArray("\x00\x01", 2)));
        EXPECT_TRUE(found->txtStrings.contains(QByteArray("QUBonjourSharingLastUpdatedTXTRecordAttributeName=") + stamp));
    }

    const testsupport::ProcessResult zeroconf = mdnsnetwork::runOnPeer(
        testsupport::debianPython(), {mdnsnetwork::zeroconfPeerScript(), QStringLiteral("browse"), kType, QStringLiteral("3")},
        {}, 60000);
    ASSERT_EQ(zeroconf.exitCode, 0) << zeroconf.standardError.toStdString();
    // The script prints one JSON object a line. The empty piece after the last newline parses to
    // an empty object and is skipped; if a name is printed twice, the later line replaces the
    // earlier.
    QHash<QString, QJsonObject> seen;
    for (const QByteArray& line : zeroconf.standardOutput.split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (!object.isEmpty())
            seen.insert(object.value(QStringLiteral("name")).toString(), object);
    }
    for (const QString& name : names) {
        ASSERT_TRUE(seen.contains(name)) << "zeroconf did not see " << name.toStdString() << "\n"
                                         << zeroconf.standardOutput.toStdString();
        const QJsonObject values = seen.value(name).value(QStringLiteral("txt")).toObject();
        // The script gives values as hex text, because JSON strings cannot carry arbitrary bytes:
        // 00 01 arrives as 0001.
        EXPECT_EQ(values.value(QStringLiteral("QUBonjourSharingVersionTXTRecordAttributeName")).toString(),
                  QStringLiteral("0001"));
        EXPECT_EQ(values.value(QStringLiteral("QUBonjourSharingLastUpdatedTXTRecordAttributeName")).toString(),
                  QString::fromLatin1(stamp.toHex()));
    }

    // Withdrawn when the publication goes.
    publications.clear();
    // The withdrawal takes time to cross the link, so host b is asked again until it lists nothing
    // of this type.
    EXPECT_TRUE(eventually(
        [&] {
            const auto after = mdnsnetwork::runOnPeer(QStringLiteral("avahi-browse"), {QStringLiteral("-rpt"), kType}, {}, 30000);
            return mdnsnetwork::resolvedEntries(after.standardOutput).empty();
        },
        20000));
}

TEST_F(NetServiceOnALink, BrowserFindsResolvesAndFollowsAZeroconfPeer)
{
    // The peer publishes this name as it stands, without our shortening, so the possessive must
    // survive here. With 28 UTF-8 bytes it fits a DNS label.
    const QString peerName = QStringLiteral("C0FFEE|Peer\u2019s Library ") + QString::fromUtf8("\xF0\x9F\x98\x80");
    // The values are passed as hex; the resolved record further down must hold the bytes
    // themselves.
    std::unique_ptr<QProcess> peer = mdnsnetwork::startOnPeer(
        testsupport::debianPython(),
        {mdnsnetwork::zeroconfPeerScript(), QStringLiteral("publish"), kType, peerName, QStringLiteral("7777"),
         QStringLiteral("version=0001"), QStringLiteral("stamp=00ff00")});
    ASSERT_TRUE(peer->waitForStarted(10000));

    std::unique_ptr<NetServiceBrowser> browser = NetServiceBackend::shared().browse(kType + QLatin1Char('.'));
    QList<NetServiceInstance> found;
    QList<NetServiceInstance> removed;
    QObject::connect(browser.get(), &NetServiceBrowser::serviceFound,
                     [&found](const NetServiceInstance& instance) { found.append(instance); });
    QObject::connect(browser.get(), &NetServiceBrowser::serviceRemoved,
                     [&removed](const NetServiceInstance& instance) { removed.append(instance); });
    ASSERT_TRUE(eventually([&] { return !found.isEmpty(); }, 20000)) << "our browser did not see the zeroconf peer";
    // A second report of the same peer, or any other service of this type on the link, fails here.
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().name, peerName);
    EXPECT_EQ(found.first().type, kType);

    std::unique_ptr<NetServiceResolver> resolver = NetServiceBackend::shared().resolve(found.first(), 15000);
    QSignalSpy resolved(resolver.get(), &NetServiceResolver::resolved);
    ASSERT_TRUE(eventually([&] { return !resolved.isEmpty(); }, 20000));
    // The argument of the first emission, unpacked from the variant in which the spy stores it.
    const auto service = resolved.first().first().value<ResolvedNetService>();
    EXPECT_EQ(service.port, 7777);
    ASSERT_FALSE(service.addresses.isEmpty());
    // Must be host b's address on the private link, not one of host a's own.
    EXPECT_EQ(service.addresses.first().toString(), mdnsnetwork::hostBAddress());
    const std::optional<TxtRecord> txt = TxtRecord::fromData(service.txtRecord);
    ASSERT_TRUE(txt.has_value());
    EXPECT_EQ(txt->value("version"), QByteArray("\x00\x01", 2));
    // Zero bytes at both ends and a high byte between them show that the value is neither cut nor
    // taken for text.
    EXPECT_EQ(txt->value("stamp"), QByteArray("\x00\xff\x00", 3));

    std::unique_ptr<NetServiceTxtMonitor> monitor = NetServiceBackend::shared().monitorTxtRecord(found.first());
    QList<QByteArray> records;
    QObject::connect(monitor.get(), &NetServiceTxtMonitor::txtRecordChanged,
                     [&records](const QByteArray& record) { records.append(record); });
    // A line on the peer's standard input makes it change the record it is already publishing.
    peer->write("txt version=0001 stamp=0102030405060708\n");
    ASSERT_TRUE(eventually(
        [&] {
            // Looks at the newest record only, since an earlier one may still carry the old stamp.
            // The emptiness test must come first, because last() needs an element.
            return !records.isEmpty()
                   && TxtRecord::fromData(records.last())->value("stamp") == QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08");
        },
        20000));

    // The end of its input is the peer's cue to withdraw the service and exit. Killing it would
    // send no goodbye, and the service would linger until its records expired.
    peer->closeWriteChannel();
    ASSERT_TRUE(peer->waitForFinished(20000));
    EXPECT_TRUE(eventually([&] { return !removed.isEmpty(); }, 20000)) << "the peer's withdrawal was not seen";
}

}  // namespace
