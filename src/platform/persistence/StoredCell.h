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

// An object's packed copy of its row. An item's entity has a hundred and
// more attributes of which a row fills a score, so only the filled ones
// take room: a bit per attribute says which (in 64-bit words), then an
// offset from the start of the buffer per filled attribute, in attribute
// order, then the cells (a kind byte, then eight bytes of number, or a
// four-byte length and the bytes). Attributes whose texts are equal (a
// title and the forms it is sorted by) point at one cell. A buffer of at
// most 64 KiB, as nearly every row is, holds its offsets in two bytes
// each, a larger one in four: the width follows from the length.
namespace PackedRow {
constexpr qsizetype NarrowLimit = 0xFFFF;
inline size_t bitmapBytes(size_t slotCount)
{
    return (slotCount + 63) / 64 * sizeof(quint64);
}
inline size_t offsetWidth(qsizetype bufferSize)
{
    return bufferSize <= NarrowLimit ? sizeof(quint16) : sizeof(quint32);
}
// The bytes of the bitmap and the offsets of a row of `slotCount` attributes,
// `filled` of them not nil, whose cells take `cellBytes`: the buffer's
// size.
inline qsizetype bufferSize(size_t slotCount, size_t filled, qsizetype cellBytes)
{
    const qsizetype narrow = qsizetype(bitmapBytes(slotCount) + filled * sizeof(quint16)) + cellBytes;
    return narrow <= NarrowLimit ? narrow : qsizetype(bitmapBytes(slotCount) + filled * sizeof(quint32)) + cellBytes;
}
// Where the cells start in such a buffer.
inline quint32 firstCellOffset(size_t slotCount, size_t filled, qsizetype bufferSize)
{
    return quint32(bitmapBytes(slotCount) + filled * offsetWidth(bufferSize));
}
// The offset of `slot`'s cell (of `slotCount` slots), 0 for nil.
inline quint32 offset(const char* base, qsizetype bufferSize, size_t slotCount, size_t slot)
{
    if (slot >= slotCount)
        return 0;
    const size_t word = slot / 64;
    quint64 bits = 0;
    std::memcpy(&bits, base + word * sizeof bits, sizeof bits);
    const quint64 below = (quint64{1} << (slot % 64)) - 1;
    if (!(bits & (below + 1)))
        return 0;
    size_t index = size_t(__builtin_popcountll(bits & below));
    for (size_t each = 0; each < word; ++each) {
        quint64 earlier = 0;
        std::memcpy(&earlier, base + each * sizeof earlier, sizeof earlier);
        index += size_t(__builtin_popcountll(earlier));
    }
    const char* at = base + bitmapBytes(slotCount);
    if (offsetWidth(bufferSize) == sizeof(quint16)) {
        quint16 narrow = 0;
        std::memcpy(&narrow, at + index * sizeof narrow, sizeof narrow);
        return narrow;
    }
    quint32 wide = 0;
    std::memcpy(&wide, at + index * sizeof wide, sizeof wide);
    return wide;
}
// Marks `slot` filled, its cell at `offset`; the `index`-th filled slot.
// The bitmap starts cleared, and slotCount are filled in increasing order.
inline void setOffset(char* base, qsizetype bufferSize, size_t slotCount, size_t slot, size_t index, quint32 offset)
{
    quint64 bits = 0;
    char* word = base + slot / 64 * sizeof bits;
    std::memcpy(&bits, word, sizeof bits);
    bits |= quint64{1} << (slot % 64);
    std::memcpy(word, &bits, sizeof bits);
    char* at = base + bitmapBytes(slotCount);
    if (offsetWidth(bufferSize) == sizeof(quint16)) {
        const auto narrow = quint16(offset);
        std::memcpy(at + index * sizeof narrow, &narrow, sizeof narrow);
    } else {
        std::memcpy(at + index * sizeof offset, &offset, sizeof offset);
    }
}
}  // namespace PackedRow

// A date attribute's stored cell (seconds since the epoch) as the
// milliseconds of the value read from it; nullopt where that value is nil.
std::optional<qint64> storedCellDateMilliseconds(const StoredCell& cell);

// The attribute's Qt value for a stored cell. Values of an unexpected
// storage class are converted where they can be and read as nil otherwise.
QVariant storedCellValue(const AttributeDescription* attribute, const StoredCell& cell);
