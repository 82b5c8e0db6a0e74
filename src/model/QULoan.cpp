/*
 * Implements the loan of one item to one borrower: its schema, its key-value behaviour, lending
 * and check-in, the calendar event that mirrors it, and the reminder mail. Lending goes through
 * loanWithMedium(), which links a new loan to its item and then calls setDueDate(); that cuts the
 * date to a day in loanTimeZone(), stores it, and brings the event up to date through event(). The
 * stored event identifier ties loan and event together, so changes to it affect setDueDate(),
 * setNotes() and event() alike. Undo steps carry attribute records and UUID strings instead of
 * loan pointers, because a loan may be deleted and made anew in between. The schema must be
 * defined before the lent date is added to it.
 */
#include "QULoan.h"

#include "BKExtensions.h"
#include "CalendarStore.h"
#include "EntityDescription.h"
#include "ICalendarText.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "MailComposer.h"
#include "ManagedObjectModel.h"
#include "ModelLogging.h"
#include "PersistentStoreCoordinator.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediumKeyPathHolder.h"
#include "QURecommendationManagedObject.h"
#include "QUShelf.h"
#include "RunFolder.h"
#include "SortDescriptor.h"
#include "UndoManager.h"
#include "UserDefaults.h"
#include "VariantValues.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>

#include <stdexcept>

#include <pwd.h>
#include <unistd.h>

using Type = AttributeDescription::Type;

namespace {

const QString MediumTitleKey = QStringLiteral("title");
const QString MediumTypeKey = QStringLiteral("type");
const QString NameKey = QStringLiteral("name");
const QString PreferredEmailAddressKey = QStringLiteral("preferredEmailAddress");
// Due dates less than 10,000 ms apart count as the same date in setDueDate(), so a tiny difference
// neither clears the reminder mark nor touches the calendar.
constexpr qint64 DueDateToleranceMilliseconds = qint64{10} * 1000;
// With 2 days, a loan due on the 10th has its reminder due from the 8th.
constexpr qint64 NewLoanRemindBeforeDays = 2;

// The reference cast throws std::bad_cast for an object of another class instead of giving null.
// The derived keys that use it are registered on the loan entity, whose factory makes QULoan
// objects.
const QULoan& loan(const ManagedObject& object)
{
    return dynamic_cast<const QULoan&>(object);
}

QULoan& mutableLoan(ManagedObject& object)
{
    return dynamic_cast<QULoan&>(object);
}

// The current day in the same zone that calendarDueDate() uses, so that differences between the
// two are whole calendar days and do not shift around midnight.
QDate today()
{
    return QDateTime::currentDateTime().toTimeZone(QULoan::loanTimeZone()).date();
}

// Looks the entity up in the model the object itself belongs to, so that one process can hold
// several models. Null when the object has no entity, or its entity no model.
const EntityDescription* entityNamed(const ManagedObject& object, const QString& name)
{
    return object.entity() && object.entity()->model() ? object.entity()->model()->entityNamed(name) : nullptr;
}

// A null object gives an empty string, which lets callers pass medium() or borrower() straight in
// when the relationship is empty.
QString stringValue(const ManagedObject* object, const QString& key)
{
    return object ? object->valueForKey(key).toString() : QString();
}

// A mailto: address for a calendar: the address as a URI, whatever it holds.
QString mailtoAddress(const QString& address)
{
    return QStringLiteral("mailto:") + QString::fromLatin1(QUrl::toPercentEncoding(address, "@+!$&'*=.-_~"));
}

// The item as undo steps name it: its kind and title.
QString titleWithMediumType(const ManagedObject& medium)
{
    // The item's own combined title wins when it has one; otherwise the name is put together below
    // from the type and the title.
    const QVariant named = medium.valueForKey(QStringLiteral("bestKnownTitleWithMediumType"));
    if (!VariantValues::isNil(named))
        return named.toString();
    const QString title = medium.valueForKey(MediumTitleKey).toString();
    const QString type = BKExtensions::capitalizedString(
        QUMedia::humanReadableNameForMediumType(medium.valueForKey(MediumTypeKey).toString()));
    // An item without a title is named by its type alone, which avoids a trailing space in the
    // undo menu.
    return title.isEmpty() ? type : LocalizedStrings::stringWithFormat(QULocalizedString("%@ %@"), {type, title});
}

}  // namespace

QULoan::QULoan() = default;
QULoan::~QULoan() = default;

// Pairs the step that builds the schema with the step that adds behaviour to it. The second looks
// the loan entity up by name, so it has an effect only once the first has run on the same model.
LibraryModel::EntityClass QULoan::entityClass()
{
    return {&QULoan::defineEntity, &QULoan::registerBehaviour};
}

quint32 QULoan::appleScriptClassCode()
{
    return QUFourCharCode("LO4N");
}

// Relationships are added together with their inverses on the other entity. The item and library
// entities must therefore be in the model already: if one is absent, its pair of relationships is
// left out without an error, and borrower() checks for that case.
void QULoan::defineEntity(ManagedObjectModel& model)
{
    EntityDescription& entity = model.addEntity(QULoanEntityName);
    entity.setSuperentityName(QUAbstractManagedObjectEntityName);
    entity.addAttribute(QULoanDueDateAttributeKey, Type::Date);
    entity.addAttribute(QULoanNotesAttributeKey, Type::String);
    entity.addAttribute(QULoanRemindBeforeDaysAttributeKey, Type::Integer32);
    entity.addAttribute(QULoanSentReminderAttributeKey, Type::Boolean);
    entity.addAttribute(QULoanAdditionalCalendarInfoAttributeKey, Type::String);
    entity.addAttribute(QULoanCalendarStoreUniqueIDStringAttributeKey, Type::String);
    // A loan goes with its item: an item lent on leaves the old loan
    // without one, and the context then deletes it.
    if (EntityDescription* medium = model.entityNamed(QUMediumEntityName)) {
        // Required, so a loan whose item is taken away becomes one the context deletes when it
        // processes pending changes.
        entity.addRelationship(QULoanMediumRelationshipKey, QUMediumEntityName, false)
            .setInverseName(QUMediaLoanRelationshipKey)
            .setOptional(false);
        medium->addRelationship(QUMediaLoanRelationshipKey, QULoanEntityName, false)
            .setInverseName(QULoanMediumRelationshipKey);
    }
    if (EntityDescription* library = model.entityNamed(QULibraryEntityName)) {
        entity.addRelationship(QULoanBorrowerRelationshipKey, QULibraryEntityName, false)
            .setInverseName(QULibraryLoansRelationshipKey)
            .setOptional(false);
        // The to-many side: a borrower can hold many loans, while an item has at most one.
        library->addRelationship(QULibraryLoansRelationshipKey, QULoanEntityName, true)
            .setInverseName(QULoanBorrowerRelationshipKey);
    }
}

namespace {

// The lent date is added by a step of its own, so a loan entity can exist without it; code that
// touches the attribute asks hasLentDate() first. Running this before defineEntity() is an error
// in the set-up order and throws.
void defineLentDate(ManagedObjectModel& model)
{
    EntityDescription* entity = model.entityNamed(QULoanEntityName);
    if (!entity)
        throw std::logic_error("the lent date needs the loan");
    entity->addAttribute(QULoanLentDateAttributeKey, Type::Date);
}

// Asks the object's own entity, so the answer fits the model the object came from and not some
// other model in the process.
bool hasLentDate(const ManagedObject& object)
{
    return object.entity() && object.entity()->attributeNamed(QULoanLentDateAttributeKey);
}

}  // namespace

// Adds an attribute and nothing else, hence no behaviour function.
LibraryModel::EntityClass QULoan::lentDateEntityClass()
{
    return {&defineLentDate, nullptr};
}

// The custom setters send key-value writes through the typed setters, so a script or an editor
// that sets a key gets the same normalising and calendar updates as a direct call. The typed
// setters in turn write with setStoredValueForKey(), since going back through the key would lead
// to the custom setter again.
void QULoan::registerBehaviour(ManagedObjectModel& model)
{
    EntityDescription* entity = model.entityNamed(QULoanEntityName);
    if (!entity)
        return;
    registerDefaults();
    entity->setFactory([] { return new QULoan; });
    if (EntityDescription* library = model.entityNamed(QULibraryEntityName)) {
        // Gives the library its loans as a list of variants in the order of loansForAppleScript(),
        // the same order the index-based removal counts in.
        library->addDerivedKey(pluralApplescriptContainerObjectiveCAttributeKey(),
                               [](const ManagedObject& object) -> QVariant {
                                   QVariantList loans;
                                   for (const QULoan* loan : loansForAppleScript(object))
                                       loans.append(KeyValueCoding::variantForObject(loan));
                                   return loans;
                               },
                               {QULibraryLoansRelationshipKey});
    }

    entity->setCustomSetter(QULoanDueDateAttributeKey, [](ManagedObject& object, const QVariant& value) {
        mutableLoan(object).setDueDate(VariantValues::isNil(value) ? QDateTime() : value.toDateTime());
    });
    entity->setCustomSetter(QULoanNotesAttributeKey, [](ManagedObject& object, const QVariant& value) {
        mutableLoan(object).setNotes(VariantValues::isNil(value) ? QString() : value.toString());
    });
    // A key path through the borrower to its name. The descriptive string lists it as a dependency
    // because the text contains that name, so a rename matters as much as a change of borrower.
    const QString borrowerName = QULoanBorrowerRelationshipKey + QLatin1Char('.') + NameKey;
    // An empty UUID is reported as nil, and the setter below turns nil back into an empty string,
    // which empties the relationship. Reading and writing therefore agree on what "no item" looks
    // like.
    entity->addDerivedKey(QULoanMediumUUIDStringKey,
                          [](const ManagedObject& object) -> QVariant {
                              const QString uuid = loan(object).mediumUUIDString();
                              return uuid.isEmpty() ? QVariant() : QVariant(uuid);
                          },
                          {QULoanMediumRelationshipKey});
    entity->setCustomSetter(QULoanMediumUUIDStringKey, [](ManagedObject& object, const QVariant& value) {
        mutableLoan(object).setMediumUUIDString(VariantValues::isNil(value) ? QString() : value.toString());
    });
    entity->addDerivedKey(QULoanBorrowerUUIDStringKey,
                          [](const ManagedObject& object) -> QVariant {
                              const QString uuid = loan(object).borrowerUUIDString();
                              return uuid.isEmpty() ? QVariant() : QVariant(uuid);
                          },
                          {QULoanBorrowerRelationshipKey});
    entity->setCustomSetter(QULoanBorrowerUUIDStringKey, [](ManagedObject& object, const QVariant& value) {
        mutableLoan(object).setBorrowerUUIDString(VariantValues::isNil(value) ? QString() : value.toString());
    });
    // A loan without a due date gives nil here, whereas the days overdue give 0.
    entity->addDerivedKey(QULoanCalendarDueDateKey,
                          [](const ManagedObject& object) -> QVariant {
                              const QDate date = loan(object).calendarDueDate();
                              return date.isValid() ? QVariant(date) : QVariant();
                          },
                          {QULoanDueDateAttributeKey});
    entity->addDerivedKey(QULoanDaysOverdueKey,
                          [](const ManagedObject& object) -> QVariant { return loan(object).daysOverdue(); },
                          {QULoanDueDateAttributeKey});
    // These are the three stored values isReminderDue() reads; a new condition there needs its key
    // added here.
    entity->addDerivedKey(
        QULoanIsReminderDueKey, [](const ManagedObject& object) -> QVariant { return loan(object).isReminderDue(); },
        {QULoanDueDateAttributeKey, QULoanSentReminderAttributeKey, QULoanRemindBeforeDaysAttributeKey});
    entity->addDerivedKey(QULoanDescriptiveStringKey,
                          [](const ManagedObject& object) -> QVariant { return loan(object).descriptiveString(); },
                          {QULoanBorrowerRelationshipKey, borrowerName, QULoanDueDateAttributeKey});
}

// Collects the library's loans in default sort order. An entity without the loans relationship
// gives an empty list, and loans already marked deleted are left out although the relationship may
// still hold them.
QList<QULoan*> QULoan::loansForAppleScript(const ManagedObject& library)
{
    QList<QULoan*> loans;
    if (!library.entity() || !library.entity()->relationshipNamed(QULibraryLoansRelationshipKey))
        return loans;
    for (ManagedObject* object : library.toMany(QULibraryLoansRelationshipKey)) {
        if (auto* loan = dynamic_cast<QULoan*>(object); loan && !loan->isDeleted())
            loans.append(loan);
    }
    SortDescriptor::sort(loans, defaultSortDescriptors());
    return loans;
}

// The index counts in the sorted list of loansForAppleScript(): with three loans, 0 to 2 are
// valid, and anything else answers false and changes nothing. True means that the deletion was
// requested; the outcome of the save is not part of the answer.
bool QULoan::removeFromLoansForAppleScriptAtIndex(const ManagedObject& library, qsizetype index)
{
    const QList<QULoan*> loans = loansForAppleScript(library);
    if (index < 0 || index >= loans.size())
        return false;
    // Fetched before the deletion, so that nothing needs to be asked of the loan once it is gone.
    QULibraryManagedObjectContext* context = loans.at(index)->libraryManagedObjectContext();
    loans.at(index)->userRequestsDelete();
    if (context)
        context->processPendingChangesAndSave();
    return true;
}

// Compares the object ID string, not the loan's UUID. Null when no loan that is still alive
// matches.
QULoan* QULoan::valueInLoansForAppleScriptWithUniqueID(const ManagedObject& library, const QString& uniqueID)
{
    for (QULoan* loan : loansForAppleScript(library)) {
        if (loan->objectIDString() == uniqueID)
            return loan;
    }
    return nullptr;
}

void QULoan::registerDefaults()
{
    // Asked each time: the standard defaults are made anew when the
    // settings move (as tests move HOME).
    UserDefaults& defaults = UserDefaults::standard();
    // Keys that already have a registered default are skipped, so a value registered elsewhere is
    // not overwritten. Repeated calls cost little and change nothing, which is why lending and
    // event() can both call this first.
    const QVariantMap registered = defaults.registeredDefaults();
    QVariantMap missing;
    // A loan runs for 7 days unless the setting says otherwise.
    if (!registered.contains(QULoanDefaultLoanPeriodDaysPreferenceName))
        missing.insert(QULoanDefaultLoanPeriodDaysPreferenceName, 7);
    if (!registered.contains(QUSyncWithCalendarStorePreferenceName))
        missing.insert(QUSyncWithCalendarStorePreferenceName, true);
    if (!missing.isEmpty())
        defaults.registerDefaults(missing);
}

// ---- Lending ----------------------------------------------------------------

QULoan* QULoan::loanWithMedium(QUAbstractManagedObject* medium, QUAbstractManagedObject* borrower, bool withUndo)
{
    // Lends the item, or checks it in when the borrower is the item's own root shelf. The result
    // is the loan now in force; null means there is none from this call, because an argument or
    // the context is missing, the loan could not be made, or the item went home. The changes are
    // left for the caller to save.
    if (!medium || !borrower || !medium->managedObjectContext())
        return nullptr;
    registerDefaults();
    auto* current = dynamic_cast<QULoan*>(medium->toOne(QUMediaLoanRelationshipKey));
    // Lending again to the same borrower gives back the existing loan as it is: the due date is
    // not renewed and no undo step is added.
    if (current && current->borrower() == borrower)
        return current;

    ManagedObjectContext* context = medium->managedObjectContext();
    LibraryServices* document = medium->libraryDocument();
    // From here on a null undo manager stands for "no undo", whether the caller declined it or
    // there is no document; the code below tests just this pointer.
    UndoManager* undoManager = withUndo && document ? document->undoManager() : nullptr;
    // Used as the target of the undo registrations and for finding the loan by UUID later.
    const EntityDescription* loanEntity = entityNamed(*medium, QULoanEntityName);
    // The item's home. An entity without this relationship gives null, and since the borrower is
    // known not to be null, the lending branch is then taken.
    ManagedObject* rootShelf = medium->entity()->relationshipNamed(QUShelfRootShelfRelationshipKey)
        ? medium->toOne(QUShelfRootShelfRelationshipKey)
        : nullptr;

    if (borrower != rootShelf) {
        // Taken before the item moves to the new loan, so undo can bring
        // the earlier loan back rather than leave the item lent to nobody.
        const std::optional<QVariantMap> previous =
            current && undoManager ? std::optional<QVariantMap>(current->attributeDictionary()) : std::nullopt;
        auto* loan = dynamic_cast<QULoan*>(context->insertNewObject(QULoanEntityName));
        if (!loan)
            return nullptr;
        // Moves the item away from any earlier loan, whose required item is then empty. That is
        // why the earlier loan is not deleted explicitly in this branch.
        loan->setToOne(medium, QULoanMediumRelationshipKey);
        loan->setToOne(borrower, QULoanBorrowerRelationshipKey);
        // Stored before the due date is set, so the reminder period is in place once the loan has
        // a date.
        loan->setStoredValueForKey(NewLoanRemindBeforeDays, QULoanRemindBeforeDaysAttributeKey);
        loan->setLentDate(QDateTime::currentDateTime());
        const qint64 period = UserDefaults::standard().integerForKey(QULoanDefaultLoanPeriodDaysPreferenceName);
        // Counts calendar days and then takes the start of that day, so a clock change during the
        // period does not move the result: lent on 3 May for 7 days means due at the start of 10
        // May. This has to follow the link to the item, because setDueDate() may create the
        // calendar event, and event() needs the item's title for it.
        loan->setDueDate(today().addDays(period).startOfDay(loanTimeZone()));
        if (undoManager) {
            // Undo runs the later registration first: the new loan goes,
            // then the earlier one comes back.
            if (previous) {
                const QVariantMap& record = *previous;
                undoManager->registerUndo(const_cast<EntityDescription*>(loanEntity), [record, document] {
                    insertManagedObjectWithAttributeDictionary(record, document);
                });
            }
            // The UUID is kept instead of the pointer, since the loan object may no longer exist
            // when undo runs.
            const QString uuid = loan->uuidString();
            undoManager->registerUndo(const_cast<EntityDescription*>(loanEntity), [loanEntity, uuid, document] {
                deleteManagedObjectWithUUIDString(loanEntity, uuid, document);
            });
            undoManager->setActionName(LocalizedStrings::stringWithFormat(QULocalizedString("Loan Item to %@"),
                                                                          {stringValue(borrower, NameKey)}));
        }
        return loan;
    }

    // The item goes home: check-in.
    if (!current)
        return nullptr;
    // Both the name and the record have to be taken while the loan still exists, before the
    // deletion below.
    if (undoManager) {
        ManagedObject* library = QURecommendationManagedObject::libraryRootShelf(context);
        // An item whose home is some other shelf is "returned" to it by name; one whose home is
        // the library's root shelf is "checked in" under its own title.
        if (rootShelf != library)
            undoManager->setActionName(LocalizedStrings::stringWithFormat(QULocalizedString("Return Item to %@"),
                                                                          {stringValue(borrower, NameKey)}));
        else
            undoManager->setActionName(
                LocalizedStrings::stringWithFormat(QULocalizedString("Check-in %@"), {titleWithMediumType(*medium)}));
        // Holds the values, with item and borrower as UUIDs, from which undo can build the loan
        // again.
        const QVariantMap record = current->attributeDictionary();
        undoManager->registerUndo(const_cast<EntityDescription*>(loanEntity),
                                  [record, document] { insertManagedObjectWithAttributeDictionary(record, document); });
    }
    context->deleteObject(current);
    return nullptr;
}

QULoan* QULoan::insertManagedObjectWithAttributeDictionary(const QVariantMap& record, LibraryServices* document)
{
    // Rebuilds a loan from a record made by attributeDictionary(); the undo steps of
    // loanWithMedium() end up here. Without a document or a context nothing happens and the answer
    // is null.
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    if (!context)
        return nullptr;
    const EntityDescription* entity =
        context->persistentStoreCoordinator()->managedObjectModel()->entityNamed(QULoanEntityName);
    auto* loan = dynamic_cast<QULoan*>(
        QUAbstractManagedObject::insertManagedObjectWithAttributeDictionary(entity, record, document));
    // Saves at once, because an undo step has no later caller that would do so.
    context->processPendingChangesAndSave();
    return loan;
}

QList<SortDescriptor> QULoan::defaultSortDescriptors()
{
    // Due date first; loans due on the same day are ordered by borrower name regardless of case,
    // and those of one borrower by the item's creation date, in the opposite direction.
    // Index-based access depends on this order.
    static const QList<SortDescriptor> descriptors = {
        SortDescriptor(QULoanDueDateAttributeKey, true),
        SortDescriptor(QULoanBorrowerRelationshipKey + QLatin1Char('.') + NameKey, true,
                       SortDescriptor::Comparator::CaseInsensitive),
        SortDescriptor(QULoanMediumRelationshipKey + QLatin1Char('.') + QUMediaCreationDateAttributeKey, false,
                       SortDescriptor::Comparator::CaseInsensitive),
    };
    return descriptors;
}

// ---- Item and borrower ------------------------------------------------------

QUAbstractManagedObject* QULoan::medium() const
{
    return dynamic_cast<QUAbstractManagedObject*>(toOne(QULoanMediumRelationshipKey));
}

QUAbstractManagedObject* QULoan::borrower() const
{
    // The relationship is missing when the model had no library entity at the time the loan was
    // defined.
    if (!entity()->relationshipNamed(QULoanBorrowerRelationshipKey))
        return nullptr;
    return dynamic_cast<QUAbstractManagedObject*>(toOne(QULoanBorrowerRelationshipKey));
}

QString QULoan::mediumUUIDString() const
{
    const QUAbstractManagedObject* object = medium();
    return object ? object->uuidString() : QString();
}

QString QULoan::borrowerUUIDString() const
{
    const QUAbstractManagedObject* object = borrower();
    return object ? object->uuidString() : QString();
}

void QULoan::setMediumUUIDString(const QString& uuidString)
{
    // An empty string empties the relationship. As the item is required, the loan is then deleted
    // when the context next processes its pending changes. Without a context there is nowhere to
    // look the item up, and the loan stays as it was.
    QULibraryManagedObjectContext* context = libraryManagedObjectContext();
    if (!context)
        return;
    ManagedObject* object = uuidString.isEmpty()
        ? nullptr
        : context->managedObjectWithUUIDString(uuidString, entityNamed(*this, QUMediumEntityName));
    setToOne(object, QULoanMediumRelationshipKey);
}

void QULoan::setBorrowerUUIDString(const QString& uuidString)
{
    QULibraryManagedObjectContext* context = libraryManagedObjectContext();
    const RelationshipDescription* relationship = entity()->relationshipNamed(QULoanBorrowerRelationshipKey);
    if (!context || !relationship)
        return;
    // The entity to search comes from the relationship itself, so the lookup follows the model if
    // the borrower's type changes there.
    ManagedObject* object = uuidString.isEmpty()
        ? nullptr
        : context->managedObjectWithUUIDString(uuidString, relationship->destinationEntity());
    setToOne(object, QULoanBorrowerRelationshipKey);
}

QString QULoan::borrowerName() const
{
    return stringValue(borrower(), NameKey);
}

QString QULoan::borrowerEmailAddress() const
{
    return stringValue(borrower(), PreferredEmailAddressKey);
}

// ---- Due date ---------------------------------------------------------------

const QTimeZone& QULoan::loanTimeZone()
{
    // Read once and kept for the life of the process. Due dates are stored as the start of a day,
    // so a zone that changed midway could make a stored midnight fall on the neighbouring day.
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    return zone;
}

QDateTime QULoan::lentDate() const
{
    // A model without the attribute gives an invalid date, the same answer as a loan whose lent
    // date was not recorded.
    if (!hasLentDate(*this))
        return {};
    const QVariant value = valueForKey(QULoanLentDateAttributeKey);
    return VariantValues::isNil(value) ? QDateTime() : value.toDateTime();
}

void QULoan::setLentDate(const QDateTime& date)
{
    // Does nothing on a model without the attribute, so loanWithMedium() can call it without
    // checking. An invalid date is stored as nil.
    if (hasLentDate(*this))
        setStoredValueForKey(date.isValid() ? QVariant(date) : QVariant(), QULoanLentDateAttributeKey);
}

QDateTime QULoan::dueDate() const
{
    const QVariant value = valueForKey(QULoanDueDateAttributeKey);
    return VariantValues::isNil(value) ? QDateTime() : value.toDateTime();
}

// Stores the day, clears the reminder mark, refreshes the shelf outline and then updates the
// calendar event, in that order. The time of day is dropped: 14:30 on 10 May is stored as the
// start of 10 May. An invalid date clears the attribute.
void QULoan::setDueDate(const QDateTime& date)
{
    QDateTime normalised;
    QDate day;
    if (date.isValid()) {
        day = date.toTimeZone(loanTimeZone()).date();
        // startOfDay() gives the first moment that exists on that day, which is later than 00:00
        // where a clock change skips midnight.
        normalised = day.startOfDay(loanTimeZone());
    }
    const QDateTime current = dueDate();
    // Going from no date to no date is no change. If just one of the two is valid, the method
    // carries on and stores the new state.
    if (!normalised.isValid() && !current.isValid())
        return;
    // A stored date 4 seconds from the new one differs by 4,000 ms and is left alone; a difference
    // of exactly 10,000 ms counts as a change. Without this, setting the same day again would
    // clear the mark below and let a second reminder go out.
    if (normalised.isValid() && current.isValid() && qAbs(current.msecsTo(normalised)) < DueDateToleranceMilliseconds)
        return;
    setStoredValueForKey(normalised.isValid() ? QVariant(normalised) : QVariant(), QULoanDueDateAttributeKey);
    // A reminder already sent named the old date, so the new date can have one of its own.
    setStoredValueForKey(false, QULoanSentReminderAttributeKey);
    LibraryServices* services = this->services();
    if (services)
        services->reloadShelfOutline();
    // A loan whose date was cleared keeps its event: an event without a
    // start would not be a valid one.
    if (!normalised.isValid())
        return;
    // Must come after the date is stored: when the loan has no event yet, event() creates one from
    // the stored date.
    std::optional<CalendarEvent> event = this->event();
    if (!event || !services || !services->loanCalendarStore())
        return;
    // True for an event that event() has just made from the new date, which spares a second save.
    if (event->startDate.isValid() && event->startDate == normalised && event->isAllDay)
        return;
    event->startDate = normalised;
    // The end is exclusive: an all-day event on 10 May ends at the start of 11 May.
    event->endDate = day.addDays(1).startOfDay(loanTimeZone());
    event->isAllDay = true;
    Error error;
    // A failed calendar save is reported, but the loan keeps its new due date.
    if (!services->loanCalendarStore()->saveEvent(*event, &error))
        reportCalendarFailure(QULocalizedString("saving due dates"), error);
}

QString QULoan::notes() const
{
    return valueForKey(QULoanNotesAttributeKey).toString();
}

void QULoan::setNotes(const QString& notes)
{
    // A null string is stored as nil, while an empty one that is not null is stored as a value.
    setStoredValueForKey(notes.isNull() ? QVariant() : QVariant(notes), QULoanNotesAttributeKey);
    // Called after storing, so an event created here already carries the new notes and the
    // comparison below finds nothing left to write.
    std::optional<CalendarEvent> event = this->event();
    LibraryServices* services = this->services();
    if (!event || !services || !services->loanCalendarStore() || event->notes == notes)
        return;
    event->notes = notes;
    Error error;
    if (!services->loanCalendarStore()->saveEvent(*event, &error))
        reportCalendarFailure(QULocalizedString("saving notes"), error);
}

bool QULoan::sentReminder() const
{
    return valueForKey(QULoanSentReminderAttributeKey).toBool();
}

qint64 QULoan::remindBeforeDays() const
{
    // A value that is not set reads as 0, which makes the reminder due on the due date itself.
    return valueForKey(QULoanRemindBeforeDaysAttributeKey).toLongLong();
}

QDate QULoan::calendarDueDate() const
{
    // Converted to the loan zone before the day is taken, since the same moment can fall on
    // another day in the zone the stored value carries.
    const QDateTime date = dueDate();
    return date.isValid() ? date.toTimeZone(loanTimeZone()).date() : QDate();
}

qint64 QULoan::daysOverdue() const
{
    // Due on 10 May, this gives 3 on 13 May and -2 on 8 May. 0 stands both for "due today" and for
    // a loan without a due date.
    const QDate due = calendarDueDate();
    return due.isValid() ? due.daysTo(today()) : 0;
}

bool QULoan::isReminderDue() const
{
    const QDate due = calendarDueDate();
    if (sentReminder() || !due.isValid())
        return false;
    // Due on 10 May with 2 days' notice, this is true from 8 May. It stays true past the due date
    // until the reminder is marked as sent.
    return today() >= due.addDays(-remindBeforeDays());
}

QString QULoan::ordinalSuffix(int dayOfMonth)
{
    // Takes in 11, 12 and 13, which would otherwise get "st", "nd" and "rd" from their last digit.
    // Above 20 the last digit decides: 21 gives "st", 22 "nd", 30 "th".
    if (dayOfMonth >= 4 && dayOfMonth <= 20)
        return QStringLiteral("th");
    switch (dayOfMonth % 10) {
    case 1:
        return QStringLiteral("st");
    case 2:
        return QStringLiteral("nd");
    case 3:
        return QStringLiteral("rd");
    default:
        return QStringLiteral("th");
    }
}

QString QULoan::descriptiveString() const
{
    const QDate due = calendarDueDate();
    const ManagedObject* item = medium();
    const QString type = QUMedia::humanReadableNameForMediumType(stringValue(item, MediumTypeKey));
    const QString day = due.isValid() ? QLocale().toString(due, QStringLiteral("MMMM d")) : QString();
    const QStringList languages = LocalizedStrings::preferredLanguages();
    // Reduces the first preferred language to its base, so "en_GB" and "en-US" both count as "en".
    // In other languages the suffix stays empty, as English ordinals would make no sense there.
    const bool english = !languages.isEmpty()
        && languages.first().section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0) == QLatin1String("en");
    const QString suffix = english && due.isValid() ? ordinalSuffix(due.day()) : QString();
    return LocalizedStrings::stringWithFormat(
        QULocalizedString("This %@ is currently checked out by %@.\nIt is due back on %@%@."),
        {type, borrowerName(), day, suffix});
}

// ---- Calendar ---------------------------------------------------------------

LibraryServices* QULoan::services() const
{
    return libraryDocument();
}

// Passes a failed calendar action to the document for display, with a stock sentence when the
// error has no description. A loan without a document presents nothing.
void QULoan::reportCalendarFailure(const QString& action, const Error& error) const
{
    QString reason = error.localizedDescription();
    if (reason.isEmpty())
        reason = QULocalizedString("The error was not explained.");
    if (LibraryServices* services = this->services())
        services->presentLocalizedCalendarFailure(action, reason);
}

// Finds the loan's calendar event or creates it, and is not const because creating one stores its
// identifier. Nothing is returned when syncing is off, there is no store or calendar, or a new
// event would lack a due date or title.
std::optional<CalendarEvent> QULoan::event()
{
    // Makes sure the sync setting has its default before it is read; where nothing has been
    // chosen, that default is on.
    registerDefaults();
    if (!UserDefaults::standard().boolForKey(QUSyncWithCalendarStorePreferenceName))
        return std::nullopt;
    LibraryServices* services = this->services();
    CalendarStore* store = services ? services->loanCalendarStore() : nullptr;
    if (!store)
        return std::nullopt;
    // Kept for the comparison further down, which notices whether another call has stored an
    // identifier in the meantime.
    const QString uid = valueForKey(QULoanCalendarStoreUniqueIDStringAttributeKey).toString();
    if (!uid.isEmpty()) {
        Error error;
        if (std::optional<CalendarEvent> found = store->eventWithUid(uid, &error))
            return found;
        // A store that cannot be read now says nothing about the event:
        // making another would leave two events for one loan.
        if (error.code() != CalendarStore::NoSuchEventError)
            return std::nullopt;
    }
    const QString title = stringValue(medium(), MediumTitleKey);
    const QDate due = calendarDueDate();
    // Applies to new events only: an existing one was returned above, even if the loan has since
    // lost its date.
    if (!due.isValid() || title.isEmpty())
        return std::nullopt;
    // Asking for the calendar may create it, and with it events for the loans, so the stored
    // identifier has to be read again afterwards.
    const std::optional<Calendar> calendar = services->loanCalendar();
    if (!calendar)
        return std::nullopt;
    // A calendar made just now asks every loan for its event, this one
    // included: a second event would be left over.
    if (const QString made = valueForKey(QULoanCalendarStoreUniqueIDStringAttributeKey).toString();
        !made.isEmpty() && made != uid)
        return store->eventWithUid(made);
    CalendarEvent event;
    event.calendarUid = calendar->uid;
    event.startDate = dueDate();
    event.endDate = due.addDays(1).startOfDay(loanTimeZone());
    event.isAllDay = true;
    event.title = title;
    event.notes = notes();
    Error error;
    if (!store->saveEvent(event, &error))
        reportCalendarFailure(QULocalizedString("saving events"), error);
    // Decided by the identifier and not by the result of the save: once the store has given the
    // event one, it is remembered, so the next call finds this event instead of making another.
    if (!event.uid.isEmpty())
        setStoredValueForKey(event.uid, QULoanCalendarStoreUniqueIDStringAttributeKey);
    // Returned even after a failed save. Its date and notes match the loan's, so setDueDate() and
    // setNotes() see no difference and do not try, and report, a second time.
    return event;
}

// ---- iCalendar text and reminder mail ----------------------------------------

QString QULoan::fullUserName()
{
    QString name;
    // Tries the full name in the account entry, then the login name, then the USER variable. The
    // first field of the account entry ends at a comma, so "Full Name,Room 5" gives "Full Name".
    if (const passwd* entry = getpwuid(getuid())) {
        if (entry->pw_gecos)
            name = QString::fromLocal8Bit(entry->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
        if (name.isEmpty() && entry->pw_name)
            name = QString::fromLocal8Bit(entry->pw_name);
    }
    if (name.isEmpty())
        name = qEnvironmentVariable("USER");
    return name;
}

QByteArray QULoan::iCalendarText(bool withOrganizer) const
{
    using namespace ICalendarText;
    // Builds the calendar text that the reminder mail attaches. Free text goes through
    // escapedText() and names inside a parameter through parameterValue(), because iCalendar has
    // different quoting rules for the two places.
    const QString user = fullUserName();
    const QDate due = calendarDueDate();
    const QString title = stringValue(medium(), MediumTitleKey);
    QStringList lines = {
        QStringLiteral("BEGIN:VCALENDAR"),
        QStringLiteral("VERSION:2.0"),
        QStringLiteral("METHOD:PUBLISH"),
        QStringLiteral("X-WR-CALNAME:")
            + escapedText(LocalizedStrings::stringWithFormat(QStringLiteral("%@'s Library"), {user})),
        QStringLiteral("PRODID:-//Brightkettle//Quindle Library 1.0//EN"),
        QStringLiteral("X-WR-CALDESC:") + escapedText(QStringLiteral("Loans from the Quindle Library of ") + user),
        QStringLiteral("CALSCALE:GREGORIAN"),
        QStringLiteral("BEGIN:VEVENT"),
    };
    // Written as a date without a time, so the recipient's time zone cannot move it to another
    // day. A loan without a due date has no such line.
    if (due.isValid())
        lines.append(QStringLiteral("DTSTART;VALUE=DATE:") + due.toString(QStringLiteral("yyyyMMdd")));
    lines.append(QStringLiteral("SUMMARY:") + escapedText(title));
    // The identifier is the item's UUID, not the loan's, so a later loan of the same item is sent
    // under the same one.
    lines.append(QStringLiteral("UID:") + escapedText(mediumUUIDString()));
    if (!notes().isEmpty())
        lines.append(QStringLiteral("DESCRIPTION:") + escapedText(notes()));
    lines.append(QStringLiteral("ATTENDEE;CN=") + parameterValue(borrowerName()) + QLatin1Char(':')
                 + mailtoAddress(borrowerEmailAddress()));
    // The trailing Z declares UTC, which is why the UTC clock is read. T and Z are quoted in the
    // pattern so that they are written as plain letters.
    lines.append(QStringLiteral("DTSTAMP:")
                 + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
    lines.append(QStringLiteral("SEQUENCE:1"));
    if (withOrganizer) {
        lines.append(QStringLiteral("ORGANIZER;CN=") + parameterValue(user) + QLatin1Char(':')
                     + mailtoAddress(QUFriend::yourPrimaryEmailAddress(libraryDocument())));
    }
    lines.append(QStringLiteral("END:VEVENT"));
    lines.append(QStringLiteral("END:VCALENDAR"));
    return contentLines(lines);
}

void QULoan::sendReminder(const ReminderCompletion& completion)
{
    // Composes the mail, writes the calendar attachment and hands both to the mail composer. The
    // loan is marked as reminded in the callback, after the composer has reported success.
    const QString title = stringValue(medium(), MediumTitleKey);
    const QDate due = calendarDueDate();
    MailMessage message;
    message.subject = LocalizedStrings::stringWithFormat(QULocalizedString("Quindle Library Reminder: %@"), {title});
    message.body = LocalizedStrings::stringWithFormat(
        QULocalizedString("This is a reminder from %@'s Quindle Library: You have borrowed the %@ \"%@\", which is "
                          "due to be returned on %@.\n\nClick on this attachment to update your current loans in "
                          "iCal:\n"),
        {fullUserName(), QUMedia::humanReadableNameForMediumType(stringValue(medium(), MediumTypeKey)), title,
         due.isValid() ? QLocale().toString(due, QStringLiteral("dddd, MMMM d")) : QString()});
    message.to = {{borrowerName(), borrowerEmailAddress()}};

    // Shared by the early exit and the callback. It captures the completion by value, because the
    // callback may run after this method has returned; an empty completion is skipped.
    auto fail = [completion](const Error& error) {
        qCWarning(lcModel).noquote() << QStringLiteral("Mail delivery failed: %1").arg(error.localizedDescription());
        if (completion)
            completion(false, error);
    };
    // A folder of our own: nobody else can put a file in our attachment's
    // place. The mail program gets a copy, so the folder can go at once.
    QTemporaryDir folder(RunFolder::filePath(QStringLiteral("reminder-XXXXXX")));
    const QString path = folder.filePath(QULoanReminderAttachmentFileName);
    // QSaveFile puts the file in place on commit, so the attachment is either complete or not
    // there at all.
    QSaveFile file(path);
    // The checks run from left to right and stop at the first failure, so nothing is written to a
    // file that did not open and nothing is committed after a failed write.
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(iCalendarText(true)) < 0
        || !file.commit()) {
        fail(Error::make(MailComposer::ErrorDomain, MailComposer::MissingAttachmentError,
                         QULocalizedString("The reminder's calendar could not be written.")));
        return;
    }
    message.attachmentPaths = {path};

    const MailComposer& composer = LibraryServices::mailComposerOf(libraryDocument());
    // The context may be destroyed while the mail is being handed over; the pointer then turns
    // null and the callback skips the marking.
    QPointer<QULibraryManagedObjectContext> context = libraryManagedObjectContext();
    // Without a context the application object serves as receiver, so the completion can still be
    // called.
    QObject* receiver = context ? static_cast<QObject*>(context.data()) : QCoreApplication::instance();
    // The callback works from these copies and looks the loan up again by UUID, as the loan object
    // may be gone by then.
    const QString uuid = uuidString();
    const QDateTime remindedDueDate = dueDate();
    const EntityDescription* loanEntity = entity();
    composer.composeAsync(message, receiver, [=](bool handedOver, const Error& error) {
        if (!handedOver) {
            fail(error);
            return;
        }
        // Marked only now, and only for the due date the mail named.
        if (context) {
            auto* loan = dynamic_cast<QULoan*>(context->managedObjectWithUUIDString(uuid, loanEntity));
            // If the due date was changed in the meantime, setDueDate() has cleared the mark, and
            // it stays cleared so that the new date gets its own reminder.
            if (loan && !loan->isDeleted() && loan->dueDate() == remindedDueDate) {
                loan->setStoredValueForKey(true, QULoanSentReminderAttributeKey);
                context->processPendingChangesAndSave();
            }
        }
        // Reports success even if the loan has gone or its date has changed, because the mail
        // itself was handed over.
        if (completion)
            completion(true, Error());
    });
}

// ---- Undo and records ---------------------------------------------------------

bool QULoan::setValueForKeyWithUndo(const QVariant& value, const QString& key, bool withUndo)
{
    // The base class makes the change; if it refuses, no undo name is set.
    if (!QUAbstractManagedObject::setValueForKeyWithUndo(value, key, withUndo))
        return false;
    LibraryServices* document = libraryDocument();
    if (withUndo && document && document->undoManager()) {
        // The name is looked up as seen from the item, with the loan relationship in front of the
        // key.
        const QString name =
            QUMediumKeyPathHolder::humanReadableNameForKey(QUMediaLoanRelationshipKey + QLatin1Char('.') + key);
        document->undoManager()->setActionName(LocalizedStrings::stringWithFormat(
            QULocalizedString("Loan %@ Change"), {BKExtensions::capitalizedString(name)}));
    }
    return true;
}

QVariantMap QULoan::attributeDictionary() const
{
    // Adds the loan's own values to the base record. Item and borrower go in as UUID strings,
    // whose custom setters look the objects up again when the loan is rebuilt, so the record holds
    // no pointers. A new attribute that should survive undo has to be listed here.
    QVariantMap record = QUAbstractManagedObject::attributeDictionary();
    QStringList keys = {QULoanAdditionalCalendarInfoAttributeKey, QULoanDueDateAttributeKey,
                        QULoanNotesAttributeKey,                  QULoanRemindBeforeDaysAttributeKey,
                        QULoanSentReminderAttributeKey,           QULoanBorrowerUUIDStringKey,
                        QULoanMediumUUIDStringKey};
    // A loan brought back by undo keeps the day it went out.
    if (hasLentDate(*this))
        keys.append(QULoanLentDateAttributeKey);
    addToAttributeDictionary(record, keys, {});
    return record;
}
