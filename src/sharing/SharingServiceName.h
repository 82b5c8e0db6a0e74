#pragma once

#include <QString>

// The name the owner's library is published under: "<hardware address>@<first
// name>", shortened by the service-name rule. It stays the same for one
// computer and user from run to run, since browsers compare whole names
// (and ignore their own).
namespace SharingServiceName {

// The MAC address, without colons, of the first physical network
// interface by name (one with a device under /sys/class/net); else 12 hex
// digits of a hash of /etc/machine-id; else 8 of a hash of the user name.
// `sysClassNet` and `machineIdFile` are for tests.
QString hardwareAddress(const QString& sysClassNet = QStringLiteral("/sys/class/net"),
                        const QString& machineIdFile = QStringLiteral("/etc/machine-id"));

// The owner's first name: the address book's own card's, else the first
// word of the account's full name (GECOS), else the user name.
QString ownerFirstName(const QString& ownCardFirstName);

QString serviceName(const QString& hardwareAddress, const QString& firstName);

}  // namespace SharingServiceName
