#pragma once

#include "Person.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class HttpLoader;
struct HttpResult;

inline constexpr double QUPossibleFriendLibraryLocationOperationMinimumUsefulScore = 80.0;

// One folder where a friend's published library may lie: fetches the
// folder's control file over the http layer (on a worker; the operation
// itself lives on the main thread), takes the owner's details from it and
// scores them against the person the user is looking for, so that the
// best candidates can be offered.
class QUPossibleFriendLibraryLocationOperation : public QObject {
    Q_OBJECT
public:
    static constexpr double ControlFileTimeoutSeconds = 30.0;
    // A control file is a few hundred bytes.
    static constexpr qint64 MaximumControlFileBytes = 1024 * 1024;

    QUPossibleFriendLibraryLocationOperation(const QString& localizedSourceName, const QUrl& libraryURL,
                                             std::optional<Person> person = std::nullopt, QObject* parent = nullptr);
    ~QUPossibleFriendLibraryLocationOperation() override;

    // Made and started at once.
    static QUPossibleFriendLibraryLocationOperation* possibleFriendLibraryLocationOperationFromLocalizedSourceName(
        const QString& localizedSourceName, const QUrl& libraryURL, const std::optional<Person>& person = std::nullopt,
        QObject* parent = nullptr);

    void start();
    // Stops the request; no signal follows.
    void cancel();

    QUrl libraryURL() const { return libraryURL_; }
    QString localizedSourceName() const { return localizedSourceName_; }
    const std::optional<Person>& person() const { return person_; }
    bool isExecuting() const { return executing_; }
    bool isFinished() const { return finished_; }
    bool hadError() const { return hadError_; }

    // From the fetched control file.
    QString firstName() const { return firstName_; }
    QString lastName() const { return lastName_; }
    QString nickname() const { return nickname_; }
    QString city() const { return city_; }
    QString state() const { return state_; }
    QString countryCode() const { return countryCode_; }

    // How well the control file matches the person: names count most,
    // places a little; a failed candidate far below every other. A part
    // from 0 to 1 that differs between candidates keeps equal scores in a
    // fixed order.
    double scoreFetchedResultsFromControlFileAgainstPerson() const;

    // The line offered for the candidate: "[source] who - where (host)".
    QString title() const;

signals:
    // The candidate ended, with its details or with hadError().
    void completed(QUPossibleFriendLibraryLocationOperation* operation);
    // The title changed.
    void titleChanged();

private:
    void finishedLoading(const HttpResult& result);
    void end(bool failed);

    QString localizedSourceName_;
    QUrl libraryURL_;
    std::optional<Person> person_;
    std::unique_ptr<HttpLoader> loader_;
    QString firstName_;
    QString lastName_;
    QString nickname_;
    QString city_;
    QString state_;
    QString countryCode_;
    bool executing_ = false;
    bool finished_ = false;
    bool hadError_ = false;
};
