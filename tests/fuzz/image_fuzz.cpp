// Image files from outside (downloaded and dropped covers, contact photos),
// read under the limits the covers are read with, JPEG 2000 through
// OpenJPEG included, whole and at the size a cover is drawn (fewer
// resolution levels, or scaled by the reader). Nothing beyond the limits
// is ever decoded.

#include "FuzzSupport.h"
#include "ImageReading.h"
#include "Jpeg2000.h"
#include "QUCoverImageManagedObject.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static const ImageReadLimits limits = QUCoverImageManagedObject::imageReadLimits();

    Error error;
    ImageReading::size(bytes, &error);
    ImageReading::dotsPerInch(bytes);
    if (Jpeg2000::sniff(bytes))
        Jpeg2000::readHeader(bytes, &error);
    // A drawn cover: no larger than covering it needs.
    const QSize drawn(140, 210);
    Error drawnError;
    if (const std::optional<QImage> small = ImageReading::readForSize(bytes, drawn, limits, &drawnError)) {
        FUZZ_REQUIRE(!small->isNull());
        FUZZ_REQUIRE(limits.refusalForSize(small->size()).isEmpty());
    } else {
        FUZZ_REQUIRE(!drawnError.isNull());
    }
    const std::optional<QImage> image = ImageReading::read(bytes, limits, &error);
    if (!image) {
        FUZZ_REQUIRE(!error.isNull());
        return 0;
    }
    FUZZ_REQUIRE(!image->isNull());
    FUZZ_REQUIRE(limits.refusalForSize(image->size()).isEmpty());
    return 0;
}
