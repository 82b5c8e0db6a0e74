#include "QUAmazonExtensions.h"
#include "QUAmazonMediaServerFetchOperation.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

using namespace QUAmazonExtensions;

namespace {

QDateTime utc(const char* text)
{
    QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    when.setTimeSpec(Qt::UTC);
    return when;
}

QString parameterOf(const QString& url, const QString& name)
{
    const QString query = url.mid(url.indexOf(u'?') + 1);
    for (const QString& parameter : query.split(u'&')) {
        if (parameter.startsWith(name + u'='))
            return parameter.mid(name.size() + 1);
    }
    return {};
}

}  // namespace

// The published signature version 2 examples: the string to sign, the
// secret and the signature the documentation gives for them.
TEST(Signing, PublishedKnownAnswerVectors)
{
    struct Case {
        const char* stringToSign;
        const char* secret;
        const char* signature;
    };
    const Case cases[] = {
        {"GET\nwebservices.amazon.com\n/onca/xml\nAWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&AssociateTag=mytag-20&"
         "ItemId=0679722769&Operation=ItemLookup&ResponseGroup=Images%2CItemAttributes%2COffers%2CReviews&"
         "Service=AWSECommerceService&Timestamp=2014-08-18T12%3A00%3A00Z&Version=2013-08-01",
         "1234567890", "j7bZM0LXZ9eXeZruTqWm2DIvDYVUU3wxPPpp+iXxzQc="},
        {"GET\nelasticmapreduce.amazonaws.com\n/\nAWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Action=DescribeJobFlows&"
         "SignatureMethod=HmacSHA256&SignatureVersion=2&Timestamp=2011-10-03T15%3A19%3A30&Version=2009-03-31",
         "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "i91nKc4PWAt0JJIdXwz9HxZCJDdiy6cf/Mj6vPxyYIs="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(signatureWithSecret(QString::fromLatin1(c.stringToSign), QString::fromLatin1(c.secret)),
                  QString::fromLatin1(c.signature))
            << c.stringToSign;
    }
}

// The whole signing path on the published request: parameters added,
// sorted, signed and the signature escaped into the URL.
TEST(Signing, SignsThePublishedRequestURL)
{
    const QString signedURL = signedAmazonWebServicesRequestWithAccessKeyID(
        QStringLiteral("http://webservices.amazon.com/onca/xml?Service=AWSECommerceService&AssociateTag=mytag-20&"
                       "Operation=ItemLookup&ItemId=0679722769&ResponseGroup=Images%2CItemAttributes%2COffers%2C"
                       "Reviews&Version=2013-08-01"),
        QStringLiteral("AKIAIOSFODNN7EXAMPLE"), QStringLiteral("1234567890"), utc("2014-08-18T12:00:00Z"));
    EXPECT_EQ(signedURL,
              QStringLiteral("http://webservices.amazon.com/onca/xml?AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&"
                             "AssociateTag=mytag-20&ItemId=0679722769&Operation=ItemLookup&ResponseGroup=Images%2C"
                             "ItemAttributes%2COffers%2CReviews&Service=AWSECommerceService&Timestamp=2014-08-18T12%"
                             "3A00%3A00Z&Version=2013-08-01&Signature=j7bZM0LXZ9eXeZruTqWm2DIvDYVUU3wxPPpp%2BiXxzQc%"
                             "3D"));
}

TEST(Signing, EscapesEverythingButUnreservedCharacters)
{
    const struct {
        const char* input;
        const char* escaped;
    } cases[] = {
        {"Wow! (2009)", "Wow%21%20%282009%29"},
        {"a&b=c", "a%26b%3Dc"},
        {"AZaz09-_.~", "AZaz09-_.~"},
        {"*'+,/:;?@#$", "%2A%27%2B%2C%2F%3A%3B%3F%40%23%24"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"\xE3\x81\x93", "%E3%81%93"},
        {"100%", "100%25"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stringByAddingPercentEscapesForAmazon(QString::fromUtf8(c.input)), QString::fromLatin1(c.escaped))
            << c.input;
}

TEST(Signing, SignsTheHostWithoutItsPortAndAddsKeyAndTimestamp)
{
    const QDateTime when = utc("2026-01-02T03:04:05Z");
    const QString withPort =
        signedAmazonWebServicesRequestWithAccessKeyID(QStringLiteral("http://127.0.0.1:8080/onca/xml?B=2&A=1"),
                                                      QStringLiteral("KEY"), QStringLiteral("SECRET"), when);
    const QString expectedToSign =
        stringToSign(QStringLiteral("GET"), QStringLiteral("127.0.0.1"), QStringLiteral("/onca/xml"),
                     {QStringLiteral("A=1"), QStringLiteral("AWSAccessKeyId=KEY"), QStringLiteral("B=2"),
                      QStringLiteral("Timestamp=2026-01-02T03%3A04%3A05Z")});
    EXPECT_EQ(
        withPort,
        QStringLiteral("http://127.0.0.1:8080/onca/xml?A=1&AWSAccessKeyId=KEY&B=2&"
                       "Timestamp=2026-01-02T03%3A04%3A05Z&Signature=")
            + stringByAddingPercentEscapesForAmazon(signatureWithSecret(expectedToSign, QStringLiteral("SECRET"))));
    // Signing a signed URL again signs it afresh instead of carrying a
    // second key, time stamp or the old signature.
    const QString again = signedAmazonWebServicesRequestWithAccessKeyID(
        withPort, QStringLiteral("KEY"), QStringLiteral("SECRET"), utc("2026-01-02T03:04:06Z"));
    EXPECT_EQ(again.count(QStringLiteral("Signature=")), 1);
    EXPECT_EQ(again.count(QStringLiteral("AWSAccessKeyId=")), 1);
    EXPECT_EQ(parameterOf(again, QStringLiteral("Timestamp")), QStringLiteral("2026-01-02T03%3A04%3A06Z"));
    EXPECT_TRUE(signedAmazonWebServicesRequestWithAccessKeyID(QStringLiteral("no host here"), QStringLiteral("K"),
                                                              QStringLiteral("S"))
                    .isNull());
}

// Python's hmac, hashlib and base64 recompute the signature of requests
// signed here, with keywords drawn at random from awkward characters.
TEST(Signing, PythonAgreesOnRandomRequests)
{
    const QString python = testsupport::debianPython();
    ASSERT_TRUE(testsupport::haveProgram(python)) << "python3 is needed as the judge";
    const QString alphabet = QString::fromUtf8("abcXYZ019 -_.~!*'()&=+,/:;?@#$%\xC3\xA9\xE3\x81\x93\xF0\x9F\x93\x9A");
    QRandomGenerator random(20091109);
    QStringList urls;
    for (int n = 0; n < 40; ++n) {
        QString keywords;
        const int length = 1 + static_cast<int>(random.bounded(12));
        for (int i = 0; i < length; ++i) {
            const qsizetype at = random.bounded(static_cast<int>(alphabet.size()));
            keywords += alphabet.at(at);
            if (alphabet.at(at).isHighSurrogate())
                keywords += alphabet.at(at + 1);
            else if (alphabet.at(at).isLowSurrogate())
                keywords.chop(1);
        }
        const QString unsignedURL = QStringLiteral("http://127.0.0.%1:%2/onca/xml?Service=AWSECommerceService&"
                                                   "Operation=ItemSearch&SearchIndex=Blended&Keywords=")
                                        .arg(1 + n % 6)
                                        .arg(1024 + n)
            + stringByAddingPercentEscapesForAmazon(keywords);
        urls.append(signedAmazonWebServicesRequestWithAccessKeyID(unsignedURL, QUAmazonWebServicesAccessKeyID,
                                                                  QUAmazonWebServicesSecretAccessKey));
    }
    const char* judge = R"PY(
import base64, hashlib, hmac, sys, urllib.parse
secret = sys.argv[1].encode()
bad = 0
for url in sys.stdin.read().split("\n"):
    if not url:
        continue
    parts = urllib.parse.urlsplit(url)
    pairs = [p.split("=", 1) for p in parts.query.split("&")]
    given = [urllib.parse.unquote(v) for k, v in pairs if k == "Signature"][0]
    canonical = "&".join(sorted(
        urllib.parse.quote(urllib.parse.unquote(k), safe="-_.~") + "=" +
        urllib.parse.quote(urllib.parse.unquote(v), safe="-_.~")
        for k, v in pairs if k != "Signature"))
    text = "GET\n%s\n%s\n%s" % (parts.hostname, parts.path, canonical)
    expected = base64.b64encode(hmac.new(secret, text.encode(), hashlib.sha256).digest()).decode()
    if expected != given:
        bad += 1
        print("mismatch:", url)
print("checked", bad)
)PY";
    const auto result =
        testsupport::run(python, {QStringLiteral("-c"), QString::fromLatin1(judge), QUAmazonWebServicesSecretAccessKey},
                         urls.join(u'\n').toUtf8());
    ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();
    EXPECT_EQ(result.standardOutput.trimmed(), QByteArray("checked 0")) << result.standardOutput.constData();
}
