#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

// Draws UPC-A and EAN-13 symbols from the published encoding tables, degraded
// the way a camera degrades them, for tests and measurements.
namespace SyntheticSymbol {

// The 95 modules (true = bar) of a 12-digit UPC-A or 13-digit EAN-13; empty
// for anything else. The check digit is taken as given.
std::vector<bool> modulesForCode(const QString& code);

struct Degradation {
    double moduleWidth = 2.0;  // pixels per module
    double blurModules = 0.0;  // Gaussian sigma, in modules
    double noise = 0.0;  // Gaussian sigma, in grey levels
    double contrast = 1.0;  // 1.0: black on white; 0.2: a fifth of that, around mid-grey
    std::uint32_t seed = 1;
};

// A grey frame holding the symbol across its full height, centred.
QImage renderFrame(const QString& code, int width, int height, const Degradation& degradation);

// A grey row of `width` samples with the symbol centred (no noise applied).
std::vector<double> renderRow(const std::vector<bool>& modules, int width, const Degradation& degradation);

// Adds Gaussian noise of `sigma` grey levels in place.
void addNoise(QImage& greyImage, double sigma, std::uint32_t seed);

// A code with a valid check digit: 11 digits give a UPC-A, 12 an EAN-13.
QString withCheckDigit(const QString& body);

}  // namespace SyntheticSymbol
