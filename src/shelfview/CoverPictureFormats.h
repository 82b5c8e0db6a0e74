#pragma once

#include "Error.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

class ManagedObject;

// How a physical format shows its cover picture in the cover's rectangle,
// worked out where the picture is decoded (off the GUI thread), so the
// result is cached with the decoded cover per item and size.
namespace CoverPictureFormats {

struct Treatment {
    // The whole picture, centred in white margins, instead of filling the
    // rectangle and cutting the longer side.
    bool pad = false;
    // The item stands without its white background (an unbordered item);
    // a picture that is white all over is kept as it is.
    bool removeWhiteBackground = false;

    bool isPlain() const { return !pad && !removeWhiteBackground; }
};

// How the physical format of `medium` shows its picture.
Treatment treatmentForMedium(const ManagedObject* medium);

// The picture of `bytes` for a cover of `size` device pixels treated as
// asked; nothing when it cannot be read within the limits for untrusted
// pictures.
std::optional<QImage> decode(const QByteArray& bytes, const QSize& size, const Treatment& treatment,
                             Error* error = nullptr);

}  // namespace CoverPictureFormats
