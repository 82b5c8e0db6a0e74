#pragma once

#include <QVariant>

#include <cstring>
#include <optional>

class AttributeDescription;

// One stored value as SQLite holds it (a storage class and its payload),
// whether read from a row or from an object's packed copy of its row.
struct StoredCell {
    enum Kind : quint8 { Null = 0, Integer = 1, Real = 2, Text = 3, Blob = 4 };
    Kind kind = Null;
    qint64 integer = 0;
    double real = 0;
    const char* data = nullptr;  // Text (UTF-8) and Blob
    qsizetype size = 0;
};

// An object's packed copy of its row: an offset per attribute (0 for nil)
// from the start of the buffer, then the cells (a kind byte, then eight
// bytes of number, or a four-byte length and the bytes). A buffer of at
// most 64 KiB, as nearly every row is, holds its offsets in two bytes
// each, a larger one in four: the width follows from the length.
namespace PackedRow {
constexpr qsizetype NarrowLimit = 0xFFFF;
inline size_t offsetWidth(qsizetype bufferSize)
{
    return bufferSize <= NarrowLimit ? sizeof(quint16) : sizeof(quint32);
}
// The offset of `slot`'s cell, 0 for nil.
inline quint32 offset(const char* base, qsizetype bufferSize, size_t slot)
{
    if (offsetWidth(bufferSize) == sizeof(quint16)) {
        quint16 narrow = 0;
        std::memcpy(&narrow, base + slot * sizeof narrow, sizeof narrow);
        return narrow;
    }
    quint32 wide = 0;
    std::memcpy(&wide, base + slot * sizeof wide, sizeof wide);
    return wide;
}
inline void setOffset(char* base, qsizetype bufferSize, size_t slot, quint32 offset)
{
    if (offsetWidth(bufferSize) == sizeof(quint16)) {
        const auto narrow = quint16(offset);
        std::memcpy(base + slot * sizeof narrow, &narrow, sizeof narrow);
    } else {
        std::memcpy(base + slot * sizeof offset, &offset, sizeof offset);
    }
}
}  // namespace PackedRow

// A date attribute's stored cell (seconds since the epoch) as the
// milliseconds of the value read from it; nullopt where that value is nil.
std::optional<qint64> storedCellDateMilliseconds(const StoredCell& cell);

// The attribute's Qt value for a stored cell. Values of an unexpected
// storage class are converted where they can be and read as nil otherwise.
QVariant storedCellValue(const AttributeDescription* attribute, const StoredCell& cell);
