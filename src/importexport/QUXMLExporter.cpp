/*
 * Writes items as an XML property list, an array with one dict per item, and can pass a finished
 * document through an XSLT style sheet. beginFile() sets up a libxml2 writer over a memory buffer,
 * itemText() adds an item and endFile() closes the document, so they must be called in that order.
 * Each returns the bytes written since the call before, and the pieces form a document only when
 * joined in sequence. transformedFile() works apart from the writer, on the setting that
 * prepareExport() stored.
 */
#include "QUXMLExporter.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "HttpClient.h"
#include "ManagedObject.h"
#include "Progress.h"
#include "UserDefaults.h"
#include "VariantValues.h"
#include "XsltTransform.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <libxml/xmlwriter.h>

#include <algorithm>
#include <cmath>

namespace {

const xmlChar* x(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

// The writer escapes markup characters itself. It reads up to the first zero byte, which is one
// reason item strings go through xmlSafe() first.
void writeElement(xmlTextWriter* writer, const char* name, const QByteArray& text)
{
    xmlTextWriterWriteElement(writer, x(name), x(text.constData()));
}

void writeElement(xmlTextWriter* writer, const char* name, const QString& text)
{
    writeElement(writer, name, text.toUtf8());
}

void writeReal(xmlTextWriter* writer, double value)
{
    // 17 significant digits are enough to read any double back unchanged; 0.1 is written as
    // 0.10000000000000001.
    writeElement(writer, "real", QString::number(value, 'g', 17));
}

// Whether the value can be written at all: property lists hold no
// infinite numbers, no invalid dates and no raw data here.
bool hasPropertyListForm(const AttributeDescription& attribute, const QVariant& value)
{
    using Type = AttributeDescription::Type;
    // A Vector4 passes even with infinite components, because writeValue() replaces those one by
    // one.
    switch (attribute.type()) {
    case Type::Decimal:
    case Type::Double:
    case Type::Float:
        return std::isfinite(value.toDouble());
    case Type::Date:
        return value.toDateTime().isValid();
    case Type::Binary:
        return false;
    default:
        return true;
    }
}

// A value as its property-list element.
void writeValue(xmlTextWriter* writer, const AttributeDescription& attribute, const QVariant& value)
{
    using Type = AttributeDescription::Type;
    switch (attribute.type()) {
    case Type::String:
        writeElement(writer, "string", QUXMLExporter::xmlSafe(value.toString()));
        return;
    case Type::Integer16:
    case Type::Integer32:
    case Type::Integer64:
        writeElement(writer, "integer", QString::number(value.toLongLong()));
        return;
    case Type::Decimal:
    case Type::Double:
    case Type::Float:
        writeReal(writer, value.toDouble());
        return;
    case Type::Boolean:
        // A property list holds a boolean as an empty element named after its value, not as text.
        xmlTextWriterStartElement(writer, x(value.toBool() ? "true" : "false"));
        xmlTextWriterEndElement(writer);
        return;
    case Type::Date:
        // The Z is a plain letter in the format, so toUTC() has to come first: 01:30 at UTC+2 is
        // written as 23:30 of the day before. Fractions of a second are dropped.
        writeElement(writer, "date", value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
        return;
    case Type::Vector4: {
        xmlTextWriterStartElement(writer, x("array"));
        // A component that is not finite becomes 0 instead of being left out, so the others keep
        // their places: 1, infinity, 2, 3 gives 1, 0, 2, 3.
        for (const QVariant& component : value.toList())
            writeReal(writer, std::isfinite(component.toDouble()) ? component.toDouble() : 0.0);
        xmlTextWriterEndElement(writer);
        return;
    }
    case Type::Binary:
        return;
    }
}

}  // namespace

QUXMLExporter::QUXMLExporter(LibraryServices* libraryDocument, QObject* parent)
    : QUExporter(libraryDocument, parent) { }

QUXMLExporter::~QUXMLExporter()
{
    // The worker may be writing through the writer.
    stopExport();
    closeWriter();
}

// Drops what XML 1.0 does not allow in text: control characters other than tab, line feed and
// carriage return, U+FFFE, U+FFFF and lone surrogates. Escaping cannot make them legal, so a
// single one left in would make a parser reject the whole file.
QString QUXMLExporter::xmlSafe(const QString& text)
{
    const auto unsafe = [](QChar c) {
        const char16_t u = c.unicode();
        // Any surrogate counts as unsafe here, which only sends the text through the loop below;
        // whole pairs come out of it unchanged.
        return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF || c.isSurrogate();
    };
    // Most texts hold nothing to drop (a surrogate pair is checked below).
    if (std::none_of(text.begin(), text.end(), unsafe))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r')
            continue;
        if (u == 0xFFFE || u == 0xFFFF)
            continue;
        if (c.isHighSurrogate()) {
            if (i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                out += c;
                out += text.at(++i);
            }
            continue;
        }
        if (c.isLowSurrogate())
            continue;
        out += c;
    }
    return out;
}

// The writer goes first, since freeing it flushes pending output into buffer_, which must still
// exist. Setting both pointers to null allows repeated calls, as from endFile() and then the
// destructor.
void QUXMLExporter::closeWriter()
{
    if (writer_)
        xmlFreeTextWriter(writer_);
    writer_ = nullptr;
    if (buffer_)
        xmlBufferFree(buffer_);
    buffer_ = nullptr;
}

QByteArray QUXMLExporter::takeWritten()
{
    // The writer holds output back, so it is flushed before the buffer is read. The bytes are
    // copied before the buffer is emptied, which keeps it from growing with the number of items.
    xmlTextWriterFlush(writer_);
    QByteArray bytes(reinterpret_cast<const char*>(xmlBufferContent(buffer_)), xmlBufferLength(buffer_));
    xmlBufferEmpty(buffer_);
    return bytes;
}

QByteArray QUXMLExporter::beginFile()
{
    // Frees what an export that never reached endFile() left behind.
    closeWriter();
    writtenAttributes_.clear();
    buffer_ = xmlBufferCreate();
    writer_ = xmlNewTextWriterMemory(buffer_, 0);
    // buffer_ is already stored in the member, so the next closeWriter() frees it after this
    // throw.
    if (!writer_)
        throw std::bad_alloc();
    xmlTextWriterSetIndent(writer_, 1);
    xmlTextWriterSetIndentString(writer_, x("\t"));
    xmlTextWriterStartDocument(writer_, "1.0", "UTF-8", nullptr);
    xmlTextWriterWriteDTD(writer_, x("plist"), x("-//Apple//DTD PLIST 1.0//EN"),
                          x("http://www.apple.com/DTDs/PropertyList-1.0.dtd"), nullptr);
    xmlTextWriterStartElement(writer_, x("plist"));
    xmlTextWriterWriteAttribute(writer_, x("version"), x("1.0"));
    // plist and array stay open for the items. The writer completes a start tag only when content
    // or the end tag follows, so this piece can stop short of the ">" and the next piece supplies
    // it.
    xmlTextWriterStartElement(writer_, x("array"));
    return takeWritten();
}

QByteArray QUXMLExporter::itemText(const ManagedObject& medium)
{
    const EntityDescription* entity = medium.entity();
    xmlTextWriterStartElement(writer_, x("dict"));
    // The item's type: the entity's name unless an attribute of that name
    // says more (one key "type", never two).
    const QString TypeKey = QStringLiteral("type");
    QString type = entity->name();
    if (const AttributeDescription* attribute = entity->attributeNamed(TypeKey)) {
        const QVariant value = medium.valueForKey(TypeKey);
        // A "type" that is nil or not a string leaves the entity's name in place.
        if (!VariantValues::isNil(value) && attribute->type() == AttributeDescription::Type::String)
            type = value.toString();
    }
    writeElement(writer_, "key", TypeKey);
    writeElement(writer_, "string", xmlSafe(type));
    for (const WrittenAttribute& written : writtenAttributes(entity)) {
        const QVariant value = medium.valueForKey(written.attribute->name());
        if (VariantValues::isNil(value))
            continue;
        // Tested before the key is written: a key without a value after it would break the pairing
        // inside the dict.
        if (!hasPropertyListForm(*written.attribute, value))
            continue;
        writeElement(writer_, "key", written.key);
        writeValue(writer_, *written.attribute, value);
    }
    xmlTextWriterEndElement(writer_);
    return takeWritten();
}

// Filters the attributes and converts their names to UTF-8 once per entity and file, not for each
// item. beginFile() empties this cache.
const std::vector<QUXMLExporter::WrittenAttribute>& QUXMLExporter::writtenAttributes(const EntityDescription* entity)
{
    auto found = writtenAttributes_.find(entity);
    if (found != writtenAttributes_.end())
        return *found;
    std::vector<WrittenAttribute> written;
    for (const AttributeDescription* attribute : entity->attributes()) {
        // "type" is left out because itemText() has already written that key.
        if (attribute->name() == u"type" || attribute->isTransient()
            || attribute->type() == AttributeDescription::Type::Binary)
            continue;
        written.push_back({attribute, attribute->name().toUtf8()});
    }
    return *writtenAttributes_.insert(entity, std::move(written));
}

QByteArray QUXMLExporter::endFile()
{
    // Closes array, then plist, which beginFile() left open.
    xmlTextWriterEndElement(writer_);
    xmlTextWriterEndElement(writer_);
    xmlTextWriterEndDocument(writer_);
    // Has to be taken before closeWriter() frees the buffer.
    const QByteArray bytes = takeWritten();
    closeWriter();
    return bytes;
}

void QUXMLExporter::prepareExport()
{
    QUExporter::prepareExport();
    // Read once per export, so a preference changed while it runs has no effect on it.
    styleSheetSetting_ = UserDefaults::standard().stringForKey(QUXMLExporterXSLTPathPreferenceName).trimmed();
}

QByteArray QUXMLExporter::transformedFile(const QByteArray& document, Progress* progress, Error* error)
{
    const QUrl location = XsltTransform::styleSheetLocationForSetting(styleSheetSetting_);
    // Failures before the transform share one message and differ in the reason. The result is then
    // an empty array, and `error` may be null.
    const auto fail = [error](const QString& reason) {
        if (error)
            *error =
                Error::make(ErrorDomain, WriteErrorCode, QStringLiteral("The style sheet could not be read."), reason);
        return QByteArray();
    };
    if (location.isEmpty())
        return fail(QStringLiteral("No style sheet is named."));
    if (!location.isLocalFile()) {
        HttpRequest request(location);
        // A style sheet is text: a server sending more is refused before
        // it fills the memory.
        request.maximumBodySize = XsltTransform::MaximumStyleSheetBytes;
        const HttpResult fetched =
            HttpClient::perform(request, [progress](qint64, qint64) { return !progress || !progress->isCancelled(); });
        // Tested before fetched.ok(), so a cancelled fetch is reported as cancelled and not as a
        // failed request.
        if (progress && progress->isCancelled())
            return fail(QStringLiteral("The export was cancelled."));
        if (!fetched.ok())
            return fail(fetched.error.localizedDescription());
        // A request that succeeds can still bring an error page; only the body of a 2xx answer is
        // used as a style sheet.
        if (fetched.response.statusCode < 200 || fetched.response.statusCode > 299)
            return fail(QStringLiteral("The server answered with status %1.").arg(fetched.response.statusCode));
        return XsltTransform::apply(fetched.response.body, location, document, error);
    }
    QFile file(location.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    if (file.size() > XsltTransform::MaximumStyleSheetBytes)
        return fail(QStringLiteral("The style sheet is larger than 16 MiB."));
    // The read has its own limit because the file may have grown since size() was asked, and some
    // special files report a size of 0.
    const QByteArray styleSheet = file.read(XsltTransform::MaximumStyleSheetBytes + 1);
    return XsltTransform::apply(styleSheet, location, document, error);
}
