/*
 * Describes one attribute of a stored object and converts arbitrary variants to the attribute's
 * type. The setters record options, and the default value and range bounds pass through the same
 * conversion as later values, so they are held in the attribute's own type. Conversion and
 * validation are layered: coerce decides whether a value can take the type, and validatedValue
 * adds the range check and a reason worded for people. An absent value passes through both as an
 * empty variant without an error.
 */
#include "AttributeDescription.h"

#include "SafeText.h"
#include "VariantValues.h"

#include <QDateTime>
#include <QVariantList>

#include <cmath>
#include <limits>

AttributeDescription::AttributeDescription(QString name, Type type) : name_(std::move(name)), type_(type) { }

// Like the other setters, returns the object itself so that calls can be chained.
AttributeDescription& AttributeDescription::setOptional(bool optional)
{
    optional_ = optional;
    return *this;
}

AttributeDescription& AttributeDescription::setTransient(bool transient)
{
    transient_ = transient;
    return *this;
}

AttributeDescription& AttributeDescription::setIndexed(bool indexed)
{
    indexed_ = indexed;
    return *this;
}

AttributeDescription& AttributeDescription::setStoredSeparately(bool separate)
{
    separate_ = separate;
    return *this;
}

// Conversion depends on the type given to the constructor. No failure is reported: a value that
// does not fit leaves the default empty.
AttributeDescription& AttributeDescription::setDefaultValue(const QVariant& value)
{
    defaultValue_ = coerce(value);
    return *this;
}

// A nil bound leaves that side open, and so does one that cannot be converted to the attribute's
// type.
AttributeDescription& AttributeDescription::setValueRange(const QVariant& minimum, const QVariant& maximum)
{
    minimum_ = coerce(minimum);
    maximum_ = coerce(maximum);
    return *this;
}

AttributeDescription& AttributeDescription::setUserInfo(const QVariantMap& userInfo)
{
    userInfo_ = userInfo;
    return *this;
}

namespace {

// Converts to a whole number within the inclusive range given. Fractions are rounded to the
// nearest, halves away from zero: 2.5 becomes 3 and -2.5 becomes -3. The flag wide selects a
// 64-bit result instead of an int, so 16-bit attributes are also held as int. On failure ok is set
// to false; on success it is left alone, so the caller has to set it first.
QVariant integerValue(const QVariant& value, qint64 minimum, qint64 maximum, bool wide, bool* ok)
{
    bool converted = false;
    qint64 number = 0;
    const int id = value.metaType().id();
    if (id == QMetaType::Double || id == QMetaType::Float) {
        const double d = value.toDouble();
        // The range is tested before rounding, so 32767.4 is refused for a 16-bit attribute rather
        // than rounded down to fit. NaN and infinity fail here too.
        converted = std::isfinite(d) && d >= double(minimum) && d <= double(maximum);
        number = converted ? qint64(std::llround(d)) : 0;
    } else if (id == QMetaType::Bool) {
        number = value.toBool() ? 1 : 0;
        converted = true;
    } else {
        number = value.toLongLong(&converted);
        // Text that is not a plain integer gets a second try as a decimal number, so "12.6"
        // becomes 13.
        if (!converted && id == QMetaType::QString) {
            const double d = value.toString().trimmed().toDouble(&converted);
            converted = converted && std::isfinite(d) && d >= double(minimum) && d <= double(maximum);
            number = converted ? qint64(std::llround(d)) : 0;
        }
    }
    if (!converted || number < minimum || number > maximum) {
        *ok = false;
        return {};
    }
    return wide ? QVariant(qlonglong(number)) : QVariant(int(number));
}

}  // namespace

// Returns the value in the attribute's type, or an empty variant. Empty alone does not mean
// failure, since a nil input also gives it with ok set to true; callers who must tell the two
// apart pass ok.
QVariant AttributeDescription::coerce(const QVariant& value, bool* ok) const
{
    bool localOk = true;
    // A local flag stands in for a null ok, so the branches below can write without testing.
    bool* success = ok ? ok : &localOk;
    *success = true;
    if (VariantValues::isNil(value))
        return {};
    const int id = value.metaType().id();
    switch (type_) {
    case Type::Integer16:
        return integerValue(value, std::numeric_limits<qint16>::min(), std::numeric_limits<qint16>::max(), false,
                            success);
    case Type::Integer32:
        return integerValue(value, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), false,
                            success);
    case Type::Integer64:
        return integerValue(value, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), true,
                            success);
    case Type::Decimal:
    case Type::Double:
    case Type::Float: {
        bool converted = false;
        // Text is trimmed before parsing, so " 1.5 " is accepted. Decimal shares the double
        // representation.
        const double d =
            id == QMetaType::QString ? value.toString().trimmed().toDouble(&converted) : value.toDouble(&converted);
        if (!converted) {
            *success = false;
            return {};
        }
        return type_ == Type::Float ? QVariant(float(d)) : QVariant(d);
    }
    case Type::String:
        // Every text on its way into a stored attribute passes here, however
        // it came (typed, pasted, imported, scripted): control characters
        // that only break the files the text is later written to stay out.
        if (id == QMetaType::QString)
            return SafeText::withoutControlCharacters(value.toString());
        // Byte arrays, lists and maps are refused outright, before asking Qt, which would turn
        // bytes into text. Numbers and other simple values are accepted as their text form, such
        // as 42 as "42".
        if (id == QMetaType::QByteArray || id == QMetaType::QVariantList || id == QMetaType::QVariantMap
            || !value.canConvert<QString>()) {
            *success = false;
            return {};
        }
        return SafeText::withoutControlCharacters(value.toString());
    case Type::Boolean:
        if (id == QMetaType::Bool)
            return value;
        if (id == QMetaType::QString) {
            // Only these words count, in any case and with outer spaces ignored. Other text is an
            // error rather than false.
            const QString text = value.toString().trimmed().toLower();
            if (text == u"true" || text == u"yes" || text == u"1")
                return true;
            if (text == u"false" || text == u"no" || text == u"0")
                return false;
            *success = false;
            return {};
        }
        if (value.canConvert<qlonglong>())
            return value.toLongLong() != 0;
        *success = false;
        return {};
    case Type::Date:
        if (id == QMetaType::QDateTime) {
            const QDateTime dt = value.toDateTime();
            if (!dt.isValid()) {
                *success = false;
                return {};
            }
            // Held in UTC; the instant stays the same.
            return dt.toUTC();
        }
        if (id == QMetaType::QDate) {
            const QDate date = value.toDate();
            // A bare day becomes midnight UTC, not local midnight, so the result does not depend
            // on the machine's time zone.
            return date.isValid() ? QVariant(date.startOfDay(Qt::UTC)) : QVariant();
        }
        *success = false;
        return {};
    case Type::Binary:
        if (id == QMetaType::QByteArray)
            return value;
        *success = false;
        return {};
    case Type::Vector4: {
        // A value that is not a list converts to an empty one and fails the size test.
        const QVariantList list = value.toList();
        if (list.size() != 4) {
            *success = false;
            return {};
        }
        QVariantList numbers;
        for (const QVariant& element : list) {
            bool converted = false;
            const double d = element.toDouble(&converted);
            if (!converted) {
                *success = false;
                return {};
            }
            // Each element is stored as a double whatever it came as, so an accepted vector has a
            // uniform element type.
            numbers.append(d);
        }
        return numbers;
    }
    }
    *success = false;
    return {};
}

// Returns the converted value, which the caller should use in place of the input, or nullopt when
// refused. The reason may be null and is written only on refusal. Optionality is not looked at
// here: a nil value is accepted either way.
std::optional<QVariant> AttributeDescription::validatedValue(const QVariant& value, QString* reason) const
{
    bool ok = false;
    const QVariant coerced = coerce(value, &ok);
    const auto refuse = [reason](const QString& why) -> std::optional<QVariant> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    if (!ok) {
        // A whole number too large for its type is a number out of range,
        // not something other than a number.
        const bool integer = type_ == Type::Integer16 || type_ == Type::Integer32;
        // Retrying as 64-bit separates the two cases: 40000 for a 16-bit attribute converts and
        // reports "must be from -32768 to 32767", while "abc" does not and reports "must be a
        // whole number".
        if (integer && AttributeDescription(name_, Type::Integer64).coerce(value).isValid()) {
            const bool narrow = type_ == Type::Integer16;
            return refuse(QStringLiteral("must be from %1 to %2")
                              .arg(narrow ? qlonglong(std::numeric_limits<qint16>::min())
                                          : qlonglong(std::numeric_limits<qint32>::min()))
                              .arg(narrow ? qlonglong(std::numeric_limits<qint16>::max())
                                          : qlonglong(std::numeric_limits<qint32>::max())));
        }
        return refuse(QStringLiteral("must be %1").arg(typeDescription(type_)));
    }
    if (VariantValues::isNil(coerced) || (VariantValues::isNil(minimum_) && VariantValues::isNil(maximum_)))
        return coerced;
    // Both bounds are inclusive and compared as doubles: with a range of 0 to 1, 1 passes and 1.5
    // is refused.
    const double number = coerced.toDouble();
    const bool below = !VariantValues::isNil(minimum_) && number < minimum_.toDouble();
    const bool above = !VariantValues::isNil(maximum_) && number > maximum_.toDouble();
    if (below || above) {
        // A missing bound cannot be the one violated, so the message names only the bound that
        // exists, or both when both are set.
        if (VariantValues::isNil(maximum_))
            return refuse(QStringLiteral("must be at least %1").arg(minimum_.toString()));
        if (VariantValues::isNil(minimum_))
            return refuse(QStringLiteral("must be at most %1").arg(maximum_.toString()));
        return refuse(QStringLiteral("must be from %1 to %2").arg(minimum_.toString(), maximum_.toString()));
    }
    return coerced;
}

// The phrases complete the sentence "must be ..." in validatedValue, hence the articles and lower
// case. Types that differ only in width or precision share one.
QString AttributeDescription::typeDescription(Type type)
{
    switch (type) {
    case Type::Integer16:
    case Type::Integer32:
    case Type::Integer64:
        return QStringLiteral("a whole number");
    case Type::Decimal:
    case Type::Double:
    case Type::Float:
        return QStringLiteral("a number");
    case Type::String:
        return QStringLiteral("text");
    case Type::Boolean:
        return QStringLiteral("true or false");
    case Type::Date:
        return QStringLiteral("a date");
    case Type::Binary:
        return QStringLiteral("data");
    case Type::Vector4:
        return QStringLiteral("four numbers");
    }
    return {};
}

// Unlike typeDescription, gives each type a distinct name. A value outside the enumeration yields
// a null string.
QString AttributeDescription::typeName(Type type)
{
    switch (type) {
    case Type::Integer16:
        return QStringLiteral("int16");
    case Type::Integer32:
        return QStringLiteral("int32");
    case Type::Integer64:
        return QStringLiteral("int64");
    case Type::Decimal:
        return QStringLiteral("decimal");
    case Type::Double:
        return QStringLiteral("double");
    case Type::Float:
        return QStringLiteral("float");
    case Type::String:
        return QStringLiteral("string");
    case Type::Boolean:
        return QStringLiteral("boolean");
    case Type::Date:
        return QStringLiteral("date");
    case Type::Binary:
        return QStringLiteral("binary");
    case Type::Vector4:
        return QStringLiteral("vector4");
    }
    return {};
}
