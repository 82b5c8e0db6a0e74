#pragma once

#include <QImage>
#include <QString>

namespace testsupport {

// Checks `image` against the golden picture `relativePath` under
// tests/data (a PNG). Differences of a few levels are rendering noise: the
// pictures match when at most `pixelFraction` of the pixels differ by more
// than `channelTolerance` in any channel. On a mismatch the failure names
// where this run's picture was saved. With QL_REGENERATE_GOLDENS=1 in the
// environment the golden is written instead.
void expectMatchesGolden(const QImage& image, const QString& relativePath, int channelTolerance = 24,
                         double pixelFraction = 0.01);

}  // namespace testsupport
