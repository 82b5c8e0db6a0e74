/*
 * Reads vCard data into properties and writes them back. Reading goes from physical lines to
 * logical ones, then splits each into group, name, parameters and value, and parse() gathers these
 * between BEGIN and END. Values stay in their escaped form in rawValue; text() and components()
 * unescape on request, and whoever sets a value from plain text uses escaped(). Parameter values,
 * by contrast, are stored without quotes and quoted again on writing where needed.
 */
#include "VCard.h"

#include "ContentLineFolding.h"
#include "LocalizedStrings.h"

#include <QStringDecoder>

namespace {

// Splits `data` into physical lines, accepting CRLF, LF and lone CR.
QList<QByteArray> physicalLines(const QByteArray& data)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data.at(i);
        if (c == '\r' || c == '\n') {
            lines.append(data.mid(start, i - start));
            // Skips the second half of a CRLF, which would otherwise yield an extra empty line.
            if (c == '\r' && i + 1 < data.size() && data.at(i + 1) == '\n')
                ++i;
            start = i + 1;
        }
    }
    // The last line may lack a line break.
    if (start < data.size())
        lines.append(data.mid(start));
    return lines;
}

// The part of a content line before its value: up to the first colon that
// is not inside a quoted parameter value. -1 when there is no colon.
qsizetype valueSeparator(const QByteArray& line)
{
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == '"')
            quoted = !quoted;
        else if (c == ':' && !quoted)
            return i;
    }
    return -1;
}

// Looks only at the part before the value, so a value that happens to mention the encoding does
// not count.
bool isQuotedPrintableLine(const QByteArray& line)
{
    const qsizetype colon = valueSeparator(line);
    return colon > 0 && line.left(colon).toUpper().contains("QUOTED-PRINTABLE");
}

// Joins folded lines (a line starting with a blank continues the one
// before) and the soft line breaks of quoted-printable values.
QList<QByteArray> logicalLines(const QByteArray& data)
{
    QList<QByteArray> result;
    const QList<QByteArray> lines = physicalLines(data);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        // One leading blank marks the continuation and is dropped; further blanks belong to the
        // value.
        if (!result.isEmpty() && !line.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t')) {
            result.last().append(line.mid(1));
            continue;
        }
        // The encoding has to be checked because a base64 value may also end in "=", where it is
        // padding and not a soft line break.
        if (!result.isEmpty() && result.last().endsWith('=') && isQuotedPrintableLine(result.last())) {
            result.last().chop(1);
            result.last().append(line);
            continue;
        }
        if (!line.isEmpty())
            result.append(line);
    }
    return result;
}

// Leaves the quotes in the parts, for unquoted() to remove later. The result has at least one
// part, even for empty text, so callers may use first() unchecked.
QList<QByteArray> splitOutsideQuotes(const QByteArray& text, char separator)
{
    QList<QByteArray> parts;
    QByteArray current;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (c == separator && !quoted) {
            parts.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    parts.append(current);
    return parts;
}

// Turns each "=XX" into the byte it stands for: "caf=C3=A9" yields the UTF-8 bytes of "café". An
// "=" without two hexadecimal digits after it stays as it is. The result is bytes because a
// character may span several escapes and can be decoded only afterwards.
QByteArray decodedQuotedPrintable(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '=' && i + 2 < text.size()) {
            bool ok = false;
            const int value = text.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(value));
                i += 2;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

QString decodedText(const QByteArray& bytes, const QString& charset)
{
    if (!charset.isEmpty() && charset.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) != 0) {
        // A charset that Qt does not know falls through to UTF-8 below.
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

// No parameter value may hold a double quote: a stray one, in a card we
// read or in a value we write, stands as an apostrophe, so a value reads
// back as it was written.
QString withApostrophes(QString value)
{
    return value.replace(u'"', u'\'');
}

// A parameter name is a token of letters, digits and hyphens. Anything
// else in it (a stray quote, a blank) is left out: written back, it would
// change where the line's parameters and value begin.
QString parameterNameOf(const QString& text)
{
    QString name;
    for (const QChar c : text) {
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-')
            name += c.toUpper();
    }
    return name;
}

// Strips one surrounding pair of quotes. The size test keeps a lone quote from counting as both
// the opening and the closing one.
QString unquoted(const QString& value)
{
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        return withApostrophes(value.mid(1, value.size() - 2));
    return withApostrophes(value);
}

// Splits one logical line: "item1.TEL;TYPE=home:555" gives the group "item1", the name "TEL", the
// parameter TYPE=home and the raw value "555". Returns null when there is no colon or no name, and
// parse() then skips the line.
std::optional<VCardProperty> parsedProperty(const QByteArray& line)
{
    const qsizetype colon = valueSeparator(line);
    if (colon <= 0)
        return std::nullopt;
    const QList<QByteArray> head = splitOutsideQuotes(line.left(colon), ';');
    VCardProperty property;
    QString name = QString::fromUtf8(head.first()).trimmed();
    // The last dot separates group and name, so a group may itself contain dots.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0) {
        property.group = name.left(dot);
        name = name.mid(dot + 1);
    }
    // Names are stored in upper case, because property() and its relatives compare them exactly.
    property.name = name.toUpper();
    if (property.name.isEmpty())
        return std::nullopt;

    QString encoding;
    QString charset;
    for (qsizetype i = 1; i < head.size(); ++i) {
        const QString parameter = QString::fromUtf8(head.at(i)).trimmed();
        if (parameter.isEmpty())
            continue;
        const qsizetype equals = parameter.indexOf(u'=');
        QString parameterName;
        QString value;
        if (equals < 0) {
            // vCard 2.1 allows bare values: "TEL;HOME;VOICE", "PHOTO;BASE64".
            value = withApostrophes(parameter);
            const QString upper = parameter.toUpper();
            if (upper == QLatin1String("QUOTED-PRINTABLE") || upper == QLatin1String("BASE64")
                || upper == QLatin1String("8BIT") || upper == QLatin1String("7BIT"))
                parameterName = QStringLiteral("ENCODING");
            else
                parameterName = QStringLiteral("TYPE");
        } else {
            parameterName = parameterNameOf(parameter.left(equals));
            value = unquoted(parameter.mid(equals + 1).trimmed());
        }
        // Encoding and charset are only noted here. The value can be decoded once all parameters
        // are known, since they may come in any order.
        if (parameterName == QLatin1String("ENCODING"))
            encoding = value.toUpper();
        if (parameterName == QLatin1String("CHARSET"))
            charset = value;
        property.parameters.append({parameterName, value});
    }

    const QByteArray valueBytes = line.mid(colon + 1);
    if (encoding == QLatin1String("QUOTED-PRINTABLE")) {
        property.rawValue = decodedText(decodedQuotedPrintable(valueBytes), charset);
    } else {
        property.rawValue = decodedText(valueBytes, charset);
    }
    if (encoding == QLatin1String("QUOTED-PRINTABLE") || encoding == QLatin1String("8BIT")
        || encoding == QLatin1String("7BIT") || !charset.isEmpty()) {
        // The value is text now; the parameters describing its old
        // transfer form would be wrong on a card we write back.
        property.parameters.removeIf([](const QPair<QString, QString>& p) {
            // Base64 stays declared: rawValue still holds the encoded characters, and a reader of
            // the property needs ENCODING to know that.
            return p.first == QLatin1String("CHARSET")
                || (p.first == QLatin1String("ENCODING") && p.second.toUpper() != QLatin1String("B")
                    && p.second.toUpper() != QLatin1String("BASE64"));
        });
    }
    return property;
}

// Prepares a parameter value for writing. A colon or semicolon would end the parameter when read
// back, so such values are quoted. Line breaks must go because they would end the whole content
// line.
QString parameterText(const QString& value)
{
    QString clean = withApostrophes(value);
    clean.remove(u'\r');
    clean.replace(u'\n', u' ');
    if (clean.contains(u':') || clean.contains(u';'))
        return u'"' + clean + u'"';
    return clean;
}

}  // namespace

// Compares the name exactly; parsed names are in upper case, so ask for "TYPE" and not "type".
QStringList VCardProperty::parameterValues(const QString& parameterName) const
{
    QStringList values;
    for (const auto& [name, value] : parameters) {
        if (name == parameterName)
            values.append(value);
    }
    return values;
}

// Merges repeated TYPE parameters and comma-separated lists: TYPE=HOME,pref;TYPE=INTERNET gives
// "home", "pref" and "internet".
QStringList VCardProperty::types() const
{
    QStringList result;
    for (const QString& value : parameterValues(QStringLiteral("TYPE"))) {
        for (const QString& part : value.split(u',', Qt::SkipEmptyParts))
            result.append(part.trimmed().toLower());
    }
    return result;
}

bool VCardProperty::hasType(const QString& type) const
{
    return types().contains(type.toLower());
}

QString VCardProperty::text() const
{
    return unescaped(rawValue);
}

// Splits the raw value at semicolons before unescaping, since afterwards an escaped semicolon
// would look like a separator. "Doe\; Jr;Jane" gives "Doe; Jr" and "Jane". An empty value gives
// one empty part.
QStringList VCardProperty::components() const
{
    QStringList parts;
    QString current;
    for (qsizetype i = 0; i < rawValue.size(); ++i) {
        const QChar c = rawValue.at(i);
        // Copies the backslash and its character together, so that an escaped backslash does not
        // also escape the semicolon after it.
        if (c == u'\\' && i + 1 < rawValue.size()) {
            current.append(c);
            current.append(rawValue.at(++i));
        } else if (c == u';') {
            parts.append(unescaped(current));
            current.clear();
        } else {
            current.append(c);
        }
    }
    parts.append(unescaped(current));
    return parts;
}

QString VCardProperty::escaped(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\\')
            out.append(QLatin1String("\\\\"));
        else if (c == u'\r') {
            // CRLF counts as one line break. It reads back as a plain newline.
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            out.append(QLatin1String("\\n"));
        } else if (c == u'\n')
            out.append(QLatin1String("\\n"));
        else if (c == u',')
            out.append(QLatin1String("\\,"));
        else if (c == u';')
            out.append(QLatin1String("\\;"));
        else
            out.append(c);
    }
    return out;
}

// Undoes escaped(). A backslash before any character other than "n" or "N" simply disappears, and
// a single one at the very end of the text is kept.
QString VCardProperty::unescaped(const QString& raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c == u'\\' && i + 1 < raw.size()) {
            const QChar next = raw.at(++i);
            if (next == u'n' || next == u'N')
                out.append(u'\n');
            else
                out.append(next);
        } else {
            out.append(c);
        }
    }
    return out;
}

// A card without a VERSION counts as 3.0, the same default that serialized() writes.
QString VCard::version() const
{
    const VCardProperty* v = property(QStringLiteral("VERSION"));
    return v ? v->rawValue.trimmed() : QStringLiteral("3.0");
}

// Returns the first match. The pointer refers into the card's own list, so it must not be used
// after that list has changed.
const VCardProperty* VCard::property(const QString& name) const
{
    for (const VCardProperty& p : properties_) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

QList<const VCardProperty*> VCard::propertiesNamed(const QString& name) const
{
    QList<const VCardProperty*> result;
    for (const VCardProperty& p : properties_) {
        if (p.name == name)
            result.append(&p);
    }
    return result;
}

// Finds the property that shares the owner's group, such as the X-ABLABEL that names an address.
// An owner without a group has no companion; otherwise all ungrouped properties would seem
// related.
const VCardProperty* VCard::groupCompanion(const VCardProperty& owner, const QString& name) const
{
    if (owner.group.isEmpty())
        return nullptr;
    for (const VCardProperty& p : properties_) {
        if (p.name == name && p.group.compare(owner.group, Qt::CaseInsensitive) == 0)
            return &p;
    }
    return nullptr;
}

// Lines outside a card and lines that cannot be parsed are skipped. `error` may be null and is
// written only on failure, so a caller must not expect it to be cleared on success.
QList<VCard> VCard::parse(const QByteArray& data, Error* error)
{
    QList<VCard> cards;
    std::optional<VCard> current;
    int nesting = 0;
    QByteArray text = data;
    // A UTF-8 byte order mark would keep the first line from matching BEGIN:VCARD.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    for (const QByteArray& line : logicalLines(text)) {
        const QByteArray upper = line.trimmed().toUpper();
        if (upper == "BEGIN:VCARD") {
            if (current) {
                ++nesting;  // an embedded card (2.1 AGENT): skipped
                continue;
            }
            current.emplace();
            continue;
        }
        if (upper == "END:VCARD") {
            // This END closes an embedded card; the outer card goes on collecting properties.
            if (nesting > 0) {
                --nesting;
                continue;
            }
            // An END without a BEGIN is ignored.
            if (current) {
                cards.append(*current);
                current.reset();
            }
            continue;
        }
        if (!current || nesting > 0)
            continue;
        if (std::optional<VCardProperty> property = parsedProperty(line))
            current->properties().append(*property);
    }
    if (error && cards.isEmpty()) {
        *error = Error::make(Error::CocoaErrorDomain, Error::FileReadCorruptFileError,
                             QULocalizedString("The file is not a vCard."));
    } else if (error && current) {
        // A file cut short (being written, or damaged): the cards before
        // the cut are given, but the caller learns that one is missing.
        *error = Error::make(Error::CocoaErrorDomain, Error::FileReadCorruptFileError,
                             QULocalizedString("The vCard file ends in the middle of a card."));
    }
    return cards;
}

QByteArray VCard::serialized() const
{
    QByteArray out = "BEGIN:VCARD\r\n";
    // The version is written directly after BEGIN, wherever it stands in the list, and the loop
    // below leaves it out so that it appears once.
    const VCardProperty* versionProperty = property(QStringLiteral("VERSION"));
    out +=
        "VERSION:" + (versionProperty ? versionProperty->rawValue.trimmed() : QStringLiteral("3.0")).toUtf8() + "\r\n";
    for (const VCardProperty& p : properties_) {
        if (p.name == QLatin1String("VERSION"))
            continue;
        QString line;
        if (!p.group.isEmpty())
            line += p.group + u'.';
        line += p.name;
        for (const auto& [name, value] : p.parameters)
            line += u';' + name + u'=' + parameterText(value);
        line += u':';
        QString value = p.rawValue;
        // CRLF has to be replaced first, or it would become two escaped line breaks. A raw line
        // break left in the value would end the content line early.
        value.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
        value.replace(u'\n', QLatin1String("\\n"));
        value.replace(u'\r', QLatin1String("\\n"));
        line += value;
        out += foldedContentLine(line.toUtf8());
    }
    out += "END:VCARD\r\n";
    return out;
}

// Puts the cards one after another, a form that parse() reads back as a list. An empty list gives
// empty data.
QByteArray VCard::serialized(const QList<VCard>& cards)
{
    QByteArray out;
    for (const VCard& card : cards)
        out += card.serialized();
    return out;
}
