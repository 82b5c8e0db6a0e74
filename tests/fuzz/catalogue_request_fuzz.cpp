// Requests to the catalogue service, answered from the sample products.
// The first byte chooses: bits 0-1 the raw query as sent (0), the query
// signed afresh with the application's key pair so that everything behind
// the signature check are reached (1), or an image path (2, 3); bits 2-4
// the host it was sent to. Every answer must have a status, and every XML
// answer must be a well-formed document a client can read.

#include "CatalogueRequestHandler.h"
#include "CatalogueService.h"
#include "CatalogueStores.h"
#include "FuzzSupport.h"
#include "LookupXml.h"
#include "ProductCatalogue.h"
#include "QUAmazonExtensions.h"
#include "SharedProductDatabase.h"
#include "TestSupport.h"

#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QDateTime Now(QDate(2026, 12, 12), QTime(10, 0), QTimeZone::utc());

const catalogue::CatalogueRequestHandler& handler()
{
    static const catalogue::CatalogueRequestHandler* instance = [] {
        auto imports = std::make_shared<catalogue::SharedProductDatabase>();
        QString error;
        catalogue::ImportReport report;
        if (!imports->db.open(fuzzsupport::processFolder() + QStringLiteral("/products.sqlite"), &error)
            || !imports->db.importFile(testsupport::dataPath(QStringLiteral("catalogue-service/products.jsonl")),
                                       &report, &error)) {
            std::fprintf(stderr, "no sample products: %s\n", qPrintable(error));
            std::abort();
        }
        catalogue::CatalogueRequestHandler::Options options;
        const catalogue::CatalogueService::Options service = catalogue::CatalogueService::defaultOptions();
        options.secretByAccessKey = service.secretByAccessKey;
        options.countryByHost = service.countryByHost;
        auto* products = new catalogue::ProductCatalogue;
        products->setImports(imports);
        return new catalogue::CatalogueRequestHandler(*products, options);
    }();
    return *instance;
}

// The query as the application's client writes it: every name and value
// percent-escaped the one way both sides sign, so the signature holds
// whatever the input's own escaping was.
QString clientQuery(const QByteArray& raw)
{
    QStringList parameters;
    for (const QByteArray& parameter : raw.split('&')) {
        if (parameter.isEmpty())
            continue;
        const qsizetype equals = parameter.indexOf('=');
        const QByteArray name = equals < 0 ? parameter : parameter.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : parameter.mid(equals + 1);
        parameters.append(QUAmazonExtensions::stringByAddingPercentEscapesForAmazon(
                              QString::fromUtf8(QByteArray::fromPercentEncoding(name)))
                          + QLatin1Char('=')
                          + QUAmazonExtensions::stringByAddingPercentEscapesForAmazon(
                              QString::fromUtf8(QByteArray::fromPercentEncoding(value))));
    }
    return parameters.join(QLatin1Char('&'));
}

QString hostFor(int index)
{
    static const char* const hosts[] = {"127.0.0.1",      "127.0.0.2:8080", "127.0.0.3", "127.0.0.4",
                                        "127.0.0.5:1234", "127.0.0.6",      "localhost", "webservices.example"};
    return QString::fromLatin1(hosts[index % 8]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const std::uint8_t selector = input.takeByte();
    const QString host = hostFor((selector >> 2) & 7);
    const catalogue::CatalogueRequestHandler& service = handler();

    catalogue::HttpReply reply;
    switch (selector & 3) {
    case 0:
        reply = service.handleCatalogueRequest(host, input.rest(), Now);
        break;
    case 1: {
        const QString url = QUAmazonExtensions::signedAmazonWebServicesRequestWithAccessKeyID(
            QStringLiteral("http://") + host + QStringLiteral("/onca/xml?") + clientQuery(input.rest()),
            QUAmazonWebServicesAccessKeyID, QUAmazonWebServicesSecretAccessKey, Now);
        const qsizetype query = url.indexOf(QLatin1Char('?'));
        reply = service.handleCatalogueRequest(host, query < 0 ? QByteArray() : url.mid(query + 1).toLatin1(), Now);
        break;
    }
    default:
        reply = service.handleImageRequest(input.restAsUtf8());
        FUZZ_REQUIRE(reply.status == 200 || reply.status == 404);
        return 0;
    }
    FUZZ_REQUIRE(reply.status >= 200 && reply.status < 600);
    FUZZ_REQUIRE(reply.contentType.startsWith("text/xml"));
    Error error;
    FUZZ_REQUIRE(LookupXml::parse(reply.body, &error) != nullptr);
    return 0;
}
