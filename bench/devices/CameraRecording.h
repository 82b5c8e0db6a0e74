#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <cstdint>

// Recordings that play as cameras, made for tests and measurements: grey
// 640 × 480 pictures of barcode symbols drawn by zint, blurred and noisy the
// way a webcam sees them, written as raw YUYV frames.
namespace CameraRecording {

struct Look {
    double scale = 2.0;  // zint's scale: pixels per module
    double blurPixels = 0.0;  // Gaussian sigma
    double noise = 0.0;  // Gaussian sigma in grey levels
    std::uint32_t seed = 1;
};

// A frame with the symbol (zint's symbology name: EANX, UPCA) across its
// middle band; a null image, with the reason in `error`, when zint fails.
QImage symbolFrame(const QString& symbology, const QString& data, const Look& look, QString* error = nullptr);
// A frame with no symbol: white, or cluttered with text and boxes.
QImage blankFrame(bool cluttered, std::uint32_t seed = 1);
// Blurs a grey image in place.
void blur(QImage& grey, double sigma);

// Writes the frames, each repeated `repeat` times, as YUYV (chroma 128).
bool writeYuyv(const QString& path, const QList<QImage>& frames, int repeat = 1);

}  // namespace CameraRecording
