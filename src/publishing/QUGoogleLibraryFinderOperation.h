#pragma once

#include "Error.h"
#include "Person.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class AddressBook;
class HttpLoader;
class QUPossibleFriendLibraryLocationOperation;
class UserDefaults;
struct HttpResult;

// The fixed words of every marker phrase that published pages carry.
inline const QString QUGoogleLibraryFinderBaseQuery = QStringLiteral("zipflap congrotus quindle library");

// Where the finder searches: the address of a web search endpoint, which
// is asked with the query keys "q" (the phrase), "ie", "oe" and "num", and
// the XPath expression that picks the result links out of its page. There
// is no default for either: until the user sets both, the finder says it
// is not configured and asks nobody.
inline const QString QUGoogleLibraryFinderSearchEndpointPreference =
    QStringLiteral("QUGoogleLibraryFinderSearchEndpoint");
inline const QString QUGoogleLibraryFinderResultSelectorPreference =
    QStringLiteral("QUGoogleLibraryFinderResultSelector");

// Searches the web for the marker phrase of one person's published
// library and checks every folder the results point into (see
// QUPossibleFriendLibraryLocationOperation), keeping the candidates best
// first. Lives on the main thread; the requests run on workers through
// the http layer.
class QUGoogleLibraryFinderOperation : public QObject {
    Q_OBJECT
public:
    static constexpr double SearchTimeoutSeconds = 15.0;
    static constexpr int ResultCount = 50;
    static constexpr qint64 MaximumResultPageBytes = 4 * 1024 * 1024;

    enum class State { Idle, NotConfigured, NoPhrase, Searching, Failed, Finished, Cancelled };

    explicit QUGoogleLibraryFinderOperation(QObject* parent = nullptr);
    ~QUGoogleLibraryFinderOperation() override;

    // Registers the publishing level's default (names and place).
    static void registerDefaults(UserDefaults& defaults);

    // The configured endpoint and selector; nullopt while either is unset
    // or the endpoint is no http or https address.
    struct Configuration {
        QUrl endpoint;
        QString resultSelector;
    };
    static std::optional<Configuration> configuration(const UserDefaults& defaults);
    static QString notConfiguredMessage();

    // The owner's own phrase, which published pages carry; empty at level
    // 0 or without a card of the user's own.
    static QString yourUniquePhraseForGooglingYourLibrary(const AddressBook& book, const UserDefaults& defaults);
    static QString uniquePhraseForPerson(const std::optional<Person>& me, qint64 level);
    // The phrase to search for `person`; empty when there is nothing to
    // search for.
    static QString _uniquePhraseForGooglingLibraryOfAddressBookPerson(const std::optional<Person>& person);
    // The search page's address for `phrase` under `endpoint`, keeping
    // what query the endpoint has.
    static QUrl searchUrl(const QUrl& endpoint, const QString& phrase);

    void setPerson(const std::optional<Person>& person);
    const std::optional<Person>& person() const { return person_; }

    // Reads the configuration from `defaults` (the standard ones when not
    // given) and starts the search; nothing goes out while unconfigured.
    void start(const UserDefaults* defaults = nullptr);
    // Stops the search and every candidate; drops person and candidates.
    void cancel();

    State state() const { return state_; }
    // Why the search gave nothing, for the user (not configured, failed).
    Error lastError() const { return lastError_; }

    // Best score first once any candidate has completed.
    const QList<QUPossibleFriendLibraryLocationOperation*>& possibleFriendLibraryLocations() const
    {
        return candidates_;
    }
    // The candidates worth offering: at least the minimum useful score.
    QList<QUPossibleFriendLibraryLocationOperation*> usefulLocations() const;

    void possibleFriendLibraryLocationOperationIsComplete(QUPossibleFriendLibraryLocationOperation* operation);

signals:
    // Candidates were added, completed or sorted again, or the state changed.
    void possibleFriendLibraryLocationsChanged();

private:
    void searchFinished(const HttpResult& result, const QUrl& pageUrl, const QString& selector);
    void setState(State state);
    // Stops the search and drops the candidates; true when anything ran.
    bool stop();

    std::optional<Person> person_;
    std::unique_ptr<HttpLoader> loader_;
    QList<QUPossibleFriendLibraryLocationOperation*> candidates_;
    State state_ = State::Idle;
    Error lastError_;
};
