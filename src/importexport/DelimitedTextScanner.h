#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DelimitedTextSource;

// A text scanner over a window of a DelimitedTextSource: a reading
// position, and before every scan the characters of the skip set are
// passed over. Only the characters from the oldest kept position on are
// held in memory: discardBefore() lets go of what a finished record used.
//
// Positions count characters from the start of the text.
class DelimitedTextScanner {
public:
    enum class Skip {
        None,
        WhiteSpace,  // space, tab and the other space separators, never line ends
        WhiteSpaceButTab,  // the same without tab
        WhiteSpaceButSpace,  // without space (a delimiter of spaces)
        Space,  // only the space character
    };

    explicit DelimitedTextScanner(std::unique_ptr<DelimitedTextSource> source);
    ~DelimitedTextScanner();

    Skip skip() const { return skip_; }
    void setSkip(Skip skip) { skip_ = skip; }

    qint64 position() const { return position_; }
    // Back to a position not yet discarded.
    void setPosition(qint64 position);
    // Lets go of the characters before `position` (at most the current
    // position); they can no longer be returned to.
    void discardBefore(qint64 position);

    // True when only characters of the skip set remain (none are passed).
    bool isAtEnd();
    // Each passes the skip set first; on failure the position is unchanged.
    bool scanString(const QString& string);
    // Reads up to (not including) `string` or the end; false when no
    // character was read. With `stopAtLineEnd`, also stops before a line
    // end and says so through `stoppedAtLineEnd`; with `escape`, also
    // before that character (`stoppedAtEscape`). At most `limit`
    // characters are read; `overLimit` says when the limit stopped it.
    struct UpToResult {
        bool read = false;
        bool stoppedAtLineEnd = false;
        bool stoppedAtEscape = false;
        bool overLimit = false;
    };
    UpToResult scanUpToString(const QString& string, QString* out, bool stopAtLineEnd = false,
                              qint64 limit = std::numeric_limits<qint64>::max(),
                              std::optional<char16_t> escape = std::nullopt);
    // Reads the one character at the position, skip set or not.
    bool scanCharacter(QChar* out);
    // Passes everything up to the next line end (or the end), letting go
    // of it as it goes, so a line of any length costs no memory. Returns
    // how many characters were passed.
    qint64 skipRestOfLine();
    // Reads a run of line-end characters.
    bool scanLineEnds();
    // Reads up to the next line-end character or the end.
    bool scanUpToLineEnd(QString* out);

    static bool isLineEnd(QChar c)
    {
        return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    }
    bool isSkipped(QChar c) const;

    // The line (from 1) on which a position not yet discarded lies.
    qint64 lineOf(qint64 position);
    DelimitedTextSource& source() { return *source_; }

private:
    // Makes the character at `position` available; false past the end.
    bool ensure(qint64 position);
    QChar at(qint64 position) const { return buffer_.at(qsizetype(position - bufferStart_)); }
    void passSkipped();
    void countLines(qint64 upTo);

    std::unique_ptr<DelimitedTextSource> source_;
    QString buffer_;
    qint64 bufferStart_ = 0;
    qint64 position_ = 0;
    bool sourceEnded_ = false;
    Skip skip_ = Skip::WhiteSpace;
    // Lines ended before linesCountedTo_, and whether the character just
    // before it was a carriage return (CR LF ends one line).
    qint64 linesCountedTo_ = 0;
    qint64 linesEnded_ = 0;
    bool afterCarriageReturn_ = false;
};
