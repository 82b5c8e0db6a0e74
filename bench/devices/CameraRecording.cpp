/*
 * Draws grey test pictures in memory and stores them as raw packed video. symbolFrame has zint
 * draw a barcode into a temporary folder, stretches one row of that drawing down a band of the
 * frame, then passes the frame through blur and the noise step. blankFrame makes the pictures
 * without a symbol, and writeYuyv turns a list of pictures into one file with no header, so a
 * reader has to know the frame size.
 */
#include "CameraRecording.h"

#include "SyntheticSymbol.h"

#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <random>
#include <vector>

namespace CameraRecording {

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

}  // namespace

// Runs the Gaussian as two one-dimensional passes, first along the rows into `pass`, then down the
// columns back into the image. It reads one byte per pixel, so the image must be 8-bit grey.
void blur(QImage& grey, double sigma)
{
    if (sigma <= 0)
        return;
    // Three sigmas each way hold nearly all of the bell curve: a sigma of 1.2 gives ceil(3.6) = 4,
    // so nine weights.
    const int radius = int(std::ceil(3 * sigma));
    std::vector<double> kernel(std::size_t(2 * radius + 1));
    double sum = 0;
    for (int k = -radius; k <= radius; ++k)
        sum += kernel[std::size_t(k + radius)] = std::exp(-0.5 * k * k / (sigma * sigma));
    // The weights must add up to 1, or an evenly grey area would change its brightness.
    for (double& weight : kernel)
        weight /= sum;
    const int width = grey.width();
    const int height = grey.height();
    // Kept as doubles, so rounding happens once, at the end. The column pass also needs the rows
    // above it unblurred vertically, which the image no longer holds once they are overwritten.
    std::vector<double> pass(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = grey.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            double value = 0;
            // Past the border the edge pixel is repeated, which keeps the frame's rim from
            // darkening.
            for (int k = -radius; k <= radius; ++k)
                value += kernel[std::size_t(k + radius)] * row[std::clamp(x + k, 0, width - 1)];
            pass[std::size_t(y) * std::size_t(width) + std::size_t(x)] = value;
        }
    }
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = grey.scanLine(y);
        for (int x = 0; x < width; ++x) {
            double value = 0;
            for (int k = -radius; k <= radius; ++k)
                value += kernel[std::size_t(k + radius)]
                    * pass[std::size_t(std::clamp(y + k, 0, height - 1)) * std::size_t(width) + std::size_t(x)];
            row[x] = std::uint8_t(std::clamp(std::lround(value), 0L, 255L));
        }
    }
}

QImage symbolFrame(const QString& symbology, const QString& data, const Look& look, QString* error)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("symbol.png"));
    QProcess zint;
    zint.start(QStringLiteral("zint"),
               {QStringLiteral("-b"), symbology, QStringLiteral("--data=") + data,
                QStringLiteral("--scale=") + QString::number(look.scale), QStringLiteral("-o"), png});
    // Also taken when zint could not be started at all; the message then has no text of zint's
    // after its prefix.
    if (!zint.waitForFinished(30000) || zint.exitStatus() != QProcess::NormalExit || zint.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("zint failed: ") + QString::fromUtf8(zint.readAllStandardError());
        return {};
    }
    const QImage symbol = QImage(png).convertToFormat(QImage::Format_Grayscale8);
    // A null image means the file could not be read. The width limit keeps `left` positive and the
    // row copy below inside the frame.
    if (symbol.isNull() || symbol.width() >= kWidth) {
        if (error)
            *error = QStringLiteral("zint drew no symbol that fits");
        return {};
    }
    QImage frame(kWidth, kHeight, QImage::Format_Grayscale8);
    frame.fill(235);  // paper under a desk lamp, not pure white
    // The bars (a row from the top quarter, above the digits) over the
    // middle band, where the decoder reads.
    const int left = (kWidth - symbol.width()) / 2;
    const std::uint8_t* bars = symbol.constScanLine(symbol.height() / 4);
    // Rows 150 to 329. Each pixel is forced to one of two greys, the lighter being the paper's
    // own, so the symbol's margin merges with the background.
    for (int y = kHeight / 2 - 90; y < kHeight / 2 + 90; ++y) {
        std::uint8_t* row = frame.scanLine(y) + left;
        for (int x = 0; x < symbol.width(); ++x)
            row[x] = bars[x] < 128 ? 25 : 235;
    }
    // Noise comes after the blur, which would otherwise smooth it away.
    blur(frame, look.blurPixels);
    SyntheticSymbol::addNoise(frame, look.noise, look.seed);
    return frame;
}

QImage blankFrame(bool cluttered, std::uint32_t seed)
{
    QImage frame(kWidth, kHeight, QImage::Format_Grayscale8);
    frame.fill(220);
    // The seed matters only here: a plain frame is the same for every seed and carries no noise.
    if (cluttered) {
        std::mt19937 generator(seed);
        QPainter painter(&frame);
        for (int k = 0; k < 40; ++k) {
            painter.fillRect(QRect(int(generator() % kWidth), int(generator() % kHeight), int(generator() % 60) + 2,
                                   int(generator() % 60) + 2),
                             QColor::fromRgb(int(generator() % 256), int(generator() % 256), int(generator() % 256)));
        }
        painter.setPen(Qt::black);
        for (int k = 0; k < 12; ++k)
            painter.drawText(QPoint(int(generator() % kWidth), int(generator() % kHeight)),
                             QStringLiteral("Chapter %1 — 1234 5678").arg(k));
        // The painter has to let go of the image before its pixels are changed directly.
        painter.end();
        SyntheticSymbol::addNoise(frame, 4.0, seed);
    }
    return frame;
}

bool writeYuyv(const QString& path, const QList<QImage>& frames, int repeat)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const QImage& image : frames) {
        const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
        // Two bytes per pixel, all preset to the neutral chroma 128, so the loop below fills in
        // just the even bytes with luma. A 640 × 480 frame takes 614,400 bytes.
        QByteArray bytes(qsizetype(grey.width()) * grey.height() * 2, char(128));
        for (int y = 0; y < grey.height(); ++y) {
            const std::uint8_t* row = grey.constScanLine(y);
            char* out = bytes.data() + qsizetype(y) * grey.width() * 2;
            for (int x = 0; x < grey.width(); ++x)
                out[2 * x] = char(row[x]);
        }
        for (int k = 0; k < repeat; ++k) {
            if (file.write(bytes) != bytes.size())
                return false;
        }
    }
    // QFile buffers its writes, so a full disk may show up only at this point.
    return file.flush();
}

}  // namespace CameraRecording
