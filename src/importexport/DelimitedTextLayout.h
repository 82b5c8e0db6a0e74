#pragma once

#include <QString>

// How a delimited text is laid out: the field delimiter, the brackets of
// quoted fields, how a closing bracket is written inside one, the number of
// columns and how records end. guess() fills it in from a text's first line.
struct DelimitedTextLayout {
    enum DelimiterIndex { Tab = 0, Comma = 1, Other = 2 };
    enum Escaping { NoEscaping = 0, Doubled = 1, Backslash = 2 };

    int selectedDelimiterIndex = Other;
    QString stringDelimiter;  // the delimiter when selectedDelimiterIndex is Other
    QString openingBracket;
    QString closingBracket;
    int literalEscaping = NoEscaping;
    int numberOfColumns = 1;
    // True: a record is always numberOfColumns fields and unquoted fields
    // may run over line ends. False: a record ends at a line end.
    bool allRowsHaveTheSameNumberOfColumns = true;
    // True: tab, bullet, tab inside a field stays part of it.
    bool ignoreBullets = true;

    // "\t" for Tab, "," for Comma, else stringDelimiter.
    QString fieldDelimiter() const;
    // A tab or a comma selects its index and clears the string; anything
    // else selects Other and keeps it.
    void setStringDelimiter(const QString& delimiter);

    // The most columns a record is read in.
    static constexpr int maximumColumns = 100000;

    // Guesses the brackets, the delimiter and the column count from the
    // first line, in that order, in time linear in the line's length. The brackets are guessed afresh for every
    // text: a line that opens with no bracket-like run gets double quotes
    // whatever the previous text had. The escaping needs the whole text and
    // is set with noteEscapingEvidence().
    void guessFromFirstLine(const QString& line);

    // Escaping seen in a piece of the text: a backslash before the closing
    // bracket means Backslash, two closing brackets in a row mean Doubled
    // (unless a backslash was seen). `tail` carries the end of the previous
    // piece across.
    struct EscapingEvidence {
        bool backslash = false;
        bool doubled = false;
        QString tail;
    };
    void noteEscapingEvidence(const QString& piece, EscapingEvidence& evidence) const;
    void setEscaping(const EscapingEvidence& evidence);

    // The skip set's kind for this delimiter: the white space not in a
    // delimiter made only of white space, else all white space.
    enum class SkipKind { WhiteSpace, WhiteSpaceButTab, WhiteSpaceButSpace, None };
    SkipKind skipKind() const;
};

// Counts a delimiter's occurrences, none overlapping another, in a text
// handed over piece by piece (an occurrence may span two pieces).
class DelimiterCount {
public:
    explicit DelimiterCount(const QString& delimiter) : delimiter_(delimiter) { }
    void add(QStringView piece);
    qint64 count() const { return count_; }
    // The columns the pieces so far make, as a record is split at each
    // occurrence.
    int columns() const;

private:
    QString delimiter_;
    QString tail_;
    qint64 count_ = 0;
};
