// Property lists from outside (settings files, shared libraries, metadata
// files), in either form. Whatever reads must write again: the binary form
// reads back as the same value, and the XML form we write reads back with
// the same dates. Only a date the binary form cannot hold (XML keeps dates
// of any year) keeps a value from being written as binary.

#include "FuzzSupport.h"
#include "PropertyList.h"

#include <QDateTime>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// Equal values, a NaN being equal to itself. (The binary writer's byte
// order of objects depends on where they lie in memory, so bytes are no
// measure.)
bool sameValue(const QVariant& a, const QVariant& b)
{
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it) {
            if (!sameValue(it.value(), y.value(it.key())))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!sameValue(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    case QMetaType::Double:
        return (std::isnan(a.toDouble()) && std::isnan(b.toDouble())) || a.toDouble() == b.toDouble();
    default:
        return a == b;
    }
}

// The value's dates in order, rounded down to the second as XML keeps them.
void collectDates(const QVariant& value, QList<QDateTime>* dates)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
        for (const QVariant& item : value.toMap())
            collectDates(item, dates);
        break;
    case QMetaType::QVariantList:
        for (const QVariant& item : value.toList())
            collectDates(item, dates);
        break;
    case QMetaType::QDateTime: {
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch();
        dates->append(QDateTime::fromMSecsSinceEpoch(ms - (ms % 1000 + 1000) % 1000, Qt::UTC));
        break;
    }
    default:
        break;
    }
}

bool holdsDateBinaryCannotHold(const QList<QDateTime>& dates)
{
    const QDateTime earliest = QDateTime(QDate(1932, 12, 13), QTime(20, 45, 52), Qt::UTC);
    const QDateTime latest = QDateTime(QDate(2069, 1, 19), QTime(3, 14, 7), Qt::UTC);
    for (const QDateTime& when : dates) {
        if (when < earliest || when > latest)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Error error;
    PropertyList::Format format = PropertyList::Format::Xml;
    const std::optional<QVariant> value = PropertyList::read(bytes, &error, &format);
    if (!value) {
        FUZZ_REQUIRE(!error.isNull());
        return 0;
    }
    QList<QDateTime> dates;
    collectDates(*value, &dates);
    const bool binaryHoldsDates = !holdsDateBinaryCannotHold(dates);
    FUZZ_REQUIRE(PropertyList::isValidPropertyList(*value) == binaryHoldsDates);

    if (binaryHoldsDates) {
        const std::optional<QByteArray> binary = PropertyList::writeBinary(*value, &error);
        FUZZ_REQUIRE(binary.has_value());
        const std::optional<QVariant> again = PropertyList::read(*binary, &error);
        FUZZ_REQUIRE(again.has_value());
        FUZZ_REQUIRE(sameValue(*again, *value));
    }

    if (const std::optional<QByteArray> xml = PropertyList::writeXml(*value, &error)) {
        const std::optional<QVariant> again = PropertyList::read(*xml, &error);
        FUZZ_REQUIRE(again.has_value());
        QList<QDateTime> datesAgain;
        collectDates(*again, &datesAgain);
        FUZZ_REQUIRE(datesAgain == dates);
    }
    return 0;
}
