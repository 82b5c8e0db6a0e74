/*
 * Decodes and encodes JPEG 2000 through OpenJPEG, working entirely in memory. For reading,
 * openCodestream() recognises the container, connects a stream and message handlers to a codec and
 * parses the main header. readHeader() stops there, while decode() goes on to check limits, choose
 * a resolution, decode and have imageFromDecoded() build the QImage. For writing, encode() copies
 * a QImage into OpenJPEG components and collects the output in a growing byte array. OpenJPEG
 * holds bare pointers to the source, target and message objects, so these must outlive the codec
 * and stream.
 */
#include "Jpeg2000.h"

#include "ImageIOError.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// --- memory streams -------------------------------------------------------

struct ReadSource {
    // Borrowed, not owned: the byte array must stay alive and unchanged for as long as the stream
    // is in use.
    const QByteArray* data = nullptr;
    qint64 position = 0;
};

// May return fewer bytes than asked. The end of the data is signalled by -1 cast to OPJ_SIZE_T, as
// OpenJPEG expects, and not by 0: with 10 bytes left and 4096 asked, the first call returns 10 and
// the next one -1.
OPJ_SIZE_T readFromSource(void* buffer, OPJ_SIZE_T bytes, void* userData)
{
    auto* source = static_cast<ReadSource*>(userData);
    const qint64 left = source->data->size() - source->position;
    if (left <= 0)
        return static_cast<OPJ_SIZE_T>(-1);
    const qint64 count = std::min<qint64>(left, static_cast<qint64>(bytes));
    std::memcpy(buffer, source->data->constData() + source->position, static_cast<size_t>(count));
    source->position += count;
    return static_cast<OPJ_SIZE_T>(count);
}

// A skip stops at either end of the data, and the return value is the distance really moved: at
// position 90 of 100, a skip of 50 moves and returns 10.
OPJ_OFF_T skipInSource(OPJ_OFF_T bytes, void* userData)
{
    auto* source = static_cast<ReadSource*>(userData);
    const qint64 target = std::clamp<qint64>(source->position + bytes, 0, source->data->size());
    const qint64 moved = target - source->position;
    source->position = target;
    return moved;
}

// The position just past the last byte is accepted; one further on is refused and leaves the
// source where it was.
OPJ_BOOL seekInSource(OPJ_OFF_T position, void* userData)
{
    auto* source = static_cast<ReadSource*>(userData);
    if (position < 0 || position > source->data->size())
        return OPJ_FALSE;
    source->position = position;
    return OPJ_TRUE;
}

struct WriteTarget {
    QByteArray data;
    // May lie before the end of `data`: the JP2 writer seeks back to fill in box lengths and then
    // carries on.
    qint64 position = 0;
};

OPJ_SIZE_T writeToTarget(void* buffer, OPJ_SIZE_T bytes, void* userData)
{
    auto* target = static_cast<WriteTarget*>(userData);
    const qint64 end = target->position + static_cast<qint64>(bytes);
    // Grows only when the write passes the end. A write after seeking back replaces bytes in place
    // and keeps those that follow.
    if (end > target->data.size())
        target->data.resize(end);
    std::memcpy(target->data.data() + target->position, buffer, bytes);
    target->position = end;
    return bytes;
}

// Skipping past the end fills the gap with zero bytes, so `position` does not run ahead of the
// data. A skip to before the start returns -1 and changes nothing.
OPJ_OFF_T skipInTarget(OPJ_OFF_T bytes, void* userData)
{
    auto* target = static_cast<WriteTarget*>(userData);
    const qint64 position = target->position + bytes;
    if (position < 0)
        return -1;
    if (position > target->data.size())
        target->data.resize(position, '\0');
    target->position = position;
    return bytes;
}

OPJ_BOOL seekInTarget(OPJ_OFF_T position, void* userData)
{
    auto* target = static_cast<WriteTarget*>(userData);
    if (position < 0)
        return OPJ_FALSE;
    if (position > target->data.size())
        target->data.resize(position, '\0');
    target->position = position;
    return OPJ_TRUE;
}

// --- owners and messages --------------------------------------------------

struct CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

// OpenJPEG reports through callbacks; the first error becomes the reason of
// our Error.
struct Messages {
    QString firstError;
};

void collectError(const char* message, void* userData)
{
    auto* messages = static_cast<Messages*>(userData);
    // Later errors do not replace the first. The text is trimmed because OpenJPEG ends its
    // messages with a line break.
    if (messages->firstError.isEmpty())
        messages->firstError = QString::fromUtf8(message).trimmed();
}

void ignoreMessage(const char*, void*) { }

// The codec keeps the `messages` pointer, so that object must live as long as the codec can
// report.
void installHandlers(opj_codec_t* codec, Messages* messages)
{
    opj_set_error_handler(codec, collectError, messages);
    opj_set_warning_handler(codec, ignoreMessage, nullptr);
    opj_set_info_handler(codec, ignoreMessage, nullptr);
}

void setError(Error* error, const Error& value)
{
    if (error)
        *error = value;
}

// Starts with a zero byte, so a comparison has to state the length of 12; read as a C string it
// would be empty.
const char kJp2Signature[] = "\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A";
const char kJ2kSignature[] = "\xFF\x4F\xFF\x51";

// The null third argument of opj_stream_set_user_data() means that OpenJPEG does not free the
// source. The length is set as well, because the library uses it to work out how many bytes
// remain. A null result is left for the caller to check.
StreamPtr makeReadStream(ReadSource* source)
{
    StreamPtr stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!stream)
        return stream;
    opj_stream_set_user_data(stream.get(), source, nullptr);
    opj_stream_set_user_data_length(stream.get(), static_cast<OPJ_UINT64>(source->data->size()));
    opj_stream_set_read_function(stream.get(), readFromSource);
    opj_stream_set_skip_function(stream.get(), skipInSource);
    opj_stream_set_seek_function(stream.get(), seekInSource);
    return stream;
}

// Opens a decoder on `data` and reads the main header.
struct OpenedCodestream {
    // The order of the members matters: they are destroyed from the last to the first, so image,
    // stream and codec go before the source and messages they point to. Once opened, the struct
    // must stay at its address for the same reason.
    ReadSource source;
    Messages messages;
    CodecPtr codec;
    StreamPtr stream;
    ImagePtr image;
    Jpeg2000::Container container = Jpeg2000::Container::JP2;
};

// On failure `opened` may be partly filled; its owners free what was made. `data` must outlive
// `opened`, which keeps its address.
bool openCodestream(const QByteArray& data, OpenedCodestream& opened, Error* error)
{
    if (data.isEmpty()) {
        setError(error, ImageIOError::make(ImageIOError::NoData, QStringLiteral("The image data is empty.")));
        return false;
    }
    const auto container = Jpeg2000::sniff(data);
    if (!container) {
        setError(
            error,
            ImageIOError::make(ImageIOError::UnsupportedFormat, QStringLiteral("The data is not a JPEG 2000 image.")));
        return false;
    }
    opened.container = *container;
    opened.source.data = &data;
    opened.codec.reset(opj_create_decompress(*container == Jpeg2000::Container::JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    opened.stream = makeReadStream(&opened.source);
    if (!opened.codec || !opened.stream) {
        setError(error,
                 ImageIOError::make(ImageIOError::Corrupt, QStringLiteral("The JPEG 2000 decoder could not start.")));
        return false;
    }
    // Installed before setup and header reading, so that an error raised by either is there to
    // serve as the reason.
    installHandlers(opened.codec.get(), &opened.messages);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t* image = nullptr;
    if (!opj_setup_decoder(opened.codec.get(), &parameters)
        || !opj_read_header(opened.stream.get(), opened.codec.get(), &image)) {
        // Takes over whatever image the failed call may have handed out, so that it is freed with
        // `opened`; null is fine too.
        opened.image.reset(image);
        setError(error,
                 ImageIOError::make(ImageIOError::Corrupt, QStringLiteral("The JPEG 2000 header cannot be read."),
                                    opened.messages.firstError));
        return false;
    }
    opened.image.reset(image);
    // Later code builds on this: readHeader() reads comps[0] without asking, and the size
    // arithmetic needs corners in ascending order.
    if (image->numcomps == 0 || image->x1 <= image->x0 || image->y1 <= image->y0) {
        setError(error,
                 ImageIOError::make(ImageIOError::Corrupt, QStringLiteral("The JPEG 2000 header declares no pixels.")));
        return false;
    }
    return true;
}

QSize imageSize(const opj_image_t* image)
{
    // The picture need not start at 0, so its size is the difference of the corners: x0 = 100 and
    // x1 = 740 give a width of 640. The subtraction is done in 64 bits because the corners are
    // unsigned 32-bit values.
    const qint64 width = qint64(image->x1) - image->x0;
    const qint64 height = qint64(image->y1) - image->y0;
    // Sizes beyond int are refused by every limit anyway; clamp to say so.
    return QSize(int(std::min<qint64>(width, INT_MAX)), int(std::min<qint64>(height, INT_MAX)));
}

// --- decoding -------------------------------------------------------------

// Reads component samples on the full image grid as unsigned values of the
// component's precision, however the component is subsampled or signed.
class ComponentReader {
public:
    // Relies on the checks at the start of imageFromDecoded(): a precision from 1 to 30, samples
    // present and non-zero steps. For a signed 8-bit component the offset is 128 and the maximum
    // 255, which moves -128..127 to 0..255.
    ComponentReader(const opj_image_t* image, const opj_image_comp_t* component)
        : component_(component), imageX0_(image->x0), imageY0_(image->y0),
          offset_(component->sgnd ? (qint64(1) << (component->prec - 1)) : 0),
          maximum_((qint64(1) << component->prec) - 1)
    {
    }

    qint64 maximum() const { return maximum_; }

    // Takes a pixel of the picture to the component's own grid. With origins at 0 and dx = 2, x =
    // 0 and x = 1 both read column 0, so subsampled chroma is repeated and not interpolated. The
    // clamps keep column and row inside the component where its grid ends before the picture does.
    qint64 sample(int x, int y) const
    {
        const qint64 gridX = qint64(imageX0_) + x;
        const qint64 gridY = qint64(imageY0_) + y;
        const qint64 column = std::clamp<qint64>(gridX / component_->dx - component_->x0, 0, component_->w - 1);
        const qint64 row = std::clamp<qint64>(gridY / component_->dy - component_->y0, 0, component_->h - 1);
        const qint64 value = qint64(component_->data[row * component_->w + column]) + offset_;
        return std::clamp<qint64>(value, 0, maximum_);
    }

    int sample8(int x, int y) const
    {
        if (maximum_ == 255)
            return int(sample(x, y));
        // Adding half the maximum rounds to nearest: for 12 bits, 2048 gives (522240 + 2047) /
        // 4095 = 128. A 1-bit sample of 1 becomes 255.
        return int((sample(x, y) * 255 + maximum_ / 2) / maximum_);
    }

private:
    const opj_image_comp_t* component_;
    OPJ_UINT32 imageX0_;
    OPJ_UINT32 imageY0_;
    qint64 offset_;
    qint64 maximum_;
};

// The clamp is needed because the YCbCr sums leave the byte range: luma 255 with cr 127 gives
// about 433, which becomes 255.
int clampByte(double value)
{
    return int(std::lround(std::clamp(value, 0.0, 255.0)));
}

// Fails in two ways: unusable content sets `error`, while a QImage that cannot be allocated leaves
// it untouched, and decode() then supplies the message about memory.
std::optional<QImage> imageFromDecoded(const opj_image_t* image, Error* error)
{
    const QSize size = imageSize(image);
    const int count = int(image->numcomps);
    for (int i = 0; i < count; ++i) {
        const opj_image_comp_t& component = image->comps[i];
        // ComponentReader depends on these: a zero step would divide by zero, an empty component
        // has no sample to clamp to, and its shifts need the precision in range.
        if (!component.data || component.w == 0 || component.h == 0 || component.dx == 0 || component.dy == 0
            || component.prec == 0 || component.prec > 30) {
            setError(error,
                     ImageIOError::make(ImageIOError::Corrupt,
                                        QStringLiteral("A JPEG 2000 component holds no usable samples.")));
            return std::nullopt;
        }
    }
    if (image->color_space == OPJ_CLRSPC_CMYK || image->color_space == OPJ_CLRSPC_EYCC) {
        setError(error,
                 ImageIOError::make(ImageIOError::UnsupportedContent,
                                    QStringLiteral("CMYK and e-YCC JPEG 2000 images are not supported.")));
        return std::nullopt;
    }
    // The sYCC conversion needs three colour components, so one or two are refused there; other
    // colour spaces may have one to four.
    if (count > 4 || (count < 3 && image->color_space == OPJ_CLRSPC_SYCC)) {
        setError(
            error,
            ImageIOError::make(ImageIOError::UnsupportedContent,
                               QStringLiteral("JPEG 2000 images with %1 components are not supported.").arg(count)));
        return std::nullopt;
    }

    // Colour components first, the opacity last: a file may declare any of
    // its components the opacity; without a declaration the last one of
    // two or four is.
    std::vector<int> order;
    int opacity = -1;
    for (int i = 0; i < count; ++i) {
        // Only the first flagged component becomes the opacity, and only when that leaves one or
        // three for colour. Four components with the first one flagged give the order 1, 2, 3, 0;
        // among three components the flag is ignored.
        if (image->comps[i].alpha && opacity < 0 && (count == 2 || count == 4))
            opacity = i;
        else
            order.push_back(i);
    }
    if (opacity >= 0)
        order.push_back(opacity);
    std::vector<ComponentReader> readers;
    readers.reserve(order.size());
    for (const int i : order)
        readers.emplace_back(image, &image->comps[i]);

    const int width = size.width();
    const int height = size.height();
    if (count <= 2) {
        const bool alpha = count == 2;
        // Grey deeper than 8 bits keeps its precision only without opacity; with it, the picture
        // goes to 8 bits per channel. Scaling uses the component's own maximum, so the 12-bit
        // value 4095 becomes 65535.
        if (!alpha && image->comps[0].prec > 8) {
            QImage result(size, QImage::Format_Grayscale16);
            if (result.isNull())
                return std::nullopt;
            const qint64 maximum = readers[0].maximum();
            for (int y = 0; y < height; ++y) {
                auto* line = reinterpret_cast<quint16*>(result.scanLine(y));
                for (int x = 0; x < width; ++x)
                    line[x] = quint16((readers[0].sample(x, y) * 65535 + maximum / 2) / maximum);
            }
            return result;
        }
        QImage result(size, alpha ? QImage::Format_ARGB32 : QImage::Format_Grayscale8);
        if (result.isNull())
            return std::nullopt;
        for (int y = 0; y < height; ++y) {
            uchar* line = result.scanLine(y);
            for (int x = 0; x < width; ++x) {
                const int grey = readers[0].sample8(x, y);
                if (alpha)
                    reinterpret_cast<QRgb*>(line)[x] = qRgba(grey, grey, grey, readers[1].sample8(x, y));
                else
                    line[x] = uchar(grey);
            }
        }
        return result;
    }

    const bool alpha = count == 4;
    const bool ycc = image->color_space == OPJ_CLRSPC_SYCC;
    QImage result(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (result.isNull())
        return std::nullopt;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            int red = readers[0].sample8(x, y);
            int green = readers[1].sample8(x, y);
            int blue = readers[2].sample8(x, y);
            if (ycc) {
                // Full-range YCbCr (ITU-R BT.601) as sYCC defines it.
                const double luma = red;
                // Chroma is stored around 128, so luma 100 with both chroma samples at 128 stays
                // the grey 100, 100, 100.
                const double cb = green - 128.0;
                const double cr = blue - 128.0;
                red = clampByte(luma + 1.402 * cr);
                green = clampByte(luma - 0.344136 * cb - 0.714136 * cr);
                blue = clampByte(luma + 1.772 * cb);
            }
            line[x] = qRgba(red, green, blue, alpha ? readers[3].sample8(x, y) : 255);
        }
    }
    return result;
}

// --- encoding -------------------------------------------------------------

int resolutionsFor(const QSize& size)
{
    // Each resolution level halves the picture; OpenJPEG refuses more levels
    // than the smaller side can be halved.
    int levels = 6;
    // With n levels the picture is halved n - 1 times, so 2^(n-1) may not exceed the smaller side:
    // 20 gives 5 levels, as 16 fits and 32 does not, and a side of 1 gives 1.
    const int side = std::min(size.width(), size.height());
    while (levels > 1 && (1 << (levels - 1)) > side)
        --levels;
    return levels;
}

// Lossy quality 0..1 mapped onto a compression ratio from 100:1 down to
// 2.5:1; below that ratio the irreversible wavelet gains nothing over a
// lossless file.
float compressionRatioForQuality(double quality)
{
    const double q = std::clamp(quality, 0.0, 1.0);
    // Equal steps in quality divide the ratio by equal factors: 0 gives 100, 0.5 about 15.8 and 1
    // gives 2.5. encode() treats 1 and above as lossless, so there the ratio only comes close to
    // 2.5.
    return float(2.5 * std::pow(40.0, 1.0 - q));
}

}  // namespace

// Looks at the first bytes only, so a match does not mean that the rest can be decoded. Data
// shorter than a signature does not match it.
std::optional<Jpeg2000::Container> Jpeg2000::sniff(const QByteArray& data)
{
    if (data.startsWith(QByteArray::fromRawData(kJp2Signature, 12)))
        return Container::JP2;
    if (data.startsWith(QByteArray::fromRawData(kJ2kSignature, 4)))
        return Container::J2K;
    return std::nullopt;
}

// Decodes no samples and applies no limits. The precision is that of the first component; others
// may differ.
std::optional<Jpeg2000::Header> Jpeg2000::readHeader(const QByteArray& data, Error* error)
{
    OpenedCodestream opened;
    if (!openCodestream(data, opened, error))
        return std::nullopt;
    Header header;
    header.container = opened.container;
    header.size = imageSize(opened.image.get());
    header.componentCount = int(opened.image->numcomps);
    header.precision = int(opened.image->comps[0].prec);
    return header;
}

// Counts how often both sides can be halved and still cover `wanted`: 4000 × 3000 for 500 × 400
// gives 2, since a third halving would leave 500 × 375. These shifts round down while decode()
// rounds up, so the decoded picture does not come out smaller than judged here. The cap of 30
// keeps the shift within an int.
int Jpeg2000::reduceFactorForSize(const QSize& full, const QSize& wanted)
{
    if (full.isEmpty() || wanted.isEmpty())
        return 0;
    int reduce = 0;
    while (reduce < 30 && (full.width() >> (reduce + 1)) >= wanted.width()
           && (full.height() >> (reduce + 1)) >= wanted.height())
        ++reduce;
    return reduce;
}

std::optional<QImage> Jpeg2000::decode(const QByteArray& data, const ImageReadLimits& limits, Error* error, int reduce)
{
    OpenedCodestream opened;
    if (!openCodestream(data, opened, error))
        return std::nullopt;
    opj_image_t* image = opened.image.get();
    // The header's full size is what the limits judge, reduced or not: a
    // hostile size is refused the same way either way.
    const QString refusal = limits.refusalForSize(imageSize(image));
    if (!refusal.isEmpty()) {
        setError(error,
                 ImageIOError::make(ImageIOError::TooLarge, QStringLiteral("The JPEG 2000 image is too large to open."),
                                    refusal));
        return std::nullopt;
    }
    // No more levels than the coarsest tile-component has.
    reduce = std::max(0, reduce);
    if (reduce > 0) {
        // numresolutions counts the full size too, so 6 resolutions allow 5 reductions, and the
        // component with the fewest decides. Without this information `levels` stays 1 and the
        // picture is decoded in full.
        int levels = 1;
        if (opj_codestream_info_v2_t* info = opj_get_cstr_info(opened.codec.get())) {
            levels =
                info->m_default_tile_info.tccp_info ? int(info->m_default_tile_info.tccp_info[0].numresolutions) : 1;
            for (OPJ_UINT32 c = 1; info->m_default_tile_info.tccp_info && c < info->nbcomps; ++c)
                levels = std::min(levels, int(info->m_default_tile_info.tccp_info[c].numresolutions));
            opj_destroy_cstr_info(&info);
        }
        reduce = std::min(reduce, std::max(0, levels - 1));
        // If the decoder refuses the factor, `reduce` must return to 0, or the sizes computed
        // below would not match what is decoded.
        if (reduce > 0 && !opj_set_decoded_resolution_factor(opened.codec.get(), OPJ_UINT32(reduce)))
            reduce = 0;
    }
    // Divides by 2^reduce, rounding up as JPEG 2000 does for its smaller grids: 1001 with reduce =
    // 2 gives (1001 + 3) >> 2 = 251. The sum is made in 64 bits so that a corner near 2^32 cannot
    // wrap.
    const auto reduced = [reduce](OPJ_UINT32 value) {
        return OPJ_UINT32((quint64(value) + (quint64(1) << reduce) - 1) >> reduce);
    };
    // The corners are reduced first and subtracted afterwards, which is not the same as reducing
    // the width: corners 1 and 4 with reduce = 1 give 2 - 1 = 1, while a width of 3 would give 2.
    const QSize size(int(reduced(image->x1) - reduced(image->x0)), int(reduced(image->y1) - reduced(image->y0)));
    // The decoder keeps 32-bit samples per component (a palette can expand
    // one component to four), and the QImage takes up to four bytes more.
    const qint64 components = std::max<qint64>(image->numcomps, 4);
    // With up to four components this is 20 bytes per pixel: 4000 × 3000 needs 240,000,000 bytes,
    // about 228 MB. The default 256 MB is thus used up at some 13.4 million pixels, well before
    // the default pixel count, and a larger picture passes only when reduced. The estimate uses
    // the reduced size for that reason.
    const qint64 estimate = (components * 4 + 4) * size.width() * qint64(size.height());
    if (estimate > limits.allocationLimitBytes()) {
        setError(error,
                 ImageIOError::make(ImageIOError::TooLarge, QStringLiteral("The JPEG 2000 image is too large to open."),
                                    QStringLiteral("Decoding it would need about %1 MB, more than the %2 MB allowed.")
                                        .arg(estimate / (qint64{1024} * 1024))
                                        .arg(limits.allocationLimitMegabytes)));
        return std::nullopt;
    }
    // Every tile costs bookkeeping of its own: a codestream of millions of
    // one-pixel tiles is refused as well.
    if (opj_codestream_info_v2_t* info = opj_get_cstr_info(opened.codec.get())) {
        // A grid of 256 × 256 tiles, 65536 in all, still passes.
        const qint64 tiles = qint64(info->tw) * info->th;
        opj_destroy_cstr_info(&info);
        if (tiles > 65536) {
            setError(error,
                     ImageIOError::make(ImageIOError::TooLarge,
                                        QStringLiteral("The JPEG 2000 image is too large to open."),
                                        QStringLiteral("It is cut into %1 tiles.").arg(tiles)));
            return std::nullopt;
        }
    }
    // Both calls must succeed: a picture whose samples decode but whose end cannot be read is
    // refused and not returned in part.
    if (!opj_decode(opened.codec.get(), opened.stream.get(), image)
        || !opj_end_decompress(opened.codec.get(), opened.stream.get())) {
        setError(error,
                 ImageIOError::make(ImageIOError::Corrupt,
                                    QStringLiteral("The JPEG 2000 image is damaged or incomplete."),
                                    opened.messages.firstError));
        return std::nullopt;
    }
    // The components now hold the reduced grid; the image's own corners
    // still name the full one.
    if (reduce > 0) {
        // imageFromDecoded() takes size and origin from these corners. Left alone, they would give
        // a full-size picture in which positions beyond the reduced grid repeat its edge samples.
        image->x0 = reduced(image->x0);
        image->y0 = reduced(image->y0);
        image->x1 = reduced(image->x1);
        image->y1 = reduced(image->y1);
    }
    auto result = imageFromDecoded(image, error);
    if (!result) {
        // An error still null here means that the QImage could not be allocated; one already set
        // is kept.
        if (error && error->isNull())
            *error = ImageIOError::make(ImageIOError::TooLarge, QStringLiteral("Not enough memory for the image."));
        return std::nullopt;
    }
    return result;
}

std::optional<QByteArray> Jpeg2000::encodeLossless(const QImage& image, Error* error)
{
    EncodeOptions options;
    options.lossless = true;
    return encode(image, options, error);
}

std::optional<QByteArray> Jpeg2000::encodeLossy(const QImage& image, double quality, Error* error)
{
    EncodeOptions options;
    // A quality of 1 or more comes out lossless, by the rule in encode().
    options.quality = quality;
    return encode(image, options, error);
}

std::optional<QByteArray> Jpeg2000::encode(const QImage& source, const EncodeOptions& options, Error* error)
{
    if (source.isNull() || source.width() <= 0 || source.height() <= 0) {
        setError(error, ImageIOError::make(ImageIOError::NoData, QStringLiteral("There is no image to encode.")));
        return std::nullopt;
    }
    // 16-bit grey keeps its 16 bits; every other image is encoded from
    // 8 bits per channel.
    const bool deep = source.format() == QImage::Format_Grayscale16;
    const bool grey = deep || source.format() == QImage::Format_Grayscale8;
    // hasAlphaChannel() asks about the format and not the pixels, so a fully opaque ARGB32 picture
    // still gets a fourth component.
    const bool alpha = !grey && source.hasAlphaChannel();
    const int count = grey ? 1 : (alpha ? 4 : 3);
    // The copy loop reads raw scan lines, so the picture must be in exactly one of four layouts:
    // 16-bit or 8-bit grey, ARGB32 or RGB32. ARGB32 is not premultiplied, so colours are stored
    // unscaled by the opacity.
    const QImage pixels = deep ? source
        : grey                 ? source.convertToFormat(QImage::Format_Grayscale8)
                               : source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int width = pixels.width();
    const int height = pixels.height();

    opj_image_cmptparm_t parameters[4];
    std::memset(parameters, 0, sizeof parameters);
    for (int i = 0; i < count; ++i) {
        parameters[i].dx = 1;
        parameters[i].dy = 1;
        parameters[i].w = OPJ_UINT32(width);
        parameters[i].h = OPJ_UINT32(height);
        parameters[i].prec = deep ? 16 : 8;
        parameters[i].sgnd = 0;
    }
    ImagePtr image(opj_image_create(OPJ_UINT32(count), parameters, grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
    if (!image) {
        setError(
            error,
            ImageIOError::make(ImageIOError::EncodingFailed, QStringLiteral("Not enough memory to encode the image.")));
        return std::nullopt;
    }
    // opj_image_create() sets up the components only; the picture's corners are left to the
    // caller, and the encoder takes its area from them.
    image->x0 = 0;
    image->y0 = 0;
    image->x1 = OPJ_UINT32(width);
    image->y1 = OPJ_UINT32(height);
    if (alpha)
        image->comps[3].alpha = 1;
    for (int y = 0; y < height; ++y) {
        const uchar* line = pixels.constScanLine(y);
        // Component samples are packed without gaps, so their index is y × width + x, while QImage
        // may pad its scan lines and is read line by line.
        const qint64 row = qint64(y) * width;
        for (int x = 0; x < width; ++x) {
            if (deep) {
                image->comps[0].data[row + x] = reinterpret_cast<const quint16*>(line)[x];
                continue;
            }
            if (grey) {
                image->comps[0].data[row + x] = line[x];
                continue;
            }
            const QRgb pixel = reinterpret_cast<const QRgb*>(line)[x];
            image->comps[0].data[row + x] = qRed(pixel);
            image->comps[1].data[row + x] = qGreen(pixel);
            image->comps[2].data[row + x] = qBlue(pixel);
            if (alpha)
                image->comps[3].data[row + x] = qAlpha(pixel);
        }
    }

    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    // Makes the encoder allocate by tcp_rates, where 0 sets no target for the size.
    settings.cp_disto_alloc = 1;
    settings.numresolution = resolutionsFor(pixels.size());
    // The colour transform mixes the first three components, so grey has to do without it; opacity
    // stays outside it.
    settings.tcp_mct = count >= 3 ? 1 : 0;
    const bool lossless = options.lossless || options.quality >= 1.0;
    // Lossless output needs both settings: the reversible wavelet here and the rate of 0 below. A
    // rate target would discard data even with the reversible wavelet.
    settings.irreversible = lossless ? 0 : 1;
    settings.tcp_rates[0] = lossless ? 0.0f : compressionRatioForQuality(options.quality);

    Messages messages;
    CodecPtr codec(opj_create_compress(OPJ_CODEC_JP2));
    // Declared before the stream and so destroyed after it, because closing the stream can still
    // write into it.
    WriteTarget target;
    StreamPtr stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE));
    if (!codec || !stream) {
        setError(
            error,
            ImageIOError::make(ImageIOError::EncodingFailed, QStringLiteral("The JPEG 2000 encoder could not start.")));
        return std::nullopt;
    }
    installHandlers(codec.get(), &messages);
    opj_stream_set_user_data(stream.get(), &target, nullptr);
    opj_stream_set_write_function(stream.get(), writeToTarget);
    opj_stream_set_skip_function(stream.get(), skipInTarget);
    opj_stream_set_seek_function(stream.get(), seekInTarget);
    // OpenJPEG requires this order. The chain stops at the first call that fails, and the first
    // message collected becomes the reason.
    if (!opj_setup_encoder(codec.get(), &settings, image.get())
        || !opj_start_compress(codec.get(), image.get(), stream.get()) || !opj_encode(codec.get(), stream.get())
        || !opj_end_compress(codec.get(), stream.get())) {
        setError(error,
                 ImageIOError::make(ImageIOError::EncodingFailed,
                                    QStringLiteral("The image could not be encoded as JPEG 2000."),
                                    messages.firstError));
        return std::nullopt;
    }
    stream.reset();  // flushes what the stream still buffers
    return target.data;
}
