#include "DelimitedTextReader.h"

#include "DelimitedTextScanner.h"
#include "DelimitedTextSource.h"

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

}  // namespace

DelimitedTextReader::DelimitedTextReader(SourceFactory factory) : factory_(std::move(factory)) { }

DelimitedTextReader::~DelimitedTextReader() = default;

std::unique_ptr<DelimitedTextReader> DelimitedTextReader::open(const QString& path, Error* error)
{
    std::unique_ptr<DelimitedTextReader> reader(
        new DelimitedTextReader([path](Error* e) { return DelimitedTextSource::open(path, e); }));
    if (!reader->guess(error))
        return nullptr;
    return reader;
}

std::unique_ptr<DelimitedTextReader> DelimitedTextReader::fromText(const QString& text)
{
    std::unique_ptr<DelimitedTextReader> reader(
        new DelimitedTextReader([text](Error*) { return DelimitedTextSource::fromText(text); }));
    reader->guess(nullptr);
    return reader;
}

bool DelimitedTextReader::guess(Error* error)
{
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
    QString line;
    const auto read = scanner.scanUpToString(QString(), &line, true, maximumFieldCharacters);
    // A text without any line end is one line; only an empty text (or one
    // that opens with a line end) has nothing to guess from.
    if (!read.read && scanner.isAtEnd())
        return rewind(error);
    layout_.guessFromFirstLine(line);

    // The escaping: whether the closing bracket is ever escaped, and how,
    // decided over the whole text.
    std::unique_ptr<DelimitedTextSource> whole = factory_(error);
    if (!whole)
        return false;
    DelimitedTextLayout::EscapingEvidence evidence;
    QString piece;
    while (!evidence.backslash && whole->read(piece, 1 << 16)) {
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
        if (fields.size() >= columns)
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
        scanner.scanString(delimiter);
        return field;
    }
    if (scanner.scanString(delimiter))
        return QString();

    const bool uneven = !layout_.allRowsHaveTheSameNumberOfColumns;
    const qint64 mark = scanner.position();
    QString field;
    for (;;) {
        QString text;
        // In uneven rows a field never crosses a line end: stopping there
        // (rather than reading on to the next delimiter and coming back)
        // keeps reading linear.
        const auto read = scanner.scanUpToString(delimiter, &text, uneven, fieldLimit_ - qint64(field.size()));
        if (read.stoppedAtLineEnd) {
            scanner.setPosition(mark);
            return std::nullopt;
        }
        if (read.overLimit) {
            // An unquoted field this long is a wrong layout: it is cut at
            // its first line end.
            field += text;
            const qsizetype lineEnd =
                std::find_if(field.cbegin(), field.cend(), DelimitedTextScanner::isLineEnd) - field.cbegin();
            if (lineEnd < field.size()) {
                scanner.setPosition(mark + lineEnd);
                field.truncate(lineEnd);
            }
            notePositionProblem(
                QStringLiteral("A field runs on past the longest field read; it was cut at its first line end."));
            return field;
        }
        if (read.read && layout_.literalEscaping == DelimitedTextLayout::Backslash && text.endsWith(u'\\')
            && scanner.scanString(delimiter)) {
            text.chop(1);
            field += text + delimiter;
            continue;
        }
        field += text;
        if (layout_.ignoreBullets && scanner.scanString(bullets)) {
            field += bullets;
            continue;
        }
        scanner.scanString(delimiter);
        return field;
    }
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
    QString text;
    const auto read = scanner.scanUpToString(QString(), &text, true, fieldLimit_);
    if (read.overLimit)
        notePositionProblem(QStringLiteral("A line runs on past the longest field read; it was cut."));
    scanner.scanLineEnds();
    return text;
}

QString DelimitedTextReader::literalField()
{
    DelimitedTextScanner& scanner = *scanner_;
    const DelimitedTextScanner::Skip skip = scanner.skip();
    scanner.setSkip(DelimitedTextScanner::Skip::None);
    const QString& closing = layout_.closingBracket;
    const qint64 begin = scanner.position();
    QString field;
    QString text;
    bool closed = false;
    while (!scanner.isAtEnd()) {
        text.clear();
        const auto read = scanner.scanUpToString(closing, &text, false, fieldLimit_ - qint64(field.size()));
        if (read.overLimit) {
            // Never closed within reach: the field ends with its first line,
            // and reading goes on from there.
            scanner.setPosition(begin);
            text.clear();
            field.clear();
            scanner.scanUpToString(QString(), &text, true, fieldLimit_);
            notePositionProblem(
                QStringLiteral("A quoted field is not closed within the longest field read; it was cut at its first "
                               "line end."));
            closed = true;
            break;
        }
        if (!read.read) {
            closed = scanner.scanString(closing);
            // A doubled bracket right at the start of a piece is a bracket
            // too: a value made only of quotes reads as those quotes.
            if (closed && layout_.literalEscaping == DelimitedTextLayout::Doubled && scanner.scanString(closing)) {
                field += closing;
                closed = false;
                continue;
            }
            break;
        }
        if (!scanner.scanString(closing))
            break;  // ran to the end of the text
        closed = true;
        if (layout_.literalEscaping == DelimitedTextLayout::Doubled && scanner.scanString(closing)) {
            field += text + closing;
            closed = false;
            continue;
        }
        if (layout_.literalEscaping == DelimitedTextLayout::Backslash && text.endsWith(u'\\')) {
            text.chop(1);
            field += text + closing;
            closed = false;
            continue;
        }
        break;
    }
    if (!closed)
        notePositionProblem(QStringLiteral("A quoted field is never closed; it runs to the end of the text."));
    scanner.setSkip(skip);
    return field + text;
}
