/*
 * Makes the published name from an address part and a first-name part, each found by trying
 * sources in a fixed order until one gives a usable value. The user name is the last resort of
 * both. Nothing is stored, so the name stays the same only as long as these sources do.
 */
#include "SharingServiceName.h"

#include "NetServiceExtras.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace SharingServiceName {

namespace {

QString userName()
{
    // The entry lies in storage that a later getpwuid() may overwrite, so the text is copied into
    // a QString at once.
    if (const passwd* entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

QString gecosFirstWord()
{
    const passwd* entry = ::getpwuid(::getuid());
    if (!entry || !entry->pw_gecos)
        return {};
    // The full name ends at the first comma: "Ada Lovelace,Room 1" gives "Ada Lovelace", and then
    // "Ada".
    const QString fullName = QString::fromLocal8Bit(entry->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
    return fullName.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
}

}  // namespace

QString hardwareAddress(const QString& sysClassNet, const QString& machineIdFile)
{
    const QDir interfaces(sysClassNet);
    // Sorting by name keeps the choice independent of directory order: eth0 is tried before wlan0.
    for (const QString& name : interfaces.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        if (!QFileInfo::exists(interfaces.filePath(name + QStringLiteral("/device"))))
            continue;
        QFile file(interfaces.filePath(name + QStringLiteral("/address")));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QString address = QString::fromLatin1(file.readAll()).trimmed().remove(QLatin1Char(':')).toLower();
        // An address of zeros, or an empty one, tells computers apart no better than none, so the
        // search goes on.
        if (!address.isEmpty() && address.count(QLatin1Char('0')) != address.size())
            return address;
    }
    QFile machineId(machineIdFile);
    if (machineId.open(QIODevice::ReadOnly)) {
        // Trimmed before hashing, so a trailing newline does not alter the digits.
        const QByteArray id = machineId.readAll().trimmed();
        if (!id.isEmpty())
            return QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex().left(12));
    }
    const QByteArray user = userName().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(user, QCryptographicHash::Sha256).toHex().left(8));
}

QString ownerFirstName(const QString& ownCardFirstName)
{
    if (!ownCardFirstName.trimmed().isEmpty())
        return ownCardFirstName.trimmed();
    const QString gecos = gecosFirstWord();
    if (!gecos.isEmpty())
        return gecos;
    return userName();
}

QString serviceName(const QString& hardwareAddress, const QString& firstName)
{
    // Twelve address digits and the @ take 13 of the 63 octets, so a first name longer than 50
    // UTF-8 octets triggers the shortening.
    return NetServiceExtras::stringPossiblyTruncatedTo63OctetsForNetServiceName(hardwareAddress + QLatin1Char('@')
                                                                                + firstName);
}

}  // namespace SharingServiceName
