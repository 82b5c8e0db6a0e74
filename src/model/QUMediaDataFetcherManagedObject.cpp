#include "QUMediaDataFetcherManagedObject.h"

#include "QUAmazonMediaServerFetchOperation.h"

#include "EntityDescription.h"
#include "KeyValueCoding.h"
#include "LibraryDocumentInterface.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "PersistentStoreCoordinator.h"
#include "QUDisambiguationManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMediaDataFetcherHost.h"
#include "UserDefaults.h"
#include "UserInterface.h"

#include <QDebug>
#include <QHash>
#include <QLocale>

namespace {

bool clockAlertShown = false;

QVariant variantForError(const Error& error)
{
    return error ? QVariant::fromValue(error) : QVariant();
}

}  // namespace

// ---- Host registry ---------------------------------------------------------

namespace {

QHash<const ManagedObjectContext*, QUMediaDataFetcherHost*>& hosts()
{
    // Main thread only, like the jobs and helpers that use it.
    static QHash<const ManagedObjectContext*, QUMediaDataFetcherHost*> table;
    return table;
}

}  // namespace

QUMediaDataFetcherHost* QUMediaDataFetcherHost::hostForContext(const ManagedObjectContext* context)
{
    return context ? hosts().value(context) : nullptr;
}

void QUMediaDataFetcherHost::registerHost(const ManagedObjectContext* context, QUMediaDataFetcherHost* host)
{
    if (context && host)
        hosts().insert(context, host);
}

void QUMediaDataFetcherHost::unregisterHost(const ManagedObjectContext* context, const QUMediaDataFetcherHost* host)
{
    auto found = hosts().find(context);
    if (found != hosts().end() && found.value() == host)
        hosts().erase(found);
}

// ---- Entity ----------------------------------------------------------------

QUMediaDataFetcherManagedObject::QUMediaDataFetcherManagedObject() = default;

QUMediaDataFetcherManagedObject::~QUMediaDataFetcherManagedObject()
{
    // A lookup still under way must not reach a job that is gone.
    if (operation_) {
        QObject::disconnect(countryConnection_);
        operation_->setMediaDataFetcherManagedObject(nullptr);
        operation_->cancel();
    }
}

LibraryModel::EntityClass QUMediaDataFetcherManagedObject::entityClass()
{
    return {&QUMediaDataFetcherManagedObject::defineEntity, &QUMediaDataFetcherManagedObject::registerBehaviour};
}

void QUMediaDataFetcherManagedObject::defineEntity(ManagedObjectModel& model)
{
    EntityDescription& entity = model.addEntity(QUMediaDataFetcherEntityName);
    entity.setSuperentityName(QUAbstractManagedObjectEntityName);
    for (const QString& key :
         {QUMediaDataFetcherFetchTypeAttributeKey, QUMediaDataFetcherFetchKeyNameAttributeKey,
          QUMediaDataFetcherFetchKeyValueAttributeKey, QUMediaDataFetcherCountryCodeAttributeKey,
          QUMediaDataFetcherMediaTypeAttributeKey, QUMediaDataFetcherInitiatingMediumUUIDStringAttributeKey})
        entity.addAttribute(key, AttributeDescription::Type::String);
    entity.addAttribute(QUMediaDataFetcherShowMediumAttributeKey, AttributeDescription::Type::Boolean);
    entity.addAttribute(QUMediaDataFetcherScheduledDateAttributeKey, AttributeDescription::Type::Date);
    if (EntityDescription* match = model.entityNamed(QUDisambiguationEntityName)) {
        // The matches go with their search: deleted with the job, and a
        // match no job holds any more is deleted by the context.
        entity.addRelationship(QUMediaDataFetcherDisambiguationsRelationshipKey, QUDisambiguationEntityName, true)
            .setInverseName(QUDisambiguationMediaDataFetcherRelationshipKey)
            .setDeleteRule(RelationshipDescription::DeleteRule::Cascade);
        match->addRelationship(QUDisambiguationMediaDataFetcherRelationshipKey, QUMediaDataFetcherEntityName, false)
            .setInverseName(QUMediaDataFetcherDisambiguationsRelationshipKey)
            .setOptional(false);
    }
}

void QUMediaDataFetcherManagedObject::registerBehaviour(ManagedObjectModel& model)
{
    EntityDescription* entity = model.entityNamed(QUMediaDataFetcherEntityName);
    if (!entity)
        return;
    using Job = QUMediaDataFetcherManagedObject;
    auto job = [](const ManagedObject& object) -> const Job* { return dynamic_cast<const Job*>(&object); };
    entity->setFactory([] { return new QUMediaDataFetcherManagedObject; });
    entity->addDerivedKey(
        QUMediaDataFetcherTitleKey,
        [job](const ManagedObject& object) -> QVariant { return job(object) ? job(object)->title() : QVariant(); },
        {QUMediaDataFetcherFetchTypeAttributeKey, QUMediaDataFetcherFetchKeyNameAttributeKey,
         QUMediaDataFetcherFetchKeyValueAttributeKey});
    entity->addDerivedKey(
        QUMediaDataFetcherFetchCreatesNewItemKey,
        [job](const ManagedObject& object) -> QVariant {
            return job(object) ? QVariant(job(object)->fetchCreatesNewItem()) : QVariant();
        },
        {QUMediaDataFetcherFetchTypeAttributeKey});
    entity->addDerivedKey(QUMediaDataFetcherFetchingErrorKey, [job](const ManagedObject& object) -> QVariant {
        return job(object) ? variantForError(job(object)->fetchingError()) : QVariant();
    });
    entity->addDerivedKey(
        QUMediaDataFetcherFetchingErrorLocalizedDescriptionKey,
        [job](const ManagedObject& object) -> QVariant {
            const QString text = job(object) ? job(object)->fetchingErrorLocalizedDescription() : QString();
            return text.isEmpty() ? QVariant() : QVariant(text);
        },
        {QUMediaDataFetcherFetchingErrorKey});
    entity->addDerivedKey(
        QUMediaDataFetcherFetchingErrorCodeKey,
        [job](const ManagedObject& object) -> QVariant {
            if (!job(object) || !job(object)->fetchingError())
                return {};
            return job(object)->fetchingError().code();
        },
        {QUMediaDataFetcherFetchingErrorKey});
    entity->addDerivedKey(
        QUMediaDataFetcherHasFetchingErrorKey,
        [job](const ManagedObject& object) -> QVariant {
            return job(object) && !job(object)->fetchingError().isNull();
        },
        {QUMediaDataFetcherFetchingErrorKey});
    // The activity panel sorts on "fetchingError.code": an error answers
    // its code inside a key path.
    KeyValueCoding::registerValueKey(QStringLiteral("code"), [](const QVariant& value) -> QVariant {
        if (value.metaType() != QMetaType::fromType<Error>())
            return {};
        return value.value<Error>().code();
    });
    entity->addDerivedKey(QUMediaDataFetcherIsRunningKey, [job](const ManagedObject& object) -> QVariant {
        return job(object) && job(object)->isRunning();
    });
    entity->addDerivedKey(QUMediaDataFetcherTryingCountryCodeKey, [job](const ManagedObject& object) -> QVariant {
        const QString code = job(object) ? job(object)->tryingCountryCode() : QString();
        return code.isEmpty() ? QVariant() : QVariant(code);
    });
    entity->addDerivedKey(
        QUMediaDataFetcherLocalizedTryingCountryNameKey,
        [job](const ManagedObject& object) -> QVariant {
            const QString name = job(object) ? job(object)->localizedTryingCountryName() : QString();
            return name.isEmpty() ? QVariant() : QVariant(name);
        },
        {QUMediaDataFetcherTryingCountryCodeKey});
}

void QUMediaDataFetcherManagedObject::registerDefaults()
{
    UserDefaults::standard().registerDefaults({{QUShowActivityPanelPreferenceName, false}});
}

QUMediaDataFetcherManagedObject* QUMediaDataFetcherManagedObject::insertNewMediaDataFetcher(ManagedObjectContext* context)
{
    if (!context || !context->persistentStoreCoordinator()
        || !context->persistentStoreCoordinator()->managedObjectModel()->entityNamed(QUMediaDataFetcherEntityName))
        return nullptr;
    auto* job = dynamic_cast<QUMediaDataFetcherManagedObject*>(context->insertNewObject(QUMediaDataFetcherEntityName));
    if (job)
        job->setScheduledDate(QDateTime::currentDateTimeUtc());
    return job;
}

// ---- Stored values ---------------------------------------------------------

QString QUMediaDataFetcherManagedObject::fetchType() const
{
    return valueForKey(QUMediaDataFetcherFetchTypeAttributeKey).toString();
}

void QUMediaDataFetcherManagedObject::setFetchType(const QString& fetchType)
{
    setValueForKey(fetchType, QUMediaDataFetcherFetchTypeAttributeKey);
}

QString QUMediaDataFetcherManagedObject::fetchKeyName() const
{
    return valueForKey(QUMediaDataFetcherFetchKeyNameAttributeKey).toString();
}

void QUMediaDataFetcherManagedObject::setFetchKeyName(const QString& fetchKeyName)
{
    setValueForKey(fetchKeyName.isEmpty() ? QVariant() : QVariant(fetchKeyName),
                   QUMediaDataFetcherFetchKeyNameAttributeKey);
}

QString QUMediaDataFetcherManagedObject::fetchKeyValue() const
{
    return valueForKey(QUMediaDataFetcherFetchKeyValueAttributeKey).toString();
}

void QUMediaDataFetcherManagedObject::setFetchKeyValue(const QString& fetchKeyValue)
{
    setValueForKey(fetchKeyValue.isEmpty() ? QVariant() : QVariant(fetchKeyValue),
                   QUMediaDataFetcherFetchKeyValueAttributeKey);
}

QString QUMediaDataFetcherManagedObject::countryCode() const
{
    return valueForKey(QUMediaDataFetcherCountryCodeAttributeKey).toString();
}

void QUMediaDataFetcherManagedObject::setCountryCode(const QString& countryCode)
{
    setValueForKey(countryCode.isEmpty() ? QVariant() : QVariant(countryCode),
                   QUMediaDataFetcherCountryCodeAttributeKey);
}

QString QUMediaDataFetcherManagedObject::mediaType() const
{
    return valueForKey(QUMediaDataFetcherMediaTypeAttributeKey).toString();
}

void QUMediaDataFetcherManagedObject::setMediaType(const QString& mediaType)
{
    setValueForKey(mediaType.isEmpty() ? QVariant() : QVariant(mediaType), QUMediaDataFetcherMediaTypeAttributeKey);
}

QString QUMediaDataFetcherManagedObject::initiatingMediumUUIDString() const
{
    return valueForKey(QUMediaDataFetcherInitiatingMediumUUIDStringAttributeKey).toString();
}

void QUMediaDataFetcherManagedObject::setInitiatingMediumUUIDString(const QString& uuidString)
{
    setValueForKey(uuidString.isEmpty() ? QVariant() : QVariant(uuidString),
                   QUMediaDataFetcherInitiatingMediumUUIDStringAttributeKey);
}

bool QUMediaDataFetcherManagedObject::showMedium() const
{
    return valueForKey(QUMediaDataFetcherShowMediumAttributeKey).toBool();
}

void QUMediaDataFetcherManagedObject::setShowMedium(bool showMedium)
{
    setValueForKey(showMedium, QUMediaDataFetcherShowMediumAttributeKey);
}

QDateTime QUMediaDataFetcherManagedObject::scheduledDate() const
{
    return valueForKey(QUMediaDataFetcherScheduledDateAttributeKey).toDateTime();
}

void QUMediaDataFetcherManagedObject::setScheduledDate(const QDateTime& date)
{
    setValueForKey(date.isValid() ? QVariant(date) : QVariant(), QUMediaDataFetcherScheduledDateAttributeKey);
}

QList<ManagedObject*> QUMediaDataFetcherManagedObject::disambiguations() const
{
    if (!entity()->relationshipNamed(QUMediaDataFetcherDisambiguationsRelationshipKey))
        return {};
    return toMany(QUMediaDataFetcherDisambiguationsRelationshipKey);
}

// ---- Derived values --------------------------------------------------------

QString QUMediaDataFetcherManagedObject::titleForFetch(const QString& fetchType, const QString& fetchKeyName,
                                                       const QString& fetchKeyValue)
{
    if (fetchType.isEmpty() || fetchKeyName.isEmpty() || fetchKeyValue.isEmpty())
        return {};
    QString keyFormat;
    if (fetchKeyName == QUAmazonFetchKeyNameASIN)
        keyFormat = QULocalizedString("Amazon Item #%@");
    else if (fetchKeyName == QUAmazonFetchKeyNameEAN)
        keyFormat = QULocalizedString("EAN %@");
    else if (fetchKeyName == QUAmazonFetchKeyNameKeywords)
        keyFormat = QULocalizedString("by Keywords \"%@\"");
    else
        keyFormat = QStringLiteral("%@");

    QString typeFormat;
    if (fetchType == QUAmazonFetchTypeFetchScannedMedium)
        typeFormat = QULocalizedString("Add %@");
    else if (fetchType == QUAmazonFetchTypeRefreshExistingMedia || fetchType == QUAmazonFetchTypeFetchBasicAttributes)
        typeFormat = QULocalizedString("Refresh %@");
    else if (fetchType == QUAmazonFetchTypeOverwriteSpecificMedium)
        typeFormat = QULocalizedString("Revert %@");
    else if (fetchType == QUAmazonFetchTypeFetchDisambiguatingMedia)
        typeFormat = QULocalizedString("Match %@");
    else if (fetchType == QUAmazonFetchTypeFetchRecommendations)
        typeFormat = QULocalizedString("Refresh Recommendations for %@");
    else if (fetchType == QUAmazonFetchTypeFetchReviews)
        typeFormat = QULocalizedString("Refresh Reviews for %@");
    else if (fetchType == QUAmazonFetchTypeFetchSynopses)
        typeFormat = QULocalizedString("Refresh Synopses for %@");
    else
        typeFormat = QStringLiteral("%@");

    // Each placeholder is filled once, so a key holding "%@" stays as typed.
    auto fill = [](QString format, const QString& value) {
        const qsizetype at = format.indexOf(QLatin1String("%@"));
        if (at >= 0)
            format.replace(at, 2, value);
        return format;
    };
    return fill(typeFormat, fill(keyFormat, fetchKeyValue));
}

QString QUMediaDataFetcherManagedObject::title() const
{
    return titleForFetch(fetchType(), fetchKeyName(), fetchKeyValue());
}

bool QUMediaDataFetcherManagedObject::fetchCreatesNewItem() const
{
    return fetchType() == QUAmazonFetchTypeFetchScannedMedium;
}

void QUMediaDataFetcherManagedObject::setFetchingError(const Error& error)
{
    if (error == fetchingError_)
        return;
    willChangeValueForKey(QUMediaDataFetcherFetchingErrorKey);
    fetchingError_ = error;
    didChangeValueForKey(QUMediaDataFetcherFetchingErrorKey);
}

QString QUMediaDataFetcherManagedObject::fetchingErrorLocalizedDescription() const
{
    if (!fetchingError_)
        return {};
    QString format = QULocalizedString("Error, %@");
    const qsizetype at = format.indexOf(QLatin1String("%@"));
    if (at >= 0)
        format.replace(at, 2, fetchingError_.localizedDescription());
    return format;
}

QList<ManagedObject*> QUMediaDataFetcherManagedObject::possibleShelves() const
{
    QList<ManagedObject*> shelves;
    ManagedObjectContext* context = managedObjectContext();
    if (!context)
        return shelves;
    for (const ManagedObjectID& id : possibleShelves_) {
        ManagedObject* shelf = context->existingObjectWithID(id);
        if (shelf && !shelf->isDeleted())
            shelves.append(shelf);
    }
    return shelves;
}

void QUMediaDataFetcherManagedObject::setPossibleShelves(const QList<ManagedObject*>& shelves)
{
    possibleShelves_.clear();
    for (const ManagedObject* shelf : shelves) {
        if (shelf && !shelf->objectID().isNull())
            possibleShelves_.append(shelf->objectID());
    }
}

QString QUMediaDataFetcherManagedObject::tryingCountryCode() const
{
    return operation_ ? operation_->tryingCountryCode() : QString();
}

QString QUMediaDataFetcherManagedObject::localizedTryingCountryName() const
{
    const QString code = tryingCountryCode();
    if (code.size() != 2)
        return {};
    // In the user's language, as the lookup operation names it.
    return QUAmazonMediaServerFetchOperation::localizedCountryName(code);
}

// ---- Scheduling and deletion -----------------------------------------------

QUMediaDataFetcherHost* QUMediaDataFetcherManagedObject::host() const
{
    return QUMediaDataFetcherHost::hostForContext(managedObjectContext());
}

void QUMediaDataFetcherManagedObject::notifyChange(const QString& key)
{
    willChangeValueForKey(key);
    didChangeValueForKey(key);
}

void QUMediaDataFetcherManagedObject::setOperation(std::shared_ptr<QUMediaDataFetcherOperation> operation)
{
    if (operation_ == operation)
        return;
    const QString oldCountry = tryingCountryCode();
    willChangeValueForKey(QUMediaDataFetcherIsRunningKey);
    if (operation_) {
        QObject::disconnect(countryConnection_);
        operation_->setMediaDataFetcherManagedObject(nullptr);
    }
    operation_ = std::move(operation);
    if (operation_) {
        // The operation lives on the main thread; its country updates are
        // delivered there, and only reach a job still attached to it.
        QUMediaDataFetcherOperation* raw = operation_.get();
        countryConnection_ = QObject::connect(raw, &QUMediaDataFetcherOperation::tryingCountryCodeChanged, raw, [this, raw] {
            if (raw->mediaDataFetcherManagedObject() == this)
                notifyChange(QUMediaDataFetcherTryingCountryCodeKey);
        });
    }
    didChangeValueForKey(QUMediaDataFetcherIsRunningKey);
    if (oldCountry != tryingCountryCode())
        notifyChange(QUMediaDataFetcherTryingCountryCodeKey);
}

QUMediaDataFetcherManagedObject* QUMediaDataFetcherManagedObject::scheduleOnAmazonHelper(QUMediaDataFetcherHost* host)
{
    if (operation_)
        return this;
    if (fetchKeyName().isEmpty() || fetchKeyValue().isEmpty() || !host) {
        if (!host)
            qWarning() << "A lookup job was scheduled without a lookup queue; it is deleted:" << title();
        safelyDelete();
        return nullptr;
    }
    setFetchingError(Error());
    const QUMediaDataFetcherOperation::Request request{fetchType(), fetchKeyName(), fetchKeyValue(), mediaType(),
                                                       countryCode()};
    std::shared_ptr<QUMediaDataFetcherOperation> operation =
        QUMediaDataFetcherOperation::mediaDataFetcherOperationFromRequest(request, this);
    setOperation(operation);
    host->enqueueMediaDataFetcherOperation(operation);
    return this;
}

void QUMediaDataFetcherManagedObject::retry()
{
    scheduleOnAmazonHelper(host());
}

void QUMediaDataFetcherManagedObject::deleteJob()
{
    safelyDelete();
}

void QUMediaDataFetcherManagedObject::deleteAndStartManualItemCreation()
{
    const QString keywords = fetchKeyValue();
    QUMediaDataFetcherHost* theHost = host();
    safelyDelete();
    if (theHost)
        theHost->startManualItemCreation(keywords);
}

void QUMediaDataFetcherManagedObject::saveContext()
{
    ManagedObjectContext* context = managedObjectContext();
    if (auto* library = qobject_cast<QULibraryManagedObjectContext*>(context)) {
        library->processPendingChangesAndSave();
    } else if (context) {
        context->processPendingChanges();
        Error error;
        if (!context->save(&error))
            qWarning() << "A lookup job's change could not be saved:" << error.toString();
    }
}

void QUMediaDataFetcherManagedObject::safelyDelete()
{
    if (operation_) {
        operation_->cancel();
        setOperation(nullptr);
    }
    ManagedObjectContext* context = managedObjectContext();
    if (!context || isDeleted())
        return;
    context->deleteObject(this);
    saveContext();
}

// ---- Completion --------------------------------------------------------------

namespace {

// Refreshes change what is already there, so they apply only a whole
// answer: items from the pages before a failure are not taken.
bool isRefresh(const QString& fetchType)
{
    return fetchType == QUAmazonFetchTypeRefreshExistingMedia || fetchType == QUAmazonFetchTypeOverwriteSpecificMedium
        || fetchType == QUAmazonFetchTypeFetchBasicAttributes || fetchType == QUAmazonFetchTypeFetchReviews
        || fetchType == QUAmazonFetchTypeFetchSynopses || fetchType == QUAmazonFetchTypeFetchRecommendations;
}

// Adds, refreshes and reverts the user asked for: a failure stays in the
// activity panel.
bool failureIsShown(const QString& fetchType)
{
    return fetchType == QUAmazonFetchTypeFetchScannedMedium || fetchType == QUAmazonFetchTypeRefreshExistingMedia
        || fetchType == QUAmazonFetchTypeOverwriteSpecificMedium;
}

}  // namespace

void QUMediaDataFetcherManagedObject::fetchIsCompleteForOperation_MAIN_THREAD(QUMediaDataFetcherOperation* operation)
{
    if (!operation || operation != operation_.get())
        return;
    fetchIsComplete(operation->fetchedItemsDictionaries(), operation->fetchedFromCountryCode(),
                    operation->fetchingError());
}

void QUMediaDataFetcherManagedObject::fetchIsComplete(const QList<QVariantMap>& fetchedItemsDictionaries,
                                                      const QString& fetchedFromCountryCode, const Error& error)
{
    if (isDeleted() || !managedObjectContext())
        return;
    QList<QVariantMap> dictionaries = fetchedItemsDictionaries;
    const QString type = fetchType();
    // The operation has done its part; the answer belongs to the job now.
    setOperation(nullptr);

    if (error && isRefresh(type))
        dictionaries.clear();

    if (dictionaries.isEmpty()) {
        showClockAlertIfNeeded(error);
        if (failureIsShown(type)) {
            Error failure = error;
            if (!failure && type == QUAmazonFetchTypeFetchScannedMedium)
                failure = Error::make(QUMediaDataFetcherLocalErrorDomain, 1, QULocalizedString("No results found."));
            if (failure) {
                setFetchingError(failure);
                registerDefaults();
                UserDefaults::standard().setBool(QUShowActivityPanelPreferenceName, true);
                return;
            }
        }
    } else {
        applyAnswer(dictionaries, fetchedFromCountryCode);
    }

    // Matches stay with their search, which the add-by-search sheet owns.
    if (type == QUAmazonFetchTypeFetchDisambiguatingMedia)
        return;
    safelyDelete();
}

void QUMediaDataFetcherManagedObject::showClockAlertIfNeeded(const Error& error)
{
    if (!error || clockAlertShown)
        return;
    const QVariant codes = error.userInfo().value(QUAmazonMediaServerFetchOperation::QUAmazonErrorCodesKey);
    QStringList list = codes.toStringList();
    if (list.isEmpty() && !codes.toString().isEmpty())
        list.append(codes.toString());
    if (!list.contains(QUAmazonMediaServerFetchOperation::QUAmazonErrorCodeRequestExpired))
        return;
    clockAlertShown = true;
    LibraryDocumentInterface* document = libraryDocument();
    if (!document || !document->userInterface())
        return;
    const int choice = document->userInterface()->alert(
        UserInterface::AlertStyle::Warning, QULocalizedString("Check Your Mac's Clock"),
        QULocalizedString("Quindle Library can't fetch item descriptions from Amazon because your computer is "
                          "returning a very different time than expected. Please check your system preferences "
                          "and set your time automatically."),
        {QULocalizedString("Check Time"), QULocalizedString("Don't Check")});
    if (choice == 0) {
        if (QUMediaDataFetcherHost* theHost = host())
            theHost->openDateAndTimeSettings();
    }
}

void QUMediaDataFetcherManagedObject::willTurnIntoFault()
{
    if (operation_) {
        QObject::disconnect(countryConnection_);
        operation_->setMediaDataFetcherManagedObject(nullptr);
        operation_.reset();
    }
    fetchingError_ = Error();
    possibleShelves_.clear();
    QUAbstractManagedObject::willTurnIntoFault();
}

bool QUMediaDataFetcherManagedObject::clockAlertWasShown()
{
    return clockAlertShown;
}

void QUMediaDataFetcherManagedObject::setClockAlertWasShown(bool shown)
{
    clockAlertShown = shown;
}
