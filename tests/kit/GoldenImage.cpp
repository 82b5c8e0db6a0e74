/*
 * Compares a rendered picture with a stored one pixel by pixel, or overwrites the stored one when
 * the environment asks for it. Both are first converted to the same 32-bit format, because the
 * scan lines are read as QRgb. A missing golden or another size ends the comparison at once,
 * before any scan line is read.
 */
#include "GoldenImage.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace testsupport {

void expectMatchesGolden(const QImage& image, const QString& relativePath, int channelTolerance, double pixelFraction)
{
    const QString path = dataPath(relativePath);
    const QImage seen = image.convertToFormat(QImage::Format_ARGB32);
    if (qEnvironmentVariableIsSet("QL_REGENERATE_GOLDENS")) {
        // QImage::save does not create folders, so a golden in a new folder needs this first.
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(seen.save(path)) << path.toStdString();
        return;
    }
    const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(golden.isNull()) << "no golden picture " << path.toStdString() << " (scripts/regenerate-goldens)";
    ASSERT_EQ(golden.size(), seen.size()) << relativePath.toStdString();
    qint64 differing = 0;
    for (int y = 0; y < seen.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(seen.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(golden.constScanLine(y));
        for (int x = 0; x < seen.width(); ++x) {
            // A pixel counts once however many channels are off, and a difference equal to the
            // tolerance passes: with 24, a red of 100 matches 124 but not 125.
            if (std::abs(qRed(a[x]) - qRed(b[x])) > channelTolerance
                || std::abs(qGreen(a[x]) - qGreen(b[x])) > channelTolerance
                || std::abs(qBlue(a[x]) - qBlue(b[x])) > channelTolerance
                || std::abs(qAlpha(a[x]) - qAlpha(b[x])) > channelTolerance)
                ++differing;
        }
    }
    // The fraction is cut to whole pixels: 33 by 10 pixels at 0.01 gives 3.3, so 3 may differ and
    // a fourth fails.
    const auto allowed = qint64(double(seen.width()) * seen.height() * pixelFraction);
    if (differing > allowed) {
        const QString saved = QDir::temp().filePath(QFileInfo(path).completeBaseName() + QStringLiteral("-seen.png"));
        seen.save(saved);
        ADD_FAILURE() << relativePath.toStdString() << ": " << differing << " pixels differ (at most " << allowed
                      << "); this run's picture is " << saved.toStdString();
    }
}

}  // namespace testsupport
