#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Thumbnails of PNG and JPEG covers made with libpng and libjpeg alone, in
// plain C++. A thumbnailer runs once for every file a file manager shows,
// and loading Qt (its core with the libraries it brings, let alone its
// GUI library) costs several times what decoding, scaling and writing a
// cover does; covers of other formats, and whatever this does not read,
// are left to a program that reads every format.
namespace DirectThumbnail {

// 8-bit RGBA, not premultiplied, rows packed.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

// Covers are read under the limits the application reads them with
// (ImageReadLimits), judged from the header before any pixel memory is
// allocated.
inline constexpr long long MaximumSide = 20000;
inline constexpr long long MaximumPixelCount = 40'000'000;

enum class Format { Png, Jpeg, Other };
Format formatOf(std::string_view data);

// The side lengths of a picture scaled to fit in `size` × `size`,
// proportions kept (truncated, at least 1); a picture that fits keeps its
// own.
std::pair<int, int> fittedSize(int width, int height, int size);

// The thumbnail of PNG or JPEG bytes: the picture scaled to fittedSize by
// averaging, weighted by opacity, the source pixels each target pixel
// covers, decoded a row at a time (a JPEG at the smallest fraction of its
// size that still covers the thumbnail). nullopt with the reason for a
// damaged file, a picture larger than covers are read at, or one of a
// format, colour model or interlacing left to the program that reads
// every format.
std::optional<Pixels> thumbnail(std::string_view data, int size, std::string* reason = nullptr);

// A PNG of the picture carrying `texts` as text chunks (keys and values
// in Latin-1).
using Texts = std::vector<std::pair<std::string, std::string>>;
std::optional<std::string> encodePng(const Pixels& picture, const Texts& texts);

// The address of a local file as the thumbnail convention records it:
// "file://" and the absolute path (made so from the working folder, "."
// and ".." taken out), each byte outside the unreserved characters,
// sub-delimiters, ":", "@", "/", "[" and "]" percent-encoded, as Qt
// writes the address.
std::string fileUri(const std::string& path);

// Writes the thumbnail of the file at `inputPath` into `outputPath` in
// place (the caller may have made the file and read it through its own
// descriptor, which a file renamed over it would miss), with the keys of
// the thumbnail convention: Thumb::URI and Thumb::MTime of the input.
// Nothing is left at `outputPath` when writing fails.
bool writeThumbnail(const Pixels& thumbnail, const std::string& outputPath, const std::string& inputPath,
                    std::string* reason = nullptr);

enum class Outcome { Written, Failed, OtherFormat };
// The thumbnail of the metadata file at `inputPath` written into
// `outputPath` when the file is in the binary form and its cover (its own,
// else the stored cover of its item, read from the library at
// `databasePath`) is a PNG or JPEG this reads. OtherFormat, with nothing
// written, for what is left to the program that reads every format;
// Failed, with the reason and nothing written, when there is no cover or
// anything fails.
Outcome generate(const std::string& inputPath, const std::string& outputPath, int size,
                 const std::string& databasePath, std::string* reason = nullptr);

}  // namespace DirectThumbnail
