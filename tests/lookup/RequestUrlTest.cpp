/*
 * Checks the addresses built for the catalogue and for the shop's web pages, and the small page
 * that leads to a purchase, without sending any request. Country codes choose host, associate tag
 * and search index; a request description becomes an unsigned URL, which is then signed for one
 * page at a time. Hosts come from the user's settings, which all the tests share through
 * UserDefaults, so the fixture gives each test a private home and starts the settings afresh. Most
 * checks compare whole strings, so a changed parameter order or escape shows up at once.
 */
#include "QUAmazonMediaServerFetchOperation.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Op = QUAmazonMediaServerFetchOperation;

// Every test here reads the host settings from a private home.
class RequestUrl : public ::testing::Test {
protected:
    // The home has to exist before the settings are reset, so that they start over inside it and
    // not in the user's own. TearDown() goes the other way round and lets go of the settings while
    // their home is still there.
    void SetUp() override
    {
        home_ = std::make_unique<testsupport::IsolatedHome>();
        UserDefaults::resetStandard();
    }
    void TearDown() override
    {
        UserDefaults::resetStandard();
        home_.reset();
    }
    // Held by pointer so that SetUp() and TearDown() decide when it comes and goes in relation to
    // the settings.
    std::unique_ptr<testsupport::IsolatedHome> home_;
};

// The start shared by all unsigned US requests. The parameters stand in the order they are added,
// not sorted; sorting belongs to signing.
const QString kBaseUS = QStringLiteral("http://webservices.us.catalogue.example/onca/xml?Service=AWSECommerceService&"
                                       "AssociateTag=brightkettl-20&Version=2009-07-01");
const QString kAllGroups = QStringLiteral("&ResponseGroup=Small%2CItemAttributes%2CTracks%2CImages%2CBrowseNodes%2C"
                                          "OfferSummary%2CEditorialReview%2CReviews&ReviewSort=-HelpfulVotes");

QStringList parameterNames(const QString& url)
{
    QStringList names;
    for (const QString& parameter : url.mid(url.indexOf(u'?') + 1).split(u'&'))
        names.append(parameter.left(parameter.indexOf(u'=')));
    return names;
}

}  // namespace

// "uk" and "gb" mean the same store throughout: the web writes uk, the table gb. Codes other than
// this pair pass through the conversions unchanged, as de does.
TEST_F(RequestUrl, CountryTable)
{
    // The order matters as well as the contents, because stores with equal scores are tried in
    // this order by the lookup operation.
    EXPECT_EQ(Op::availableAmazonISOCountryCodes(), (QStringList{"us", "ca", "gb", "jp", "de", "fr"}));
    const struct {
        const char* code;
        const char* tag;
        const char* language;
    } rows[] = {{"us", "brightkettl-20", "en"}, {"ca", "brightkettl-22", "en"}, {"gb", "brightkettl-21", "en"},
                {"uk", "brightkettl-21", "en"}, {"jp", "brightkettl-22", "ja"}, {"de", "brightkett0d-21", "de"},
                {"fr", "brightkettl-22", "fr"}};
    for (const auto& row : rows) {
        EXPECT_EQ(Op::associateIDForCountryCode(QString::fromLatin1(row.code)), QString::fromLatin1(row.tag));
        EXPECT_EQ(Op::amazonLanguageInCountryCode(QString::fromLatin1(row.code)), QString::fromLatin1(row.language));
        EXPECT_TRUE(Op::supportsEANLookupInCountryCode(QString::fromLatin1(row.code)));
    }
    // An unknown country gives a null string and not some default tag, so callers can tell it from
    // a real one.
    EXPECT_TRUE(Op::associateIDForCountryCode(QStringLiteral("xx")).isNull());
    EXPECT_EQ(Op::_WWWCountryCodeForISOCountryCode(QStringLiteral("gb")), QStringLiteral("uk"));
    EXPECT_EQ(Op::_ISOCountryCodeForWWWCountryCode(QStringLiteral("uk")), QStringLiteral("gb"));
    EXPECT_EQ(Op::_WWWCountryCodeForISOCountryCode(QStringLiteral("de")), QStringLiteral("de"));
    // The host's letter case is ignored, and the result is the table's code, so UK in the name
    // comes back as gb.
    EXPECT_EQ(Op::countryCodeFromHostname(QStringLiteral("WWW.UK.Catalogue.Example")), QStringLiteral("gb"));
    EXPECT_TRUE(Op::countryCodeFromHostname(QStringLiteral("www.example.org")).isNull());
    // A country is named only when both codes agree and it isn't the US store; a mixed pair falls
    // back to the plain name.
    EXPECT_EQ(Op::displayHostnameForCountryCodes({"us", "us"}), QStringLiteral("Amazon"));
    EXPECT_EQ(Op::displayHostnameForCountryCodes({"de", "fr"}), QStringLiteral("Amazon"));
    EXPECT_EQ(Op::displayHostnameForCountryCodes({"de", "de"}), QStringLiteral("Amazon Germany"));
}

// The fields of a request are medium type, fetch type, key name, key value and country. The fetch
// type picks the operation and the response groups, while the key name decides whether the number
// or words are sent and whether a search index is needed.
TEST_F(RequestUrl, UnsignedURLsOfEveryRequestKind)
{
    struct Case {
        Op::RequestDescription request;
        // Compared as a whole, so the order counts too: ItemId comes before Operation for an ASIN
        // but after IdType for an EAN.
        QString url;  // after the base
        QString searchIndex;
    };
    const QString itemLookup = QStringLiteral("&Operation=ItemLookup");
    // Some literals are split in the middle of an escape: "%20%" followed by "282009%29" reads
    // %20%282009%29, which is " (2009)". A search without a medium type goes to the Blended index,
    // and an ASIN lookup needs no index at all.
    const Case cases[] = {
        {{"", "fetchBasicAttributes", "byASIN", "B00005JNBQ", "us"},
         "&ItemId=B00005JNBQ&Operation=ItemLookup&ResponseGroup=Small%2CItemAttributes%2CTracks%2CImages%2C"
         "BrowseNodes%2COfferSummary",
         ""},
        {{"", "fetchRecommendedMedia", "byASIN", "B00005JNBQ", "us"},
         "&ItemId=B00005JNBQ&Operation=SimilarityLookup&ResponseGroup=Small%2CItemAttributes%2CImages",
         ""},
        {{"", "fetchReviews", "byASIN", "0679722769", "us"},
         "&ItemId=0679722769&Operation=ItemLookup&ResponseGroup=Small%2CReviews&ReviewSort=-HelpfulVotes",
         ""},
        {{"", "fetchSynopses", "byASIN", "0679722769", "us"},
         "&ItemId=0679722769&Operation=ItemLookup&ResponseGroup=Small%2CEditorialReview",
         ""},
        {{"", "fetchScannedMedium", "byASIN", "0679722769", "us"}, "&ItemId=0679722769" + itemLookup + kAllGroups, ""},
        {{"Book", "fetchScannedMedium", "byEAN", "9780679722762", "us"},
         itemLookup + kAllGroups + "&IdType=EAN&ItemId=9780679722762&SearchIndex=Books",
         "Books"},
        {{"Movie", "fetchScannedMedium", "byKeywords", "Wow! (2009)", "us"},
         "&Operation=ItemSearch&ResponseGroup=Small%2CImages%2CItemAttributes&SearchIndex=Video&Keywords=Wow%21%20%"
         "282009%29",
         "Video"},
        {{"", "fetchDisambiguatingMedia", "byKeywords", "cats & dogs", "us"},
         "&Operation=ItemSearch&ResponseGroup=Small%2CImages%2CItemAttributes&SearchIndex=Blended&Keywords=cats%20%"
         "26%20dogs",
         "Blended"},
        // A number with "&" cannot add a parameter to the signed request.
        {{"", "fetchScannedMedium", "byASIN", "X&Operation=Other", "us"},
         "&ItemId=X%26Operation%3DOther" + itemLookup + kAllGroups,
         ""},
    };
    for (const Case& c : cases) {
        // Starts with a value no request produces, so a call that leaves the index untouched fails
        // even where an empty one is expected.
        QString index = QStringLiteral("unset");
        EXPECT_EQ(Op::unsignedURLStringForRequest(c.request, &index), kBaseUS + c.url)
            << c.request.fetchKeyValue.toStdString();
        EXPECT_EQ(index, c.searchIndex) << c.request.fetchKeyValue.toStdString();
    }
}

// The same medium type can need another index in another country: Movie is Video in us and gb but
// DVD in jp, ca and fr. The second half shows that a request that can't be expressed gives no URL
// and a reason.
TEST_F(RequestUrl, SearchIndexByCountryAndRefusals)
{
    const struct {
        const char* mediumType;
        const char* country;
        const char* index;
    } indexes[] = {{"Movie", "us", "Video"},        {"Movie", "gb", "Video"},         {"Movie", "jp", "DVD"},
                   {"Movie", "ca", "DVD"},          {"Movie", "fr", "DVD"},           {"iTunesShow", "de", "Video"},
                   {"Gadget", "us", "Electronics"}, {"VideoGame", "uk", "VideoGames"}};
    for (const auto& c : indexes) {
        Op operation(QString::fromLatin1(c.mediumType), QStringLiteral("fetchScannedMedium"),
                     QStringLiteral("byKeywords"), QStringLiteral("x"), QString::fromLatin1(c.country));
        // The URL is built first and the index name read from the same object afterwards, so this
        // checks what the operation holds once it has a URL.
        EXPECT_FALSE(operation._URLStringForMediumType(operation.mediumType()).isEmpty());
        EXPECT_EQ(operation.searchIndexName(), QString::fromLatin1(c.index)) << c.mediumType << " " << c.country;
    }
    // An empty number is refused before anything is sent, and so are unknown types, key names and
    // countries. "usa" is refused here, although the web links further down fall back to the US
    // store for it.
    const struct {
        Op::RequestDescription request;
        const char* problem;
    } refusals[] = {
        {{"Grocery", "fetchScannedMedium", "byKeywords", "tea", "us"},
         "QUMediaDataFetcher has bad entity Grocery, cannot do a search on this."},
        {{"", "fetchScannedMedium", "byASIN", "", "us"}, "invalid state"},
        {{"", "fetchReviews", "byASIN", "", "us"}, "invalid state"},
        {{"", "fetchScannedMedium", "byTitle", "x", "us"}, "unknown fetch key name \"byTitle\""},
        {{"", "fetchScannedMedium", "byASIN", "x", "usa"}, "unknown country code \"usa\""},
    };
    for (const auto& c : refusals) {
        QString problem;
        // The index pointer may be null when the caller only wants the URL; the refusal then still
        // fills in the problem.
        EXPECT_TRUE(Op::unsignedURLStringForRequest(c.request, nullptr, &problem).isNull());
        EXPECT_EQ(problem, QString::fromUtf8(c.problem));
    }
}

// The signature covers the parameters in sorted order, so the service can only confirm it if both
// sides sort alike. The comparison is by code unit and not alphabetical: AWSAccessKeyId comes
// before AssociateTag because "W" is less than "s", while a sort that ignores case would swap
// them.
TEST_F(RequestUrl, SignedPageParametersInCodeUnitOrder)
{
    const QString url = Op::unsignedURLStringForRequest({"", "fetchScannedMedium", "byASIN", "0679722769", "us"});
    // The time is passed in, so the fixed second 0 gives a timestamp that can be compared. Its
    // colons must be escaped as %3A.
    const QString signedURL = Op::signedURLStringForPage(url, 1, QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    // Signature stands last, outside the sorted part, because it is computed from the others.
    // Sorted in with them, it would come between Service and Timestamp.
    EXPECT_EQ(parameterNames(signedURL),
              (QStringList{"AWSAccessKeyId", "AssociateTag", "ItemId", "ItemPage", "Operation", "ResponseGroup",
                           "ReviewSort", "Service", "Timestamp", "Version", "Signature"}));
    EXPECT_TRUE(signedURL.contains(QStringLiteral("&ItemPage=1&")));
    EXPECT_TRUE(signedURL.contains(QStringLiteral("&Timestamp=1970-01-01T00%3A00%3A00Z&")));
}

TEST_F(RequestUrl, HostsAreSettings)
{
    // The setting may carry a port, and the whole text takes the place of the default host in the
    // URL.
    UserDefaults::standard().setValue(Op::searchingHostnamePreferenceName(QStringLiteral("de")),
                                      QStringLiteral("127.0.0.5:8123"));
    const QString url = Op::unsignedURLStringForRequest({"", "fetchScannedMedium", "byASIN", "3257229534", "de"});
    EXPECT_TRUE(url.startsWith(QStringLiteral("http://127.0.0.5:8123/onca/xml?"))) << url.toStdString();

    // The embedded service's addresses are defaults; a stored setting wins.
    Op::registerEmbeddedServiceHostnames({{"de", "127.0.0.9:1"}, {"fr", "127.0.0.6:4242"}});
    // Both countries were registered, but de keeps its stored address while fr, which has none,
    // takes the registered one.
    EXPECT_EQ(Op::hostnameForMediumSearching(QStringLiteral("de")), QStringLiteral("127.0.0.5:8123"));
    EXPECT_EQ(Op::hostnameForMediumSearching(QStringLiteral("fr")), QStringLiteral("127.0.0.6:4242"));
    // Hosts for viewing are stored under other names than hosts for searching, so the web links
    // can lead elsewhere than the requests.
    UserDefaults::standard().setValue(Op::viewingHostnamePreferenceName(QStringLiteral("us")),
                                      QStringLiteral("shop.test"));
    EXPECT_EQ(Op::urlToViewMediumOnAmazonWithASIN(QStringLiteral("B1"), QStringLiteral("us")),
              QStringLiteral("http://shop.test/exec/obidos/ASIN/B1/ref=nosim/brightkettl-20"));
    // Recognising a country by its host follows the settings too, so a link to a changed host is
    // still understood, whatever its letter case.
    EXPECT_EQ(Op::countryCodeFromHostname(QStringLiteral("SHOP.test")), QStringLiteral("us"));
}

// Web links are more forgiving than requests: an empty or unknown country leads to the US store.
// An empty number or a medium type the shop's search doesn't cover gives no link at all.
TEST_F(RequestUrl, WebLinks)
{
    // Ends each expected link that carries an AssociateTag parameter; links that only have the tag
    // in their path go without it.
    const QString key = QStringLiteral("&AWSAccessKeyId=QXTK59AYPV62FSGC0GNZ");
    // The form depends on country and type. Used copies have another path in jp, without a tag; a
    // title search uses field-title for Music, but quoted keywords for VideoGame, so "Halo 3"
    // becomes %22Halo%203%22. QString compares null and empty as equal, so QString() accepts
    // either.
    const struct {
        QString actual;
        QString expected;
    } cases[] = {
        {Op::urlToViewMediumOnAmazonWithASIN("0679722769", "gb"),
         "http://www.uk.catalogue.example/exec/obidos/ASIN/0679722769/ref=nosim/brightkettl-21"},
        {Op::urlToViewMediumOnAmazonWithASIN("0679722769", ""),
         "http://www.us.catalogue.example/exec/obidos/ASIN/0679722769/ref=nosim/brightkettl-20"},
        {Op::urlToViewMediumOnAmazonWithASIN("0679722769", "usa"),
         "http://www.us.catalogue.example/exec/obidos/ASIN/0679722769/ref=nosim/brightkettl-20"},
        {Op::urlToViewMediumOnAmazonWithASIN("", "us"), QString()},
        {Op::urlToViewSimilarMediaOnAmazonToASIN("B0X", "de"),
         "http://www.de.catalogue.example/exec/obidos/ASIN/B0X/brightkett0d-21/"},
        {Op::urlToViewOtherEditionsOnAmazonWithASIN("B0X", "fr"),
         "http://www.fr.catalogue.example/exec/obidos/tg/detail/-/B0X/ref=dp_ed_all/?v=glance&vi=all-other-editions&"
         "AssociateTag=brightkettl-22"
             + key},
        {Op::urlToViewUsedMediaOnAmazonWithASIN("B0X", "us"),
         "http://www.us.catalogue.example/gp/product/offer-listing/B0X/?condition=all&tag=brightkettl-20&"
         "AssociateTag=brightkettl-20"
             + key},
        {Op::urlToViewUsedMediaOnAmazonWithASIN("B0X", "jp"),
         "http://www.jp.catalogue.example/exec/obidos/tg/detail/offer-listing/-/B0X/"},
        {Op::urlToListMediumForSaleOnAmazonWithASIN("B0X", "ca"),
         "http://sellers.ca.catalogue.example/exec/varzea/sdp/sai-condition/B0X?tag=brightkettl-22&"
         "AssociateTag=brightkettl-22"
             + key},
        {Op::urlToViewMediaInMediumTypeOnAmazonWithCreator("Book", "Jane Austen", "us"),
         "http://www.us.catalogue.example/exec/obidos/external-search?index=books&field-author=Jane%20Austen&"
         "tag=brightkettl-20&AssociateTag=brightkettl-20"
             + key},
        {Op::urlToViewMediaInMediumTypeOnAmazonWithCreator("iTunesAlbum", "Miles Davis", "us"), QString()},
        {Op::urlToViewMediaInMediumTypeOnAmazonWithTitle("VideoGame", "Halo 3", "us"),
         "http://www.us.catalogue.example/exec/obidos/external-search?index=videogames&field-keywords=%22Halo%203%22&"
         "tag=brightkettl-20&AssociateTag=brightkettl-20"
             + key},
        {Op::urlToViewMediaInMediumTypeOnAmazonWithTitle("Music", "Rock & Roll", "gb"),
         "http://www.uk.catalogue.example/exec/obidos/external-search?index=music&field-title=Rock%20%26%20Roll&"
         "tag=brightkettl-21&AssociateTag=brightkettl-21"
             + key},
        {Op::urlToViewMediaInMediumTypeOnAmazonWithTitle("Grocery", "Tea", "us"), QString()},
        // Values inside a path are escaped too.
        {Op::urlToViewMediumOnAmazonWithASIN("A/../B?x", "us"),
         "http://www.us.catalogue.example/exec/obidos/ASIN/A%2F..%2FB%3Fx/ref=nosim/brightkettl-20"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

// The title comes from catalogue data and ends up inside a page the browser opens, so it must stay
// text: here it tries to close the title element and start a script.
TEST_F(RequestUrl, BuyPageIsEscapedAndPrivate)
{
    const QString title = QStringLiteral("</title><script>alert(1)</script> & \"Friends\"");
    Error error;
    const QString first = Op::pathForHTMLFileToBuyMediumOnAmazonWithASIN(QStringLiteral("0679722769"), title,
                                                                         QStringLiteral("us"), &error);
    // Same number and title, other country: the second page must get a path of its own, or it
    // would replace the first one before it is read below.
    const QString second = Op::pathForHTMLFileToBuyMediumOnAmazonWithASIN(QStringLiteral("0679722769"), title,
                                                                          QStringLiteral("de"), &error);
    ASSERT_FALSE(first.isEmpty()) << error.toString().toStdString();
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.startsWith(home_->path())) << first.toStdString();
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(QStringLiteral("amazonbuy0679722769")));
    // The mask holds the read and write bits for group and others, and none may be set on the
    // folder around the file, so other accounts on the machine can't list or change what is in it.
    EXPECT_EQ(
        QFileInfo(QFileInfo(first).path()).permissions()
            & (QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::WriteOther | QFileDevice::WriteGroup),
        QFileDevice::Permissions());

    const QString us = QString::fromUtf8(testsupport::readFile(first));
    // Looks for the opening tag together with "alert", because the page has a script of its own
    // and a search for the tag alone would find that.
    EXPECT_FALSE(us.contains(QStringLiteral("<script>alert")));
    EXPECT_TRUE(us.contains(QStringLiteral("<title>Buy &lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt; &amp; "
                                           "&quot;Friends&quot; Now</title>")));
    EXPECT_TRUE(us.contains(QStringLiteral("window.resizeTo(450, 650)")));
    EXPECT_TRUE(us.contains(QStringLiteral("asin\\u003d0679722769")));
    const QString de = QString::fromUtf8(testsupport::readFile(second));
    // The window is resized for the US page but not for the German one, so the two countries get
    // different scripts.
    EXPECT_FALSE(de.contains(QStringLiteral("resizeTo")));
    EXPECT_TRUE(de.contains(QStringLiteral("www\\u002ede\\u002ecatalogue\\u002eexample")));
    // Without a number there is nothing to buy, so the path is null. The error argument may be
    // left out.
    EXPECT_TRUE(Op::pathForHTMLFileToBuyMediumOnAmazonWithASIN(QString(), title, QStringLiteral("us")).isNull());
}
