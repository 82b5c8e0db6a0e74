#include "CatalogueService.h"
#include "CatalogueTestSupport.h"
#include "LookupXml.h"
#include "QUAmazonExtensions.h"
#include "QUAmazonItemDictionary.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUAmazonMediaServerFetchOperation.h"
#include "SourceReplay.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace catalogue;
using namespace cataloguetest;
using Op = QUAmazonMediaServerFetchOperation;

namespace {

// A service stopped at once after it started ends, whether or not its
// thread had begun to listen.
TEST(ServiceLifetime, StoppingRightAfterStartingEnds)
{
    for (int i = 0; i < 50; ++i) {
        CatalogueService service(CatalogueService::defaultOptions());
        QString error;
        ASSERT_TRUE(service.start({QStringLiteral("127.0.0.1")}, 0, &error)) << error.toStdString();
        service.stop();
        EXPECT_FALSE(service.isRunning());
    }
}

// One service on the six loopback addresses, answering from the small
// fixture, with faults enabled, shared by the tests of this file.
class Service : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("curl"))) << "curl is needed as the client";
        ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("xmllint"))) << "xmllint is needed as the judge";
        folder_ = new QTemporaryDir;
        const QString path = folder_->filePath(QStringLiteral("products.sqlite"));
        QString error;
        ASSERT_TRUE(importFixtureProducts(path, &error)) << error.toStdString();
        CatalogueService::Options options = CatalogueService::defaultOptions();
        options.faultsEnabled = true;
        options.itemsPerPage = 1;  // so the small fixture has pages
        service_ = new CatalogueService(options);
        ASSERT_TRUE(service_->openDatabase(path, &error)) << error.toStdString();
        QStringList addresses;
        for (const QString& country : Op::availableAmazonISOCountryCodes())
            addresses.append(CatalogueRequestHandler::loopbackAddressForCountry(country));
        ASSERT_TRUE(service_->start(addresses, 0, &error)) << error.toStdString();
    }
    static void TearDownTestSuite()
    {
        delete service_;
        service_ = nullptr;
        delete folder_;
        folder_ = nullptr;
    }
    void TearDown() override { service_->faults().clear(); }

    static QString host(const QString& country)
    {
        return QStringLiteral("%1:%2")
            .arg(CatalogueRequestHandler::loopbackAddressForCountry(country))
            .arg(service_->port());
    }
    // A request signed by our client code, sent to the country's address.
    static QString signedURL(const QString& country, const QString& query, int page = 1,
                             const QDateTime& when = QDateTime::currentDateTimeUtc())
    {
        return QUAmazonExtensions::signedAmazonWebServicesRequestWithAccessKeyID(
            // Joined, not arg()ed: the query holds escapes such as "%2C".
            QStringLiteral("http://") + host(country) + QStringLiteral("/onca/xml?Service=AWSECommerceService&") + query
                + QStringLiteral("&ItemPage=") + QString::number(page),
            QUAmazonWebServicesAccessKeyID, QUAmazonWebServicesSecretAccessKey, when);
    }
    static CurlResult get(const QString& url, const QStringList& extra = {})
    {
        CurlResult result = curl(url, extra);
        return result;
    }

    static QTemporaryDir* folder_;
    static CatalogueService* service_;
};

QTemporaryDir* Service::folder_ = nullptr;
CatalogueService* Service::service_ = nullptr;

QString escaped(const char* text)
{
    return QUAmazonExtensions::stringByAddingPercentEscapesForAmazon(QString::fromUtf8(text));
}

}  // namespace

// Each kind of request, in each store, answered with a reply that the
// schema accepts and that holds what the client reads.
TEST_F(Service, AnswersEveryRequestKind)
{
    struct Case {
        const char* country;
        QString query;
        QStringList asins;
        const char* totalPages;
        const char* errorCode;  // "" for none
    };
    const Case cases[] = {
        {"us",
         "Operation=ItemLookup&ItemId=0679722769&ResponseGroup="
             + escaped("Small,ItemAttributes,Tracks,Images,"
                       "BrowseNodes,OfferSummary,"
                       "EditorialReview,Reviews"),
         {"0679722769"},
         "1",
         ""},
        {"us", "Operation=ItemLookup&IdType=EAN&ItemId=9780679722762&SearchIndex=Books", {"0679722769"}, "1", ""},
        // A product answers only in its index; not finding one is no error.
        {"us", "Operation=ItemLookup&IdType=EAN&ItemId=9780679722762&SearchIndex=Music", {}, "0", ""},
        {"us", "Operation=ItemLookup&IdType=UPC&ItemId=085391163121&SearchIndex=DVD", {"B00005JNBQ"}, "1", ""},
        {"us", "Operation=ItemSearch&SearchIndex=Blended&Keywords=" + escaped("Wow! (2009)"), {"B0000000W1"}, "1", ""},
        {"us", "Operation=ItemSearch&SearchIndex=Books&Keywords=joyce", {"0679722769"}, "2", ""},
        {"us", "Operation=ItemSearch&SearchIndex=Books&Keywords=nothing%20here", {}, "0", ""},
        {"us", "Operation=ItemSearch&SearchIndex=Books", {}, "0", "AWS.MissingParameters"},
        {"us", "Operation=SimilarityLookup&ItemId=0679722769", {"0140186476"}, "1", ""},
        {"us", "Operation=SimilarityLookup&ItemId=0140186476", {}, "0", "AWS.ECommerceService.NoSimilarities"},
        {"us", "Operation=ItemLookup&ItemId=0679722769&ItemPage=401", {}, "0", "AWS.ParameterOutOfRange"},
        {"jp", "Operation=ItemLookup&ItemId=4101010013&ResponseGroup=ItemAttributes", {"4101010013"}, "1", ""},
        {"gb", "Operation=ItemLookup&ItemId=0141439513", {"0141439513"}, "1", ""},
        {"ca", "Operation=ItemLookup&ItemId=0679722769", {}, "0", ""},
        {"us", "Operation=ItemLookup&IdType=EAN&ItemId=4006381333931", {}, "0", ""},
        {"us", "Operation=CartCreate&ItemId=0679722769", {}, "", "AWS.InvalidOperationParameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        QString query = c.query;
        int page = 1;
        if (query.endsWith(QLatin1String("&ItemPage=401"))) {
            query.chop(13);
            page = 401;
        }
        const CurlResult reply = get(signedURL(QString::fromLatin1(c.country), query, page));
        ASSERT_EQ(reply.exitCode, 0);
        EXPECT_EQ(schemaProblems(reply.body), QString());
        QStringList found = allTexts(reply.body, QStringLiteral("Item']/*[local-name()='ASIN"));
        EXPECT_EQ(found, c.asins);
        EXPECT_EQ(firstText(reply.body, QStringLiteral("TotalPages")), QString::fromLatin1(c.totalPages));
        EXPECT_EQ(firstText(reply.body, QStringLiteral("Code")), QString::fromLatin1(c.errorCode));
    }
}

TEST_F(Service, ItemContentsAndPricesPerStore)
{
    const CurlResult us =
        get(signedURL(QStringLiteral("us"),
                      "Operation=ItemLookup&ItemId=0679722769&ResponseGroup="
                          + escaped("Small,ItemAttributes,Images,OfferSummary,EditorialReview,Reviews")));
    EXPECT_EQ(firstText(us.body, QStringLiteral("Title")), QStringLiteral("Ulysses"));
    EXPECT_EQ(firstText(us.body, QStringLiteral("Author")), QStringLiteral("James Joyce"));
    EXPECT_EQ(firstText(us.body, QStringLiteral("ProductGroup")), QStringLiteral("Book"));
    EXPECT_EQ(firstText(us.body, QStringLiteral("Binding")), QStringLiteral("Paperback"));
    EXPECT_EQ(firstText(us.body, QStringLiteral("NumberOfPages")), QStringLiteral("783"));
    EXPECT_EQ(xpath(us.body, "string(//*[local-name()='ListPrice']/*[local-name()='FormattedPrice'])"),
              QStringLiteral("$17.00"));
    EXPECT_EQ(xpath(us.body, "string(//*[local-name()='ListPrice']/*[local-name()='Amount'])"), QStringLiteral("1700"));
    EXPECT_EQ(allTexts(us.body, QStringLiteral("Summary")), (QStringList{"A day in Dublin", "Hard going"}));
    EXPECT_EQ(xpath(us.body, "string(//*[local-name()='Review'][1]/*[local-name()='Content'])"),
              QStringLiteral("Dense & rewarding <b>bold</b>."));
    EXPECT_EQ(firstText(us.body, QStringLiteral("AverageRating")), QStringLiteral("4.0"));
    EXPECT_EQ(xpath(us.body, "string(//*[local-name()='EditorialReview']/*[local-name()='Source'])"),
              QStringLiteral("Product Description"));

    const CurlResult jp =
        get(signedURL(QStringLiteral("jp"), "Operation=ItemLookup&ItemId=4101010013&ResponseGroup=ItemAttributes"));
    EXPECT_EQ(firstText(jp.body, QStringLiteral("FormattedPrice")), QString::fromUtf8("\xEF\xBF\xA5 1,500"));
    EXPECT_EQ(firstText(jp.body, QStringLiteral("CurrencyCode")), QStringLiteral("JPY"));
    EXPECT_EQ(firstText(jp.body, QStringLiteral("Title")), QString::fromUtf8("\xE3\x81\x93\xE3\x81\x93\xE3\x82\x8D"));

    const CurlResult movie =
        get(signedURL(QStringLiteral("us"), "Operation=ItemLookup&ItemId=B00005JNBQ&ResponseGroup=ItemAttributes"));
    EXPECT_EQ(firstText(movie.body, QStringLiteral("Director")), QStringLiteral("Lana Wachowski"));
    EXPECT_EQ(firstText(movie.body, QStringLiteral("Actor")), QStringLiteral("Keanu Reeves"));
    EXPECT_EQ(firstText(movie.body, QStringLiteral("RunningTime")), QStringLiteral("136"));
    EXPECT_EQ(firstText(movie.body, QStringLiteral("Studio")), QStringLiteral("Warner Home Video"));
    EXPECT_EQ(firstText(movie.body, QStringLiteral("UPC")), QStringLiteral("085391163121"));
}

// What the service knows of a product reaches the client's item
// dictionary: the reply the client asks for with every response group is
// valid and each attribute lands under its library key.
TEST_F(Service, EveryAttributeTheServiceHoldsReachesTheItemDictionary)
{
    namespace K = QUAmazonItemDictionaryKeys;
    const QString allGroups = escaped("Small,ItemAttributes,Tracks,Images,BrowseNodes,OfferSummary,"
                                      "EditorialReview,Reviews");
    struct Case {
        const char* country;
        const char* asin;
        QList<std::pair<QString, QVariant>> expected;  // an invalid value: absent
    };
    const Case cases[] = {
        {"us",
         "0679722769",
         {{K::GenresCompositeStringKey, QStringLiteral("Fiction\nLiterary")},
          {K::DeweyDecimalKey, QStringLiteral("823.912")},
          {K::LibraryOfCongressCallNumberKey, QStringLiteral("PR6019.O9 U4 1990")},
          {K::PriceKey, QStringLiteral("$17.00")},
          {K::CurrentValueKey, QStringLiteral("$11.56")},
          {K::SeriesSingularStringKey, QVariant()},
          {K::NumberInSeriesKey, QVariant()}}},
        // Without offers of its own the list price is the lowest new price.
        {"us",
         "0140186476",
         {{K::SeriesSingularStringKey, QStringLiteral("Penguin Twentieth-Century Classics")},
          {K::NumberInSeriesKey, qint64(12)},
          {K::CurrentValueKey, QStringLiteral("$12.50")},
          {K::GenresCompositeStringKey, QVariant()}}},
        {"fr",
         "B00000FR01",
         {{K::TypeKey, QStringLiteral("Toy")},
          {K::MinimumPlayersKey, qint64(2)},
          {K::MaximumPlayersKey, qint64(5)},
          {K::CurrentValueKey, QStringLiteral("EUR 19,99")},
          {K::LibraryOfCongressCallNumberKey, QVariant()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asin);
        const CurlResult reply = get(signedURL(QString::fromLatin1(c.country),
                                               QStringLiteral("Operation=ItemLookup&ItemId=") + QLatin1String(c.asin)
                                                   + QStringLiteral("&ResponseGroup=") + allGroups));
        ASSERT_EQ(reply.exitCode, 0);
        EXPECT_EQ(schemaProblems(reply.body), QString());
        Error error;
        LookupXml::DocPtr doc = LookupXml::parse(reply.body, &error);
        ASSERT_TRUE(doc) << error.toString().toStdString();
        LookupXml::XPath xpath(doc.get());
        const QList<LookupXml::Node*> items = xpath.nodes("/ItemLookupResponse/Items/Item");
        ASSERT_EQ(items.size(), 1);
        const auto dictionary = QUAmazonItemDictionary::dictionaryFromAmazonItemXMLElementInCountryCode(
            xpath, items.first(), QString::fromLatin1(c.country));
        ASSERT_TRUE(dictionary);
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(dictionary->value(key), value) << key.toStdString();
    }
}

TEST_F(Service, PagesAndBlendedSearch)
{
    const QString query = QStringLiteral("Operation=ItemSearch&SearchIndex=Books&Keywords=joyce");
    const QStringList page1 =
        allTexts(get(signedURL(QStringLiteral("us"), query, 1)).body, QStringLiteral("Item']/*[local-name()='ASIN"));
    const QStringList page2 =
        allTexts(get(signedURL(QStringLiteral("us"), query, 2)).body, QStringLiteral("Item']/*[local-name()='ASIN"));
    const QStringList page3 =
        allTexts(get(signedURL(QStringLiteral("us"), query, 3)).body, QStringLiteral("Item']/*[local-name()='ASIN"));
    EXPECT_EQ(page1.size(), 1);
    EXPECT_EQ(page2.size(), 1);
    EXPECT_NE(page1, page2);
    EXPECT_TRUE(page3.isEmpty());

    const CurlResult blended =
        get(signedURL(QStringLiteral("us"), "Operation=ItemSearch&SearchIndex=Blended&Keywords=joyce"));
    EXPECT_EQ(schemaProblems(blended.body), QString());
    EXPECT_EQ(xpath(blended.body, "string(//*[local-name()='SearchIndex']/*[local-name()='IndexName'])"),
              QStringLiteral("Books"));
    EXPECT_EQ(xpath(blended.body, "count(//*[local-name()='SearchIndex']/*[local-name()='ASIN'])"),
              QStringLiteral("2"));
}

// The checks a request must pass before anything is looked up.
TEST_F(Service, RefusesRequestsThatAreNotProperlySigned)
{
    const QString good = signedURL(QStringLiteral("us"), QStringLiteral("Operation=ItemLookup&ItemId=0679722769"));
    auto withParameter = [](QString url, const QString& name, const QString& value) {
        const QRegularExpression parameter(QStringLiteral("([?&])%1=[^&]*").arg(name));
        return url.replace(parameter, QStringLiteral("\\1%1=%2").arg(name, value));
    };
    const QString old = signedURL(QStringLiteral("us"), QStringLiteral("Operation=ItemLookup&ItemId=0679722769"), 1,
                                  QDateTime::currentDateTimeUtc().addSecs(-20 * 60));
    const QString future = signedURL(QStringLiteral("us"), QStringLiteral("Operation=ItemLookup&ItemId=0679722769"), 1,
                                     QDateTime::currentDateTimeUtc().addSecs(20 * 60));
    QString otherHost = good;
    otherHost.replace(QStringLiteral("127.0.0.1:"), QStringLiteral("127.0.0.2:"));
    const QString unknownKey = QUAmazonExtensions::signedAmazonWebServicesRequestWithAccessKeyID(
        QStringLiteral("http://%1/onca/xml?Service=AWSECommerceService&Operation=ItemLookup&ItemId=0679722769")
            .arg(host(QStringLiteral("us"))),
        QStringLiteral("AKIAIOSFODNN7EXAMPLE"), QStringLiteral("1234567890"));
    const QString wrongSecret = QUAmazonExtensions::signedAmazonWebServicesRequestWithAccessKeyID(
        QStringLiteral("http://%1/onca/xml?Service=AWSECommerceService&Operation=ItemLookup&ItemId=0679722769")
            .arg(host(QStringLiteral("us"))),
        QUAmazonWebServicesAccessKeyID, QStringLiteral("not the secret"));
    // Signed over "!" and "(" left as they are, as a client with the old
    // escaping did: the service's canonical form escapes them.
    const QString looseEscaping = QUAmazonExtensions::signedAmazonWebServicesRequestWithAccessKeyID(
        QStringLiteral("http://%1/onca/xml?Service=AWSECommerceService&Operation=ItemSearch&SearchIndex=Blended&"
                       "Keywords=Wow!%20(2009)")
            .arg(host(QStringLiteral("us"))),
        QUAmazonWebServicesAccessKeyID, QUAmazonWebServicesSecretAccessKey);
    QString noSignature = good;
    noSignature.truncate(noSignature.indexOf(QLatin1String("&Signature=")));
    const struct {
        QString url;
        int status;
        const char* code;
    } cases[] = {
        {good, 200, ""},
        {old, 400, "RequestExpired"},
        {future, 400, "RequestExpired"},
        {withParameter(good, QStringLiteral("Timestamp"), QStringLiteral("yesterday")), 400, "InvalidParameterValue"},
        {withParameter(good, QStringLiteral("ItemId"), QStringLiteral("0140186476")), 403, "SignatureDoesNotMatch"},
        {withParameter(good, QStringLiteral("Signature"), QStringLiteral("%%%")), 403, "SignatureDoesNotMatch"},
        {otherHost, 403, "SignatureDoesNotMatch"},
        {unknownKey, 403, "InvalidClientTokenId"},
        {wrongSecret, 403, "SignatureDoesNotMatch"},
        {looseEscaping, 403, "SignatureDoesNotMatch"},
        {noSignature, 400, "MissingParameter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const CurlResult reply = get(c.url);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(schemaProblems(reply.body), QString());
        EXPECT_EQ(firstText(reply.body, QStringLiteral("Code")), QString::fromLatin1(c.code));
        const QString root = QString::fromLatin1(c.status == 200 ? "Response" : "ErrorResponse");
        EXPECT_EQ(
            xpath(reply.body, "local-name(/*)"),
            (c.url.contains(QLatin1String("ItemSearch")) ? QStringLiteral("ItemSearch") : QStringLiteral("ItemLookup"))
                + root);
    }
}

// python3 signs on its own; the service accepts what it signs.
TEST_F(Service, AcceptsRequestsSignedByPython)
{
    const char* signer = R"PY(
import base64, datetime, hashlib, hmac, sys, urllib.parse
host, port, key, secret = sys.argv[1:5]
for keywords in ["Wow! (2009)", "caf\u00e9 & cr\u00e8me", "a+b=c/d?e", "*'~"]:
    q = [("Service", "AWSECommerceService"), ("Operation", "ItemSearch"), ("SearchIndex", "Blended"),
         ("Keywords", keywords), ("AWSAccessKeyId", key),
         ("Timestamp", datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"))]
    enc = lambda s: urllib.parse.quote(s, safe="-_.~")
    canonical = "&".join(sorted(enc(k) + "=" + enc(v) for k, v in q))
    text = "GET\n%s\n/onca/xml\n%s" % (host, canonical)
    sig = base64.b64encode(hmac.new(secret.encode(), text.encode(), hashlib.sha256).digest()).decode()
    print("http://%s:%s/onca/xml?%s&Signature=%s" % (host, port, canonical, enc(sig)))
)PY";
    const auto result = testsupport::run(testsupport::debianPython(),
                                         {QStringLiteral("-c"), QString::fromLatin1(signer),
                                          QStringLiteral("127.0.0.1"), QString::number(service_->port()),
                                          QUAmazonWebServicesAccessKeyID, QUAmazonWebServicesSecretAccessKey});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();
    const QList<QByteArray> urls = result.standardOutput.trimmed().split('\n');
    ASSERT_EQ(urls.size(), 4);
    for (const QByteArray& url : urls) {
        const CurlResult reply = get(QString::fromLatin1(url));
        EXPECT_EQ(reply.status, 200) << url.constData();
        // Only "Wow! (2009)" names a product; the others fail to match, not to sign.
        EXPECT_EQ(firstText(reply.body, QStringLiteral("Code")), QString());
    }
}

TEST_F(Service, ServesTheCoversItHandsOut)
{
    const CurlResult reply =
        get(signedURL(QStringLiteral("us"), "Operation=ItemLookup&ItemId=0679722769&ResponseGroup=Images"));
    for (const char* size : {"SmallImage", "MediumImage", "LargeImage"}) {
        const QString base =
            QStringLiteral("//*[local-name()='%1']/*[local-name()='%2']").arg(QString::fromLatin1(size));
        const QString url = xpath(reply.body, QStringLiteral("string(%1)").arg(base.arg(QStringLiteral("URL"))));
        ASSERT_TRUE(url.startsWith(QStringLiteral("http://") + host(QStringLiteral("us")))) << url.toStdString();
        const CurlResult image = get(url);
        EXPECT_EQ(image.status, 200);
        EXPECT_TRUE(image.headers.contains("image/png"));
        const QImage decoded = QImage::fromData(image.body);
        EXPECT_EQ(QString::number(decoded.width()),
                  xpath(reply.body, QStringLiteral("string(%1)").arg(base.arg(QStringLiteral("Width")))));
        EXPECT_EQ(QString::number(decoded.height()),
                  xpath(reply.body, QStringLiteral("string(%1)").arg(base.arg(QStringLiteral("Height")))));
    }
    EXPECT_EQ(get(QStringLiteral("http://%1/images/us/0140186476.L.png").arg(host(QStringLiteral("us")))).status, 404);
    EXPECT_EQ(get(QStringLiteral("http://%1/images/us/..%2F..%2Fetc.L.png").arg(host(QStringLiteral("us")))).status,
              404);
    EXPECT_EQ(get(QStringLiteral("http://%1/elsewhere").arg(host(QStringLiteral("us")))).status, 404);
}

// The faults a client must survive, by header and by plan.
TEST_F(Service, ProducesFaultsForClientTests)
{
    const QString url = signedURL(QStringLiteral("us"), QStringLiteral("Operation=ItemLookup&ItemId=0679722769"));
    auto withFault = [&](const char* fault, const QStringList& extra = {}) {
        return get(
            url,
            QStringList{QStringLiteral("--header"), QStringLiteral("X-Catalogue-Fault: ") + QString::fromLatin1(fault)}
                + extra);
    };
    const CurlResult busy = withFault("503");
    EXPECT_EQ(busy.status, 503);

    const CurlResult empty = withFault("empty");
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.body.isEmpty());

    const CurlResult malformed = withFault("malformed");
    EXPECT_FALSE(malformed.body.isEmpty());
    EXPECT_NE(schemaProblems(malformed.body), QString());

    const CurlResult error = withFault("error");
    EXPECT_EQ(error.status, 500);
    EXPECT_EQ(schemaProblems(error.body), QString());
    EXPECT_EQ(firstText(error.body, QStringLiteral("Code")), QStringLiteral("AWS.InternalError"));

    // gzip without saying so: gzip itself undoes it.
    const CurlResult gzipped = withFault("gzip");
    EXPECT_TRUE(gzipped.body.startsWith("\x1f\x8b"));
    const auto gunzip = testsupport::run(QStringLiteral("gzip"), {QStringLiteral("-dc")}, gzipped.body);
    EXPECT_EQ(gunzip.exitCode, 0);
    EXPECT_EQ(schemaProblems(gunzip.standardOutput), QString());

    // However much the client accepts, a fault's body is sent as made.
    const CurlResult gzippedAnyway = withFault("gzip", {QStringLiteral("--compressed")});
    EXPECT_TRUE(gzippedAnyway.body.startsWith("\x1f\x8b"));
    EXPECT_FALSE(gzippedAnyway.headers.toLower().contains("content-encoding"));

    const CurlResult encoded = withFault("gzip-encoded", {QStringLiteral("--compressed")});
    EXPECT_EQ(encoded.headers.toLower().count("content-encoding:"), 1);
    EXPECT_TRUE(encoded.headers.toLower().contains("content-encoding: gzip"));
    EXPECT_EQ(schemaProblems(encoded.body), QString());

    for (const char* kind : {"chunked", "chunked-truncated"}) {
        const CurlResult chunked = withFault(kind);
        EXPECT_TRUE(chunked.body.startsWith("HTTP/1.1 200 OK\r\n")) << kind;
        EXPECT_TRUE(chunked.body.contains("Transfer-Encoding: chunked\r\n\r\n")) << kind;
        EXPECT_EQ(chunked.body.endsWith("0\r\n\r\n"), qstrcmp(kind, "chunked") == 0) << kind;
        // Joined again, the chunks of the whole framing are the reply.
        if (qstrcmp(kind, "chunked") == 0) {
            QByteArray rest = chunked.body.mid(chunked.body.indexOf("\r\n\r\n") + 4);
            QByteArray joined;
            for (;;) {
                const qsizetype lineEnd = rest.indexOf("\r\n");
                bool ok = false;
                const int size = rest.left(lineEnd).toInt(&ok, 16);
                ASSERT_TRUE(ok);
                if (size == 0)
                    break;
                joined += rest.mid(lineEnd + 2, size);
                rest = rest.mid(lineEnd + 2 + size + 2);
            }
            EXPECT_EQ(schemaProblems(joined), QString());
        }
    }

    // curl exit code 18: the connection closed before the promised body.
    EXPECT_EQ(withFault("drop").exitCode, 18);
    // curl exit code 28: no answer within the client's time-out.
    EXPECT_EQ(withFault("delay 3000", {QStringLiteral("--max-time"), QStringLiteral("1")}).exitCode, 28);

    // A plan posted to /faults: two busy answers, then page 2 fails.
    const CurlResult posted = get(QStringLiteral("http://%1/faults").arg(host(QStringLiteral("us"))),
                                  {QStringLiteral("--data-binary"), QStringLiteral("503 x2\nerror page=2\n")});
    EXPECT_EQ(posted.status, 204);
    EXPECT_EQ(get(url).status, 503);
    EXPECT_EQ(get(url).status, 503);
    EXPECT_EQ(get(url).status, 200);
    const QString page2 =
        signedURL(QStringLiteral("us"), QStringLiteral("Operation=ItemSearch&SearchIndex=Books&Keywords=joyce"), 2);
    EXPECT_EQ(firstText(get(page2).body, QStringLiteral("Code")), QStringLiteral("AWS.InternalError"));
    EXPECT_EQ(get(QStringLiteral("http://%1/faults").arg(host(QStringLiteral("us"))),
                  {QStringLiteral("--data-binary"), QStringLiteral("teapot")})
                  .status,
              400);
    EXPECT_EQ(get(QStringLiteral("http://%1/faults").arg(host(QStringLiteral("us"))),
                  {QStringLiteral("-X"), QStringLiteral("DELETE")})
                  .status,
              204);
    EXPECT_EQ(firstText(get(page2).body, QStringLiteral("Code")), QString());
}

namespace {

// The program, run by hand as a user would.
struct Program {
    QProcess process;
    QString address;
    int port = 0;
    bool start(const QStringList& arguments)
    {
        process.setProgram(QStringLiteral(QL_CATALOGUE_SERVICE_PROGRAM));
        process.setArguments(arguments);
        process.start();
        if (!process.waitForStarted(10000))
            return false;
        QByteArray output;
        while (!output.contains('\n') && process.waitForReadyRead(20000))
            output += process.readAllStandardOutput();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("listening on ([0-9.]+):([0-9]+)")).match(QString::fromUtf8(output));
        address = match.captured(1);
        port = match.hasMatch() ? match.captured(2).toInt() : 0;
        return port > 0;
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill();
            process.waitForFinished(10000);
        }
    }
};

}  // namespace

TEST(ServiceProgram, ImportsServesAndChecksItsOwnKeys)
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("products.sqlite"));
    QByteArray lines = testsupport::readFile(fixturePath(QStringLiteral("products.jsonl")));
    lines += "{\"country\":\"us\"}\nnot json\n";
    const QString jsonl = dir.filePath(QStringLiteral("products.jsonl"));
    ASSERT_TRUE(testsupport::writeFile(jsonl, lines));
    QFile::copy(fixturePath(QStringLiteral("cover.png")), dir.filePath(QStringLiteral("cover.png")));
    const auto imported = testsupport::run(QStringLiteral(QL_CATALOGUE_SERVICE_PROGRAM),
                                           {QStringLiteral("import"), QStringLiteral("--database"), db, jsonl});
    EXPECT_EQ(imported.exitCode, 3);
    EXPECT_TRUE(imported.standardOutput.contains("imported 8 products, skipped 2 lines"));
    EXPECT_TRUE(imported.standardError.contains((jsonl + QStringLiteral(":9: skipped")).toUtf8()))
        << imported.standardError.constData();
    EXPECT_TRUE(imported.standardError.contains((jsonl + QStringLiteral(":10: skipped")).toUtf8()));

    // The sqlite3 shell reads the database the program wrote: a book
    // listed with its ISBN only is found by the EAN its barcode carries.
    const auto sqlite = testsupport::run(QStringLiteral("sqlite3"),
                                         {db, QStringLiteral("SELECT asin FROM products WHERE ean = '9780140186475'")});
    ASSERT_EQ(sqlite.exitCode, 0) << sqlite.standardError.constData();
    EXPECT_EQ(sqlite.standardOutput.trimmed(), QByteArray("0140186476"));

    Program program;
    ASSERT_TRUE(program.start({QStringLiteral("serve"), QStringLiteral("--database"), db, QStringLiteral("--listen"),
                               QStringLiteral("127.0.0.1:0"), QStringLiteral("--access-key"), QStringLiteral("MYKEY"),
                               QStringLiteral("--secret-key"), QStringLiteral("my secret")}));
    const QString unsignedURL =
        QStringLiteral(
            "http://127.0.0.1:%1/onca/xml?Service=AWSECommerceService&Operation=ItemLookup&ItemId=0679722769")
            .arg(program.port);
    const CurlResult own = curl(QUAmazonExtensions::signedAmazonWebServicesRequestWithAccessKeyID(
        unsignedURL, QStringLiteral("MYKEY"), QStringLiteral("my secret")));
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(firstText(own.body, QStringLiteral("Title")), QStringLiteral("Ulysses"));
    const CurlResult application = curl(QUAmazonExtensions::signedAmazonWebServicesRequestWithAccessKeyID(
        unsignedURL, QUAmazonWebServicesAccessKeyID, QUAmazonWebServicesSecretAccessKey));
    EXPECT_EQ(firstText(application.body, QStringLiteral("Code")), QStringLiteral("InvalidClientTokenId"));
    // Faults are refused unless the service was started for them.
    const CurlResult noFault = curl(QUAmazonExtensions::signedAmazonWebServicesRequestWithAccessKeyID(
                                        unsignedURL, QStringLiteral("MYKEY"), QStringLiteral("my secret")),
                                    {QStringLiteral("--header"), QStringLiteral("X-Catalogue-Fault: 503")});
    EXPECT_EQ(noFault.status, 200);
    EXPECT_EQ(curl(QStringLiteral("http://127.0.0.1:%1/faults").arg(program.port),
                   {QStringLiteral("--data-binary"), QStringLiteral("503")})
                  .status,
              404);

    for (const QStringList& bad :
         {QStringList{QStringLiteral("serve")},
          QStringList{QStringLiteral("serve"), QStringLiteral("--database"), db, QStringLiteral("--listen"),
                      QStringLiteral("127.0.0.1:0"), QStringLiteral("--access-key"), QStringLiteral("ONLYKEY")},
          QStringList{QStringLiteral("import"), QStringLiteral("--database"), db},
          QStringList{QStringLiteral("frobnicate")}}) {
        EXPECT_EQ(testsupport::run(QStringLiteral(QL_CATALOGUE_SERVICE_PROGRAM), bad).exitCode, 2)
            << bad.join(u' ').toStdString();
    }
    // A database it cannot create or open is refused.
    EXPECT_EQ(testsupport::run(QStringLiteral(QL_CATALOGUE_SERVICE_PROGRAM),
                               {QStringLiteral("serve"), QStringLiteral("--database"),
                                dir.filePath(QStringLiteral("no folder/none.sqlite")), QStringLiteral("--listen"),
                                QStringLiteral("127.0.0.1:0")})
                  .exitCode,
              1);
}

// The program asks the open catalogues named on its command line and keeps
// what they found in its database; --offline asks none, --no-samples leaves
// the bundled products out, NAME= turns one source off.
TEST(ServiceProgram, AsksTheSourcesItIsGiven)
{
    testsupport::SourceReplay replay;
    ASSERT_TRUE(replay.isListening()) << replay.problem().toStdString();
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("service.sqlite"));
    auto source = [&replay](const char* name) {
        return QStringLiteral("%1=%2").arg(QString::fromLatin1(name),
                                           replay.baseFor(QString::fromLatin1(name)).toString());
    };
    auto title = [](const Program& program, const QString& isbn) {
        const QString url =
            QStringLiteral("http://127.0.0.1:%1/onca/xml?Service=AWSECommerceService&Operation=ItemLookup&"
                           "IdType=ISBN&ItemId=%2")
                .arg(program.port)
                .arg(isbn);
        return firstText(curl(QUAmazonExtensions::signedAmazonWebServicesRequestWithAccessKeyID(
                                  url, QUAmazonWebServicesAccessKeyID, QUAmazonWebServicesSecretAccessKey))
                             .body,
                         QStringLiteral("Title"));
    };
    {
        Program program;
        ASSERT_TRUE(
            program.start({QStringLiteral("serve"), QStringLiteral("--database"), db, QStringLiteral("--source"),
                           source("openlibrary"), QStringLiteral("--source"), source("openlibrarycovers"),
                           QStringLiteral("--source"), QStringLiteral("googlebooks="), QStringLiteral("--source-key"),
                           QStringLiteral("googlebooks=ABC"), QStringLiteral("--no-samples")}));
        EXPECT_EQ(title(program, QStringLiteral("9780140328721")), QStringLiteral("Fantastic Mr. Fox"));
        // Without the samples, a sample book is asked for at the source.
        EXPECT_EQ(title(program, QStringLiteral("0679722769")), QString());
        EXPECT_EQ(replay.requestCount(QStringLiteral("/googlebooks/")), 0);
        EXPECT_EQ(replay.requestCount(QStringLiteral("/openlibrary/")), 2);
    }
    replay.clearRequests();
    {
        Program program;
        ASSERT_TRUE(program.start({QStringLiteral("serve"), QStringLiteral("--database"), db,
                                   QStringLiteral("--source"), source("openlibrary"), QStringLiteral("--offline")}));
        EXPECT_EQ(title(program, QStringLiteral("9780140328721")), QStringLiteral("Fantastic Mr. Fox"));
        EXPECT_EQ(title(program, QStringLiteral("0679722769")), QStringLiteral("Ulysses"));
        EXPECT_EQ(title(program, QStringLiteral("9780553804577")), QString());
        EXPECT_EQ(replay.requestCount(), 0);
    }
    for (const QStringList& bad :
         {QStringList{QStringLiteral("--source"), QStringLiteral("nowhere=http://127.0.0.1:1")},
          QStringList{QStringLiteral("--source"), QStringLiteral("openlibrary=ftp://127.0.0.1/")},
          QStringList{QStringLiteral("--source-key"), QStringLiteral("googlebooks")}}) {
        EXPECT_EQ(testsupport::run(QStringLiteral(QL_CATALOGUE_SERVICE_PROGRAM),
                                   QStringList{QStringLiteral("serve"), QStringLiteral("--database"), db} + bad)
                      .exitCode,
                  2)
            << bad.join(u' ').toStdString();
    }
}

// Without --listen the program answers on the loopback address only.
TEST(ServiceProgram, ListensOnLoopbackUnlessToldOtherwise)
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("products.sqlite"));
    ASSERT_EQ(testsupport::run(QStringLiteral(QL_CATALOGUE_SERVICE_PROGRAM),
                               {QStringLiteral("import"), QStringLiteral("--database"), db,
                                fixturePath(QStringLiteral("products.jsonl"))})
                  .exitCode,
              0);
    const struct {
        QStringList listen;
        const char* address;
    } cases[] = {
        {{}, "127.0.0.1"},
        {{QStringLiteral("--listen"), QStringLiteral(":0")}, "127.0.0.1"},
        {{QStringLiteral("--listen"), QStringLiteral("127.0.0.2:0")}, "127.0.0.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listen.join(u' ').toStdString());
        Program program;
        ASSERT_TRUE(program.start(QStringList{QStringLiteral("serve"), QStringLiteral("--database"), db} + c.listen));
        EXPECT_EQ(program.address, QString::fromLatin1(c.address));
        const QString unsignedURL = QStringLiteral("http://%1:%2/onca/xml?Service=AWSECommerceService&"
                                                   "Operation=ItemLookup&ItemId=0679722769")
                                        .arg(program.address)
                                        .arg(program.port);
        const CurlResult reply = curl(QUAmazonExtensions::signedAmazonWebServicesRequestWithAccessKeyID(
            unsignedURL, QUAmazonWebServicesAccessKeyID, QUAmazonWebServicesSecretAccessKey));
        EXPECT_EQ(reply.status, 200);
    }
    // The address it listens on by default is not reachable through another.
    Program program;
    ASSERT_TRUE(program.start({QStringLiteral("serve"), QStringLiteral("--database"), db}));
    const CurlResult elsewhere = curl(QStringLiteral("http://127.0.0.2:%1/onca/xml").arg(program.port));
    EXPECT_NE(elsewhere.exitCode, 0);
}

// Where the stores cannot have loopback addresses of their own, each gets a
// port of its own on 127.0.0.1: the answer always comes from the store the
// client asked and labels, requests stay signed over the host they name.
TEST(OnePortPerStore, EveryAnswerComesFromTheStoreAsked)
{
    testsupport::IsolatedHome home;
    UserDefaults::resetStandard();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("products.sqlite"));
    QString error;
    ASSERT_TRUE(importFixtureProducts(path, &error)) << error.toStdString();
    CatalogueService service;
    ASSERT_TRUE(service.openDatabase(path, &error)) << error.toStdString();
    const QStringList countries = Op::availableAmazonISOCountryCodes();
    ASSERT_TRUE(service.startWithOnePortPerCountry(QStringLiteral("127.0.0.1"), countries, &error))
        << error.toStdString();
    QMap<QString, QString> hosts;
    QSet<QString> distinct;
    for (const QString& country : countries) {
        hosts.insert(country, service.hostForCountry(country));
        distinct.insert(hosts.value(country));
        EXPECT_TRUE(hosts.value(country).startsWith(QLatin1String("127.0.0.1:"))) << hosts.value(country).toStdString();
    }
    EXPECT_EQ(distinct.size(), countries.size()) << "one port per store";
    EXPECT_EQ(service.port(), hosts.value(QStringLiteral("us")).section(u':', 1).toInt());
    Op::registerEmbeddedServiceHostnames(hosts);

    struct Case {
        const char* country;
        const char* asin;
        const char* title;  // nullptr: the store does not sell it
    };
    const Case cases[] = {
        {"us", "0679722769", "Ulysses"},
        {"ca", "0679722769", nullptr},
        {"jp", "4101010013", "\u3053\u3053\u308D"},
        {"us", "4101010013", nullptr},
        {"gb", "0141439513", "Pride and Prejudice"},
        {"de", "3257229534", "Der Vorleser"},
        {"fr", "B00000FR01", "Jeu de cartes"},
        {"de", "B00000FR01", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.country) + " " + c.asin);
        Op fetch(QString(), QStringLiteral("fetchScannedMedium"), QStringLiteral("byASIN"), QString::fromLatin1(c.asin),
                 QString::fromLatin1(c.country));
        fetch.main();
        if (!c.title) {
            // Not sold there: no items, and no error either.
            EXPECT_TRUE(fetch.fetchedItemsDictionaries().isEmpty());
            EXPECT_TRUE(fetch.error().isNull()) << fetch.error().toString().toStdString();
            continue;
        }
        ASSERT_TRUE(fetch.error().isNull()) << fetch.error().toString().toStdString();
        ASSERT_EQ(fetch.fetchedItemsDictionaries().size(), 1);
        const QVariantMap item = fetch.fetchedItemsDictionaries().first();
        EXPECT_EQ(item.value(QStringLiteral("countryCode")), QString::fromLatin1(c.country));
        EXPECT_EQ(item.value(QStringLiteral("title")), QString::fromUtf8(c.title));
    }

    // The covers it hands out are the store's, on the store's port.
    const CurlResult reply = curl(Op::signedURLStringForPage(
        Op::unsignedURLStringForRequest({"", "fetchScannedMedium", "byASIN", "0679722769", "us"}), 1));
    EXPECT_EQ(schemaProblems(reply.body), QString());
    const QString cover = xpath(reply.body, "string(//*[local-name()='LargeImage']/*[local-name()='URL'])");
    EXPECT_TRUE(
        cover.startsWith(QStringLiteral("http://") + hosts.value(QStringLiteral("us")) + QStringLiteral("/images/us/")))
        << cover.toStdString();
    EXPECT_EQ(curl(cover).status, 200);
    service.stop();
    EXPECT_TRUE(service.hostForCountry(QStringLiteral("us")).isNull());
    UserDefaults::resetStandard();
}

// The application's default: the service in-process, reached through the
// same request code, one loopback address per store.
TEST(EmbeddedService, SampleProductsOrTheUsersDatabase)
{
    testsupport::IsolatedHome home;
    UserDefaults::resetStandard();
    QString error;
    const int port = CatalogueService::startEmbedded(&error);
    ASSERT_GT(port, 0) << error.toStdString();
    EXPECT_EQ(CatalogueService::startEmbedded(&error), port);
    EXPECT_EQ(Op::hostnameForMediumSearching(QStringLiteral("de")), QStringLiteral("127.0.0.5:%1").arg(port));

    const struct {
        Op::RequestDescription request;
        const char* title;
    } cases[] = {
        {{"", "fetchScannedMedium", "byASIN", "3257229534", "de"}, "Der Vorleser"},
        {{"Book", "fetchScannedMedium", "byEAN", "9780141439518", "gb"}, "Pride and Prejudice"},
        {{"Music", "fetchScannedMedium", "byEAN", "0074643811224", "us"}, "Thriller"},
        {{"Music", "fetchDisambiguatingMedia", "byKeywords", "Abbey Road", "gb"}, "Abbey Road"},
        {{"", "fetchDisambiguatingMedia", "byKeywords", "Nevermind", "ca"}, "Nevermind"},
    };
    for (const auto& c : cases) {
        const QString url = Op::signedURLStringForPage(Op::unsignedURLStringForRequest(c.request), 1);
        const CurlResult reply = curl(url);
        EXPECT_EQ(reply.status, 200) << url.toStdString();
        EXPECT_EQ(schemaProblems(reply.body), QString());
        EXPECT_EQ(firstText(reply.body, QStringLiteral("Title")), QString::fromUtf8(c.title)) << url.toStdString();
    }
    CatalogueService::stopEmbedded();

    // A product database of the user's own answers first; the samples
    // still answer what it does not hold.
    const QString userDatabase = CatalogueService::userProductDatabasePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(userDatabase).path()));
    ASSERT_TRUE(importFixtureProducts(userDatabase, &error)) << error.toStdString();
    const int userPort = CatalogueService::startEmbedded(&error);
    ASSERT_GT(userPort, 0) << error.toStdString();
    const QString url = Op::signedURLStringForPage(
        Op::unsignedURLStringForRequest({"", "fetchScannedMedium", "byKeywords", "Wow! (2009)", "us"}), 1);
    EXPECT_EQ(firstText(curl(url).body, QStringLiteral("ASIN")), QStringLiteral("B0000000W1"));
    const QString sample = Op::signedURLStringForPage(
        Op::unsignedURLStringForRequest({"", "fetchScannedMedium", "byASIN", "3257229534", "de"}), 1);
    EXPECT_EQ(firstText(curl(sample).body, QStringLiteral("Title")), QStringLiteral("Der Vorleser"));
    // Its own version of a sample wins: the fixture's Ulysses, not the sample's.
    const QString ulysses = Op::signedURLStringForPage(
        Op::unsignedURLStringForRequest({"", "fetchScannedMedium", "byASIN", "0679722769", "us"}), 1);
    EXPECT_EQ(xpath(curl(ulysses).body, "string(//*[local-name()='ListPrice']/*[local-name()='FormattedPrice'])"),
              QStringLiteral("$17.00"));
    CatalogueService::stopEmbedded();
    UserDefaults::resetStandard();
}
