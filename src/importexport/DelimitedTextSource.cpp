/*
 * Turns a file or a string into UTF-16 text that is handed out piece by piece. open() looks at the
 * suffix and the first bytes to refuse a document, convert rich text or HTML as a whole into
 * whole_, or pick an encoding and keep the file open for streaming. read() then serves either
 * whole_ or, while file_ is set, chunks run through decode(). Bytes of a character cut at a
 * chunk's end wait in state_ for the next call, so chunks must be decoded in order.
 */
#include "DelimitedTextSource.h"

#include "ImportExportLogging.h"
#include "RtfReader.h"

#include <QFileInfo>
#include <QTextDocument>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

namespace {

const QString domain = QStringLiteral("Quindle Library");
constexpr qint64 chunkBytes = 1 << 16;

// Windows-1252's characters for the bytes 0x80 to 0x9F; the other bytes
// are those of Latin-1. The five unassigned bytes keep their C1 code.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Length of the UTF-8 sequence that `lead` begins, 0 for a byte that
// begins none.
int utf8Length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    // Besides continuation bytes, this refuses 0xC0 and 0xC1, which could only begin overlong
    // forms, and everything from 0xF5, which would lie beyond U+10FFFF.
    return 0;
}

// The code point of the complete sequence at `p` (length `n`), or -1 when
// it is not valid (bad continuation, overlong, surrogate, beyond U+10FFFF).
char32_t utf8Decode(const unsigned char* p, int n)
{
    char32_t c = 0;
    switch (n) {
    case 1:
        return p[0];
    case 2:
        c = p[0] & 0x1F;
        break;
    case 3:
        c = p[0] & 0x0F;
        break;
    default:
        c = p[0] & 0x07;
        break;
    }
    // Each continuation byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82 and ends as
    // 0x20AC, the euro sign.
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return char32_t(-1);
        c = (c << 6) | (p[i] & 0x3F);
    }
    // Two-byte overlong forms need no test here, because utf8Length() already refuses their lead
    // bytes.
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
        return char32_t(-1);
    return c;
}

// How many bytes at `p` (of `available`) could still begin a valid
// sequence that is only cut off.
bool isTruncatedSequence(const unsigned char* p, qsizetype available)
{
    const int n = utf8Length(p[0]);
    if (n <= 1 || available >= n)
        return false;
    // Only the continuation bits are checked. E0 80 passes as cut off although no valid sequence
    // begins so; utf8Decode() rejects it once the third byte is there.
    for (qsizetype i = 1; i < available; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return false;
    }
    return true;
}

// Code points from U+10000 take two QChars: U+1F600 is appended as D83D DE00.
void appendCodePoint(QString& out, char32_t c)
{
    if (c < 0x10000) {
        out.append(QChar(char16_t(c)));
    } else {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    }
}

// The plain text of an HTML document: a table's cells separated by tabs
// and its rows by line feeds; outside tables, blocks on lines of their own.
void appendHtmlText(const xmlNode* node, QString& out)
{
    // Walks the node and its following siblings, and recurses into children, so the text comes out
    // in document order.
    for (const xmlNode* child = node; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            QString text = QString::fromUtf8(reinterpret_cast<const char*>(child->content));
            // Line breaks in the source are layout, not content.
            text.replace(u'\n', u' ').replace(u'\r', u' ');
            // White space between tags is layout too.
            if (!text.trimmed().isEmpty())
                out.append(text);
            continue;
        }
        if (child->type != XML_ELEMENT_NODE)
            continue;
        const QByteArray name = QByteArray(reinterpret_cast<const char*>(child->name)).toLower();
        if (name == "script" || name == "style" || name == "head")
            continue;
        if (name == "br") {
            out.append(u'\n');
            continue;
        }
        const bool cell = name == "td" || name == "th";
        const bool row = name == "tr";
        const bool block = name == "p" || name == "div" || name == "li" || name == "table"
            || (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6');
        // The tab goes before a cell, not after it, so a row with cells a and b gives a, tab, b
        // and no trailing tab that would read as one more column.
        if (cell && !out.isEmpty() && !out.endsWith(u'\n'))
            out.append(u'\t');
        appendHtmlText(child->children, out);
        // The test for an existing line feed keeps elements that close together, such as a table's
        // last row and the table, from leaving empty lines.
        if ((row || block) && !out.isEmpty() && !out.endsWith(u'\n'))
            out.append(u'\n');
    }
}

// Word-processor packages and binary documents we cannot read as text.
bool isUnsupportedDocument(const QString& suffix, QByteArrayView head)
{
    static const QStringList suffixes = {QStringLiteral("odt"),   QStringLiteral("ods"),     QStringLiteral("docx"),
                                         QStringLiteral("xlsx"),  QStringLiteral("doc"),     QStringLiteral("xls"),
                                         QStringLiteral("pages"), QStringLiteral("numbers"), QStringLiteral("pdf")};
    // The suffix alone is enough to refuse, whatever the content; the signatures below catch such
    // documents under another name. The suffix must already be in lower case.
    if (suffixes.contains(suffix))
        return true;
    return head.startsWith("PK\x03\x04") || head.startsWith("\xD0\xCF\x11\xE0") || head.startsWith("%PDF");
}

bool looksLikeHtml(const QString& suffix, QByteArrayView head)
{
    if (suffix == u"html" || suffix == u"htm" || suffix == u"xhtml")
        return true;
    // Only white space may come before the tag. A page that begins with something else, such as a
    // comment, is recognised by its suffix alone.
    const QByteArray start = head.first(qMin<qsizetype>(head.size(), 512)).toByteArray().trimmed().toLower();
    return start.startsWith("<!doctype html") || start.startsWith("<html") || start.startsWith("<table");
}

}  // namespace

DelimitedTextSource::~DelimitedTextSource() = default;

bool DelimitedTextSource::isValidUtf8Prefix(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const int n = utf8Length(p[i]);
        if (n == 0)
            return false;
        // The bytes are a peek at the file's start and may end inside a character, so a tail such
        // as E2 82 must not rule out UTF-8.
        if (i + n > size)
            return isTruncatedSequence(p + i, size - i);
        if (utf8Decode(p + i, n) == char32_t(-1))
            return false;
        i += n;
    }
    return true;
}

// Appends to `out` and never clears it. `firstOffset` is the position in the whole text of the
// first character appended here, and `last` says that no bytes follow, so an unfinished character
// can no longer be kept back.
void DelimitedTextSource::decode(Encoding encoding, QByteArrayView piece, bool last, DecodeState& state, QString& out,
                                 qint64 firstOffset, std::deque<qint64>& invalid)
{
    QByteArray joined;
    QByteArrayView bytes = piece;
    if (!state.pending.isEmpty()) {
        // `bytes` is only a view, so `joined` has to live as long as the decoding does.
        joined = state.pending + piece.toByteArray();
        bytes = joined;
        state.pending.clear();
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    const qsizetype startLength = out.size();
    auto bad = [&] {
        // The position is taken before the append and so is that of the replacement character
        // itself: with firstOffset 1000 and five characters already appended, 1005.
        invalid.push_back(firstOffset + (out.size() - startLength));
        out.append(QChar::ReplacementCharacter);
    };
    // Room for the piece, grown geometrically: a reserve of just what the
    // piece needs would copy the whole buffer for every piece of a long
    // line, which is held until its record ends.
    if (out.capacity() - out.size() < size)
        out.reserve(qMax(out.size() + size, 2 * out.capacity()));
    switch (encoding) {
    case Encoding::Windows1252:
        for (qsizetype i = 0; i < size; ++i) {
            const unsigned char b = p[i];
            out.append(QChar(b >= 0x80 && b <= 0x9F ? windows1252High[b - 0x80] : char16_t(b)));
        }
        return;
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        const bool little = encoding == Encoding::Utf16LE;
        qsizetype i = 0;
        for (; i + 1 < size; i += 2) {
            const char16_t unit = little ? char16_t(p[i] | (p[i + 1] << 8)) : char16_t((p[i] << 8) | p[i + 1]);
            out.append(QChar(unit));
        }
        // A code unit takes two bytes, so at most one byte is left over.
        if (i < size) {
            if (last)
                bad();
            else
                state.pending = QByteArray(reinterpret_cast<const char*>(p + i), size - i);
        }
        // Unpaired surrogates stand as they are; QString carries them and
        // they are replaced when the value is stored as UTF-8.
        return;
    }
    case Encoding::Utf8: {
        qsizetype i = 0;
        while (i < size) {
            const unsigned char b = p[i];
            if (b < 0x80) {
                // A run of ASCII goes in one append, which widens it many
                // bytes at a time: most texts are mostly ASCII.
                qsizetype end = i + 1;
                while (end < size && p[end] < 0x80)
                    ++end;
                out.append(QLatin1StringView(reinterpret_cast<const char*>(p + i), end - i));
                i = end;
                continue;
            }
            const int n = utf8Length(b);
            if (n == 0) {
                bad();
                ++i;
                continue;
            }
            if (i + n > size) {
                // A character split between chunks is kept back and copied, since the piece does
                // not outlive the call. On the last piece each leftover byte becomes a replacement
                // character instead.
                if (!last && isTruncatedSequence(p + i, size - i)) {
                    state.pending = QByteArray(reinterpret_cast<const char*>(p + i), size - i);
                    return;
                }
                bad();
                ++i;
                continue;
            }
            const char32_t c = utf8Decode(p + i, n);
            // Only the lead byte is given up, and decoding resumes at the next one. C3 41 thus
            // gives a replacement character and then A, so a delimiter or line end after a bad
            // byte is not swallowed.
            if (c == char32_t(-1)) {
                bad();
                ++i;
                continue;
            }
            appendCodePoint(out, c);
            i += n;
        }
        return;
    }
    }
}

std::unique_ptr<DelimitedTextSource> DelimitedTextSource::fromText(const QString& text)
{
    std::unique_ptr<DelimitedTextSource> source(new DelimitedTextSource);
    source->whole_ = text;
    // The size is in characters here, as the text needs no decoding.
    source->totalBytes_ = text.size();
    return source;
}

std::unique_ptr<DelimitedTextSource> DelimitedTextSource::open(const QString& path, Error* error)
{
    auto fail = [&](qint64 code, const QString& description, const QString& reason) {
        if (error)
            *error = Error::make(domain, code, description, reason);
        return nullptr;
    };
    const QString name = QFileInfo(path).fileName();
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return fail(UnreadableFileError, QStringLiteral("The file \u201C%1\u201D could not be opened.").arg(name),
                    file->errorString());
    std::unique_ptr<DelimitedTextSource> source(new DelimitedTextSource);
    source->totalBytes_ = file->size();
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Peeking leaves the file position at the start, which readAll() and the skips over a byte
    // order mark rely on.
    const QByteArray head = file->peek(encodingSniffBytes);
    if (isUnsupportedDocument(suffix, head))
        return fail(UnsupportedDocumentError,
                    QStringLiteral("The document \u201C%1\u201D cannot be imported.").arg(name),
                    QStringLiteral("Only text files can be imported. Save the document as text (comma or tab "
                                   "separated), rich text or a web page, and import that file."));
    const bool rtf = suffix == u"rtf" || head.startsWith("{\\rtf");
    const bool html = !rtf && looksLikeHtml(suffix, head);
    if (rtf || html) {
        // These formats are converted in memory as a whole, so the size is checked before anything
        // is read. The limit also keeps the size within the int that htmlReadMemory() takes.
        if (file->size() > maximumDocumentBytes)
            return fail(DocumentTooLargeError, QStringLiteral("The document \u201C%1\u201D is too large.").arg(name),
                        QStringLiteral("Rich text and web pages up to 64 MB can be imported; save a larger "
                                       "table as plain text."));
        const QByteArray bytes = file->readAll();
        if (file->error() != QFile::NoError)
            return fail(UnreadableFileError, QStringLiteral("The file \u201C%1\u201D could not be read.").arg(name),
                        file->errorString());
        source->bytesRead_ = bytes.size();
        if (rtf) {
            source->kind_ = Kind::RichText;
            source->whole_ = RtfReader().read(bytes)->toPlainText();
        } else {
            source->kind_ = Kind::Html;
            // HTML_PARSE_NONET keeps the parser from fetching anything over the network. When no
            // tree comes back, whole_ stays empty.
            xmlDoc* document = htmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr,
                                              HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
            if (document) {
                if (const xmlNode* root = xmlDocGetRootElement(document))
                    appendHtmlText(root, source->whole_);
                xmlFreeDoc(document);
            }
        }
        return source;
    }

    // A byte order mark settles the encoding and is passed over, or it would become the first
    // character of the first field.
    if (head.startsWith("\xEF\xBB\xBF")) {
        file->skip(3);
        source->encoding_ = Encoding::Utf8;
    } else if (head.startsWith("\xFF\xFE")) {
        file->skip(2);
        source->encoding_ = Encoding::Utf16LE;
    } else if (head.startsWith("\xFE\xFF")) {
        file->skip(2);
        source->encoding_ = Encoding::Utf16BE;
    } else {
        // Only the first bytes are judged. If the file turns out to hold invalid UTF-8 further on,
        // the encoding stays and decode() records the places.
        source->encoding_ = isValidUtf8Prefix(head) ? Encoding::Utf8 : Encoding::Windows1252;
    }
    source->bytesRead_ = file->pos();
    qCDebug(lcImportExport) << "Reading" << name << "as encoding" << int(source->encoding_);
    source->file_ = std::move(file);
    return source;
}

bool DelimitedTextSource::read(QString& out, qsizetype maximum)
{
    // This must come first: at the end file_ is reset, and a later call would otherwise fall into
    // the branch for whole_.
    if (ended_)
        return false;
    if (!file_) {
        // `maximum` must be positive, since 0 would count as the end of the text.
        const qsizetype n = qMin(maximum, whole_.size() - wholePosition_);
        if (n <= 0) {
            ended_ = true;
            whole_.clear();
            return false;
        }
        out.append(QStringView(whole_).mid(wholePosition_, n));
        wholePosition_ += n;
        charactersOut_ += n;
        return true;
    }
    const qsizetype before = out.size();
    // A short read may hold only part of a character and yield nothing. The loop goes on until
    // something is appended, because callers take true to mean that `out` has grown.
    while (out.size() == before) {
        const QByteArray bytes = file_->read(qBound<qint64>(16, maximum, chunkBytes));
        // The error is only recorded. The empty read then ends the text like a normal end, and
        // what was decoded before it stands.
        if (bytes.isEmpty() && file_->error() != QFile::NoError && !file_->atEnd()) {
            error_ = Error::make(domain, UnreadableFileError, QStringLiteral("The file could not be read to its end."),
                                 file_->errorString());
        }
        // The end shows as an empty read, and decode() still runs on it to turn kept-back bytes
        // into replacement characters. If that appends any, this call returns true and the next
        // one finds the end.
        const bool last = bytes.isEmpty();
        bytesRead_ += bytes.size();
        decode(encoding_, bytes, last, state_, out, charactersOut_, invalid_);
        charactersOut_ += out.size() - before;
        if (last) {
            if (out.size() == before) {
                ended_ = true;
                file_.reset();
                return false;
            }
            return true;
        }
    }
    return true;
}
