/*
 * Finds a person's published library by searching the web for the marker phrase its pages carry.
 * start() reads the configuration, builds the phrase and the address, and sends one request;
 * searchFinished() turns the result page into candidate folders and starts a check on each; every
 * completed check sorts the list again. The owner's phrase and the search phrase are built here
 * side by side and must keep the same word order, or searches would miss the pages. Each new
 * start() first drops the loader and the candidates of the previous one.
 */
#include "QUGoogleLibraryFinderOperation.h"

#include "AddressBook.h"
#include "HttpLoader.h"
#include "LocalizedStrings.h"
#include "QULibraryFinderResultPage.h"
#include "QUPossibleFriendLibraryLocationOperation.h"
#include "QUReadOnlySharedLibraryFormat.h"
#include "UserDefaults.h"

#include <QUrlQuery>

#include <algorithm>

namespace {

const QString FinderErrorDomain = QStringLiteral("Quindle Library");

qint64 ownerDetailsLevel(const UserDefaults& defaults)
{
    // Only an absent value takes the default. A stored value that is no number converts to 0,
    // which yields no phrase at all.
    const QVariant stored = defaults.value(LibraryShouldPublishUserInformationIntegerLevelPreference);
    return stored.isValid() ? stored.toLongLong() : LibraryShouldPublishUserInformationDefaultLevel;
}

}  // namespace

QUGoogleLibraryFinderOperation::QUGoogleLibraryFinderOperation(QObject* parent) : QObject(parent) { }

QUGoogleLibraryFinderOperation::~QUGoogleLibraryFinderOperation()
{
    // Uses stop() instead of cancel(), so that no signal goes out during destruction.
    stop();
}

void QUGoogleLibraryFinderOperation::registerDefaults(UserDefaults& defaults)
{
    defaults.registerDefaults(
        {{LibraryShouldPublishUserInformationIntegerLevelPreference, LibraryShouldPublishUserInformationDefaultLevel}});
}

std::optional<QUGoogleLibraryFinderOperation::Configuration> QUGoogleLibraryFinderOperation::configuration(
    const UserDefaults& defaults)
{
    // Strict parsing rejects a malformed address instead of repairing it, so blanks around the
    // setting are trimmed first.
    const QUrl endpoint(defaults.stringForKey(QUGoogleLibraryFinderSearchEndpointPreference).trimmed(),
                        QUrl::StrictMode);
    const QString selector = defaults.stringForKey(QUGoogleLibraryFinderResultSelectorPreference).trimmed();
    const QString scheme = endpoint.scheme().toLower();
    // An address typed without its scheme fails here too, since its scheme and host come out
    // empty.
    if (!endpoint.isValid() || endpoint.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || selector.isEmpty())
        return std::nullopt;
    return Configuration{endpoint, selector};
}

QString QUGoogleLibraryFinderOperation::notConfiguredMessage()
{
    return QULocalizedString("Searching the web for friends' libraries is not configured.");
}

QString QUGoogleLibraryFinderOperation::uniquePhraseForPerson(const std::optional<Person>& me, qint64 level)
{
    if (level <= 0 || !me)
        return {};
    QString city = QStringLiteral("Springfield");
    QString state = QStringLiteral("State");
    if (level >= 2) {
        if (const PostalAddress* address = me->primaryAddress()) {
            if (!address->city.isEmpty())
                city = address->city;
            if (!address->state.isEmpty())
                state = address->state;
        }
    }
    // The organization counts only when both names are empty. A card with just organization X
    // reads "X, Anonymous", and one with just first name A reads "Anybody, A".
    QString last = me->lastName;
    if (last.isEmpty() && me->firstName.isEmpty())
        last = me->organization;
    if (last.isEmpty())
        last = QStringLiteral("Anybody");
    const QString first = me->firstName.isEmpty() ? QStringLiteral("Anonymous") : me->firstName;
    // All five values go in through one arg() call, so a percent sign followed by a digit inside a
    // name is not taken for a place marker.
    return QStringLiteral("%1, %2 %3 %4, %5").arg(city, state, QUGoogleLibraryFinderBaseQuery, last, first);
}

QString QUGoogleLibraryFinderOperation::yourUniquePhraseForGooglingYourLibrary(const AddressBook& book,
                                                                               const UserDefaults& defaults)
{
    return uniquePhraseForPerson(book.me(), ownerDetailsLevel(defaults));
}

QString QUGoogleLibraryFinderOperation::_uniquePhraseForGooglingLibraryOfAddressBookPerson(
    const std::optional<Person>& person)
{
    if (!person)
        return {};
    const QString& first = person->firstName;
    const QString& last = person->lastName;
    // With both names known, the quoted text is exactly the tail of what uniquePhraseForPerson()
    // builds. The place before it is left out, as the owner may have published another or none.
    if (!first.isEmpty() && !last.isEmpty())
        return QStringLiteral("\"%1 %2, %3\"").arg(QUGoogleLibraryFinderBaseQuery, last, first);
    // The owner's phrase has the last name between the fixed words and the first name, so the
    // first name must stand outside the quotes.
    if (!first.isEmpty())
        return QStringLiteral("\"%1\" %2").arg(QUGoogleLibraryFinderBaseQuery, first);
    if (!last.isEmpty())
        return QStringLiteral("\"%1 %2, \"").arg(QUGoogleLibraryFinderBaseQuery, last);
    if (!person->organization.isEmpty())
        return QStringLiteral("\"%1\" %2").arg(QUGoogleLibraryFinderBaseQuery, person->organization);
    return {};
}

QUrl QUGoogleLibraryFinderOperation::searchUrl(const QUrl& endpoint, const QString& phrase)
{
    // Taken in encoded form, so that the endpoint's own keys pass through unchanged: "a=b" becomes
    // "a=b&q=...&ie=UTF-8&oe=UTF-8&num=50".
    QString query = endpoint.query(QUrl::FullyEncoded);
    if (!query.isEmpty())
        query += QLatin1Char('&');
    // Encoding turns "&" and quotes in the phrase into percent codes, so a name cannot add a key.
    // arg() applies to the last literal only; run over the whole text it could mistake those codes
    // for place markers.
    query += QStringLiteral("q=") + QString::fromLatin1(QUrl::toPercentEncoding(phrase))
        + QStringLiteral("&ie=UTF-8&oe=UTF-8&num=%1").arg(ResultCount);
    QUrl url = endpoint;
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

void QUGoogleLibraryFinderOperation::setPerson(const std::optional<Person>& person)
{
    // Nothing is searched again here: the phrase is built in start(), so a new person needs a new
    // start().
    person_ = person;
}

void QUGoogleLibraryFinderOperation::setState(State state)
{
    // Emits even when the state is unchanged. Callers set lastError_ beforehand, so that listeners
    // read a matching pair.
    state_ = state;
    emit possibleFriendLibraryLocationsChanged();
}

void QUGoogleLibraryFinderOperation::start(const UserDefaults* defaults)
{
    stop();
    lastError_ = Error();
    const std::optional<Configuration> config = configuration(defaults ? *defaults : UserDefaults::standard());
    if (!config) {
        lastError_ = Error::make(FinderErrorDomain, 0, notConfiguredMessage());
        setState(State::NotConfigured);
        return;
    }
    const QString phrase = _uniquePhraseForGooglingLibraryOfAddressBookPerson(person_);
    // A missing person, or a card without names and organization, ends here with lastError_ left
    // empty.
    if (phrase.isEmpty()) {
        setState(State::NoPhrase);
        return;
    }
    const QUrl address = searchUrl(config->endpoint, phrase);
    HttpRequest request(address, SearchTimeoutSeconds);
    request.ignoreCaches = true;
    request.maximumBodySize = MaximumResultPageBytes;
    loader_ = std::make_unique<HttpLoader>();
    const QString selector = config->resultSelector;
    // Address and selector are captured by value, so the answer is read with the settings the
    // search began with.
    connect(loader_.get(), &HttpLoader::finished, this,
            [this, address, selector](const HttpResult& result) { searchFinished(result, address, selector); });
    loader_->start(request);
    setState(State::Searching);
}

void QUGoogleLibraryFinderOperation::searchFinished(const HttpResult& result, const QUrl& pageUrl,
                                                    const QString& selector)
{
    // This runs inside the loader's own signal, so the loader must not be destroyed on the spot.
    // Releasing it also leaves loader_ null, which stop() reads as no request running.
    if (loader_)
        loader_.release()->deleteLater();
    // Any status but 200 is a failure, other 2xx codes included. A request that got no usable
    // answer brings its own error.
    if (!result.ok() || result.response.statusCode != 200) {
        lastError_ = result.ok() ? Error::make(FinderErrorDomain, 0, QULocalizedString("The search failed."),
                                               HttpResponse::localizedStringForStatusCode(result.response.statusCode))
                                 : result.error;
        setState(State::Failed);
        return;
    }
    Error error;
    const std::optional<QList<QUrl>> folders =
        QULibraryFinderResultPage::candidateFolders(
        result.response.body, result.response.url.isEmpty() ? pageUrl : result.response.url, selector, &error);
    // No value means the page could not be read. An empty list is no failure: the search then
    // finishes without candidates.
    if (!folders) {
        lastError_ = error;
        setState(State::Failed);
        return;
    }
    // The source shown beside each candidate: the search's host.
    const QString source = pageUrl.host();
    for (const QUrl& folder : *folders) {
        auto* candidate = new QUPossibleFriendLibraryLocationOperation(source, folder, person_, this);
        // Connected and listed before it starts, so that even an immediate completion is heard and
        // sorted.
        connect(candidate, &QUPossibleFriendLibraryLocationOperation::completed, this,
                &QUGoogleLibraryFinderOperation::possibleFriendLibraryLocationOperationIsComplete);
        candidates_.append(candidate);
        candidate->start();
    }
    // Finished refers to the search page; the candidates may still be at work.
    setState(State::Finished);
}

void QUGoogleLibraryFinderOperation::possibleFriendLibraryLocationOperationIsComplete(
    QUPossibleFriendLibraryLocationOperation* operation)
{
    (void)operation;
    // Highest score first. Being stable, the sort keeps equal scores in their earlier order:
    // scores 3, 5, 5 become 5, 5, 3 with the two fives unswapped.
    std::stable_sort(candidates_.begin(), candidates_.end(), [](const auto* a, const auto* b) {
        return a->scoreFetchedResultsFromControlFileAgainstPerson() > b->scoreFetchedResultsFromControlFileAgainstPerson();
    });
    emit possibleFriendLibraryLocationsChanged();
}

QList<QUPossibleFriendLibraryLocationOperation*> QUGoogleLibraryFinderOperation::usefulLocations() const
{
    QList<QUPossibleFriendLibraryLocationOperation*> useful;
    for (QUPossibleFriendLibraryLocationOperation* candidate : candidates_) {
        // Unfinished candidates are left out whatever their score, so the list can grow while
        // checks complete. It keeps the order of candidates_.
        if (candidate->isFinished()
            && candidate->scoreFetchedResultsFromControlFileAgainstPerson()
                >= QUPossibleFriendLibraryLocationOperationMinimumUsefulScore)
            useful.append(candidate);
    }
    return useful;
}

bool QUGoogleLibraryFinderOperation::stop()
{
    // Must be read before the clearing below. Candidates count even when they have completed, so
    // cancel() after a search with results still moves to Cancelled.
    const bool running = loader_ != nullptr || !candidates_.isEmpty();
    loader_.reset();
    for (QUPossibleFriendLibraryLocationOperation* candidate : std::as_const(candidates_)) {
        candidate->cancel();
        // Deferred, because a listener may call cancel() or start() while a candidate's completed
        // signal is still being delivered.
        candidate->deleteLater();
    }
    candidates_.clear();
    return running;
}

void QUGoogleLibraryFinderOperation::cancel()
{
    if (stop())
        setState(State::Cancelled);
}
