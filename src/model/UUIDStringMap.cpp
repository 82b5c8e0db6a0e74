#include "UUIDStringMap.h"

#include <array>

namespace {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX": its length, the places of its
// hyphens, and the value of each unit that may stand for a digit (upper-case
// hexadecimal only; any other unit has 0xFF).
constexpr qsizetype UUIDLength = 36;
constexpr std::array<qsizetype, 4> HyphenPlaces{8, 13, 18, 23};
constexpr std::array<quint8, 128> DigitValues = [] {
    std::array<quint8, 128> values{};
    values.fill(0xFF);
    for (int digit = 0; digit < 10; ++digit)
        values[size_t('0' + digit)] = quint8(digit);
    for (int letter = 0; letter < 6; ++letter)
        values[size_t('A' + letter)] = quint8(10 + letter);
    return values;
}();

}  // namespace

std::optional<UUIDStringMap::Packed> UUIDStringMap::packed(const QString& uuidString)
{
    // A library's items are all mapped the first time the map is used: no
    // branch on a unit's value, and one test of all of them at the end.
    if (uuidString.size() != UUIDLength)
        return std::nullopt;
    const char16_t* units = reinterpret_cast<const char16_t*>(uuidString.constData());
    unsigned invalid = 0;
    for (const qsizetype place : HyphenPlaces)
        invalid |= unsigned(units[place] ^ u'-');
    Packed key;
    qsizetype place = 0;
    for (int digit = 0; digit < 32; ++digit, ++place) {
        if (place == 8 || place == 13 || place == 18 || place == 23)
            ++place;
        const char16_t unit = units[place];
        const unsigned value = unit < 0x80 ? DigitValues[unit] : 0xFF;
        invalid |= value & 0xF0;
        quint64& half = digit < 16 ? key.high : key.low;
        half = (half << 4) | (value & 0xF);
    }
    if (invalid)
        return std::nullopt;  // lower case included: another key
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

QUAbstractManagedObject* UUIDStringMap::insertIfAbsent(const QString& uuidString, QUAbstractManagedObject* object)
{
    const std::optional<Packed> key = packed(uuidString);
    QUAbstractManagedObject*& entry = key ? packed_[*key] : others_[uuidString];
    if (entry && entry != object)
        return entry;
    entry = object;
    return nullptr;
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
