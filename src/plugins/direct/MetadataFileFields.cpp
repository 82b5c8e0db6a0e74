/*
 * Reads a metadata file in the binary property list form and picks out the few fields a thumbnail
 * needs. readFile brings a regular file of limited size into memory; fromData then checks the
 * header, lets BinaryObjects read the trailer at the end of the data, and walks the key and value
 * references of the top dictionary. Offsets and counts from the file are checked against the
 * bounds before contents are read through them, and a file that breaks a rule is refused as a
 * whole with a reason.
 */
#include "MetadataFileFields.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using MetadataFileKeys::CoverImageData;
using MetadataFileKeys::UUIDString;
// Texts the thumbnailer does not show, yet a file in which they are not
// texts is no metadata file.
constexpr std::string_view OtherTextKeys[] = {MetadataFileKeys::TitleString, MetadataFileKeys::CreatorsString,
                                              MetadataFileKeys::DescriptionString};

// Object types: the high nibble of an object's marker byte.
enum : unsigned { DataType = 0x4, AsciiStringType = 0x5, Utf16StringType = 0x6, DictionaryType = 0xD };

// Writes a code point in one to four bytes: U+20AC becomes E2 82 AC. It does not check its input;
// text() passes no surrogates and nothing above U+10FFFF.
void appendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The objects of a binary property list, each looked up through the
// offset table and checked to lie between the header and that table.
class BinaryObjects {
public:
    // Keeps a pointer into the caller's data without copying, so the data must outlive this
    // object. readTrailer must succeed before any object is looked up, as the table's place and
    // widths come from it.
    explicit BinaryObjects(std::string_view data) : bytes_(reinterpret_cast<const unsigned char*>(data.data())), size_(data.size()) { }

    // False, with the reason, when the trailer does not describe the file.
    bool readTrailer(std::string* reason)
    {
        // The least possible size is 41 bytes: the header, the trailer and at least one byte
        // between them. This also keeps the subtraction below from wrapping.
        if (size_ < Header + Trailer + 1) {
            *reason = "the binary property list is truncated";
            return false;
        }
        const std::uint64_t trailer = size_ - Trailer;
        // Within the 32 trailer bytes, byte 6 is the width of a table entry, byte 7 that of a
        // reference, and three 8-byte numbers follow: object count, number of the top object, and
        // start of the offset table.
        offsetSize_ = bytes_[trailer + 6];
        referenceSize_ = bytes_[trailer + 7];
        objectCount_ = number(trailer + 8, 8);
        top_ = number(trailer + 16, 8);
        tableOffset_ = number(trailer + 24, 8);
        // The widths are limited to what fits 64 bits. The count is compared by division, since
        // count times width could overflow for a forged count; afterwards each table entry is
        // known to lie before the trailer.
        if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8 || objectCount_ == 0
            || top_ >= objectCount_ || tableOffset_ < Header || tableOffset_ > trailer
            || objectCount_ > (trailer - tableOffset_) / offsetSize_) {
            *reason = "the binary property list has a damaged trailer";
            return false;
        }
        return true;
    }

    std::uint64_t top() const { return top_; }

    struct Object {
        unsigned type = 0;
        std::uint64_t count = 0;     // elements, bytes or UTF-16 units
        std::uint64_t contents = 0;  // where they start
    };

    // The object of that number, its contents of `unit` bytes an element
    // wholly before the offset table; nullopt when anything lies outside.
    std::optional<Object> object(std::uint64_t index) const
    {
        if (index >= objectCount_)
            return std::nullopt;
        // The multiplication cannot overflow or leave the data, as readTrailer has checked that
        // the whole table fits.
        const std::uint64_t offset = number(tableOffset_ + index * offsetSize_, offsetSize_);
        if (offset < Header || offset >= tableOffset_)
            return std::nullopt;
        Object object;
        object.type = bytes_[offset] >> 4;
        object.count = bytes_[offset] & 0x0F;
        object.contents = offset + 1;
        // A low nibble of 15 means the count did not fit there. The bytes 5F 10 14 are an ASCII
        // string: 10 announces an integer of 1 << 0 = 1 byte, 14 is the count 20, and the text
        // starts three bytes after the marker.
        if (object.count == 0x0F) {  // the count follows as an integer object
            const std::uint64_t at = object.contents;
            if (at >= tableOffset_ || (bytes_[at] >> 4) != 0x1)
                return std::nullopt;
            // The nibble gives the width as a power of two and can reach 1 << 15, so widths over 8
            // bytes are refused before number() is called.
            const unsigned width = 1u << (bytes_[at] & 0x0F);
            if (width > 8 || at + 1 + width > tableOffset_)
                return std::nullopt;
            object.count = number(at + 1, width);
            object.contents = at + 1 + width;
        }
        // A dictionary element is two references, one for the key and one for the value, so this
        // check covers both halves of its contents.
        const std::uint64_t unit = object.type == Utf16StringType ? 2
                                   : object.type == DictionaryType ? 2 * referenceSize_
                                                                   : 1;
        // Divides instead of multiplying, so that a huge count cannot wrap round; contents is at
        // most tableOffset_ here, so the difference is not negative.
        if (object.count > (tableOffset_ - object.contents) / unit)
            return std::nullopt;
        return object;
    }

    // The i-th reference of a container's contents.
    std::uint64_t reference(const Object& container, std::uint64_t i) const
    {
        return number(container.contents + i * referenceSize_, referenceSize_);
    }

    // A string object as UTF-8 (ASCII strings as they stand, UTF-16 ones
    // converted, a lone surrogate becoming U+FFFD); nullopt for any other
    // object.
    std::optional<std::string> text(const Object& object) const
    {
        const auto* at = bytes_ + object.contents;
        if (object.type == AsciiStringType)
            return std::string(reinterpret_cast<const char*>(at), object.count);
        if (object.type != Utf16StringType)
            return std::nullopt;
        std::string out;
        out.reserve(object.count);
        for (std::uint64_t i = 0; i < object.count; ++i) {
            // The units are stored high byte first, whatever the machine's own order.
            std::uint32_t unit = std::uint32_t(at[2 * i] << 8 | at[2 * i + 1]);
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < object.count) {
                const std::uint32_t low = std::uint32_t(at[2 * i + 2] << 8 | at[2 * i + 3]);
                if (low >= 0xDC00 && low < 0xE000) {
                    // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D
                    // << 10) + 0x200 = U+1F600. The extra step of `i` skips the low half.
                    appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                    continue;
                }
            }
            if (unit >= 0xD800 && unit < 0xE000)
                unit = 0xFFFD;
            appendUtf8(out, unit);
        }
        return out;
    }

    // A view into the caller's data, to be copied by whoever keeps it, as fromData does with the
    // cover.
    std::string_view bytes(const Object& object) const
    {
        return {reinterpret_cast<const char*>(bytes_ + object.contents), size_t(object.count)};
    }

private:
    static constexpr std::uint64_t Header = 8;
    static constexpr std::uint64_t Trailer = 32;

    // Reads a big-endian number of up to 8 bytes without any bounds check; callers must have
    // verified the range.
    std::uint64_t number(std::uint64_t at, unsigned width) const
    {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value = (value << 8) | bytes_[at + i];
        return value;
    }

    const unsigned char* bytes_;
    std::uint64_t size_;
    unsigned offsetSize_ = 0;
    unsigned referenceSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t top_ = 0;
    std::uint64_t tableOffset_ = 0;
};

}  // namespace

std::optional<std::string> MetadataFileFields::readFile(const std::string& path, std::string* reason)
{
    auto failed = [&](std::string why) -> std::optional<std::string> {
        if (reason)
            *reason = std::move(why);
        return std::nullopt;
    };
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return failed("The item's metadata file could not be opened: " + std::string(std::strerror(errno)));
    struct stat status {};
    // Asked of the open descriptor and not of the path, so the answer holds for the very file that
    // is read, even if the path is replaced meanwhile.
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(file);
        return failed("The item's metadata file could not be opened: not a file");
    }
    if (status.st_size > MaximumFileSize) {
        ::close(file);
        return failed("The item's metadata file could not be read: The file is too large.");
    }
    // The size limit has been applied before this allocation. Bytes appended to the file after the
    // fstat are not read.
    std::string data(size_t(status.st_size), '\0');
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t count = ::read(file, data.data() + got, data.size() - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        got += size_t(count);
    }
    ::close(file);
    // Cuts off the unfilled zero bytes when the file has become shorter since its size was taken.
    data.resize(got);
    return data;
}

std::optional<MetadataFileFields> MetadataFileFields::fromData(std::string_view data, std::string* reason)
{
    // readTrailer writes its reason without a null check, so it gets this string and not the
    // caller's pointer, which may be null.
    std::string why;
    auto refused = [&](std::string text) -> std::optional<MetadataFileFields> {
        if (reason)
            *reason = std::move(text);
        return std::nullopt;
    };
    if (data.substr(0, 8) != "bplist00")
        return refused("the file is not a binary property list");
    if (data.size() > std::uint64_t(MaximumFileSize))
        return refused("the file is too large");
    BinaryObjects objects(data);
    if (!objects.readTrailer(&why))
        return refused(why);
    const std::optional<BinaryObjects::Object> top = objects.object(objects.top());
    if (!top)
        return refused("the binary property list has an object out of bounds");
    if (top->type != DictionaryType)
        return refused("the file does not hold a dictionary");
    // Keys that are absent are no error: their fields keep their initial values, and generate then
    // looks for the cover in the library.
    MetadataFileFields fields;
    bool seenUUID = false;
    bool seenCover = false;
    bool seenOther[std::size(OtherTextKeys)] = {};
    for (std::uint64_t i = 0; i < top->count; ++i) {
        const std::optional<BinaryObjects::Object> keyObject = objects.object(objects.reference(*top, i));
        // All keys come first, then all values in the same order. With 3 entries, references 0 to
        // 2 are keys and 3 to 5 values, so key 1 belongs to reference 4.
        const std::optional<BinaryObjects::Object> value = objects.object(objects.reference(*top, top->count + i));
        if (!keyObject || !value)
            return refused("the binary property list has an object out of bounds");
        const std::optional<std::string> key = objects.text(*keyObject);
        if (!key)
            return refused("the binary property list has a dictionary key that is not a string");
        // A key given twice is read by no rule this reader could know.
        auto once = [&](bool& seen) {
            const bool first = !seen;
            seen = true;
            return first;
        };
        if (*key == UUIDString) {
            if (!once(seenUUID))
                return refused("a key of the file is given twice");
            std::optional<std::string> text = objects.text(*value);
            if (!text)
                return refused("a text of the file is not text");
            fields.uuidString = std::move(*text);
        } else if (*key == CoverImageData) {
            if (!once(seenCover))
                return refused("a key of the file is given twice");
            // A cover of another type is passed over rather than refused, which leaves the field
            // as if the key were absent.
            if (value->type == DataType)
                fields.coverImageData = std::string(objects.bytes(*value));
        } else {
            // These values are checked for their type only and never converted. Keys that match
            // nothing here are ignored, even when repeated, provided their objects lie within
            // bounds.
            for (size_t k = 0; k < std::size(OtherTextKeys); ++k) {
                if (*key != OtherTextKeys[k])
                    continue;
                if (!once(seenOther[k]))
                    return refused("a key of the file is given twice");
                if (value->type != AsciiStringType && value->type != Utf16StringType)
                    return refused("a text of the file is not text");
            }
        }
    }
    return fields;
}
