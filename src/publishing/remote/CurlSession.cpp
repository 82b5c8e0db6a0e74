#include "CurlSession.h"

#include "CurlLibrary.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <cstring>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

const CurlLibrary* curlLibrary(QString* problem)
{
    return CurlLibrary::instance(problem);
}

// How long a transfer waits for its sockets before libcurl's state machine
// is run again. curl_easy_perform waits up to a second when libcurl gives it
// no time-out, and libcurl 7.88 on a reused FTP connection sometimes leaves
// an upload's data connection unstarted until that second is out: a stall
// for every such file. Running it ourselves this often keeps the wait short.
constexpr int PollIntervalMs = 10;

// The curl results that mean the secure connection failed or could not be
// trusted.
bool isTlsFailure(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    default:
        return false;
    }
}

}  // namespace

void CurlListDeleter::operator()(curl_slist* list) const
{
    curlLibrary(nullptr)->slist_free_all(list);
}

CurlSession::CurlSession(const RemoteServer& server) : server_(server) { }

CurlSession::~CurlSession()
{
    // The multi handle first: it closes the connection it keeps, which may
    // still need the easy handle's settings to say goodbye.
    if (multi_)
        curlLibrary(nullptr)->multi_cleanup(static_cast<CURLM*>(multi_));
    if (handle_)
        curlLibrary(nullptr)->easy_cleanup(static_cast<CURL*>(handle_));
}

void* CurlSession::begin(const QByteArray& url, Error* error)
{
    QString problem;
    const CurlLibrary* curl = curlLibrary(&problem);
    if (curl && !handle_)
        handle_ = curl->easy_init();
    if (curl && !multi_)
        multi_ = curl->multi_init();
    if (!curl || !handle_ || !multi_) {
        *error = RemoteErrors::make(RemoteErrors::OperationDomain, RemoteErrors::NoConnection,
                                    RemoteErrors::operationMessage(RemoteErrors::NoConnection),
                                    RemoteErrors::Activity::General, QString::fromUtf8(url));
        if (!problem.isEmpty())
            error->setUserInfoValue(Error::LocalizedRecoverySuggestionErrorKey, problem);
        return nullptr;
    }
    CURL* handle = static_cast<CURL*>(handle_);
    // The connection stays with the multi handle while the easy handle is
    // reset for the next transfer.
    curl->easy_reset(handle);
    received_.clear();
    upload_ = nullptr;
    uploadOffset_ = 0;
    responseCode_ = 0;
    cancelled_ = false;
    errorBuffer_[0] = 0;
    const QByteArray account = server_.account.toUtf8();
    const QByteArray password = server_.password.toUtf8();
    curl->easy_setopt(handle, CURLOPT_URL, url.constData());
    curl->easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A site is reached directly: proxies in the environment are for the web.
    curl->easy_setopt(handle, CURLOPT_PROXY, "");
    curl->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "ftp,ftps,http,https");
    curl->easy_setopt(handle, CURLOPT_USERNAME, account.constData());
    curl->easy_setopt(handle, CURLOPT_PASSWORD, password.constData());
    curl->easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(server_.connectTimeoutMs));
    curl->easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                      static_cast<long>(std::max(1, server_.readStallTimeoutMs / 1000)));
    // Less than a byte a second for the stall limit: the server went silent.
    curl->easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl->easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                      static_cast<long>(std::max(1, std::min(server_.readStallTimeoutMs, server_.writeStallTimeoutMs) / 1000)));
    curl->easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlSession::receive);
    curl->easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl->easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl->easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CurlSession::transferProgress);
    curl->easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    if (server_.security == RemoteServer::Security::ExplicitTls)
        curl->easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    // Active mode: the server connects back to the address of our control
    // connection.
    if (!server_.passive)
        curl->easy_setopt(handle, CURLOPT_FTPPORT, "-");
    if (!server_.trustedKeySha256.isEmpty()) {
        // The user saw this server's key and trusted it: no authority
        // vouches for the certificate, the key itself must match.
        const QByteArray pin = "sha256//" + server_.trustedKeySha256;
        curl->easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl->easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
        curl->easy_setopt(handle, CURLOPT_PINNEDPUBLICKEY, pin.constData());
    } else {
        curl->easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl->easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    return handle;
}

void CurlSession::setUpload(const QByteArray* bytes)
{
    const CurlLibrary* curl = curlLibrary(nullptr);
    CURL* handle = static_cast<CURL*>(handle_);
    upload_ = bytes;
    curl->easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl->easy_setopt(handle, CURLOPT_READFUNCTION, &CurlSession::send);
    curl->easy_setopt(handle, CURLOPT_READDATA, this);
    curl->easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
}

size_t CurlSession::receive(char* data, size_t size, size_t count, void* session)
{
    auto* self = static_cast<CurlSession*>(session);
    self->received_.append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

size_t CurlSession::send(char* data, size_t size, size_t count, void* session)
{
    auto* self = static_cast<CurlSession*>(session);
    const qint64 left = self->upload_->size() - self->uploadOffset_;
    const qint64 chunk = std::min<qint64>(left, static_cast<qint64>(size * count));
    std::memcpy(data, self->upload_->constData() + self->uploadOffset_, static_cast<size_t>(chunk));
    self->uploadOffset_ += chunk;
    return static_cast<size_t>(chunk);
}

int CurlSession::transferProgress(void* session, qint64, qint64, qint64, qint64 uploaded)
{
    auto* self = static_cast<CurlSession*>(session);
    if (self->progress && !self->progress(uploaded)) {
        self->cancelled_ = true;
        return 1;
    }
    return 0;
}

bool CurlSession::perform(RemoteErrors::Activity activity, const QString& url, Error* error)
{
    const CurlLibrary* curl = curlLibrary(nullptr);
    CURL* handle = static_cast<CURL*>(handle_);
    const auto code = static_cast<CURLcode>(run());
    // A new control connection shows as a new local port; the data
    // connections of FTP do not count.
    long localPort = 0;
    curl->easy_getinfo(handle, CURLINFO_LOCAL_PORT, &localPort);
    if (localPort != 0 && localPort != lastLocalPort_) {
        ++connections_;
        lastLocalPort_ = localPort;
    }
    curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &responseCode_);
    if (code == CURLE_OK)
        return true;

    using namespace RemoteErrors;
    const QString detail = QString::fromUtf8(errorBuffer_).trimmed();
    const QString name = QString::fromUtf8(curl->easy_strerror(code));
    if (code == CURLE_ABORTED_BY_CALLBACK && cancelled_) {
        *error = Error(QStringLiteral("Quindle Library"), 1);
        return false;
    }
    if (responseCode_ >= 400) {
        // The server's own reply says why (libcurl reports a 421 as a
        // time-out).
        *error = make(ServerDomain, responseCode_, serverMessage(responseCode_, name, detail), activity, url);
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        // Silence before we were let in (no reply yet, the greeting, the
        // user name or TLS accepted): the server never answered; later it
        // went silent while we read or wrote.
        qint64 ownCode = ReadStalled;
        if (responseCode_ == 0 || responseCode_ == 220 || responseCode_ == 331 || responseCode_ == 234)
            ownCode = ConnectTimedOut;
        else if (upload_)
            ownCode = WriteStalled;
        *error = make(OperationDomain, ownCode, operationMessage(ownCode), activity, url);
    } else if (isTlsFailure(code)) {
        *error = make(TlsDomain, code, QCoreApplication::translate("RemoteErrors", "SSL error was \"%1\" [%2]").arg(name, detail),
                      activity, url);
        if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
            addServerKey(url.toUtf8(), error);
    } else if (code == CURLE_LOGIN_DENIED) {
        *error = make(ServerDomain, 530, serverMessage(530), activity, url);
    } else if (code == CURLE_COULDNT_RESOLVE_HOST) {
        *error = make(ServerDomain, 8, serverMessage(8), activity, url);
    } else if (code == CURLE_FTP_ACCEPT_FAILED || code == CURLE_FTP_WEIRD_PASV_REPLY || code == CURLE_FTP_WEIRD_227_FORMAT
               || code == CURLE_FTP_CANT_GET_HOST) {
        *error = make(ServerDomain, 425, serverMessage(425), activity, url);
    } else {
        *error = make(ServerDomain, code, serverMessage(code, name, detail), activity, url);
    }
    return false;
}

int CurlSession::run()
{
    const CurlLibrary* curl = curlLibrary(nullptr);
    CURL* handle = static_cast<CURL*>(handle_);
    CURLM* multi = static_cast<CURLM*>(multi_);
    if (curl->multi_add_handle(multi, handle) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished) {
        int running = 0;
        if (curl->multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl->multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
                result = message->data.result;
                finished = true;
            }
        }
        if (!finished && running == 0) {
            // Nothing left to run, yet no word of the end: not expected of
            // libcurl, and not worth waiting for.
            result = CURLE_RECV_ERROR;
            break;
        }
        if (!finished)
            curl->multi_poll(multi, nullptr, 0, PollIntervalMs, nullptr);
    }
    // Taken out, the easy handle can be reset; the multi handle keeps the
    // connection for the next transfer.
    curl->multi_remove_handle(multi, handle);
    return result;
}

bool CurlSession::checkHttpStatus(RemoteErrors::Activity activity, const QString& url, Error* error) const
{
    if (responseCode_ < 400)
        return true;
    *error = RemoteErrors::make(RemoteErrors::ServerDomain, responseCode_, RemoteErrors::httpMessage(responseCode_),
                                activity, url);
    return false;
}

void CurlSession::addServerKey(const QByteArray& url, Error* error) const
{
    const CurlLibrary* curl = curlLibrary(nullptr);
    CURL* probe = curl->easy_init();
    if (!probe)
        return;
    curl->easy_setopt(probe, CURLOPT_URL, url.constData());
    curl->easy_setopt(probe, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(probe, CURLOPT_PROXY, "");
    curl->easy_setopt(probe, CURLOPT_NOBODY, 1L);
    curl->easy_setopt(probe, CURLOPT_CONNECT_ONLY, 1L);
    curl->easy_setopt(probe, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(server_.connectTimeoutMs));
    curl->easy_setopt(probe, CURLOPT_SSL_VERIFYPEER, 0L);
    curl->easy_setopt(probe, CURLOPT_SSL_VERIFYHOST, 0L);
    curl->easy_setopt(probe, CURLOPT_CERTINFO, 1L);
    if (server_.security == RemoteServer::Security::ExplicitTls)
        curl->easy_setopt(probe, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl->easy_perform(probe);
    curl_certinfo* certificates = nullptr;
    curl->easy_getinfo(probe, CURLINFO_CERTINFO, &certificates);
    if (certificates && certificates->num_of_certs > 0) {
        for (curl_slist* field = certificates->certinfo[0]; field; field = field->next) {
            const QByteArray text(field->data);
            if (!text.startsWith("Cert:"))
                continue;
            QString fingerprint;
            const QByteArray key = publicKeySha256(text.mid(5), &fingerprint);
            if (!key.isEmpty()) {
                error->setUserInfoValue(RemoteErrors::ServerKeyKey, key);
                error->setUserInfoValue(RemoteErrors::ServerKeyFingerprintKey, fingerprint);
            }
        }
    }
    curl->easy_cleanup(probe);
}

QByteArray CurlSession::publicKeySha256(const QByteArray& pem, QString* fingerprint)
{
    BIO* input = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    if (!input)
        return {};
    X509* certificate = PEM_read_bio_X509(input, nullptr, nullptr, nullptr);
    BIO_free(input);
    if (!certificate)
        return {};
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    X509_free(certificate);
    if (length <= 0)
        return {};
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(der), length), QCryptographicHash::Sha256);
    OPENSSL_free(der);
    if (fingerprint)
        *fingerprint = QString::fromLatin1(digest.toHex(':').toUpper());
    return digest.toBase64();
}
