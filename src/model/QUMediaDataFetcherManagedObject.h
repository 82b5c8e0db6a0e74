#pragma once

#include "Error.h"
#include "FetchKind.h"
#include "LibraryModel.h"
#include "ManagedObjectID.h"
#include "QUAbstractManagedObject.h"

#include <QDateTime>
#include <QList>
#include <QString>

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
// The job keeps what is stored and what the panel shows; the lookup itself
// is run by the document's lookup queue (QUMediaDataFetcherHost, reached
// through the library services), which marks the job running, reports the
// country being tried and applies the answer. Main thread only.
class QUMediaDataFetcherManagedObject : public QUAbstractManagedObject {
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
    // The stored fetch type and key name as values to compare.
    FetchKind fetchKind() const { return FetchKinds::kindNamed(fetchType()); }
    void setFetchKind(FetchKind kind) { setFetchType(FetchKinds::name(kind)); }
    QString fetchKeyName() const;
    void setFetchKeyName(const QString& fetchKeyName);
    FetchKey fetchKey() const { return FetchKinds::keyNamed(fetchKeyName()); }
    void setFetchKey(FetchKey key) { setFetchKeyName(FetchKinds::name(key)); }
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
    // Whether a lookup of the job is under way; set by the lookup queue.
    bool isRunning() const { return running_; }
    void setRunning(bool running);
    // The shelves a new item goes on. Kept as identifiers: a shelf deleted
    // while the lookup runs is simply left out.
    QList<ManagedObject*> possibleShelves() const;
    void setPossibleShelves(const QList<ManagedObject*>& shelves);
    // The country being tried, and its name in the user's language; set
    // by the lookup queue while the job runs.
    QString tryingCountryCode() const { return tryingCountryCode_; }
    void setTryingCountryCode(const QString& countryCode);
    QString localizedTryingCountryName() const;

    // Starts the lookup on `host`'s queue and returns the job; returns it
    // unchanged while a lookup runs. A job without a key name or key value,
    // or without a queue, is deleted, and null is returned.
    QUMediaDataFetcherManagedObject* scheduleOnAmazonHelper(QUMediaDataFetcherHost* host);
    // The actions of the activity panel's rows.
    void retry();
    void deleteJob();
    void deleteAndStartManualItemCreation();
    // Lets go of the running lookup (its late answer is ignored), deletes
    // the job and saves.
    void safelyDelete();
    // Stores the answer's matches on the job (a keyword search).
    void setDisambiguations(const QList<ManagedObject*>& matches);

    // The lookup queue of the job's document; null without one.
    QUMediaDataFetcherHost* host() const;

    void willTurnIntoFault() override;

private:
    void notifyChange(const QString& key);

    bool running_ = false;
    QString tryingCountryCode_;
    Error fetchingError_;
    QList<ManagedObjectID> possibleShelves_;
};
