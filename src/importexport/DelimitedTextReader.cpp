#include "DelimitedTextReader.h"

#include "DelimitedTextScanner.h"
#include "DelimitedTextSource.h"
#include "FormulaGuard.h"
#include "Progress.h"

namespace {

// Exports of two outside catalogue programs begin with a marker like this.
const QString exportMarkers[] = {QStringLiteral("<DVD Database X Key>\t"), QStringLiteral("<Book Database X Key>\t")};
const QString bullets = QStringLiteral("\t\u2022\t");

DelimitedTextScanner::Skip scannerSkip(DelimitedTextLayout::SkipKind kind)
{
    switch (kind) {
    case DelimitedTextLayout::SkipKind::WhiteSpaceButTab:
        return DelimitedTextScanner::Skip::WhiteSpaceButTab;
    case DelimitedTextLayout::SkipKind::WhiteSpaceButSpace:
        return DelimitedTextScanner::Skip::WhiteSpaceButSpace;
    case DelimitedTextLayout::SkipKind::None:
        return DelimitedTextScanner::Skip::None;
    case DelimitedTextLayout::SkipKind::WhiteSpace:
        break;
    }
    return DelimitedTextScanner::Skip::WhiteSpace;
}

// Puts the scanner's skip set back when a field is read: a field read in
// pieces (after an escape or bullets) goes on where the last piece ended,
// with nothing passed over in between.
class SkipRestorer {
public:
    explicit SkipRestorer(DelimitedTextScanner& scanner) : scanner_(scanner), skip_(scanner.skip()) { }
    ~SkipRestorer() { restore(); }
    SkipRestorer(const SkipRestorer&) = delete;
    SkipRestorer& operator=(const SkipRestorer&) = delete;

    void restore() { scanner_.setSkip(skip_); }
    void passNothing() { scanner_.setSkip(DelimitedTextScanner::Skip::None); }

private:
    DelimitedTextScanner& scanner_;
    DelimitedTextScanner::Skip skip_;
};

}  // namespace

DelimitedTextReader::DelimitedTextReader(SourceFactory factory) : factory_(std::move(factory)) { }

DelimitedTextReader::~DelimitedTextReader() = default;

std::unique_ptr<DelimitedTextReader> DelimitedTextReader::open(const QString& path, Error* error,
                                                               const Progress* progress)
{
    std::unique_ptr<DelimitedTextReader> reader(
        new DelimitedTextReader([path](Error* e) { return DelimitedTextSource::open(path, e); }));
    if (!reader->guess(error, progress))
        return nullptr;
    return reader;
}

std::unique_ptr<DelimitedTextReader> DelimitedTextReader::fromText(const QString& text)
{
    std::unique_ptr<DelimitedTextReader> reader(
        new DelimitedTextReader([text](Error*) { return DelimitedTextSource::fromText(text); }));
    reader->guess(nullptr, nullptr);
    return reader;
}

bool DelimitedTextReader::guess(Error* error, const Progress* progress)
{
    const auto cancelled = [&] {
        if (!progress || !progress->isCancelled())
            return false;
        if (error)
            *error = Error(QStringLiteral("Quindle Library"), CancelledError);
        return true;
    };
    std::unique_ptr<DelimitedTextSource> source = factory_(error);
    if (!source)
        return false;
    DelimitedTextScanner scanner(std::move(source));
    scanner.setSkip(DelimitedTextScanner::Skip::None);
    for (const QString& marker : exportMarkers) {
        if (scanner.scanString(marker)) {
            prefixLength_ = marker.size();
            break;
        }
    }
    // The brackets and the delimiter from the line's first characters:
    // enough for any table, and a line of any length costs no more.
    QString head;
    const auto read = scanner.scanUpToString(QString(), &head, true, guessCharacters);
    // A text without any line end is one line; only an empty text (or one
    // that opens with a line end) has nothing to guess from.
    if (!read.read && scanner.isAtEnd())
        return rewind(error);
    layout_.guessFromFirstLine(head);
    if (read.overLimit) {
        // The columns along the rest of the line, a piece at a time, up to
        // the longest field read (a record is cut there anyway).
        DelimiterCount columns(layout_.fieldDelimiter());
        columns.add(head);
        qint64 length = head.size();
        QString piece;
        while (length < maximumFieldCharacters) {
            if (cancelled())
                return false;
            piece.clear();
            const auto more = scanner.scanUpToString(QString(), &piece, true, guessCharacters);
            if (!more.read)
                break;
            columns.add(piece);
            length += piece.size();
            scanner.discardBefore(scanner.position());
            if (!more.overLimit)
                break;
        }
        layout_.numberOfColumns = columns.columns();
    }

    // The escaping: whether the closing bracket is ever escaped, and how,
    // decided over the whole text.
    std::unique_ptr<DelimitedTextSource> whole = factory_(error);
    if (!whole)
        return false;
    DelimitedTextLayout::EscapingEvidence evidence;
    QString piece;
    while (!evidence.backslash && whole->read(piece, 1 << 16)) {
        if (cancelled())
            return false;
        layout_.noteEscapingEvidence(piece, evidence);
        piece.clear();
    }
    layout_.setEscaping(evidence);
    guessed_ = true;
    return rewind(error);
}

bool DelimitedTextReader::rewind(Error* error)
{
    std::unique_ptr<DelimitedTextSource> source = factory_(error);
    if (!source)
        return false;
    scanner_ = std::make_unique<DelimitedTextScanner>(std::move(source));
    scanner_->setPosition(prefixLength_);
    scanner_->setSkip(scannerSkip(layout_.skipKind()));
    problems_.clear();
    return true;
}

bool DelimitedTextReader::isAtEnd()
{
    return !scanner_ || scanner_->isAtEnd();
}

double DelimitedTextReader::fractionRead() const
{
    if (!scanner_)
        return 1.0;
    const qint64 total = scanner_->source().totalBytes();
    return total > 0 ? qBound(0.0, double(scanner_->source().bytesRead()) / double(total), 1.0) : 1.0;
}

Error DelimitedTextReader::readError() const
{
    return scanner_ ? scanner_->source().error() : Error();
}

void DelimitedTextReader::notePositionProblem(const QString& description)
{
    if (recordMalformed_)
        return;
    recordMalformed_ = true;
    problems_.add(recordLine_, description);
}

bool DelimitedTextReader::nextRecord(Record* record)
{
    if (!scanner_)
        return false;
    const qint64 start = scanner_->position();
    scanner_->discardBefore(start);
    if (scanner_->isAtEnd())
        return false;
    recordLine_ = scanner_->lineOf(start);
    recordMalformed_ = false;
    lineCut_ = false;
    const int columns = qMax(1, layout_.numberOfColumns);
    QStringList fields;
    while (!scanner_->isAtEnd()) {
        if (layout_.allRowsHaveTheSameNumberOfColumns) {
            fields.append(fields.size() + 1 == columns ? lastField() : nextField().value_or(QString()));
        } else {
            std::optional<QString> field = nextField();
            if (!field) {
                fields.append(lastField());
                break;
            }
            fields.append(*field);
        }
        if (fields.size() >= columns || lineCut_)
            break;
    }

    std::deque<qint64>& invalid = scanner_->source().invalidCharacterOffsets();
    bool invalidBytes = false;
    while (!invalid.empty() && invalid.front() < scanner_->position()) {
        invalidBytes = invalidBytes || invalid.front() >= start;
        invalid.pop_front();
    }
    if (invalidBytes)
        notePositionProblem(QStringLiteral("Bytes that are not text in the file's encoding were replaced."));

    if (record) {
        record->fields = std::move(fields);
        record->line = recordLine_;
    }
    return true;
}

std::optional<QString> DelimitedTextReader::nextField()
{
    DelimitedTextScanner& scanner = *scanner_;
    const QString delimiter = layout_.fieldDelimiter();
    // Without a delimiter there is nothing to split a line at: a line is a field.
    if (delimiter.isEmpty()) {
        if (!layout_.allRowsHaveTheSameNumberOfColumns)
            return std::nullopt;
        return lastField();
    }
    if (scanner.scanString(layout_.openingBracket)) {
        QString field = literalField();
        if (!lineCut_)
            scanner.scanString(delimiter);
        return field;
    }
    if (scanner.scanString(delimiter))
        return QString();

    const bool uneven = !layout_.allRowsHaveTheSameNumberOfColumns;
    const std::optional<char16_t> escape = escapeCharacter();
    const qint64 mark = scanner.position();
    SkipRestorer skip(scanner);
    QString field;
    for (;;) {
        QString text;
        // In uneven rows a field never crosses a line end: stopping there
        // (rather than reading on to the next delimiter and coming back)
        // keeps reading linear.
        const auto read = scanner.scanUpToString(delimiter, &text, uneven, fieldLimit_ - qint64(field.size()), escape);
        if (read.stoppedAtLineEnd) {
            scanner.setPosition(mark);
            return std::nullopt;
        }
        if (read.overLimit) {
            // An unquoted field this long is a wrong layout: it is cut at
            // its first line end.
            skip.restore();
            return cutLine(mark,
                           QStringLiteral("A field runs on past the longest field read; it was cut at its "
                                          "first line end."));
        }
        field += text;
        skip.passNothing();
        if (read.stoppedAtEscape) {
            scanner.scanCharacter(nullptr);
            field += unquotedEscape(delimiter);
            continue;
        }
        if (layout_.ignoreBullets && scanner.scanString(bullets)) {
            field += bullets;
            continue;
        }
        scanner.scanString(delimiter);
        return field;
    }
}

std::optional<char16_t> DelimitedTextReader::escapeCharacter() const
{
    if (layout_.literalEscaping == DelimitedTextLayout::Backslash)
        return u'\\';
    return std::nullopt;
}

QString DelimitedTextReader::unquotedEscape(const QString& delimiter)
{
    DelimitedTextScanner& scanner = *scanner_;
    const DelimitedTextScanner::Skip skip = scanner.skip();
    scanner.setSkip(DelimitedTextScanner::Skip::None);
    QString escaped;
    for (const QString& plain : {delimiter, layout_.closingBracket, layout_.openingBracket}) {
        if (!plain.isEmpty() && scanner.scanString(plain)) {
            escaped = plain;
            break;
        }
    }
    if (escaped.isEmpty()) {
        const qint64 mark = scanner.position();
        QChar next;
        if (scanner.scanCharacter(&next) && (next == u'\\' || DelimitedTextScanner::isLineEnd(next))) {
            escaped = next;
        } else {
            // Before anything else the backslash is text of its own.
            scanner.setPosition(mark);
            escaped = QStringLiteral("\\");
        }
    }
    scanner.setSkip(skip);
    return escaped;
}

QString DelimitedTextReader::cutLine(qint64 from, const QString& description)
{
    DelimitedTextScanner& scanner = *scanner_;
    scanner.setPosition(from);
    QString line;
    const auto read = scanner.scanUpToString(QString(), &line, true, fieldLimit_);
    if (read.overLimit) {
        // Whatever the line holds further is passed over, not read as
        // records of its own.
        scanner.skipRestOfLine();
        notePositionProblem(QStringLiteral("A line runs on past the longest field read; it was cut there and the "
                                           "rest of the line was left out."));
    } else {
        notePositionProblem(description);
    }
    scanner.scanLineEnds();
    lineCut_ = true;
    return line;
}

QString DelimitedTextReader::lastField()
{
    DelimitedTextScanner& scanner = *scanner_;
    if (scanner.scanString(layout_.openingBracket)) {
        QString field = literalField();
        scanner.scanLineEnds();
        return field;
    }
    if (scanner.scanLineEnds())
        return QString();
    const std::optional<char16_t> escape = escapeCharacter();
    const qint64 mark = scanner.position();
    SkipRestorer skip(scanner);
    QString field;
    for (;;) {
        QString text;
        const auto read = scanner.scanUpToString(QString(), &text, true, fieldLimit_ - qint64(field.size()), escape);
        if (read.overLimit) {
            skip.restore();
            return cutLine(mark, QStringLiteral("A line runs on past the longest field read; it was cut."));
        }
        field += text;
        if (!read.stoppedAtEscape)
            break;
        skip.passNothing();
        scanner.scanCharacter(nullptr);
        field += unquotedEscape(layout_.fieldDelimiter());
    }
    scanner.scanLineEnds();
    return field;
}

QString DelimitedTextReader::literalField()
{
    DelimitedTextScanner& scanner = *scanner_;
    const DelimitedTextScanner::Skip skip = scanner.skip();
    scanner.setSkip(DelimitedTextScanner::Skip::None);
    const QString& closing = layout_.closingBracket;
    const bool doubled = layout_.literalEscaping == DelimitedTextLayout::Doubled;
    const std::optional<char16_t> escape = escapeCharacter();
    const qint64 begin = scanner.position();
    QString field;
    bool closed = false;
    while (!scanner.isAtEnd()) {
        QString text;
        const auto read = scanner.scanUpToString(closing, &text, false, fieldLimit_ - qint64(field.size()), escape);
        if (read.overLimit) {
            // Never closed within reach: the field ends with its first line,
            // and the record with it.
            QString line = cutLine(begin,
                                   QStringLiteral("A quoted field is not closed within the longest field "
                                                  "read; it was cut at its first line end."));
            scanner.setSkip(skip);
            return line;
        }
        field += text;
        if (read.stoppedAtEscape) {
            // A backslash makes a bracket or a backslash after it plain
            // text; before anything else it is text itself.
            scanner.scanCharacter(nullptr);
            if (scanner.scanString(closing))
                field += closing;
            else if (!layout_.openingBracket.isEmpty() && scanner.scanString(layout_.openingBracket))
                field += layout_.openingBracket;
            else {
                // An escaped backslash is one; a lone one stays as it is.
                scanner.scanString(QStringLiteral("\\"));
                field += u'\\';
            }
            continue;
        }
        if (!scanner.scanString(closing))
            break;  // ran to the end of the text
        closed = true;
        // A doubled bracket is a bracket of the field (a value made only
        // of quotes reads as those quotes).
        if (doubled && scanner.scanString(closing)) {
            field += closing;
            closed = false;
            continue;
        }
        break;
    }
    if (!closed)
        notePositionProblem(QStringLiteral("A quoted field is never closed; it runs to the end of the text."));
    scanner.setSkip(skip);
    return FormulaGuard::unguarded(field);
}
