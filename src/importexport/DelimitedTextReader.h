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
// is cut at its first line end and the record is reported as malformed.
class DelimitedTextReader {
public:
    static constexpr qint64 maximumFieldCharacters = qint64(16) << 20;

    struct Record {
        QStringList fields;
        qint64 line = 0;  // the line (from 1) on which the record begins
    };

    static std::unique_ptr<DelimitedTextReader> open(const QString& path, Error* error = nullptr);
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
    bool guess(Error* error);

    std::optional<QString> nextField();
    QString lastField();
    QString literalField();
    void notePositionProblem(const QString& description);

    SourceFactory factory_;
    std::unique_ptr<DelimitedTextScanner> scanner_;
    DelimitedTextLayout layout_;
    bool guessed_ = false;
    qsizetype prefixLength_ = 0;
    ImportProblems problems_;
    qint64 recordLine_ = 0;
    bool recordMalformed_ = false;
    qint64 fieldLimit_ = maximumFieldCharacters;
};
