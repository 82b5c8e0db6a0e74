/*
 * Gives the default conversion of constants that the translator binds for direct comparison with a
 * column.
 */
#include "PredicateSqlResolver.h"

#include "ValueComparison.h"

#include <QDateTime>

QVariant PredicateSqlResolver::bindValue(ValueKind kind, const QVariant& value) const
{
    if (ValueComparison::kindOf(value) == ValueComparison::Kind::Date) {
        // A bare date counts from midnight UTC, so 1970-01-02 binds as 86400.0.
        const QDateTime date =
            value.metaType().id() == QMetaType::QDate ? value.toDate().startOfDay(Qt::UTC) : value.toDateTime();
        return double(date.toMSecsSinceEpoch()) / 1000.0;
    }
    // A bool turns into an integer whatever the column's kind; a number meant for a Boolean column
    // passes unchanged.
    if (kind == ValueKind::Boolean || value.metaType().id() == QMetaType::Bool) {
        if (value.metaType().id() == QMetaType::Bool)
            return qint64(value.toBool() ? 1 : 0);
    }
    return value;
}
