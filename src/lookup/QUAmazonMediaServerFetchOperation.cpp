// The fetching part of the catalogue request operation: pages, retries,
// reply decoding and reading.

#include "QUAmazonMediaServerFetchOperation.h"

#include "BKGzip.h"
#include "BKHTTP11Workaround.h"
#include "HttpClient.h"
#include "LocalizedStrings.h"
#include "LookupLogging.h"
#include "LookupXml.h"
#include "QUAmazonItemDictionary.h"
#include "UrlError.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QSet>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

namespace {

// One expression for the three kinds of reply, so the same reader serves lookups, searches and
// similar items. Items elements deeper in the document do not match.
const char* const ItemsExpression =
    "/ItemLookupResponse/Items | /ItemSearchResponse/Items | /SimilarityLookupResponse/Items";

QStringList stringValues(LookupXml::XPath& xpath, const char* expression)
{
    QStringList values;
    for (LookupXml::Node* node : xpath.nodes(expression))
        values.append(LookupXml::stringValue(node));
    return values;
}

QString unexpectedFailureDescription()
{
    return LocalizedStrings::localizedString(QStringLiteral("The catalogue request failed unexpectedly."));
}

}  // namespace

QUAmazonMediaServerFetchOperation QUAmazonMediaServerFetchOperation::amazonMediaServerFetchOperationWithMediumType(
    const QString& mediumType, const QString& fetchType, const QString& fetchKeyName, const QString& fetchKeyValue,
    const QString& countryCode)
{
    return QUAmazonMediaServerFetchOperation(mediumType, fetchType, fetchKeyName, fetchKeyValue, countryCode);
}

QString QUAmazonMediaServerFetchOperation::asinFromEAN(const QString&, const QString&)
{
    return {};
}

// Starts from empty results, so an operation can be run again. Exceptions end here as error_, and
// items gathered before one was thrown stay in the results.
void QUAmazonMediaServerFetchOperation::main()
{
    fetchedItemsDictionaries_.clear();
    error_ = Error();
    try {
        // An EAN without a medium type is tried under the native types one after another. Neither
        // a hit nor a failure ends the search early, only a cancellation does, and the items found
        // are joined in one list.
        if (fetchKeyName_ == QLatin1String("byEAN") && mediumType_.isEmpty()) {
            for (const QString& type : nativeMediumTypes()) {
                if (stopIfCancelled({}))
                    break;
                _downloadAndAppendXMLElementsForMediumType(type);
            }
        } else {
            _downloadAndAppendXMLElementsForMediumType(mediumType_);
        }
    } catch (const std::exception& exception) {
        error_ = Error::make(QuindleLibraryErrorDomain, 0, unexpectedFailureDescription(),
                             QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        error_ = Error::make(QuindleLibraryErrorDomain, 0, unexpectedFailureDescription());
    }
}

void QUAmazonMediaServerFetchOperation::_downloadAndAppendXMLElementsForMediumType(const QString& mediumType)
{
    const QString unsignedURL = _URLStringForMediumType(mediumType);
    if (unsignedURL.isEmpty()) {
        error_ = Error::make(
            QuindleLibraryErrorDomain, 0,
            LocalizedStrings::stringWithFormat(
                LocalizedStrings::localizedString(QStringLiteral("No way to look up \"%@\"")), {fetchKeyValue_}));
        return;
    }

    // Stands at one page until a reply says more: appendItemsOfReply writes the new limit while
    // the loop runs. With 2 in TotalPages and a maximum that allows it, the loop goes on to page
    // 2; with 0 it ends after page 1.
    int pages = 1;
    for (int page = 1; page <= pages; ++page) {
        if (stopIfCancelled(unsignedURL))
            return;
        // Read anew for each page, since the back-offs of the page before may have taken a while
        // and the signature is made for this moment.
        const QDateTime now = environment_.now ? environment_.now() : QDateTime::currentDateTimeUtc();
        const QString signedURL = signedURLStringForPage(unsignedURL, page, now);
        const std::optional<QByteArray> body = fetchPage(signedURL);
        if (!body)
            return;
        // Marks where this page begins, so the handler receives only the new items. A page that
        // added none is not announced.
        const qsizetype before = fetchedItemsDictionaries_.size();
        if (!appendItemsOfReply(*body, signedURL, &pages))
            return;
        if (pageHandler_ && fetchedItemsDictionaries_.size() > before)
            pageHandler_(fetchedItemsDictionaries_.mid(before));
    }
}

// Waits (attempts + 0 to 3) squared, plus 0 to 9 seconds. After the first attempt, with random
// numbers 6 and 23, that is (1 + 2) squared plus 3, or 12 seconds; the first wait lies between 1
// and 25. The random part keeps several clients from retrying in step.
void QUAmazonMediaServerFetchOperation::sleepBeforeRetry(int attempts)
{
    auto random = [this]() -> quint32 {
        return environment_.random ? environment_.random() : QRandomGenerator::global()->generate();
    };
    const quint32 r1 = random();
    const quint32 r2 = random();
    const double base = attempts + int(r1 % 4);
    const double seconds = base * base + int(r2 % 10);
    if (environment_.sleep)
        environment_.sleep(seconds);
    else if (progress_)
        // Returns the moment the job is cancelled: a quit never waits out
        // a back-off.
        progress_->waitForCancellation(std::chrono::milliseconds(qint64(seconds * 1000)));
    else
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Turns a cancellation into an error and tells the caller to return. A cancellation recorded
// earlier is kept with its URL; an error of another kind is replaced.
bool QUAmazonMediaServerFetchOperation::stopIfCancelled(const QString& url)
{
    if (!isCancelled())
        return false;
    if (error_.isNull() || error_.code() != UrlError::Cancelled)
        error_ = UrlError::make(UrlError::Cancelled, QUrl(url));
    return true;
}

std::optional<QByteArray> QUAmazonMediaServerFetchOperation::fetchPage(const QString& signedURL)
{
    HttpRequest request(QUrl(signedURL, QUrl::StrictMode), timeoutSeconds_);
    request.ignoreCaches = true;
    request.progress = progress_;

    HttpResult result;
    for (int attempts = 0;;) {
        result = environment_.perform ? environment_.perform(request) : HttpClient::perform(request);
        // Only a 503 or a failure in the URL error domain is tried again. Other statuses leave the
        // loop and have their body read, as error replies can carry a document too.
        const bool busy = result.ok() && result.response.statusCode == 503;
        const bool networkFailed = !result.ok() && result.error.domain() == UrlError::Domain;
        if (!busy && !networkFailed)
            break;
        // The count goes up before it is compared, so at most MaximumAttempts requests are sent,
        // with no wait after the last. A cancelled request ends the loop at once.
        if (++attempts >= MaximumAttempts || isCancelled())
            break;
        sleepBeforeRetry(attempts);
    }
    // Comes before the look at the result, so a cancelled fetch is reported as cancelled and not
    // as the network error that breaking it off may have caused.
    if (stopIfCancelled(signedURL))
        return std::nullopt;
    if (!result.ok()) {
        error_ = result.error;
        return std::nullopt;
    }

    // Un-gzip, remove leaked chunked framing, and un-gzip what was framed.
    std::optional<QByteArray> body = BKGzip::ungzippedData(result.response.body);
    if (body) {
        // Data without framing comes back unchanged, so a difference shows that chunks were
        // joined. Only then can a second compressed layer have come to light.
        const QByteArray dechunked = BKHTTP11Workaround::dechunkHTTPResponse(*body);
        if (dechunked.size() != body->size() || dechunked != *body)
            body = BKGzip::ungzippedData(dechunked);
    }
    if (!body) {
        error_ = Error::make(
            QUAmazonMediaServerErrorDomain, UndecodableReplyErrorCode,
            LocalizedStrings::localizedString(QStringLiteral("The catalogue's reply could not be decompressed.")));
        return std::nullopt;
    }
    if (body->isEmpty()) {
        error_ = Error(QUAmazonMediaServerErrorDomain, EmptyReplyErrorCode);
        return std::nullopt;
    }
    return body;
}

// On false, error_ says why and the caller stops paging. True means the reply could be read, even
// if it added no item.
bool QUAmazonMediaServerFetchOperation::appendItemsOfReply(const QByteArray& body, const QString& signedURL, int* pages)
{
    // A reply that is not a document is a failure, never "no results".
    Error parseError;
    LookupXml::DocPtr doc = LookupXml::parse(body, &parseError);
    if (!doc) {
        error_ = parseError;
        return false;
    }
    LookupXml::XPath xpath(doc.get());

    // An Error element at any depth fails the whole reply, including items it may hold beside it.
    if (!xpath.nodes("//Error").isEmpty()) {
        const QStringList codes = stringValues(xpath, "//Error/Code");
        const QStringList messages = stringValues(xpath, "//Error/Message");
        QVariantMap userInfo;
        userInfo.insert(Error::LocalizedFailureReasonErrorKey, messages.join(QLatin1Char('\n')));
        // Stored as a list of strings under the key that the check for the clock alert reads.
        userInfo.insert(QUAmazonErrorCodesKey, codes);
        error_ = Error(QUAmazonErrorDomain, 0, userInfo);
        // Mostly "no such item", which the lookup reports as its result.
        qCDebug(lcLookup).noquote() << QStringLiteral("The catalogue answered %1 with errors:\n%2")
                                           .arg(signedURL, messages.join(QLatin1Char('\n')));
        return false;
    }

    Error xpathError;
    const LookupXml::XPath::Result matches = xpath.evaluate(ItemsExpression, nullptr, &xpathError);
    if (!xpathError.isNull()) {
        error_ = xpathError;
        return false;
    }
    if (matches.nodes.isEmpty()) {
        error_ = Error::make(
            QUAmazonMediaServerErrorDomain, MissingItemsErrorCode,
            LocalizedStrings::localizedString(QStringLiteral("The catalogue's reply holds no list of items.")));
        return false;
    }
    LookupXml::Node* items = matches.nodes.last();

    // Unset means no filter, while a set that is empty lets nothing through. A blended search
    // whose indexes all carry a CorrectedQuery thus yields no items, instead of matches for words
    // nobody typed.
    std::optional<QSet<QString>> allowedASINs;
    if (searchIndexName_ == QLatin1String("Blended")) {
        allowedASINs.emplace();
        for (LookupXml::Node* index : xpath.nodes("./SearchResultsMap/SearchIndex[not(./CorrectedQuery)]", items)) {
            for (LookupXml::Node* asin : xpath.nodes("./ASIN", index))
                allowedASINs->insert(LookupXml::stringValue(asin));
        }
    } else if (const QList<LookupXml::Node*> total = xpath.nodes("./TotalPages", items); !total.isEmpty()) {
        // Limited while still 64 bits wide, so a huge count cannot overflow the int. Text that is
        // no number reads as 0, which ends the paging after this page. Blended replies do not come
        // here and stay at one page.
        const qint64 count = std::llabs(LookupXml::stringValue(total.first()).toLongLong());
        *pages = int(std::min<qint64>(count, MaximumPages));
    }

    for (LookupXml::Node* item : xpath.nodes("./Item", items)) {
        const QString asin = xpath.string("string(./ASIN)", item);
        if (asin.isEmpty())
            continue;
        if (allowedASINs && !allowedASINs->contains(asin))
            continue;
        // An item that yields no dictionary is left out without failing the page.
        if (std::optional<QVariantMap> dictionary =
                QUAmazonItemDictionary::dictionaryFromAmazonItemXMLElementInCountryCode(xpath, item, countryCode_))
            fetchedItemsDictionaries_.append(std::move(*dictionary));
    }
    return true;
}

QUAmazonMediaServerFetchOperation::QUAmazonMediaServerFetchOperation(QString mediumType, QString fetchType,
                                                                     QString fetchKeyName, QString fetchKeyValue,
                                                                     QString countryCode)
    : mediumType_(std::move(mediumType)), fetchType_(std::move(fetchType)), fetchKeyName_(std::move(fetchKeyName)),
      fetchKeyValue_(std::move(fetchKeyValue)), countryCode_(std::move(countryCode))
{
}

QString QUAmazonMediaServerFetchOperation::_URLStringForMediumType(const QString& mediumType)
{
    QString index;
    const QString url = unsignedURLStringForRequest(
        RequestDescription{mediumType, fetchType_, fetchKeyName_, fetchKeyValue_, countryCode_}, &index);
    // Remembered for appendItemsOfReply, which filters blended replies by it, so the URL has to be
    // built before the first reply of a medium type is read.
    searchIndexName_ = index;
    return url;
}
