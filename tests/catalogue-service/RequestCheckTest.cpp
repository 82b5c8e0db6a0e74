#include "CatalogueRequestHandler.h"
#include "CatalogueTestSupport.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace catalogue;
using cataloguetest::firstText;

namespace {

QDateTime utc(const char* text)
{
    QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    when.setTimeSpec(Qt::UTC);
    return when;
}

}  // namespace

// The service's side of the published signature version 2 example: the
// request the documentation signs is accepted in its sorted form and in
// the form first written (unsorted, commas unescaped), and refused once
// anything signed changes.
TEST(RequestCheck, PublishedKnownAnswerRequest)
{
    const ProductCatalogue nothing;
    CatalogueRequestHandler::Options options;
    options.secretByAccessKey.insert(QStringLiteral("AKIAIOSFODNN7EXAMPLE"), QStringLiteral("1234567890"));
    options.countryByHost.insert(QStringLiteral("webservices.amazon.com"), QStringLiteral("us"));
    const CatalogueRequestHandler handler(nothing, options);

    const QByteArray signature = "&Signature=j7bZM0LXZ9eXeZruTqWm2DIvDYVUU3wxPPpp%2BiXxzQc%3D";
    const QByteArray sorted =
        "AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&AssociateTag=mytag-20&ItemId=0679722769&Operation=ItemLookup&"
        "ResponseGroup=Images%2CItemAttributes%2COffers%2CReviews&Service=AWSECommerceService&"
        "Timestamp=2014-08-18T12%3A00%3A00Z&Version=2013-08-01";
    const QByteArray asWritten =
        "Service=AWSECommerceService&AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&AssociateTag=mytag-20&"
        "Operation=ItemLookup&ItemId=0679722769&ResponseGroup=Images,ItemAttributes,Offers,Reviews&"
        "Version=2013-08-01&Timestamp=2014-08-18T12:00:00Z";
    QByteArray otherItem = sorted;
    otherItem.replace("0679722769", "0679722770");
    const struct {
        const char* host;
        QByteArray query;
        QDateTime now;
        const char* code;  // "": accepted (and the item, in no database, not found)
    } cases[] = {
        {"webservices.amazon.com", sorted + signature, utc("2014-08-18T12:00:00Z"), ""},
        {"WebServices.Amazon.com:8080", sorted + signature, utc("2014-08-18T12:14:59Z"), ""},
        {"webservices.amazon.com", asWritten + signature, utc("2014-08-18T11:50:00Z"), ""},
        {"webservices.amazon.com", sorted + signature, utc("2014-08-18T12:15:01Z"), "RequestExpired"},
        {"webservices.amazon.com", sorted + signature, utc("2014-08-18T11:44:59Z"), "RequestExpired"},
        {"webservices.amazon.com", otherItem + signature, utc("2014-08-18T12:00:00Z"), "SignatureDoesNotMatch"},
        {"ecs.amazonaws.com", sorted + signature, utc("2014-08-18T12:00:00Z"), "SignatureDoesNotMatch"},
        {"webservices.amazon.com", sorted + "&Signature=j7bZM0LXZ9eXeZruTqWm2DIvDYVUU3wxPPpp%2BiXxzQd%3D",
         utc("2014-08-18T12:00:00Z"), "SignatureDoesNotMatch"},
        {"webservices.amazon.com", sorted, utc("2014-08-18T12:00:00Z"), "MissingParameter"},
    };
    for (const auto& c : cases) {
        const HttpReply reply = handler.handleCatalogueRequest(QString::fromLatin1(c.host), c.query, c.now);
        EXPECT_EQ(firstText(reply.body, QStringLiteral("Code")), QString::fromLatin1(c.code))
            << c.host << " " << c.query.constData() << " at " << c.now.toString(Qt::ISODate).toStdString();
        if (*c.code == '\0') {
            EXPECT_EQ(firstText(reply.body, QStringLiteral("TotalResults")), QStringLiteral("0"));
        }
    }
}
