/*
 * Picks the loans that name this shelf's root shelf as borrower and colours the count by comparing
 * due days with today.
 */
#include "QUBorrowedItemsShelfManagedObject.h"

#include "ArrayController.h"
#include "EntityDescription.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "QUMedia.h"
#include "QURootShelfManagedObject.h"

#include <QDate>
#include <QDateTime>

QString QUBorrowedItemsShelfManagedObject::name() const
{
    return LocalizedStrings::localizedString(QStringLiteral("Borrowed Items"), QStringLiteral("Borrowed Items"));
}

QColor QUBorrowedItemsShelfManagedObject::itemCountForDisplayBackgroundColor()
{
    return isAnyItemOverdue(media()) ? QColor(Qt::red) : QColor(Qt::yellow);
}

bool QUBorrowedItemsShelfManagedObject::isAnyItemOverdue(const QSet<ManagedObject*>& media)
{
    // Whole days are compared, so an item due on the 9th is still in time on the 9th and overdue
    // from the 10th.
    const QDate today = QDate::currentDate();
    for (const ManagedObject* item : media) {
        const QVariant due = item->valueForKeyPath(QStringLiteral("loan.calendarDueDate"));
        QDate day;
        // A date with a time is moved to local time before its day is taken, as the local day can
        // differ from the stored one. A value of another type, null included, leaves the day
        // invalid and the item is passed over.
        if (due.metaType().id() == QMetaType::QDateTime)
            day = due.toDateTime().toLocalTime().date();
        else if (due.metaType().id() == QMetaType::QDate)
            day = due.toDate();
        if (day.isValid() && today.toJulianDay() > day.toJulianDay())
            return true;
    }
    return false;
}

std::unique_ptr<ArrayController> QUBorrowedItemsShelfManagedObject::makeMediaArrayController()
{
    // Without loans in the model nothing is borrowed.
    const EntityDescription* medium = entity()->model()->entityNamed(QUMediumEntityName);
    // The predicate below walks through "loan", so it is built only for a model that has that
    // relationship.
    if (!medium || !medium->relationshipNamed(QStringLiteral("loan")))
        return makeFetchedController(QUMediumEntityName, Predicate::falsePredicate());
    return makeFetchedController(
        QUMediumEntityName,
        Predicate::comparison(Expression::keyPath(QStringLiteral("loan.borrower")),
                              Expression::constant(KeyValueCoding::variantForObject(rootShelf())),
                              Predicate::Operator::EqualTo));
}
