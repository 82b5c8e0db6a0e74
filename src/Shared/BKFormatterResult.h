#pragma once

#include <QString>
#include <QVariant>

// What a formatter made of a typed string: the value (invalid when the
// text stands for no value), whether the text was understood, and when it
// was not, a description of the fault to show the user.
struct BKFormatterResult {
    QVariant objectValue;
    bool success = false;
    QString errorDescription;
};
