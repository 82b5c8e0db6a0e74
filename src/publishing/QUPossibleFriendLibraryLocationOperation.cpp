/*
 * Checks whether a web address holds a friend's published library and says how well its owner fits
 * a person. start() fetches the folder's control file, finishedLoading() checks it and copies the
 * owner's details, and end() records the outcome and emits the signals. title() and the score read
 * those fields and flags, so both change once the file has arrived. An operation runs once: after
 * an end or a cancel, start() does nothing.
 */
#include "QUPossibleFriendLibraryLocationOperation.h"

#include "HttpLoader.h"
#include "LocalizedStrings.h"
#include "QULibraryFinderResultPage.h"
#include "QUReadOnlySharedLibraryReader.h"

#include <QLocale>

QUPossibleFriendLibraryLocationOperation::QUPossibleFriendLibraryLocationOperation(const QString& localizedSourceName,
                                                                                   const QUrl& libraryURL,
                                                                                   std::optional<Person> person,
                                                                                   QObject* parent)
    : QObject(parent), localizedSourceName_(localizedSourceName), libraryURL_(libraryURL), person_(std::move(person))
{
}

QUPossibleFriendLibraryLocationOperation::~QUPossibleFriendLibraryLocationOperation() = default;

QUPossibleFriendLibraryLocationOperation*
QUPossibleFriendLibraryLocationOperation::possibleFriendLibraryLocationOperationFromLocalizedSourceName(
    const QString& localizedSourceName, const QUrl& libraryURL, const std::optional<Person>& person, QObject* parent)
{
    // The operation is started before the caller holds it, so signals sent during start() reach no
    // connection made on the returned pointer. An address with another scheme has already ended by
    // then.
    auto* operation = new QUPossibleFriendLibraryLocationOperation(localizedSourceName, libraryURL, person, parent);
    operation->start();
    return operation;
}

void QUPossibleFriendLibraryLocationOperation::start()
{
    if (executing_ || finished_)
        return;
    const QUrl address = QULibraryFinderResultPage::controlFileUrl(libraryURL_);
    const QString scheme = address.scheme().toLower();
    executing_ = true;
    // Only web addresses: a typed address can name no local file.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        end(true);
        return;
    }
    // The address may lead to any server, so the time and the size of the answer are both limited.
    HttpRequest request(address, ControlFileTimeoutSeconds);
    request.ignoreCaches = true;
    request.maximumBodySize = MaximumControlFileBytes;
    loader_ = std::make_unique<HttpLoader>();
    connect(loader_.get(), &HttpLoader::finished, this,
            [this](const HttpResult& result) { finishedLoading(result); });
    // With executing_ set, a title without details now reads "Verifying".
    emit titleChanged();
    loader_->start(request);
}

void QUPossibleFriendLibraryLocationOperation::cancel()
{
    // Destroying the loader also drops its connection, so no result arrives later. A cancelled
    // operation ends silently, without titleChanged() or completed().
    loader_.reset();
    if (executing_) {
        executing_ = false;
        finished_ = true;
    }
}

void QUPossibleFriendLibraryLocationOperation::finishedLoading(const HttpResult& result)
{
    // The loader goes once its signal is over.
    if (loader_)
        loader_.release()->deleteLater();
    if (!result.ok() || result.response.statusCode != 200) {
        end(true);
        return;
    }
    const std::optional<SharedLibraryControlFile> control =
        QUReadOnlySharedLibraryReader::readControlFile(result.response.body);
    if (!control || !control->isCompatible()) {
        end(true);
        return;
    }
    firstName_ = control->firstName;
    lastName_ = control->lastName;
    nickname_ = control->nickname;
    city_ = control->city;
    state_ = control->state;
    countryCode_ = control->countryCode;
    end(false);
}

void QUPossibleFriendLibraryLocationOperation::end(bool failed)
{
    // The flags are set before the signals, because slots that ask for the title or the score read
    // them.
    hadError_ = failed;
    executing_ = false;
    finished_ = true;
    emit titleChanged();
    // Told of every end, a failed one too: the list is sorted again, and a
    // candidate that failed goes to the bottom at once.
    emit completed(this);
}

double QUPossibleFriendLibraryLocationOperation::scoreFetchedResultsFromControlFileAgainstPerson() const
{
    // A fraction from 0 to 1 made from the object's address. It is smaller than the least bonus of
    // 10, so it only orders candidates that otherwise tie, and it stays the same for the object's
    // life.
    const auto base = double(quint32(qHash(static_cast<const void*>(this)))) / 4294967295.0;
    // Lands between -2048 and -2047, below every candidate without an error, whose score is at
    // least 0.
    if (hadError_)
        return base - 2048.0;
    if (!person_)
        return base;
    // Exact comparisons; a field neither side has matches nothing.
    const auto same = [](const QString& a, const QString& b) { return !a.isEmpty() && a == b; };
    double score = base;
    // Matching either the last name or the organization counts once. Last name, first name and one
    // city together give 1024 + 512 + 30 = 1566 plus the fraction.
    if (same(lastName_, person_->lastName) || same(lastName_, person_->organization))
        score += 1024.0;
    if (same(firstName_, person_->firstName))
        score += 512.0;
    else if (firstName_.size() >= 3 && person_->firstName.size() >= 3 && firstName_.left(2) == person_->firstName.left(2))
        score += 10.0;
    if (same(nickname_, person_->nickname))
        score += 512.0;
    // Each address adds its own points, so two addresses in the matching country give 20.
    for (const PostalAddress& address : person_->addresses) {
        if (same(city_, address.city))
            score += 30.0;
        if (same(state_, address.state))
            score += 20.0;
        if (same(countryCode_, address.countryCode))
            score += 10.0;
    }
    return score;
}

QString QUPossibleFriendLibraryLocationOperation::title() const
{
    QStringList who;
    for (const QString& part : {firstName_, nickname_.isEmpty() ? QString() : QLatin1Char('"') + nickname_ + QLatin1Char('"'),
                                lastName_}) {
        if (!part.isEmpty())
            who.append(part);
    }
    QStringList where;
    const QString localCountry = QLocale::territoryToCode(QLocale().territory());
    // The country is shown only when it differs from the user's own; an empty code stays empty and
    // is skipped.
    for (const QString& part :
         {city_, state_, countryCode_.compare(localCountry, Qt::CaseInsensitive) == 0 ? QString() : countryCode_.toUpper()}) {
        if (!part.isEmpty())
            where.append(part);
    }
    QString text = who.join(QLatin1Char(' '));
    if (!text.isEmpty() && !where.isEmpty())
        text += QStringLiteral(" - ");
    text += where.join(QStringLiteral(", "));
    QString folder;
    // Without any details the full address is all that tells candidates apart; otherwise the host
    // is enough.
    if (text.isEmpty()) {
        text = hadError_ ? QULocalizedString("Unverified")
                         : (executing_ ? QULocalizedString("Verifying") : QULocalizedString("Name Withheld"));
        folder = libraryURL_.toString();
    } else {
        folder = libraryURL_.host();
    }
    QString line;
    if (!localizedSourceName_.isEmpty())
        line = QStringLiteral("[%1] ").arg(localizedSourceName_);
    // Both values go in with one arg() call, so a "%2" in details read from the control file is
    // not taken for a marker.
    return line + QStringLiteral("%1 (%2)").arg(text, folder);
}
