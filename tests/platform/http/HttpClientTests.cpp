/*
 * Runs HttpClient against servers on the loopback network and checks the HttpResult it answers:
 * the error when a transfer fails, the response when an answer arrives, whatever its status. A
 * test builds a request, changes a limit, encoding or destination, and hands it to perform(),
 * which returns when the transfer is over. Most tests share the fixture's `server` and `request`;
 * the cancel tests use a server that never speaks, and the FTP test starts a Python process.
 * Bodies of a given size are compared with pattern(). The last tests check error codes and texts
 * without any transfer.
 */
#include "HttpClient.h"
#include "HttpTestServer.h"
#include "Progress.h"
#include "TestSupport.h"
#include "UrlError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Byte i has the value i % 256, so 300 bytes run from 0 to 255 and then from 0 to 43. A lost,
// repeated or swapped piece shows up in a comparison, unless it shifts the rest by a multiple of
// 256. The server's sized bodies follow the same rule.
QByteArray pattern(qint64 size)
{
    QByteArray data;
    data.reserve(size);
    for (qint64 i = 0; i < size; ++i)
        data.append(static_cast<char>(i % 256));
    return data;
}

using HttpClientTest = HttpServerTest;

// --- answers, statuses and headers -----------------------------------------

struct StatusCase {
    const char* path;
    int status;
    const char* body;
    // Expected from isSuccess(), which is not the same as ok(): a 404 has ok() true, since an
    // answer came, but isSuccess() false.
    bool success;
};

TEST_F(HttpClientTest, StatusesAreAnswersNotTransportErrors)
{
    const StatusCase cases[] = {
        {"/ok", 200, "hello, world", true},        {"/status/204", 204, "", true},
        {"/status/404", 404, "status 404", false}, {"/status/500", 500, "status 500", false},
        {"/status/503", 503, "status 503", false}, {"/nowhere", 404, "no such path", false},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpResult result = HttpClient::perform(request(QString::fromLatin1(c.path)));
        ASSERT_TRUE(result.ok()) << result.error.toString().toStdString();
        EXPECT_EQ(result.response.statusCode, c.status);
        // Bodies of failed statuses are kept too, so a caller can show what the server said.
        EXPECT_EQ(result.response.body, QByteArray(c.body));
        EXPECT_EQ(result.response.isSuccess(), c.success);
        EXPECT_TRUE(result.response.isHttp());
    }
}

TEST_F(HttpClientTest, ResponseDescribesTheAnswer)
{
    const HttpResult result = HttpClient::perform(request(QStringLiteral("/ok")));
    ASSERT_TRUE(result.ok());
    const HttpResponse& response = result.response;
    // Without a redirect the response names the address that was asked for; after one it names the
    // last address.
    EXPECT_EQ(response.url, server->url(QStringLiteral("/ok")));
    EXPECT_EQ(response.mimeType, QStringLiteral("text/plain"));
    EXPECT_EQ(response.textEncodingName, QStringLiteral("utf-8"));
    // "hello, world" is 12 bytes long.
    EXPECT_EQ(response.expectedContentLength, 12);
    // Names compare case-insensitively; repeated headers are joined.
    EXPECT_EQ(response.headerValue("x-TEST"), QByteArray("first, second"));
    EXPECT_EQ(response.headerValue("content-length"), QByteArray("12"));
    EXPECT_TRUE(response.hasHeader("CONTENT-TYPE"));
    EXPECT_FALSE(response.hasHeader("X-Absent"));
    // An absent header reads as empty, so only hasHeader() can tell it from one sent without a
    // value.
    EXPECT_TRUE(response.headerValue("X-Absent").isEmpty());
    // The path is filled in only for a download to a file; here the body is in memory.
    EXPECT_TRUE(response.filePath.isEmpty());
}

TEST_F(HttpClientTest, PostSendsBodyAndHeaders)
{
    HttpRequest post = request(QStringLiteral("/echo?imei=1&apptype=finance"));
    post.method = HttpRequest::Method::Post;
    // 48 bytes repeated 40 times make 1920. libcurl may add "Expect: 100-continue" to a larger
    // post and wait for the server's go-ahead; the check below that no such header was sent needs
    // a body long enough to provoke it.
    post.body = QByteArray("<?xml version='1.0' encoding='utf-8'?><request/>").repeated(40);  // past 1 KiB
    post.setHeader("Content-type", "text/xml");
    post.setHeader("X-Client-ID", "IMSI=7d19c0ae4f62b835");
    post.setHeader("content-TYPE", "text/xml; charset=utf-8");  // replaces, does not add
    post.ignoreCaches = true;
    const HttpResult result = HttpClient::perform(post);
    ASSERT_TRUE(result.ok()) << result.error.toString().toStdString();
    const QJsonObject echo = QJsonDocument::fromJson(result.response.body).object();
    EXPECT_EQ(echo.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    EXPECT_EQ(echo.value(QStringLiteral("path")).toString(), QStringLiteral("/echo?imei=1&apptype=finance"));
    EXPECT_EQ(echo.value(QStringLiteral("body")).toString().toUtf8(), post.body);
    // A multi-map keeps repeated names, so a second Content-Type would give two values and fail
    // the comparison. Names are lowered because their spelling on the wire is of no interest.
    QMultiMap<QString, QString> headers;
    for (const QJsonValue& pair : echo.value(QStringLiteral("headers")).toArray())
        headers.insert(pair.toArray().at(0).toString().toLower(), pair.toArray().at(1).toString());
    EXPECT_EQ(headers.values(QStringLiteral("content-type")), QStringList{QStringLiteral("text/xml; charset=utf-8")});
    EXPECT_EQ(headers.value(QStringLiteral("x-client-id")), QStringLiteral("IMSI=7d19c0ae4f62b835"));
    // This is what `ignoreCaches` turns into on the wire.
    EXPECT_EQ(headers.value(QStringLiteral("cache-control")), QStringLiteral("no-cache"));
    EXPECT_FALSE(headers.contains(QStringLiteral("expect")));
    // Only the beginning is compared, so more may follow the default agent.
    EXPECT_TRUE(
        headers.value(QStringLiteral("user-agent")).startsWith(QString::fromUtf8(HttpClient::defaultUserAgent())));
}

TEST_F(HttpClientTest, HeaderWithLineBreakIsRefusedBeforeSending)
{
    // A line break would end the header early and let the rest pass for a header of its own: the
    // first value would send "X-Injected: yes". A lone line feed, a break or a colon in the name,
    // and an empty name have to be refused as well.
    const QList<QPair<QByteArray, QByteArray>> bad = {
        {"X-Note", "a\r\nX-Injected: yes"},
        {"X-Note", QByteArray("a\nb")},
        {"X-Bad\r\nName", "value"},
        {"X-Bad:Name", "value"},
        {"", "value"},
    };
    for (const auto& [name, value] : bad) {
        SCOPED_TRACE(name.toStdString() + " / " + value.toStdString());
        HttpRequest echo = request(QStringLiteral("/echo"));
        // Appended to the list directly, past setHeader(), so the refusal has to come from
        // perform() itself.
        echo.headers.append({name, value});
        const HttpResult result = HttpClient::perform(echo);
        EXPECT_EQ(result.error.domain(), UrlError::Domain);
        EXPECT_EQ(result.error.code(), UrlError::Unknown);
        // Status 0 means that no answer was received; a request that had gone out would have
        // brought one from the server.
        EXPECT_EQ(result.response.statusCode, 0);
    }
}

// --- redirects and schemes ---------------------------------------------------

TEST_F(HttpClientTest, RedirectsAreFollowedWithinTheLimit)
{
    struct Case {
        const char* path;
        bool follow;
        int status;
        qint64 errorCode;
    };
    // The limit lies at ten: ten redirects in a row still arrive, the eleventh is an error. A loop
    // has no end of its own and stops at the same limit. With following switched off, a 302 is an
    // ordinary answer and no error.
    const Case cases[] = {
        {"/redirect/1", true, 200, 0},
        {"/redirect/3", true, 200, 0},
        {"/redirect/10", true, 200, 0},
        {"/redirect/11", true, 302, UrlError::HttpTooManyRedirects},
        {"/loop", true, 302, UrlError::HttpTooManyRedirects},
        {"/redirect/1", false, 302, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.follow ? " followed" : " not followed"));
        HttpRequest r = request(QString::fromLatin1(c.path));
        r.followRedirects = c.follow;
        const HttpResult result = HttpClient::perform(r);
        // A result without an error has code 0, so one comparison serves both kinds of row.
        EXPECT_EQ(result.error.code(), c.errorCode) << result.error.toString().toStdString();
        if (c.errorCode != 0) {
            EXPECT_EQ(result.error.domain(), UrlError::Domain);
            // For a transfer that ended in an error only the error is compared, not the status
            // column.
            continue;
        }
        EXPECT_EQ(result.response.statusCode, c.status);
        if (c.status == 200) {
            EXPECT_EQ(result.response.url, server->url(QStringLiteral("/ok")));
            EXPECT_EQ(result.response.body, QByteArray("hello, world"));
            // Only the last answer's headers are kept.
            EXPECT_FALSE(result.response.hasHeader("Location"));
        } else {
            // A caller that does not follow gets the target to decide for itself.
            EXPECT_EQ(result.response.headerValue("location"), QByteArray("/ok"));
        }
    }
}

TEST_F(HttpClientTest, RedirectToAnotherSchemeIsRefused)
{
    QTemporaryDir folder;
    const QString secret = folder.filePath(QStringLiteral("secret.txt"));
    ASSERT_TRUE(testsupport::writeFile(secret, "local secret"));
    // The file exists and can be read, so only the refusal keeps its text out of the body. The FTP
    // port is closed: following that redirect would give a connection error, not UnsupportedUrl.
    const QString targets[] = {
        QUrl::fromLocalFile(secret).toString(),
        QStringLiteral("ftp://127.0.0.1:%1/file").arg(closedLoopbackPort()),
        QStringLiteral("gopher://127.0.0.1/"),
    };
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        // The target is percent-encoded so that its own ":" and "/" stay inside the query value.
        HttpRequest r =
            request(QStringLiteral("/redirect-to?url=") + QString::fromLatin1(QUrl::toPercentEncoding(target)));
        r.allowsFileUrl = true;  // even then, never through a redirect
        const HttpResult result = HttpClient::perform(r);
        EXPECT_EQ(result.error.code(), UrlError::UnsupportedUrl) << result.error.toString().toStdString();
        EXPECT_FALSE(result.response.body.contains("local secret"));
    }
}

TEST_F(HttpClientTest, AddressesThatCannotBeLoaded)
{
    QTemporaryDir folder;
    const QString local = folder.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(testsupport::writeFile(local, "notes"));
    struct Case {
        QUrl url;
        qint64 code;
    };
    // The scheme is judged first: a mail address has no host, yet it counts as unsupported and not
    // as bad. An address lacking a scheme or a host, or an empty one, is bad. The file in the
    // first row exists, so it is refused for its scheme alone, as `allowsFileUrl` is not set here.
    // The last row is well formed and fails only on connecting.
    const Case cases[] = {
        {QUrl::fromLocalFile(local), UrlError::UnsupportedUrl},
        {QUrl(QStringLiteral("gopher://127.0.0.1/")), UrlError::UnsupportedUrl},
        {QUrl(QStringLiteral("mailto:someone@example.org")), UrlError::UnsupportedUrl},
        {QUrl(QStringLiteral("relative/path.html")), UrlError::BadUrl},
        {QUrl(QStringLiteral("http://")), UrlError::BadUrl},
        {QUrl(), UrlError::BadUrl},
        {QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedLoopbackPort())), UrlError::CannotConnectToHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        const HttpResult result = HttpClient::perform(HttpRequest(c.url, 2.0));
        EXPECT_EQ(result.error.domain(), UrlError::Domain);
        EXPECT_EQ(result.error.code(), c.code) << result.error.toString().toStdString();
        EXPECT_FALSE(result.error.localizedDescription().isEmpty());
    }
}

TEST_F(HttpClientTest, FileAddressWhenAllowed)
{
    QTemporaryDir folder;
    // The space becomes %20 in the address and has to be turned back before the file is opened.
    const QString local = folder.filePath(QStringLiteral("listing with space.html"));
    ASSERT_TRUE(testsupport::writeFile(local, "<html><a href='x.zip'>x</a></html>"));
    HttpRequest r(QUrl::fromLocalFile(local), 2.0);
    r.allowsFileUrl = true;
    const HttpResult result = HttpClient::perform(r);
    ASSERT_TRUE(result.ok()) << result.error.toString().toStdString();
    EXPECT_EQ(result.response.body, QByteArray("<html><a href='x.zip'>x</a></html>"));
    // A file has no HTTP status, so 0 without an error has to count as success; otherwise callers
    // that ask isSuccess() would reject each local file.
    EXPECT_EQ(result.response.statusCode, 0);
    EXPECT_TRUE(result.response.isSuccess());
    EXPECT_TRUE(result.response.headers.isEmpty());
    // There are no headers to read the type from, so it has to be worked out from the file's name
    // or content.
    EXPECT_EQ(result.response.mimeType, QStringLiteral("text/html"));

    // A missing file has a code of its own, apart from the refusal of the scheme.
    HttpRequest missing(QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing.html"))), 2.0);
    missing.allowsFileUrl = true;
    EXPECT_EQ(HttpClient::perform(missing).error.code(), UrlError::FileDoesNotExist);
}

// --- broken and slow answers -------------------------------------------------

TEST_F(HttpClientTest, BrokenAnswersAreTransportErrors)
{
    struct Case {
        const char* path;
        double timeout;
        qint64 code;
        int curlCode;
    };
    // The first server waits 6 s against a limit of 1 s; the others fail well within theirs.
    // libcurl reports a write error when a callback refuses data, so the oversized header block
    // must be told apart from other write errors to come out as BadServerResponse.
    const Case cases[] = {
        {"/slow?delay=6", 1.0, UrlError::TimedOut, CURLE_OPERATION_TIMEDOUT},
        {"/truncated", 5.0, UrlError::NetworkConnectionLost, CURLE_PARTIAL_FILE},
        {"/silent-close", 5.0, UrlError::NetworkConnectionLost, CURLE_GOT_NOTHING},
        {"/many-headers?count=20000", 5.0, UrlError::BadServerResponse, CURLE_WRITE_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpResult result = HttpClient::perform(request(QString::fromLatin1(c.path), c.timeout));
        EXPECT_EQ(result.error.domain(), UrlError::Domain);
        EXPECT_EQ(result.error.code(), c.code) << result.error.toString().toStdString();
        // The curl code is kept beside the mapped one. Two rows share NetworkConnectionLost, and
        // only this value tells a body cut short from no answer at all.
        EXPECT_EQ(result.error.userInfo().value(UrlError::CurlCodeKey).toInt(), c.curlCode);
        EXPECT_EQ(result.error.userInfo().value(UrlError::FailingUrlStringKey).toString(),
                  server->url(QString::fromLatin1(c.path)).toString());
    }
}

TEST_F(HttpClientTest, ManyHeadersWithinReasonAreKept)
{
    const HttpResult result = HttpClient::perform(request(QStringLiteral("/many-headers?count=500")));
    ASSERT_TRUE(result.ok()) << result.error.toString().toStdString();
    // 500 values of 90 bytes make 45000 bytes, which must pass whole; the 20000 refused in the
    // test above make 1.8 million.
    EXPECT_EQ(result.response.headerValue("x-filler-499"), QByteArray(90, 'f'));
    EXPECT_EQ(result.response.body, QByteArray("ok"));
}

TEST_F(HttpClientTest, SlowButMovingAnswerDoesNotTimeOut)
{
    // Six bytes 0.3 s apart take longer than the 1 s time-out in all, but
    // no single wait reaches it.
    const HttpResult result = HttpClient::perform(request(QStringLiteral("/drip?count=6&interval=0.3"), 1.0));
    ASSERT_TRUE(result.ok()) << result.error.toString().toStdString();
    EXPECT_EQ(result.response.body, QByteArray("xxxxxx"));
}

TEST_F(HttpClientTest, CompressedBodiesAreDecodedWhenOffered)
{
    // 16 bytes repeated 64 times make 1024, repetitive enough to shrink under either encoding.
    const QByteArray text = QByteArray("compressed text ").repeated(64);
    struct Case {
        QByteArrayList offered;
        const char* encoding;  // what the server chose
    };
    // An empty list has to bring a plain body. The names are matched without regard to case, and
    // with both on offer the server picks gzip.
    const Case cases[] = {
        {{}, ""},
        {{"gzip"}, "gzip"},
        {{"deflate"}, "deflate"},
        {{"GZIP", "deflate"}, "gzip"},
        {{"br", "compress"}, ""},  // not offered: only gzip and deflate are
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered.join(',').toStdString());
        HttpRequest r = request(QStringLiteral("/compressed"));
        r.acceptedEncodings = c.offered;
        const HttpResult result = HttpClient::perform(r);
        ASSERT_TRUE(result.ok()) << result.error.toString().toStdString();
        // The header still names the encoding although the body is already decoded, so a caller
        // must not decode it again on the strength of this header.
        EXPECT_EQ(result.response.headerValue("Content-Encoding"), QByteArray(c.encoding));
        EXPECT_EQ(result.response.body, text);
    }
}

TEST_F(HttpClientTest, CompressedBodiesThatDoNotDecode)
{
    HttpRequest broken = request(QStringLiteral("/bad-gzip"));
    // Without the offer the client would not undertake to decode the answer.
    broken.acceptedEncodings = {"gzip"};
    EXPECT_EQ(HttpClient::perform(broken).error.code(), UrlError::CannotDecodeContentData);

    // The limit counts decoded bytes: a few kilobytes that unpack to
    // megabytes are stopped.
    HttpRequest bomb = request(QStringLiteral("/gzip-bomb?size=4000000"));
    bomb.acceptedEncodings = {"gzip"};
    // 4000000 decoded bytes against a limit of 100000. Counting the bytes on the wire would let
    // this answer through.
    bomb.maximumBodySize = 100000;
    const HttpResult result = HttpClient::perform(bomb);
    EXPECT_EQ(result.error.code(), UrlError::DataLengthExceedsMaximum) << result.error.toString().toStdString();
    // What was decoded before the stop may remain in the body, but never more than the limit.
    EXPECT_LE(result.response.body.size(), 100000);
}

TEST_F(HttpClientTest, BodyOverTheMaximumAbortsTheTransfer)
{
    struct Case {
        const char* path;
        qint64 maximum;
        bool ok;
    };
    // The limit itself is allowed: 1000 of 1000 passes, 1001 does not. The streamed rows show that
    // the count made on arrival keeps the same rule.
    const Case cases[] = {
        {"/bytes?size=1000", 1000, true},  // exactly the limit
        {"/bytes?size=1001", 1000, false},  // announced length over it
        {"/stream?size=400000", 400000, true},
        {"/stream?size=400000", 100000, false},  // no length announced: counted as it arrives
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " max " + std::to_string(c.maximum));
        HttpRequest r = request(QString::fromLatin1(c.path));
        r.maximumBodySize = c.maximum;
        const HttpResult result = HttpClient::perform(r);
        if (c.ok) {
            ASSERT_TRUE(result.ok()) << result.error.toString().toStdString();
            // The pattern is built to the size received, so this checks the content only; a short
            // body would pass here and is caught by the next check.
            EXPECT_EQ(result.response.body, pattern(result.response.body.size()));
            // The wanted size is read back from the path: "/bytes?size=1000" asks for 1000.
            EXPECT_EQ(result.response.body.size(),
                      QUrlQuery(QUrl(QString::fromLatin1(c.path)).query())
                          .queryItemValue(QStringLiteral("size"))
                          .toLongLong());
        } else {
            EXPECT_EQ(result.error.code(), UrlError::DataLengthExceedsMaximum) << result.error.toString().toStdString();
            EXPECT_LE(result.response.body.size(), c.maximum);
        }
    }
}

// --- progress and cancelling -------------------------------------------------

TEST_F(HttpClientTest, ProgressRisesToTheAnnouncedTotal)
{
    qint64 last = 0;
    bool monotonic = true;
    bool sawTotal = false;
    const HttpResult result =
        HttpClient::perform(request(QStringLiteral("/drip?count=4&interval=0.2")), [&](qint64 done, qint64 total) {
            // Once `done` falls below an earlier value the flag stays false, whatever the later
            // calls report.
            monotonic = monotonic && done >= last;
            last = done;
            // The total is negative until a length is known, so it is compared only from then on.
            if (total >= 0) {
                sawTotal = true;
                EXPECT_EQ(total, 4);
            }
            // True lets the transfer go on; false would cancel it.
            return true;
        });
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(monotonic);
    EXPECT_TRUE(sawTotal);
    // Asks only that some bytes were reported, not that the last call carried the full count.
    EXPECT_GT(last, 0);
}

TEST_F(HttpClientTest, ProgressAnsweringFalseCancels)
{
    struct Case {
        const char* path;
        qint64 cancelAfterBytes;
    };
    // The callback goes on while `done` is below the number given. With 0 no count is below it, so
    // the very first call cancels; with 1 the calls at 0 bytes pass and the first byte cancels.
    const Case cases[] = {
        {"/slow?delay=8", 0},  // while waiting for the answer
        {"/drip?count=40&interval=0.2", 1},  // after the first bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int calls = 0;
        // The 10 s limit is longer than the 8 s delay and the 0.2 s gaps, so a time-out cannot
        // come before the cancel.
        const HttpResult result =
            HttpClient::perform(request(QString::fromLatin1(c.path), 10.0), [&](qint64 done, qint64) {
                ++calls;
                return done < c.cancelAfterBytes;
            });
        EXPECT_EQ(result.error.domain(), UrlError::Domain);
        EXPECT_EQ(result.error.code(), UrlError::Cancelled);
        // In the first row no byte arrives, so this also shows that the callback is called while
        // the client merely waits. Without that, a stalled transfer could not be cancelled.
        EXPECT_GE(calls, 1);
    }
}

TEST(HttpClientCancelTest, CancellingTheJobEndsATransferStuckOnASilentServer)
{
    // Each scheme waits for the server's first word in a different place:
    // the answer to the request, the TLS handshake, the FTP greeting.
    const char* const addresses[] = {
        "http://127.0.0.1:%1/answer",
        "https://127.0.0.1:%1/answer",
        "ftp://127.0.0.1:%1/cover.jpg",
    };
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        // A new server for each address, so a connection left from the case before cannot be
        // mistaken for this one.
        SilentServer server;
        ASSERT_NE(server.port(), 0);
        const auto progress = Progress::create();
        // Only a safety net: without the cancel, the transfer would end
        // with TimedOut after this long and the test would fail on the code.
        HttpRequest r(QUrl(QString::fromLatin1(address).arg(server.port())), 40.0);
        r.progress = progress;

        // Written by the thread and read only after join(), which orders the two accesses; no lock
        // is needed.
        bool connected = false;
        // perform() holds this thread until the transfer ends, so the cancel has to come from
        // another one.
        std::thread canceller([&] {
            // Cancelling only after the connection is made ensures that a transfer under way is
            // ended; a job cancelled earlier is the subject of the next test. The wait of 30 s is
            // shorter than the 40 s limit of the request.
            connected = server.waitForConnection(30000);
            progress->cancel();
        });
        const HttpResult result = HttpClient::perform(r);
        // Joined before any check: a std::thread destroyed while still joinable ends the program.
        canceller.join();
        EXPECT_TRUE(connected);
        EXPECT_EQ(result.error.domain(), UrlError::Domain);
        EXPECT_EQ(result.error.code(), UrlError::Cancelled) << result.error.toString().toStdString();
        EXPECT_EQ(result.error.localizedDescription(), UrlError::localizedDescription(UrlError::Cancelled));
    }
}

TEST(HttpClientCancelTest, CancelledJobDoesNotConnect)
{
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    const auto progress = Progress::create();
    // Cancelled before perform() is called, so the client has to look at the job before it opens a
    // connection and not only during the transfer.
    progress->cancel();
    HttpRequest r(QUrl(QStringLiteral("http://127.0.0.1:%1/answer").arg(server.port())), 40.0);
    r.progress = progress;
    const HttpResult result = HttpClient::perform(r);
    EXPECT_EQ(result.error.code(), UrlError::Cancelled);
    // No waiting is needed, as perform() has returned: a connection it had made would already be
    // there.
    EXPECT_FALSE(server.waitForConnection(0));
}

TEST_F(HttpClientTest, JobProgressCountsTheBodyBytes)
{
    struct Case {
        const char* path;
        qint64 bytes;
        qint64 total;  // 0: no length announced, the progress stays indeterminate
    };
    const Case cases[] = {
        {"/bytes?size=300000", 300000, 300000},
        {"/stream?size=50000", 50000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto progress = Progress::create();
        // A connection without a receiver object runs in the thread that emits the signal. The
        // atomic counter keeps the test right whichever thread that is.
        std::atomic<int> changes{0};
        QObject::connect(progress.get(), &Progress::changed, [&changes] { ++changes; });
        HttpRequest r = request(QString::fromLatin1(c.path));
        r.progress = progress;
        const HttpResult result = HttpClient::perform(r);
        ASSERT_TRUE(result.ok()) << result.error.toString().toStdString();
        // Bytes are counted whether or not a length was announced; only the total differs, 50000
        // of 0 for the streamed body.
        EXPECT_EQ(progress->completedUnitCount(), c.bytes);
        EXPECT_EQ(progress->totalUnitCount(), c.total);
        EXPECT_FALSE(progress->isCancelled());
        // The number of signals is left open, since it depends on the pieces in which the body
        // arrives.
        EXPECT_GE(changes.load(), 1);
    }
}

// --- downloads to a file -----------------------------------------------------

QStringList folderEntries(const QString& path)
{
    // Hidden files are listed too, so a partial download left under a dotted name would be
    // noticed. Sorting by name gives comparisons a fixed order.
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST_F(HttpClientTest, DownloadGoesToTheDestinationOnlyWhenComplete)
{
    QTemporaryDir folder;
    const QString destination = folder.filePath(QStringLiteral("update.zip"));
    HttpRequest r = request(QStringLiteral("/bytes?size=300000"));
    r.destinationFilePath = destination;
    const HttpResult result = HttpClient::perform(r);
    ASSERT_TRUE(result.ok()) << result.error.toString().toStdString();
    EXPECT_EQ(result.response.filePath, destination);
    // The bytes go to the file alone; a large download is not held in memory as well.
    EXPECT_TRUE(result.response.body.isEmpty());
    EXPECT_EQ(testsupport::readFile(destination), pattern(300000));
    // Nothing else may remain in the folder, such as a working file under another name.
    EXPECT_EQ(folderEntries(folder.path()), QStringList{QStringLiteral("update.zip")});

    // A second download replaces the file.
    r.url = server->url(QStringLiteral("/bytes?size=10"));
    ASSERT_TRUE(HttpClient::perform(r).ok());
    EXPECT_EQ(testsupport::readFile(destination), pattern(10));

    // An empty body still makes the file.
    r.url = server->url(QStringLiteral("/bytes?size=0"));
    ASSERT_TRUE(HttpClient::perform(r).ok());
    EXPECT_TRUE(QFile::exists(destination));
    // With an empty body no data ever arrives, so a file created only on the first write would be
    // missing here.
    EXPECT_EQ(QFileInfo(destination).size(), 0);
}

TEST_F(HttpClientTest, FailedDownloadLeavesNoFileUnderTheFinalName)
{
    struct Case {
        const char* path;
        qint64 maximum;
        bool cancel;
        qint64 code;  // 0: an answer with a non-2xx status
        int status;
    };
    // The first three rows break the transfer: the connection, the size limit and the caller end
    // it. The last two complete it, but with an answer that is not the file asked for. None of
    // them may touch the destination.
    const Case cases[] = {
        {"/truncated", 0, false, UrlError::NetworkConnectionLost, 0},
        {"/stream?size=400000", 100000, false, UrlError::DataLengthExceedsMaximum, 0},
        {"/drip?count=40&interval=0.2", 0, true, UrlError::Cancelled, 0},
        {"/status/404", 0, false, 0, 404},
        {"/status/503", 0, false, 0, 503},
    };
    // Each case runs twice, into an empty folder and over an older file, because a failure must
    // neither leave a file nor damage one.
    for (bool existingFile : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + (existingFile ? " over an older file" : ""));
            // A new folder for each case, so whatever is found in it afterwards comes from this
            // transfer.
            QTemporaryDir folder;
            const QString destination = folder.filePath(QStringLiteral("library.quindleShare"));
            if (existingFile) {
                ASSERT_TRUE(testsupport::writeFile(destination, "older copy"));
            }
            HttpRequest r = request(QString::fromLatin1(c.path));
            r.destinationFilePath = destination;
            // A maximum of 0 in the table leaves the request's own default in place.
            if (c.maximum > 0)
                r.maximumBodySize = c.maximum;
            // Answers false only when the row cancels and bytes have arrived. At 0 bytes it is
            // still true, so the cancel falls in the middle of the body, when there is partial
            // data to clear away.
            const HttpResult result =
                HttpClient::perform(r, [&](qint64 done, qint64) { return !(c.cancel && done > 0); });
            EXPECT_EQ(result.error.code(), c.code) << result.error.toString().toStdString();
            // An empty path tells the caller that there is no file to use, even when ok() is true
            // as with a 404.
            EXPECT_TRUE(result.response.filePath.isEmpty());
            if (c.code == 0) {
                EXPECT_EQ(result.response.statusCode, c.status);
                // The text of a failed status goes to the body in memory although a destination
                // was set, so the caller can still read it.
                EXPECT_EQ(result.response.body, QByteArray("status ") + QByteArray::number(c.status));
            }
            if (existingFile) {
                // The older copy has to survive unchanged, so it may be replaced only once the new
                // download is complete and has a good status.
                EXPECT_EQ(testsupport::readFile(destination), QByteArray("older copy"));
                EXPECT_EQ(folderEntries(folder.path()), QStringList{QStringLiteral("library.quindleShare")});
            } else {
                EXPECT_TRUE(folderEntries(folder.path()).isEmpty())
                    << folderEntries(folder.path()).join(' ').toStdString();
            }
        }
    }
}

TEST_F(HttpClientTest, DownloadIntoMissingFolderFails)
{
    QTemporaryDir folder;
    HttpRequest r = request(QStringLiteral("/bytes?size=100"));
    // The folder "absent" does not exist, and the client is expected to report that, not to create
    // it.
    r.destinationFilePath = folder.filePath(QStringLiteral("absent/file.bin"));
    const HttpResult result = HttpClient::perform(r);
    EXPECT_EQ(result.error.code(), UrlError::CannotCreateFile);
    // The reason is filled in as well, so the message can say more than the general text of the
    // code.
    EXPECT_FALSE(result.error.localizedFailureReason().isEmpty());
    EXPECT_FALSE(QFile::exists(r.destinationFilePath));
}

TEST_F(HttpClientTest, LoopbackIsNeverProxied)
{
    // The whole loopback network stays direct: the embedded catalogue
    // answers its stores on 127.0.0.1 to 127.0.0.6.
    const std::unique_ptr<HttpTestServer> second = HttpTestServer::startOn(QStringLiteral("127.0.0.2"));
    ASSERT_NE(second, nullptr);
    // A proxy that refuses every connection: loopback addresses must not
    // be sent to it, whatever no_proxy says.
    const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(closedLoopbackPort());
    // The environment belongs to the whole process, so both values are kept and put back for the
    // tests that follow.
    const QByteArray saved = qgetenv("http_proxy");
    const QByteArray savedNoProxy = qgetenv("no_proxy");
    qputenv("http_proxy", proxy);
    // Names an unrelated host, so that this variable cannot be what keeps loopback addresses
    // direct.
    qputenv("no_proxy", "example.org");
    // Both transfers run before anything is asserted: a failed ASSERT leaves the function at once,
    // and the proxy would stay set for later tests.
    const HttpResult first = HttpClient::perform(request(QStringLiteral("/ok")));
    const HttpResult other = HttpClient::perform(HttpRequest(second->url(QStringLiteral("/ok")), 5.0));
    qputenv("http_proxy", saved);
    qputenv("no_proxy", savedNoProxy);
    // qgetenv() answers an empty array for an unset variable, and putting that back would leave it
    // set to nothing. Unsetting it restores the former state.
    if (saved.isEmpty())
        qunsetenv("http_proxy");
    if (savedNoProxy.isEmpty())
        qunsetenv("no_proxy");
    for (const HttpResult& result : {first, other}) {
        ASSERT_TRUE(result.ok()) << result.error.toString().toStdString();
        EXPECT_EQ(result.response.body, QByteArray("hello, world"));
    }
}

// --- ftp -----------------------------------------------------------------------

// The anonymous read-only pyftpdlib server of the FTP fixtures, serving a
// folder of ours.
class FtpServer {
public:
    // The script writes its port as the first line of output. If it does not start, stays silent
    // or writes something that is no number, the port remains 0, which callers have to check.
    explicit FtpServer(const QString& root)
    {
        process_.start(testsupport::debianPython(), {testsupport::dataPath(QStringLiteral("ftp/ftp_server.py")), root});
        if (process_.waitForStarted(10000)) {
            // Output may come in pieces, so this waits until a whole line can be read. It gives up
            // after 10 s without new output, or when the process ends.
            while (!process_.canReadLine() && process_.waitForReadyRead(10000)) { }
            port_ = static_cast<quint16>(process_.readLine().trimmed().toUInt());
        }
    }
    ~FtpServer()
    {
        // Closing the script's input is its sign to finish. If it is still running after 5 s it is
        // killed and waited for, so that no server outlives the test.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    quint16 port() const { return port_; }
    // The path is put in last, so a "%1" inside it is not taken for a place to fill.
    QUrl url(const QString& path) const { return QUrl(QStringLiteral("ftp://127.0.0.1:%1/%2").arg(port_).arg(path)); }

private:
    QProcess process_;
    // 0 until the script has reported its port.
    quint16 port_ = 0;
};

TEST(FtpClientTest, FilesComeThroughTheSameClient)
{
    QTemporaryDir root;
    ASSERT_TRUE(testsupport::writeFile(root.filePath(QStringLiteral("cover.jpg")), pattern(70000)));
    FtpServer ftp(root.path());
    // Stops here when the server is missing; the addresses below would otherwise be built with
    // port 0.
    ASSERT_NE(ftp.port(), 0) << "pyftpdlib (python3-pyftpdlib) is needed";

    const HttpResult fetched = HttpClient::perform(HttpRequest(ftp.url(QStringLiteral("cover.jpg")), 5.0));
    ASSERT_TRUE(fetched.ok()) << fetched.error.toString().toStdString();
    EXPECT_EQ(fetched.response.body, pattern(70000));
    // FTP has no HTTP status either, so 0 counts as success just as for a local file.
    EXPECT_EQ(fetched.response.statusCode, 0);
    EXPECT_TRUE(fetched.response.isSuccess());
    // The bytes are a plain pattern and no picture, and FTP announces no type, so this can only
    // come from the file's name.
    EXPECT_EQ(fetched.response.mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(fetched.response.expectedContentLength, 70000);

    QTemporaryDir target;
    HttpRequest download(ftp.url(QStringLiteral("cover.jpg")), 5.0);
    download.destinationFilePath = target.filePath(QStringLiteral("copy.jpg"));
    ASSERT_TRUE(HttpClient::perform(download).ok());
    // A destination works for FTP as for HTTP, with the same bytes ending up in the file.
    EXPECT_EQ(testsupport::readFile(download.destinationFilePath), pattern(70000));

    const HttpResult missing = HttpClient::perform(HttpRequest(ftp.url(QStringLiteral("absent.jpg")), 5.0));
    // The same code as for a missing local file, so callers need no case for each scheme.
    EXPECT_EQ(missing.error.code(), UrlError::FileDoesNotExist) << missing.error.toString().toStdString();
}

// --- errors and texts ----------------------------------------------------------

TEST(UrlErrorTest, CurlResultsMapToUrlErrorCodes)
{
    struct Case {
        CURLcode curl;
        // The system's error number at the failure, or 0 when there is none to consider.
        long osErrno;
        qint64 code;
    };
    // A failed connection needs the system's number to be understood: refused means that the host
    // was reached but does not listen, unreachable that there is no way to it. CURLE_OK gives 0,
    // the code of a result without an error, and the last row shows a curl code without a
    // counterpart falling back to Unknown.
    const Case cases[] = {
        {CURLE_OK, 0, 0},
        {CURLE_URL_MALFORMAT, 0, UrlError::BadUrl},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, UrlError::UnsupportedUrl},
        {CURLE_COULDNT_RESOLVE_HOST, 0, UrlError::CannotFindHost},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, UrlError::CannotConnectToHost},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, UrlError::NotConnectedToInternet},
        {CURLE_OPERATION_TIMEDOUT, 0, UrlError::TimedOut},
        {CURLE_PARTIAL_FILE, 0, UrlError::NetworkConnectionLost},
        {CURLE_RECV_ERROR, ECONNRESET, UrlError::NetworkConnectionLost},
        {CURLE_GOT_NOTHING, 0, UrlError::NetworkConnectionLost},
        {CURLE_TOO_MANY_REDIRECTS, 0, UrlError::HttpTooManyRedirects},
        {CURLE_WEIRD_SERVER_REPLY, 0, UrlError::BadServerResponse},
        {CURLE_BAD_CONTENT_ENCODING, 0, UrlError::CannotDecodeContentData},
        {CURLE_FILESIZE_EXCEEDED, 0, UrlError::DataLengthExceedsMaximum},
        {CURLE_LOGIN_DENIED, 0, UrlError::UserAuthenticationRequired},
        {CURLE_REMOTE_FILE_NOT_FOUND, 0, UrlError::FileDoesNotExist},
        {CURLE_PEER_FAILED_VERIFICATION, 0, UrlError::ServerCertificateUntrusted},
        {CURLE_SSL_CONNECT_ERROR, 0, UrlError::SecureConnectionFailed},
        {CURLE_ABORTED_BY_CALLBACK, 0, UrlError::Cancelled},
        {CURLE_OUT_OF_MEMORY, 0, UrlError::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(curl_easy_strerror(c.curl));
        EXPECT_EQ(UrlError::codeForCurlResult(c.curl, c.osErrno), c.code);
    }
}

TEST(UrlErrorTest, ErrorsCarryDomainAddressAndText)
{
    const QUrl url(QStringLiteral("http://example.org/a b?q=1"));
    const Error error = UrlError::make(UrlError::TimedOut, url, CURLE_OPERATION_TIMEDOUT, QStringLiteral("detail"));
    // Domain, number and text are written out here instead of taken from the constants, so that a
    // change to a constant is noticed.
    EXPECT_EQ(error.domain(), QStringLiteral("NSURLErrorDomain"));
    EXPECT_EQ(error.code(), -1001);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("The request timed out."));
    EXPECT_EQ(error.localizedFailureReason(), QStringLiteral("detail"));
    // The address is stored in its encoded form, with the space as %20, and not as it would be
    // shown to a reader.
    EXPECT_EQ(error.userInfo().value(UrlError::FailingUrlStringKey).toString(),
              QStringLiteral("http://example.org/a%20b?q=1"));
    EXPECT_EQ(error.userInfo().value(UrlError::CurlCodeKey).toInt(), int(CURLE_OPERATION_TIMEDOUT));

    const qint64 codes[] = {UrlError::Unknown,
                            UrlError::Cancelled,
                            UrlError::BadUrl,
                            UrlError::TimedOut,
                            UrlError::UnsupportedUrl,
                            UrlError::CannotFindHost,
                            UrlError::CannotConnectToHost,
                            UrlError::NetworkConnectionLost,
                            UrlError::NotConnectedToInternet,
                            UrlError::BadServerResponse,
                            UrlError::DataLengthExceedsMaximum};
    // Equal texts fall together in a set, so eleven codes have to leave eleven entries.
    QSet<QString> texts;
    for (qint64 code : codes)
        texts.insert(UrlError::localizedDescription(code));
    EXPECT_EQ(texts.size(), int(std::size(codes)));  // every code has a text of its own
}

TEST(HttpResponseTest, StatusTexts)
{
    // A status without a text of its own is described by its hundreds: 299 is a success, 418 a
    // client error, 599 a server error. 0, which files and FTP answers carry, belongs to no group
    // and is unknown.
    const QPair<int, const char*> cases[] = {
        {200, "no error"}, {404, "not found"},    {500, "internal server error"}, {503, "service unavailable"},
        {299, "success"},  {418, "client error"}, {599, "server error"},          {0, "unknown status"},
    };
    for (const auto& [status, text] : cases)
        EXPECT_EQ(HttpResponse::localizedStringForStatusCode(status), QString::fromLatin1(text)) << status;
}

}  // namespace
