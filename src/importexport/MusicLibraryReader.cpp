#include "MusicLibraryReader.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHash>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace MusicLibraryReader {

namespace {

// The file is parsed as a stream of events (no tree is built): a library
// of tens of thousands of tracks is read in one pass, each value built
// once, straight from the parser's buffers.
constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
constexpr qsizetype ChunkBytes = 256 * 1024;
// Distinct dictionary keys shared between tracks; a file with more keys
// than this (no player's has) makes copies for the rest.
constexpr qsizetype MaximumSharedKeys = 4096;

struct ParserDeleter {
    void operator()(xmlParserCtxt* context) const
    {
        // A document type declaring entities makes the parser keep them in
        // a document of its own, which is the caller's to free.
        if (context->myDoc)
            xmlFreeDoc(context->myDoc);
        xmlFreeParserCtxt(context);
    }
};
using ParserHandle = std::unique_ptr<xmlParserCtxt, ParserDeleter>;

// The element names the reader tells apart.
enum class Name {
    Other,
    Plist,
    RhythmDb,
    Dict,
    Array,
    Key,
    String,
    Integer,
    Real,
    Date,
    Data,
    True,
    False,
    Entry,
};

struct NameText {
    Name name;
    const char* text;
};

constexpr NameText Names[] = {
    {Name::Plist, "plist"}, {Name::RhythmDb, "rhythmdb"}, {Name::Dict, "dict"},       {Name::Array, "array"},
    {Name::Key, "key"},     {Name::String, "string"},     {Name::Integer, "integer"}, {Name::Real, "real"},
    {Name::Date, "date"},   {Name::Data, "data"},         {Name::True, "true"},       {Name::False, "false"},
    {Name::Entry, "entry"},
};

QDateTime plistDate(const QString& text)
{
    QDateTime date = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (date.isValid() && date.timeSpec() == Qt::LocalTime)
        date.setTimeSpec(Qt::UTC);
    return date;
}

bool isAscii(const QByteArray& bytes)
{
    for (const char c : bytes) {
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

// Numbers are read as text with the white space around them trimmed;
// ASCII text is read as it is, without making a string of it first.
qlonglong integerIn(const QByteArray& bytes, bool* ok)
{
    return isAscii(bytes) ? bytes.trimmed().toLongLong(ok) : QString::fromUtf8(bytes).trimmed().toLongLong(ok);
}

double realIn(const QByteArray& bytes, bool* ok)
{
    return isAscii(bytes) ? bytes.trimmed().toDouble(ok) : QString::fromUtf8(bytes).trimmed().toDouble(ok);
}

// Rhythmbox's fields kept as they are, under the player's track keys.
const QHash<QByteArray, QString>& rhythmTextFields()
{
    static const QHash<QByteArray, QString> fields = {
        {"title", QStringLiteral("Name")},
        {"artist", QStringLiteral("Artist")},
        {"album-artist", QStringLiteral("Album Artist")},
        {"album", QStringLiteral("Album")},
        {"genre", QStringLiteral("Genre")},
        {"composer", QStringLiteral("Composer")},
        {"comment", QStringLiteral("Comments")},
        {"location", QStringLiteral("Location")},
    };
    return fields;
}

const QHash<QByteArray, QString>& rhythmNumberFields()
{
    static const QHash<QByteArray, QString> fields = {
        {"track-number", QStringLiteral("Track Number")},
        {"disc-number", QStringLiteral("Disc Number")},
        {"disc-total", QStringLiteral("Disc Count")},
        {"play-count", QStringLiteral("Play Count")},
    };
    return fields;
}

// Builds the contents from the parser's events. Each open element the
// reader cares about is a frame; the elements inside one it does not care
// about are only counted until it ends.
class ContentsBuilder {
public:
    ContentsBuilder(Contents& contents, const TrackTaker& take, const QString& path, const std::atomic<bool>* stop)
        : contents_(contents), take_(take), path_(path), stop_(stop)
    {
        frames_.reserve(MaximumDepth + 8);
    }

    bool failed() const { return failed_; }
    const QString& failure() const { return failure_; }
    void fail(const QString& why)
    {
        if (!failed_)
            failure_ = why;
        failed_ = true;
        if (parser_)
            xmlStopParser(parser_);
    }
    bool stopRequested()
    {
        if (stop_ && stop_->load(std::memory_order_relaxed)) {
            fail(QStringLiteral("stopped"));
            return true;
        }
        return false;
    }
    bool sawRoot() const { return sawRoot_; }

    void attach(xmlParserCtxt* parser)
    {
        parser_ = parser;
        for (size_t i = 0; i < std::size(Names); ++i)
            interned_[i] = xmlDictLookup(parser->dict, reinterpret_cast<const xmlChar*>(Names[i].text), -1);
    }

    static xmlSAXHandler handler()
    {
        xmlSAXHandler sax;
        std::memset(&sax, 0, sizeof sax);
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = &ContentsBuilder::onStart;
        sax.endElementNs = &ContentsBuilder::onEnd;
        // White space is text like any other: a string of spaces keeps them.
        sax.characters = &ContentsBuilder::onText;
        sax.ignorableWhitespace = &ContentsBuilder::onText;
        sax.cdataBlock = &ContentsBuilder::onText;
        sax.serror = &ContentsBuilder::onError;
        return sax;
    }

private:
    enum class Kind {
        PlistRoot,  // the first element inside is the top dictionary
        TopDict,  // its library ID and tracks are read, the rest skipped
        Tracks,  // each dictionary value is a track
        Dict,
        Array,
        Text,  // a key's or a value's text
        Flag,  // <true/>, <false/>: what is inside does not count
        RhythmRoot,
        Entry,  // a Rhythmbox song
        Field,  // one of its fields
    };
    enum class TextUse { Key, LibraryID, Value };

    struct Frame {
        Kind kind;
        int nesting = 0;
        Name name = Name::Other;
        TextUse use = TextUse::Value;
        bool haveKey = false;
        bool sawChild = false;
        QString key;
        QVariantMap map;
        QVariantList list;
        QByteArray field;
    };

    Name nameOf(const xmlChar* name) const
    {
        for (size_t i = 0; i < std::size(Names); ++i) {
            if (name == interned_[i])
                return Names[i].name;
        }
        for (const NameText& known : Names) {
            if (std::strcmp(reinterpret_cast<const char*>(name), known.text) == 0)
                return known.name;
        }
        return Name::Other;
    }

    Frame& push(Kind kind)
    {
        frames_.emplace_back();
        frames_.back().kind = kind;
        return frames_.back();
    }
    void pushText(TextUse use, Name name = Name::Other)
    {
        Frame& frame = push(Kind::Text);
        frame.use = use;
        frame.name = name;
        text_.resize(0);
    }

    // Keys are few and repeat in every track: one string each.
    QString sharedKey()
    {
        const auto found = keys_.constFind(text_);
        if (found != keys_.constEnd())
            return found.value();
        QString key = QString::fromUtf8(text_);
        if (keys_.size() < MaximumSharedKeys)
            keys_.insert(text_, key);
        return key;
    }

    // Artists, albums, genres and kinds repeat from one track to the next:
    // a text the same as the last one under its key is that string again,
    // shared rather than made once more.
    QString sharedText(const QString& key)
    {
        auto last = lastTexts_.find(key);
        if (last == lastTexts_.end() && lastTexts_.size() < MaximumSharedKeys)
            last = lastTexts_.insert(key, QString());
        if (last == lastTexts_.end() || !isAscii(text_))
            return QString::fromUtf8(text_);
        if (last->size() != text_.size() || *last != QLatin1StringView(text_))
            *last = QString::fromLatin1(text_);
        return *last;
    }

    // A property-list value starting: the track itself is at nesting 1.
    void startValue(Name name, int nesting)
    {
        if (nesting > MaximumDepth) {
            fail(QStringLiteral("values nest too deeply"));
            return;
        }
        switch (name) {
        case Name::Dict:
            push(Kind::Dict).nesting = nesting;
            return;
        case Name::Array:
            push(Kind::Array).nesting = nesting;
            return;
        case Name::True:
        case Name::False:
            push(Kind::Flag).name = name;
            return;
        default:
            pushText(TextUse::Value, name);
            return;
        }
    }

    QVariant scalarValue(Name name)
    {
        switch (name) {
        case Name::String:
            return QString::fromUtf8(text_);
        case Name::Integer: {
            bool ok = false;
            const qlonglong value = integerIn(text_, &ok);
            return ok ? QVariant(value) : QVariant();
        }
        case Name::Real: {
            bool ok = false;
            const double value = realIn(text_, &ok);
            return ok ? QVariant(value) : QVariant();
        }
        case Name::Date: {
            // Most tracks of a library share their dates with the last one.
            if (text_ != lastDateText_) {
                lastDateText_ = text_;
                const QDateTime date = plistDate(QString::fromUtf8(text_));
                lastDate_ = date.isValid() ? QVariant(date) : QVariant();
            }
            return lastDate_;
        }
        case Name::Data:
            return QByteArray::fromBase64(isAscii(text_) ? text_ : QString::fromUtf8(text_).toLatin1());
        default:
            return {};
        }
    }

    // A finished value goes to the dictionary, list or track list around it.
    void deliver(QVariant&& value)
    {
        if (frames_.empty())
            return;
        Frame& parent = frames_.back();
        switch (parent.kind) {
        case Kind::Tracks:
            take_(value.toMap());
            break;
        case Kind::Dict:
            parent.map.insert(parent.key, std::move(value));
            break;
        case Kind::Array:
            parent.list.append(std::move(value));
            break;
        default:
            break;
        }
    }

    void startInDictionary(Frame& dictionary, Name name)
    {
        if (name == Name::Key) {
            pushText(TextUse::Key);
            return;
        }
        if (!dictionary.haveKey) {
            skipping_ = 1;
            return;
        }
        dictionary.haveKey = false;
        switch (dictionary.kind) {
        case Kind::TopDict:
            if (dictionary.key == QLatin1String("Library Persistent ID") && name == Name::String)
                pushText(TextUse::LibraryID);
            else if (dictionary.key == QLatin1String("Tracks") && name == Name::Dict)
                push(Kind::Tracks);
            else
                skipping_ = 1;
            return;
        case Kind::Tracks:
            // The tracks' keys are their track IDs, which the tracks hold too.
            if (name == Name::Dict)
                startValue(name, 1);
            else
                skipping_ = 1;
            return;
        default:
            startValue(name, dictionary.nesting + 1);
            return;
        }
    }

    void startElement(const xmlChar* localName, int attributeCount, const xmlChar** attributes)
    {
        if (failed_)
            return;
        if (skipping_ > 0) {
            ++skipping_;
            return;
        }
        if (stopRequested())
            return;
        const Name name = nameOf(localName);
        if (frames_.empty()) {
            if (sawRoot_) {
                skipping_ = 1;
                return;
            }
            sawRoot_ = true;
            if (name == Name::Plist) {
                push(Kind::PlistRoot);
            } else if (name == Name::RhythmDb) {
                contents_.libraryPersistentID = persistentIDFor(path_);
                push(Kind::RhythmRoot);
            } else {
                fail(QStringLiteral("not a music library (root element \"%1\")")
                         .arg(QString::fromUtf8(reinterpret_cast<const char*>(localName))));
            }
            return;
        }
        Frame& top = frames_.back();
        switch (top.kind) {
        case Kind::PlistRoot:
            if (top.sawChild) {
                skipping_ = 1;
            } else if (name == Name::Dict) {
                top.sawChild = true;
                push(Kind::TopDict);
            } else {
                fail(QStringLiteral("the property list holds no dictionary"));
            }
            return;
        case Kind::TopDict:
        case Kind::Tracks:
        case Kind::Dict:
            startInDictionary(top, name);
            return;
        case Kind::Array:
            startValue(name, top.nesting + 1);
            return;
        case Kind::RhythmRoot:
            if (name == Name::Entry && isSong(attributeCount, attributes)) {
                Frame& entry = push(Kind::Entry);
                entry.map.insert(QStringLiteral("Track ID"), ++rhythmTrackID_);
            } else {
                skipping_ = 1;
            }
            return;
        case Kind::Entry: {
            Frame& field = push(Kind::Field);
            field.field = QByteArray(reinterpret_cast<const char*>(localName));
            text_.resize(0);
            return;
        }
        case Kind::Text:
        case Kind::Flag:
        case Kind::Field:
            // Elements inside a text do not add to it.
            skipping_ = 1;
            return;
        }
    }

    static bool isSong(int attributeCount, const xmlChar** attributes)
    {
        // Five pointers an attribute: local name, prefix, namespace, value
        // and the value's end.
        for (int i = 0; i < attributeCount; ++i) {
            const xmlChar** attribute = attributes + 5 * i;
            if (attribute[1] || std::strcmp(reinterpret_cast<const char*>(attribute[0]), "type") != 0)
                continue;
            const QByteArray value(reinterpret_cast<const char*>(attribute[3]), attribute[4] - attribute[3]);
            return value == "song";
        }
        return false;
    }

    void endElement()
    {
        if (failed_)
            return;
        if (skipping_ > 0) {
            --skipping_;
            return;
        }
        if (frames_.empty())
            return;
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        switch (frame.kind) {
        case Kind::Text:
            endText(frame);
            return;
        case Kind::Flag:
            deliver(QVariant(frame.name == Name::True));
            return;
        case Kind::Dict:
            if (!frames_.empty() && frames_.back().kind == Kind::Tracks)
                take_(std::move(frame.map));
            else
                deliver(QVariant(std::move(frame.map)));
            return;
        case Kind::Array:
            deliver(QVariant(std::move(frame.list)));
            return;
        case Kind::PlistRoot:
            if (!frame.sawChild)
                fail(QStringLiteral("the property list holds no dictionary"));
            return;
        case Kind::Field:
            if (!frames_.empty())
                addRhythmField(frames_.back().map, frame.field);
            return;
        case Kind::Entry: {
            const QString location = frame.map.value(QStringLiteral("Location")).toString();
            if (!location.isEmpty())
                frame.map.insert(QStringLiteral("Persistent ID"), persistentIDFor(location));
            take_(std::move(frame.map));
            return;
        }
        case Kind::TopDict:
        case Kind::Tracks:
        case Kind::RhythmRoot:
            return;
        }
    }

    void endText(const Frame& frame)
    {
        switch (frame.use) {
        case TextUse::Key:
            if (!frames_.empty()) {
                Frame& dictionary = frames_.back();
                // The tracks' keys are not kept: their values say it all.
                if (dictionary.kind != Kind::Tracks)
                    dictionary.key = sharedKey();
                dictionary.haveKey = true;
            }
            return;
        case TextUse::LibraryID:
            contents_.libraryPersistentID = QString::fromUtf8(text_);
            return;
        case TextUse::Value:
            if (frame.name == Name::String && !frames_.empty() && frames_.back().kind == Kind::Dict)
                deliver(sharedText(frames_.back().key));
            else
                deliver(scalarValue(frame.name));
            return;
        }
    }

    // Rhythmbox's songs in the player's track keys. Its ratings go from 0
    // to 5 stars, its dates are day numbers from 1 January of year 1, its
    // durations seconds.
    void addRhythmField(QVariantMap& track, const QByteArray& field)
    {
        const QString text = QString::fromUtf8(text_);
        if (const auto key = rhythmTextFields().constFind(field); key != rhythmTextFields().constEnd()) {
            track.insert(key.value(), text);
            return;
        }
        bool ok = false;
        const qlonglong number = text.trimmed().toLongLong(&ok);
        constexpr qlonglong LongestDuration = std::numeric_limits<qlonglong>::max() / 1000;
        if (const auto key = rhythmNumberFields().constFind(field); key != rhythmNumberFields().constEnd() && ok)
            track.insert(key.value(), number);
        else if (field == "duration" && ok && number >= -LongestDuration && number <= LongestDuration)
            track.insert(QStringLiteral("Total Time"), number * 1000);
        else if (field == "first-seen" && ok)
            track.insert(QStringLiteral("Date Added"), QDateTime::fromSecsSinceEpoch(number, Qt::UTC));
        else if (field == "date" && ok && number > 0 && number < 4000000)
            track.insert(QStringLiteral("Year"), QDate(1, 1, 1).addDays(number - 1).year());
        else if (field == "rating" && (text.toDouble(&ok), ok))
            track.insert(QStringLiteral("Rating"), qlonglong(qBound(0.0, text.toDouble(), 5.0) * 20.0 + 0.5));
    }

    void addText(const xmlChar* text, int length)
    {
        if (skipping_ > 0 || frames_.empty())
            return;
        const Kind kind = frames_.back().kind;
        if (kind == Kind::Text || kind == Kind::Field)
            text_.append(reinterpret_cast<const char*>(text), length);
    }

    static void onStart(void* self, const xmlChar* localName, const xmlChar*, const xmlChar*, int, const xmlChar**,
                        int attributeCount, int, const xmlChar** attributes)
    {
        static_cast<ContentsBuilder*>(self)->startElement(localName, attributeCount, attributes);
    }
    static void onEnd(void* self, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        static_cast<ContentsBuilder*>(self)->endElement();
    }
    static void onText(void* self, const xmlChar* text, int length)
    {
        static_cast<ContentsBuilder*>(self)->addText(text, length);
    }
    static void onError(void*, xmlErrorPtr) { }

    Contents& contents_;
    const TrackTaker& take_;
    const QString& path_;
    const std::atomic<bool>* stop_;
    xmlParserCtxt* parser_ = nullptr;
    const xmlChar* interned_[std::size(Names)] = {};
    std::vector<Frame> frames_;
    int skipping_ = 0;
    bool sawRoot_ = false;
    bool failed_ = false;
    QString failure_;
    QByteArray text_;
    QHash<QByteArray, QString> keys_;
    QHash<QString, QString> lastTexts_;
    QByteArray lastDateText_;
    QVariant lastDate_;
    qlonglong rhythmTrackID_ = 0;
};

// Feeds the parser the chunks `next` hands out (false once there are no
// more, with `readable` false when they could not be read) and answers
// what was read.
template <typename NextChunk>
Contents readWith(const QString& path, const TrackTaker& take, const std::atomic<bool>* stop, NextChunk&& next)
{
    Contents contents;
    ContentsBuilder builder(contents, take, path, stop);
    xmlSAXHandler sax = ContentsBuilder::handler();
    ParserHandle parser(xmlCreatePushParserCtxt(&sax, &builder, nullptr, 0, nullptr));
    if (!parser) {
        contents.failure = QStringLiteral("the file cannot be read");
        return contents;
    }
    xmlCtxtUseOptions(parser.get(), ParseOptions);
    builder.attach(parser.get());
    const char* bytes = nullptr;
    int size = 0;
    bool readable = true;
    // Any error the parser meets, even one it could read past, makes the
    // file one that is not read.
    bool wellFormed = true;
    while (wellFormed && !builder.failed() && !builder.stopRequested() && next(&bytes, &size, &readable))
        wellFormed = xmlParseChunk(parser.get(), bytes, size, 0) == 0;
    if (!readable)
        builder.fail(QStringLiteral("the file cannot be read"));
    if (!builder.failed() && wellFormed)
        wellFormed = xmlParseChunk(parser.get(), nullptr, 0, 1) == 0;
    if (!builder.failed() && (!wellFormed || !parser->wellFormed))
        builder.fail(QStringLiteral("the file is not well-formed XML"));
    if (!builder.failed() && !builder.sawRoot())
        builder.fail(QStringLiteral("the file is empty"));
    if (builder.failed()) {
        contents.failure = builder.failure();
        return contents;
    }
    contents.complete = true;
    return contents;
}

// Keeps every track in the contents, and none from a file not read whole.
template <typename Read>
Contents collected(Read&& read)
{
    QList<QVariantMap> tracks;
    Contents contents = read([&tracks](QVariantMap&& track) { tracks.append(std::move(track)); });
    if (contents.complete)
        contents.tracks = std::move(tracks);
    return contents;
}

}  // namespace

Contents readFile(const QString& path, const std::atomic<bool>* stop)
{
    return collected([&](const TrackTaker& take) { return readFile(path, take, stop); });
}

Contents readFile(const QString& path, const TrackTaker& take, const std::atomic<bool>* stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Contents contents;
        contents.failure = QStringLiteral("the file cannot be read");
        return contents;
    }
    QByteArray chunk(ChunkBytes, Qt::Uninitialized);
    return readWith(path, take, stop, [&](const char** bytes, int* size, bool* readable) {
        const qint64 read = file.read(chunk.data(), ChunkBytes);
        *readable = read >= 0;
        *bytes = chunk.constData();
        *size = int(qMax<qint64>(read, 0));
        return read > 0;
    });
}

Contents readBytes(const QByteArray& bytes, const QString& path)
{
    return collected([&](const TrackTaker& take) {
        qsizetype at = 0;
        return readWith(path, take, nullptr, [&](const char** chunk, int* size, bool*) {
            const qsizetype length = qMin(ChunkBytes, bytes.size() - at);
            *chunk = bytes.constData() + at;
            *size = int(length);
            at += length;
            return length > 0;
        });
    });
}

QString persistentIDFor(const QString& text)
{
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(8).toHex().toUpper());
}

}  // namespace MusicLibraryReader
