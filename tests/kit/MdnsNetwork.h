#pragma once

#include "TestSupport.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The private two-host link that mdns/run-in-mdns-network.sh makes around a
// test program: the program is host a, with its own avahi-daemon on its own
// system bus; host b is a peer whose programs (avahi-browse, the zeroconf
// peer) judge what host a publishes and publish what host a should find.
namespace mdnsnetwork {

// Whether this program runs inside that link; otherwise why not.
bool inside(QString* reason);

QString hostAAddress();
QString hostBAddress();

// The command words that run a program on host b, with host b's system bus.
QStringList peerPrefix();

// Runs a program on host b and waits for it.
testsupport::ProcessResult runOnPeer(const QString& program, const QStringList& arguments,
                                     const QByteArray& input = {}, int timeoutMs = 60000);
// Starts a program on host b; it ends with the returned process.
std::unique_ptr<QProcess> startOnPeer(const QString& program, const QStringList& arguments);

// The zeroconf peer (mdns/zeroconf_peer.py) run by Debian's python3.
QString zeroconfPeerScript();

// One resolved line of `avahi-browse -rpt`, its escapes (\DDD decimal
// bytes, \c) undone.
struct AvahiBrowseEntry
{
    QByteArray name;
    QString type;
    QString hostName;
    QString address;
    quint16 port = 0;
    QList<QByteArray> txtStrings;  // each "key=value", bytes as sent
};
std::vector<AvahiBrowseEntry> resolvedEntries(const QByteArray& avahiBrowseOutput);
QByteArray unescapeAvahiBrowse(const QByteArray& field);

}  // namespace mdnsnetwork
