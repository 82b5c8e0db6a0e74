/*
 * Formats a byte count by scaling it down by 1024 until it fits a unit. Values too large for TB
 * stay in TB, and negative ones print as plain bytes.
 */
#include "StringValueAsBytes.h"

#include <array>

namespace StringValueAsBytes {

QString stringValueAsBytes(double value)
{
    if (value < 1024)
        return QString::asprintf("%.0f B", value);
    static const std::array<const char*, 4> units = {"%.2f KB", "%.2f MB", "%.2f GB", "%.2f TB"};
    double scaled = value;
    for (std::size_t step = 0; step < units.size(); ++step) {
        scaled *= 1.0 / 1024;
        if (scaled < 1024 || step + 1 == units.size())
            return QString::asprintf(units[step], scaled);
    }
    return {};
}

}  // namespace StringValueAsBytes
