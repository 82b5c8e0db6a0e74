#pragma once

#include <optional>
#include <string>
#include <string_view>

// The keys of a metadata file's dictionary; each key's value is its own name.
namespace MetadataFileKeys {
inline constexpr std::string_view UUIDString = "QUQuickLookUUIDStringKey";
inline constexpr std::string_view TitleString = "QUQuickLookTitleStringKey";
inline constexpr std::string_view CreatorsString = "QUQuickLookCreatorsStringKey";
inline constexpr std::string_view DescriptionString = "QUQuickLookDescriptionStringKey";
inline constexpr std::string_view CoverImageData = "QUQuickLookCoverImageDataKey";
}  // namespace MetadataFileKeys

// The two fields a thumbnailer needs of a per-item metadata file (the
// binary property list the application writes after each save), read in
// plain C++: the item's UUID and the cover bytes the file carries.
//
// Only the top dictionary is read, and only its own entries; every offset
// and length is checked against the file before it is used. As the full
// reader does, a file whose texts (UUID, title, creators, description)
// are not texts is refused whole, and cover bytes that are not data are
// ignored. A file in the XML form, or one this reader refuses, is left to
// the full reader (which may still read it) rather than judged here.
struct MetadataFileFields {
    // Larger files are not read at all.
    static constexpr long long MaximumFileSize = 32ll * 1024 * 1024;

    std::string uuidString;  // UTF-8
    std::string coverImageData;

    // The bytes of the metadata file at `path`, a regular file no larger
    // than MaximumFileSize; nullopt, with the reason, otherwise.
    static std::optional<std::string> readFile(const std::string& path, std::string* reason = nullptr);

    // The fields of the file's bytes, or nullopt with the reason.
    static std::optional<MetadataFileFields> fromData(std::string_view data, std::string* reason = nullptr);
};
