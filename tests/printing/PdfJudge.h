#pragma once

// poppler's tools as judges of the PDF files printing writes.

#include "TestSupport.h"

#include <QColor>
#include <QImage>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <functional>

namespace pdfjudge {

// The page count pdfinfo reads; -1 when it cannot read the file.
inline int pageCount(const QString& pdf)
{
    const auto info = testsupport::run(QStringLiteral("pdfinfo"), {pdf});
    const auto match =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(info.standardOutput));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// One page's text, laid out as on paper (pdftotext -layout).
inline QString pageText(const QString& pdf, int page)
{
    const QString n = QString::number(page);
    return QString::fromUtf8(testsupport::run(QStringLiteral("pdftotext"),
                                              {QStringLiteral("-layout"), QStringLiteral("-f"), n,
                                               QStringLiteral("-l"), n, pdf, QStringLiteral("-")})
                                 .standardOutput);
}

// One page as pdftoppm draws it at `dotsPerInch`; a null image when it
// cannot.
inline QImage pageImage(const QString& pdf, int page, int dotsPerInch)
{
    const QString n = QString::number(page);
    const QString png = pdf + QStringLiteral("-page") + n;
    const auto drawn = testsupport::run(QStringLiteral("pdftoppm"),
                                        {QStringLiteral("-r"), QString::number(dotsPerInch), QStringLiteral("-f"), n,
                                         QStringLiteral("-l"), n, QStringLiteral("-png"),
                                         QStringLiteral("-singlefile"), pdf, png});
    return drawn.exitCode == 0 ? QImage(png + QStringLiteral(".png")) : QImage();
}

// The blue of the tests' covers, which no print template uses, and whether
// a dot drawn on paper is of it.
inline const QColor CoverBlue(20, 60, 230);
inline bool isCoverBlue(QRgb dot)
{
    return qBlue(dot) > 150 && qRed(dot) < 110 && qGreen(dot) < 140;
}

// The dots of `image` that `keep` takes: how many, and the rightmost
// column one is in (-1 for none).
struct Dots {
    qint64 count = 0;
    int rightmost = -1;
};
inline Dots dotsOf(const QImage& image, const std::function<bool(QRgb)>& keep)
{
    Dots dots;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (keep(image.pixel(x, y))) {
                ++dots.count;
                dots.rightmost = std::max(dots.rightmost, x);
            }
        }
    }
    return dots;
}

}  // namespace pdfjudge
