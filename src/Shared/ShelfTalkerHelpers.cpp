/*
 * Splits strings into grapheme clusters and builds the shortening and comparing of labels on that
 * list. characters() finds the clusters with Qt's boundary finder; the other public functions
 * count, cut and join its elements, so no cut falls inside a cluster.
 */
#include "ShelfTalkerHelpers.h"

#include <QTextBoundaryFinder>

namespace ShelfTalkerHelpers {

namespace {

// Judges a cluster by its first code point. An empty string yields 0, which is neither punctuation
// nor space.
bool isBreakingCharacter(const QString& character)
{
    const char32_t point = character.toUcs4().value(0);
    return QChar::isPunct(point) || QChar::isSpace(point);
}

// One character as comparisons see it: compatibility forms (full width)
// made plain, accents removed, case folded.
QString folded(const QString& character)
{
    // Decomposing turns "É" into "E" and a combining mark that the loop can drop; a precomposed
    // letter would keep its accent.
    const QString decomposed = character.normalized(QString::NormalizationForm_KD);
    QString kept;
    for (const char32_t point : decomposed.toUcs4()) {
        const auto category = QChar::category(point);
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_Enclosing
            && category != QChar::Mark_SpacingCombining)
            kept.append(QString::fromUcs4(&point, 1));
    }
    return kept.toCaseFolded();
}

}  // namespace

QStringList characters(const QString& receiver)
{
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, receiver);
    qsizetype start = 0;
    while (finder.toNextBoundary() >= 0) {
        const qsizetype end = finder.position();
        if (end > start)
            result.append(receiver.mid(start, end - start));
        start = end;
    }
    return result;
}

QString leftCharacters(const QString& receiver, qsizetype count)
{
    if (count <= 0)
        return {};
    const QStringList all = characters(receiver);
    return count >= all.size() ? receiver : all.mid(0, count).join(QString());
}

qsizetype commonPrefixLength(const QString& a, const QString& b)
{
    const QStringList left = characters(a);
    const QStringList right = characters(b);
    const qsizetype n = std::min(left.size(), right.size());
    qsizetype shared = 0;
    while (shared < n && folded(left.at(shared)) == folded(right.at(shared)))
        ++shared;
    return shared;
}

QString stringByTruncatingToTwoCharactersWithNoPunctuation(const QString& receiver)
{
    const QStringList firstTwo = characters(receiver).mid(0, 2);
    qsizetype kept = firstTwo.size();
    for (qsizetype i = 0; i < firstTwo.size(); ++i) {
        if (isBreakingCharacter(firstTwo.at(i))) {
            // Cuts before the breaking character but keeps at least one: "B-2" breaks at 1 and
            // gives "B", while "(x" breaks at 0, which is raised to 1, and gives "(".
            kept = std::max<qsizetype>(i, 1);
            break;
        }
    }
    return firstTwo.mid(0, kept).join(QString());
}

}  // namespace ShelfTalkerHelpers
