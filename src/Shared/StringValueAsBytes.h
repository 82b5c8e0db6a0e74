#pragma once

#include <QString>
#include <QVariant>

// Sizes in bytes as people read them.
namespace StringValueAsBytes {

// "%.0f B" below 1024, else the value divided by 1024 as often as it takes
// (at most four times) with two decimals: "1.50 KB", "1.00 MB", "2.00 GB",
// "3.25 TB".
QString stringValueAsBytes(double value);

}  // namespace StringValueAsBytes
