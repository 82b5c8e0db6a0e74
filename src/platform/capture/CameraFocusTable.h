#pragma once

#include <QHash>
#include <QString>

#include <optional>

// Cameras whose focus is set by hand for barcodes, by USB vendor and
// product: the table gives the fixed focus as a fraction of the camera's
// focus range (0 the nearest the control allows, 1 the farthest), at which
// a barcode held to the marked guide is sharp.
class CameraFocusTable {
public:
    // The table shipped with the application.
    static const CameraFocusTable& shared();

    // Reads lines "vvvv:pppp <fraction> [comment]" (hexadecimal ids); '#'
    // starts a comment line. Bad lines are skipped with a warning.
    static CameraFocusTable fromText(const QString& text);

    std::optional<double> focusFraction(quint16 vendorId, quint16 productId) const;
    int size() const { return int(fractions_.size()); }

private:
    QHash<quint32, double> fractions_;
};
