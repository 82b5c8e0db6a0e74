/*
 * Turns a string of digits into bar modules and those into a grey picture with chosen faults.
 * modulesForCode yields the bars and spaces, renderRow paints them as one line with blur and
 * contrast, and renderFrame repeats that line down the image before addNoise disturbs each pixel
 * on its own. Blur works on bar coverage before it is mapped to grey, and noise comes last, on
 * rounded 8-bit values. Nothing is kept between calls and the random generator starts from the
 * given seed, so equal arguments give equal pictures.
 */
#include "SyntheticSymbol.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace SyntheticSymbol {

namespace {

// Left-hand odd-parity widths: space, bar, space, bar.
constexpr int kWidths[10][4] = {{3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1}, {1, 1, 3, 2},
                                {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2}, {1, 2, 1, 3}, {3, 1, 1, 2}};
// Even parity (1) of the six left-hand digits by leading digit.
constexpr int kParity[10][6] = {{0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 1, 1}, {0, 0, 1, 1, 0, 1}, {0, 0, 1, 1, 1, 0},
                                {0, 1, 0, 0, 1, 1}, {0, 1, 1, 0, 0, 1}, {0, 1, 1, 1, 0, 0}, {0, 1, 0, 1, 0, 1},
                                {0, 1, 0, 1, 1, 0}, {0, 1, 1, 0, 1, 0}};

void append(std::vector<bool>& modules, int count, bool bar)
{
    modules.insert(modules.end(), static_cast<std::size_t>(count), bar);
}

// Each digit fills seven modules in four runs. Left digits start with a space and right ones with
// a bar, and even parity reads the widths backwards. Digit 0 (3, 2, 1, 1) becomes 0001101 on the
// left, 0100111 with even parity and 1110010 on the right.
void appendDigit(std::vector<bool>& modules, int digit, bool right, bool even)
{
    bool bar = right;
    for (int k = 0; k < 4; ++k) {
        append(modules, kWidths[digit][even ? 3 - k : k], bar);
        bar = !bar;
    }
}

}  // namespace

std::vector<bool> modulesForCode(const QString& code)
{
    QString ean = code.size() == 12 ? QStringLiteral("0") + code : code;
    if (ean.size() != 13)
        return {};
    int d[13];
    for (int i = 0; i < 13; ++i) {
        // Only the characters 0 to 9 pass; anything else, digits of other scripts included, gives
        // an empty result.
        const int v = ean.at(i).unicode() - u'0';
        if (v < 0 || v > 9)
            return {};
        d[i] = v;
    }
    std::vector<bool> modules;
    modules.reserve(95);
    append(modules, 1, true);
    append(modules, 1, false);
    append(modules, 1, true);
    // The leading digit gets no bars of its own and shows only in the parity pattern of the six
    // left digits. For a UPC-A it is the added 0, whose pattern is odd throughout.
    for (int p = 0; p < 6; ++p)
        appendDigit(modules, d[1 + p], false, kParity[d[0]][p] != 0);
    // The centre guard is space, bar, space, bar, space. With 3 modules at each end and 42 for
    // each half, the sum is 95.
    for (int m = 0; m < 5; ++m)
        append(modules, 1, m % 2 == 1);
    for (int p = 6; p < 12; ++p)
        appendDigit(modules, d[1 + p], true, false);
    append(modules, 1, true);
    append(modules, 1, false);
    append(modules, 1, true);
    return modules;
}

// No modules at all give a plain white row. A symbol wider than the row has a negative `left` and
// is cut off equally on both sides.
std::vector<double> renderRow(const std::vector<bool>& modules, int width, const Degradation& g)
{
    const double symbolWidth = static_cast<double>(modules.size()) * g.moduleWidth;
    const double left = (width - symbolWidth) / 2.0;
    // Coverage of bars per pixel, drawn with 8 sub-samples.
    std::vector<double> darkness(static_cast<std::size_t>(width), 0.0);
    for (int x = 0; x < width; ++x) {
        double covered = 0.0;
        for (int s = 0; s < 8; ++s) {
            const double position = (x + (s + 0.5) / 8.0 - left) / g.moduleWidth;
            if (position >= 0 && position < static_cast<double>(modules.size())
                && modules[static_cast<std::size_t>(position)])
                covered += 1.0 / 8.0;
        }
        darkness[static_cast<std::size_t>(x)] = covered;
    }
    // Blur is given in modules but applied in pixels: 1.0 at 2 pixels per module is a sigma of 2,
    // a radius of 7 and 15 weights. A sigma near zero is skipped, which also keeps the division
    // below away from zero.
    const double sigma = g.blurModules * g.moduleWidth;
    if (sigma > 0.05) {
        const int radius = static_cast<int>(std::ceil(3.5 * sigma));
        std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
        double total = 0.0;
        for (int i = -radius; i <= radius; ++i)
            total += kernel[static_cast<std::size_t>(i + radius)] = std::exp(-0.5 * i * i / (sigma * sigma));
        std::vector<double> blurred(darkness.size(), 0.0);
        for (int x = 0; x < width; ++x) {
            double sum = 0.0;
            for (int i = -radius; i <= radius; ++i) {
                // Beyond the ends the outermost pixel is repeated, so that every sum has the full
                // weight `total` and the borders do not change brightness.
                const int at = std::clamp(x + i, 0, width - 1);
                sum += kernel[static_cast<std::size_t>(i + radius)] * darkness[static_cast<std::size_t>(at)];
            }
            blurred[static_cast<std::size_t>(x)] = sum / total;
        }
        darkness.swap(blurred);
    }
    // Contrast shrinks both ends towards mid-grey: 0.2 gives 153 for white and 102 for black.
    const double white = 127.5 + 127.5 * g.contrast;
    const double black = 127.5 - 127.5 * g.contrast;
    std::vector<double> row(darkness.size());
    for (std::size_t x = 0; x < row.size(); ++x)
        row[x] = white + (black - white) * darkness[x];
    return row;
}

// Expects one byte per pixel. Values are rounded and held to 0 to 255, so on pure black or white
// only half of the noise shows.
void addNoise(QImage& image, double sigma, std::uint32_t seed)
{
    if (sigma <= 0.0)
        return;
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, sigma);
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            line[x] = static_cast<uchar>(std::clamp(std::lround(line[x] + normal(random)), 0L, 255L));
    }
}

// All lines come from one computed row, so before noise the picture varies only from left to
// right. A code that cannot be encoded leaves a frame without bars.
QImage renderFrame(const QString& code, int width, int height, const Degradation& g)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    const std::vector<double> row = renderRow(modulesForCode(code), width, g);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x)
            line[x] = static_cast<uchar>(std::clamp(std::lround(row[static_cast<std::size_t>(x)]), 0L, 255L));
    }
    addNoise(image, g.noise, g.seed);
    return image;
}

// Takes digits only and does not check them. For 03600029145 the weighted sum is 58 and the check
// digit 2. The outer % 10 turns a result of 10 into 0 when the sum is already a multiple of ten.
QString withCheckDigit(const QString& body)
{
    // UPC-A weights the first digit by 3, EAN-13 the second.
    const int triple = body.size() == 11 ? 0 : 1;
    int sum = 0;
    for (int i = 0; i < body.size(); ++i)
        sum += (body.at(i).unicode() - u'0') * ((i % 2) == triple ? 3 : 1);
    return body + QChar(u'0' + (10 - sum % 10) % 10);
}

}  // namespace SyntheticSymbol
