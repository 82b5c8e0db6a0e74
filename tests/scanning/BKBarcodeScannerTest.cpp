#include "BKBarcodeScanner.h"
#include "SyntheticSymbol.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

QString scanFrame(BKBarcodeScanner& scanner, const QImage& image)
{
    return scanner.scanImageSize(QSizeF(image.width(), image.height()), image.constBits(),
                                 static_cast<std::uint32_t>(image.bytesPerLine()), nullptr);
}

TEST(BarcodeScanner, Smoke)
{
    for (double blur : {0.0, 0.4, 0.8, 1.2}) {
        BKBarcodeScanner scanner;
        SyntheticSymbol::Degradation g;
        g.blurModules = blur;
        g.noise = 2;
        const QString code = SyntheticSymbol::withCheckDigit(QStringLiteral("400638133393"));
        const QImage image = SyntheticSymbol::renderFrame(code, 640, 480, g);
        float badness = 0;
        const int y = 240;
        const QString row = scanner.decodeRow(image.constScanLine(y), 640, &badness, nullptr);
        std::printf("blur %.1f row %s badness %.2f status %d\n", blur, qPrintable(row), badness, scanner.currentFrameInfo().scanningStatus);
        EXPECT_EQ(scanFrame(scanner, image), code);
    }
}

}  // namespace
