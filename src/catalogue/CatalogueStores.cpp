// The catalogue's country table, its request URLs and web links.

#include "CatalogueStores.h"

#include "LocalizedStrings.h"
#include "QUAmazonExtensions.h"
#include "UPCAndEANAndISBN.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>
#include <iterator>
#include <mutex>

#include <unicode/uloc.h>

namespace {

// One store: its ISO country code in lower case, the associate ID put into its links and requests,
// its language, and its hosts. The hosts are only fallbacks; hostSetting() asks the user defaults
// first.
struct CountryRow {
    QString countryCode;
    QString associateID;
    QString language;
    bool supportsEANLookup = true;
    QString searchingHost;
    QString sellingHost;
    QString viewingHost;
};

// The built-in hosts name no real site: a deployment sets its own, and the
// application registers the in-process catalogue service's addresses.
CountryRow makeRow(const char* code, const char* tag, const char* language)
{
    const QString iso = QString::fromLatin1(code);
    const QString www = CatalogueStores::_WWWCountryCodeForISOCountryCode(iso);
    return CountryRow{iso,
                      QString::fromLatin1(tag),
                      QString::fromLatin1(language),
                      true,
                      QStringLiteral("webservices.%1.catalogue.example").arg(www),
                      QStringLiteral("sellers.%1.catalogue.example").arg(www),
                      QStringLiteral("www.%1.catalogue.example").arg(www)};
}

// The list is built once and never changes, so the pointers and references that rowFor() and
// linkRowFor() hand out stay valid. "us" has to remain the first row, because linkRowFor() falls
// back on the front one; the order is also that of availableAmazonISOCountryCodes().
const QList<CountryRow>& countryTable()
{
    static const QList<CountryRow> rows = {
        makeRow("us", "brightkettl-20", "en"),  makeRow("ca", "brightkettl-22", "en"),
        makeRow("gb", "brightkettl-21", "en"),  makeRow("jp", "brightkettl-22", "ja"),
        makeRow("de", "brightkett0d-21", "de"), makeRow("fr", "brightkettl-22", "fr"),
    };
    return rows;
}

// The row of a country code as callers hand it in: any case, "uk" for "gb".
const CountryRow* rowFor(const QString& countryCode)
{
    // " UK " becomes "uk" and then "gb". Trimming and lowering come first because the conversion
    // compares exactly.
    const QString iso = CatalogueStores::_ISOCountryCodeForWWWCountryCode(countryCode.trimmed().toLower());
    for (const CountryRow& row : countryTable()) {
        if (row.countryCode == iso)
            return &row;
    }
    return nullptr;
}

// Web links accept any code: one that names no store falls back on "us".
const CountryRow& linkRowFor(const QString& countryCode)
{
    if (const CountryRow* row = rowFor(countryCode))
        return *row;
    return countryTable().front();
}

void ensureDefaultsRegistered()
{
    static std::once_flag once;
    // registerDefaultHostnames() must not read a host through hostSetting(): that would enter this
    // same call_once while it is still running.
    std::call_once(once, [] { CatalogueStores::registerDefaultHostnames(); });
}

// The host in effect for a setting. A value that is empty or only spaces counts as not set. The
// result may carry a port, so it can be put into a URL but is not always a bare host name.
QString hostSetting(const QString& key, const QString& fallback)
{
    ensureDefaultsRegistered();
    const QString value = UserDefaults::standard().stringForKey(key).trimmed();
    return value.isEmpty() ? fallback : value;
}

// Values from callers go through here before they join a URL; a raw "&" or "=" in a title would
// otherwise split the query.
QString escaped(const QString& value)
{
    return QUAmazonExtensions::stringByAddingPercentEscapesForAmazon(value);
}

const QString& key()
{
    return QUAmazonWebServicesAccessKeyID;
}

// What a lookup of basic attributes asks for; the full lookups add the reviews to it. The list is
// escaped when it is put into a URL, commas included.
const QString kResponseGroupAll = QStringLiteral("Small,ItemAttributes,Tracks,Images,BrowseNodes,OfferSummary");

}  // namespace

QStringList CatalogueStores::availableAmazonISOCountryCodes()
{
    QStringList codes;
    for (const CountryRow& row : countryTable())
        codes.append(row.countryCode);
    return codes;
}

bool CatalogueStores::isAvailableCountryCode(const QString& countryCode)
{
    return rowFor(countryCode) != nullptr;
}

// An unknown country gives an empty string here, whereas the web links fall back on the "us" row
// and its associate ID.
QString CatalogueStores::associateIDForCountryCode(const QString& countryCode)
{
    const CountryRow* row = rowFor(countryCode);
    return row ? row->associateID : QString();
}

QString CatalogueStores::amazonLanguageInCountryCode(const QString& countryCode)
{
    const CountryRow* row = rowFor(countryCode);
    return row ? row->language : QString();
}

bool CatalogueStores::supportsEANLookupInCountryCode(const QString& countryCode)
{
    const CountryRow* row = rowFor(countryCode);
    return row && row->supportsEANLookup;
}

// The code is used exactly as given. "GB" or "uk" would name a different setting from the one
// hostnameForMediumSearching() reads, so pass the code from the country table; the selling and
// viewing names work the same way.
QString CatalogueStores::searchingHostnamePreferenceName(const QString& countryCode)
{
    return QStringLiteral("QUAmazonWebServiceHostname_") + countryCode;
}

QString CatalogueStores::sellingHostnamePreferenceName(const QString& countryCode)
{
    return QStringLiteral("QUAmazonSellingHostname_") + countryCode;
}

QString CatalogueStores::viewingHostnamePreferenceName(const QString& countryCode)
{
    return QStringLiteral("QUAmazonViewingHostname_") + countryCode;
}

QString CatalogueStores::hostnameForMediumSearching(const QString& countryCode)
{
    const CountryRow* row = rowFor(countryCode);
    // The name is built from the row's code and not the caller's, so "uk", "GB" and "gb" all read
    // one setting.
    return row ? hostSetting(searchingHostnamePreferenceName(row->countryCode), row->searchingHost) : QString();
}

QString CatalogueStores::hostnameForMediumSelling(const QString& countryCode)
{
    const CountryRow* row = rowFor(countryCode);
    return row ? hostSetting(sellingHostnamePreferenceName(row->countryCode), row->sellingHost) : QString();
}

QString CatalogueStores::hostnameForMediumViewing(const QString& countryCode)
{
    const CountryRow* row = rowFor(countryCode);
    return row ? hostSetting(viewingHostnamePreferenceName(row->countryCode), row->viewingHost) : QString();
}

// Registers the built-in host of each store for searching, selling and viewing, and an empty
// country code as the user's choice. Normally reached through ensureDefaultsRegistered(), before
// the first host is read.
void CatalogueStores::registerDefaultHostnames()
{
    QVariantMap defaults;
    defaults.insert(QUAmazonCountryCodePreferenceName, QString());
    for (const CountryRow& row : countryTable()) {
        defaults.insert(searchingHostnamePreferenceName(row.countryCode), row.searchingHost);
        defaults.insert(sellingHostnamePreferenceName(row.countryCode), row.sellingHost);
        defaults.insert(viewingHostnamePreferenceName(row.countryCode), row.viewingHost);
    }
    UserDefaults::standard().registerDefaults(defaults);
}

void CatalogueStores::registerEmbeddedServiceHostnames(const QMap<QString, QString>& hostByCountryCode)
{
    // The built-in hosts have to be registered first. Otherwise the first host lookup after this
    // call would register them and put them in place of the service's addresses.
    ensureDefaultsRegistered();
    QVariantMap defaults;
    for (auto it = hostByCountryCode.begin(); it != hostByCountryCode.end(); ++it) {
        // A code that names no store is skipped, and stores missing from the map keep the hosts
        // they had.
        if (const CountryRow* row = rowFor(it.key())) {
            // The service answers the store's requests and its web links,
            // which it sends on to the product's page at its source.
            defaults.insert(searchingHostnamePreferenceName(row->countryCode), it.value());
            defaults.insert(sellingHostnamePreferenceName(row->countryCode), it.value());
            defaults.insert(viewingHostnamePreferenceName(row->countryCode), it.value());
        }
    }
    UserDefaults::standard().registerDefaults(defaults);
}

// "gb" is the one code the two forms write differently; other codes, unknown ones included, pass
// unchanged. The comparison is exact, so the code must already be in lower case.
QString CatalogueStores::_WWWCountryCodeForISOCountryCode(const QString& countryCode)
{
    return countryCode == QLatin1String("gb") ? QStringLiteral("uk") : countryCode;
}

QString CatalogueStores::_ISOCountryCodeForWWWCountryCode(const QString& countryCode)
{
    return countryCode == QLatin1String("uk") ? QStringLiteral("gb") : countryCode;
}

QString CatalogueStores::countryCodeFromHostname(const QString& hostname)
{
    for (const CountryRow& row : countryTable()) {
        // Compared with the viewing host in effect, not the built-in one, and with its port if it
        // has one. When several stores share a host, the first in table order is returned.
        if (hostnameForMediumViewing(row.countryCode).compare(hostname, Qt::CaseInsensitive) == 0)
            return row.countryCode;
    }
    return {};
}

QString CatalogueStores::localizedCountryName(const QString& countryCode)
{
    const QString iso = _ISOCountryCodeForWWWCountryCode(countryCode.trimmed().toLower()).toUpper();
    // Anything but two letters is refused before an ICU locale id is made of it.
    if (iso.size() != 2 || !iso.front().isLetter() || !iso.back().isLetter())
        return {};
    // ICU reads a locale id "_DE" as the country alone.
    const QByteArray localeID = "_" + iso.toLatin1();
    // The name comes out in the user's language: "de" is "Germany" under an English locale.
    const QByteArray displayLocale = QLocale().name().toLatin1();
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayCountry(localeID.constData(), displayLocale.constData(), buffer,
                                                  int32_t(std::size(buffer)), &status);
    // ICU returns the length it would have needed, which can exceed the buffer. The string below
    // is built from the length, so a name that just fills the buffer needs no terminating zero.
    if (U_FAILURE(status) || length <= 0 || length > int32_t(std::size(buffer)))
        return {};
    const QString name(reinterpret_cast<const QChar*>(buffer), length);
    // ICU hands back the code itself for a country it has no name for.
    return name == iso ? QString() : name;
}

QString CatalogueStores::displayHostnameForCountryCodes(const QStringList& countryCodes)
{
    if (!countryCodes.isEmpty()) {
        const QString first = countryCodes.front().toLower();
        bool allSame = true;
        // Codes are compared without regard to case only: "de" and "DE" are one store and give
        // "Amazon Germany" in English, while "uk" and "gb" count as two.
        for (const QString& code : countryCodes)
            allSame = allSame && code.toLower() == first;
        const CountryRow* row = rowFor(first);
        if (allSame && row && row->countryCode != QLatin1String("us")) {
            return LocalizedStrings::stringWithFormat(LocalizedStrings::localizedString(QStringLiteral("Amazon %@")),
                                                      {localizedCountryName(row->countryCode)});
        }
    }
    // An empty list, mixed countries, the "us" store and unknown codes all get the plain name.
    return LocalizedStrings::localizedString(QStringLiteral("Amazon"));
}

QString CatalogueStores::flagImageNameForCountryCode(const QString& countryCode)
{
    return QStringLiteral("flag_") + countryCode;
}

QString CatalogueStores::loadingFlagImageNameForCountryCode(const QString& countryCode)
{
    return QStringLiteral("loading_flag_") + countryCode;
}

// The store's index for a medium type; several types share one, such as "Movie", "iTunesMovie" and
// "iTunesShow". An unknown type gives an empty string, which callers must take as "cannot be
// searched". For requests to some stores unsignedURLStringForRequest() then turns "Video" into
// "DVD".
QString CatalogueStores::searchIndexForMediumType(const QString& mediumType)
{
    static const QHash<QString, QString> indexes = {
        {QStringLiteral("Book"), QStringLiteral("Books")},
        {QStringLiteral("Movie"), QStringLiteral("Video")},
        {QStringLiteral("Music"), QStringLiteral("Music")},
        {QStringLiteral("Software"), QStringLiteral("Software")},
        {QStringLiteral("VideoGame"), QStringLiteral("VideoGames")},
        {QStringLiteral("Toy"), QStringLiteral("Toys")},
        {QStringLiteral("Gadget"), QStringLiteral("Electronics")},
        {QStringLiteral("Tool"), QStringLiteral("Tools")},
        {QStringLiteral("Apparel"), QStringLiteral("Apparel")},
        {QStringLiteral("iTunesAlbum"), QStringLiteral("Music")},
        {QStringLiteral("iTunesAudiobook"), QStringLiteral("Books")},
        {QStringLiteral("iTunesMovie"), QStringLiteral("Video")},
        {QStringLiteral("iTunesShow"), QStringLiteral("Video")},
    };
    return indexes.value(mediumType);
}

// The search field that holds the creator of a medium type. The iTunes types have no entry, so a
// link to their creator comes out empty.
QString CatalogueStores::creatorSearchFieldForMediumType(const QString& mediumType)
{
    static const QHash<QString, QString> fields = {
        {QStringLiteral("Book"), QStringLiteral("author")},
        {QStringLiteral("Music"), QStringLiteral("artist")},
        {QStringLiteral("Movie"), QStringLiteral("director")},
        {QStringLiteral("VideoGame"), QStringLiteral("developer")},
        {QStringLiteral("Software"), QStringLiteral("manufacturer")},
        {QStringLiteral("Toy"), QStringLiteral("manufacturer")},
        {QStringLiteral("Gadget"), QStringLiteral("manufacturer")},
        {QStringLiteral("Tool"), QStringLiteral("manufacturer")},
        {QStringLiteral("Apparel"), QStringLiteral("label")},
    };
    return fields.value(mediumType);
}

// ---- Web links --------------------------------------------------------------

QString CatalogueStores::urlToViewMediumOnAmazonWithASIN(const QString& asin, const QString& countryCode)
{
    if (asin.isEmpty())
        return {};
    // Taking host and associate ID from one row keeps them matched. An unknown code such as "xx"
    // gets both from the "us" row.
    const CountryRow& row = linkRowFor(countryCode);
    // The number comes before the associate ID, giving ".../exec/obidos/ASIN/NUMBER/ref=nosim/ID".
    return QStringLiteral("http://") + hostnameForMediumViewing(row.countryCode) + QStringLiteral("/exec/obidos/ASIN/")
        + escaped(asin) + QStringLiteral("/ref=nosim/") + escaped(row.associateID);
}

QString CatalogueStores::urlToViewSimilarMediaOnAmazonToASIN(const QString& asin, const QString& countryCode)
{
    if (asin.isEmpty())
        return {};
    const CountryRow& row = linkRowFor(countryCode);
    // Differs from the product link only in leaving out "ref=nosim" and ending with a slash; keep
    // the two apart when changing either.
    return QStringLiteral("http://") + hostnameForMediumViewing(row.countryCode) + QStringLiteral("/exec/obidos/ASIN/")
        + escaped(asin) + u'/' + escaped(row.associateID) + u'/';
}

QString CatalogueStores::urlToViewOtherEditionsOnAmazonWithASIN(const QString& asin, const QString& countryCode)
{
    // Every other link falls back on "us" and refuses an empty number; this
    // one always did neither, and a link with an empty number still opens a
    // page of the site, so it keeps that behaviour for codes of the table.
    const CountryRow& row = linkRowFor(countryCode);
    return QStringLiteral("http://") + hostnameForMediumViewing(row.countryCode)
        + QStringLiteral("/exec/obidos/tg/detail/-/") + escaped(asin)
        + QStringLiteral("/ref=dp_ed_all/?v=glance&vi=all-other-editions&AssociateTag=") + escaped(row.associateID)
        + QStringLiteral("&AWSAccessKeyId=") + escaped(key());
}

QString CatalogueStores::urlToViewUsedMediaOnAmazonWithASIN(const QString& asin, const QString& countryCode)
{
    if (asin.isEmpty())
        return {};
    const CountryRow& row = linkRowFor(countryCode);
    const QString host = hostnameForMediumViewing(row.countryCode);
    // The "us" store has its own offer page and takes the associate ID under two names along with
    // the access key. The other stores use an older path that ends with the number.
    if (row.countryCode == QLatin1String("us")) {
        return QStringLiteral("http://") + host + QStringLiteral("/gp/product/offer-listing/") + escaped(asin)
            + QStringLiteral("/?condition=all&tag=") + escaped(row.associateID) + QStringLiteral("&AssociateTag=")
            + escaped(row.associateID) + QStringLiteral("&AWSAccessKeyId=") + escaped(key());
    }
    return QStringLiteral("http://") + host + QStringLiteral("/exec/obidos/tg/detail/offer-listing/-/") + escaped(asin)
        + u'/';
}

QString CatalogueStores::urlToListMediumForSaleOnAmazonWithASIN(const QString& asin, const QString& countryCode)
{
    if (asin.isEmpty())
        return {};
    const CountryRow& row = linkRowFor(countryCode);
    // The one link here that leads to the selling host instead of the viewing host.
    return QStringLiteral("http://") + hostnameForMediumSelling(row.countryCode)
        + QStringLiteral("/exec/varzea/sdp/sai-condition/") + escaped(asin) + QStringLiteral("?tag=")
        + escaped(row.associateID) + QStringLiteral("&AssociateTag=") + escaped(row.associateID)
        + QStringLiteral("&AWSAccessKeyId=") + escaped(key());
}

QString CatalogueStores::urlToViewMediaInMediumTypeOnAmazonWithCreator(const QString& mediumType,
                                                                       const QString& creator,
                                                                       const QString& countryCode)
{
    const QString field = creatorSearchFieldForMediumType(mediumType);
    // Without a field name the query would have no valid "field-" part, so a type that has no
    // creator gets no link.
    if (field.isEmpty())
        return {};
    return _urlToViewMediaInMediumType(mediumType, field, creator, countryCode);
}

QString CatalogueStores::urlToViewMediaInMediumTypeOnAmazonWithTitle(const QString& mediumType, const QString& title,
                                                                     const QString& countryCode)
{
    // Video games are looked up by keywords instead of title. The quotation marks keep the words
    // of the title together as a phrase.
    if (mediumType == QLatin1String("VideoGame"))
        return _urlToViewMediaInMediumType(mediumType, QStringLiteral("keywords"), u'"' + title + u'"', countryCode);
    return _urlToViewMediaInMediumType(mediumType, QStringLiteral("title"), title, countryCode);
}

QString CatalogueStores::_urlToViewMediaInMediumType(const QString& mediumType, const QString& searchFieldName,
                                                     const QString& findString, const QString& countryCode)
{
    // The index as the country-independent table gives it: the change from "Video" to "DVD" made
    // for requests does not apply to links.
    const QString index = searchIndexForMediumType(mediumType);
    if (index.isEmpty())
        return {};
    const CountryRow& row = linkRowFor(countryCode);
    // The index is lowered and the field name joined to "field-". A book titled "Dune" gives
    // "index=books&field-title=Dune", followed by the associate ID and the access key.
    return QStringLiteral("http://") + hostnameForMediumViewing(row.countryCode)
        + QStringLiteral("/exec/obidos/external-search?index=") + escaped(index.toLower()) + QStringLiteral("&field-")
        + escaped(searchFieldName) + u'=' + escaped(findString) + QStringLiteral("&tag=") + escaped(row.associateID)
        + QStringLiteral("&AssociateTag=") + escaped(row.associateID) + QStringLiteral("&AWSAccessKeyId=")
        + escaped(key());
}

// ---- Public pages -----------------------------------------------------------

namespace {

// Encodes the text as UTF-8 and escapes reserved characters too. The result is plain ASCII, so
// reading it as Latin-1 loses nothing.
QString percentEncoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The item's barcode: its EAN, else its UPC, digits only.
QString barcodeOf(const CatalogueStores::ItemIdentifiers& item)
{
    for (const QString& candidate : {item.ean, item.upc}) {
        const QString digits = UPCAndEANAndISBN::numericStringWithOnlyValidDigits(candidate);
        // Only the 12 digits of a UPC or the 13 of an EAN are accepted. An EAN field with an
        // eight-digit code is passed over, and the UPC is tried next.
        if (!digits.isEmpty() && (digits.size() == 12 || digits.size() == 13)
            && std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c.isDigit(); }))
            return digits;
    }
    return {};
}

// A book's ISBN from whichever number holds one (the ISBN, a book's
// catalogue number, a Bookland EAN).
QString isbnOf(const CatalogueStores::ItemIdentifiers& item)
{
    QStringList candidates{item.isbn, item.ean};
    // Only a book's catalogue number can be its ISBN; for other media the number is not tried, so
    // it cannot be mistaken for one.
    if (item.mediumType == QLatin1String("Book"))
        candidates.append(item.asin);
    for (const QString& candidate : candidates) {
        if (candidate.isEmpty())
            continue;
        // The first candidate that yields an ISBN wins, so the ISBN field goes before the EAN, and
        // the EAN before the catalogue number.
        if (const QString isbn = UPCAndEANAndISBN::isbnStringForUnknownNumericIdentifierString(candidate);
            !isbn.isEmpty())
            return isbn;
    }
    return {};
}

// A host written as an address of this computer or of a private network
// (IPv4 loopback, private and link-local ranges; IPv6 other than global).
bool isPrivateAddressLiteral(const QString& host)
{
    // A colon can only come from an IPv6 address, as the host is passed without its port.
    if (host.contains(u':')) {
        const QChar first = host.at(0);
        // Global unicast addresses lie in 2000::/3 and begin with 2 or 3. "::1" and "fe80::1"
        // begin otherwise and count as private.
        return !(first == u'2' || first == u'3');
    }
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    int octets[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        octets[i] = parts.at(i).toInt(&ok);
        if (!ok || octets[i] < 0 || octets[i] > 255)
            return false;
    }
    return octets[0] == 0 || octets[0] == 10 || octets[0] == 127 || (octets[0] == 169 && octets[1] == 254)
        || (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) || (octets[0] == 192 && octets[1] == 168);
}

bool isMusic(const QString& mediumType)
{
    return mediumType == QLatin1String("Music");
}

// Audiobooks are treated as books, so their public search goes to Open Library.
bool isBook(const QString& mediumType)
{
    return mediumType == QLatin1String("Book") || mediumType == QLatin1String("iTunesAudiobook");
}

QString publicSearch(const QString& mediumType, const QString& field, const QString& words)
{
    // Line breaks and runs of spaces become single spaces. Text that is empty after that gives no
    // link, as there is nothing to search for.
    const QString trimmed = words.simplified();
    if (trimmed.isEmpty())
        return {};
    // Both values go into one arg() call, which fills all places in a single pass. With chained
    // calls, a "%20" inside the encoded words could be taken for another place marker.
    if (isBook(mediumType))
        return QStringLiteral("https://openlibrary.org/search?%1=%2").arg(field, percentEncoded(trimmed));
    // MusicBrainz searches by kind of entry and not by field: "author" asks for artists, anything
    // else for releases. The title "Kind of Blue" gives "type=release&query=Kind%20of%20Blue".
    if (isMusic(mediumType))
        return QStringLiteral("https://musicbrainz.org/search?type=%1&query=%2")
            .arg(field == QLatin1String("author") ? QStringLiteral("artist") : QStringLiteral("release"),
                 percentEncoded(trimmed));
    // The remaining media have one general search, so `field` plays no part.
    return QStringLiteral("https://www.upcitemdb.com/query?s=%1").arg(percentEncoded(trimmed));
}

}  // namespace

QString CatalogueStores::publicURLToViewMedium(const ItemIdentifiers& item)
{
    // The ISBN goes first whatever the medium type says, so an item with a Bookland EAN leads to
    // its book page and not to a barcode search.
    if (const QString isbn = isbnOf(item); !isbn.isEmpty())
        return QStringLiteral("https://openlibrary.org/isbn/") + isbn;
    const QString barcode = barcodeOf(item);
    // With neither an ISBN nor a full barcode there is no page to point to, and the link is empty.
    if (barcode.isEmpty())
        return {};
    // "%3A" is the encoded colon of the search term "barcode:DIGITS". The digits are appended and
    // not filled in with arg(), which would read "%3" as a place marker.
    if (isMusic(item.mediumType))
        return QStringLiteral("https://musicbrainz.org/search?type=release&method=advanced&query=barcode%3A") + barcode;
    return QStringLiteral("https://www.upcitemdb.com/upc/") + barcode;
}

QString CatalogueStores::publicURLToViewMediaInMediumTypeWithCreator(const QString& mediumType, const QString& creator)
{
    // A list of creators is one per line: the first one names the search.
    return publicSearch(mediumType, QStringLiteral("author"), creator.section(u'\n', 0, 0));
}

QString CatalogueStores::publicURLToViewMediaInMediumTypeWithTitle(const QString& mediumType, const QString& title)
{
    // The title is passed on whole, whereas the creator search takes only the first line.
    return publicSearch(mediumType, QStringLiteral("title"), title);
}

bool CatalogueStores::isPublicWebAddress(const QString& url)
{
    // Strict mode turns down a malformed address instead of mending it, so what is tested is the
    // address as written.
    const QUrl address(url, QUrl::StrictMode);
    // Schemes such as "file" are refused here.
    if (!address.isValid() || (address.scheme() != u"http" && address.scheme() != u"https"))
        return false;
    const QString host = address.host().toLower();
    // Names without a dot, such as "printer", belong to a local network.
    if (host.isEmpty() || host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))
        || !host.contains(u'.'))
        return false;
    if (isPrivateAddressLiteral(host))
        return false;
    // The application's own catalogue hosts, with or without a port.
    for (const CountryRow& row : countryTable()) {
        // The hosts in effect are asked, so addresses set by the user or registered for the
        // embedded service count as well as the built-in ones.
        for (const QString& configured : {hostnameForMediumSearching(row.countryCode),
                                          hostnameForMediumSelling(row.countryCode),
                                          hostnameForMediumViewing(row.countryCode)}) {
            const QString configuredHost = QUrl(QStringLiteral("http://") + configured).host().toLower();
            if (!configuredHost.isEmpty() && configuredHost == host)
                return false;
        }
    }
    return true;
}

namespace {

// A string as a JavaScript string literal, safe inside a <script> element.
QString javaScriptString(const QString& value)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : value) {
        // Only ASCII letters and digits pass as they are; a quotation mark, backslash or line
        // break would end or break the literal.
        if (c.isLetterOrNumber() && c.unicode() < 128) {
            out.append(c);
        } else {
            out.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
        }
    }
    out.append(u'"');
    return out;
}

}  // namespace

// Builds a page that sends the browser on by script as soon as it loads. The "us" store gets a
// resized window and its buy box address; the other stores go to the plain product link. Unknown
// codes are handled as "us".
QString CatalogueStores::buyPageHTML(const QString& asin, const QString& title, const QString& countryCode)
{
    const CountryRow& row = linkRowFor(countryCode);
    QString script;
    if (row.countryCode == QLatin1String("us")) {
        const QString buyBox = QStringLiteral("http://") + hostnameForMediumViewing(row.countryCode)
            + QStringLiteral("/gp/aws/buybox-redirect.html?tag=") + escaped(row.associateID) + QStringLiteral("&asin=")
            + escaped(asin) + QStringLiteral("&title=") + escaped(title);
        script = QStringLiteral("window.resizeTo(450, 650);\nwindow.moveTo(150, 100);\nwindow.location = %1;\n")
                     .arg(javaScriptString(buyBox));
    } else {
        script = QStringLiteral("window.location = %1;\n")
                     .arg(javaScriptString(urlToViewMediumOnAmazonWithASIN(asin, row.countryCode)));
    }
    // One arg() call with three values fills the page in a single pass, so a "%2" within a title
    // stays text. Title and message are escaped for HTML, but the script is not: entities are not
    // decoded inside a script element, and javaScriptString() has already dealt with its values.
    return QStringLiteral("<html><head><title>Buy %1 Now</title>\n"
                          "<meta charset=\"utf-8\">\n"
                          "<script type=\"text/javascript\">\n%2</script></head>\n"
                          "<body>%3</body></html>\n")
        .arg(title.toHtmlEscaped(), script,
             LocalizedStrings::localizedString(QStringLiteral("Contacting Amazon...")).toHtmlEscaped());
}

QString CatalogueStores::pathForHTMLFileToBuyMediumOnAmazonWithASIN(const QString& asin, const QString& title,
                                                                    const QString& countryCode, Error* error)
{
    // An empty number returns an empty path without setting `error`, so callers cannot rely on
    // `error` alone.
    if (asin.isEmpty())
        return {};
    // A private folder and a fresh name: nobody else can plant or swap the
    // page the browser is about to open.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/Quindle Library 2/Buy Pages");
    // Fills `error` if the caller wants one and returns the empty path that stands for failure, so
    // that each failing step can end with a single statement.
    auto fail = [&](const QString& reason) {
        if (error) {
            *error = Error::make(
                Error::CocoaErrorDomain, Error::FileWriteUnknownError,
                LocalizedStrings::localizedString(QStringLiteral("The buy page could not be written.")), reason);
            error->setUserInfoValue(Error::FilePathErrorKey, folder);
        }
        return QString();
    };
    // mkpath() also succeeds when the folder is already there.
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("The folder could not be created."));
    // Applied on each call, so a folder created earlier with wider permissions is narrowed to its
    // owner as well.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The number becomes part of a file name. Only ASCII letters and digits are kept, so a slash
    // or dot in it cannot change the folder or the extension.
    QString safeASIN;
    for (const QChar c : asin) {
        if (c.unicode() < 128 && c.isLetterOrNumber())
            safeASIN.append(c);
    }
    QTemporaryFile file(folder + QStringLiteral("/amazonbuy") + safeASIN + QStringLiteral("-XXXXXX.html"));
    // The browser opens the page after this function has returned, so the file must outlive the
    // QTemporaryFile object.
    file.setAutoRemove(false);
    if (!file.open())
        return fail(file.errorString());
    const QByteArray html = buyPageHTML(asin, title, countryCode).toUtf8();
    // A write may only reach Qt's buffer. The flush brings out errors such as a full disk while
    // they can still be reported.
    if (file.write(html) != html.size() || !file.flush()) {
        // Read before remove(), which may replace the message with one of its own.
        const QString reason = file.errorString();
        // Automatic removal is off, so a half-written page has to be deleted here.
        file.remove();
        return fail(reason);
    }
    // The name as created, with the X's of the template replaced. The file is closed when `file`
    // goes out of scope.
    return file.fileName();
}

// ---- Request URLs -------------------------------------------------------------

QString CatalogueStores::unsignedURLStringForRequest(const RequestDescription& request, QString* searchIndexName,
                                                     QString* problem)
{
    // Every refusal returns an empty string and gives its reason in `problem`, which may be null.
    auto refuse = [&](const QString& why) {
        if (problem)
            *problem = why;
        return QString();
    };
    // Unlike the web links, a request does not fall back on "us": it would return another store's
    // products for the country asked.
    const CountryRow* row = rowFor(request.countryCode);
    if (!row)
        return refuse(QStringLiteral("unknown country code \"%1\"").arg(request.countryCode));

    QString searchIndex;
    if (!request.mediumType.isEmpty()) {
        // A request may come without a medium type, but one it names has to be known, even for the
        // kinds of request that do not use the index.
        searchIndex = searchIndexForMediumType(request.mediumType);
        if (searchIndex.isEmpty())
            return refuse(QStringLiteral("QUMediaDataFetcher has bad entity %1, cannot do a search on this.")
                              .arg(request.mediumType));
        // The "ca", "fr" and "jp" stores are asked for films under "DVD", so a film gives "Video"
        // for "de" and "DVD" for "fr".
        if (searchIndex == QLatin1String("Video")
            && (row->countryCode == QLatin1String("ca") || row->countryCode == QLatin1String("fr")
                || row->countryCode == QLatin1String("jp")))
            searchIndex = QStringLiteral("DVD");
    }

    // The part all requests share. The access key, page number, timestamp and signature are still
    // missing; signedURLStringForPage() supplies them.
    const QString base = QStringLiteral("http://") + hostnameForMediumSearching(row->countryCode)
        + QStringLiteral("/onca/xml?Service=AWSECommerceService&AssociateTag=") + escaped(row->associateID)
        + QStringLiteral("&Version=") + QUAmazonServiceVersionCode;
    // The full product record, used by the lookups by catalogue number and by barcode. Reviews
    // come with it, sorted by helpful votes.
    const QString allGroups = QStringLiteral("&ResponseGroup=") + escaped(kResponseGroupAll)
        + escaped(QStringLiteral(",EditorialReview,Reviews")) + QStringLiteral("&ReviewSort=-HelpfulVotes");
    const QString value = request.fetchKeyValue;
    // Built before the value is tested; the branches that use it call needValue() first, so an
    // empty item number does not get into a URL.
    const QString itemId = QStringLiteral("&ItemId=") + escaped(value);
    auto needValue = [&]() { return !value.isEmpty(); };

    QString url;
    const QString& type = request.fetchType;
    // The fetch type decides first, and the key name counts only when the type is none of the four
    // named here. A "fetchReviews" request therefore uses its value as an item number even if its
    // key name says "byEAN".
    if (type == QLatin1String("fetchBasicAttributes")) {
        if (!needValue())
            return refuse(QStringLiteral("invalid state"));
        url = base + itemId + QStringLiteral("&Operation=ItemLookup&ResponseGroup=") + escaped(kResponseGroupAll);
    } else if (type == QLatin1String("fetchRecommendedMedia")) {
        if (!needValue())
            return refuse(QStringLiteral("invalid state"));
        url = base + itemId + QStringLiteral("&Operation=SimilarityLookup&ResponseGroup=")
            + escaped(QStringLiteral("Small,ItemAttributes,Images"));
    } else if (type == QLatin1String("fetchReviews") || type == QLatin1String("fetchSynopses")) {
        if (!needValue())
            return refuse(QStringLiteral("invalid state"));
        // Reviews and synopses differ only in the response group and in the review order added
        // below.
        const QString groups = type == QLatin1String("fetchReviews") ? QStringLiteral("Small,Reviews")
                                                                     : QStringLiteral("Small,EditorialReview");
        url = base + itemId + QStringLiteral("&Operation=ItemLookup&ResponseGroup=") + escaped(groups);
        if (type == QLatin1String("fetchReviews"))
            url += QStringLiteral("&ReviewSort=-HelpfulVotes");
    } else if (request.fetchKeyName == QLatin1String("byASIN")) {
        if (!needValue())
            return refuse(QStringLiteral("invalid state"));
        url = base + itemId + QStringLiteral("&Operation=ItemLookup") + allGroups;
    } else if (request.fetchKeyName == QLatin1String("byEAN")) {
        if (!needValue())
            return refuse(QStringLiteral("invalid state"));
        // The lookup is by EAN where the store can do it; otherwise the number is turned into a
        // UPC and the ID type changes with it.
        if (row->supportsEANLookup) {
            url = base + QStringLiteral("&Operation=ItemLookup") + allGroups + QStringLiteral("&IdType=EAN&ItemId=")
                + escaped(value) + QStringLiteral("&SearchIndex=") + escaped(searchIndex);
        } else {
            const QString upc = UPCAndEANAndISBN::upcStringForUnknownNumericIdentifierString(value);
            // Not every EAN has a UPC form, so the request is refused here instead of being sent
            // without a number.
            if (upc.isEmpty())
                return refuse(QStringLiteral("no UPC form of \"%1\"").arg(value));
            url = base + QStringLiteral("&Operation=ItemLookup") + allGroups + QStringLiteral("&IdType=UPC&ItemId=")
                + escaped(upc) + QStringLiteral("&SearchIndex=") + escaped(searchIndex);
        }
    } else if (request.fetchKeyName == QLatin1String("byKeywords")) {
        if (!needValue())
            return refuse(QStringLiteral("invalid state"));
        // Keywords without a medium type search across all of them. With a type, the index found
        // above is kept.
        if (request.mediumType.isEmpty())
            searchIndex = QStringLiteral("Blended");
        url = base + QStringLiteral("&Operation=ItemSearch&ResponseGroup=")
            + escaped(QStringLiteral("Small,Images,ItemAttributes")) + QStringLiteral("&SearchIndex=")
            + escaped(searchIndex) + QStringLiteral("&Keywords=") + escaped(value);
    } else {
        return refuse(QStringLiteral("unknown fetch key name \"%1\"").arg(request.fetchKeyName));
    }
    // Written only on success, with the index actually used: "DVD" after the change above,
    // "Blended" for keywords without a type. It is empty for the other requests that name no type.
    if (searchIndexName)
        *searchIndexName = searchIndex;
    return url;
}

QString CatalogueStores::signedURLStringForPage(const QString& unsignedURL, int page, const QDateTime& timestamp)
{
    // The page number is added before signing, because the signature covers the whole query;
    // adding it afterwards would make the signature invalid. Each page therefore needs a signed
    // URL of its own.
    return QUAmazonExtensions::signedAmazonWebServicesRequestWithAccessKeyID(
        unsignedURL + QStringLiteral("&ItemPage=%1").arg(page), QUAmazonWebServicesAccessKeyID,
        QUAmazonWebServicesSecretAccessKey, timestamp);
}

// Each type listed here has an entry both in the search index table and in the creator field
// table; a new type needs both for its links to work. The iTunes types are left out.
QStringList CatalogueStores::nativeMediumTypes()
{
    return {QStringLiteral("Book"),     QStringLiteral("Movie"),     QStringLiteral("Music"),
            QStringLiteral("Software"), QStringLiteral("VideoGame"), QStringLiteral("Toy"),
            QStringLiteral("Gadget"),   QStringLiteral("Tool"),      QStringLiteral("Apparel")};
}
