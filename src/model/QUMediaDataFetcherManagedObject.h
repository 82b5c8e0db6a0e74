#pragma once

#include "LibraryModel.h"
#include "ManagedObjectID.h"
#include "QUAbstractManagedObject.h"
#include "QUMediaDataFetcherOperation.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

class QUMediaDataFetcherHost;

inline const QString QUMediaDataFetcherEntityName = QStringLiteral("MediaDataFetcher");

// Stored attributes of a lookup job.
inline const QString QUMediaDataFetcherFetchTypeAttributeKey = QStringLiteral("fetchType");
inline const QString QUMediaDataFetcherFetchKeyNameAttributeKey = QStringLiteral("fetchKeyName");
inline const QString QUMediaDataFetcherFetchKeyValueAttributeKey = QStringLiteral("fetchKeyValue");
inline const QString QUMediaDataFetcherCountryCodeAttributeKey = QStringLiteral("countryCode");
inline const QString QUMediaDataFetcherMediaTypeAttributeKey = QStringLiteral("mediaType");
inline const QString QUMediaDataFetcherInitiatingMediumUUIDStringAttributeKey =
    QStringLiteral("initiatingMediumUUIDString");
inline const QString QUMediaDataFetcherShowMediumAttributeKey = QStringLiteral("showMedium");
inline const QString QUMediaDataFetcherScheduledDateAttributeKey = QStringLiteral("scheduledDate");
// The matches of a keyword search; their side is "mediaDataFetcher".
inline const QString QUMediaDataFetcherDisambiguationsRelationshipKey = QStringLiteral("disambiguations");

// Keys of the job's transient and derived values (observable).
inline const QString QUMediaDataFetcherFetchingErrorKey = QStringLiteral("fetchingError");
inline const QString QUMediaDataFetcherFetchingErrorLocalizedDescriptionKey =
    QStringLiteral("fetchingErrorLocalizedDescription");
inline const QString QUMediaDataFetcherFetchingErrorCodeKey = QStringLiteral("fetchingErrorCode");
inline const QString QUMediaDataFetcherFetchingErrorCodeKeyPath = QStringLiteral("fetchingError.code");
inline const QString QUMediaDataFetcherHasFetchingErrorKey = QStringLiteral("hasFetchingError");
inline const QString QUMediaDataFetcherTitleKey = QStringLiteral("title");
inline const QString QUMediaDataFetcherFetchCreatesNewItemKey = QStringLiteral("fetchCreatesNewItem");
inline const QString QUMediaDataFetcherIsRunningKey = QStringLiteral("isRunning");
inline const QString QUMediaDataFetcherTryingCountryCodeKey = QStringLiteral("tryingCountryCode");
inline const QString QUMediaDataFetcherLocalizedTryingCountryNameKey = QStringLiteral("localizedTryingCountryName");

// The error of a scan that found nothing anywhere.
inline const QString QUMediaDataFetcherLocalErrorDomain = QStringLiteral("Local");
// The error of a lookup that broke off on its thread.
inline const QString QUMediaDataFetcherErrorDomain = QStringLiteral("QUMediaDataFetcherErrorDomain");

// User default: whether the activity panel of pending and failed lookups
// is shown (registered off).
inline const QString QUShowActivityPanelPreferenceName = QStringLiteral("QUShowActivityPanelPreferenceName");

// A catalogue lookup kept in the library until it is done: what to look
// up (a catalogue number, an EAN or keywords), what the answer is for (a
// new item, refreshed items, one overwritten item, cached prices, reviews,
// descriptions or similar items, or matches to choose from), for which
// country and medium type. The activity panel lists the jobs still pending
// and those that failed, with their titles and error lines.
//
// Everything here runs on the main thread. The lookup itself runs on the
// document's lookup queue and comes back through fetchIsComplete().
class QUMediaDataFetcherManagedObject : public QUAbstractManagedObject, public QUMediaDataFetcherOperationClient {
public:
    QUMediaDataFetcherManagedObject();
    ~QUMediaDataFetcherManagedObject() override;

    static QString classEntityName() { return QUMediaDataFetcherEntityName; }
    static LibraryModel::EntityClass entityClass();
    // The job entity, with both sides of its matches relationship; comes
    // after the match entity in the model's table.
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);
    // Registers the activity panel preference (off); harmless to repeat.
    static void registerDefaults();

    // A new job in `context` scheduled now. Null when the model has no jobs.
    static QUMediaDataFetcherManagedObject* insertNewMediaDataFetcher(ManagedObjectContext* context);

    // Stored values.
    QString fetchType() const;
    void setFetchType(const QString& fetchType);
    QString fetchKeyName() const;
    void setFetchKeyName(const QString& fetchKeyName);
    QString fetchKeyValue() const;
    void setFetchKeyValue(const QString& fetchKeyValue);
    QString countryCode() const;
    void setCountryCode(const QString& countryCode);
    QString mediaType() const;
    void setMediaType(const QString& mediaType);
    QString initiatingMediumUUIDString() const;
    void setInitiatingMediumUUIDString(const QString& uuidString);
    bool showMedium() const;
    void setShowMedium(bool showMedium);
    QDateTime scheduledDate() const;
    void setScheduledDate(const QDateTime& date);
    QList<ManagedObject*> disambiguations() const;

    // "Add EAN 4006381333931" and the like; empty when the type, key name
    // or key value is missing.
    QString title() const;
    static QString titleForFetch(const QString& fetchType, const QString& fetchKeyName, const QString& fetchKeyValue);
    bool fetchCreatesNewItem() const;

    // Transient state, cleared when the job turns into a fault.
    const Error& fetchingError() const { return fetchingError_; }
    void setFetchingError(const Error& error);
    // "Error, <description>"; empty without an error.
    QString fetchingErrorLocalizedDescription() const;
    const std::shared_ptr<QUMediaDataFetcherOperation>& mediaDataFetcherOperation() const { return operation_; }
    bool isRunning() const { return operation_ != nullptr; }
    // The shelves a new item goes on. Kept as identifiers: a shelf deleted
    // while the lookup runs is simply left out.
    QList<ManagedObject*> possibleShelves() const;
    void setPossibleShelves(const QList<ManagedObject*>& shelves);
    // The country being tried, and its name in the user's language.
    QString tryingCountryCode() const;
    QString localizedTryingCountryName() const;

    // Starts the lookup on `host`'s queue and returns the job; returns it
    // unchanged while a lookup runs. A job without a key name or key value
    // is deleted, and null is returned.
    QUMediaDataFetcherManagedObject* scheduleOnAmazonHelper(QUMediaDataFetcherHost* host);
    // The actions of the activity panel's rows.
    void retry();
    void deleteJob();
    void deleteAndStartManualItemCreation();
    // Lets go of the running lookup (its late answer is ignored), deletes
    // the job and saves.
    void safelyDelete();

    // The answer of `operation`, on the main thread: applied to the
    // library; the job then deletes itself, or stays with its error or its
    // matches.
    void fetchIsCompleteForOperation_MAIN_THREAD(QUMediaDataFetcherOperation* operation) override;
    // The same with the answer's parts, for callers that have no operation.
    void fetchIsComplete(const QList<QVariantMap>& fetchedItemsDictionaries, const QString& fetchedFromCountryCode,
                         const Error& error);

    // The host registered for the job's context.
    QUMediaDataFetcherHost* host() const;

    // Whether the clock alert has been shown since the program started;
    // tests reset it.
    static bool clockAlertWasShown();
    static void setClockAlertWasShown(bool shown);

    void willTurnIntoFault() override;

private:
    void setOperation(std::shared_ptr<QUMediaDataFetcherOperation> operation);
    void notifyChange(const QString& key);
    void saveContext();
    // The completion's parts (QUMediaDataFetcherManagedObjectCompletion.cpp).
    void showClockAlertIfNeeded(const Error& error);
    void applyAnswer(const QList<QVariantMap>& dictionaries, const QString& countryCode);

    std::shared_ptr<QUMediaDataFetcherOperation> operation_;
    QMetaObject::Connection countryConnection_;
    Error fetchingError_;
    QList<ManagedObjectID> possibleShelves_;
};
