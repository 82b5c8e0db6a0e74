#pragma once

#include "Error.h"

#include <QString>

// The errors of remote publishing, with sentences a user can act on.
namespace RemoteErrors {

// Our own failures: time limits and internal problems.
inline const QString OperationDomain = QStringLiteral("QUFTPOperationErrorDomain");
// A server's reply code (421, 530, 550...) or a low-level network status.
inline const QString ServerDomain = QStringLiteral("NSUnknownErrorDomain");
// A secure connection that failed or could not be trusted.
inline const QString TlsDomain = QStringLiteral("NSStreamSocketSSLErrorDomain");
// The URL that failed.
inline const QString UrlKey = QStringLiteral("NSErrorFailingURLStringKey");
// The server's certificate, when it was refused, for the user to see and
// trust: the SHA-256 of its public key (base64) and a readable fingerprint.
inline const QString ServerKeyKey = QStringLiteral("QLServerKeySHA256");
inline const QString ServerKeyFingerprintKey = QStringLiteral("QLServerKeyFingerprint");

enum OperationCode : qint64 {
    EmptyListing = -300,
    NoConnection = -299,
    ConnectTimedOut = -298,
    ReadStalled = -297,
    WriteStalled = -296,
    InconsistentRequest = -295,
};

// The sentence for one of our own codes, or for a server reply code.
QString operationMessage(qint64 code);
QString serverMessage(qint64 replyCode, const QString& lowLevelName = {}, const QString& lowLevelText = {});

// The sentence for an HTTP status a WebDAV server answered with.
QString httpMessage(qint64 status);

// What was being done when it failed: "Sending a file failed. %1".
enum class Activity { General, DeleteFile, ListDeep, SendFile, ListFolder, WriteTree };
QString activityFormat(Activity activity);

// An error of `domain` and `code` whose failure reason is `message`
// inside the activity's sentence, with the failing URL.
Error make(const QString& domain, qint64 code, const QString& message, Activity activity, const QString& url);

}  // namespace RemoteErrors
