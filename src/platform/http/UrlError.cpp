/*
 * Turns libcurl results into errors of one domain, each with a sentence for the user.
 * codeForCurlResult() folds the many CURLcode values into the class's own codes, asking the system
 * errno where the curl code alone is ambiguous. make() then wraps a code into an Error together
 * with its localized sentence, the address and the raw curl number. The two are linked only
 * through the code value, so a caller may also give make() a code that no curl result leads to. No
 * state is kept between calls.
 */
#include "UrlError.h"

#include "LocalizedStrings.h"

#include <curl/curl.h>

#include <cerrno>

Error UrlError::make(qint64 code, const QUrl& url, int curlCode, const QString& detail)
{
    Error error = Error::make(Domain, code, localizedDescription(code), detail);
    // Both entries are optional: an empty address or a curl code of 0 leaves its key unset, so
    // whoever reads the error must expect either one to be missing.
    if (!url.isEmpty())
        error.setUserInfoValue(FailingUrlStringKey, url.toString(QUrl::FullyEncoded));
    if (curlCode != 0)
        error.setUserInfoValue(CurlCodeKey, curlCode);
    return error;
}

QString UrlError::localizedDescription(qint64 code)
{
    // Each branch, the default included, assigns a literal, so the lookup at the end does not see
    // a null pointer. A code added to the enum without a case here gets the unknown-error
    // sentence.
    const char* text = nullptr;
    switch (code) {
    case Cancelled:
        text = "The transfer was cancelled.";
        break;
    case BadUrl:
        text = "The address is not valid.";
        break;
    case TimedOut:
        text = "The request timed out.";
        break;
    case UnsupportedUrl:
        text = "The address uses a kind of link that can\u2019t be loaded.";
        break;
    case CannotFindHost:
        text = "A server with the specified host name could not be found.";
        break;
    case CannotConnectToHost:
        text = "Could not connect to the server.";
        break;
    case NetworkConnectionLost:
        text = "The network connection was lost.";
        break;
    case HttpTooManyRedirects:
        text = "The server redirected the request too many times.";
        break;
    case ResourceUnavailable:
        text = "The requested resource is not available.";
        break;
    case NotConnectedToInternet:
        text = "The computer appears to be offline.";
        break;
    case BadServerResponse:
        text = "The server sent an answer that could not be understood.";
        break;
    case UserAuthenticationRequired:
        text = "The server refused the user name or password.";
        break;
    case CannotDecodeContentData:
        text = "The server\u2019s answer could not be decoded.";
        break;
    case FileDoesNotExist:
        text = "The requested file does not exist.";
        break;
    case NoPermissionsToReadFile:
        text = "You don\u2019t have permission to read the requested file.";
        break;
    case DataLengthExceedsMaximum:
        text = "The answer is larger than the maximum allowed size.";
        break;
    case SecureConnectionFailed:
        text = "A secure connection to the server could not be made.";
        break;
    case ServerCertificateUntrusted:
        text = "The server\u2019s certificate is not trusted.";
        break;
    case CannotCreateFile:
        text = "The file for the download could not be created.";
        break;
    case CannotWriteToFile:
        text = "The downloaded data could not be written to the file.";
        break;
    case CannotMoveFile:
        text = "The downloaded file could not be put in place.";
        break;
    default:
        text = "An unknown error occurred while loading the address.";
        break;
    }
    return QULocalizedString(text);
}

qint64 UrlError::codeForCurlResult(int curlCode, long osErrno)
{
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK:
        // 0 stands for success and is not one of the class's codes; given to make(), it would get
        // the unknown-error sentence.
        return 0;
    case CURLE_URL_MALFORMAT:
        return BadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return UnsupportedUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return CannotFindHost;
    case CURLE_COULDNT_CONNECT:
        // The errno tells a missing network from a server that does not answer: ENETUNREACH gives
        // -1009, while ECONNREFUSED or the default 0 gives -1004.
        if (osErrno == ENETUNREACH || osErrno == ENETDOWN)
            return NotConnectedToInternet;
        return CannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return TimedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return NetworkConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS:
        return HttpTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
        return BadServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
        return CannotDecodeContentData;
    case CURLE_FILESIZE_EXCEEDED:
        return DataLengthExceedsMaximum;
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
        return UserAuthenticationRequired;
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return FileDoesNotExist;
    case CURLE_FILE_COULDNT_READ_FILE:
        // Only EACCES counts as a permission problem; another errno, or the default 0, reads as a
        // missing file.
        return osErrno == EACCES ? NoPermissionsToReadFile : FileDoesNotExist;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
        return SecureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return ServerCertificateUntrusted;
    case CURLE_ABORTED_BY_CALLBACK:
        return Cancelled;
    // Results without a case end here; the raw number survives only if the caller passes it to
    // make() as `curlCode`.
    default:
        return Unknown;
    }
}
