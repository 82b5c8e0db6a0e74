/*
 * Turns a cell as SQLite stored it into the Qt value of the attribute it belongs to. The
 * attribute's type picks the conversion: expected storage classes are converted here directly, and
 * for the number types the rest go through the attribute's own coerce. Dates pass through
 * storedCellDateMilliseconds, so the two functions agree on which cells are nil.
 */
#include "StoredCell.h"

#include "AttributeDescription.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QVariantList>

#include <climits>
#include <cmath>

std::optional<qint64> storedCellDateMilliseconds(const StoredCell& cell)
{
    if (cell.kind != StoredCell::Integer && cell.kind != StoredCell::Real)
        return std::nullopt;
    const double seconds = cell.kind == StoredCell::Integer ? double(cell.integer) : cell.real;
    // NaN and the infinities have no date. The bound keeps the product below in range: 1e13
    // seconds are 1e16 milliseconds, far inside qint64.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e13)
        return std::nullopt;
    // Rounded, not cut: 1.0006 seconds become 1001 milliseconds.
    return qint64(std::llround(seconds * 1000.0));
}

QVariant storedCellValue(const AttributeDescription* attribute, const StoredCell& cell)
{
    if (cell.kind == StoredCell::Null)
        return {};
    const auto text = [&] { return QString::fromUtf8(cell.data, cell.size); };
    // What coerce is given: a number as stored, a text as text, and an invalid variant for a blob.
    const auto number = [&]() -> QVariant {
        if (cell.kind == StoredCell::Integer)
            return qlonglong(cell.integer);
        if (cell.kind == StoredCell::Real)
            return cell.real;
        return cell.kind == StoredCell::Text ? QVariant(text()) : QVariant();
    };
    using T = AttributeDescription::Type;
    switch (attribute->type()) {
    case T::Integer16:
    case T::Integer32:
        // The range check comes before the cast to int, so 2147483648 goes to coerce instead of
        // wrapping. Integer16 values take the coerce path too, even small ones.
        if (cell.kind == StoredCell::Integer && cell.integer >= INT_MIN && cell.integer <= INT_MAX
            && attribute->type() == T::Integer32)
            return int(cell.integer);
        return attribute->coerce(number());
    case T::Integer64:
        if (cell.kind == StoredCell::Integer)
            return qlonglong(cell.integer);
        return attribute->coerce(number());
    case T::Boolean:
        if (cell.kind == StoredCell::Integer)
            return cell.integer != 0;
        return attribute->coerce(number());
    case T::Decimal:
    case T::Double:
        if (cell.kind == StoredCell::Integer)
            return double(cell.integer);
        if (cell.kind == StoredCell::Real)
            return cell.real;
        return attribute->coerce(number());
    case T::Float:
        if (cell.kind == StoredCell::Integer)
            return float(cell.integer);
        if (cell.kind == StoredCell::Real)
            return float(cell.real);
        return attribute->coerce(number());
    case T::String:
        if (cell.kind == StoredCell::Text)
            return text();
        if (cell.kind == StoredCell::Integer)
            return QString::number(cell.integer);
        // Seventeen significant digits are enough to tell any two doubles apart.
        if (cell.kind == StoredCell::Real)
            return QString::number(cell.real, 'g', 17);
        return {};
    case T::Date: {
        const std::optional<qint64> milliseconds = storedCellDateMilliseconds(cell);
        if (!milliseconds)
            return {};
        return QDateTime::fromMSecsSinceEpoch(*milliseconds, Qt::UTC);
    }
    case T::Binary:
        // With a null pointer and size 0 the literal gives an empty byte array, where the pointer
        // itself would give a null one.
        if (cell.kind == StoredCell::Blob || cell.kind == StoredCell::Text)
            return QByteArray(cell.data ? cell.data : "", cell.size);
        return {};
    case T::Vector4: {
        if (cell.kind != StoredCell::Text)
            return {};
        QVariantList numbers;
        // "1 0 0.5" gives three numbers; repeated spaces add none, and a part that is not a number
        // counts as 0.
        for (const QString& part : text().split(u' ', Qt::SkipEmptyParts))
            numbers.append(part.toDouble());
        return attribute->coerce(numbers);
    }
    }
    return {};
}
