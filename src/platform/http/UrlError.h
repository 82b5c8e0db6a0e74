#pragma once

#include "Error.h"

#include <QString>
#include <QUrl>

// Errors of URL loading: the domain and the negative codes that stored
// errors, callers and logs already know, with texts for the user.
class UrlError {
public:
    static inline const QString Domain = QStringLiteral("NSURLErrorDomain");
    // The address that failed, as a string.
    static inline const QString FailingUrlStringKey = QStringLiteral("NSErrorFailingURLStringKey");
    // The transfer library's own result code, kept for logs and support.
    static inline const QString CurlCodeKey = QStringLiteral("CURLErrorCode");

    enum Code : qint64 {
        Unknown = -1,
        Cancelled = -999,
        BadUrl = -1000,
        TimedOut = -1001,
        UnsupportedUrl = -1002,
        CannotFindHost = -1003,
        CannotConnectToHost = -1004,
        NetworkConnectionLost = -1005,
        HttpTooManyRedirects = -1007,
        ResourceUnavailable = -1008,
        NotConnectedToInternet = -1009,
        BadServerResponse = -1011,
        UserAuthenticationRequired = -1013,
        CannotDecodeContentData = -1016,
        FileDoesNotExist = -1100,
        NoPermissionsToReadFile = -1102,
        DataLengthExceedsMaximum = -1103,
        SecureConnectionFailed = -1200,
        ServerCertificateUntrusted = -1202,
        CannotCreateFile = -3000,
        CannotWriteToFile = -3003,
        CannotMoveFile = -3005,
    };

    // An error of this domain for `url`, with the localized description of
    // `code`. A non-zero `curlCode` is kept under CurlCodeKey; `detail`
    // (the transfer library's message, a file path problem) becomes the
    // failure reason.
    static Error make(qint64 code, const QUrl& url, int curlCode = 0, const QString& detail = {});

    // The sentence shown to the user for `code`.
    static QString localizedDescription(qint64 code);

    // The code for a transfer that ended with `curlCode` (a CURLcode) after
    // the system reported `osErrno` on the connection. Aborts that we ask
    // for ourselves (cancel, time-out, size limit) are decided by the caller.
    static qint64 codeForCurlResult(int curlCode, long osErrno = 0);
};
