#include "UUIDStringMap.h"

namespace {

// The places of the hyphens in "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
constexpr qsizetype UUIDLength = 36;
bool isHyphenPlace(qsizetype i)
{
    return i == 8 || i == 13 || i == 18 || i == 23;
}

}  // namespace

std::optional<UUIDStringMap::Packed> UUIDStringMap::packed(const QString& uuidString)
{
    if (uuidString.size() != UUIDLength)
        return std::nullopt;
    Packed key;
    int digits = 0;
    for (qsizetype i = 0; i < UUIDLength; ++i) {
        const char16_t unit = uuidString.at(i).unicode();
        if (isHyphenPlace(i)) {
            if (unit != u'-')
                return std::nullopt;
            continue;
        }
        quint64 nibble = 0;
        if (unit >= u'0' && unit <= u'9')
            nibble = unit - u'0';
        else if (unit >= u'A' && unit <= u'F')
            nibble = unit - u'A' + 10;
        else
            return std::nullopt;  // lower case included: another key
        quint64& half = digits < 16 ? key.high : key.low;
        half = (half << 4) | nibble;
        ++digits;
    }
    return key;
}

QUAbstractManagedObject* UUIDStringMap::value(const QString& uuidString) const
{
    if (const std::optional<Packed> key = packed(uuidString))
        return packed_.value(*key);
    return others_.value(uuidString);
}

void UUIDStringMap::insert(const QString& uuidString, QUAbstractManagedObject* object)
{
    if (const std::optional<Packed> key = packed(uuidString))
        packed_.insert(*key, object);
    else
        others_.insert(uuidString, object);
}

void UUIDStringMap::removeIfMapsTo(const QString& uuidString, const QUAbstractManagedObject* object)
{
    if (const std::optional<Packed> key = packed(uuidString)) {
        if (auto it = packed_.find(*key); it != packed_.end() && it.value() == object)
            packed_.erase(it);
        return;
    }
    if (auto it = others_.find(uuidString); it != others_.end() && it.value() == object)
        others_.erase(it);
}

void UUIDStringMap::clear()
{
    packed_.clear();
    others_.clear();
}
