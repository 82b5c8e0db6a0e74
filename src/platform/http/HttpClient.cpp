/*
 * Carries one request through libcurl from start to end on the calling thread. perform() wraps
 * performUnguarded(), which checks the request, sets up an easy handle inside a multi handle and
 * drives it in a polling loop. During multi_perform() curl hands header lines and body chunks to
 * the two callbacks, which fill the shared Transfer on the same thread, so it needs no lock.
 * Whoever stops the transfer on this side first records a reason in Transfer::abort, and
 * failureForAbort() later turns it into an error. A body bound for a file moves from its temporary
 * name to the destination only at the very end.
 */
#include "HttpClient.h"

#include "CurlLibrary.h"
#include "Progress.h"
#include "UrlError.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QTemporaryFile>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// The loop wakes at least this often to ask the progress function and to
// watch the time-out, so a cancel takes effect promptly.
constexpr int PollIntervalMs = 50;
// Far beyond any honest answer's headers (all answers of one transfer
// together); a server that sends more is not believed.
constexpr qint64 MaximumHeaderBytes = qint64{256} * 1024;

// libcurl once a transfer has found it loaded (CurlLibrary::instance()).
const CurlLibrary& curl()
{
    // Dereferences without a check, so it may be used only after CurlLibrary::instance() has
    // answered non-null; performUnguarded() tests that before its first call.
    return *CurlLibrary::instance();
}

// The deleters go through curl() as well. unique_ptr calls them for non-null handles only, and
// such a handle exists only once the library was found.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl().multi_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Why this side ended the transfer. Curl itself sees only a refused callback or nothing at all, so
// the precise reason has to be kept here.
enum class Abort { None, Cancelled, TimedOut, TooLarge, HeadersTooLarge, CannotCreateFile, CannotWriteFile };

bool isHttpScheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// A zero byte counts too: the header line reaches curl as a C string, which would end at that byte
// and lose the rest.
bool hasLineBreak(const QByteArray& text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

// State shared with the callbacks of one transfer.
struct Transfer {
    // Only a reference: the request must outlive the Transfer, which holds because both last no
    // longer than one performUnguarded() call.
    const HttpRequest& request;
    bool http = false;
    qint64 maximumBodySize = HttpRequest::DefaultMaximumBodySize;
    HttpResponse response;
    // Status of the answer now arriving. Stays 0 for ftp and file transfers, whose header lines
    // are not parsed.
    int currentStatus = 0;
    std::unique_ptr<QTemporaryFile> file;
    // Body bytes of the current answer, as curl delivers them after decoding; starts again at zero
    // with each status line.
    qint64 bodyBytes = 0;
    // Unlike bodyBytes this is not reset by a new answer, so a chain of redirects shares one
    // header allowance.
    qint64 headerBytes = 0;
    Abort abort = Abort::None;
    QString fileProblem;

    explicit Transfer(const HttpRequest& r) : request(r) { }

    // Decides per chunk where the body goes. With a destination set, a 200 or 206 goes to the
    // file, while the page sent with a 404 or a redirect stays in memory. Status 0 counts as
    // success so that ftp and file transfers can be saved too.
    bool writesToFile() const
    {
        return !request.destinationFilePath.isEmpty()
            && (currentStatus == 0 || (currentStatus >= 200 && currentStatus < 300));
    }

    // The temporary file sits in the destination's own folder because rename() cannot cross file
    // systems. For "book.epub" the name is ".book.epub.", six random characters and ".part". Until
    // finishFile() turns automatic removal off, destroying the object deletes the file, so a
    // failed transfer leaves no partial one.
    bool openFile()
    {
        const QFileInfo destination(request.destinationFilePath);
        auto temporary = std::make_unique<QTemporaryFile>(
            destination.dir().filePath(QStringLiteral(".%1.XXXXXX.part").arg(destination.fileName())));
        if (!temporary->open()) {
            fileProblem = temporary->errorString();
            return false;
        }
        file = std::move(temporary);
        return true;
    }

    // Answers `size` when the chunk was taken. Zero for a non-empty chunk makes curl end the
    // transfer with a write error, and `abort` then tells the real cause.
    size_t receiveBody(const char* data, size_t size)
    {
        if (abort != Abort::None)
            return 0;
        // Counted before storing, so the chunk that crosses the limit is not kept. With a limit of
        // 1000, 900 bytes followed by 100 are accepted; one more byte gives TooLarge.
        bodyBytes += static_cast<qint64>(size);
        if (bodyBytes > maximumBodySize) {
            abort = Abort::TooLarge;
            return 0;
        }
        // The file is opened with the first chunk that belongs in it, so an answer that is refused
        // or redirected creates none.
        if (writesToFile()) {
            if (!file && !openFile()) {
                abort = Abort::CannotCreateFile;
                return 0;
            }
            if (file->write(data, static_cast<qint64>(size)) != static_cast<qint64>(size)) {
                fileProblem = file->errorString();
                abort = Abort::CannotWriteFile;
                return 0;
            }
        } else {
            response.body.append(data, static_cast<qsizetype>(size));
        }
        return size;
    }

    // Takes one line as curl delivers it, line ending included. False stops the transfer; lines
    // that make no sense are skipped with true, so they do not fail it.
    bool receiveHeaderLine(QByteArray line)
    {
        // Counted before the scheme test, so the limit covers ftp replies as well.
        headerBytes += line.size();
        if (headerBytes > MaximumHeaderBytes) {
            abort = Abort::HeadersTooLarge;
            return false;
        }
        if (!http)
            return true;
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("HTTP/")) {
            // A new answer (after a redirect or an interim 1xx): forget the
            // previous one's headers and body.
            response.headers.clear();
            response.body.clear();
            bodyBytes = 0;
            // "HTTP/1.1 404 Not Found" splits into "HTTP/1.1", "404" and so on, giving 404. A
            // missing or unreadable number gives 0.
            const QList<QByteArray> parts = line.split(' ');
            currentStatus = parts.size() > 1 ? parts.at(1).toInt() : 0;
            return true;
        }
        if (line.isEmpty())
            return true;
        // A line that starts with a blank continues the previous header: "X-Note: one" followed by
        // a line of a tab and "two" becomes "one two". Without an earlier header there is nothing
        // to extend, and the line goes on to the colon test.
        if ((line.startsWith(' ') || line.startsWith('\t')) && !response.headers.isEmpty()) {
            response.headers.last().second += ' ' + line.trimmed();
            return true;
        }
        // Drops lines without a colon and those with an empty name. Only the first colon
        // separates, so "X-Time: 10:20" keeps the value "10:20".
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return true;
        response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        return true;
    }
};

// `context` is the Transfer given as CURLOPT_WRITEDATA; it lives on the stack of
// performUnguarded() for the whole transfer.
size_t writeCallback(char* data, size_t size, size_t count, void* context)
{
    return static_cast<Transfer*>(context)->receiveBody(data, size * count);
}

size_t headerCallback(char* data, size_t size, size_t count, void* context)
{
    // Answering less than the whole line makes curl stop the transfer.
    const bool accepted =
        static_cast<Transfer*>(context)->receiveHeaderLine(QByteArray(data, static_cast<qsizetype>(size * count)));
    return accepted ? size * count : 0;
}

// Splits the value at semicolons and lower-cases both results: Text/HTML; Charset="UTF-8" gives
// "text/html" and "utf-8". An empty value leaves the MIME type empty, and if charset is repeated
// the last one wins.
void parseContentType(const QByteArray& value, HttpResponse& response)
{
    const QList<QByteArray> parts = value.split(';');
    response.mimeType = QString::fromLatin1(parts.value(0).trimmed()).toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts.at(i).trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals <= 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray charset = parameter.mid(equals + 1).trimmed();
        if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
            charset = charset.mid(1, charset.size() - 2);
        response.textEncodingName = QString::fromLatin1(charset).toLower();
    }
}

// Moves the response out of the transfer, so it can be called once per transfer. Headers, status
// and body gathered so far travel with the error, but the file path is cleared because no finished
// file stands behind a failure.
HttpResult failure(Transfer& transfer, qint64 code, int curlCode = 0, const QString& detail = {})
{
    HttpResult result;
    result.response = std::move(transfer.response);
    result.response.filePath.clear();
    result.error = UrlError::make(code, transfer.request.url, curlCode, detail);
    return result;
}

// File problems carry the text saved in fileProblem, since curl's own message would speak only of
// a failed write. `curlMessage` is used just when no abort reason was set.
HttpResult failureForAbort(Transfer& transfer, int curlCode, const QString& curlMessage)
{
    switch (transfer.abort) {
    case Abort::Cancelled:
        return failure(transfer, UrlError::Cancelled, curlCode);
    case Abort::TimedOut:
        return failure(transfer, UrlError::TimedOut, curlCode);
    case Abort::TooLarge:
        return failure(transfer, UrlError::DataLengthExceedsMaximum, curlCode);
    case Abort::HeadersTooLarge:
        return failure(transfer, UrlError::BadServerResponse, curlCode);
    case Abort::CannotCreateFile:
        return failure(transfer, UrlError::CannotCreateFile, curlCode, transfer.fileProblem);
    case Abort::CannotWriteFile:
        return failure(transfer, UrlError::CannotWriteToFile, curlCode, transfer.fileProblem);
    case Abort::None:
        break;
    }
    return failure(transfer, UrlError::Unknown, curlCode, curlMessage);
}

// Moves the completed temporary file over the destination (replacing an
// older file of that name in one step).
bool finishFile(Transfer& transfer, QString& problem)
{
    const QString destination = transfer.request.destinationFilePath;
    if (!transfer.file && !transfer.openFile()) {  // an empty body still makes a file
        problem = transfer.fileProblem;
        return false;
    }
    QTemporaryFile& file = *transfer.file;
    // flush() empties Qt's buffer into the system and fsync() pushes the data to the disk. Both
    // must come before the rename; otherwise a crash could leave the destination name on a file
    // whose contents were not yet written.
    if (!file.flush() || ::fsync(file.handle()) != 0) {
        problem = file.errorString();
        return false;
    }
    const QByteArray from = QFile::encodeName(file.fileName());
    const QByteArray to = QFile::encodeName(destination);
    // rename() replaces an existing destination atomically, whereas QFile::rename() refuses when
    // the target exists.
    if (std::rename(from.constData(), to.constData()) != 0) {
        problem = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    // Only now is the data no longer the temporary object's to delete. Every return above leaves
    // automatic removal on, which cleans up the temporary file.
    file.setAutoRemove(false);
    file.close();
    transfer.response.filePath = destination;
    return true;
}

// Proxies from the environment serve the outside world; the loopback
// services (our own catalogue service among them) are always reached
// directly.
QByteArray noProxyList()
{
    // The lower-case variable wins; the upper-case one is read only when that is unset or empty.
    QByteArray list = qgetenv("no_proxy");
    if (list.isEmpty())
        list = qgetenv("NO_PROXY");
    // Curl takes "*" as "no proxy at all" only when it is the entire list, so appending the
    // loopback names would destroy its meaning.
    if (list.trimmed() == "*")
        return "*";
    if (!list.isEmpty())
        list += ',';
    // The whole loopback network: the embedded catalogue answers each
    // store on an address of its own (127.0.0.1 to 127.0.0.6).
    return list + "localhost,127.0.0.0/8,::1";
}

// Normalizes, filters and removes duplicates while keeping the order: " GZIP", "br", "gzip" gives
// just "gzip".
QByteArray encodingList(const QByteArrayList& encodings)
{
    QByteArrayList accepted;
    for (const QByteArray& encoding : encodings) {
        const QByteArray name = encoding.trimmed().toLower();
        if ((name == "gzip" || name == "deflate") && !accepted.contains(name))
            accepted.append(name);
    }
    return accepted.join(", ");
}

// The body bytes received, against the announced length when there is one
// (otherwise the progress stays indeterminate).
void reportBytes(Progress& progress, curl_off_t downloaded, curl_off_t total)
{
    // An unknown length (-1) and an announced length of zero both become a total of 0.
    progress.setTotalUnitCount(total > 0 ? static_cast<qint64>(total) : 0);
    progress.setCompletedUnitCount(static_cast<qint64>(downloaded));
}

// Works in a fixed order: check the request, configure curl, run the loop, gather what is known of
// the answer, then judge the outcome. Handles and lists belong to local objects, so it can return
// at any step without further clean-up.
HttpResult performUnguarded(const HttpRequest& request, const HttpClient::ProgressFunction& progress)
{
    Transfer transfer(request);
    QString unavailable;
    // Has to precede everything that calls curl(), including the deleters.
    if (!CurlLibrary::instance(&unavailable))
        return failure(transfer, UrlError::Unknown, 0, unavailable);
    Progress* const jobProgress = request.progress.get();
    // Work that is already cancelled does not start.
    if (jobProgress && jobProgress->isCancelled())
        return failure(transfer, UrlError::Cancelled);
    transfer.maximumBodySize =
        request.maximumBodySize > 0 ? request.maximumBodySize : HttpRequest::DefaultMaximumBodySize;
    const double timeoutSeconds =
        request.timeoutSeconds > 0 ? request.timeoutSeconds : HttpRequest::DefaultTimeoutSeconds;
    // The default of 60.0 seconds becomes 60000 ms, used both for connecting and for the silence
    // watch in the loop.
    const qint64 timeoutMs = static_cast<qint64>(timeoutSeconds * 1000.0);

    const QUrl& url = request.url;
    if (!url.isValid() || url.isRelative())
        return failure(transfer, UrlError::BadUrl);
    const QString scheme = url.scheme().toLower();
    const bool isFile = scheme == QLatin1String("file");
    if (!(isHttpScheme(scheme) || scheme == QLatin1String("ftp") || scheme == QLatin1String("ftps")
          || (isFile && request.allowsFileUrl)))
        return failure(transfer, UrlError::UnsupportedUrl);
    // A file address normally has no host, so only the network schemes need one.
    if (!isFile && url.host().isEmpty())
        return failure(transfer, UrlError::BadUrl);
    // Must be set before the transfer runs, because the header callback ignores the contents of
    // lines while it is false.
    transfer.http = isHttpScheme(scheme);

    EasyHandle easy(curl().easy_init());
    MultiHandle multi(curl().multi_init());
    if (!easy || !multi)
        return failure(transfer, UrlError::Unknown);
    CURL* handle = easy.get();

    // Starts empty, so that after a failure an empty buffer shows that curl left no message of its
    // own.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray encodedUrl = url.toEncoded();
    curl().easy_setopt(handle, CURLOPT_URL, encodedUrl.constData());
    curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    // Keeps curl from using signals for its time-outs, which would affect the whole process and
    // not just this worker thread.
    curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Curl's progress callback stays off; the loop below reads the counters itself.
    curl().easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR,
                     request.allowsFileUrl ? "http,https,ftp,ftps,file" : "http,https,ftp,ftps");
    // Narrower than the list for the first address: a redirect cannot lead to ftp or to a local
    // file, even when allowsFileUrl is set.
    curl().easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // When off, the 3xx answer itself is the result.
    curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl().easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(HttpRequest::MaximumRedirects));
    curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    // Lets curl give up at once when the announced length is too large. receiveBody() still has to
    // count, since a length may be missing and decoding can enlarge the body.
    curl().easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.maximumBodySize));
    curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeCallback);
    curl().easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, headerCallback);
    curl().easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);

    const QByteArray noProxy = noProxyList();
    // This option replaces curl's own reading of the no_proxy variables, which is why
    // noProxyList() merges their contents in.
    curl().easy_setopt(handle, CURLOPT_NOPROXY, noProxy.constData());

    // Set only when something is left to offer, because curl reads an empty string here as every
    // encoding it supports. Without the option, the body arrives as the server encoded it.
    const QByteArray encodings = encodingList(request.acceptedEncodings);
    if (!encodings.isEmpty())
        curl().easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, encodings.constData());

    // Left empty when the request names an agent, as that one is sent with the request's own
    // headers.
    const QByteArray userAgent = request.header("User-Agent").isEmpty() ? HttpClient::defaultUserAgent() : QByteArray();
    if (!userAgent.isEmpty())
        curl().easy_setopt(handle, CURLOPT_USERAGENT, userAgent.constData());

    HeaderList headers;
    auto appendHeader = [&headers](const QByteArray& line) {
        // Curl answers null on failure and leaves the old list intact. On success a non-empty list
        // keeps its head, so the pointer must be released before reset(); otherwise reset() would
        // free the list just extended.
        curl_slist* extended = curl().slist_append(headers.get(), line.constData());
        if (extended) {
            (void)headers.release();
            headers.reset(extended);
        }
        return extended != nullptr;
    };
    for (const auto& [name, value] : request.headers) {
        // A line break in a header would let the caller's data write
        // headers of its own into the request.
        if (name.isEmpty() || hasLineBreak(name) || name.contains(':') || hasLineBreak(value))
            return failure(
                transfer, UrlError::Unknown, 0,
                QStringLiteral("The request header \u201c%1\u201d is not valid.").arg(QString::fromLatin1(name)));
        // Curl's notation for a header with no value is the name and a semicolon: "X-Flag;" is
        // sent as "X-Flag:". Handing it "X-Flag:" would instead remove the header.
        if (!appendHeader(value.isEmpty() ? name + ';' : name + ": " + value))
            return failure(transfer, UrlError::Unknown);
    }
    // A value the caller set for either header takes precedence over the one added here.
    if (request.ignoreCaches) {
        if (request.header("Cache-Control").isEmpty())
            appendHeader("Cache-Control: no-cache");
        if (request.header("Pragma").isEmpty())
            appendHeader("Pragma: no-cache");
    }
    if (request.method == HttpRequest::Method::Post) {
        // No "Expect: 100-continue" round trip for larger bodies.
        if (request.header("Expect").isEmpty())
            appendHeader("Expect:");
        curl().easy_setopt(handle, CURLOPT_POST, 1L);
        // The size must be set before COPYPOSTFIELDS, which copies that many bytes. Without it
        // curl would measure the body as a C string and cut it at the first zero byte.
        curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl().easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, request.body.constData());
    }
    // Curl keeps the pointer and does not copy the list, so `headers` has to stay alive until the
    // transfer is over.
    if (headers)
        curl().easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    if (curl().multi_add_handle(multi.get(), handle) != CURLM_OK)
        return failure(transfer, UrlError::Unknown);
    // The easy handle must leave the multi handle before either is freed.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        // Declared after the handles and therefore destroyed before them, on every return from
        // here on.
        ~Detach() { curl().multi_remove_handle(multi, easy); }
    } detach{multi.get(), handle};

    QElapsedTimer sinceActivity;
    sinceActivity.start();
    // No real sum of counters is negative, so the first pass counts as activity and restarts the
    // clock.
    curl_off_t lastActivity = -1;
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished) {
        int running = 0;
        // Does whatever work is possible without waiting; the write and header callbacks run
        // inside this call.
        const CURLMcode multiResult = curl().multi_perform(multi.get(), &running);
        if (multiResult != CURLM_OK)
            return failure(transfer, UrlError::Unknown, 0, QString::fromUtf8(curl().multi_strerror(multiResult)));
        int queued = 0;
        while (CURLMsg* message = curl().multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
                // Copied out at once, since the message belongs to the multi handle. A finished
                // transfer leaves the loop before the checks below, so a cancel arriving after
                // that does not discard the answer.
                result = message->data.result;
                finished = true;
            }
        }
        if (finished || running == 0)
            break;
        if (transfer.abort != Abort::None)
            continue;  // curl reports the failed write on its next turn

        curl_off_t downloaded = 0, uploaded = 0, total = -1;
        long headerBytes = 0;
        curl().easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
        curl().easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded);
        curl().easy_getinfo(handle, CURLINFO_HEADER_SIZE, &headerBytes);
        curl().easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        // Any change in this sum counts as life, including uploads and headers. With a 60 second
        // time-out, a server sending one byte every 50 seconds is not cut off, but more than 60
        // seconds without a change is.
        const curl_off_t activity = downloaded + uploaded + headerBytes;
        if (activity != lastActivity) {
            lastActivity = activity;
            sinceActivity.restart();
        } else if (sinceActivity.elapsed() > timeoutMs) {
            // Curl has not failed here, so the matching curl code is supplied by hand; returning
            // detaches and frees the handles, which ends the transfer.
            transfer.abort = Abort::TimedOut;
            return failureForAbort(transfer, CURLE_OPERATION_TIMEDOUT, {});
        }
        if (jobProgress) {
            reportBytes(*jobProgress, downloaded, total);
            if (jobProgress->isCancelled()) {
                transfer.abort = Abort::Cancelled;
                return failureForAbort(transfer, CURLE_ABORTED_BY_CALLBACK, {});
            }
        }
        // Asked on each pass, even when no byte has arrived, so that a caller can cancel while the
        // server is silent.
        if (progress && !progress(static_cast<qint64>(downloaded), total >= 0 ? static_cast<qint64>(total) : -1)) {
            transfer.abort = Abort::Cancelled;
            return failureForAbort(transfer, CURLE_ABORTED_BY_CALLBACK, {});
        }
        // Returns early when a socket is ready, so the interval limits only the idle wait and does
        // not slow a busy transfer.
        curl().multi_poll(multi.get(), nullptr, 0, PollIntervalMs, nullptr);
    }

    // The loop ends before reporting the last bytes, so the final counts are delivered here.
    if (jobProgress) {
        curl_off_t downloaded = 0, total = -1;
        curl().easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
        curl().easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        reportBytes(*jobProgress, downloaded, total);
    }

    // Gathered before success is judged, so that an error also carries the final address, status
    // and type. The string belongs to the easy handle and is copied into the QUrl.
    char* effectiveUrl = nullptr;
    curl().easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effectiveUrl);
    if (effectiveUrl)
        transfer.response.url = QUrl::fromEncoded(QByteArray(effectiveUrl));
    curl_off_t contentLength = -1;
    curl().easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
    transfer.response.expectedContentLength = contentLength >= 0 ? static_cast<qint64>(contentLength) : -1;
    if (transfer.http) {
        long status = 0;
        curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        transfer.response.statusCode = static_cast<int>(status);
        parseContentType(transfer.response.headerValue("Content-Type"), transfer.response);
    } else {
        // These schemes send no Content-Type, so the type comes from the extension alone, without
        // opening a file. An unknown extension leaves mimeType as it was.
        const QString name = QFileInfo(transfer.response.url.path()).fileName();
        const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        if (!type.isDefault())
            transfer.response.mimeType = type.name();
    }

    // Comes before the curl result: a refused callback shows up there only as a general write
    // error, and `abort` knows why it was refused.
    if (transfer.abort != Abort::None)
        return failureForAbort(transfer, result, QString::fromUtf8(errorBuffer));
    if (result != CURLE_OK) {
        long osErrno = 0;
        curl().easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
        QString detail = QString::fromUtf8(errorBuffer);
        if (detail.isEmpty())
            detail = QString::fromUtf8(curl().easy_strerror(result));
        return failure(transfer, UrlError::codeForCurlResult(result, osErrno), result, detail);
    }
    // An HTTP error status is not a failure of the transfer: a 404 comes back without an error,
    // its body in memory and an existing destination file untouched.
    if (!request.destinationFilePath.isEmpty() && transfer.response.isSuccess()) {
        QString problem;
        // No file object means the empty-body file could not be created; with one, flushing,
        // syncing or renaming failed.
        if (!finishFile(transfer, problem))
            return failure(transfer, transfer.file ? UrlError::CannotMoveFile : UrlError::CannotCreateFile, 0, problem);
    }
    HttpResult done;
    done.response = std::move(transfer.response);
    return done;
}

}  // namespace

HttpResult HttpClient::perform(const HttpRequest& request, const ProgressFunction& progress)
{
    // This is the boundary of the worker's transfer: nothing escapes it.
    try {
        // Local owners release their curl handles while an exception unwinds, before a handler
        // below builds its result. That result holds only the error, nothing of the partial
        // answer.
        return performUnguarded(request, progress);
    } catch (const std::exception& exception) {
        HttpResult result;
        result.error = UrlError::make(UrlError::Unknown, request.url, 0, QString::fromUtf8(exception.what()));
        return result;
    } catch (...) {
        HttpResult result;
        result.error = UrlError::make(UrlError::Unknown, request.url);
        return result;
    }
}

// Builds name, version and curl version: an application "Reader" of version "2.1" gives
// "Reader/2.1 libcurl/" followed by curl's version. An empty application version drops its slash
// too.
QByteArray HttpClient::defaultUserAgent()
{
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty())
        name = QStringLiteral("Quindle Library 2");
    QString version = QCoreApplication::applicationVersion();
    QByteArray agent = name.toUtf8();
    if (!version.isEmpty())
        agent += '/' + version.toUtf8();
    agent += " libcurl";
    // Asks instance() rather than curl(), because this public function may run when the library
    // cannot be loaded.
    if (const CurlLibrary* library = CurlLibrary::instance())
        agent += QByteArray("/") + library->version_info(CURLVERSION_NOW)->version;
    return agent;
}
