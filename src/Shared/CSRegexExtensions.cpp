/*
 * Each matching call builds a temporary CSRegex, runs it on the receiver and discards it, so an
 * invalid pattern throws from the call itself.
 */
#include "CSRegexExtensions.h"

#include "CSRegex.h"

namespace CSRegexExtensions {

QString escapedPattern(const QString& receiver)
{
    static const QString special = QStringLiteral("^.[$()|*+?{\\");
    QString escaped;
    // Room for the worst case, a backslash before each character.
    escaped.reserve(receiver.size() * 2);
    for (const QChar c : receiver) {
        if (special.contains(c))
            escaped.append(u'\\');
        escaped.append(c);
    }
    return escaped;
}

bool matchedByPattern(const QString& receiver, const QString& pattern, int options)
{
    // Group positions are switched off because only yes or no is returned.
    return CSRegex(pattern, options | CSRegex::NoGroupPositions).matchesString(receiver);
}

std::optional<QString> substringMatchedByPattern(const QString& receiver, const QString& pattern, int options)
{
    return CSRegex(pattern, options).matchedSubstringOfString(receiver);
}

std::optional<QStringList> substringsCapturedByPattern(const QString& receiver, const QString& pattern, int options)
{
    return CSRegex(pattern, options).capturedSubstringsOfString(receiver);
}

}  // namespace CSRegexExtensions
