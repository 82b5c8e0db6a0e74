#include "PropertyList.h"

#include "LocalizedStrings.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryFile>
#include <QTimeZone>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Seconds from the Unix epoch to the property-list epoch, 2001-01-01 UTC.
constexpr qint64 kEpochOffsetSeconds = 978307200;
const char kUidKey[] = "CF$UID";

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

void setError(Error* error, const Error& value)
{
    if (error)
        *error = value;
}

Error writeError(const QString& reason)
{
    return Error::make(
        Error::CocoaErrorDomain, Error::PropertyListWriteInvalidError,
        QULocalizedString("The data couldn\u2019t be written because it isn\u2019t a valid property list."), reason);
}

Error readError(const QString& reason)
{
    return Error::make(Error::CocoaErrorDomain, Error::PropertyListReadCorruptError,
                       QULocalizedString("The data couldn\u2019t be read because it isn\u2019t in the correct format."),
                       reason);
}

class Writer {
public:
    explicit Writer(bool wholeSecondDates) : wholeSecondDates_(wholeSecondDates) { }

    // Null on failure, with error_ set.
    plist_t convert(const QVariant& value, int depth)
    {
        if (depth > PropertyList::MaximumDepth)
            return fail(QStringLiteral("nested deeper than %1 levels").arg(PropertyList::MaximumDepth));
        const int type = value.metaType().id();
        switch (type) {
        case QMetaType::QVariantMap:
            return dictionary(value.toMap(), depth);
        case QMetaType::QVariantHash: {
            const QVariantHash hash = value.toHash();
            QVariantMap map;
            for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                map.insert(it.key(), it.value());
            return dictionary(map, depth);
        }
        case QMetaType::QVariantList:
            return array(value.toList(), depth);
        case QMetaType::QStringList: {
            QVariantList list;
            for (const QString& string : value.toStringList())
                list.append(string);
            return array(list, depth);
        }
        case QMetaType::QString:
            return string(value.toString());
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            return plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size()));
        }
        case QMetaType::Bool:
            return plist_new_bool(value.toBool() ? 1 : 0);
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
            return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar: {
            const qulonglong number = value.toULongLong();
            // The library writes every integer as signed 64-bit, so a larger
            // one would come back negative.
            if (number > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
                return fail(QStringLiteral("the integer %1 is too large").arg(number));
            return plist_new_uint(static_cast<uint64_t>(number));
        }
        case QMetaType::Double:
        case QMetaType::Float:
            return plist_new_real(value.toDouble());
        case QMetaType::QDateTime:
            return date(value.toDateTime());
        case QMetaType::QDate: {
            const QDate day = value.toDate();
            return date(day.isValid() ? day.startOfDay(Qt::UTC) : QDateTime());
        }
        default:
            break;
        }
        if (value.metaType() == QMetaType::fromType<PropertyListUid>())
            return plist_new_uid(value.value<PropertyListUid>().value);
        if (!value.isValid())
            return fail(QStringLiteral("an empty value cannot be stored"));
        return fail(
            QStringLiteral("a value of type %1 cannot be stored").arg(QString::fromLatin1(value.metaType().name())));
    }

    Error error;

private:
    plist_t fail(const QString& reason)
    {
        if (error.isNull())
            error = writeError(reason);
        return nullptr;
    }

    plist_t string(const QString& text)
    {
        // The library keeps strings NUL-terminated; one inside would cut the
        // string short.
        if (text.contains(QChar(0)))
            return fail(QStringLiteral("a string holds a NUL character"));
        return plist_new_string(text.toUtf8().constData());
    }

    plist_t date(const QDateTime& when)
    {
        if (!when.isValid())
            return fail(QStringLiteral("an invalid date cannot be stored"));
        const qint64 ms = when.toMSecsSinceEpoch() - kEpochOffsetSeconds * 1000;
        qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);  // floor
        qint64 micros = (ms - seconds * 1000) * 1000;
        if (wholeSecondDates_)
            micros = 0;  // XML dates have whole seconds
        if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max())
            return fail(QStringLiteral("the date %1 is outside the range that can be stored")
                            .arg(when.toUTC().toString(Qt::ISODate)));
        return plist_new_date(static_cast<int32_t>(seconds), static_cast<int32_t>(micros));
    }

    plist_t array(const QVariantList& list, int depth)
    {
        PlistPtr node(plist_new_array());
        for (const QVariant& item : list) {
            plist_t child = convert(item, depth + 1);
            if (!child)
                return nullptr;
            plist_array_append_item(node.get(), child);
        }
        return node.release();
    }

    plist_t dictionary(const QVariantMap& map, int depth)
    {
        PlistPtr node(plist_new_dict());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.key().contains(QChar(0)))
                return fail(QStringLiteral("a key holds a NUL character"));
            plist_t child = convert(it.value(), depth + 1);
            if (!child)
                return nullptr;
            plist_dict_set_item(node.get(), it.key().toUtf8().constData(), child);
        }
        return node.release();
    }

    bool wholeSecondDates_;
};

class Reader {
public:
    explicit Reader(bool fromBinary) : fromBinary_(fromBinary) { }

    std::optional<QVariant> convert(plist_t node, int depth)
    {
        if (depth > PropertyList::MaximumDepth)
            return fail(QStringLiteral("nested deeper than %1 levels").arg(PropertyList::MaximumDepth));
        switch (plist_get_node_type(node)) {
        case PLIST_DICT:
            return dictionary(node, depth);
        case PLIST_ARRAY: {
            QVariantList list;
            const uint32_t count = plist_array_get_size(node);
            list.reserve(static_cast<qsizetype>(count));
            for (uint32_t i = 0; i < count; ++i) {
                std::optional<QVariant> item = convert(plist_array_get_item(node, i), depth + 1);
                if (!item)
                    return std::nullopt;
                list.append(std::move(*item));
            }
            return QVariant(list);
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            // A NUL cannot be written again (the library keeps strings
            // NUL-terminated), so a file holding one would read and then
            // never save: it reads as the replacement character.
            QString string = QString::fromUtf8(text, static_cast<qsizetype>(length));
            string.replace(QChar(0), QChar(QChar::ReplacementCharacter));
            return QVariant(string);
        }
        case PLIST_BOOLEAN:
            return QVariant(plist_bool_val_is_true(node) != 0);
        case PLIST_UINT: {
            uint64_t number = 0;
            plist_get_uint_val(node, &number);
            return QVariant(static_cast<qint64>(number));
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(node, &number);
            return QVariant(number);
        }
        case PLIST_DATE: {
            int32_t seconds = 0;
            int32_t micros = 0;
            plist_get_date_val(node, &seconds, &micros);
            // The library's binary reader splits a date before its epoch
            // into a negative whole part and a positive fraction, and cuts
            // the fraction short; undo both.
            qint64 total = static_cast<qint64>(seconds) * 1000000;
            total += (fromBinary_ && seconds < 0) ? -static_cast<qint64>(micros) : static_cast<qint64>(micros);
            // The library hands a date beyond its 32-bit seconds as the end
            // of that range, with a fraction that may pass it: such a date
            // reads as the end itself, so that it can be written again.
            constexpr qint64 earliest = qint64(std::numeric_limits<int32_t>::min()) * 1000;
            constexpr qint64 latest = qint64(std::numeric_limits<int32_t>::max()) * 1000 + 999;
            const qint64 ms = std::clamp(std::llround(static_cast<double>(total) / 1000.0), earliest, latest)
                + kEpochOffsetSeconds * 1000;
            return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            return QVariant(QByteArray(bytes, static_cast<qsizetype>(length)));
        }
        case PLIST_UID: {
            uint64_t number = 0;
            plist_get_uid_val(node, &number);
            return QVariant::fromValue(PropertyListUid{number});
        }
        case PLIST_NONE:
        default:
            return fail(QStringLiteral("an object of unknown type"));
        }
    }

    Error error;

private:
    bool fromBinary_;

    std::optional<QVariant> fail(const QString& reason)
    {
        if (error.isNull())
            error = readError(reason);
        return std::nullopt;
    }

    std::optional<QVariant> dictionary(plist_t node, int depth)
    {
        // XML has no UID element: keyed archives write {"CF$UID": n}.
        if (plist_dict_get_size(node) == 1) {
            plist_t uid = plist_dict_get_item(node, kUidKey);
            if (uid && plist_get_node_type(uid) == PLIST_UINT) {
                uint64_t number = 0;
                plist_get_uint_val(uid, &number);
                return QVariant::fromValue(PropertyListUid{number});
            }
        }
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        if (!iter)
            return QVariant(map);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            if (!value) {
                free(key);
                break;
            }
            const QString name = QString::fromUtf8(key);
            free(key);
            std::optional<QVariant> item = convert(value, depth + 1);
            if (!item) {
                free(iter);
                return std::nullopt;
            }
            map[name] = std::move(*item);
        }
        free(iter);
        return QVariant(map);
    }
};

// The deepest nesting of <array> and <dict> elements in an XML property
// list, found without building anything, so the parser never sees input
// that would exhaust the stack. Comments, CDATA, processing instructions and
// the document type are skipped.
int xmlNestingDepth(const QByteArray& data)
{
    int depth = 0;
    int deepest = 0;
    const char* p = data.constData();
    const char* end = p + data.size();
    auto startsWith = [&](const char* at, const char* literal) {
        const size_t n = std::strlen(literal);
        return static_cast<size_t>(end - at) >= n && std::memcmp(at, literal, n) == 0;
    };
    auto skipPast = [&](const char* from, const char* terminator) {
        const size_t n = std::strlen(terminator);
        for (const char* q = from; q + n <= end; ++q) {
            if (std::memcmp(q, terminator, n) == 0)
                return q + n;
        }
        return end;
    };
    while (p < end) {
        const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (!lt)
            break;
        if (startsWith(lt, "<!--")) {
            p = skipPast(lt + 4, "-->");
        } else if (startsWith(lt, "<![CDATA[")) {
            p = skipPast(lt + 9, "]]>");
        } else if (startsWith(lt, "<?") || startsWith(lt, "<!")) {
            p = skipPast(lt + 2, ">");
        } else {
            const char* gt = skipPast(lt + 1, ">");
            const bool closing = lt + 1 < end && lt[1] == '/';
            const char* nameStart = lt + (closing ? 2 : 1);
            const bool selfClosing = gt - lt >= 2 && gt[-2] == '/';
            const bool container = startsWith(nameStart, "array") || startsWith(nameStart, "dict");
            if (container && !selfClosing) {
                if (closing) {
                    depth = std::max(0, depth - 1);
                } else {
                    ++depth;
                    deepest = std::max(deepest, depth);
                }
            }
            p = gt;
        }
    }
    return deepest;
}

// Checks the structure of a binary property list (trailer, offset table,
// object references) and measures its deepest nesting without recursion,
// so the parser never sees input that would send it out of bounds or
// exhaust the stack. Returns the depth, or nullopt with `reason` set.
std::optional<int> binaryNestingDepth(const QByteArray& data, QString* reason)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const quint64 size = static_cast<quint64>(data.size());
    const auto fail = [&](const char* why) -> std::optional<int> {
        *reason = QString::fromLatin1(why);
        return std::nullopt;
    };
    const auto readUInt = [&](quint64 at, unsigned width) {
        quint64 value = 0;
        for (unsigned i = 0; i < width; ++i)
            value = (value << 8) | bytes[at + i];
        return value;
    };
    constexpr quint64 kHeader = 8;
    constexpr quint64 kTrailer = 32;
    if (size < kHeader + kTrailer + 1)
        return fail("the binary property list is truncated");
    const quint64 trailer = size - kTrailer;
    const unsigned offsetSize = bytes[trailer + 6];
    const unsigned refSize = bytes[trailer + 7];
    const quint64 objectCount = readUInt(trailer + 8, 8);
    const quint64 top = readUInt(trailer + 16, 8);
    const quint64 tableOffset = readUInt(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
        return fail("the binary property list has a damaged trailer");
    if (objectCount == 0 || top >= objectCount || tableOffset < kHeader || tableOffset > trailer
        || objectCount > (trailer - tableOffset) / offsetSize)
        return fail("the binary property list has a damaged trailer");

    const auto objectOffset = [&](quint64 index) { return readUInt(tableOffset + index * offsetSize, offsetSize); };
    // An object's type (high nibble of its marker), its element count and
    // where its contents start. False when it lies out of bounds.
    const auto objectHeader = [&](quint64 index, unsigned* type, quint64* count, quint64* contents) {
        const quint64 offset = objectOffset(index);
        if (offset < kHeader || offset >= tableOffset)
            return false;
        const unsigned marker = bytes[offset];
        *type = marker >> 4;
        quint64 n = marker & 0x0F;
        quint64 at = offset + 1;
        if (n == 0x0F) {  // the count follows as an integer object
            if (at >= tableOffset || (bytes[at] >> 4) != 0x1)
                return false;
            const unsigned width = 1u << (bytes[at] & 0x0F);
            if (width > 8 || at + 1 + width > tableOffset)
                return false;
            n = readUInt(at + 1, width);
            at += 1 + width;
        }
        *count = n;
        *contents = at;
        return true;
    };
    // The references held by a container object, as (first byte, count);
    // count 0 for scalars. False when the object runs out of bounds.
    const auto references = [&](quint64 index, quint64* first, quint64* count) {
        unsigned type = 0;
        quint64 n = 0;
        quint64 at = 0;
        *count = 0;
        if (!objectHeader(index, &type, &n, &at))
            return false;
        if (type != 0xA && type != 0xC && type != 0xD)
            return true;
        const quint64 refs = type == 0xD ? 2 : 1;
        if (n > (tableOffset - at) / (refs * refSize))
            return false;
        *first = at;
        *count = n * refs;
        return true;
    };
    // Dictionary keys must be strings without NUL characters: the library
    // aborts on anything else when it hands the keys out.
    const auto acceptableKey = [&](quint64 index) {
        unsigned type = 0;
        quint64 n = 0;
        quint64 at = 0;
        if (!objectHeader(index, &type, &n, &at) || (type != 0x5 && type != 0x6))
            return false;
        const quint64 unit = type == 0x6 ? 2 : 1;
        if (n > (tableOffset - at) / unit)
            return false;
        for (quint64 i = 0; i < n; ++i) {
            if (unit == 1 ? bytes[at + i] == 0 : (bytes[at + 2 * i] == 0 && bytes[at + 2 * i + 1] == 0))
                return false;
        }
        return true;
    };
    const auto isDictionary = [&](quint64 index) { return (bytes[objectOffset(index)] >> 4) == 0xD; };

    // Longest chain of references from the top object, by an explicit
    // depth-first walk that remembers finished objects (shared objects are
    // walked once) and refuses cycles.
    enum : quint8 { Unvisited, Open, Done };
    std::vector<quint8> mark(static_cast<size_t>(objectCount), Unvisited);
    std::vector<int> height(static_cast<size_t>(objectCount), 0);
    struct Frame {
        quint64 object;
        quint64 first;
        quint64 count;
        quint64 next;
    };
    std::vector<Frame> stack;
    const auto open = [&](quint64 object) {
        Frame frame{object, 0, 0, 0};
        if (!references(object, &frame.first, &frame.count))
            return false;
        mark[object] = Open;
        height[object] = 1;
        stack.push_back(frame);
        return true;
    };
    if (!open(top))
        return fail("the binary property list has an object out of bounds");
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.count) {
            mark[frame.object] = Done;
            const int done = height[frame.object];
            stack.pop_back();
            if (!stack.empty())
                height[stack.back().object] = std::max(height[stack.back().object], done + 1);
            continue;
        }
        const quint64 child = readUInt(frame.first + frame.next * refSize, refSize);
        const bool isKey = isDictionary(frame.object) && frame.next < frame.count / 2;
        ++frame.next;
        if (child >= objectCount)
            return fail("the binary property list refers to a missing object");
        if (isKey && !acceptableKey(child))
            return fail("the binary property list has a dictionary key that is not a string");
        if (mark[child] == Open)
            return fail("the binary property list contains itself");
        if (mark[child] == Done) {
            height[frame.object] = std::max(height[frame.object], height[child] + 1);
        } else {
            if (stack.size() > static_cast<size_t>(PropertyList::MaximumDepth))
                return fail("the binary property list is nested too deeply");
            if (!open(child))
                return fail("the binary property list has an object out of bounds");
        }
        if (height[stack.back().object] > PropertyList::MaximumDepth + 1)
            return fail("the binary property list is nested too deeply");
    }
    return height[top];
}

// True when the XML holds a NUL character, raw or as a character
// reference: not allowed in XML, and the parser cannot hold it in a key.
bool xmlHoldsNul(const QByteArray& data)
{
    if (data.contains('\0'))
        return true;
    for (qsizetype at = data.indexOf("&#"); at >= 0; at = data.indexOf("&#", at + 2)) {
        qsizetype i = at + 2;
        const bool hex = i < data.size() && (data[i] == 'x' || data[i] == 'X');
        if (hex)
            ++i;
        bool digits = false;
        bool nonZero = false;
        for (; i < data.size(); ++i) {
            const char c = data[i];
            const bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
            if (!digit)
                break;
            digits = true;
            nonZero = nonZero || c != '0';
        }
        if (digits && !nonZero)
            return true;
    }
    return false;
}

}  // namespace

std::optional<QVariant> PropertyList::read(const QByteArray& data, Error* error, Format* format)
{
    if (data.isEmpty()) {
        setError(error, readError(QStringLiteral("the data is empty")));
        return std::nullopt;
    }
    if (static_cast<quint64>(data.size()) > std::numeric_limits<uint32_t>::max()) {
        setError(error, readError(QStringLiteral("the data is too large")));
        return std::nullopt;
    }
    const auto length = static_cast<uint32_t>(data.size());
    const bool binary = plist_is_binary(data.constData(), length) != 0;
    if (binary) {
        QString reason;
        if (!binaryNestingDepth(data, &reason)) {
            setError(error, readError(reason));
            return std::nullopt;
        }
    } else if (xmlHoldsNul(data)) {
        setError(error, readError(QStringLiteral("the XML property list holds a NUL character")));
        return std::nullopt;
    } else if (xmlNestingDepth(data) > MaximumDepth + 1) {  // +1: the <plist> element
        setError(error, readError(QStringLiteral("nested deeper than %1 levels").arg(MaximumDepth)));
        return std::nullopt;
    }
    plist_t root = nullptr;
    if (binary)
        plist_from_bin(data.constData(), length, &root);
    else
        plist_from_xml(data.constData(), length, &root);
    PlistPtr holder(root);
    if (!root) {
        setError(error,
                 readError(binary ? QStringLiteral("the binary property list is damaged")
                                  : QStringLiteral("the XML property list is malformed")));
        return std::nullopt;
    }
    Reader reader(binary);
    std::optional<QVariant> value = reader.convert(root, 0);
    if (!value) {
        setError(error, reader.error);
        return std::nullopt;
    }
    if (format)
        *format = binary ? Format::Binary : Format::Xml;
    return value;
}

std::optional<QByteArray> PropertyList::write(const QVariant& value, Format format, Error* error)
{
    Writer writer(format == Format::Xml);
    PlistPtr root(writer.convert(value, 0));
    if (!root) {
        setError(error, writer.error);
        return std::nullopt;
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == Format::Xml)
        plist_to_xml(root.get(), &bytes, &length);
    else
        plist_to_bin(root.get(), &bytes, &length);
    if (!bytes) {
        setError(error, writeError(QStringLiteral("the property list could not be serialised")));
        return std::nullopt;
    }
    QByteArray result(bytes, static_cast<qsizetype>(length));
    if (format == Format::Xml)
        plist_to_xml_free(bytes);
    else
        plist_to_bin_free(bytes);
    return result;
}

std::optional<QByteArray> PropertyList::writeXml(const QVariant& value, Error* error)
{
    return write(value, Format::Xml, error);
}

std::optional<QByteArray> PropertyList::writeBinary(const QVariant& value, Error* error)
{
    return write(value, Format::Binary, error);
}

std::optional<QVariant> PropertyList::normalized(const QVariant& value, Error* error)
{
    Writer writer(false);
    PlistPtr root(writer.convert(value, 0));
    if (!root) {
        setError(error, writer.error);
        return std::nullopt;
    }
    Reader reader(false);
    std::optional<QVariant> result = reader.convert(root.get(), 0);
    if (!result)
        setError(error, reader.error);
    return result;
}

bool PropertyList::isValidPropertyList(const QVariant& value)
{
    Writer writer(false);
    PlistPtr root(writer.convert(value, 0));
    return root != nullptr;
}

std::optional<QVariant> PropertyList::readFile(const QString& path, Error* error, Format* format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const bool missing = !QFileInfo::exists(path);
        const bool denied = file.error() == QFileDevice::PermissionsError;
        Error failure = Error::make(
            Error::CocoaErrorDomain,
            missing ? Error::FileReadNoSuchFileError
                    : (denied ? Error::FileReadNoPermissionError : Error::FileReadUnknownError),
            QULocalizedString("The file \u201c%1\u201d couldn\u2019t be opened.").arg(QFileInfo(path).fileName()),
            file.errorString());
        failure.setUserInfoValue(Error::FilePathErrorKey, path);
        setError(error, failure);
        return std::nullopt;
    }
    if (static_cast<quint64>(file.size()) > std::numeric_limits<uint32_t>::max()) {
        Error failure =
            Error::make(Error::CocoaErrorDomain, Error::FileReadTooLargeError,
                        QULocalizedString("The file \u201c%1\u201d couldn\u2019t be opened because it is too large.")
                            .arg(QFileInfo(path).fileName()));
        failure.setUserInfoValue(Error::FilePathErrorKey, path);
        setError(error, failure);
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    Error readFailure;
    std::optional<QVariant> value = read(data, &readFailure, format);
    if (!value) {
        readFailure.setUserInfoValue(Error::FilePathErrorKey, path);
        setError(error, readFailure);
    }
    return value;
}

bool PropertyList::writeFile(const QString& path, const QVariant& value, Format format, Error* error,
                             Durability durability)
{
    const std::optional<QByteArray> data = write(value, format, error);
    if (!data)
        return false;
    QString reason;
    bool denied = false;
    if (durability == Durability::Synced) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(*data) != data->size() || !file.commit()) {
            denied = file.error() == QFileDevice::PermissionsError;
            reason = file.errorString();
        }
    } else {
        // The same replacement by rename, without waiting for the disk.
        QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
        const bool written = file.open() && file.write(*data) == data->size() && file.flush();
        if (!written) {
            denied = file.error() == QFileDevice::PermissionsError || file.error() == QFileDevice::OpenError;
            reason = file.errorString();
        } else if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
            denied = errno == EACCES || errno == EPERM;
            reason = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            file.setAutoRemove(false);
            // QTemporaryFile makes its files readable by the owner only.
            QFile::setPermissions(path,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                      | QFileDevice::ReadOther);
        }
    }
    if (reason.isEmpty())
        return true;
    Error failure = Error::make(
        Error::CocoaErrorDomain, denied ? Error::FileWriteNoPermissionError : Error::FileWriteUnknownError,
        QULocalizedString("The file \u201c%1\u201d couldn\u2019t be saved.").arg(QFileInfo(path).fileName()), reason);
    failure.setUserInfoValue(Error::FilePathErrorKey, path);
    setError(error, failure);
    return false;
}
