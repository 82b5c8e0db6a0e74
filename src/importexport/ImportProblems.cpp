/*
 * Counts all problems but keeps text for the first ones only, so a badly damaged file cannot grow
 * the report without end.
 */
#include "ImportProblems.h"

#include <QStringList>

void ImportProblems::add(qint64 line, const QString& description)
{
    ++count_;
    if (listed_.size() < listedCount)
        listed_.append(Problem{line, description});
}

void ImportProblems::clear()
{
    listed_.clear();
    count_ = 0;
}

QString ImportProblems::report() const
{
    QStringList lines;
    for (const Problem& problem : listed_)
        lines.append(QStringLiteral("Line %1: %2").arg(problem.line).arg(problem.description));
    // With 103 problems, 100 are listed and the last line reads "And 3 more problems."
    if (count_ > listed_.size())
        lines.append(count_ - listed_.size() == 1
                         ? QStringLiteral("And 1 more problem.")
                         : QStringLiteral("And %1 more problems.").arg(count_ - listed_.size()));
    return lines.join(u'\n');
}
