#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The desktop-search attributes of the item behind a metadata file, as
// JSON, read in plain C++ from the item's row: a search indexer starts the
// extract once for every file it indexes, and the model with Qt's GUI
// library costs many times the work itself.
//
// It covers the items whose attributes are stored values: an item with a
// description (rich text the model turns into plain text), on loan, of
// neither title nor creator (a localised "untitled"), of another entity,
// or with any value stored or written otherwise than the model stores and
// Qt writes it, is left to the full extract, which answers the same way
// for everything.
namespace DirectExtract {

// Standard attribute names and the item key paths behind them.
extern const std::pair<std::string_view, std::string_view> StandardNames[16];

// The words each type of item gives as keywords, and those an item of
// that type the user has experienced adds.
struct TypeWords {
    std::string_view type;
    std::vector<std::string_view> words;
};
extern const std::vector<TypeWords> TypeKeywords;
extern const std::vector<TypeWords> ExperiencedKeywords;

// The item's stored attributes the schema names, as the model defines
// them: their type, and the value that stands for "none" where they have
// one (left out like no value). Only "countryCode" has a getter of its
// own in the model, which this follows.
enum class Kind { Text, Integer, Double, Boolean, Date };
struct StoredAttribute {
    std::string_view key;
    Kind kind;
    std::optional<long long> emptyInteger = std::nullopt;
    std::optional<double> emptyDouble = std::nullopt;
};
extern const std::vector<StoredAttribute> StoredAttributes;

// The content type (the MIME type) of a metadata file by its extension
// ("application/x-quindle2book"); empty for other files.
std::string contentTypeForPath(std::string_view path);

// The attribute names the importer's schema lists for a content type, in
// its order; empty for a type it does not know.
std::vector<std::string_view> attributeNames(std::string_view contentType);

// A price's number from its text (see SearchAttributes::priceValue), the
// text being ASCII but for grouping spaces (U+00A0, U+202F) and the signs
// €, £ and ¥; nullopt for other text, whose digits may be of any script.
std::optional<double> priceValue(std::string_view text);

enum class Outcome {
    Written,    // the JSON is in `json`
    NoItem,     // `reason` says why: no such item, an unreadable library
    Failed,     // not a metadata file, or it cannot be read
    Elsewhere,  // for the full extract
};
Outcome extract(const std::string& path, const std::string& databasePath, std::string* json,
                std::string* reason);

}  // namespace DirectExtract
