#pragma once

#include "Error.h"

#include <QImage>
#include <QSize>
#include <QString>

class QPainter;

// The preview of one item: its cover beside its title, creators and
// description on a dark card. The texts come from the item's metadata
// file; the cover from the file, else from the library, else the
// placeholder of the item's type.
class PreviewCard {
public:
    // The faces every Debian desktop has.
    static inline const QString SansFamily = QStringLiteral("DejaVu Sans");
    static inline const QString SerifFamily = QStringLiteral("DejaVu Serif");
    static constexpr QSize CardSize{640, 400};

    QString title;
    // Line-feed separated; shown on one line, separated by ", ".
    QString creators;
    QString description;
    QImage cover;

    // Draws the card into a rectangle of CardSize at the painter's origin.
    void paint(QPainter& painter) const;
    QImage toImage() const;
    // A one-page PDF of the card's size (in points), its title the item's.
    bool writePdf(const QString& path, Error* error = nullptr) const;
    bool writePng(const QString& path, Error* error = nullptr) const;

    // The whole job of the preview program: the card of the metadata file
    // at `inputPath` written to `outputPath` (".pdf" makes a PDF, anything
    // else a PNG). False, with the reason, and nothing written when the
    // file cannot be read.
    static bool generate(const QString& inputPath, const QString& outputPath, Error* error = nullptr);
};
