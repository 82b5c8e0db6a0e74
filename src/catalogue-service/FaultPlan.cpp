/*
 * Turns the text of a fault plan into rules and hands them out one request at a time. setPlan runs
 * parseRule on each rule line and only then puts the finished list in place, so a plan is replaced
 * whole or not at all. take walks the list in order and uses up counted rules as it goes. The list
 * is shared between threads: whatever touches it holds mutex_, while parsing works on locals and
 * needs no lock.
 */
#include "FaultPlan.h"

#include <QStringList>

namespace catalogue {

std::optional<FaultPlan::Rule> FaultPlan::parseRule(const QString& line, QString* error)
{
    const QStringList words = line.simplified().split(u' ', Qt::SkipEmptyParts);
    auto fail = [&](const QString& why) -> std::optional<Rule> {
        if (error)
            *error = QStringLiteral("\"%1\": %2").arg(line.trimmed(), why);
        return std::nullopt;
    };
    if (words.isEmpty())
        return fail(QStringLiteral("no fault named"));
    static const QList<QPair<QString, Kind>> kinds = {
        {QStringLiteral("503"), Kind::Busy},
        {QStringLiteral("delay"), Kind::Delay},
        {QStringLiteral("drop"), Kind::Drop},
        {QStringLiteral("empty"), Kind::Empty},
        {QStringLiteral("malformed"), Kind::Malformed},
        {QStringLiteral("error"), Kind::Error},
        {QStringLiteral("gzip"), Kind::Gzip},
        {QStringLiteral("gzip-encoded"), Kind::GzipEncoded},
        {QStringLiteral("chunked"), Kind::Chunked},
        {QStringLiteral("chunked-truncated"), Kind::ChunkedTruncated},
    };
    Rule rule;
    bool known = false;
    for (const auto& [name, kind] : kinds) {
        if (words[0].compare(name, Qt::CaseInsensitive) == 0) {
            rule.kind = kind;
            known = true;
        }
    }
    if (!known)
        return fail(QStringLiteral("unknown fault"));
    qsizetype next = 1;
    if (rule.kind == Kind::Delay) {
        bool ok = false;
        // With no number after "delay", ok stays false, so a bare "delay" is refused instead of
        // meaning no wait.
        rule.milliseconds = next < words.size() ? words[next].toInt(&ok) : 0;
        if (!ok || rule.milliseconds < 0 || rule.milliseconds > 600000)
            return fail(QStringLiteral("delay needs milliseconds from 0 to 600000"));
        ++next;
    }
    // The options may come in either order, and a repeated one overrides the earlier: "x2 x5"
    // leaves a count of 5. Unlike the fault name they are matched by case, so "X2" is refused.
    for (; next < words.size(); ++next) {
        const QString& word = words[next];
        bool ok = false;
        if (word.startsWith(u'x')) {
            rule.remaining = word.mid(1).toInt(&ok);
            if (!ok || rule.remaining < 1)
                return fail(QStringLiteral("a count is x followed by a positive number"));
        } else if (word.startsWith(QLatin1String("page="))) {
            rule.page = word.mid(5).toInt(&ok);
            if (!ok || rule.page < 1)
                return fail(QStringLiteral("a page is page= followed by a positive number"));
        } else {
            return fail(QStringLiteral("unexpected \"%1\"").arg(word));
        }
    }
    return rule;
}

bool FaultPlan::setPlan(const QString& text, QString* error)
{
    QList<Rule> rules;
    for (const QString& line : text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        const std::optional<Rule> rule = parseRule(trimmed, error);
        if (!rule)
            return false;
        rules.append(*rule);
    }
    std::lock_guard lock(mutex_);
    rules_ = rules;
    return true;
}

void FaultPlan::clear()
{
    std::lock_guard lock(mutex_);
    rules_.clear();
}

bool FaultPlan::isEmpty() const
{
    std::lock_guard lock(mutex_);
    return rules_.isEmpty();
}

std::optional<FaultPlan::Rule> FaultPlan::take(int page)
{
    std::lock_guard lock(mutex_);
    for (qsizetype i = 0; i < rules_.size(); ++i) {
        Rule& rule = rules_[i];
        if (rule.page != 0 && rule.page != page)
            continue;
        // Copied before the count changes, because removeAt destroys the rule the reference points
        // at.
        const Rule chosen = rule;
        // A count of -1 fails the first test and is never lowered, so the rule stays. With x2 the
        // first match leaves 1 and the second reaches 0, which removes the rule.
        if (rule.remaining > 0 && --rule.remaining == 0)
            rules_.removeAt(i);
        return chosen;
    }
    return std::nullopt;
}

}  // namespace catalogue
