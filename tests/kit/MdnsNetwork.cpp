/*
 * Runs programs on a second host by putting a command prefix from the environment in front of
 * them, and turns the output of avahi-browse into records. inside() has to return true before
 * runOnPeer() or startOnPeer() is called, since both take the first word of the prefix without a
 * check. Lines are split while their escapes are still in place and unescaped afterwards, so an
 * escaped separator stays within its field.
 */
#include "MdnsNetwork.h"

#include <QProcessEnvironment>

namespace mdnsnetwork {

QStringList peerPrefix()
{
    return QProcessEnvironment::systemEnvironment()
        .value(QStringLiteral("QL_MDNS_PEER_EXEC"))
        .split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

namespace {

// Splits an avahi-browse -p line at its unescaped ";".
QList<QByteArray> fields(const QByteArray& line)
{
    // The list begins with one empty field, so last() is valid from the first byte; "a;;b" gives
    // three fields, the middle one empty.
    QList<QByteArray> result{QByteArray()};
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == '\\' && i + 1 < line.size()) {
            result.last().append(c);
            result.last().append(line.at(++i));
        } else if (c == ';') {
            result.append(QByteArray());
        } else {
            result.last().append(c);
        }
    }
    return result;
}

}  // namespace

bool inside(QString* reason)
{
    if (peerPrefix().isEmpty()) {
        *reason = QStringLiteral("not started by tests/kit/mdns/run-in-mdns-network.sh (QL_MDNS_PEER_EXEC unset)");
        return false;
    }
    return true;
}

QString hostAAddress()
{
    return QProcessEnvironment::systemEnvironment().value(QStringLiteral("QL_MDNS_HOST_A_ADDRESS"));
}

QString hostBAddress()
{
    return QProcessEnvironment::systemEnvironment().value(QStringLiteral("QL_MDNS_HOST_B_ADDRESS"));
}

testsupport::ProcessResult runOnPeer(const QString& program, const QStringList& arguments, const QByteArray& input,
                                     int timeoutMs)
{
    QStringList command = peerPrefix();
    const QString first = command.takeFirst();
    // With the prefix "x y", the program "p" and the argument "q", this runs x with the arguments
    // y, p, q.
    return testsupport::run(first, command + QStringList{program} + arguments, input, timeoutMs);
}

std::unique_ptr<QProcess> startOnPeer(const QString& program, const QStringList& arguments)
{
    QStringList command = peerPrefix();
    auto process = std::make_unique<QProcess>();
    process->setProgram(command.takeFirst());
    process->setArguments(command + QStringList{program} + arguments);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // start() does not wait: a caller that must know whether the program runs has to wait for it
    // on the returned process.
    process->start();
    return process;
}

QString zeroconfPeerScript()
{
    return testsupport::sourcePath(QStringLiteral("tests/kit/mdns/zeroconf_peer.py"));
}

QByteArray unescapeAvahiBrowse(const QByteArray& field)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        if (c != '\\' || i + 1 >= field.size()) {
            bytes.append(c);
            continue;
        }
        // mid() gives fewer than three bytes near the end of the field, hence the size check.
        // "\195\164" becomes the bytes C3 A4, which is "ä" in UTF-8.
        const QByteArray digits = field.mid(i + 1, 3);
        bool decimal = digits.size() == 3;
        for (char d : digits)
            decimal = decimal && d >= '0' && d <= '9';
        if (decimal) {
            bytes.append(char(digits.toInt()));
            i += 3;
        } else {
            bytes.append(field.at(++i));
        }
    }
    return bytes;
}

std::vector<AvahiBrowseEntry> resolvedEntries(const QByteArray& avahiBrowseOutput)
{
    std::vector<AvahiBrowseEntry> entries;
    for (const QByteArray& line : avahiBrowseOutput.split('\n')) {
        if (!line.startsWith("=;"))
            continue;
        const QList<QByteArray> parts = fields(line);
        if (parts.size() < 10)
            continue;
        AvahiBrowseEntry entry;
        entry.name = unescapeAvahiBrowse(parts.at(3));
        entry.type = QString::fromUtf8(parts.at(4));
        entry.hostName = QString::fromUtf8(parts.at(6));
        entry.address = QString::fromUtf8(parts.at(7));
        entry.port = quint16(parts.at(8).toUInt());
        // The TXT strings: "a=1" "b=2", quoted, with escapes.
        const QByteArray txt = parts.mid(9).join(';');
        qsizetype at = 0;
        while ((at = txt.indexOf('"', at)) >= 0) {
            // A backslash is stepped over together with the byte after it, so an escaped quote
            // does not end the string.
            qsizetype end = at + 1;
            while (end < txt.size() && txt.at(end) != '"')
                end += txt.at(end) == '\\' ? 2 : 1;
            entry.txtStrings.append(unescapeAvahiBrowse(txt.mid(at + 1, end - at - 1)));
            at = end + 1;
        }
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace mdnsnetwork
