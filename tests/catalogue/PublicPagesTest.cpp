/*
 * Checks which links to public web catalogues an item or a search gets, and which addresses count
 * as public at all. The first two tests compare whole URLs, built from an item's numbers or from a
 * medium type with a creator or title. The last one feeds addresses straight to the check that the
 * first test also applies to each page it gets. The fixture gives each test a private home, since
 * registered hosts and a host preference affect the outcome.
 */
#include "CatalogueStores.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QMap>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Item = CatalogueStores::ItemIdentifiers;

// The arguments are four look-alike numbers in the order ISBN, EAN, UPC, ASIN; swapping two still
// compiles but tests another rule.
Item item(const char* type, const char* isbn, const char* ean, const char* upc, const char* asin)
{
    return Item{QString::fromLatin1(type), QString::fromLatin1(isbn), QString::fromLatin1(ean),
                QString::fromLatin1(upc), QString::fromLatin1(asin)};
}

// The host settings come from a private home.
class PublicPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = std::make_unique<testsupport::IsolatedHome>();
        // Reset only once the private home exists, so that the standard defaults used by the test
        // are not ones opened before it.
        UserDefaults::resetStandard();
    }
    void TearDown() override
    {
        // The reverse of the set-up: the defaults are dropped while their home is still there.
        UserDefaults::resetStandard();
        home_.reset();
    }
    std::unique_ptr<testsupport::IsolatedHome> home_;
};

}  // namespace

TEST_F(PublicPages, AnItemsPageIsAPublicCataloguesByItsNumbersOrNone)
{
    // As the application runs: its catalogue service on loopback.
    CatalogueStores::registerEmbeddedServiceHostnames({{QStringLiteral("us"), QStringLiteral("127.0.0.1:41234")}});
    // The book rows all end in an ISBN-10. For 9780306406157 the 978 and the final 7 go, leaving
    // 030640615; its weighted sum is 130, so the check digit 2 brings it to 132, a multiple of 11.
    // 0306406153 gives 133 and therefore no link. Barcodes stay as given: the 13-digit one keeps
    // its leading 0 and the 12-digit one is not padded.
    const struct {
        Item item;
        QString page;
    } cases[] = {
        // A book by its ISBN-13, ISBN-10, Bookland EAN, or catalogue number.
        {item("Book", "9780306406157", "", "", ""), "https://openlibrary.org/isbn/0306406152"},
        {item("Book", "0-306-40615-2", "", "", ""), "https://openlibrary.org/isbn/0306406152"},
        {item("Book", "", "9780141439518", "", ""), "https://openlibrary.org/isbn/0141439513"},
        {item("Book", "", "", "", "0141439513"), "https://openlibrary.org/isbn/0141439513"},
        // Music by its barcode at MusicBrainz.
        {item("Music", "", "0720642442524", "", "B000003TA4"),
         "https://musicbrainz.org/search?type=release&method=advanced&query=barcode%3A0720642442524"},
        {item("Music", "", "", "720642442524", ""),
         "https://musicbrainz.org/search?type=release&method=advanced&query=barcode%3A720642442524"},
        // Anything else by its barcode.
        {item("Movie", "", "036000291452", "", ""), "https://www.upcitemdb.com/upc/036000291452"},
        // No number a public catalogue knows: no link at all.
        {item("Movie", "", "", "", "B00005JNJF"), QString()},
        {item("Book", "0306406153", "", "", ""), QString()},
        {item("Movie", "", "12345<script>", "", ""), QString()},
        {item("", "", "", "", ""), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.mediumType.toStdString() + " " + c.item.isbn.toStdString() + c.item.ean.toStdString()
                     + c.item.upc.toStdString() + c.item.asin.toStdString());
        const QString page = CatalogueStores::publicURLToViewMedium(c.item);
        EXPECT_EQ(page, c.page);
        // An empty page means no link, so only a real address has to pass the public check.
        if (!page.isEmpty()) {
            EXPECT_TRUE(CatalogueStores::isPublicWebAddress(page)) << page.toStdString();
        }
    }
    // The local service's own link is exactly what is never given away.
    EXPECT_FALSE(CatalogueStores::isPublicWebAddress(
        CatalogueStores::urlToViewMediumOnAmazonWithASIN(QStringLiteral("0141439513"), QStringLiteral("us"))));
}

TEST_F(PublicPages, SearchesGoToTheOpenCatalogueOfTheMediumType)
{
    using S = CatalogueStores;
    EXPECT_EQ(S::publicURLToViewMediaInMediumTypeWithCreator(QStringLiteral("Book"), QStringLiteral("Jane Austen")),
              QStringLiteral("https://openlibrary.org/search?author=Jane%20Austen"));
    // Creators are separated by line breaks, and only the first one is searched for.
    EXPECT_EQ(S::publicURLToViewMediaInMediumTypeWithCreator(QStringLiteral("Music"),
                                                             QStringLiteral("Nirvana\nKurt Cobain")),
              QStringLiteral("https://musicbrainz.org/search?type=artist&query=Nirvana"));
    // The ampersand must become %26, or it would end the title and start another query parameter.
    EXPECT_EQ(S::publicURLToViewMediaInMediumTypeWithTitle(QStringLiteral("Book"), QStringLiteral("Emma & Co")),
              QStringLiteral("https://openlibrary.org/search?title=Emma%20%26%20Co"));
    EXPECT_EQ(S::publicURLToViewMediaInMediumTypeWithTitle(QStringLiteral("Music"), QStringLiteral("Thriller")),
              QStringLiteral("https://musicbrainz.org/search?type=release&query=Thriller"));
    EXPECT_EQ(S::publicURLToViewMediaInMediumTypeWithTitle(QStringLiteral("VideoGame"), QStringLiteral("Halo 3")),
              QStringLiteral("https://www.upcitemdb.com/query?s=Halo%203"));
    // A title of nothing but spaces gives a null string, not a search for nothing.
    EXPECT_TRUE(S::publicURLToViewMediaInMediumTypeWithTitle(QStringLiteral("Book"), QStringLiteral("  ")).isNull());
}

TEST_F(PublicPages, OnlyAddressesOthersCanReachArePublic)
{
    CatalogueStores::registerEmbeddedServiceHostnames({{QStringLiteral("gb"), QStringLiteral("127.0.0.3:8080")}});
    // The preference holds a port, but the table's address for this host has none: the match has
    // to be on the host name alone.
    UserDefaults::standard().setValue(CatalogueStores::viewingHostnamePreferenceName(QStringLiteral("de")),
                                      QStringLiteral("catalogue.lan.example:9000"));
    const struct {
        const char* url;
        bool isPublic;
    } cases[] = {
        {"https://openlibrary.org/isbn/0141439513", true},
        {"http://coverartarchive.org/release/x/front.jpg", true},
        {"http://127.0.0.1:41234/images/us/0141439513.L.png", false},
        {"http://127.0.0.3:8080/exec/obidos/ASIN/X", false},
        {"http://localhost/x", false},
        {"http://intranet/x", false},
        {"http://10.1.2.3/x", false},
        {"http://172.20.0.1/x", false},
        {"http://192.168.1.4/x", false},
        {"http://169.254.0.9/x", false},
        {"http://[::1]/x", false},
        {"http://catalogue.lan.example/x", false},
        {"http://www.us.catalogue.example/x", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CatalogueStores::isPublicWebAddress(QString::fromLatin1(c.url)), c.isPublic) << c.url;
}
