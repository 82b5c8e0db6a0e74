#pragma once

#include "DelimitedTextLayout.h"
#include "Error.h"
#include "ImportProblems.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DelimitedTextScanner;
class DelimitedTextSource;
class Progress;

// Reads a delimited text record by record, keeping in memory only the
// record being read, whatever the size of the file.
//
// open() reads the first line to guess the layout and passes once over the
// whole text for the escaping of closing brackets; the caller may then
// change the layout (the sheet's controls) and read the records from the
// start as often as it likes (the preview, then the import).
//
// Fields: the skip set (white space, less the delimiter's own) is passed
// before each field, so leading blanks of unquoted fields are dropped and
// trailing ones kept; quoted fields keep everything, line ends included. A
// quoted field whose closing bracket does not come within 16 Mi characters
// is cut at its first line end and the record is reported as malformed; a
// line that runs on past 16 Mi characters is cut there and the rest of it
// is passed over, reported with the record, never read as more records.
//
// With backslash escaping, a backslash makes the bracket, the delimiter, a
// line end or a backslash that follows it plain text (the form Python's csv
// module writes with an escape character); before anything else it stays.
// A quoted field that opens with an apostrophe before a character that
// spreadsheets take as the start of a formula (as our exporter guards such
// values) gives up that apostrophe.
class DelimitedTextReader {
public:
    static constexpr qint64 maximumFieldCharacters = qint64(16) << 20;
    // The first characters of the first line that the layout is guessed
    // from; the columns are counted along the whole line.
    static constexpr qsizetype guessCharacters = 64 * 1024;
    // Error code of an open that was cancelled (domain "Quindle Library";
    // never shown).
    static constexpr qint64 CancelledError = 1;

    struct Record {
        QStringList fields;
        qint64 line = 0;  // the line (from 1) on which the record begins
    };

    // Reads the file's layout; `progress`, when given, may cancel it (the
    // answer is then null with the CancelledError).
    static std::unique_ptr<DelimitedTextReader> open(const QString& path, Error* error = nullptr,
                                                     const Progress* progress = nullptr);
    static std::unique_ptr<DelimitedTextReader> fromText(const QString& text);
    ~DelimitedTextReader();

    // False when the text has no line end at all and no layout was guessed
    // (an empty text). A text without line end that is not empty is one line.
    bool hasGuessedLayout() const { return guessed_; }
    DelimitedTextLayout& layout() { return layout_; }
    const DelimitedTextLayout& layout() const { return layout_; }

    // Back to the start, with the layout as it now stands. Problems found
    // so far are forgotten.
    bool rewind(Error* error = nullptr);
    bool isAtEnd();
    // The next record; false at the end of the text.
    bool nextRecord(Record* record);

    // The longest field read before it counts as malformed (16 Mi
    // characters unless set).
    void setFieldLimit(qint64 characters) { fieldLimit_ = qMax<qint64>(1, characters); }

    // How far reading has come, from 0 to 1.
    double fractionRead() const;
    const ImportProblems& problems() const { return problems_; }
    // A read error that ended the text early, if any.
    Error readError() const;

private:
    using SourceFactory = std::function<std::unique_ptr<DelimitedTextSource>(Error*)>;
    explicit DelimitedTextReader(SourceFactory factory);
    bool guess(Error* error, const Progress* progress);

    std::optional<QString> nextField();
    QString lastField();
    QString literalField();
    // The backslash with backslash escaping, else none.
    std::optional<char16_t> escapeCharacter() const;
    // After a backslash (already read) in an unquoted field: what it
    // stands for.
    QString unquotedEscape(const QString& delimiter);
    // Ends the record with the line that begins at `from`, cut at the
    // longest field read, and passes over the line's end.
    QString cutLine(qint64 from, const QString& description);
    void notePositionProblem(const QString& description);

    SourceFactory factory_;
    std::unique_ptr<DelimitedTextScanner> scanner_;
    DelimitedTextLayout layout_;
    bool guessed_ = false;
    qsizetype prefixLength_ = 0;
    ImportProblems problems_;
    qint64 recordLine_ = 0;
    bool recordMalformed_ = false;
    // The record's line was cut: the record ends with the field read.
    bool lineCut_ = false;
    qint64 fieldLimit_ = maximumFieldCharacters;
};
