/*
 * Scans a text through a sliding window: ensure() appends pieces from the source to buffer_, and
 * discardBefore() drops used characters from its front. Positions are absolute, with buffer_ index
 * 0 standing for bufferStart_, so nothing before bufferStart_ may be looked up. The string and
 * line scans pass the skip set, try to match, and put position_ back when nothing was read. Line
 * counting keeps its own mark and has to see characters before they are dropped.
 */
#include "DelimitedTextScanner.h"

#include "DelimitedTextSource.h"

namespace {

constexpr qsizetype readPiece = 1 << 16;

bool isWhiteSpace(QChar c)
{
    // The category takes in the no-break and ideographic spaces but neither line feeds nor U+2028,
    // so skipping blanks cannot run past a line end.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

}  // namespace

DelimitedTextScanner::DelimitedTextScanner(std::unique_ptr<DelimitedTextSource> source) : source_(std::move(source)) { }

DelimitedTextScanner::~DelimitedTextScanner() = default;

bool DelimitedTextScanner::ensure(qint64 position)
{
    while (position >= bufferStart_ + buffer_.size()) {
        if (sourceEnded_ || !source_->read(buffer_, readPiece)) {
            sourceEnded_ = true;
            return false;
        }
    }
    return true;
}

void DelimitedTextScanner::setPosition(qint64 position)
{
    position_ = qMax(position, bufferStart_);
}

void DelimitedTextScanner::discardBefore(qint64 position)
{
    position = qMin(position, position_);
    if (position <= bufferStart_)
        return;
    // Lines have to be counted first, since the characters that end them may be gone afterwards.
    countLines(position);
    // With 100,000 characters held, a drop of 40,000 is put off and one of 50,000, half the
    // buffer, is carried out. Putting it off leaves bufferStart_ as it is.
    const qint64 drop = qMin<qint64>(position - bufferStart_, buffer_.size());
    // Dropping moves what remains; doing it only once enough has gathered
    // keeps the cost per character constant.
    if (drop < readPiece && drop * 2 < buffer_.size())
        return;
    buffer_.remove(0, qsizetype(drop));
    bufferStart_ += drop;
    if (buffer_.capacity() > 4 * qMax<qsizetype>(buffer_.size(), readPiece))
        buffer_.squeeze();
}

void DelimitedTextScanner::countLines(qint64 upTo)
{
    qint64 p = qMax(linesCountedTo_, bufferStart_);
    while (p < upTo && ensure(p)) {
        const char16_t* data = reinterpret_cast<const char16_t*>(buffer_.constData());
        const qsizetype end = qsizetype(qMin<qint64>(upTo - bufferStart_, buffer_.size()));
        for (qsizetype i = qsizetype(p - bufferStart_); i < end; ++i) {
            const char16_t c = data[i];
            if (c == u'\n') {
                if (!afterCarriageReturn_)
                    ++linesEnded_;
            } else if (c == u'\r' || c == 0x2028 || c == 0x2029) {
                ++linesEnded_;
            }
            afterCarriageReturn_ = c == u'\r';
        }
        p = bufferStart_ + end;
    }
    linesCountedTo_ = qMax(linesCountedTo_, upTo);
}

qint64 DelimitedTextScanner::lineOf(qint64 position)
{
    // Counting only goes forward, so ask in ascending order: an earlier position gets the line of
    // the furthest point counted.
    if (position < linesCountedTo_)
        position = linesCountedTo_;
    countLines(position);
    return linesEnded_ + 1;
}

bool DelimitedTextScanner::isSkipped(QChar c) const
{
    switch (skip_) {
    case Skip::None:
        return false;
    case Skip::WhiteSpace:
        return isWhiteSpace(c);
    case Skip::WhiteSpaceButTab:
        return c != u'\t' && isWhiteSpace(c);
    case Skip::WhiteSpaceButSpace:
        return c != u' ' && isWhiteSpace(c);
    case Skip::Space:
        return c == u' ';
    }
    return false;
}

void DelimitedTextScanner::passSkipped()
{
    while (ensure(position_) && isSkipped(at(position_)))
        ++position_;
}

bool DelimitedTextScanner::isAtEnd()
{
    qint64 p = position_;
    while (ensure(p) && isSkipped(at(p)))
        ++p;
    return !ensure(p);
}

bool DelimitedTextScanner::scanString(const QString& string)
{
    if (string.isEmpty())
        return false;
    const qint64 start = position_;
    // A string that begins with a skipped character cannot match after this, so a tab delimiter
    // needs a skip set without tab.
    passSkipped();
    for (qsizetype i = 0; i < string.size(); ++i) {
        if (!ensure(position_ + i) || at(position_ + i) != string.at(i)) {
            position_ = start;
            return false;
        }
    }
    position_ += string.size();
    return true;
}

DelimitedTextScanner::UpToResult DelimitedTextScanner::scanUpToString(const QString& string, QString* out,
                                                                      bool stopAtLineEnd, qint64 limit,
                                                                      std::optional<char16_t> escape)
{
    UpToResult result;
    const qint64 start = position_;
    passSkipped();
    const qint64 from = position_;
    const qsizetype length = string.size();
    const char16_t first = length > 0 ? string.at(0).unicode() : 0;
    // The buffer only grows during a scan, so indexes stay valid; its data
    // pointer is fetched again after each read.
    qsizetype i = qsizetype(from - bufferStart_);
    const qsizetype fromIndex = i;
    bool stopped = false;
    while (!stopped && ensure(bufferStart_ + i)) {
        const char16_t* data = reinterpret_cast<const char16_t*>(buffer_.constData());
        const qsizetype size = buffer_.size();
        for (; i < size; ++i) {
            const char16_t c = data[i];
            // The limit is tested last, after escape, string and line end. With a limit of 3,
            // "abc," therefore stops at the comma and does not set overLimit.
            if (escape && c == *escape) {
                result.stoppedAtEscape = true;
                stopped = true;
                break;
            }
            if (length > 0 && c == first) {
                // Say "||" is sought and the buffer ends after one bar. If the rest can be read,
                // the break keeps i and the outer loop compares again with a fresh pointer; if
                // not, the bar is ordinary text.
                if (i + length > size) {
                    // The rest of the string lies beyond what is read yet.
                    if (ensure(bufferStart_ + i + length - 1))
                        break;
                    data = reinterpret_cast<const char16_t*>(buffer_.constData());
                } else if (QStringView(data + i, length) == string) {
                    stopped = true;
                    break;
                }
            }
            if (stopAtLineEnd && isLineEnd(QChar(c))) {
                result.stoppedAtLineEnd = true;
                stopped = true;
                break;
            }
            if (i - fromIndex >= limit) {
                result.overLimit = true;
                stopped = true;
                break;
            }
        }
    }
    const qint64 p = bufferStart_ + qMin(i, buffer_.size());
    // The stop flags stay set even when nothing was read, so an empty field before a line end can
    // still be told from one before the string.
    if (p == from) {
        position_ = start;
        return result;
    }
    if (out)
        *out = buffer_.mid(qsizetype(from - bufferStart_), qsizetype(p - from));
    position_ = p;
    result.read = true;
    return result;
}

bool DelimitedTextScanner::scanLineEnds()
{
    const qint64 start = position_;
    passSkipped();
    qint64 p = position_;
    // Empty lines vanish with the run, but a line of blanks ends it, because the skip set is
    // passed only once, before the run.
    while (ensure(p) && isLineEnd(at(p)))
        ++p;
    if (p == position_) {
        position_ = start;
        return false;
    }
    position_ = p;
    return true;
}

bool DelimitedTextScanner::scanUpToLineEnd(QString* out)
{
    const qint64 start = position_;
    passSkipped();
    qint64 p = position_;
    while (ensure(p) && !isLineEnd(at(p)))
        ++p;
    if (p == position_) {
        position_ = start;
        return false;
    }
    if (out)
        *out = buffer_.mid(qsizetype(position_ - bufferStart_), qsizetype(p - position_));
    position_ = p;
    return true;
}

bool DelimitedTextScanner::scanCharacter(QChar* out)
{
    if (!ensure(position_))
        return false;
    if (out)
        *out = at(position_);
    ++position_;
    return true;
}

qint64 DelimitedTextScanner::skipRestOfLine()
{
    const qint64 start = position_;
    // Positions taken earlier on this line may be gone afterwards, so copy out what is needed
    // before calling. The line end itself stays unread.
    while (ensure(position_)) {
        const char16_t* data = reinterpret_cast<const char16_t*>(buffer_.constData());
        const qsizetype size = buffer_.size();
        qsizetype i = qsizetype(position_ - bufferStart_);
        while (i < size && !isLineEnd(QChar(data[i])))
            ++i;
        position_ = bufferStart_ + i;
        if (i < size)
            break;
        // What was passed is gone for good: the buffer never holds more
        // than a piece of the line.
        discardBefore(position_);
    }
    return position_ - start;
}
