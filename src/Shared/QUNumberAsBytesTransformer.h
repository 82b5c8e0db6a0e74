#pragma once

#include <QVariant>

// Shows a number of bytes as a size ("1.50 KB"); anything but a number
// shows nothing. One way only.
class QUNumberAsBytesTransformer {
public:
    // A string for a number, an invalid value for anything else.
    static QVariant transformedValue(const QVariant& value);
    static bool allowsReverseTransformation() { return false; }
};
