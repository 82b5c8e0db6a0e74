#include "MusicLibraryReader.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSet>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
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
    std::string_view text;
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

// The date players write, "2009-05-01T12:00:00Z", read without going
// through a string; anything else as ISO dates are read.
QDateTime plistDate(const QByteArray& text)
{
    const auto digits = [&text](qsizetype at, qsizetype count) {
        int number = 0;
        for (qsizetype i = at; i < at + count; ++i) {
            const char c = text[i];
            if (c < '0' || c > '9')
                return -1;
            number = number * 10 + (c - '0');
        }
        return number;
    };
    if (text.size() == 20 && text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' && text[16] == ':'
        && text[19] == 'Z') {
        const int year = digits(0, 4);
        const int month = digits(5, 2);
        const int day = digits(8, 2);
        const int hour = digits(11, 2);
        const int minute = digits(14, 2);
        const int second = digits(17, 2);
        // An hour of 24 or a leap second is left to the general reading.
        if (year > 0 && QDate::isValid(year, month, day) && QTime::isValid(hour, minute, second, 0))
            return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
    }
    return plistDate(QString::fromUtf8(text));
}

// Numbers are read as text with the white space around them trimmed;
// ASCII text is read as it is, without making a string of it first.
qlonglong integerIn(const QByteArray& bytes, bool* ok)
{
    // Most are a few decimal digits, read here at once.
    const char* at = bytes.constData();
    const char* end = at + bytes.size();
    while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r'))
        ++at;
    while (end > at && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r'))
        --end;
    const bool negative = at < end && *at == '-';
    const char* digits = at + negative;
    if (end > digits && end - digits <= 18) {
        qlonglong number = 0;
        const char* c = digits;
        while (c < end && *c >= '0' && *c <= '9')
            number = number * 10 + (*c++ - '0');
        if (c == end) {
            *ok = true;
            return negative ? -number : number;
        }
    }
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
    ContentsBuilder(Contents& contents, const TrackTaker& take, const QString& path, const std::atomic<bool>* stop,
                    const QSet<QString>& keptKeys)
        : contents_(contents), take_(take), path_(path), stop_(stop), keptKeys_(keptKeys)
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
            interned_[i] = xmlDictLookup(parser->dict, reinterpret_cast<const xmlChar*>(Names[i].text.data()), -1);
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
        // The key's entry in sharedKeys_, -1 for none.
        int keyIndex = -1;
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
            if (std::string_view(reinterpret_cast<const char*>(name)) == known.text)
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

    // Keys are few and repeat in every track: one string each, with the
    // last text read under it and whether tracks keep it.
    struct SharedKey {
        QString key;
        QString lastText;
        bool kept = true;
    };

    // Sets the dictionary's key to the text read.
    void setKey(Frame& dictionary)
    {
        const auto found = keyIndexes_.constFind(text_);
        if (found != keyIndexes_.constEnd()) {
            dictionary.keyIndex = found.value();
            dictionary.key = sharedKeys_[size_t(found.value())].key;
            return;
        }
        dictionary.key = QString::fromUtf8(text_);
        dictionary.keyIndex = -1;
        if (keyIndexes_.size() < MaximumSharedKeys) {
            dictionary.keyIndex = int(sharedKeys_.size());
            keyIndexes_.insert(text_, dictionary.keyIndex);
            sharedKeys_.push_back(
                {dictionary.key, QString(), keptKeys_.isEmpty() || keptKeys_.contains(dictionary.key)});
        }
    }
    // Whether a track keeps the value under the dictionary's key.
    bool keepsValue(const Frame& dictionary) const
    {
        if (dictionary.nesting != 1 || keptKeys_.isEmpty())
            return true;
        return dictionary.keyIndex >= 0 ? sharedKeys_[size_t(dictionary.keyIndex)].kept
                                        : keptKeys_.contains(dictionary.key);
    }

    // Artists, albums, genres and kinds repeat from one track to the next:
    // a text the same as the last one under its key is that string again,
    // shared rather than made once more.
    QString sharedText(int keyIndex)
    {
        if (keyIndex < 0 || !isAscii(text_))
            return QString::fromUtf8(text_);
        QString& last = sharedKeys_[size_t(keyIndex)].lastText;
        if (last.size() != text_.size() || last != QLatin1StringView(text_))
            last = QString::fromLatin1(text_);
        return last;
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
                const QDateTime date = plistDate(text_);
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
            // A track's values under keys it does not keep are skipped
            // unread.
            if (keepsValue(dictionary))
                startValue(name, dictionary.nesting + 1);
            else
                skipping_ = 1;
            return;
        }
    }

public:
    // An element starting; `localName` is its name as the file spells it
    // (only read for messages and Rhythmbox's fields).
    void startElement(Name name, const char* localName, int attributeCount, const xmlChar** attributes)
    {
        if (failed_)
            return;
        if (skipping_ > 0) {
            ++skipping_;
            return;
        }
        if (stopRequested())
            return;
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
                         .arg(QString::fromUtf8(localName ? localName : "")));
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
            field.field = QByteArray(localName ? localName : "");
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

private:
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

public:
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
            if (!keptKeys_.isEmpty())
                frame.map.removeIf([this](const auto& value) { return !keptKeys_.contains(value.key()); });
            take_(std::move(frame.map));
            return;
        }
        case Kind::TopDict:
        case Kind::Tracks:
        case Kind::RhythmRoot:
            return;
        }
    }

private:
    void endText(const Frame& frame)
    {
        switch (frame.use) {
        case TextUse::Key:
            if (!frames_.empty()) {
                Frame& dictionary = frames_.back();
                // The tracks' keys are not kept: their values say it all.
                if (dictionary.kind != Kind::Tracks)
                    setKey(dictionary);
                dictionary.haveKey = true;
            }
            return;
        case TextUse::LibraryID:
            contents_.libraryPersistentID = QString::fromUtf8(text_);
            return;
        case TextUse::Value:
            if (frame.name == Name::String && !frames_.empty() && frames_.back().kind == Kind::Dict)
                deliver(sharedText(frames_.back().keyIndex));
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

public:
    // Text only counts inside a key, a value or a Rhythmbox field: the rest
    // need not even be decoded.
    bool wantsText() const
    {
        if (skipping_ > 0 || frames_.empty())
            return false;
        const Kind kind = frames_.back().kind;
        return kind == Kind::Text || kind == Kind::Field;
    }
    void addText(const char* text, qsizetype length)
    {
        if (wantsText())
            text_.append(text, length);
    }

private:
    static void onStart(void* self, const xmlChar* localName, const xmlChar*, const xmlChar*, int, const xmlChar**,
                        int attributeCount, int, const xmlChar** attributes)
    {
        auto* builder = static_cast<ContentsBuilder*>(self);
        builder->startElement(builder->nameOf(localName), reinterpret_cast<const char*>(localName), attributeCount,
                              attributes);
    }
    static void onEnd(void* self, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        static_cast<ContentsBuilder*>(self)->endElement();
    }
    static void onText(void* self, const xmlChar* text, int length)
    {
        static_cast<ContentsBuilder*>(self)->addText(reinterpret_cast<const char*>(text), length);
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
    const QSet<QString>& keptKeys_;
    QHash<QByteArray, int> keyIndexes_;
    std::vector<SharedKey> sharedKeys_;
    QByteArray lastDateText_;
    QVariant lastDate_;
    qlonglong rhythmTrackID_ = 0;
};

// Hands out the file's next bytes, at most `most` of them into `into`:
// answers how many, 0 at its end, -1 when it cannot be read.
using ReadSome = std::function<qint64(char* into, qint64 most)>;

// The bytes read and not yet parsed. Grows only for a token longer than
// what it holds.
class Buffer {
public:
    const char* data() const { return bytes_.get(); }
    qsizetype size() const { return size_; }
    void clear() { size_ = 0; }
    // Drops the first `count` bytes.
    void drop(qsizetype count)
    {
        if (count > 0 && count < size_)
            std::memmove(bytes_.get(), bytes_.get() + count, size_t(size_ - count));
        size_ = qMax<qsizetype>(size_ - count, 0);
    }
    // Reads up to `most` more bytes; answers how many, as `read` does.
    qint64 append(const ReadSome& read, qsizetype most)
    {
        if (size_ + most > capacity_) {
            const qsizetype capacity = qMax(size_ + most, 2 * capacity_);
            auto bytes = std::make_unique_for_overwrite<char[]>(size_t(capacity));
            if (size_ > 0)
                std::memcpy(bytes.get(), bytes_.get(), size_t(size_));
            bytes_ = std::move(bytes);
            capacity_ = capacity;
        }
        const qint64 got = read(bytes_.get() + size_, most);
        size_ += qMax<qint64>(got, 0);
        return got;
    }

private:
    std::unique_ptr<char[]> bytes_;
    qsizetype size_ = 0;
    qsizetype capacity_ = 0;
};

// A single token (a tag, a text between two, a comment) longer than this is
// taken as a damaged file, as the general parser takes it; so are elements
// nested deeper and names longer.
constexpr qsizetype MaximumTokenBytes = 10'000'000;
constexpr qsizetype MaximumElementDepth = 256;
constexpr qsizetype MaximumNameBytes = 1000;
// What comes before the root element, read to choose the parser.
constexpr qsizetype MaximumPrologBytes = 64 * 1024;

bool isSpace(uchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// The names the scanner takes are ASCII without colons: a player's files
// use no others, and namespaces are the general parser's business.
bool isNameStart(uchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isNameCharacter(uchar c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isXmlCharacter(char32_t code)
{
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF)
        || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The length of the UTF-8 sequence at `at` (before `end`), 0 when it is not
// UTF-8 or not a character XML allows.
int utf8Length(const uchar* at, const uchar* end)
{
    const uchar lead = *at;
    int length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (end - at < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((at[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (at[i] & 0x3F);
    }
    const bool shortest = length == 2 || (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000);
    return shortest && isXmlCharacter(code) ? length : 0;
}

int utf8Encoded(char32_t code, char* into)
{
    if (code < 0x80) {
        into[0] = char(code);
        return 1;
    }
    if (code < 0x800) {
        into[0] = char(0xC0 | (code >> 6));
        into[1] = char(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        into[0] = char(0xE0 | (code >> 12));
        into[1] = char(0x80 | ((code >> 6) & 0x3F));
        into[2] = char(0x80 | (code & 0x3F));
        return 3;
    }
    into[0] = char(0xF0 | (code >> 18));
    into[1] = char(0x80 | ((code >> 12) & 0x3F));
    into[2] = char(0x80 | ((code >> 6) & 0x3F));
    into[3] = char(0x80 | (code & 0x3F));
    return 4;
}

// The UTF-8 of the reference between `at` (its '&') and `semicolon`: one of
// the five predefined entities or a character's number. Answers its length,
// 0 for any other reference (a file that defines none has no others).
int referenceText(const uchar* at, const uchar* semicolon, char* into)
{
    const std::string_view name(reinterpret_cast<const char*>(at + 1), size_t(semicolon - at - 1));
    if (name.size() >= 2 && name[0] == '#') {
        const bool hexadecimal = name[1] == 'x';
        const std::string_view digits = name.substr(hexadecimal ? 2 : 1);
        if (digits.empty())
            return 0;
        char32_t code = 0;
        for (const char c : digits) {
            int digit = 0;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hexadecimal && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                digit = (c | 0x20) - 'a' + 10;
            else
                return 0;
            code = code * (hexadecimal ? 16 : 10) + char32_t(digit);
            if (code > 0x10FFFF)
                return 0;
        }
        return isXmlCharacter(code) ? utf8Encoded(code, into) : 0;
    }
    constexpr std::pair<std::string_view, char> Predefined[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''},
    };
    for (const auto& [entity, character] : Predefined) {
        if (name == entity) {
            into[0] = character;
            return 1;
        }
    }
    return 0;
}

// Reads a player's property list from its root element on: the XML such a
// file is made of (elements and their attributes, text with the predefined
// entities and character references, CDATA sections, comments, processing
// instructions, white space), checked as strictly as the general parser
// checks it, and handed to the builder a token at a time. Names with
// colons or outside ASCII, namespace declarations and any other entity are
// refused rather than read differently from the general parser.
class PlistScanner {
public:
    PlistScanner(ContentsBuilder& builder, const ReadSome& read, qsizetype chunkBytes, Buffer& buffer, qsizetype from,
                 bool atEnd)
        : builder_(builder), read_(read), chunkBytes_(chunkBytes), buffer_(buffer), at_(from), atEnd_(atEnd)
    {
        open_.reserve(MaximumDepth + 8);
    }

    // False when the file is not well formed (or not one the scanner
    // takes), could not be read, or the builder gave up.
    bool run()
    {
        for (;;) {
            if (builder_.failed())
                return false;
            if (at_ == buffer_.size()) {
                if (atEnd_)
                    return rootClosed_;
                if (!readMore())
                    return false;
                continue;
            }
            switch (token()) {
            case Step::Read:
                continue;
            case Step::Bad:
                return false;
            case Step::More:
                if (buffer_.size() - at_ > MaximumTokenBytes || !readMore())
                    return false;
                continue;
            }
        }
    }
    bool unreadable() const { return unreadable_; }

private:
    enum class Step { Read, More, Bad };
    // How characters are checked: in text, in an attribute's value, or as
    // they are (CDATA, comments, instructions).
    enum class Within { Text, Attribute, Raw };

    struct Open {
        // The known name's text, or empty with the name in names_.
        std::string_view known;
        qsizetype nameAt;
        qsizetype nameLength;
    };

    // Reads the next bytes after the ones not parsed yet; false when the
    // file could not be read or the read is to stop.
    bool readMore()
    {
        if (builder_.stopRequested())
            return false;
        buffer_.drop(at_);
        at_ = 0;
        const qint64 got = buffer_.append(read_, qMax(chunkBytes_, buffer_.size()));
        if (got < 0) {
            unreadable_ = true;
            return false;
        }
        atEnd_ = got == 0;
        return true;
    }
    Step more() const { return atEnd_ ? Step::Bad : Step::More; }

    static int knownName(const uchar* name, qsizetype length)
    {
        const std::string_view text(reinterpret_cast<const char*>(name), size_t(length));
        for (size_t i = 0; i < std::size(Names); ++i) {
            if (text == Names[i].text)
                return int(i);
        }
        return -1;
    }

    Step token()
    {
        const uchar* begin = reinterpret_cast<const uchar*>(buffer_.data());
        const uchar* at = begin + at_;
        const uchar* end = begin + buffer_.size();
        if (*at != '<')
            return text(at, end);
        if (end - at < 2)
            return more();
        switch (at[1]) {
        case '/':
            return endTag(at, end);
        case '!':
            return markup(at, end);
        case '?':
            return instruction(at, end);
        default:
            return startTag(at, end);
        }
    }

    void consume(const uchar* from, const uchar* to) { at_ += to - from; }

    // Checks [from, to) and hands it to the builder when `keep`, line ends
    // read as XML reads them (CR LF and a lone CR as LF) and references
    // decoded; false for what XML does not allow there.
    bool characters(const uchar* from, const uchar* to, Within within, bool keep)
    {
        const uchar* run = from;
        const auto flush = [&](const uchar* upTo) {
            if (keep && upTo > run)
                builder_.addText(reinterpret_cast<const char*>(run), upTo - run);
        };
        const uchar* at = from;
        while (at < to) {
            const uchar c = *at;
            if (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>') {
                ++at;
                continue;
            }
            if (c == '\n' || c == '\t') {
                ++at;
            } else if (c == '\r') {
                flush(at);
                if (keep)
                    builder_.addText("\n", 1);
                at += at + 1 < to && at[1] == '\n' ? 2 : 1;
                run = at;
            } else if (c < 0x20) {
                return false;
            } else if (c >= 0x80) {
                const int length = utf8Length(at, to);
                if (length == 0)
                    return false;
                at += length;
            } else if (within == Within::Raw) {
                ++at;
            } else if (c == '&') {
                const auto* semicolon = static_cast<const uchar*>(std::memchr(at, ';', size_t(to - at)));
                char decoded[4];
                const int length = semicolon ? referenceText(at, semicolon, decoded) : 0;
                if (length == 0)
                    return false;
                flush(at);
                if (keep)
                    builder_.addText(decoded, length);
                at = semicolon + 1;
                run = at;
            } else if (c == '<') {
                return false;
            } else {
                // '>' ends a CDATA section, and nothing else may look like
                // its end.
                if (within == Within::Text && at - from >= 2 && at[-1] == ']' && at[-2] == ']')
                    return false;
                ++at;
            }
        }
        flush(to);
        return true;
    }

    Step text(const uchar* at, const uchar* end)
    {
        const auto* less = static_cast<const uchar*>(std::memchr(at, '<', size_t(end - at)));
        if (!less) {
            if (!atEnd_)
                return Step::More;
            less = end;
        }
        if (open_.empty()) {
            // After the root element, only white space.
            for (const uchar* c = at; c < less; ++c) {
                if (!isSpace(*c))
                    return Step::Bad;
            }
        } else if (!characters(at, less, Within::Text, builder_.wantsText())) {
            return Step::Bad;
        }
        consume(at, less);
        return Step::Read;
    }

    // A name at `at`, `*after` set to its end: Bad when there is none (or
    // not one the scanner takes), More when the bytes end first.
    Step name(const uchar* at, const uchar* end, const uchar** after) const
    {
        if (at == end)
            return more();
        if (!isNameStart(*at))
            return Step::Bad;
        const uchar* c = at + 1;
        while (c < end && isNameCharacter(*c))
            ++c;
        if (c - at > MaximumNameBytes)
            return Step::Bad;
        if (c == end)
            return more();
        *after = c;
        return Step::Read;
    }

    Step startTag(const uchar* at, const uchar* end)
    {
        const uchar* element = at + 1;
        const uchar* c = nullptr;
        if (const Step step = name(element, end, &c); step != Step::Read)
            return step;
        const qsizetype nameLength = c - element;
        attributes_.clear();
        bool empty = false;
        for (;;) {
            const uchar* spaced = c;
            while (c < end && isSpace(*c))
                ++c;
            if (c == end)
                return more();
            if (*c == '>') {
                ++c;
                break;
            }
            if (*c == '/') {
                if (c + 1 == end)
                    return more();
                if (c[1] != '>')
                    return Step::Bad;
                c += 2;
                empty = true;
                break;
            }
            // An attribute, after white space.
            const uchar* attribute = c;
            if (c == spaced)
                return Step::Bad;
            if (const Step step = name(attribute, end, &c); step != Step::Read)
                return step;
            const std::string_view attributeName(reinterpret_cast<const char*>(attribute), size_t(c - attribute));
            if (attributeName.starts_with("xmlns"))
                return Step::Bad;
            for (const std::string_view& earlier : attributes_) {
                if (earlier == attributeName)
                    return Step::Bad;
            }
            attributes_.push_back(attributeName);
            while (c < end && isSpace(*c))
                ++c;
            if (c == end)
                return more();
            if (*c++ != '=')
                return Step::Bad;
            while (c < end && isSpace(*c))
                ++c;
            if (c == end)
                return more();
            const uchar quote = *c++;
            if (quote != '"' && quote != '\'')
                return Step::Bad;
            const auto* closing = static_cast<const uchar*>(std::memchr(c, quote, size_t(end - c)));
            if (!closing)
                return more();
            if (!characters(c, closing, Within::Attribute, false))
                return Step::Bad;
            c = closing + 1;
        }
        // One root element, and not too deep.
        if (rootClosed_ || qsizetype(open_.size()) >= MaximumElementDepth)
            return Step::Bad;
        const int known = knownName(element, nameLength);
        const Name elementName = known >= 0 ? Names[known].name : Name::Other;
        const char* localName = known >= 0 ? Names[known].text.data() : nullptr;
        if (!empty) {
            Open& opened = open_.emplace_back();
            opened.known = known >= 0 ? Names[known].text : std::string_view();
            opened.nameAt = qsizetype(names_.size());
            opened.nameLength = nameLength;
            if (!localName)
                names_.append(reinterpret_cast<const char*>(element), size_t(nameLength));
        }
        consume(at, c);
        builder_.startElement(elementName, localName, 0, nullptr);
        if (empty) {
            builder_.endElement();
            rootClosed_ = open_.empty();
        }
        return Step::Read;
    }

    Step endTag(const uchar* at, const uchar* end)
    {
        const uchar* element = at + 2;
        const uchar* c = nullptr;
        if (const Step step = name(element, end, &c); step != Step::Read)
            return step;
        const std::string_view closed(reinterpret_cast<const char*>(element), size_t(c - element));
        while (c < end && isSpace(*c))
            ++c;
        if (c == end)
            return more();
        if (*c++ != '>' || open_.empty())
            return Step::Bad;
        const Open& opened = open_.back();
        const std::string_view openedName = !opened.known.empty()
            ? opened.known
            : std::string_view(names_).substr(size_t(opened.nameAt), size_t(opened.nameLength));
        if (closed != openedName)
            return Step::Bad;
        if (opened.known.empty())
            names_.resize(size_t(opened.nameAt));
        open_.pop_back();
        consume(at, c);
        builder_.endElement();
        rootClosed_ = open_.empty();
        return Step::Read;
    }

    // Answers 1 when the bytes at `at` start with `text`, 0 when they do
    // not, -1 when they end before telling.
    static int startsWith(const uchar* at, const uchar* end, std::string_view text)
    {
        const size_t length = size_t(qMin<qsizetype>(end - at, qsizetype(text.size())));
        if (std::memcmp(at, text.data(), length) != 0)
            return 0;
        return length == text.size() ? 1 : -1;
    }
    static const uchar* find(const uchar* from, const uchar* end, std::string_view text)
    {
        const std::string_view bytes(reinterpret_cast<const char*>(from), size_t(end - from));
        const size_t found = bytes.find(text);
        return found == std::string_view::npos ? nullptr : from + found;
    }

    // A comment or a CDATA section.
    Step markup(const uchar* at, const uchar* end)
    {
        if (const int comment = startsWith(at, end, "<!--"); comment != 0) {
            if (comment < 0)
                return more();
            // "--" only as the end.
            const uchar* dashes = find(at + 4, end, "--");
            if (!dashes || dashes + 2 == end)
                return more();
            if (dashes[2] != '>' || !characters(at + 4, dashes, Within::Raw, false))
                return Step::Bad;
            consume(at, dashes + 3);
            return Step::Read;
        }
        const int cdata = startsWith(at, end, "<![CDATA[");
        if (cdata < 0)
            return more();
        if (cdata == 0 || open_.empty())
            return Step::Bad;
        const uchar* closing = find(at + 9, end, "]]>");
        if (!closing)
            return more();
        if (!characters(at + 9, closing, Within::Raw, builder_.wantsText()))
            return Step::Bad;
        consume(at, closing + 3);
        return Step::Read;
    }

    Step instruction(const uchar* at, const uchar* end)
    {
        const uchar* target = at + 2;
        const uchar* c = nullptr;
        if (const Step step = name(target, end, &c); step != Step::Read)
            return step;
        // The XML declaration comes first or not at all.
        if (c - target == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
            return Step::Bad;
        if (*c != '?' && !isSpace(*c))
            return Step::Bad;
        const uchar* closing = find(c, end, "?>");
        if (!closing)
            return more();
        if (!characters(c, closing, Within::Raw, false))
            return Step::Bad;
        consume(at, closing + 2);
        return Step::Read;
    }

    ContentsBuilder& builder_;
    const ReadSome& read_;
    const qsizetype chunkBytes_;
    Buffer& buffer_;
    qsizetype at_;
    bool atEnd_;
    bool unreadable_ = false;
    bool rootClosed_ = false;
    std::vector<Open> open_;
    // The names of the open elements the reader does not know, one after
    // the other.
    std::string names_;
    std::vector<std::string_view> attributes_;
};

// What comes before the root element decides the parser: a player's
// property list, in UTF-8 with at most a document type naming an outside
// definition, is read by the scanner; anything else (another root, another
// encoding, a document type with declarations of its own, comments or
// instructions before the root) by the general parser.
enum class Prolog { PlayerPropertyList, Other, Incomplete };

// Reads the prolog's parts, noting when the bytes end before one does.
struct PrologCursor {
    const uchar* at;
    const uchar* end;
    bool endsEarly = false;

    bool literal(std::string_view text)
    {
        const size_t length = size_t(qMin<qsizetype>(end - at, qsizetype(text.size())));
        if (std::memcmp(at, text.data(), length) != 0)
            return false;
        if (length < text.size()) {
            endsEarly = true;
            return false;
        }
        at += length;
        return true;
    }
    // Skips white space; answers whether there was any.
    bool spaces()
    {
        const uchar* from = at;
        while (at < end && isSpace(*at))
            ++at;
        endsEarly = endsEarly || at == end;
        return at > from;
    }
    bool name()
    {
        if (at < end && !isNameStart(*at))
            return false;
        while (at < end && isNameCharacter(*at))
            ++at;
        endsEarly = endsEarly || at == end;
        return !endsEarly;
    }
    // A quoted literal of printable ASCII.
    bool quoted(std::string_view* value)
    {
        if (at == end) {
            endsEarly = true;
            return false;
        }
        const uchar quote = *at;
        if (quote != '"' && quote != '\'')
            return false;
        const auto* closing = static_cast<const uchar*>(std::memchr(at + 1, quote, size_t(end - at - 1)));
        if (!closing) {
            endsEarly = true;
            return false;
        }
        *value = std::string_view(reinterpret_cast<const char*>(at + 1), size_t(closing - at - 1));
        at = closing + 1;
        for (const char c : *value) {
            if (c < 0x20 || c > 0x7E)
                return false;
        }
        return true;
    }
    // What follows a pseudo-attribute's name: "=" and its quoted value.
    bool assigned(std::string_view* value)
    {
        spaces();
        if (!literal("="))
            return false;
        spaces();
        return quoted(value);
    }
};

bool isPublicID(std::string_view id)
{
    constexpr std::string_view Others = " \r\n-'()+,./:=?;!*#@$_%";
    for (const char c : id) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && Others.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

bool isUtf8Name(std::string_view encoding)
{
    return encoding.size() == 5 && (encoding[0] | 0x20) == 'u' && (encoding[1] | 0x20) == 't'
        && (encoding[2] | 0x20) == 'f' && encoding[3] == '-' && encoding[4] == '8';
}

// `rootAt` is where the root element starts.
Prolog prologOf(const Buffer& buffer, bool atEnd, qsizetype* rootAt)
{
    const uchar* begin = reinterpret_cast<const uchar*>(buffer.data());
    PrologCursor c{begin, begin + buffer.size()};
    const auto answer = [&](bool plist) {
        if (c.endsEarly)
            return atEnd ? Prolog::Other : Prolog::Incomplete;
        return plist ? Prolog::PlayerPropertyList : Prolog::Other;
    };
    std::string_view value;
    c.literal("\xEF\xBB\xBF");
    if (c.literal("<?xml")) {
        // Once named, a pseudo-attribute must have a value that fits.
        if (!c.spaces() || !c.literal("version") || !c.assigned(&value) || value != "1.0")
            return answer(false);
        bool spaced = c.spaces();
        if (spaced && c.literal("encoding")) {
            if (!c.assigned(&value) || !isUtf8Name(value))
                return answer(false);
            spaced = c.spaces();
        }
        if (spaced && c.literal("standalone")) {
            if (!c.assigned(&value) || (value != "yes" && value != "no"))
                return answer(false);
            c.spaces();
        }
        if (!c.literal("?>"))
            return answer(false);
    }
    bool sawDocumentType = false;
    for (;;) {
        c.spaces();
        if (c.endsEarly)
            return answer(false);
        if (c.literal("<!DOCTYPE")) {
            if (sawDocumentType || !c.spaces() || !c.name())
                return answer(false);
            sawDocumentType = true;
            const bool spaced = c.spaces();
            if (spaced && c.literal("SYSTEM")) {
                if (!c.spaces() || !c.quoted(&value) || value.find('#') != std::string_view::npos)
                    return answer(false);
                c.spaces();
            } else if (spaced && c.literal("PUBLIC")) {
                if (!c.spaces() || !c.quoted(&value) || !isPublicID(value) || !c.spaces() || !c.quoted(&value)
                    || value.find('#') != std::string_view::npos)
                    return answer(false);
                c.spaces();
            }
            if (!c.literal(">"))
                return answer(false);
            continue;
        }
        if (c.literal("<plist")) {
            if (c.at == c.end) {
                c.endsEarly = true;
                return answer(false);
            }
            *rootAt = c.at - begin - 6;
            return answer(isSpace(*c.at) || *c.at == '>' || *c.at == '/');
        }
        return answer(false);
    }
}

// Reads the file, from the bytes in `buffer` on, with the general XML
// parser: false when it is not well formed.
bool readGeneralXml(ContentsBuilder& builder, const ReadSome& read, qsizetype chunkBytes, Buffer& buffer, bool atEnd,
                    bool* readable)
{
    xmlSAXHandler sax = ContentsBuilder::handler();
    ParserHandle parser(xmlCreatePushParserCtxt(&sax, &builder, nullptr, 0, nullptr));
    if (!parser) {
        *readable = false;
        return false;
    }
    xmlCtxtUseOptions(parser.get(), ParseOptions);
    builder.attach(parser.get());
    // Any error the parser meets, even one it could read past, makes the
    // file one that is not read.
    bool wellFormed = buffer.size() == 0 || xmlParseChunk(parser.get(), buffer.data(), int(buffer.size()), 0) == 0;
    while (wellFormed && !atEnd && !builder.failed() && !builder.stopRequested()) {
        buffer.clear();
        const qint64 got = buffer.append(read, chunkBytes);
        if (got < 0) {
            *readable = false;
            return false;
        }
        atEnd = got == 0;
        if (!atEnd)
            wellFormed = xmlParseChunk(parser.get(), buffer.data(), int(got), 0) == 0;
    }
    if (!builder.failed() && wellFormed)
        wellFormed = xmlParseChunk(parser.get(), nullptr, 0, 1) == 0;
    return wellFormed && parser->wellFormed;
}

// Reads the file `read` hands out and answers what was read.
Contents readWith(const QString& path, const TrackTaker& take, const std::atomic<bool>* stop, const ReadSome& read,
                  qsizetype chunkBytes, bool generalXmlOnly, const QSet<QString>& keptKeys = {})
{
    Contents contents;
    ContentsBuilder builder(contents, take, path, stop, keptKeys);
    Buffer buffer;
    bool atEnd = false;
    bool readable = true;
    qsizetype rootAt = 0;
    Prolog prolog = generalXmlOnly ? Prolog::Other : Prolog::Incomplete;
    while (prolog == Prolog::Incomplete) {
        const qint64 got = buffer.append(read, chunkBytes);
        readable = got >= 0;
        atEnd = got <= 0;
        prolog = readable ? prologOf(buffer, atEnd, &rootAt) : Prolog::Other;
        if (prolog == Prolog::Incomplete && buffer.size() > MaximumPrologBytes)
            prolog = Prolog::Other;
    }
    bool wellFormed = false;
    if (readable && prolog == Prolog::PlayerPropertyList) {
        PlistScanner scanner(builder, read, chunkBytes, buffer, rootAt, atEnd);
        wellFormed = scanner.run();
        readable = !scanner.unreadable();
    } else if (readable) {
        wellFormed = readGeneralXml(builder, read, chunkBytes, buffer, atEnd, &readable);
    }
    if (!readable)
        builder.fail(QStringLiteral("the file cannot be read"));
    if (!builder.failed() && !wellFormed)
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

Contents readFile(const QString& path, const TrackTaker& take, const std::atomic<bool>* stop,
                  const QSet<QString>& keptKeys)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        Contents contents;
        contents.failure = QStringLiteral("the file cannot be read");
        return contents;
    }
    const ReadSome read = [&file](char* into, qint64 most) { return file.read(into, most); };
    return readWith(path, take, stop, read, ChunkBytes, false, keptKeys);
}

Contents readBytes(const QByteArray& bytes, const QString& path)
{
    return readBytes(bytes, path, ChunkBytes, false);
}

Contents readBytes(const QByteArray& bytes, const QString& path, qsizetype chunkBytes, bool generalXmlOnly)
{
    const qsizetype piece = qMax<qsizetype>(chunkBytes, 1);
    return collected([&](const TrackTaker& take) {
        qsizetype at = 0;
        const ReadSome read = [&](char* into, qint64 most) {
            const qsizetype length = qMin<qsizetype>(qMin<qsizetype>(most, piece), bytes.size() - at);
            std::memcpy(into, bytes.constData() + at, size_t(length));
            at += length;
            return qint64(length);
        };
        return readWith(path, take, nullptr, read, piece, generalXmlOnly);
    });
}

QString persistentIDFor(const QString& text)
{
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(8).toHex().toUpper());
}

}  // namespace MusicLibraryReader
