#pragma once

#include <QString>

// Canonical forms of the product numbers that scanners read and users type:
// UPC-A, EAN-13, ISBN-10 and catalogue item numbers (ASIN). Every function is
// pure and thread-safe; a null QString means "not such an identifier".
namespace UPCAndEANAndISBN {

// The string without spaces, dashes and dots. Null when the string is empty,
// holds anything but ASCII digits and "X"/"x", or nothing is left.
QString numericStringWithOnlyValidDigits(const QString& string);

// The first 11 digits followed by their UPC-A check digit (lengths 11, 12, 14
// or 17); a 12-digit string that already ends in it is returned as it is.
QString addUPCCheckDigitToString(const QString& string);
// The first 12 digits followed by their EAN-13 check digit (lengths 12, 13, 18).
QString addEANCheckDigitToString(const QString& string);
// The first 9 digits followed by the ISBN-10 check character (lengths 9, 10);
// a 10-character string that already ends in it is returned as it is.
QString addISBNCheckDigitToString(const QString& string);

// "us" for a UPC-A (12 or 17 digits); the prefix table's code for an EAN-13
// (13 or 18 digits); null for anything else.
QString countryCodeForEANOrUPCString(const QString& string);

QString upcStringForUnknownNumericIdentifierString(const QString& string);
QString eanStringForUnknownNumericIdentifierString(const QString& string);
QString isbnStringForUnknownNumericIdentifierString(const QString& string);
// The key under which the online catalogue knows the item: its ISBN-10, or a
// ten-character catalogue number of [0-9A-Z] beginning "B0".
QString amazonStringForUnknownNumericIdentifierString(const QString& string);

}  // namespace UPCAndEANAndISBN
