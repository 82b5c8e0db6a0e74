#pragma once

#include "Error.h"

#include <QFile>
#include <QString>

#include <deque>
#include <memory>

// The characters of a text file to be read as a table, handed out a piece
// at a time so that a file of any size costs only the piece in hand.
//
// Plain text is decoded as it streams: by its byte-order mark (UTF-8,
// UTF-16LE, UTF-16BE), else as UTF-8 when the first MiB is valid UTF-8,
// else as Windows-1252. Rich text and HTML documents (up to 64 MiB) are
// read whole and give their plain text, an HTML table's cells separated by
// tabs and its rows by line feeds. Word-processor files give a clear error.
class DelimitedTextSource {
public:
    enum class Encoding { Utf8, Utf16LE, Utf16BE, Windows1252 };
    enum class Kind { PlainText, RichText, Html };

    // Largest rich-text or HTML document read.
    static constexpr qint64 maximumDocumentBytes = qint64(64) << 20;
    // How much of a plain text decides between UTF-8 and Windows-1252.
    static constexpr qint64 encodingSniffBytes = qint64(1) << 20;

    // Error codes (domain "Quindle Library").
    static constexpr qint64 UnreadableFileError = 0;
    static constexpr qint64 UnsupportedDocumentError = 2;
    static constexpr qint64 DocumentTooLargeError = 3;

    static std::unique_ptr<DelimitedTextSource> open(const QString& path, Error* error = nullptr);
    // Over text already in memory (pasted text, tests).
    static std::unique_ptr<DelimitedTextSource> fromText(const QString& text);

    ~DelimitedTextSource();

    // Appends up to about `maximum` further characters to `out`; false at
    // the end of the text (then nothing was appended). A read error ends
    // the text early and is kept in error().
    bool read(QString& out, qsizetype maximum);

    Kind kind() const { return kind_; }
    Encoding encoding() const { return encoding_; }
    // For progress: bytes of the file consumed so far and in all (for a
    // document read whole, both are its length once it is read).
    qint64 bytesRead() const { return bytesRead_; }
    qint64 totalBytes() const { return totalBytes_; }
    const Error& error() const { return error_; }

    // Offsets (in characters from the start of the text) of the characters
    // that stand for bytes that were not valid in the encoding; they are
    // handed out in order and a caller takes them as it goes.
    std::deque<qint64>& invalidCharacterOffsets() { return invalid_; }

    // The decoding step, exposed for tests: decodes `bytes` (a piece of a
    // longer text; `state` carries an unfinished sequence over) and appends
    // to `out`, noting invalid bytes as U+FFFD at their offsets.
    struct DecodeState {
        QByteArray pending;
    };
    static void decode(Encoding encoding, QByteArrayView bytes, bool last, DecodeState& state, QString& out,
                       qint64 firstOffset, std::deque<qint64>& invalid);
    // True when `bytes` is valid UTF-8, a sequence cut off at its end
    // allowed.
    static bool isValidUtf8Prefix(QByteArrayView bytes);

private:
    DelimitedTextSource() = default;

    Kind kind_ = Kind::PlainText;
    Encoding encoding_ = Encoding::Utf8;
    std::unique_ptr<QFile> file_;
    QByteArray pendingBytes_;  // read while sniffing, not yet decoded
    DecodeState state_;
    QString whole_;  // a document read whole
    qsizetype wholePosition_ = 0;
    bool ended_ = false;
    qint64 charactersOut_ = 0;
    qint64 bytesRead_ = 0;
    qint64 totalBytes_ = 0;
    Error error_;
    std::deque<qint64> invalid_;
};
