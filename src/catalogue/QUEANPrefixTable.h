#pragma once

#include <cstddef>
#include <cstdint>

// The country (or the book and serial markers "isbn" and "issn") of the first
// three digits of an EAN-13. Rows are sorted by ascending low bound; a row with
// a null code marks a range that belongs to no country.
struct QUEANPrefixTableRow {
    std::uint32_t low;
    std::uint32_t high;  // inclusive
    const char* code;  // two-letter lower-case code, "isbn", "issn" or nullptr
};

extern const QUEANPrefixTableRow QUEANPrefixTable[];
extern const std::size_t QUEANPrefixTableRowCount;
