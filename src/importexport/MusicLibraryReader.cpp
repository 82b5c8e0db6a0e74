#include "MusicLibraryReader.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHash>

#include <libxml/xmlreader.h>

#include <memory>

namespace MusicLibraryReader {

namespace {

struct XmlReaderDeleter {
    void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};
using XmlReaderHandle = std::unique_ptr<xmlTextReader, XmlReaderDeleter>;

constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void ignoreXmlMessage(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) { }

// A pull cursor over the reader: every step either moves on or marks the
// read as failed, and stops when asked to.
class MusicXmlCursor {
public:
    MusicXmlCursor(xmlTextReader* reader, const std::atomic<bool>* stop) : reader_(reader), stop_(stop)
    {
        xmlTextReaderSetErrorHandler(reader_, &ignoreXmlMessage, nullptr);
    }

    bool failed() const { return failed_; }
    QString failure() const { return failure_; }
    void fail(const QString& why)
    {
        if (!failed_)
            failure_ = why;
        failed_ = true;
    }

    // Moves to the next node; false at the end or on an error.
    bool read()
    {
        if (failed_)
            return false;
        if (stop_ && stop_->load(std::memory_order_relaxed)) {
            fail(QStringLiteral("stopped"));
            return false;
        }
        const int result = xmlTextReaderRead(reader_);
        if (result < 0)
            fail(QStringLiteral("the file is not well-formed XML"));
        return result == 1;
    }
    int type() const { return xmlTextReaderNodeType(reader_); }
    int depth() const { return xmlTextReaderDepth(reader_); }
    bool isEmptyElement() const { return xmlTextReaderIsEmptyElement(reader_) == 1; }
    QByteArray name() const
    {
        const xmlChar* name = xmlTextReaderConstLocalName(reader_);
        return name ? QByteArray(reinterpret_cast<const char*>(name)) : QByteArray();
    }
    QString attribute(const char* name) const
    {
        xmlChar* value = xmlTextReaderGetAttribute(reader_, reinterpret_cast<const xmlChar*>(name));
        if (!value)
            return {};
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(value));
        xmlFree(value);
        return text;
    }

    // From a start element: the next element among its children, or false
    // once its end is reached (the cursor is then on the end).
    bool nextChild(int parentDepth)
    {
        while (read()) {
            const int t = type();
            if (t == XML_READER_TYPE_ELEMENT)
                return true;
            if (t == XML_READER_TYPE_END_ELEMENT && depth() == parentDepth)
                return false;
        }
        if (!failed_)
            fail(QStringLiteral("the file ends too early"));
        return false;
    }

    // The text of the current element, read through its end.
    QString text()
    {
        if (isEmptyElement())
            return {};
        const int start = depth();
        QString content;
        while (read()) {
            const int t = type();
            if (t == XML_READER_TYPE_TEXT || t == XML_READER_TYPE_CDATA || t == XML_READER_TYPE_WHITESPACE
                || t == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
                const xmlChar* value = xmlTextReaderConstValue(reader_);
                if (value)
                    content += QString::fromUtf8(reinterpret_cast<const char*>(value));
            } else if (t == XML_READER_TYPE_END_ELEMENT && depth() == start) {
                return content;
            } else if (t == XML_READER_TYPE_ELEMENT) {
                skip();
            }
        }
        if (!failed_)
            fail(QStringLiteral("the file ends too early"));
        return content;
    }

    // Reads past the current element and everything in it.
    void skip()
    {
        if (isEmptyElement())
            return;
        const int start = depth();
        while (read()) {
            if (type() == XML_READER_TYPE_END_ELEMENT && depth() == start)
                return;
        }
        if (!failed_)
            fail(QStringLiteral("the file ends too early"));
    }

private:
    xmlTextReader* reader_;
    const std::atomic<bool>* stop_;
    bool failed_ = false;
    QString failure_;
};

QDateTime plistDate(const QString& text)
{
    QDateTime date = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (date.isValid() && date.timeSpec() == Qt::LocalTime)
        date.setTimeSpec(Qt::UTC);
    return date;
}

// Walks the entries of the property-list dictionary at the cursor's start
// element through its end: `readValue(key)` is called with the cursor on
// each entry's value and must read it through its end. A value without a
// key before it is skipped.
template <typename ValueReader>
void readDictionaryEntries(MusicXmlCursor& cursor, ValueReader&& readValue)
{
    if (cursor.isEmptyElement())
        return;
    const int depth = cursor.depth();
    QString key;
    bool haveKey = false;
    while (cursor.nextChild(depth)) {
        if (cursor.name() == "key") {
            key = cursor.text();
            haveKey = true;
        } else if (haveKey) {
            haveKey = false;
            readValue(key);
        } else {
            cursor.skip();
        }
    }
}

// A property-list value at the cursor's start element, read through its end.
QVariant plistValue(MusicXmlCursor& cursor, int nesting)
{
    if (nesting > MaximumDepth) {
        cursor.fail(QStringLiteral("values nest too deeply"));
        return {};
    }
    const QByteArray name = cursor.name();
    if (name == "dict") {
        QVariantMap map;
        readDictionaryEntries(cursor, [&](const QString& key) { map.insert(key, plistValue(cursor, nesting + 1)); });
        return map;
    }
    if (name == "array") {
        QVariantList list;
        if (cursor.isEmptyElement())
            return list;
        const int depth = cursor.depth();
        while (cursor.nextChild(depth))
            list.append(plistValue(cursor, nesting + 1));
        return list;
    }
    if (name == "true" || name == "false") {
        cursor.skip();
        return name == "true";
    }
    const QString text = cursor.text();
    if (name == "string")
        return text;
    if (name == "integer") {
        bool ok = false;
        const qlonglong value = text.trimmed().toLongLong(&ok);
        return ok ? QVariant(value) : QVariant();
    }
    if (name == "real") {
        bool ok = false;
        const double value = text.trimmed().toDouble(&ok);
        return ok ? QVariant(value) : QVariant();
    }
    if (name == "date") {
        const QDateTime date = plistDate(text);
        return date.isValid() ? QVariant(date) : QVariant();
    }
    if (name == "data")
        return QByteArray::fromBase64(text.toLatin1());
    return {};
}

// The top dictionary of the player's property list: its library ID and
// the values of "Tracks"; everything else (playlists) is skipped unread.
void readPropertyList(MusicXmlCursor& cursor, Contents& contents)
{
    if (!cursor.nextChild(cursor.depth()) || cursor.name() != "dict") {
        cursor.fail(QStringLiteral("the property list holds no dictionary"));
        return;
    }
    readDictionaryEntries(cursor, [&](const QString& key) {
        if (key == QLatin1String("Library Persistent ID") && cursor.name() == "string") {
            contents.libraryPersistentID = cursor.text();
        } else if (key == QLatin1String("Tracks") && cursor.name() == "dict") {
            // The tracks' keys are their track IDs, which the tracks hold too.
            readDictionaryEntries(cursor, [&](const QString&) {
                if (cursor.name() == "dict")
                    contents.tracks.append(plistValue(cursor, 1).toMap());
                else
                    cursor.skip();
            });
        } else {
            cursor.skip();
        }
    });
}

// Rhythmbox's fields kept as they are, under the player's track keys.
const QHash<QByteArray, const char*>& rhythmTextFields()
{
    static const QHash<QByteArray, const char*> fields = {
        {"title", "Name"},  {"artist", "Artist"},     {"album-artist", "Album Artist"}, {"album", "Album"},
        {"genre", "Genre"}, {"composer", "Composer"}, {"comment", "Comments"},          {"location", "Location"},
    };
    return fields;
}

const QHash<QByteArray, const char*>& rhythmNumberFields()
{
    static const QHash<QByteArray, const char*> fields = {
        {"track-number", "Track Number"},
        {"disc-number", "Disc Number"},
        {"disc-total", "Disc Count"},
        {"play-count", "Play Count"},
    };
    return fields;
}

// Rhythmbox's songs in the player's track keys. Its ratings go from 0 to
// 5 stars, its dates are day numbers from 1 January of year 1.
void readRhythmDb(MusicXmlCursor& cursor, Contents& contents, const QString& path)
{
    contents.libraryPersistentID = persistentIDFor(path);
    if (cursor.isEmptyElement())
        return;
    const int depth = cursor.depth();
    qlonglong trackID = 0;
    while (cursor.nextChild(depth)) {
        if (cursor.name() != "entry" || cursor.attribute("type") != QLatin1String("song")) {
            cursor.skip();
            continue;
        }
        ++trackID;
        QVariantMap track;
        track.insert(QStringLiteral("Track ID"), trackID);
        if (cursor.isEmptyElement())
            continue;
        const int entryDepth = cursor.depth();
        while (cursor.nextChild(entryDepth)) {
            const QByteArray field = cursor.name();
            const QString text = cursor.text();
            if (const char* key = rhythmTextFields().value(field)) {
                track.insert(QString::fromLatin1(key), text);
                continue;
            }
            bool ok = false;
            const qlonglong number = text.trimmed().toLongLong(&ok);
            if (const char* key = rhythmNumberFields().value(field); key && ok)
                track.insert(QString::fromLatin1(key), number);
            else if (field == "duration" && ok)
                track.insert(QStringLiteral("Total Time"), number * 1000);
            else if (field == "first-seen" && ok)
                track.insert(QStringLiteral("Date Added"), QDateTime::fromSecsSinceEpoch(number, Qt::UTC));
            else if (field == "date" && ok && number > 0 && number < 4000000)
                track.insert(QStringLiteral("Year"), QDate(1, 1, 1).addDays(number - 1).year());
            else if (field == "rating" && (text.toDouble(&ok), ok))
                track.insert(QStringLiteral("Rating"), qlonglong(qBound(0.0, text.toDouble(), 5.0) * 20.0 + 0.5));
        }
        const QString location = track.value(QStringLiteral("Location")).toString();
        if (!location.isEmpty())
            track.insert(QStringLiteral("Persistent ID"), persistentIDFor(location));
        contents.tracks.append(track);
    }
}

Contents readWith(xmlTextReader* reader, const QString& path, const std::atomic<bool>* stop)
{
    Contents contents;
    if (!reader) {
        contents.failure = QStringLiteral("the file cannot be read");
        return contents;
    }
    MusicXmlCursor cursor(reader, stop);
    while (cursor.read() && cursor.type() != XML_READER_TYPE_ELEMENT) { }
    if (cursor.failed() || cursor.type() != XML_READER_TYPE_ELEMENT) {
        contents.failure = cursor.failed() ? cursor.failure() : QStringLiteral("the file is empty");
        return contents;
    }
    const QByteArray root = cursor.name();
    if (root == "plist")
        readPropertyList(cursor, contents);
    else if (root == "rhythmdb")
        readRhythmDb(cursor, contents, path);
    else
        cursor.fail(QStringLiteral("not a music library (root element \"%1\")").arg(QString::fromUtf8(root)));
    // Nothing but the root's end may follow.
    if (!cursor.failed()) {
        while (cursor.read()) { }
    }
    if (cursor.failed()) {
        contents.failure = cursor.failure();
        contents.tracks.clear();
        return contents;
    }
    contents.complete = true;
    return contents;
}

}  // namespace

Contents readFile(const QString& path, const std::atomic<bool>* stop)
{
    XmlReaderHandle reader(xmlReaderForFile(QFile::encodeName(path).constData(), nullptr, ParseOptions));
    return readWith(reader.get(), path, stop);
}

Contents readBytes(const QByteArray& bytes, const QString& path)
{
    XmlReaderHandle reader(xmlReaderForMemory(bytes.constData(), int(qMin<qsizetype>(bytes.size(), INT_MAX)), nullptr,
                                              nullptr, ParseOptions));
    return readWith(reader.get(), path, nullptr);
}

QString persistentIDFor(const QString& text)
{
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(8).toHex().toUpper());
}

}  // namespace MusicLibraryReader
