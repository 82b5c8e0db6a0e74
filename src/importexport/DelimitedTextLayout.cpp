#include "DelimitedTextLayout.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QStringList>

namespace {

// A scanner over one line with a skip set, as the guess needs it.
class LineScanner {
public:
    explicit LineScanner(const QString& line) : line_(line) { }

    void setSkip(bool (*skip)(QChar)) { skip_ = skip; }
    bool atEnd()
    {
        qsizetype p = position_;
        while (p < line_.size() && skip_(line_.at(p)))
            ++p;
        return p >= line_.size();
    }
    // Reads a run of characters that are (or are not) letters or digits.
    bool scanRun(bool alphanumeric, QString* out)
    {
        qsizetype p = position_;
        while (p < line_.size() && skip_(line_.at(p)))
            ++p;
        const qsizetype from = p;
        while (p < line_.size() && line_.at(p).isLetterOrNumber() == alphanumeric)
            ++p;
        if (p == from)
            return false;
        if (out)
            *out = line_.mid(from, p - from);
        position_ = p;
        return true;
    }

private:
    const QString& line_;
    qsizetype position_ = 0;
    bool (*skip_)(QChar) = [](QChar) { return false; };
};

bool isWhiteSpaceOrLineEnd(QChar c)
{
    return c.isSpace();
}

bool isSpace(QChar c)
{
    return c == u' ';
}

bool isWhiteSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

}  // namespace

QString DelimitedTextLayout::fieldDelimiter() const
{
    switch (selectedDelimiterIndex) {
    case Tab:
        return QStringLiteral("\t");
    case Comma:
        return QStringLiteral(",");
    default:
        return stringDelimiter;
    }
}

void DelimitedTextLayout::setStringDelimiter(const QString& delimiter)
{
    if (delimiter == u"\t") {
        selectedDelimiterIndex = Tab;
        stringDelimiter.clear();
    } else if (delimiter == u",") {
        selectedDelimiterIndex = Comma;
        stringDelimiter.clear();
    } else {
        selectedDelimiterIndex = Other;
        stringDelimiter = delimiter;
    }
}

void DelimitedTextLayout::guessFromFirstLine(const QString& line)
{
    // Brackets. A run is a stretch of characters that are not letters or
    // digits; the runs between words are the delimiter's candidates,
    // counted in the order first seen.
    openingBracket.clear();
    closingBracket.clear();
    QList<QPair<QString, int>> candidates;
    // Where each run stands in the list: a line of many different runs
    // costs no more than one of a few.
    QHash<QString, qsizetype> candidateIndex;
    auto count = [&](const QString& run) {
        const auto found = candidateIndex.constFind(run);
        if (found != candidateIndex.cend()) {
            ++candidates[*found].second;
            return;
        }
        candidateIndex.insert(run, candidates.size());
        candidates.append({run, 1});
    };
    LineScanner scanner(line);
    scanner.setSkip(isWhiteSpaceOrLineEnd);
    QString run;
    if (scanner.scanRun(false, &run))
        openingBracket = run;
    scanner.setSkip(isSpace);
    QString lastRun;
    bool haveLastRun = false;
    while (!scanner.atEnd()) {
        if (scanner.scanRun(true, nullptr)) {
            haveLastRun = false;
        } else if (scanner.scanRun(false, &run)) {
            count(run);
            lastRun = run;
            haveLastRun = true;
        } else {
            break;
        }
    }
    if (openingBracket.isEmpty()) {
        openingBracket = closingBracket = QStringLiteral("\"");
    } else if (haveLastRun) {
        closingBracket = lastRun;
    } else {
        openingBracket = closingBracket = QStringLiteral("\"");
    }

    // Delimiter: the most frequent candidate, the earliest on a tie; a
    // standard delimiter as frequent as the winner is preferred.
    QString winner;
    int winning = 0;
    for (const auto& candidate : std::as_const(candidates)) {
        if (candidate.second > winning) {
            winner = candidate.first;
            winning = candidate.second;
        }
    }
    const QStringList standard = {QStringLiteral("\t"), QStringLiteral(","), closingBracket + u',' + openingBracket,
                                  closingBracket + u'\t' + openingBracket};
    if (winning > 0 && !standard.contains(winner)) {
        for (const auto& candidate : std::as_const(candidates)) {
            if (candidate.second == winning && standard.contains(candidate.first))
                winner = candidate.first;
        }
    }
    if (!closingBracket.isEmpty() && winner.startsWith(closingBracket)) {
        winner.remove(0, closingBracket.size());
        if (!openingBracket.isEmpty() && winner.endsWith(openingBracket))
            winner.chop(openingBracket.size());
    }
    setStringDelimiter(winner);

    DelimiterCount columns(fieldDelimiter());
    columns.add(line);
    numberOfColumns = columns.columns();
}

void DelimiterCount::add(QStringView piece)
{
    if (delimiter_.isEmpty())
        return;
    QString text = tail_;
    text.append(piece);
    qsizetype from = 0;
    for (;;) {
        const qsizetype found = text.indexOf(delimiter_, from);
        if (found < 0)
            break;
        ++count_;
        from = found + delimiter_.size();
    }
    // What could still begin an occurrence that the next piece ends.
    tail_ = text.mid(qMax(from, text.size() - (delimiter_.size() - 1)));
}

int DelimiterCount::columns() const
{
    return int(qMin<qint64>(count_ + 1, DelimitedTextLayout::maximumColumns));
}

void DelimitedTextLayout::noteEscapingEvidence(const QString& piece, EscapingEvidence& evidence) const
{
    if (closingBracket.isEmpty() || evidence.backslash)
        return;
    const QString text = evidence.tail + piece;
    if (text.contains(u'\\' + closingBracket))
        evidence.backslash = true;
    if (!evidence.doubled && text.contains(closingBracket + closingBracket))
        evidence.doubled = true;
    // Enough of the end for a match that spans two pieces.
    evidence.tail = text.right(2 * closingBracket.size());
}

void DelimitedTextLayout::setEscaping(const EscapingEvidence& evidence)
{
    literalEscaping = evidence.backslash ? Backslash : evidence.doubled ? Doubled : NoEscaping;
}

DelimitedTextLayout::SkipKind DelimitedTextLayout::skipKind() const
{
    const QString delimiter = fieldDelimiter();
    if (delimiter.isEmpty() || !std::all_of(delimiter.cbegin(), delimiter.cend(), isWhiteSpace))
        return SkipKind::WhiteSpace;
    const bool tab = delimiter.contains(u'\t');
    const bool space = delimiter.contains(u' ');
    if (tab && space)
        return SkipKind::None;  // approximately: the rest of the space separators are rare
    return tab ? SkipKind::WhiteSpaceButTab : space ? SkipKind::WhiteSpaceButSpace : SkipKind::WhiteSpace;
}
