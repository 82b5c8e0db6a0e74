/*
 * Defines the stored record of one catalogue lookup: its schema, its observable values and its
 * life from insertion to deletion. What must survive a save goes through key-value storage, while
 * the error, running flag, tried country and shelves live in plain members. The setters of the
 * first three announce their changes by hand, so the derived keys set up in registerBehaviour can
 * follow. scheduleOnAmazonHelper hands the job to the host, and a running job is taken back from
 * it before it is deleted or turned into a fault. Scheduling can delete the job, so callers must
 * go on with the returned pointer.
 */
#include "QUMediaDataFetcherManagedObject.h"

#include "CatalogueStores.h"
#include "EntityDescription.h"
#include "KeyValueCoding.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "PersistentStoreCoordinator.h"
#include "QUDisambiguationManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMediaDataFetcherHost.h"
#include "UserDefaults.h"
#include "UserInterface.h"

#include "ModelLogging.h"
#include <QHash>
#include <QLocale>

namespace {

// Turns "no error" into an invalid QVariant, so readers of the key see null rather than an Error
// that holds nothing.
QVariant variantForError(const Error& error)
{
    return error ? QVariant::fromValue(error) : QVariant();
}

}  // namespace

// ---- Entity ----------------------------------------------------------------

QUMediaDataFetcherManagedObject::QUMediaDataFetcherManagedObject() = default;

// The lookup queue finds its jobs by identifier, so a job that is gone is
// never reached by a late answer.
QUMediaDataFetcherManagedObject::~QUMediaDataFetcherManagedObject() = default;

// Pairs the two set-up steps for the model's table. defineEntity has to come first, since
// registerBehaviour looks up the entity it adds.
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
    // Without the match entity in the model, the job gets no matches relationship at all. That is
    // why the code that reads or writes the matches asks for the relationship first.
    if (EntityDescription* match = model.entityNamed(QUDisambiguationEntityName)) {
        // The matches go with their search: deleted with the job, and a
        // match no job holds any more is deleted by the context.
        entity.addRelationship(QUMediaDataFetcherDisambiguationsRelationshipKey, QUDisambiguationEntityName, true)
            .setInverseName(QUDisambiguationMediaDataFetcherRelationshipKey)
            .setDeleteRule(RelationshipDescription::DeleteRule::Cascade);
        // The inverse is added to the other entity from here, so both sides are declared together.
        // It is to-one and required: a match belongs to exactly one job.
        match->addRelationship(QUDisambiguationMediaDataFetcherRelationshipKey, QUMediaDataFetcherEntityName, false)
            .setInverseName(QUMediaDataFetcherDisambiguationsRelationshipKey)
            .setOptional(false);
    }
}

// Attaches the C++ class and the computed keys to the entity. A model without the job entity is
// left as it is.
void QUMediaDataFetcherManagedObject::registerBehaviour(ManagedObjectModel& model)
{
    EntityDescription* entity = model.entityNamed(QUMediaDataFetcherEntityName);
    if (!entity)
        return;
    using Job = QUMediaDataFetcherManagedObject;
    // The cast gives null for an object of another class, so the getters below answer an invalid
    // value or false instead of calling into the wrong type.
    auto job = [](const ManagedObject& object) -> const Job* { return dynamic_cast<const Job*>(&object); };
    entity->setFactory([] { return new QUMediaDataFetcherManagedObject; });
    // The closing list names the stored keys the title is built from. A key added to titleForFetch
    // must be added here too, or observers of the title miss its changes.
    entity->addDerivedKey(
        QUMediaDataFetcherTitleKey,
        [job](const ManagedObject& object) -> QVariant { return job(object) ? job(object)->title() : QVariant(); },
        {QUMediaDataFetcherFetchTypeAttributeKey, QUMediaDataFetcherFetchKeyNameAttributeKey,
         QUMediaDataFetcherFetchKeyValueAttributeKey});
    entity->addDerivedKey(QUMediaDataFetcherFetchCreatesNewItemKey,
                          [job](const ManagedObject& object) -> QVariant {
                              return job(object) ? QVariant(job(object)->fetchCreatesNewItem()) : QVariant();
                          },
                          {QUMediaDataFetcherFetchTypeAttributeKey});
    // No dependencies are listed because setFetchingError announces this key itself. The
    // description, code and has-error keys below depend on it, so one announcement covers all
    // four.
    entity->addDerivedKey(QUMediaDataFetcherFetchingErrorKey, [job](const ManagedObject& object) -> QVariant {
        return job(object) ? variantForError(job(object)->fetchingError()) : QVariant();
    });
    entity->addDerivedKey(QUMediaDataFetcherFetchingErrorLocalizedDescriptionKey,
                          [job](const ManagedObject& object) -> QVariant {
                              const QString text =
                                  job(object) ? job(object)->fetchingErrorLocalizedDescription() : QString();
                              return text.isEmpty() ? QVariant() : QVariant(text);
                          },
                          {QUMediaDataFetcherFetchingErrorKey});
    entity->addDerivedKey(QUMediaDataFetcherFetchingErrorCodeKey,
                          [job](const ManagedObject& object) -> QVariant {
                              // No error answers an invalid value, which keeps it apart from an
                              // error whose code happens to be 0.
                              if (!job(object) || !job(object)->fetchingError())
                                  return {};
                              return job(object)->fetchingError().code();
                          },
                          {QUMediaDataFetcherFetchingErrorKey});
    entity->addDerivedKey(QUMediaDataFetcherHasFetchingErrorKey,
                          [job](const ManagedObject& object) -> QVariant {
                              return job(object) && !job(object)->fetchingError().isNull();
                          },
                          {QUMediaDataFetcherFetchingErrorKey});
    // The activity panel sorts on "fetchingError.code": an error answers
    // its code inside a key path.
    KeyValueCoding::registerValueKey(QStringLiteral("code"), [](const QVariant& value) -> QVariant {
        // The registration goes by key name alone, so values of other types can arrive here. They
        // answer nothing.
        if (value.metaType() != QMetaType::fromType<Error>())
            return {};
        return value.value<Error>().code();
    });
    entity->addDerivedKey(QUMediaDataFetcherIsRunningKey, [job](const ManagedObject& object) -> QVariant {
        return job(object) && job(object)->isRunning();
    });
    // Announced by setTryingCountryCode; the localized name below follows through its dependency.
    // An empty code reads as null.
    entity->addDerivedKey(QUMediaDataFetcherTryingCountryCodeKey, [job](const ManagedObject& object) -> QVariant {
        const QString code = job(object) ? job(object)->tryingCountryCode() : QString();
        return code.isEmpty() ? QVariant() : QVariant(code);
    });
    entity->addDerivedKey(QUMediaDataFetcherLocalizedTryingCountryNameKey,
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

QUMediaDataFetcherManagedObject*
QUMediaDataFetcherManagedObject::insertNewMediaDataFetcher(ManagedObjectContext* context)
{
    // Checks the whole chain from context to model first, so no insertion is tried with a model
    // that lacks the entity.
    if (!context || !context->persistentStoreCoordinator()
        || !context->persistentStoreCoordinator()->managedObjectModel()->entityNamed(QUMediaDataFetcherEntityName))
        return nullptr;
    auto* job = dynamic_cast<QUMediaDataFetcherManagedObject*>(context->insertNewObject(QUMediaDataFetcherEntityName));
    // The date is all the new job carries. The caller must set a key name and a key value before
    // scheduling, or scheduleOnAmazonHelper deletes the job.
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
    // Stored as given: unlike the other text setters here, an empty type is not turned into null.
    setValueForKey(fetchType, QUMediaDataFetcherFetchTypeAttributeKey);
}

QString QUMediaDataFetcherManagedObject::fetchKeyName() const
{
    return valueForKey(QUMediaDataFetcherFetchKeyNameAttributeKey).toString();
}

void QUMediaDataFetcherManagedObject::setFetchKeyName(const QString& fetchKeyName)
{
    // An empty name is stored as null, and the getter's toString() turns null back into an empty
    // string. Callers therefore need to test only isEmpty(). The other text setters below work the
    // same way.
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
    // A job without this identifier can still carry an overwrite: applyAnswer then updates the
    // media that match the answer's catalogue number instead of a single item.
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
    // An invalid date is stored as null and reads back as an invalid QDateTime.
    setValueForKey(date.isValid() ? QVariant(date) : QVariant(), QUMediaDataFetcherScheduledDateAttributeKey);
}

QList<ManagedObject*> QUMediaDataFetcherManagedObject::disambiguations() const
{
    // Guards against a model that was built without the match entity; such a job has no matches.
    if (!entity()->relationshipNamed(QUMediaDataFetcherDisambiguationsRelationshipKey))
        return {};
    return toMany(QUMediaDataFetcherDisambiguationsRelationshipKey);
}

// ---- Derived values --------------------------------------------------------

QString QUMediaDataFetcherManagedObject::titleForFetch(const QString& fetchType, const QString& fetchKeyName,
                                                       const QString& fetchKeyValue)
{
    // All three parts are needed, so a half-filled job shows no title rather than a broken one.
    if (fetchType.isEmpty() || fetchKeyName.isEmpty() || fetchKeyValue.isEmpty())
        return {};
    // The title is built from the inside out: the key format takes the value, then the type format
    // takes that result. For keywords "dune" in a search for matches, the first step gives: by
    // Keywords "dune", and the second: Match by Keywords "dune" (before translation). An unknown
    // key name leaves the bare value.
    QString keyFormat;
    if (fetchKeyName == QUAmazonFetchKeyNameASIN)
        keyFormat = QULocalizedString("Amazon Item #%@");
    else if (fetchKeyName == QUAmazonFetchKeyNameEAN)
        keyFormat = QULocalizedString("EAN %@");
    else if (fetchKeyName == QUAmazonFetchKeyNameKeywords)
        keyFormat = QULocalizedString("by Keywords \"%@\"");
    else
        keyFormat = QStringLiteral("%@");

    // An unknown fetch type adds no verb: the key text from above is the whole title.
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

    // Each place is filled once, so a key holding "%@" stays as typed.
    return LocalizedStrings::stringWithFormat(typeFormat,
                                              {LocalizedStrings::stringWithFormat(keyFormat, {fetchKeyValue})});
}

QString QUMediaDataFetcherManagedObject::title() const
{
    return titleForFetch(fetchType(), fetchKeyName(), fetchKeyValue());
}

bool QUMediaDataFetcherManagedObject::fetchCreatesNewItem() const
{
    // This is the one type for which applyAnswer inserts a new medium; the others update what is
    // there or store matches.
    return fetchType() == QUAmazonFetchTypeFetchScannedMedium;
}

void QUMediaDataFetcherManagedObject::setFetchingError(const Error& error)
{
    // Setting an equal error again announces nothing, so observers are not woken for no change.
    if (error == fetchingError_)
        return;
    // The two calls must enclose the assignment: the first while the old value is still readable,
    // the second once the new one is in place.
    willChangeValueForKey(QUMediaDataFetcherFetchingErrorKey);
    fetchingError_ = error;
    didChangeValueForKey(QUMediaDataFetcherFetchingErrorKey);
}

QString QUMediaDataFetcherManagedObject::fetchingErrorLocalizedDescription() const
{
    if (!fetchingError_)
        return {};
    return LocalizedStrings::stringWithFormat(QULocalizedString("Error, %@"), {fetchingError_.localizedDescription()});
}

QList<ManagedObject*> QUMediaDataFetcherManagedObject::possibleShelves() const
{
    QList<ManagedObject*> shelves;
    ManagedObjectContext* context = managedObjectContext();
    if (!context)
        return shelves;
    // Identifiers are resolved on each call, in the order they were given. The lookup covers
    // shelves that no longer exist, and isDeleted() those whose deletion has not been saved yet.
    for (const ManagedObjectID& id : possibleShelves_) {
        ManagedObject* shelf = context->existingObjectWithID(id);
        if (shelf && !shelf->isDeleted())
            shelves.append(shelf);
    }
    return shelves;
}

void QUMediaDataFetcherManagedObject::setPossibleShelves(const QList<ManagedObject*>& shelves)
{
    // Each call replaces the whole list. Null shelves and shelves without an identifier are left
    // out, and nothing is announced, since the shelves have no observable key.
    possibleShelves_.clear();
    for (const ManagedObject* shelf : shelves) {
        if (shelf && !shelf->objectID().isNull())
            possibleShelves_.append(shelf->objectID());
    }
}

void QUMediaDataFetcherManagedObject::setTryingCountryCode(const QString& countryCode)
{
    if (countryCode == tryingCountryCode_)
        return;
    willChangeValueForKey(QUMediaDataFetcherTryingCountryCodeKey);
    tryingCountryCode_ = countryCode;
    didChangeValueForKey(QUMediaDataFetcherTryingCountryCodeKey);
}

QString QUMediaDataFetcherManagedObject::localizedTryingCountryName() const
{
    const QString code = tryingCountryCode();
    // Only two-character codes are named. "gb" is passed on, while "" (no country being tried) or
    // "gbr" gives an empty name.
    if (code.size() != 2)
        return {};
    // In the user's language, as the lookup operation names it.
    return CatalogueStores::localizedCountryName(code);
}

// ---- Scheduling and deletion -----------------------------------------------

QUMediaDataFetcherHost* QUMediaDataFetcherManagedObject::host() const
{
    // Asked for anew on each call and not kept, so the job holds no pointer to a queue that may go
    // away before it does.
    LibraryServices* services = libraryDocument();
    return services ? services->mediaDataFetcherHost() : nullptr;
}

void QUMediaDataFetcherManagedObject::notifyChange(const QString& key)
{
    willChangeValueForKey(key);
    didChangeValueForKey(key);
}

void QUMediaDataFetcherManagedObject::setRunning(bool running)
{
    // Lets both the queue and safelyDelete call this without a second announcement.
    if (running == running_)
        return;
    willChangeValueForKey(QUMediaDataFetcherIsRunningKey);
    running_ = running;
    didChangeValueForKey(QUMediaDataFetcherIsRunningKey);
    // A stopped job tries no country. This comes after isRunning has been announced, so an
    // observer of that key may still read the last country.
    if (!running_)
        setTryingCountryCode(QString());
}

QUMediaDataFetcherManagedObject* QUMediaDataFetcherManagedObject::scheduleOnAmazonHelper(QUMediaDataFetcherHost* host)
{
    // A second call, such as a repeated retry, does not start a second lookup of the same job.
    if (running_)
        return this;
    // A job that can't be looked up would stay in the list for good, so it is removed. The title
    // is logged before the deletion, while the stored values can still be read.
    if (fetchKeyName().isEmpty() || fetchKeyValue().isEmpty() || !host) {
        if (!host)
            qCWarning(lcModel) << "A lookup job was scheduled without a lookup queue; it is deleted:" << title();
        safelyDelete();
        return nullptr;
    }
    // The last failure is cleared before the start, not after, so that an error set during
    // startMediaDataFetcher is not wiped out.
    setFetchingError(Error());
    host->startMediaDataFetcher(this);
    return this;
}

void QUMediaDataFetcherManagedObject::retry()
{
    // The returned pointer is dropped, but the job may have been deleted, for instance when its
    // document has no queue. Don't use the job after this call without checking.
    scheduleOnAmazonHelper(host());
}

void QUMediaDataFetcherManagedObject::deleteJob()
{
    safelyDelete();
}

void QUMediaDataFetcherManagedObject::deleteAndStartManualItemCreation()
{
    // The key value and the services are read before the deletion, because both are reached
    // through the job. After safelyDelete only these locals are used.
    const QString keywords = fetchKeyValue();
    LibraryServices* services = libraryDocument();
    safelyDelete();
    // The value is passed on whatever its key name, so an EAN or a catalogue number can arrive as
    // the keywords.
    if (services)
        services->startManualItemCreation(keywords);
}

void QUMediaDataFetcherManagedObject::safelyDelete()
{
    // The queue lets go first, while the job still belongs to its document and host() can find it.
    if (running_) {
        if (QUMediaDataFetcherHost* theHost = host())
            theHost->stopMediaDataFetcher(this);
        // Has no effect if stopMediaDataFetcher has already cleared the flag. Otherwise it
        // announces the end and clears the tried country, also when there is no host.
        setRunning(false);
    }
    ManagedObjectContext* context = managedObjectContext();
    // Makes a second call harmless: a job already deleted or without a context is left alone.
    if (!context || isDeleted())
        return;
    context->deleteObject(this);
    // The library's context has its own way of processing and saving. Any other context goes
    // through the same two steps by hand below.
    if (auto* library = qobject_cast<QULibraryManagedObjectContext*>(context)) {
        library->processPendingChangesAndSave();
    } else {
        context->processPendingChanges();
        Error error;
        // A failed save is only logged; the deletion in the context is not taken back.
        if (!context->save(&error))
            qCWarning(lcModel) << "A lookup job's deletion could not be saved:" << error.plainDescription();
    }
}

void QUMediaDataFetcherManagedObject::setDisambiguations(const QList<ManagedObject*>& matches)
{
    // Replaces the earlier matches. In a model without the match entity they are dropped silently.
    if (entity()->relationshipNamed(QUMediaDataFetcherDisambiguationsRelationshipKey))
        setToMany(matches, QUMediaDataFetcherDisambiguationsRelationshipKey);
}

void QUMediaDataFetcherManagedObject::willTurnIntoFault()
{
    // Resets the members directly instead of through setRunning, so no change is announced and no
    // observer reads the job while it is being emptied.
    if (running_) {
        if (QUMediaDataFetcherHost* theHost = host())
            theHost->stopMediaDataFetcher(this);
        running_ = false;
        tryingCountryCode_.clear();
    }
    // Neither value is stored, so neither comes back when the job is loaded again: a failed job
    // then shows no error until its next try.
    fetchingError_ = Error();
    possibleShelves_.clear();
    // The base class goes last, after the queue has been reached through the job.
    QUAbstractManagedObject::willTurnIntoFault();
}
