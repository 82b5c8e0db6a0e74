/*
 * Writes QVariant trees as XML property-list text at the end of a caller's byte array. A caller
 * puts down header(), then the content, then footer(); the content comes from appendValue(), which
 * walks a whole tree, or from the key, open, close and empty pieces when a container is written
 * bit by bit. Nothing is kept between calls, so the caller carries the nesting through `depth`.
 * The indented layout adds tabs and line ends that the compact one leaves out. A value that cannot
 * be stored is reported through `error`, and its partial text is removed.
 */
#include "PropertyListXmlStream.h"

#include "LocalizedStrings.h"
#include "PropertyList.h"

#include <QDateTime>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Base64 lines are this wide at the root and 8 narrower a level down.
constexpr int WidestDataLine = 76;

using PropertyListXmlStream::Layout;

void indent(QByteArray& out, int depth, Layout layout)
{
    if (layout == Layout::Indented)
        out.append(qsizetype(depth), '\t');
}

void endLine(QByteArray& out, Layout layout)
{
    if (layout == Layout::Indented)
        out.append('\n');
}

// `text` goes in unescaped, so this serves only numbers and dates; strings and keys go through
// appendEscaped().
void element(QByteArray& out, int depth, const char* tag, const QByteArray& text, Layout layout)
{
    indent(out, depth, layout);
    out.append('<').append(tag).append('>').append(text).append("</").append(tag).append('>');
    endLine(out, layout);
}

// The result is false in every case, so a caller can report and leave in one return statement; a
// null `error` only drops the details.
bool fail(Error* error, const QString& reason)
{
    // The property-list layer's own error for the same fault.
    if (error)
        *error = Error::make(
            Error::CocoaErrorDomain, Error::PropertyListWriteInvalidError,
            QULocalizedString("The data couldn\u2019t be written because it isn\u2019t a valid property list."), reason);
    return false;
}

QByteArray realText(double value)
{
    if (std::isnan(value))
        return QByteArrayLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QByteArrayLiteral("+infinity") : QByteArrayLiteral("-infinity");
    // Negative zero compares equal too, so both zeros give the same text and the sign is lost.
    if (value == 0.0)
        return QByteArrayLiteral("0.0");
    // The longest result is 24 characters: a sign, 17 digits, a point and an exponent such as
    // e-308.
    char text[40];
    // As "%.17g" prints it, whatever the locale's decimal point.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
    return QByteArray(text, qsizetype(result.ptr - text));
}

// What the property-list layer itself writes for `value` as a root,
// indented to `depth`: for the values a dump never holds (identifiers of
// keyed archives, data nested deeper than a base64 line can narrow).
bool appendThroughPropertyList(QByteArray& out, const QVariant& value, int depth, Error* error)
{
    const std::optional<QByteArray> whole = PropertyList::writeXml(value, error);
    if (!whole)
        return false;
    const QByteArray open = QByteArrayLiteral("<plist version=\"1.0\">\n");
    const qsizetype from = whole->indexOf(open);
    const qsizetype to = whole->lastIndexOf("</plist>");
    if (from < 0 || to < 0)
        return fail(error, QStringLiteral("unexpected output of the property list layer"));
    const QByteArray body = whole->mid(from + open.size(), to - from - open.size());
    // The body was written as a root, so each line keeps its own tabs and gains `depth` more. The
    // piece after the last line end is empty and is skipped.
    for (const QByteArray& line : body.split('\n')) {
        if (line.isEmpty())
            continue;
        indent(out, depth, Layout::Indented);
        out.append(line).append('\n');
    }
    return true;
}

bool appendDate(QByteArray& out, const QDateTime& when, int depth, Error* error, Layout layout)
{
    if (!when.isValid())
        return fail(error, QStringLiteral("an invalid date cannot be stored"));
    element(out, depth, "date", PropertyList::xmlDateText(when), layout);
    return true;
}

// Indented data must come with a depth of at most 9, which appendValue() checks first; the compact
// form is one unbroken line and has no such limit. Empty data still gets its opening and closing
// lines.
void appendData(QByteArray& out, const QByteArray& bytes, int depth, Layout layout)
{
    const QByteArray base64 = bytes.toBase64();
    if (layout == Layout::Compact) {
        out.append("<data>").append(base64).append("</data>");
        return;
    }
    // Depth 2 gives 60 characters, which hold 45 bytes. The width stays a multiple of 4, so no
    // base64 group is split across lines. From depth 10 on it would be negative and the loop below
    // could not move forward.
    const qsizetype width = WidestDataLine - 8 * depth;
    indent(out, depth, layout);
    out.append("<data>\n");
    for (qsizetype at = 0; at < base64.size(); at += width) {
        indent(out, depth, layout);
        out.append(base64.constData() + at, std::min(width, base64.size() - at)).append('\n');
    }
    indent(out, depth, layout);
    out.append("</data>\n");
}

}  // namespace

namespace PropertyListXmlStream {

QByteArray header()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\">\n");
}

// Closes the plist element that header() leaves open.
QByteArray footer()
{
    return QByteArrayLiteral("</plist>\n");
}

// Works on UTF-8 bytes: every byte of a multi-byte character is 0x80 or above, so none can be
// mistaken for a character handled here.
void appendEscaped(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size());
    for (const char c : utf8) {
        switch (c) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        case '\t':
        case '\n':
        case '\r':
            out.append(c);
            break;
        default:
            // XML 1.0 does not allow the other control characters, so they are dropped without an
            // error. The cast matters where char is signed: bytes from 0x80 up would be negative
            // and be dropped as well.
            if (quint8(c) >= 0x20)
                out.append(c);
            break;
        }
    }
}

void appendKey(QByteArray& out, const QString& key, int depth, Layout layout)
{
    indent(out, depth, layout);
    out.append("<key>");
    appendEscaped(out, key);
    out.append("</key>");
    endLine(out, layout);
}

// The caller writes the children at `depth` + 1 and ends with appendClose() for the same tag and
// depth.
void appendOpen(QByteArray& out, const char* tag, int depth, Layout layout)
{
    indent(out, depth, layout);
    out.append('<').append(tag).append('>');
    endLine(out, layout);
}

void appendClose(QByteArray& out, const char* tag, int depth, Layout layout)
{
    indent(out, depth, layout);
    out.append("</").append(tag).append('>');
    endLine(out, layout);
}

void appendEmpty(QByteArray& out, const char* tag, int depth, Layout layout)
{
    indent(out, depth, layout);
    out.append('<').append(tag).append("/>");
    endLine(out, layout);
}

// Calls itself for the members of containers, one level deeper each time. On failure `out` is back
// at the length it had on entry, so a caller may carry on with it.
bool appendValue(QByteArray& out, const QVariant& value, int depth, Error* error, Layout layout)
{
    // Also bounds the recursion; a value at exactly the maximum depth is still written.
    if (depth > PropertyList::MaximumDepth)
        return fail(error, QStringLiteral("nested deeper than %1 levels").arg(PropertyList::MaximumDepth));
    const qsizetype start = out.size();
    // Each level cuts back to its own start, so a bad value deep inside takes the containers
    // around it away as the failure passes up. `error` keeps what the innermost level reported.
    const auto undo = [&out, start] {
        out.truncate(start);
        return false;
    };
    switch (value.metaType().id()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        if (map.isEmpty()) {
            appendEmpty(out, "dict", depth, layout);
            return true;
        }
        appendOpen(out, "dict", depth, layout);
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            appendKey(out, it.key(), depth + 1, layout);
            if (!appendValue(out, it.value(), depth + 1, error, layout))
                return undo();
        }
        appendClose(out, "dict", depth, layout);
        return true;
    }
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        // A hash has no fixed order; going through a map sorts the keys, so equal hashes give
        // equal text. The depth stays the same because this is still one value.
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return appendValue(out, map, depth, error, layout) || undo();
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        if (list.isEmpty()) {
            appendEmpty(out, "array", depth, layout);
            return true;
        }
        appendOpen(out, "array", depth, layout);
        for (const QVariant& item : list) {
            if (!appendValue(out, item, depth + 1, error, layout))
                return undo();
        }
        appendClose(out, "array", depth, layout);
        return true;
    }
    case QMetaType::QString:
        indent(out, depth, layout);
        out.append("<string>");
        appendEscaped(out, value.toString());
        out.append("</string>");
        endLine(out, layout);
        return true;
    case QMetaType::QByteArray:
        // Depth 9 leaves lines of 4 characters, the narrowest that hold a base64 group; depth 10
        // would leave -4.
        if (layout == Layout::Indented && WidestDataLine - 8 * depth < 4)
            return appendThroughPropertyList(out, value, depth, error) || undo();
        appendData(out, value.toByteArray(), depth, layout);
        return true;
    case QMetaType::Bool:
        appendEmpty(out, value.toBool() ? "true" : "false", depth, layout);
        return true;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
        element(out, depth, "integer", QByteArray::number(value.toLongLong()), layout);
        return true;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar: {
        const qulonglong number = value.toULongLong();
        // Integers are kept within the signed 64-bit range: 9223372036854775807 is written, one
        // more is refused.
        if (number > qulonglong(std::numeric_limits<qint64>::max()))
            return fail(error, QStringLiteral("the integer %1 is too large").arg(number));
        element(out, depth, "integer", QByteArray::number(number), layout);
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        // A float is widened first, so 0.1f is written as 0.10000000149011612.
        element(out, depth, "real", realText(value.toDouble()), layout);
        return true;
    case QMetaType::QDateTime:
        return appendDate(out, value.toDateTime(), depth, error, layout) || undo();
    case QMetaType::QDate: {
        const QDate day = value.toDate();
        // A bare day is stored as its midnight in UTC, whatever the local time zone. An invalid
        // day becomes an invalid date-time, which appendDate() refuses.
        return appendDate(out, day.isValid() ? day.startOfDay(Qt::UTC) : QDateTime(), depth, error, layout) || undo();
    }
    default:
        break;
    }
    // The id of a custom type is given at run time and cannot be a case label, so this type is
    // tested after the switch.
    if (value.metaType() == QMetaType::fromType<PropertyListUid>())
        return appendThroughPropertyList(out, value, depth, error) || undo();
    // An invalid variant has no type to name, so it gets its own message.
    if (!value.isValid())
        return fail(error, QStringLiteral("an empty value cannot be stored"));
    return fail(error,
                QStringLiteral("a value of type %1 cannot be stored").arg(QString::fromLatin1(value.metaType().name())));
}

}  // namespace PropertyListXmlStream
