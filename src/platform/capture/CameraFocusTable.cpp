/*
 * Looks up a camera's focus fraction by its USB-style vendor and product pair, from a text table
 * built into the program. The table is parsed once, on first use, and then only read.
 */
#include "CameraFocusTable.h"

#include "CaptureLogging.h"

#include <QFile>
#include <QRegularExpression>

const CameraFocusTable& CameraFocusTable::shared()
{
    // Initialised once for the whole process; if the resource cannot be opened, the empty table
    // stays and every lookup finds nothing.
    static const CameraFocusTable table = [] {
        QFile file(QStringLiteral(":/capture/camera-focus.txt"));
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcCapture) << "The camera focus table is missing";
            return CameraFocusTable();
        }
        return fromText(QString::fromUtf8(file.readAll()));
    }();
    return table;
}

CameraFocusTable CameraFocusTable::fromText(const QString& text)
{
    // Two four-digit hex ids, a fraction and optional trailing text, as in "1234:abcd 0.35 desk".
    // A sign is not accepted.
    static const QRegularExpression line(
        QStringLiteral("^\\s*([0-9a-fA-F]{4}):([0-9a-fA-F]{4})\\s+([0-9]*\\.?[0-9]+)(\\s.*)?$"));
    CameraFocusTable table;
    int number = 0;
    for (const QString& entry : text.split(QLatin1Char('\n'))) {
        // Counts blank and comment lines too, so the warning matches the file.
        ++number;
        const QString trimmed = entry.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        const QRegularExpressionMatch match = line.match(trimmed);
        bool ok = false;
        const double fraction = match.hasMatch() ? match.captured(3).toDouble(&ok) : 0.0;
        if (!ok || fraction < 0.0 || fraction > 1.0) {
            qCWarning(lcCapture) << "Camera focus table: line" << number << "is not understood";
            continue;
        }
        // The vendor fills the upper 16 bits: 1234:abcd gives 0x1234abcd. A later line for the
        // same pair replaces the earlier one.
        const quint32 key = (match.captured(1).toUInt(nullptr, 16) << 16) | match.captured(2).toUInt(nullptr, 16);
        table.fractions_.insert(key, fraction);
    }
    return table;
}

std::optional<double> CameraFocusTable::focusFraction(quint16 vendorId, quint16 productId) const
{
    // Must build the key as fromText() does. Widening before the shift keeps a vendor id of 0x8000
    // or more from overflowing a signed int.
    const auto found = fractions_.constFind((quint32(vendorId) << 16) | productId);
    if (found == fractions_.cend())
        return std::nullopt;
    return *found;
}
