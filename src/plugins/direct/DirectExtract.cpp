/*
 * Answers for one metadata file with the item's attributes as indented JSON, taken from a single
 * row of the library. extract reads the uuid from the file, queries the columns of
 * StoredAttributes and two relationships, loads them into an Item and asks attributeJson for each
 * name the schema lists for the content type. Helpers return nullopt for a value they cannot write
 * as Qt would; that turns the whole item over to the full extract, so no partial JSON is handed
 * out. StoredAttributes sets the order that the query and Item::read share.
 */
#include "DirectExtract.h"

#include "MetadataFileFields.h"
#include "ReadOnlyLibrary.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <map>
#include <set>

namespace DirectExtract {

// Two names may share a key path, as both creation dates do. A key path need not be a stored
// attribute: keywords, displayName and durationSeconds are worked out in attributeJson. The bound
// is part of the type, so a new row needs it raised.
const std::pair<std::string_view, std::string_view> StandardNames[16] = {
    {"kMDItemTitle", "title"},
    {"kMDItemStarRating", "rating"},
    {"kMDItemPublishers", "publishersCompositeString"},
    {"kMDItemNumberOfPages", "pages"},
    {"kMDItemLanguages", "languagesCompositeString"},
    {"kMDItemKeywords", "keywords"},
    {"kMDItemFSCreationDate", "creationDate"},
    {"kMDItemContentCreationDate", "creationDate"},
    {"kMDItemDurationSeconds", "durationSeconds"},
    {"kMDItemDueDate", "loan.dueDate"},
    {"kMDItemDisplayName", "displayName"},
    {"kMDItemDescription", "truncatedPlainTextDescription"},
    {"kMDItemCountry", "countryCode"},
    {"kMDItemComment", "notes"},
    {"kMDItemAuthors", "creatorsCompositeString"},
    {"kMDItemAudiences", "audienceRecommendedAgeSingularString"},
};

// Rows are matched against the item's stored type exactly, case included; a type without a row
// adds no words. A word may stand in several rows, as "video" does for Movie and VideoGame.
const std::vector<TypeWords> TypeKeywords = {
    {"Book", {"book", "books"}},
    {"Movie", {"movie", "movies", "film", "films", "flick", "flicks", "video", "videos", "talky", "talkies"}},
    {"Music", {"music"}},
    {"VideoGame", {"video", "games", "game", "videogame", "videogames"}},
    {"Software", {"software", "warez", "program", "programs", "application", "applications"}},
    {"Tool", {"tool", "tools"}},
    {"Toy", {"toy", "toys", "boardgame", "boardgames", "game", "games"}},
    {"Gadget", {"electronics", "gadget", "gadgets"}},
    {"Apparel", {"clothing", "clothes", "apparel"}},
};

// Matched by type in the same way, but added only when hasExperienced is true, so such a Book also
// gains "read", "finished" and the like.
const std::vector<TypeWords> ExperiencedKeywords = {
    {"Apparel", {"worn"}},
    {"Gadget", {"experienced", "utilized"}},
    {"Tool", {"experienced", "utilized"}},
    {"Toy", {"experienced", "played"}},
    {"VideoGame", {"experienced", "played"}},
    {"Software", {"experienced", "run"}},
    {"Music", {"experienced", "listened", "heard", "played"}},
    {"Movie", {"experienced", "viewed", "played", "watched", "seen"}},
    {"Book", {"experienced", "read", "finished", "completed"}},
};

namespace {

// Cut off a name to leave the key path: com_brightkettle_pages asks for "pages".
constexpr std::string_view OwnAttributePrefix = "com_brightkettle_";
// Compared with case, and each one also forms the end of a content type: quindle2book gives
// application/x-quindle2book.
constexpr std::string_view MetadataFileExtensions[] = {
    "quindle2book", "quindle2movie",    "quindle2music",      "quindle2videogame", "quindle2software",
    "quindle2tool", "quindle2toy",      "quindle2electronic", "quindle2apparel",
};

// Both members hold views, so the included rows must supply text that lasts as long as the table,
// as string literals do.
struct SchemaType {
    std::string_view contentType;
    std::vector<std::string_view> names;
};

const std::vector<SchemaType>& schema()
{
    // Built on the first call and shared afterwards; the language makes the initialisation of a
    // local static happen once even when threads race for it.
    static const std::vector<SchemaType> types = {
#include "SearchSchemaRows.inc"
    };
    return types;
}

}  // namespace

// The order here is the order of the queried columns and of the values Item::read takes from the
// row, so both follow a change made here. A number after the kind is one that counts as no value:
// a rating of 0 is left out, and so is a netRating less than 0.001 away from 0.0.
const std::vector<StoredAttribute> StoredAttributes = {
    {"type", Kind::Text},
    {"title", Kind::Text},
    {"rating", Kind::Integer, 0},
    {"pages", Kind::Integer},
    {"minutes", Kind::Integer},
    {"minimumPlayers", Kind::Integer},
    {"maximumPlayers", Kind::Integer},
    {"netRating", Kind::Double, std::nullopt, 0.0},
    {"creationDate", Kind::Date},
    {"publishDate", Kind::Date},
    {"theatricalDate", Kind::Date},
    {"used", Kind::Boolean},
    {"hasExperienced", Kind::Boolean},
    {"rare", Kind::Boolean},
    {"isSigned", Kind::Boolean},
    {"countryCode", Kind::Text},
    {"notes", Kind::Text},
    {"isbn", Kind::Text},
    {"ean", Kind::Text},
    {"asin", Kind::Text},
    {"price", Kind::Text},
    {"buyPrice", Kind::Text},
    {"currentValue", Kind::Text},
    {"deweyDecimal", Kind::Text},
    {"libraryOfCongressCallNumber", Kind::Text},
    {"formatSingularString", Kind::Text},
    {"locationSingularString", Kind::Text},
    {"seriesSingularString", Kind::Text},
    {"audienceRecommendedAgeSingularString", Kind::Text},
    {"creatorsCompositeString", Kind::Text},
    {"publishersCompositeString", Kind::Text},
    {"languagesCompositeString", Kind::Text},
    {"editionsCompositeString", Kind::Text},
    {"illustratorsCompositeString", Kind::Text},
    {"genresCompositeString", Kind::Text},
    {"actorsCompositeString", Kind::Text},
    {"screenwritersCompositeString", Kind::Text},
    {"composersCompositeString", Kind::Text},
    {"conductorsCompositeString", Kind::Text},
    {"tracksCompositeString", Kind::Text},
    {"featuresCompositeString", Kind::Text},
    {"platformsCompositeString", Kind::Text},
};

namespace {

// The relationships that, when set, send the item to the full extract.
constexpr std::string_view LoanColumn = "Z_loan";
constexpr std::string_view SynopsisColumn = "Z_userSynopsis";

// Goes by the full name asked for, not by the key path. A name shorter than the prefix fails the
// first comparison, so the later substr calls cannot start past its end and throw.
bool isPriceName(std::string_view name)
{
    return name.substr(0, OwnAttributePrefix.size()) == OwnAttributePrefix
           && (name.substr(OwnAttributePrefix.size()) == "price" || name.substr(OwnAttributePrefix.size()) == "buyPrice"
               || name.substr(OwnAttributePrefix.size()) == "currentValue");
}

// The standard names are tried before the prefix. An unknown name gives an empty view, which
// extract skips. The result may point into name itself, so it must not outlive that text.
std::string_view keyPathForName(std::string_view name)
{
    for (const auto& [standard, keyPath] : StandardNames) {
        if (standard == name)
            return keyPath;
    }
    if (name.substr(0, OwnAttributePrefix.size()) == OwnAttributePrefix)
        return name.substr(OwnAttributePrefix.size());
    return {};
}

// Text as Qt writes it into JSON, or nullopt for text that is not valid
// UTF-8 or holds a control character other than those with a short escape.
std::optional<std::string> jsonString(std::string_view text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            // The lead byte gives the length: 0xE2 starts three bytes. Bytes from 0x80 to 0xC1 get
            // 0, being continuation bytes or leads of overlong pairs, and those above 0xF4 would
            // pass the last code point.
            const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
            if (length == 0 || byte > 0xF4 || i + length > text.size())
                return std::nullopt;
            // Keeps the lead byte's payload bits. For three bytes the mask is 0x3F >> 2, or 0x0F,
            // so 0xE2 leaves 2; the following 0x82 and 0xAC then bring the code to 0x20AC.
            std::uint32_t code = byte & (0x3F >> (length - 1));
            for (size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80)
                    return std::nullopt;
                code = (code << 6) | (next & 0x3F);
            }
            const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            // Turns away overlong forms, codes past the last one and surrogates. The bytes 0xE0
            // 0x80 0x80 decode to 0, below the 0x800 that three bytes must reach.
            if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
                return std::nullopt;
            out.append(text.substr(i, length));
            // One less than the length, because the loop's own step adds the last one.
            i += length - 1;
            continue;
        }
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20)
                return std::nullopt;
            out += char(byte);
        }
    }
    return out + '"';
}

// A number as Qt writes it into JSON: whole numbers as integers; others
// in the shortest decimal form that reads back the same, for the
// magnitudes at which Qt writes that form too.
std::optional<std::string> jsonNumber(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    char buffer[64];
    if (value == std::trunc(value)) {
        // Keeps the cast below within long long, which ends near 9.22e18.
        if (std::fabs(value) >= 9.2e18)
            return std::nullopt;
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, (long long)value);
        return std::string(buffer, end);
    }
    // So 12.5 is written here, while 0.05 is left to the full extract.
    if (std::fabs(value) < 0.1 || std::fabs(value) >= 1e15)
        return std::nullopt;
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc())
        return std::nullopt;
    return std::string(buffer, end);
}

// A date as Qt writes it, in UTC to the millisecond ("2021-03-04T05:06:07.000Z").
std::optional<std::string> jsonDate(long long milliseconds)
{
    long long seconds = milliseconds / 1000;
    long long rest = milliseconds % 1000;
    // Division rounds towards zero, so a time before 1970 leaves a negative rest. For -1 it gives
    // second 0 and rest -1, which become second -1 and rest 999: 23:59:59.999 on the last day of
    // 1969.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    const std::time_t time = std::time_t(seconds);
    std::tm parts {};
    // Outside the years 1 to 9999 the four-digit field below would no longer hold the year.
    if (!gmtime_r(&time, &parts) || parts.tm_year + 1900 < 1 || parts.tm_year + 1900 > 9999)
        return std::nullopt;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "\"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\"", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, int(rest));
    return std::string(buffer);
}

// The fixed indents assume the array is a direct member of the object that extract writes: eight
// spaces for entries, four for the closing bracket. One entry that cannot be written fails the
// whole list. An empty list is still a value, not a missing one.
std::optional<std::string> jsonStrings(const std::vector<std::string>& list)
{
    if (list.empty())
        return std::string("[\n    ]");
    std::string out = "[\n";
    for (size_t i = 0; i < list.size(); ++i) {
        const std::optional<std::string> text = jsonString(list[i]);
        if (!text)
            return std::nullopt;
        out += "        " + *text + (i + 1 < list.size() ? ",\n" : "\n");
    }
    return out + "    ]";
}

// Splits at each line feed and keeps empty pieces, so there is at least one element even for empty
// text and front() can be used on the result. "a\n" gives "a" and an empty string.
std::vector<std::string> linesOf(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return lines;
        start = end + 1;
    }
}

// The stored values of one item, by key.
class Item {
public:
    // kind says which field counts. Integer, Boolean and Date share the integer field; the fields
    // not used keep their defaults, so text is empty for everything but Text.
    struct Value {
        enum class Kind { None, Text, Integer, Double, Boolean, Date } kind = Kind::None;
        std::string text;
        long long integer = 0;  // also a date's milliseconds
        double real = 0;
    };

    // False when a value is stored otherwise than the model stores it.
    bool read(const std::vector<ReadOnlyLibrary::Value>& row)
    {
        // Walks the row in step with StoredAttributes, so the row needs at least that many values
        // in that order. Values after them, such as the two relationships, are not looked at.
        size_t i = 0;
        for (const StoredAttribute& attribute : StoredAttributes) {
            const ReadOnlyLibrary::Value& stored = row[i++];
            Value value;
            using Stored = ReadOnlyLibrary::Value::Kind;
            // A null is kept under its key with kind None, the same answer a lookup gives for an
            // unknown key.
            if (stored.kind != Stored::Null) {
                switch (attribute.kind) {
                case Kind::Text:
                    // Empty text is refused as well, so a value of kind Text has at least one
                    // byte.
                    if (stored.kind != Stored::Text || stored.bytes.empty())
                        return false;
                    value.kind = Value::Kind::Text;
                    value.text = stored.bytes;
                    break;
                case Kind::Integer:
                case Kind::Boolean:
                    if (stored.kind != Stored::Integer)
                        return false;
                    value.kind = attribute.kind == Kind::Integer ? Value::Kind::Integer : Value::Kind::Boolean;
                    value.integer = stored.integer;
                    break;
                case Kind::Double:
                    if (stored.kind != Stored::Integer && stored.kind != Stored::Real)
                        return false;
                    value.kind = Value::Kind::Double;
                    value.real = stored.kind == Stored::Integer ? double(stored.integer) : stored.real;
                    break;
                case Kind::Date: {
                    if (stored.kind != Stored::Integer && stored.kind != Stored::Real)
                        return false;
                    const double seconds = stored.kind == Stored::Integer ? double(stored.integer) : stored.real;
                    // The limit keeps the product with 1000 at 1e16 or below, well inside what
                    // llround can return; the finite check comes first because a NaN passes the
                    // comparison.
                    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e13)
                        return false;
                    value.kind = Value::Kind::Date;
                    value.integer = std::llround(seconds * 1000.0);
                    break;
                }
                }
            }
            // emplace does not replace a value, so a second row read into the same Item would
            // leave the first one's values standing.
            values_.emplace(attribute.key, value);
        }
        return true;
    }

    const Value& operator[](std::string_view key) const
    {
        // One shared empty value stands in for a missing key, so the returned reference stays
        // valid and callers need no check of their own.
        static const Value none;
        const auto found = values_.find(key);
        return found == values_.end() ? none : found->second;
    }

    std::string text(std::string_view key) const { return (*this)[key].text; }
    bool isTrue(std::string_view key) const
    {
        // A null counts as false, and so does a value of another kind; a Boolean is true for
        // anything but 0.
        const Value& value = (*this)[key];
        return value.kind == Value::Kind::Boolean && value.integer != 0;
    }

private:
    // The keys are views of the names in StoredAttributes, which last as long as the program, so
    // no copies are needed.
    std::map<std::string_view, Value, std::less<>> values_;
};

std::vector<std::string> keywords(const Item& item)
{
    // The set drops duplicates and sorts by byte, so the order of the steps below does not show in
    // the result. A used Toy in the format "Puzzle" gives Puzzles, boardgame, boardgames, game,
    // games, second-hand, toy, toys, used.
    std::set<std::string> words;
    const std::string type = item.text("type");
    auto addWords = [&](const std::vector<TypeWords>& table) {
        for (const TypeWords& row : table) {
            if (row.type == type)
                words.insert(row.words.begin(), row.words.end());
        }
    };
    addWords(TypeKeywords);
    const std::string format = item.text("formatSingularString");
    if (!format.empty())
        words.insert(format + 's');
    if (item.isTrue("used")) {
        words.insert("used");
        words.insert("second-hand");
    }
    if (item.isTrue("hasExperienced"))
        addWords(ExperiencedKeywords);
    if (item.isTrue("rare"))
        words.insert("rare");
    if (item.isTrue("isSigned"))
        words.insert("signed");
    return {words.begin(), words.end()};
}

// The JSON of one attribute's value; empty when the item has none, nullopt
// when the full extract must answer.
std::optional<std::string> attributeJson(const Item& item, std::string_view name, std::string_view keyPath)
{
    using V = Item::Value::Kind;
    if (keyPath == "keywords") {
        // Qt orders the words by UTF-16 code units, as UTF-8 bytes order
        // them below the supplementary planes.
        const std::string format = item.text("formatSingularString");
        // A byte from 0xF0 up starts a code point in the supplementary planes. Checking the format
        // is enough, as the other words come from ASCII text in this code.
        for (const char c : format) {
            if (static_cast<unsigned char>(c) >= 0xF0)
                return std::nullopt;
        }
        return jsonStrings(keywords(item));
    }
    if (keyPath == "displayName") {
        const std::string title = item.text("title");
        // Takes the first creator alone. Without creators linesOf still returns one empty string,
        // so front() is valid and the title stands by itself below.
        const std::string creator = linesOf(item.text("creatorsCompositeString")).front();
        if (!title.empty() && !creator.empty())
            return jsonString(title + ": " + creator);
        if (!title.empty() || !creator.empty())
            return jsonString(title.empty() ? creator : title);
        return std::nullopt;  // a localised word
    }
    // A constant will do because extract turns away an item with a loan before it gets here; the
    // next answer rests on the same check and the one on the synopsis.
    if (keyPath == "hasLoan")
        return std::string("false");
    if (keyPath == "truncatedPlainTextDescription" || keyPath == "loanBorrowerName" || keyPath == "loan.dueDate")
        return std::string();  // the item has neither description nor loan
    if (keyPath == "durationSeconds") {
        const Item::Value& minutes = item["minutes"];
        // 90 minutes become 5400 seconds; without minutes the empty string leaves the attribute
        // out.
        return minutes.kind == V::Integer ? jsonNumber(double(minutes.integer) * 60.0) : std::string();
    }
    const StoredAttribute* attribute = nullptr;
    for (const StoredAttribute& candidate : StoredAttributes) {
        if (candidate.key == keyPath)
            attribute = &candidate;
    }
    // A key path that the schema names but the table lacks cannot be answered from the row, so the
    // full extract takes over.
    if (!attribute)
        return std::nullopt;
    const Item::Value& value = item[keyPath];
    // Handled ahead of the switch because a null must give a value too: its empty text is not two
    // letters long and becomes "us". "UK" is lowered to "uk" and written as "gb".
    if (keyPath == "countryCode") {
        // Read as the model reads it: two letters in lower case ("uk"
        // being "gb"), anything else the default, "us".
        std::string code = value.text;
        for (char& c : code) {
            if (static_cast<unsigned char>(c) >= 0x80)
                return std::nullopt;
            c = char(std::tolower(static_cast<unsigned char>(c)));
        }
        return jsonString(code.size() != 2 ? "us" : code == "uk" ? "gb" : code);
    }
    switch (value.kind) {
    case V::None:
        return std::string();
    case V::Text:
        // The suffix is 15 characters long, and something must stand before it. Such text holds
        // one entry to a line and is written as an array even when there is just one.
        if (keyPath.size() > 15 && keyPath.substr(keyPath.size() - 15) == "CompositeString")
            return jsonStrings(linesOf(value.text));
        if (isPriceName(name)) {
            // The two ways to find no price differ: nullopt passes the item to the full extract,
            // while text without a number comes back as 0.0 and is written as 0.
            const std::optional<double> price = priceValue(value.text);
            return price ? jsonNumber(*price) : std::nullopt;
        }
        return jsonString(value.text);
    case V::Boolean:
        return std::string(value.integer ? "true" : "false");
    case V::Date:
        return jsonDate(value.integer);
    case V::Integer:
        // Leaves out the number that stands for unset, where the table names one for this
        // attribute.
        if (attribute->emptyInteger && value.integer == *attribute->emptyInteger)
            return std::string();
        return std::to_string(value.integer);
    case V::Double:
        if (attribute->emptyDouble && std::fabs(value.real - *attribute->emptyDouble) < 0.001)
            return std::string();
        if (attribute->emptyInteger && value.real == std::trunc(value.real)
            && (long long)value.real == *attribute->emptyInteger)
            return std::string();
        return jsonNumber(value.real);
    }
    return std::nullopt;
}

}  // namespace

std::string contentTypeForPath(std::string_view path)
{
    // Only the last part of the path is searched for a dot, so a directory such as "a.b" in
    // "/a.b/item" is not taken for an extension.
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    const std::string_view extension = name.substr(dot + 1);
    for (const std::string_view known : MetadataFileExtensions) {
        if (extension == known)
            return "application/x-" + std::string(extension);
    }
    return {};
}

// An unknown content type gives an empty list. The returned vector is a copy, but its views still
// point at the text behind the static table.
std::vector<std::string_view> attributeNames(std::string_view contentType)
{
    for (const SchemaType& type : schema()) {
        if (type.contentType == contentType)
            return type.names;
    }
    return {};
}

std::optional<double> priceValue(std::string_view text)
{
    // Code points outside ASCII but for the grouping spaces, and a few
    // currency signs that only ever come before or after the number, are
    // read by the full extract (which knows every script's digits).
    std::u32string codes;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            codes += char32_t(byte);
            continue;
        }
        const std::string_view rest = text.substr(i);
        if (rest.substr(0, 2) == "\xC2\xA0") {
            codes += U'\u00A0';
            i += 1;
        } else if (rest.substr(0, 3) == "\xE2\x80\xAF") {
            codes += U'\u202F';
            i += 2;
        } else if (rest.substr(0, 3) == "\xE2\x82\xAC" || rest.substr(0, 2) == "\xC2\xA3" || rest.substr(0, 2) == "\xC2\xA5") {
            codes += U'x';  // €, £ or ¥: no digit, no separator
            i += rest[0] == '\xE2' ? 2 : 1;
        } else {
            return std::nullopt;
        }
    }
    auto isDigit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    size_t start = 0;
    while (start < codes.size() && !isDigit(codes[start]))
        ++start;
    std::string digits;
    // Positions count within digits, not within the text, so skipped grouping spaces do not
    // disturb the number of digits after a mark. -1 means the mark has not been seen.
    long long lastComma = -1;
    long long lastPoint = -1;
    for (size_t i = start; i < codes.size(); ++i) {
        const char32_t c = codes[i];
        if (isDigit(c)) {
            digits += char(c);
        } else if (c == U',' || c == U'.') {
            (c == U',' ? lastComma : lastPoint) = (long long)digits.size();
            digits += char(c);
        } else if (c == U'\'' || c == U' ' || c == U'\u00A0' || c == U'\u202F') {
            continue;  // grouping by apostrophe or (narrow) space
        } else {
            // Anything else ends the number, as the U does in "12 USD".
            break;
        }
    }
    // The decimal separator is the last of the two marks, unless a lone
    // comma is followed by exactly three digits, which groups thousands.
    char decimal = '.';
    // "1,234" has three digits after its lone comma and gives 1234, while "12,50" has two and
    // gives 12.5. Several commas without a point group as well, so "1,234,567" is whole. In
    // "1.234,50" the comma comes last and is the decimal mark.
    if (lastComma > lastPoint) {
        const long long after = (long long)digits.size() - lastComma - 1;
        const auto commas = std::count(digits.begin(), digits.end(), ',');
        decimal = lastPoint < 0 && (after == 3 || commas > 1) ? '.' : ',';
    }
    std::string number;
    for (const char c : digits) {
        if (isDigit(char32_t(c)))
            number += c;
        else if (c == decimal)
            number += '.';
    }
    // A second decimal mark makes the rest no part of the number.
    const size_t firstPoint = number.find('.');
    if (firstPoint != std::string::npos) {
        // "1.234.567" is cut here to 1.234.
        const size_t second = number.find('.', firstPoint + 1);
        if (second != std::string::npos)
            number.resize(second);
    }
    // Qt reads no number from text without digits, or from a lone point.
    if (number.empty() || number == ".")
        return 0.0;
    double value = 0;
    // from_chars takes no notice of the locale, so the point is the decimal mark everywhere.
    // Comparing the end makes sure the whole text was used.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
        return 0.0;
    return value;
}

// json is set only with Written, so the other outcomes leave it as it was. Failed means the path
// or file is of no use, NoItem that the library gave no row, and Elsewhere that the full extract
// must answer. reason is written through without a check and must not be null.
Outcome extract(const std::string& path, const std::string& databasePath, std::string* json, std::string* reason)
{
    const std::string contentType = contentTypeForPath(path);
    if (contentType.empty()) {
        *reason = "not an item's metadata file";
        return Outcome::Failed;
    }
    const std::optional<std::string> file = MetadataFileFields::readFile(path, reason);
    if (!file)
        return Outcome::Failed;
    const std::optional<MetadataFileFields> fields = MetadataFileFields::fromData(*file, reason);
    // The file was read but its fields could not be taken from it here, which is left to the full
    // extract and not treated as final.
    if (!fields)
        return Outcome::Elsewhere;
    std::vector<std::string> columns;
    for (const StoredAttribute& attribute : StoredAttributes)
        columns.emplace_back(attribute.key);
    // These two must stay last: the checks after the query count back from the end of the row, and
    // Item::read stops before them.
    columns.emplace_back(LoanColumn);
    columns.emplace_back(SynopsisColumn);
    ReadOnlyLibrary library;
    std::string entity;
    std::vector<ReadOnlyLibrary::Value> row;
    // The query runs only if the open succeeded. The recorded problem is checked ahead of found,
    // because false alone does not tell an unreadable library from a missing item; the missing
    // item is the case that returns with an empty reason.
    const bool found = library.open(databasePath) && library.itemValues(fields->uuidString, columns, &entity, &row);
    if (library.problem() != ReadOnlyLibrary::Problem::None) {
        *reason = "the library could not be read: " + library.reason();
        return Outcome::NoItem;
    }
    if (!found) {
        reason->clear();
        return Outcome::NoItem;
    }
    Item item;
    if (entity != ReadOnlyLibrary::ItemEntityNames[0] || row[row.size() - 2].kind != ReadOnlyLibrary::Value::Kind::Null
        || row.back().kind != ReadOnlyLibrary::Value::Kind::Null || !item.read(row))
        return Outcome::Elsewhere;
    // Sorted by name, so the order of the schema rows does not reach the output, and a name listed
    // twice is written once.
    std::map<std::string_view, std::string> attributes;
    for (const std::string_view name : attributeNames(contentType)) {
        const std::string_view keyPath = keyPathForName(name);
        if (keyPath.empty())
            continue;
        const std::optional<std::string> value = attributeJson(item, name, keyPath);
        // One value that cannot be written gives up the whole item; json has not been touched yet.
        if (!value)
            return Outcome::Elsewhere;
        // An empty string stands for no value and leaves the name out, whereas an empty list
        // arrives as a pair of brackets and is kept.
        if (!value->empty())
            attributes[name] = *value;
    }
    // As Qt's indented JSON document.
    std::string out = "{\n";
    // Without attributes the loop adds nothing and the result is just the two braces on lines of
    // their own.
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        out += "    \"" + std::string(it->first) + "\": " + it->second;
        out += std::next(it) == attributes.end() ? "\n" : ",\n";
    }
    *json = out + "}\n";
    return Outcome::Written;
}

}  // namespace DirectExtract
