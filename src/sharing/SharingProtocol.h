#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The wire protocol of library sharing. A client opens one TCP connection
// per request, sends a 4-byte big-endian request code and a UTF-8 payload,
// and half-closes; the server answers with raw bytes and closes. The
// service's TXT record carries the protocol version and the time of the
// owner's last save, which clients follow to fetch again.
namespace SharingProtocol {

inline const QString ServiceType = QStringLiteral("_library._tcp.");
inline const QByteArray VersionTxtKey = QByteArrayLiteral("QUBonjourSharingVersionTXTRecordAttributeName");
inline const QByteArray LastUpdatedTxtKey = QByteArrayLiteral("QUBonjourSharingLastUpdatedTXTRecordAttributeName");
inline constexpr quint16 Version = 1;

enum RequestCode : quint32 {
    LibraryRequest = 0,
    ChatHandleRequest = 1,
    CoverImageRequest = 2,
};

// What a server reads at most of one request, and how long a connection
// may sit without a byte moving either way.
inline constexpr qint64 MaximumRequestBytes = 64 * 1024;
inline constexpr int IdleTimeoutMs = 10'000;
// What a client takes at most of a library answer (compressed) and of a
// cover or chat answer.
inline constexpr qint64 MaximumLibraryAnswerBytes = 256LL * 1024 * 1024;
inline constexpr qint64 MaximumCoverAnswerBytes = 32LL * 1024 * 1024;
inline constexpr qint64 MaximumChatAnswerBytes = 4 * 1024;

struct Request
{
    quint32 code = 0;
    QByteArray payload;
};

QByteArray requestData(quint32 code, const QByteArray& payload = {});
// Nullopt for fewer than 4 bytes.
std::optional<Request> parseRequest(const QByteArray& data);

// Seconds since 1 January 2001 UTC, the stamp's epoch.
double timeIntervalSinceReferenceDate(const QDateTime& time);

// The service's TXT record (wire form), stamped `lastUpdated`.
QByteArray txtRecordData(double lastUpdated);
// The stamp of a valid record: version exactly 1 (2 bytes, big-endian)
// and an 8-byte big-endian double under the last-updated key. Nullopt for
// any other record, or a stamp that is not a finite number.
std::optional<double> lastUpdatedOfTxtRecord(const QByteArray& txtRecord);

}  // namespace SharingProtocol
