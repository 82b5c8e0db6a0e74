#pragma once

#include <QVariant>

// The basic questions asked of a value held in a QVariant, answered the same
// way everywhere: what counts as no value and what counts as a number.
namespace VariantValues {

// No value: an invalid variant, a null one (a null pointer of any kind
// included), or one holding std::nullptr_t, the explicit "no object"
// marker. An empty string or list is a value; the model's blank test adds
// those.
bool isNil(const QVariant& value);

// A number: a Boolean or any C++ arithmetic type (the char types, short,
// int, long and long long, signed or unsigned, float, double), as the store
// and the property lists treat them. Text is never a number, even when it
// reads as one.
bool isNumber(const QVariant& value);

}  // namespace VariantValues
