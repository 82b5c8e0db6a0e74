/*
 * Turns the sync protocol's values into bytes and back. Outgoing messages are framed by
 * frameData(); incoming bytes go through FrameReader::append(), which cuts them into frames that
 * takeFrame() hands out in order of arrival. The remaining functions prepare what is advertised or
 * put into payloads, and word the failures shown to the user.
 */
#include "PhoneSyncProtocol.h"

#include "LocalizedStrings.h"
#include "NetServiceExtras.h"
#include "SafeText.h"
#include "TxtRecord.h"

#include <QUuid>
#include <QtEndian>

namespace PhoneSyncProtocol {

quint32 maximumPayloadLength(quint32 tag)
{
    return tag == LibraryDatabase ? MaximumDatabasePayload : MaximumShortPayload;
}

QByteArray frameData(quint32 tag, const QByteArray& payload)
{
    // Left uninitialised because the two writes below fill all eight bytes. ShowSyncScreen (106)
    // without a payload becomes 00 00 00 6A 00 00 00 00.
    QByteArray frame(HeaderLength, Qt::Uninitialized);
    qToBigEndian<quint32>(tag, frame.data());
    qToBigEndian<quint32>(quint32(payload.size()), frame.data() + 4);
    frame.append(payload);
    return frame;
}

bool FrameReader::append(const QByteArray& bytes)
{
    if (m_failed)
        return false;
    m_buffer.append(bytes);
    while (m_buffer.size() >= HeaderLength) {
        const quint32 tag = qFromBigEndian<quint32>(m_buffer.constData());
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + 4);
        // Checked as soon as the header is there, without waiting for the payload, and the smaller
        // of the two caps wins.
        if (length > std::min(m_limit, maximumPayloadLength(tag))) {
            fail(QStringLiteral("a frame of tag %1 announces %2 bytes").arg(tag).arg(length));
            return false;
        }
        // With a length of 16 and 20 bytes buffered, only 12 belong to the payload, so the header
        // stays in the buffer and is read again on the next append().
        if (m_buffer.size() - HeaderLength < qsizetype(length))
            break;
        // Eight untaken frames are allowed; completing a ninth fails the stream.
        if (m_frames.size() >= MaximumPendingFrames) {
            fail(QStringLiteral("more than %1 frames arrived unread").arg(MaximumPendingFrames));
            return false;
        }
        m_frames.append(Frame{tag, m_buffer.mid(HeaderLength, length)});
        m_buffer.remove(0, HeaderLength + qsizetype(length));
    }
    return true;
}

std::optional<Frame> FrameReader::takeFrame()
{
    if (m_frames.isEmpty())
        return std::nullopt;
    return m_frames.takeFirst();
}

// Frames already complete but not yet taken are discarded too, so takeFrame() gives nothing after
// a failure.
void FrameReader::fail(const QString& why)
{
    m_failed = true;
    m_failure = why;
    m_buffer.clear();
    m_frames.clear();
}

QString libraryServiceName(const QString& libraryUuid, const QString& computerName, const QString& hostName)
{
    QString name = computerName;
    if (name.isEmpty())
        name = hostName;
    if (name.isEmpty())
        name = QULocalizedString("Your Mac");
    // A UUID in its usual 36-character form and the bar use 37 of the 63 octets, which leaves 26
    // for the name, and fewer characters than that when they are not ASCII.
    return NetServiceExtras::stringPossiblyTruncatedTo63OctetsForNetServiceName(libraryUuid + QLatin1Char('|')
                                                                                 + name);
}

QByteArray computerNamePayload(const QString& computerName)
{
    return NetServiceExtras::stringWithEverythingAfterPossesiveTruncated(computerName).toUtf8();
}

QByteArray libraryIdentityPayload(const QString& libraryUuid)
{
    const QUuid uuid(libraryUuid);
    // The null UUID, written as all zeros, is treated like a malformed one.
    return uuid.isNull() ? QByteArray() : uuid.toRfc4122();
}

QByteArray libraryTxtRecord(const QString& libraryUuid)
{
    TxtRecord record;
    record.setValue(LibraryIdTxtKey, libraryUuid.toUtf8());
    record.setValue(VersionTxtKey, QByteArrayLiteral("1"));
    // A record that cannot be encoded comes back empty rather than as an error.
    return record.toData().value_or(QByteArray());
}

std::optional<QString> textPayload(const QByteArray& payload)
{
    return SafeText::strictUtf8(payload);
}

QString failureText(Failure failure, const QString& localizedModel, const QString& phoneName)
{
    const char* text = nullptr;
    switch (failure) {
    case Failure::NoStreams:
        text = "There was a problem contacting the %1 \u2018%2\u2019";
        break;
    case Failure::OutputDidNotOpen:
        text = "There was a hiccup while communicating with the %1 \u2018%2\u2019";
        break;
    case Failure::PasscodeNotSent:
        text = "There was a communications hiccup while sending our passcode to the %1 \u2018%2\u2019";
        break;
    case Failure::InputDidNotOpen:
        text = "The %1 \u2018%2\u2019 is not responding right now.";
        break;
    case Failure::NoReplyToPasscode:
        text = "There was a communications hiccup while authenticating with the %1 \u2018%2\u2019";
        break;
    case Failure::SyncScreenNotSent:
        text = "There was a problem while communicating with the %1 \u2018%2\u2019";
        break;
    case Failure::LibraryNotSent:
        text = "There was a communications hiccup while sending your Library to the %1 \u2018%2\u2019";
        break;
    case Failure::LibraryNotConfirmed:
        text = "Your %1 \u2018%2\u2019 did not confirm that it received your library. Re-sync if it doesn't appear "
               "to have worked.";
        break;
    case Failure::LibraryRefused:
        text = "Your %1 \u2018%2\u2019 reported an communcations error. Please re-sync.";
        break;
    }
    // Both values go into one arg() call, so a phone name that itself contains "%1" is not
    // substituted again.
    return QULocalizedString(text).arg(localizedModel, phoneName);
}

}  // namespace PhoneSyncProtocol
