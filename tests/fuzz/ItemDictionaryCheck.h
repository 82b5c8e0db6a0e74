#pragma once

// What every item dictionary the catalogue code hands on must hold,
// checked by the entry points that decode catalogue replies.

#include "QUAmazonItemDictionaryKeys.h"

#include <QDateTime>
#include <QVariant>
#include <QVariantMap>

#include <cmath>

namespace fuzzsupport {

// A scalar of the kinds the dictionary promises: text, a whole number, a
// finite real number, a valid date.
inline bool isItemScalar(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::LongLong:
        return true;
    case QMetaType::Double:
        return std::isfinite(value.toDouble());
    case QMetaType::QDateTime:
        return value.toDateTime().isValid();
    default:
        return false;
    }
}

// The keys every item has, and values that are scalars or, for the review
// lists, lists of records of scalars.
inline bool isSoundItemDictionary(const QVariantMap& item)
{
    if (item.value(QUAmazonItemDictionaryKeys::CountryCodeKey).toString().isEmpty()
        || item.value(QUAmazonItemDictionaryKeys::TypeKey).toString().isEmpty())
        return false;
    for (const QVariant& value : item) {
        if (value.typeId() != QMetaType::QVariantList) {
            if (!isItemScalar(value))
                return false;
            continue;
        }
        for (const QVariant& record : value.toList()) {
            if (record.typeId() != QMetaType::QVariantMap)
                return false;
            for (const QVariant& field : record.toMap()) {
                if (!isItemScalar(field))
                    return false;
            }
        }
    }
    return true;
}

}  // namespace fuzzsupport
