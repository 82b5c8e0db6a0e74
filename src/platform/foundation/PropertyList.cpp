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

// plist_t is a plain void pointer, hence unique_ptr<void>. Freeing a root frees the whole tree
// below it, so only a node without a parent may be held this way.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Lets callers pass null when they do not want the cause.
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

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar with
// astronomical years (0 is 1 BC), and back.
qint64 daysFromCivil(qint64 year, int month, int day)
{
    // January and February count as the last months of the year before, which puts a leap day at
    // the end of the shifted year. For 2001-01-01 the year becomes 2000, era 5, yearOfEra 0 and
    // dayOfYear 306, so the result is 5 * 146097 + 306 - 719468 = 11323; times 86400 that is
    // kEpochOffsetSeconds.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too: year -1 gives (-1 - 399) / 400 = -1, which leaves
    // yearOfEra at 399 instead of a negative number.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(qint64 days, qint64* year, int* month, int* day)
{
    // Undoes daysFromCivil(): 11323 becomes 730791, which is era 5 and dayOfEra 306. shiftedMonth
    // is then 1532 / 153 = 10, meaning January, the day is 306 - 306 + 1 = 1, and the year 2000
    // goes up by one to 2001.
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shiftedMonth = (5 * dayOfYear + 2) / 153;
    *day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    *month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// C++ division rounds toward zero, which would put moments before an epoch in the wrong second or
// day. Here -1 divided by 1000 gives -1, so the caller is left with a remainder of 999.
qint64 floorDivide(qint64 value, qint64 by)
{
    const qint64 quotient = value / by;
    return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

// A QDateTime holds about 292 million years either side of 1970; years
// are read up to this many digits and this far, so that the arithmetic
// stays within 64 bits.
constexpr int kMostYearDigits = 9;
constexpr qint64 kFarthestYear = 292'000'000;

// XML dates are handed to the library as stand-ins: the n-th date of a
// document becomes n seconds after the property-list epoch, a date the
// library's 32-bit seconds always hold, and the real dates are read and
// written by us. The library alone would cut every date short of 1933 or
// beyond 2068 to the end of its range.
QByteArray standInDateText(qsizetype index)
{
    // Index 2, for example, gives 2001-01-01T00:00:02Z.
    return PropertyList::xmlDateText(
        QDateTime::fromMSecsSinceEpoch((kEpochOffsetSeconds + qint64(index)) * 1000, Qt::UTC));
}

std::optional<qsizetype> standInIndex(QByteArrayView text)
{
    // The reverse of standInDateText(). Text that is no date, lies before the property-list epoch
    // or needs more than 32 bits gives nullopt; whether the index fits the list of dates is left
    // to the caller.
    const std::optional<QDateTime> when = PropertyList::dateFromXmlText(text);
    if (!when)
        return std::nullopt;
    const qint64 seconds = floorDivide(when->toMSecsSinceEpoch(), 1000) - kEpochOffsetSeconds;
    if (seconds < 0 || seconds > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return qsizetype(seconds);
}

// Builds a library tree from a QVariant by recursion. Use a new Writer for each value, because
// `error` and `dates` gather over the whole tree and are not reset.
class Writer {
public:
    // With `standInDates` (for the XML form) every date is kept in
    // `dates` and handed to the library as its stand-in.
    explicit Writer(bool standInDates) : standInDates_(standInDates) { }

    // Null on failure, with error_ set.
    plist_t convert(const QVariant& value, int depth)
    {
        // The outermost value has depth 0 and each container adds one for what it holds, so the
        // recursion is bounded however the value is nested.
        if (depth > PropertyList::MaximumDepth)
            return fail(QStringLiteral("nested deeper than %1 levels").arg(PropertyList::MaximumDepth));
        const int type = value.metaType().id();
        switch (type) {
        case QMetaType::QVariantMap:
            return dictionary(value.toMap(), depth);
        case QMetaType::QVariantHash: {
            // Goes through a QVariantMap so that entries are added in key order and not in the
            // order the hash happens to have.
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
            // A negative number passes as its 64-bit two's complement pattern, and Reader casts it
            // back to qint64, so -1 stays -1.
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
            // A plain day becomes midnight UTC and therefore reads back as a QDateTime. An invalid
            // day is passed on as an invalid QDateTime, which date() refuses.
            return date(day.isValid() ? day.startOfDay(Qt::UTC) : QDateTime());
        }
        default:
            break;
        }
        // This type gets its id at run time, so it cannot be a case label in the switch above.
        if (value.metaType() == QMetaType::fromType<PropertyListUid>())
            return plist_new_uid(value.value<PropertyListUid>().value);
        if (!value.isValid())
            return fail(QStringLiteral("an empty value cannot be stored"));
        return fail(
            QStringLiteral("a value of type %1 cannot be stored").arg(QString::fromLatin1(value.metaType().name())));
    }

    // Holds the first failure. Containers only pass the null upwards, so the reason given where
    // the trouble arose survives.
    Error error;
    QList<QDateTime> dates;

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
        if (standInDates_) {
            if (dates.size() >= std::numeric_limits<int32_t>::max())
                return fail(QStringLiteral("too many dates"));
            dates.append(when);
            // The first date of the document becomes 0 seconds, the second 1, and so on.
            return plist_new_date(static_cast<int32_t>(dates.size() - 1), 0);
        }
        // Seconds round down so that the microseconds do not go negative: a date 1.5 s before the
        // property-list epoch is -1500 ms and is stored as -2 seconds plus 500000 microseconds.
        const qint64 ms = when.toMSecsSinceEpoch() - kEpochOffsetSeconds * 1000;
        const qint64 seconds = floorDivide(ms, 1000);
        const qint64 micros = (ms - seconds * 1000) * 1000;
        if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max())
            return fail(QStringLiteral("the date %1 is outside the range that can be stored")
                            .arg(when.toUTC().toString(Qt::ISODate)));
        return plist_new_date(static_cast<int32_t>(seconds), static_cast<int32_t>(micros));
    }

    plist_t array(const QVariantList& list, int depth)
    {
        // Owns the unfinished array, so an early return on a failed item also frees the items
        // already appended.
        PlistPtr node(plist_new_array());
        for (const QVariant& item : list) {
            plist_t child = convert(item, depth + 1);
            if (!child)
                return nullptr;
            // From here the child belongs to the array and must not be freed on its own.
            plist_array_append_item(node.get(), child);
        }
        // Hands ownership to the caller, which hangs the node into its own container or puts the
        // root in a PlistPtr.
        return node.release();
    }

    plist_t dictionary(const QVariantMap& map, int depth)
    {
        PlistPtr node(plist_new_dict());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // Keys reach the library as C strings, so a NUL would cut them short and could make
            // two different keys equal.
            if (it.key().contains(QChar(0)))
                return fail(QStringLiteral("a key holds a NUL character"));
            plist_t child = convert(it.value(), depth + 1);
            if (!child)
                return nullptr;
            plist_dict_set_item(node.get(), it.key().toUtf8().constData(), child);
        }
        return node.release();
    }

    bool standInDates_;
};

// Turns a library tree into QVariants by recursion, without taking ownership of it. The source
// matters only for dates, which each kind of tree holds differently. A result of nullopt means
// failure, with the reason in `error`; an empty container is a valid result.
class Reader {
public:
    // Where the library's tree came from: a binary document, an XML one
    // (whose dates are in `xmlDates`, the tree holding their stand-ins), or
    // our own writer.
    enum class Source { Binary, Xml, Written };
    explicit Reader(Source source, QList<QDateTime> xmlDates = {})
        : fromBinary_(source == Source::Binary), fromXml_(source == Source::Xml), xmlDates_(std::move(xmlDates))
    {
    }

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
                // One item that cannot be converted fails the whole document; the nested call has
                // already recorded why.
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
            if (fromXml_) {
                if (seconds < 0 || seconds >= xmlDates_.size() || micros != 0)
                    return fail(QStringLiteral("a date out of place"));
                return QVariant(xmlDates_.at(seconds));
            }
            // The library's binary reader splits a date before its epoch
            // into a negative whole part and a positive fraction, and cuts
            // the fraction short; undo both.
            qint64 total = static_cast<qint64>(seconds) * 1000000;
            // A date 1.5 s before the epoch arrives as -1 and 500000 from the binary reader, but
            // as -2 and 500000 from Writer. Subtracting in the first case and adding in the second
            // gives -1500000 microseconds both times.
            total += (fromBinary_ && seconds < 0) ? -static_cast<qint64>(micros) : static_cast<qint64>(micros);
            // The library hands a date beyond its 32-bit seconds as the end
            // of that range, with a fraction that may pass it: such a date
            // reads as the end itself, so that it can be written again.
            constexpr qint64 earliest = qint64(std::numeric_limits<int32_t>::min()) * 1000;
            constexpr qint64 latest = qint64(std::numeric_limits<int32_t>::max()) * 1000 + 999;
            // Rounding makes up for a shortened fraction: 122999 microseconds become 123 ms, where
            // cutting would give 122. The clamp comes before the shift to the Unix epoch because
            // its limits count from 2001.
            const qint64 ms = std::clamp(std::llround(static_cast<double>(total) / 1000.0), earliest, latest)
                + kEpochOffsetSeconds * 1000;
            return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            // Makes a copy, because the bytes belong to the tree and go away with it.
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
    bool fromXml_;
    QList<QDateTime> xmlDates_;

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
            // The lone entry stands for a UID only if its value is an integer; with another type,
            // or a second key beside it, the dictionary stays a dictionary. The source is not
            // asked, so {"CF$UID": 5} given to normalized() also comes back as a PropertyListUid.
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
            // A null value marks the end of the entries. The key is handed out as a separate
            // allocation, so it is freed here as well as on the normal path.
            if (!value) {
                free(key);
                break;
            }
            const QString name = QString::fromUtf8(key);
            free(key);
            std::optional<QVariant> item = convert(value, depth + 1);
            if (!item) {
                // The iterator is not part of the tree, so it has to be freed on this way out too.
                free(iter);
                return std::nullopt;
            }
            map[name] = std::move(*item);
        }
        free(iter);
        return QVariant(map);
    }
};

// Calls `visit(lt, gt)` for every tag of an XML document, from its '<' to
// just past its '>', in document order; comments, CDATA, processing
// instructions and the document type are skipped.
template <typename Visit>
void forEachXmlTag(const QByteArray& data, Visit visit)
{
    const char* p = data.constData();
    const char* end = p + data.size();
    auto startsWith = [&](const char* at, const char* literal) {
        const size_t n = std::strlen(literal);
        // The length is tested first, so memcmp() does not read past the end of the data.
        return static_cast<size_t>(end - at) >= n && std::memcmp(at, literal, n) == 0;
    };
    auto skipPast = [&](const char* from, const char* terminator) {
        const size_t n = std::strlen(terminator);
        for (const char* q = from; q + n <= end; ++q) {
            if (std::memcmp(q, terminator, n) == 0)
                return q + n;
        }
        // Without a terminator the rest of the document counts as skipped, which also ends the
        // walk.
        return end;
    };
    while (p < end) {
        const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (!lt)
            break;
        // Comments and CDATA must be tested before the general "<!" case, since they may contain
        // '>'. In "<!-- <array> --> " the general rule would stop after <array>, and tags further
        // inside a longer comment would be visited as real ones.
        if (startsWith(lt, "<!--")) {
            p = skipPast(lt + 4, "-->");
        } else if (startsWith(lt, "<![CDATA[")) {
            p = skipPast(lt + 9, "]]>");
        } else if (startsWith(lt, "<?") || startsWith(lt, "<!")) {
            p = skipPast(lt + 2, ">");
        } else {
            const char* gt = skipPast(lt + 1, ">");
            // A tag cut off by the end of the data is visited too, with `gt` at the end and no '>'
            // before it, so visitors cannot take the '>' for granted.
            visit(lt, gt);
            p = gt;
        }
    }
}

// Whether the tag from `lt` to `gt` opens (or, with `closing`, closes) an
// element named `name`.
bool isTagNamed(const char* lt, const char* gt, const char* name, bool closing)
{
    const char* at = lt + 1;
    if (closing) {
        if (at >= gt || *at != '/')
            return false;
        ++at;
    }
    const size_t n = std::strlen(name);
    // One byte more than the name must lie inside the tag, because at[n] is read next.
    if (static_cast<size_t>(gt - at) < n + 1 || std::memcmp(at, name, n) != 0)
        return false;
    // The name has to end here, so "date" does not match <dateline>.
    const char next = at[n];
    return next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\n' || next == '\r';
}

// The deepest nesting of <array> and <dict> elements in an XML property
// list, found without building anything, so the parser never sees input
// that would exhaust the stack.
int xmlNestingDepth(const QByteArray& data)
{
    // The outermost container counts as 1 here but has depth 0 in Reader: three nested arrays give
    // 3 here and the depths 0, 1 and 2 there.
    int depth = 0;
    int deepest = 0;
    forEachXmlTag(data, [&](const char* lt, const char* gt) {
        const bool closing = gt - lt >= 2 && lt[1] == '/';
        const char* nameStart = lt + (closing ? 2 : 1);
        const bool selfClosing = gt - lt >= 2 && gt[-2] == '/';
        const auto named = [&](const char* literal) {
            const size_t n = std::strlen(literal);
            return static_cast<size_t>(gt - nameStart) >= n && std::memcmp(nameStart, literal, n) == 0;
        };
        if ((named("array") || named("dict")) && !selfClosing) {
            if (closing) {
                // Stopping at zero keeps stray closing tags from offsetting the nesting that
                // follows them.
                depth = std::max(0, depth - 1);
            } else {
                ++depth;
                deepest = std::max(deepest, depth);
            }
        }
    });
    return deepest;
}

// The XML with each <date> element's text replaced by its stand-in (see
// standInDateText), and the dates themselves in `dates`; nullopt with
// `reason` for a date we cannot read. The data itself when it holds no
// date.
std::optional<QByteArray> withStandInDates(const QByteArray& data, QList<QDateTime>* dates, QString* reason)
{
    QByteArray result;
    // Everything before this point is already in `result`, so the text between two dates is copied
    // in one piece.
    const char* copied = data.constData();
    const char* end = data.constData() + data.size();
    bool failed = false;
    forEachXmlTag(data, [&](const char* lt, const char* gt) {
        // The walk cannot be stopped from here, so after a failure the remaining tags are passed
        // over.
        if (failed || !isTagNamed(lt, gt, "date", false))
            return;
        const bool selfClosing = gt[-2] == '/';
        // The date's text runs up to the next '<', which has to begin the closing tag. A
        // self-closing element, or anything nested inside, leaves `when` empty and fails the
        // document.
        const char* close = selfClosing ? nullptr
                                        : static_cast<const char*>(std::memchr(gt, '<', static_cast<size_t>(end - gt)));
        std::optional<QDateTime> when;
        if (close) {
            const char* closeEnd = static_cast<const char*>(std::memchr(close, '>', static_cast<size_t>(end - close)));
            if (closeEnd && isTagNamed(close, closeEnd + 1, "date", true))
                when = PropertyList::dateFromXmlText(QByteArrayView(gt, close - gt));
        }
        if (!when) {
            failed = true;
            *reason = QStringLiteral("the XML property list has a date that cannot be read");
            return;
        }
        result.append(copied, gt - copied).append(standInDateText(dates->size()));
        dates->append(*when);
        // The closing tag is copied with the next piece, or with the tail after the walk.
        copied = close;
    });
    if (failed)
        return std::nullopt;
    if (dates->isEmpty())
        return data;
    result.append(copied, end - copied);
    return result;
}

// The library's XML with the stand-ins of the written dates replaced by
// the dates themselves.
std::optional<QByteArray> withWrittenDates(const QByteArray& xml, const QList<QDateTime>& dates)
{
    if (dates.isEmpty())
        return xml;
    QByteArray result;
    result.reserve(xml.size() + dates.size() * 4);
    const QByteArray open = QByteArrayLiteral("<date>");
    const QByteArray close = QByteArrayLiteral("</date>");
    qsizetype copied = 0;
    for (qsizetype at = xml.indexOf(open); at >= 0; at = xml.indexOf(open, at)) {
        at += open.size();
        const qsizetype until = xml.indexOf(close, at);
        if (until < 0)
            return std::nullopt;
        const std::optional<qsizetype> index = standInIndex(QByteArrayView(xml.constData() + at, until - at));
        if (!index || *index >= dates.size())
            return std::nullopt;
        result.append(xml.constData() + copied, at - copied).append(PropertyList::xmlDateText(dates.at(*index)));
        // Both positions move on to the closing tag: the search resumes there and the next copy
        // starts with it.
        copied = at = until;
    }
    result.append(xml.constData() + copied, xml.size() - copied);
    return result;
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
    // Most significant byte first: the bytes 01 02 give 258. It checks no bounds itself, so
    // callers must know that `width` bytes from `at` lie within the data.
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
    // Dividing the space by offsetSize, instead of multiplying the count, cannot overflow. The
    // test also ties the count to the bytes really present, which bounds the two vectors allocated
    // below.
    if (objectCount == 0 || top >= objectCount || tableOffset < kHeader || tableOffset > trailer
        || objectCount > (trailer - tableOffset) / offsetSize)
        return fail("the binary property list has a damaged trailer");

    const auto objectOffset = [&](quint64 index) { return readUInt(tableOffset + index * offsetSize, offsetSize); };
    // An object's type (high nibble of its marker), its element count and
    // where its contents start. False when it lies out of bounds.
    const auto objectHeader = [&](quint64 index, unsigned* type, quint64* count, quint64* contents) {
        // Objects must lie between the header and the offset table; `index` must be below
        // objectCount.
        const quint64 offset = objectOffset(index);
        if (offset < kHeader || offset >= tableOffset)
            return false;
        // The marker 0xD3 is type 0xD with 3 entries, whose contents start at the next byte. With
        // 0x5F 0x10 0x14 the low nibble is full, so the count follows: one byte wide, value 20,
        // and the contents start three bytes after the marker.
        const unsigned marker = bytes[offset];
        *type = marker >> 4;
        quint64 n = marker & 0x0F;
        quint64 at = offset + 1;
        if (n == 0x0F) {  // the count follows as an integer object
            if (at >= tableOffset || (bytes[at] >> 4) != 0x1)
                return false;
            // The low nibble is the power of two of the width, so 0 to 3 mean 1, 2, 4 or 8 bytes;
            // larger widths would not fit into 64 bits.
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
        // Arrays, sets and dictionaries refer to other objects. Other types are leaves for the
        // walk, and the extent of their contents is not checked here.
        if (type != 0xA && type != 0xC && type != 0xD)
            return true;
        // A dictionary lists its key references first and then its value references: three entries
        // make six references, of which the first three are keys.
        const quint64 refs = type == 0xD ? 2 : 1;
        // The count may be any 64-bit number, so the space is divided rather than the count
        // multiplied.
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
        // Type 0x5 has one byte per character and type 0x6 has two. In the second, a single zero
        // byte is normal: 'A' is 00 41, and only a pair of zeros is a NUL.
        const quint64 unit = type == 0x6 ? 2 : 1;
        if (n > (tableOffset - at) / unit)
            return false;
        for (quint64 i = 0; i < n; ++i) {
            if (unit == 1 ? bytes[at + i] == 0 : (bytes[at + 2 * i] == 0 && bytes[at + 2 * i + 1] == 0))
                return false;
        }
        return true;
    };
    // Reads the marker without a bounds check, so it may be asked only about objects that
    // references() has accepted, as those on the stack are.
    const auto isDictionary = [&](quint64 index) { return (bytes[objectOffset(index)] >> 4) == 0xD; };

    // Longest chain of references from the top object, by an explicit
    // depth-first walk that remembers finished objects (shared objects are
    // walked once) and refuses cycles.
    enum : quint8 { Unvisited, Open, Done };
    // Open means that an object is on the path now being walked, Done that its height is final. An
    // object's height is the number of objects on the longest chain down from it, itself included.
    std::vector<quint8> mark(static_cast<size_t>(objectCount), Unvisited);
    std::vector<int> height(static_cast<size_t>(objectCount), 0);
    // One object on the current path: where its references start, how many it has and which comes
    // next.
    struct Frame {
        quint64 object;
        quint64 first;
        quint64 count;
        quint64 next;
    };
    std::vector<Frame> stack;
    // Checks an object's bounds before it is marked and pushed, so frames on the stack can be read
    // without further tests.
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
        // No references are left, so the height is final and goes up to the parent. It is read
        // before pop_back(), which ends the life of `frame`.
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
        // Must come before open() below: that may push a frame, move the vector's storage and
        // leave `frame` dangling.
        ++frame.next;
        if (child >= objectCount)
            return fail("the binary property list refers to a missing object");
        if (isKey && !acceptableKey(child))
            return fail("the binary property list has a dictionary key that is not a string");
        // A child that is still open is an ancestor of this object or the object itself, so
        // following it would never end. Meeting a finished object again is fine; it is merely
        // shared.
        if (mark[child] == Open)
            return fail("the binary property list contains itself");
        if (mark[child] == Done) {
            // A shared object is not walked twice. If its height is 2, this object's height
            // becomes at least 3.
            height[frame.object] = std::max(height[frame.object], height[child] + 1);
        } else {
            // The stack holds the path from the top object, so MaximumDepth + 1 objects may be
            // open at once, matching the depths 0 to MaximumDepth that Reader accepts.
            if (stack.size() > static_cast<size_t>(PropertyList::MaximumDepth))
                return fail("the binary property list is nested too deeply");
            if (!open(child))
                return fail("the binary property list has an object out of bounds");
        }
        if (height[stack.back().object] > PropertyList::MaximumDepth + 1)
            return fail("the binary property list is nested too deeply");
    }
    // A lone scalar gives 1, an array of strings 2.
    return height[top];
}

// True when the XML holds a NUL character, raw or as a character
// reference: not allowed in XML, and the parser cannot hold it in a key.
bool xmlHoldsNul(const QByteArray& data)
{
    if (data.contains('\0'))
        return true;
    // Looks at character references, decimal and hexadecimal: "&#0;" and "&#x00;" count as NUL,
    // "&#10;" does not.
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
        // There must be at least one digit, so "&#;" does not count. The closing semicolon is not
        // asked for.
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
    // The library takes lengths as 32-bit numbers; a larger size would be cut by the cast below.
    if (static_cast<quint64>(data.size()) > std::numeric_limits<uint32_t>::max()) {
        setError(error, readError(QStringLiteral("the data is too large")));
        return std::nullopt;
    }
    const auto length = static_cast<uint32_t>(data.size());
    const bool binary = plist_is_binary(data.constData(), length) != 0;
    if (binary) {
        QString reason;
        // Only success matters here, not the depth itself. The check has to come before
        // plist_from_bin() sees the data.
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
    QList<QDateTime> xmlDates;
    std::optional<QByteArray> parsed = data;
    if (!binary) {
        QString reason;
        parsed = withStandInDates(data, &xmlDates, &reason);
        if (!parsed) {
            setError(error, readError(reason));
            return std::nullopt;
        }
        // This is the text whose length is cast to 32 bits for the parser, so its size is tested
        // as well.
        if (static_cast<quint64>(parsed->size()) > std::numeric_limits<uint32_t>::max()) {
            setError(error, readError(QStringLiteral("the data is too large")));
            return std::nullopt;
        }
    }
    plist_t root = nullptr;
    if (binary)
        plist_from_bin(data.constData(), length, &root);
    else
        plist_from_xml(parsed->constData(), static_cast<uint32_t>(parsed->size()), &root);
    // Takes the tree at once, so the returns below free it. A null root is fine, as unique_ptr
    // does not call its deleter for null.
    PlistPtr holder(root);
    if (!root) {
        setError(error,
                 readError(binary ? QStringLiteral("the binary property list is damaged")
                                  : QStringLiteral("the XML property list is malformed")));
        return std::nullopt;
    }
    Reader reader(binary ? Reader::Source::Binary : Reader::Source::Xml, std::move(xmlDates));
    std::optional<QVariant> value = reader.convert(root, 0);
    if (!value) {
        setError(error, reader.error);
        return std::nullopt;
    }
    // Set only on success; after a failure the caller's variable is unchanged.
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
    // Copies the text out, so that the library's buffer can be given back right away through the
    // function that belongs to its format.
    QByteArray result(bytes, static_cast<qsizetype>(length));
    if (format == Format::Xml)
        plist_to_xml_free(bytes);
    else
        plist_to_bin_free(bytes);
    if (format == Format::Binary)
        return result;
    std::optional<QByteArray> dated = withWrittenDates(result, writer.dates);
    if (!dated)
        setError(error, writeError(QStringLiteral("the property list library wrote an unexpected date")));
    return dated;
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
    // Runs the value through a library tree and back without serialising it, so the result has the
    // types a read would give: an int becomes qint64, a QStringList a QVariantList, a QVariantHash
    // a QVariantMap and a QDate a QDateTime.
    Writer writer(false);
    PlistPtr root(writer.convert(value, 0));
    if (!root) {
        setError(error, writer.error);
        return std::nullopt;
    }
    Reader reader(Reader::Source::Written);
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
        // A missing file is reported as such before permissions are looked at; what is neither
        // missing nor denied gets the general code.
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
    // Tested before reading, so that a file read() would refuse for its size is not loaded into
    // memory first.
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
    // A local error lets the path be added before the caller sees it, and works when `error` is
    // null.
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
    // The value is converted before any file is touched, so one that cannot be stored leaves the
    // existing file as it was.
    const std::optional<QByteArray> data = write(value, format, error);
    if (!data)
        return false;
    QString reason;
    bool denied = false;
    if (durability == Durability::Synced) {
        QSaveFile file(path);
        // QSaveFile writes to a temporary file, and commit() puts it in place of the target. A
        // failed or short write stops before commit(), so the old content remains.
        if (!file.open(QIODevice::WriteOnly) || file.write(*data) != data->size() || !file.commit()) {
            denied = file.error() == QFileDevice::PermissionsError;
            reason = file.errorString();
        }
    } else {
        // The same replacement by rename, without waiting for the disk.
        QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
        // flush() pushes buffered bytes into the file before the rename; without it `path` could
        // name a file that is still incomplete. The temporary file sits beside the target, because
        // a rename cannot cross file systems.
        const bool written = file.open() && file.write(*data) == data->size() && file.flush();
        if (!written) {
            denied = file.error() == QFileDevice::PermissionsError || file.error() == QFileDevice::OpenError;
            reason = file.errorString();
        } else if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
            denied = errno == EACCES || errno == EPERM;
            reason = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            // The file now lives under `path`, so the destructor must not try to remove it under
            // its temporary name. After a failed rename this stays on and the leftover is deleted.
            file.setAutoRemove(false);
            // QTemporaryFile makes its files readable by the owner only.
            QFile::setPermissions(path,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                      | QFileDevice::ReadOther);
        }
    }
    // An empty reason is the sign of success, so each failing branch above has to fill it in.
    if (reason.isEmpty())
        return true;
    Error failure = Error::make(
        Error::CocoaErrorDomain, denied ? Error::FileWriteNoPermissionError : Error::FileWriteUnknownError,
        QULocalizedString("The file \u201c%1\u201d couldn\u2019t be saved.").arg(QFileInfo(path).fileName()), reason);
    failure.setUserInfoValue(Error::FilePathErrorKey, path);
    setError(error, failure);
    return false;
}

QByteArray PropertyList::xmlDateText(const QDateTime& when)
{
    // Rounds down and drops the milliseconds: 1 ms before 1970 is second -1, which is day -1 and
    // secondOfDay 86399, written as 1969-12-31T23:59:59Z.
    const qint64 seconds = floorDivide(when.toMSecsSinceEpoch(), 1000);
    const qint64 days = floorDivide(seconds, 86400);
    const qint64 secondOfDay = seconds - days * 86400;
    qint64 year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, &year, &month, &day);
    char text[64];
    // Years above 9999 need a sign so that dateFromXmlText() accepts more than four digits: 12345
    // is written as +12345 and -5 as -0005.
    const char* sign = year < 0 ? "-" : (year > 9999 ? "+" : "");
    const int length = std::snprintf(text, sizeof text, "%s%04lld-%02d-%02dT%02d:%02d:%02dZ", sign,
                                     static_cast<long long>(year < 0 ? -year : year), month, day,
                                     int(secondOfDay / 3600), int(secondOfDay / 60 % 60), int(secondOfDay % 60));
    return QByteArray(text, length);
}

std::optional<QDateTime> PropertyList::dateFromXmlText(QByteArrayView text)
{
    // Reads the text strictly from left to right with the two helpers below, which move `p`
    // forward; anything out of place gives nullopt.
    text = text.trimmed();
    const char* p = text.data();
    const char* end = p + text.size();
    const auto number = [&](int fewest, int most, qint64* value) {
        qint64 result = 0;
        int digits = 0;
        while (p < end && *p >= '0' && *p <= '9' && digits < most) {
            result = result * 10 + (*p - '0');
            ++p;
            ++digits;
        }
        *value = result;
        // Fails with too few digits, and also when another digit follows the longest run allowed:
        // with 2 and 2, "012" is refused instead of being read as 01.
        return digits >= fewest && !(p < end && *p >= '0' && *p <= '9');
    };
    const auto literal = [&](char c) {
        if (p >= end || *p != c)
            return false;
        ++p;
        return true;
    };
    // Four digits of year, or a signed year of four or more.
    int sign = 1;
    bool signedYear = false;
    if (p < end && (*p == '+' || *p == '-')) {
        sign = *p == '-' ? -1 : 1;
        signedYear = true;
        ++p;
    }
    qint64 year = 0;
    qint64 month = 0;
    qint64 day = 0;
    qint64 hour = 0;
    qint64 minute = 0;
    qint64 second = 0;
    if (!number(4, signedYear ? kMostYearDigits : 4, &year) || !literal('-') || !number(2, 2, &month)
        || !literal('-') || !number(2, 2, &day) || !literal('T') || !number(2, 2, &hour) || !literal(':')
        || !number(2, 2, &minute) || !literal(':') || !number(2, 2, &second))
        return std::nullopt;
    qint64 milliseconds = 0;
    if (literal('.')) {
        // Each digit is worth a tenth of the one before, and from the fourth on nothing: ".5"
        // gives 500 ms and ".1239" gives 123.
        qint64 scale = 100;
        const char* digits = p;
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            milliseconds += (*p - '0') * scale;
            scale /= 10;
        }
        if (p == digits)
            return std::nullopt;
    }
    // Only UTC is accepted, and nothing may follow the Z.
    if (!literal('Z') || p != end)
        return std::nullopt;
    year *= sign;
    if (year > kFarthestYear || year < -kFarthestYear)
        return std::nullopt;
    // February has 29 days here; the leap-year test below refuses the 29th in other years. The
    // month is checked first, so the index stays within the table.
    static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1] || hour > 23 || minute > 59
        || second > 59)
        return std::nullopt;
    // Gives true for 2000 and for year 0, false for 1900.
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (month == 2 && day == 29 && !leap)
        return std::nullopt;
    const qint64 days = daysFromCivil(year, int(month), int(day));
    // Milliseconds since 1970: 2001-01-01T00:00:01.5Z has 11323 days and becomes 978307200000 +
    // 1000 + 500.
    const qint64 ms = ((days * 24 + hour) * 60 + minute) * 60'000 + second * 1000 + milliseconds;
    QDateTime when = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    if (!when.isValid())
        return std::nullopt;
    return when;
}
