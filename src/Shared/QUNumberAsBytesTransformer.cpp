/*
 * Passes a number on as a double to be formatted as a size, and rejects everything else.
 */
#include "QUNumberAsBytesTransformer.h"

#include "StringValueAsBytes.h"
#include "VariantValues.h"

QVariant QUNumberAsBytesTransformer::transformedValue(const QVariant& value)
{
    if (!VariantValues::isNumber(value))
        return {};
    return StringValueAsBytes::stringValueAsBytes(value.toDouble());
}
