#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What crosses the wire between the library and the companion phone
// application: service types, TXT keys, message tags and the frame (a
// 4-byte big-endian tag, a 4-byte big-endian payload length, the payload).
// Pure data in and out; the connections that carry it are PhoneConnection
// and PhoneSyncServer.
namespace PhoneSyncProtocol {

// The library's service (the phones connect to it), a phone waiting to be
// paired, and a phone that has been paired. Browsed and accepted only in
// the "local" domain.
inline const QString LibraryServiceType = QStringLiteral("_qulibrary2._tcp.");
inline const QString PairingPhoneServiceType = QStringLiteral("_qulibrary2iPC._tcp.");
inline const QString PairedPhoneServiceType = QStringLiteral("_qulibrary2iP._tcp.");
inline const QString BrowsingDomain = QStringLiteral("local");

// TXT keys: the library's, then the phone's.
inline const QByteArray LibraryIdTxtKey = QByteArrayLiteral("oid");
inline const QByteArray VersionTxtKey = QByteArrayLiteral("version");
inline const QByteArray ModelTxtKey = QByteArrayLiteral("model");
inline const QByteArray LocalizedModelTxtKey = QByteArrayLiteral("lModel");
inline const QByteArray SizeTxtKey = QByteArrayLiteral("size");
inline const QByteArray FreeTxtKey = QByteArrayLiteral("free");

enum Tag : quint32 {
    LibraryIdentity = 100,   // library to phone: the library's UUID, 16 raw bytes
    LibraryDisplayName = 101,  // library to phone: the computer's name (pairing only)
    Passcode = 102,          // library to phone: four digits, UTF-8
    PasscodeAccepted = 103,  // phone to library
    PasscodeAcceptedForSyncScreenOnly = 104,
    ShowSyncScreen = 106,    // library to phone, empty
    DismissSyncScreen = 107,  // library to phone, empty
    LibraryDatabase = 108,   // library to phone: the gzip-compressed database
    LibraryReceived = 109,   // phone to library
    Unpair = 111,            // library to phone, empty
    SyncRequest = 112,       // phone to the library's server: the phone's service name
    PhoneForgotLibrary = 113,  // phone to the library's server: the phone's UUID string
};

// What a failed read gives in place of a tag: a caller waiting for a reply
// starts from it, so that nothing read looks like a real tag.
inline constexpr quint32 NoTag = 0x7FFFFFFF;

inline constexpr int HeaderLength = 8;
// A request to the library's server, and every acknowledgement a phone
// sends, is short: a service name or a UUID at most.
inline constexpr quint32 MaximumShortPayload = 1024;
// The compressed library database: far above any real collection, far
// below what would hurt to hold.
inline constexpr quint32 MaximumDatabasePayload = 512u * 1024 * 1024;

// The most a reader accepts in a frame of `tag`; a frame announcing more is
// refused before any of its payload is held.
quint32 maximumPayloadLength(quint32 tag);

struct Frame
{
    quint32 tag = NoTag;
    QByteArray payload;
};

QByteArray frameData(quint32 tag, const QByteArray& payload = {});

// Reads frames out of bytes as they arrive. A frame whose header announces
// more than the cap is refused before any of its payload is held, and a
// peer that piles up whole frames nobody takes is refused too: either way
// the reader has failed for good and the connection is to be dropped.
class FrameReader
{
public:
    FrameReader() = default;
    // Caps every tag at `limit` as well as at maximumPayloadLength().
    explicit FrameReader(quint32 limit) : m_limit(limit) {}

    // Whole frames a reader holds at most before it refuses the stream.
    static constexpr int MaximumPendingFrames = 8;

    // Adds bytes; false once the stream is refused.
    bool append(const QByteArray& bytes);
    // The next whole frame, if one has arrived.
    std::optional<Frame> takeFrame();

    bool failed() const { return m_failed; }
    QString failure() const { return m_failure; }
    // Bytes held that do not make a whole frame yet.
    qsizetype bufferedBytes() const { return m_buffer.size(); }

private:
    void fail(const QString& why);

    quint32 m_limit = 0xFFFFFFFFu;
    QByteArray m_buffer;
    QList<Frame> m_frames;
    bool m_failed = false;
    QString m_failure;
};

// The library's service name: its UUID string, "|" and the computer name
// (the host name when that is empty, "Your Mac" when both are), shortened
// for DNS-SD.
QString libraryServiceName(const QString& libraryUuid, const QString& computerName, const QString& hostName);
// The 101 payload: the computer name cut before its first "'s ".
QByteArray computerNamePayload(const QString& computerName);
// The 100 payload: the UUID's 16 raw bytes (empty for a malformed UUID).
QByteArray libraryIdentityPayload(const QString& libraryUuid);
// The library's TXT record (wire form).
QByteArray libraryTxtRecord(const QString& libraryUuid);

// Strict UTF-8 of a short payload; nothing for invalid text.
std::optional<QString> textPayload(const QByteArray& payload);

// Where an exchange with a phone failed, for the user's message.
enum class Failure {
    NoStreams,
    OutputDidNotOpen,
    PasscodeNotSent,
    InputDidNotOpen,
    NoReplyToPasscode,
    SyncScreenNotSent,
    LibraryNotSent,
    LibraryNotConfirmed,
    LibraryRefused,
};

// The message shown for `failure` with the phone's localized model and name.
QString failureText(Failure failure, const QString& localizedModel, const QString& phoneName);
// The error domain of those messages.
inline const QString ErrorDomain = QStringLiteral("com.brightkettle.library2");

}  // namespace PhoneSyncProtocol
