#pragma once

#include <QVariant>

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

// The attribute's Qt value for a stored cell. Values of an unexpected
// storage class are converted where they can be and read as nil otherwise.
QVariant storedCellValue(const AttributeDescription* attribute, const StoredCell& cell);
