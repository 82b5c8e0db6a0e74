/*
 * Turns the cover of a metadata file into a PNG thumbnail, holding one source row at a time.
 * generate reads the file, takes the cover from it or from the library, and hands the bytes to
 * thumbnail, which picks a decoder by signature. The decoder checks the dimensions, then feeds
 * RGBA rows to the RowScaler kept in its state struct, and the finished Pixels go through
 * encodePng inside writeThumbnail. Since libpng and libjpeg leave by longjmp, the row buffers and
 * scalers sit in structs owned by the callers of the functions that set the jump. The output file
 * is opened only once the PNG is complete in memory.
 */
#include "DirectThumbnail.h"

#include "MetadataFileFields.h"
#include "ReadOnlyLibrary.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <tuple>

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DirectThumbnail {

namespace {

// Accepts a null reason, so the functions here pass on their optional pointer unchecked.
void setReason(std::string* reason, std::string text)
{
    if (reason)
        *reason = std::move(text);
}

// The limit on each side also keeps the product far inside long long and lets the decoders cast
// both sides to int. 8000 × 5000 is exactly 40,000,000 pixels and passes; 8000 × 5001 does not.
bool withinLimits(long long width, long long height)
{
    return width > 0 && height > 0 && width <= MaximumSide && height <= MaximumSide
           && width * height <= MaximumPixelCount;
}

// Scales rows handed over one at a time, top to bottom, so that neither
// the whole picture nor a copy of it at full width is ever held: on a
// thumbnailer's short run, fresh memory costs more to touch than the
// arithmetic. Each target pixel averages, weighted by opacity (so that
// transparent pixels give no colour to their neighbours), the source
// pixels it covers; the target is never larger than the source.
class RowScaler {
public:
    // Sizes the target and one row of running sums up front. Both source lengths must be above 0,
    // as fittedSize and span divide by lengths derived from them; the decoders see to that with
    // withinLimits.
    RowScaler(int sourceWidth, int sourceHeight, int size) : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight)
    {
        std::tie(picture_.width, picture_.height) = fittedSize(sourceWidth, sourceHeight, size);
        picture_.rgba.resize(size_t(picture_.width) * size_t(picture_.height) * 4);
        sums_.assign(size_t(picture_.width) * 4, 0.0f);
    }

    // Takes one packed RGBA row of sourceWidth_ pixels and adds it to the sums of the target row
    // in progress. Rows must come in order from the top, since only one target row is open at a
    // time.
    void addRow(const unsigned char* rgba)
    {
        // Once the last source row is in, targetRow_ lies past the picture, so a further row would
        // be written outside the buffer.
        if (rowsSeen_ >= sourceHeight_)
            return;
        for (int x = 0; x < picture_.width; ++x) {
            const auto [first, end] = span(x, picture_.width, sourceWidth_);
            float* sum = sums_.data() + size_t(x) * 4;
            for (int s = first; s < end; ++s) {
                const unsigned char* pixel = rgba + size_t(s) * 4;
                const float alpha = pixel[3];
                // Colour is weighted by alpha here and divided by the summed alpha in
                // finishTargetRow, which keeps the result not premultiplied.
                sum[0] += pixel[0] * alpha;
                sum[1] += pixel[1] * alpha;
                sum[2] += pixel[2] * alpha;
                sum[3] += alpha;
            }
        }
        ++rowsSeen_;
        const auto [first, end] = span(targetRow_, picture_.height, sourceHeight_);
        // The spans of neighbouring target rows meet without gap or overlap, so the row that
        // completes one span is followed by the first row of the next.
        if (rowsSeen_ == end)
            finishTargetRow(end - first);
    }

    // Moves the picture out, so it can be taken once, and is complete only after all source rows
    // have been added.
    Pixels take() { return std::move(picture_); }

private:
    // The source rows or columns target row or column `target` covers.
    static std::pair<int, int> span(int target, int targetLength, int sourceLength)
    {
        // Integer division spreads the remainder over the spans: 10 source pixels on 4 target
        // pixels give 0–2, 2–5, 5–7 and 7–10, ends excluded. The product is formed in long long so
        // that large sides do not overflow int.
        const int first = int((long long)target * sourceLength / targetLength);
        const int end = int((long long)(target + 1) * sourceLength / targetLength);
        return {first, std::max(end, first + 1)};
    }

    // Turns the sums into one row of bytes and clears them for the next. `rows` is the number of
    // source rows added, needed for the alpha average. An opaque red pixel averaged with a fully
    // transparent one gives red 255 × 255 / 255 = 255 and alpha 255 / 2 + 0.5 = 128: the colour
    // stays pure and only the opacity drops.
    void finishTargetRow(int rows)
    {
        unsigned char* out = picture_.rgba.data() + size_t(targetRow_) * size_t(picture_.width) * 4;
        for (int x = 0; x < picture_.width; ++x) {
            const auto [first, end] = span(x, picture_.width, sourceWidth_);
            float* sum = sums_.data() + size_t(x) * 4;
            unsigned char* pixel = out + size_t(x) * 4;
            for (int c = 0; c < 3; ++c)
                pixel[c] = sum[3] > 0 ? static_cast<unsigned char>(std::clamp(sum[c] / sum[3] + 0.5f, 0.0f, 255.0f)) : 0;
            // Alpha is averaged over the number of source pixels covered, while colour is divided
            // by the alpha sum; a sum of 0 means wholly transparent and is written as black above
            // instead of dividing by zero.
            pixel[3] = static_cast<unsigned char>(std::clamp(sum[3] / float(rows * (end - first)) + 0.5f, 0.0f, 255.0f));
            std::fill(sum, sum + 4, 0.0f);
        }
        ++targetRow_;
    }

    int sourceWidth_;
    int sourceHeight_;
    int rowsSeen_ = 0;
    int targetRow_ = 0;
    Pixels picture_;
    std::vector<float> sums_;
};

// Damaged comes with a message from the library where it gave one; Refused means the picture was
// understood well enough to be left to the other program.
enum class DecodeResult { Decoded, Damaged, Refused };

// libpng and libjpeg report a fatal error by jumping back to the function
// that set the jump (png_error, or libjpeg's error_exit, must not return).
// Nothing between the two owns memory of its own: the decoders, the row
// and the scaler belong to the callers.
struct PngDecoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string_view data;
    // Never passes data.size(), which pngRead relies on when it subtracts the two.
    size_t offset = 0;
    std::vector<unsigned char> row;
    std::optional<RowScaler> scaler;
    char message[200] = {};
    // Frees both libpng structs on each way out, including after a jump; libpng accepts pointers
    // that are still null.
    ~PngDecoder() { png_destroy_read_struct(&png, &info, nullptr); }
};

void pngRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* decoder = static_cast<PngDecoder*>(png_get_io_ptr(png));
    // Compares with what is left instead of adding to the offset, so a huge length cannot wrap
    // round. png_error does not return, so the copy below runs only when the bytes are there.
    if (length > decoder->data.size() - decoder->offset)
        png_error(png, "The picture ends early.");
    std::memcpy(out, decoder->data.data() + decoder->offset, length);
    decoder->offset += length;
}

void pngFail(png_structp png, png_const_charp message)
{
    auto* decoder = static_cast<PngDecoder*>(png_get_error_ptr(png));
    // The text is copied into the decoder because the jump discards the frames in which libpng may
    // have built it.
    std::snprintf(decoder->message, sizeof decoder->message, "%s", message);
    png_longjmp(png, 1);
}

void pngIgnoreWarning(png_structp, png_const_charp) { }

// Reads the header, sets the conversions and then pulls the rows through the scaler. The order is
// fixed by libpng: input function, header, transformations, png_read_update_info, rows. Chunks
// after the last row are not read.
DecodeResult decodePngInto(int size, PngDecoder* decoder)
{
    decoder->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, decoder, pngFail, pngIgnoreWarning);
    if (!decoder->png)
        return DecodeResult::Damaged;
    decoder->info = png_create_info_struct(decoder->png);
    if (!decoder->info)
        return DecodeResult::Damaged;
    png_structp png = decoder->png;
    png_infop info = decoder->info;
    // Errors raised by the libpng calls below come back here with a nonzero value. The locals used
    // after the setjmp are set before it or freshly after it, so none is read with an
    // indeterminate value after a jump.
    if (setjmp(png_jmpbuf(png)))
        return DecodeResult::Damaged;
    png_set_read_fn(png, decoder, pngRead);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // An interlaced picture arrives in passes over the whole of it; the
    // program that reads every format takes it.
    if (!withinLimits(width, height) || png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        return DecodeResult::Refused;
    // Every colour type as 8-bit RGBA.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Adds an opaque alpha byte only where the picture has no alpha channel by now; existing alpha
    // is kept.
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    // Confirms that the conversions really give four bytes a pixel, since the row buffer below is
    // sized on that and png_read_row writes a full row without knowing the buffer's length.
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        return DecodeResult::Refused;
    decoder->row.resize(size_t(width) * 4);
    decoder->scaler.emplace(int(width), int(height), size);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, decoder->row.data(), nullptr);
        decoder->scaler->addRow(decoder->row.data());
    }
    return DecodeResult::Decoded;
}

// Has no destructor that frees `info`, so decodeJpegInto must call jpeg_destroy_decompress on each
// path by which it returns.
struct JpegDecoder {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    std::vector<unsigned char> row;
    std::optional<RowScaler> scaler;
};

// Replaces libjpeg's own error_exit, which would end the whole process. The message is formatted
// before the jump, while the error state is still at hand.
[[noreturn]] void jpegFail(j_common_ptr info)
{
    auto* decoder = static_cast<JpegDecoder*>(info->client_data);
    info->err->format_message(info, decoder->message);
    std::longjmp(decoder->jump, 1);
}

// Stands in for the handler of warnings and trace messages, so nothing is printed and data libjpeg
// merely warns about does not stop the decoding.
void jpegIgnoreMessage(j_common_ptr, int) { }

DecodeResult decodeJpegInto(std::string_view data, int size, JpegDecoder* decoder)
{
    jpeg_decompress_struct& info = decoder->info;
    // The error handlers must be in place before jpeg_create_decompress, which already reports its
    // failures through them.
    info.err = jpeg_std_error(&decoder->errors);
    decoder->errors.error_exit = jpegFail;
    decoder->errors.emit_message = jpegIgnoreMessage;
    decoder->message[0] = '\0';
    // Kept by jpeg_create_decompress, which may fail too.
    info.client_data = decoder;
    // Set before the first call that can fail, as jpegFail would otherwise jump to a buffer that
    // was never filled.
    if (setjmp(decoder->jump)) {
        jpeg_destroy_decompress(&info);
        return DecodeResult::Damaged;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    // CMYK and YCCK pictures (as print shops save them) need the colour
    // handling of the program that reads every format.
    if (!withinLimits(info.image_width, info.image_height)
        || (info.jpeg_color_space != JCS_GRAYSCALE && info.jpeg_color_space != JCS_YCbCr
            && info.jpeg_color_space != JCS_RGB)) {
        jpeg_destroy_decompress(&info);
        return DecodeResult::Refused;
    }
    // The smallest fraction of the picture that still covers the thumbnail.
    const auto [wantedWidth, wantedHeight] = fittedSize(int(info.image_width), int(info.image_height), size);
    // Lets libjpeg shrink while it decodes, which spares most of the work on a large cover. For
    // 600 × 900 at size 256 the thumbnail is 170 × 256: an eighth (75 wide) and a quarter (150
    // wide) are too small, a half (300 × 450) covers it. The largest denominator is tried first;
    // if none fits, the picture is decoded at full size.
    info.scale_num = 1;
    info.scale_denom = 1;
    for (unsigned int denominator : {8u, 4u, 2u}) {
        // Rounds up, as libjpeg does for its output size.
        if ((info.image_width + denominator - 1) / denominator >= unsigned(wantedWidth)
            && (info.image_height + denominator - 1) / denominator >= unsigned(wantedHeight)) {
            info.scale_denom = denominator;
            break;
        }
    }
    // A colour space of libjpeg-turbo that writes four bytes a pixel with alpha 255, so JPEG rows
    // suit the same RowScaler as PNG rows.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    // The output size is known only after jpeg_start_decompress has applied the scale, and it is
    // this size, not that of the header, the row and the scaler must match.
    decoder->row.resize(size_t(info.output_width) * 4);
    decoder->scaler.emplace(int(info.output_width), int(info.output_height), size);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = decoder->row.data();
        // Leaving the loop early does not pass for success: jpeg_finish_decompress reports an
        // error when rows are still outstanding, which jumps back and gives Damaged.
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            break;
        decoder->scaler->addRow(decoder->row.data());
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return DecodeResult::Decoded;
}

// libpng reports a fatal error through png_error, which jumps back to
// encodeInto; the encoded bytes belong to the caller.
void appendToString(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void flushNothing(png_structp) { }

struct PngEncoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngEncoder() { png_destroy_write_struct(&png, &info); }
};

// Writes the picture through appendToString into `out`, which may hold part of a PNG when this
// returns false. The buffer must hold width × height × 4 bytes, as encodePng checks beforehand.
bool encodeInto(const Pixels& picture, std::vector<png_text>& texts, std::string* out, PngEncoder* encoder)
{
    encoder->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!encoder->png)
        return false;
    encoder->info = png_create_info_struct(encoder->png);
    if (!encoder->info)
        return false;
    png_structp png = encoder->png;
    png_infop info = encoder->info;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, appendToString, flushNothing);
    png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Set before png_write_info, so that the texts are written ahead of the picture data.
    if (!texts.empty())
        png_set_text(png, info, texts.data(), int(texts.size()));
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y)
        png_write_row(png, picture.rgba.data() + size_t(y) * size_t(picture.width) * 4);
    png_write_end(png, info);
    return true;
}

}  // namespace

Format formatOf(std::string_view data)
{
    // substr shortens itself on data of under 8 bytes, so short or empty input compares unequal
    // and ends as Other.
    if (data.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
        return Format::Png;
    if (data.substr(0, 3) == "\xff\xd8\xff")
        return Format::Jpeg;
    return Format::Other;
}

std::optional<Pixels> thumbnail(std::string_view data, int size, std::string* reason)
{
    auto refused = [&](std::string text) {
        setReason(reason, "The cover could not be read: " + std::move(text));
        return std::nullopt;
    };
    if (size <= 0)
        return refused("No size was asked for.");
    // The scaled picture of a decoder that ran, else why it did not.
    auto finished = [&](DecodeResult result, auto& decoder) -> std::optional<Pixels> {
        switch (result) {
        case DecodeResult::Decoded:
            return decoder.scaler->take();
        case DecodeResult::Damaged:
            return refused(decoder.message);
        case DecodeResult::Refused:
            break;
        }
        return refused("The picture is of a kind read elsewhere.");
    };
    switch (formatOf(data)) {
    case Format::Png: {
        auto decoder = std::make_unique<PngDecoder>();
        decoder->data = data;
        return finished(decodePngInto(size, decoder.get()), *decoder);
    }
    case Format::Jpeg: {
        auto decoder = std::make_unique<JpegDecoder>();
        return finished(decodeJpegInto(data, size, decoder.get()), *decoder);
    }
    case Format::Other:
        break;
    }
    return refused("The picture is neither PNG nor JPEG.");
}

// Finds the width that goes with a height of `size` and, if that is too wide, fits the width
// instead. At size 256, 600 × 900 gives 256 × 600 / 900 = 170, so 170 × 256; 900 × 600 gives 384,
// too wide, so 256 × 170. The lower bound of 1 keeps very narrow pictures from vanishing.
std::pair<int, int> fittedSize(int width, int height, int size)
{
    if (width <= size && height <= size)
        return {width, height};
    const long long widthForHeight = (long long)size * width / height;
    if (widthForHeight <= size)
        return {std::max<int>(1, int(widthForHeight)), size};
    return {size, std::max<int>(1, int((long long)size * height / width))};
}

std::optional<std::string> encodePng(const Pixels& picture, const Texts& texts)
{
    // Guards the row arithmetic of encodeInto, which trusts the two sides and would read past a
    // shorter buffer.
    if (picture.width <= 0 || picture.height <= 0
        || picture.rgba.size() != size_t(picture.width) * size_t(picture.height) * 4)
        return std::nullopt;
    std::vector<png_text> chunks;
    chunks.reserve(texts.size());
    for (const auto& [key, value] : texts) {
        png_text chunk{};
        chunk.compression = PNG_TEXT_COMPRESSION_NONE;
        // png_text wants pointers to non-const characters. They point into `texts`, which outlives
        // the encoding.
        chunk.key = const_cast<char*>(key.c_str());
        chunk.text = const_cast<char*>(value.c_str());
        chunk.text_length = value.size();
        chunks.push_back(chunk);
    }
    std::string out;
    PngEncoder encoder;
    if (!encodeInto(picture, chunks, &out, &encoder))
        return std::nullopt;
    return out;
}

std::string fileUri(const std::string& path)
{
    std::string absolute = path;
    if (absolute.empty() || absolute.front() != '/') {
        std::string folder(4096, '\0');
        // Doubles the buffer only while getcwd says it is too small; any other error ends the
        // loop.
        while (!::getcwd(folder.data(), folder.size()) && errno == ERANGE)
            folder.resize(folder.size() * 2);
        folder.resize(std::strlen(folder.c_str()));
        absolute = folder + '/' + absolute;
    }
    // The path's own names, "." and ".." taken out.
    std::vector<std::string_view> names;
    // Runs up to and including the end of the text, where the last round sees an empty name. Empty
    // names are dropped, so doubled and trailing slashes disappear; ".." at the root has nothing
    // to remove and is ignored. The names are views into `absolute`, which must not change from
    // here on.
    for (size_t at = 0; at <= absolute.size();) {
        size_t end = absolute.find('/', at);
        if (end == std::string::npos)
            end = absolute.size();
        const std::string_view name(absolute.data() + at, end - at);
        if (name == "..") {
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        at = end + 1;
    }
    std::string uri = "file://";
    static const char* const Hex = "0123456789ABCDEF";
    static constexpr std::string_view Kept = "-._~!$&'()*+,;=:@[]";
    for (const std::string_view name : names) {
        uri += '/';
        for (const char c : name) {
            // char may be signed; without the cast a byte above 0x7F would be negative and index
            // outside Hex. The two UTF-8 bytes of "é" give %C3%A9.
            const auto byte = static_cast<unsigned char>(c);
            if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
                || Kept.find(c) != std::string_view::npos) {
                uri += c;
            } else {
                uri += '%';
                uri += Hex[byte >> 4];
                uri += Hex[byte & 0xF];
            }
        }
    }
    if (names.empty())
        uri += '/';
    return uri;
}

bool writeThumbnail(const Pixels& thumbnail, const std::string& outputPath, const std::string& inputPath,
                    std::string* reason)
{
    auto failed = [&](const std::string& why) {
        setReason(reason, "The thumbnail could not be written: " + why);
        return false;
    };
    struct stat input {};
    // Done, like the encoding below, before the output is opened, so that a failure up to there
    // leaves an existing output file as it was.
    if (::stat(inputPath.c_str(), &input) != 0)
        return failed(std::strerror(errno));
    const std::optional<std::string> png = encodePng(
        thumbnail,
        {{"Thumb::URI", fileUri(inputPath)}, {"Thumb::MTime", std::to_string(input.st_mtime)}, {"Software", "Quindle Library 2"}});
    if (!png)
        return failed("The picture could not be encoded.");
    const int file = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0)
        return failed(std::strerror(errno));
    size_t written = 0;
    while (written < png->size()) {
        const ssize_t count = ::write(file, png->data() + written, png->size() - written);
        // A signal may interrupt the write before any byte is taken; it is simply tried again.
        // Short writes are handled by the advancing `written`.
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // The text is fetched before close and unlink, which may change errno. A count of 0
            // sets no errno, so it is reported as a full disk.
            const std::string why = std::strerror(count < 0 ? errno : ENOSPC);
            ::close(file);
            ::unlink(outputPath.c_str());
            return failed(why);
        }
        written += size_t(count);
    }
    // Some file systems report a failed write only on close, so the thumbnail counts as written
    // only after this succeeds.
    if (::close(file) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(outputPath.c_str());
        return failed(why);
    }
    return true;
}

// Tries the steps from cheap to costly and writes only at the very end. `reason` may also be
// filled for OtherFormat, so callers must go by the outcome and not by whether there is a text.
Outcome generate(const std::string& inputPath, const std::string& outputPath, int size,
                 const std::string& databasePath, std::string* reason)
{
    const std::optional<std::string> file = MetadataFileFields::readFile(inputPath, reason);
    if (!file)
        return Outcome::Failed;
    // A file in the XML form, or one this reader refuses, goes to the
    // full reader, which gives its own answer.
    std::optional<MetadataFileFields> fields = MetadataFileFields::fromData(*file, reason);
    if (!fields)
        return Outcome::OtherFormat;
    // The file's own cover wins; the library is opened only when there is none.
    std::string cover = std::move(fields->coverImageData);
    if (cover.empty()) {
        ReadOnlyLibrary library;
        if (library.open(databasePath))
            cover = library.coverImageData(fields->uuidString);
        // Asked before the cover is found empty, so that an unreadable library is not reported as
        // an item without a cover.
        if (library.problem() != ReadOnlyLibrary::Problem::None) {
            setReason(reason, "No item: the library could not be read: " + library.reason());
            return Outcome::Failed;
        }
        if (cover.empty()) {
            setReason(reason, "The item has no cover.");
            return Outcome::Failed;
        }
    }
    if (formatOf(cover) == Format::Other)
        return Outcome::OtherFormat;
    const std::optional<Pixels> picture = thumbnail(cover, size, reason);
    // What this does not read (a CMYK JPEG, an interlaced PNG, a damaged
    // file) the program that reads every format tries too, and refuses
    // for itself.
    if (!picture)
        return Outcome::OtherFormat;
    return writeThumbnail(*picture, outputPath, inputPath, reason) ? Outcome::Written : Outcome::Failed;
}

}  // namespace DirectThumbnail
