#pragma once

#include "Error.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

// Version of the catalogue web service's API that requests ask for.
inline const QString QUAmazonServiceVersionCode = QStringLiteral("2009-07-01");
// The key pair the application signs its catalogue requests with. The
// catalogue service we ship knows this pair by default.
inline const QString QUAmazonWebServicesAccessKeyID = QStringLiteral("QXRV82MNTP40WDLZ6HCA");
inline const QString QUAmazonWebServicesSecretAccessKey = QStringLiteral("mN4pQ8rS2tV6wX0yZ3aB7cD1eF5gH9iJ2kL6oP0q");
// User default: the catalogue country the user chose ("" when none).
inline const QString QUAmazonCountryCodePreferenceName = QStringLiteral("QUAmazonCountryCode");

// The catalogue's country stores: which countries have a store, in which
// language, at which hosts, how their request URLs and web links are made,
// and the errors a catalogue request can end in. Pure data and string
// building, thread-safe: the table is built once on first use and only
// read after. The per-country web-service host, selling host and web-site
// host are user defaults (see the *HostnamePreferenceName functions),
// registered with the built-in values, so a deployment or the embedded
// catalogue service can point them elsewhere. A host may carry a port
// ("127.0.0.1:8080").
//
// The catalogue request operation (lookup/) derives from this class, so
// its class-level operations are reached under either name.
class CatalogueStores {
public:
    // ---- Country stores ------------------------------------------------------

    // "us", "ca", "gb", "jp", "de", "fr", in this order.
    static QStringList availableAmazonISOCountryCodes();
    static bool isAvailableCountryCode(const QString& countryCode);
    // Null for a country that is not in the table.
    static QString associateIDForCountryCode(const QString& countryCode);
    static QString amazonLanguageInCountryCode(const QString& countryCode);
    static bool supportsEANLookupInCountryCode(const QString& countryCode);

    // The hosts of the three roles: the web service that answers catalogue
    // requests, the seller pages and the catalogue web site. Read from the
    // user defaults on every call; null for a country not in the table.
    static QString hostnameForMediumSearching(const QString& countryCode);
    static QString hostnameForMediumSelling(const QString& countryCode);
    static QString hostnameForMediumViewing(const QString& countryCode);
    static QString searchingHostnamePreferenceName(const QString& countryCode);
    static QString sellingHostnamePreferenceName(const QString& countryCode);
    static QString viewingHostnamePreferenceName(const QString& countryCode);
    // Registers the built-in hosts (and QUAmazonCountryCodePreferenceName)
    // as defaults of UserDefaults::standard(). Called on first use of the
    // table; calling it again is harmless.
    static void registerDefaultHostnames();
    // Registers "host:port" of the in-process catalogue service as the
    // default of every country's three hosts (one loopback address per
    // country, see CatalogueService): it answers the requests and sends the
    // web links on to the products' pages. Settings the user stored still win.
    static void registerEmbeddedServiceHostnames(const QMap<QString, QString>& hostByCountryCode);

    // "gb" <-> "uk"; every other code passes unchanged.
    static QString _WWWCountryCodeForISOCountryCode(const QString& countryCode);
    static QString _ISOCountryCodeForWWWCountryCode(const QString& countryCode);
    // The country whose web-site host equals `hostname` (any case); null when none.
    static QString countryCodeFromHostname(const QString& hostname);
    // The name of a country ("de", "gb", "uk", any case) in the current
    // locale (QLocale(), so QLocale::setDefault() decides), from ICU's
    // locale data; null when the code names no country ICU knows.
    static QString localizedCountryName(const QString& countryCode);
    // "Amazon" or "Amazon <country>" for the items' country codes: the
    // country's localized name when every code is the same and not "us".
    static QString displayHostnameForCountryCodes(const QStringList& countryCodes);
    // Names of the flag image resources.
    static QString flagImageNameForCountryCode(const QString& countryCode);
    static QString loadingFlagImageNameForCountryCode(const QString& countryCode);
    // Search index by medium type ("Book" -> "Books"); null when none.
    static QString searchIndexForMediumType(const QString& mediumType);
    // Creator search field by medium type ("Book" -> "author"); null when none.
    static QString creatorSearchFieldForMediumType(const QString& mediumType);

    // ---- Web links (null when there is none) ---------------------------------

    static QString urlToViewMediumOnAmazonWithASIN(const QString& asin, const QString& countryCode);
    static QString urlToViewSimilarMediaOnAmazonToASIN(const QString& asin, const QString& countryCode);
    static QString urlToViewOtherEditionsOnAmazonWithASIN(const QString& asin, const QString& countryCode);
    static QString urlToViewUsedMediaOnAmazonWithASIN(const QString& asin, const QString& countryCode);
    static QString urlToListMediumForSaleOnAmazonWithASIN(const QString& asin, const QString& countryCode);
    static QString urlToViewMediaInMediumTypeOnAmazonWithCreator(const QString& mediumType, const QString& creator,
                                                                 const QString& countryCode);
    static QString urlToViewMediaInMediumTypeOnAmazonWithTitle(const QString& mediumType, const QString& title,
                                                               const QString& countryCode);
    static QString _urlToViewMediaInMediumType(const QString& mediumType, const QString& searchFieldName,
                                               const QString& findString, const QString& countryCode);
    // Writes the buy page into a private folder under a fresh name and
    // returns its path; null for an empty ASIN or when writing failed (then
    // `error`, when given, says why).
    static QString pathForHTMLFileToBuyMediumOnAmazonWithASIN(const QString& asin, const QString& title,
                                                              const QString& countryCode, Error* error = nullptr);
    // The HTML of that page (exposed so it can be checked without a file).
    static QString buyPageHTML(const QString& asin, const QString& title, const QString& countryCode);

    // ---- Public pages (links given to other people) -------------------------

    // What identifies an item to the open catalogues.
    struct ItemIdentifiers {
        QString mediumType;  // "Book", "Music", ...
        QString isbn;
        QString ean;
        QString upc;
        QString asin;
    };
    // The item's page at a public catalogue anyone can open: Open Library
    // by ISBN for a book, MusicBrainz's releases with the barcode for
    // music, UPCitemdb by the barcode for anything else. Never the
    // catalogue service the application talks to (a loopback or private
    // host), which only this computer reaches. Null when the item has no
    // number a public catalogue knows it by.
    static QString publicURLToViewMedium(const ItemIdentifiers& item);
    // A public catalogue's search for a creator's or a title's items of a
    // medium type; null for empty words.
    static QString publicURLToViewMediaInMediumTypeWithCreator(const QString& mediumType, const QString& creator);
    static QString publicURLToViewMediaInMediumTypeWithTitle(const QString& mediumType, const QString& title);
    // Whether others can open the address: http or https at a host that is
    // neither this computer, nor a private network's, nor one of the
    // configured catalogue hosts (the application's own service).
    static bool isPublicWebAddress(const QString& url);

    // ---- Request URLs ------------------------------------------------------

    struct RequestDescription {
        QString mediumType;  // empty for none
        QString fetchType;  // "fetchBasicAttributes", "fetchReviews", ...
        QString fetchKeyName;  // "byASIN", "byEAN", "byKeywords"
        QString fetchKeyValue;
        QString countryCode;
    };
    // The unsigned request URL (without ItemPage); null when none can be
    // built. `searchIndexName` receives the search index used; `problem`
    // receives the internal error text when the description is unusable.
    static QString unsignedURLStringForRequest(const RequestDescription& request, QString* searchIndexName = nullptr,
                                               QString* problem = nullptr);
    // The unsigned URL with "&ItemPage=<page>" appended, signed with the
    // application's key pair at `timestamp` (now when invalid).
    static QString signedURLStringForPage(const QString& unsignedURL, int page, const QDateTime& timestamp = {});

    // Error domains, codes and keys of failed requests.
    static inline const QString QuindleLibraryErrorDomain = QStringLiteral("Quindle Library Error Domain");
    static inline const QString QUAmazonMediaServerErrorDomain = QStringLiteral("QUAmazonMediaServerErrorDomain");
    static inline const QString QUAmazonErrorDomain = QStringLiteral("AmazonErrorDomain");
    static inline const QString QUAmazonErrorCodesKey = QStringLiteral("AmazonErrorCode");
    static inline const QString QUAmazonErrorCodeRequestExpired = QStringLiteral("RequestExpired");
    // QUAmazonMediaServerErrorDomain: the reply had no body.
    static constexpr qint64 EmptyReplyErrorCode = -1;
    // QUAmazonMediaServerErrorDomain: the reply's gzip body could not be inflated.
    static constexpr qint64 UndecodableReplyErrorCode = -2;
    // QUAmazonMediaServerErrorDomain: the reply is a document but holds no items element.
    static constexpr qint64 MissingItemsErrorCode = -3;

    // The library's own medium types in their fixed order; an EAN lookup
    // without a medium type searches each of them.
    static QStringList nativeMediumTypes();
};
