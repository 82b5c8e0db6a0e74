#pragma once

#include <QDBusConnection>
#include <QString>

// The name this computer goes by on the local network, for the library's
// phone service and the name a phone shows: the pretty host name that
// systemd's hostnamed keeps (org.freedesktop.hostname1 on the system bus),
// else the host name; the caller falls back further when both are empty.
namespace ComputerName {

// Asks `systemBus`, waiting at most 2 s for hostnamed: call it off the GUI
// thread.
QString prettyHostName(const QDBusConnection& systemBus);
QString hostName();
// The pretty name, else the host name.
QString current(const QDBusConnection& systemBus = QDBusConnection::systemBus());

}  // namespace ComputerName
