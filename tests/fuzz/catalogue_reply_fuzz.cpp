// A catalogue reply as the request operation receives it: the input's
// first byte chooses how the body travels and which request waits for it,
// the rest is the body.
//   bits 0-1  plain, gzip, leaked chunked framing, chunked framing of gzip
//   bits 2-3  how many "503 busy" answers come first (3: busy to the end)
//   bits 4-5  item lookup, keyword search in one index, blended search
//   bits 6-7  the chunk size of the framing, 64 to 512 bytes
// Beyond not crashing, every item the operation keeps must be a sound item
// dictionary, and it must give up within its limits.

#include "BKGzip.h"
#include "FuzzSupport.h"
#include "ItemDictionaryCheck.h"
#include "QUAmazonMediaServerFetchOperation.h"

#include <QTimeZone>

#include <cstddef>
#include <cstdint>

namespace {

using Operation = QUAmazonMediaServerFetchOperation;

QByteArray chunkFramed(const QByteArray& body, qsizetype chunkSize)
{
    QByteArray framed = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (qsizetype at = 0; at < body.size(); at += chunkSize) {
        const QByteArray chunk = body.mid(at, chunkSize);
        framed += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return framed + "0\r\n\r\n";
}

Operation operationFor(int kind)
{
    const QString keywords = QStringLiteral("ulysses");
    switch (kind) {
    case 0:
        return Operation(QStringLiteral("Book"), QStringLiteral("fetchBasicAttributes"), QStringLiteral("byASIN"),
                         QStringLiteral("0679722769"), QStringLiteral("us"));
    case 1:
        return Operation(QStringLiteral("Book"), QStringLiteral("fetchDisambiguatingMedia"),
                         QStringLiteral("byKeywords"), keywords, QStringLiteral("us"));
    default:
        // No medium type: the blended search over every index.
        return Operation(QString(), QStringLiteral("fetchDisambiguatingMedia"), QStringLiteral("byKeywords"), keywords,
                         QStringLiteral("gb"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const std::uint8_t selector = input.takeByte();
    const QByteArray body = input.rest();

    const qsizetype chunkSize = qsizetype(64) << ((selector >> 6) & 3);
    QByteArray wire;
    switch (selector & 3) {
    case 0:
        wire = body;
        break;
    case 1:
        wire = BKGzip::gzippedData(body);
        break;
    case 2:
        wire = chunkFramed(body, chunkSize);
        break;
    default:
        wire = chunkFramed(BKGzip::gzippedData(body), chunkSize);
        break;
    }
    const int busyAnswers = (selector >> 2) & 3;
    const bool busyToTheEnd = busyAnswers == 3;

    Operation operation = operationFor((selector >> 4) & 3);
    int requests = 0;
    Operation::Environment environment;
    environment.perform = [&](const HttpRequest& request) {
        ++requests;
        HttpResult result;
        result.response.url = request.url;
        if (busyToTheEnd || requests <= busyAnswers) {
            result.response.statusCode = 503;
            result.response.body = "Service Unavailable";
        } else {
            result.response.statusCode = 200;
            result.response.body = wire;
        }
        return result;
    };
    environment.sleep = [](double) {};
    environment.now = [] { return QDateTime(QDate(2026, 12, 12), QTime(10, 0), QTimeZone::utc()); };
    environment.random = [] { return quint32(7); };
    operation.setEnvironment(environment);
    operation.main();

    FUZZ_REQUIRE(requests <= Operation::MaximumPages + Operation::MaximumAttempts);
    if (busyToTheEnd)
        FUZZ_REQUIRE(requests == Operation::MaximumAttempts && !operation.error().isNull());
    for (const QVariantMap& item : operation.fetchedItemsDictionaries())
        FUZZ_REQUIRE(fuzzsupport::isSoundItemDictionary(item));
    return 0;
}
