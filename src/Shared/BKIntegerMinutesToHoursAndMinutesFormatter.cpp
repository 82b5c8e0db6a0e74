/*
 * Converts between a count of minutes and a phrase of hours and minutes. Formatting divides by 60
 * and picks singular or plural words. Parsing moves one position through the text: helpers skip
 * filler, read a number or recognise an hour word, each leaving the position where the next must
 * start, so their order matters. The same word functions serve both directions, so the hour words
 * shown are also the ones recognised. The only state is the abbreviation choice, which affects
 * formatting alone.
 */
#include "BKIntegerMinutesToHoursAndMinutesFormatter.h"

#include "LocalizedStrings.h"
#include "VariantValues.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

QString invalidDuration()
{
    return QULocalizedString("Please enter a valid duration.");
}

// Accepts the decimal digits of every script, not just 0 to 9; digitValue() then supplies the
// number.
bool isDecimalDigit(QChar c)
{
    return c.category() == QChar::Number_DecimalDigit;
}

// A number of decimal digits with an optional fraction ("1.5", or with the
// locale's decimal separator "1,5"), read from `position` on; nullopt
// without a digit there. `position` ends after what was read.
std::optional<double> scanNumber(const QString& text, qsizetype& position)
{
    const qsizetype n = text.size();
    qsizetype i = position;
    double value = 0;
    bool digits = false;
    while (i < n && isDecimalDigit(text.at(i))) {
        value = value * 10 + text.at(i).digitValue();
        digits = true;
        ++i;
    }
    if (!digits)
        return std::nullopt;
    const QString localeSeparator = QLocale().decimalPoint();
    // The separator counts only when a digit follows, so in "45." the full stop stays unread. For
    // "1.5" the value goes from 1 to 1 + 0.1 * 5.
    if (i + 1 < n && (text.at(i) == u'.' || QString(text.at(i)) == localeSeparator) && isDecimalDigit(text.at(i + 1))) {
        ++i;
        double scale = 0.1;
        while (i < n && isDecimalDigit(text.at(i))) {
            value += scale * text.at(i).digitValue();
            scale /= 10;
            ++i;
        }
    }
    position = i;
    return value;
}

void skipWhiteSpace(const QString& text, qsizetype& position)
{
    while (position < text.size() && text.at(position).isSpace())
        ++position;
}

void skipToDigit(const QString& text, qsizetype& position)
{
    while (position < text.size() && !isDecimalDigit(text.at(position)))
        ++position;
}

// Whether one of the hour words stands at `position` (the longest that
// fits, so "hours" is taken whole); `position` ends after it.
bool scanHourWord(const QString& text, qsizetype& position)
{
    QStringList words;
    for (bool abbreviated : {false, true}) {
        for (bool plural : {false, true})
            words.append(BKIntegerMinutesToHoursAndMinutesFormatter::hourWord(abbreviated, plural));
    }
    // Longest first, because "hour" would also match the start of "hours" and leave the "s"
    // behind.
    std::sort(words.begin(), words.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& word : words) {
        // An empty translation is passed over, since it would match at any position and turn every
        // number into hours.
        if (!word.isEmpty() && QStringView(text).mid(position).startsWith(word, Qt::CaseInsensitive)) {
            position += word.size();
            return true;
        }
    }
    return false;
}

}  // namespace

BKIntegerMinutesToHoursAndMinutesFormatter::BKIntegerMinutesToHoursAndMinutesFormatter(bool usingAbbreviations)
    : abbreviateWords_(usingAbbreviations)
{
}

QString BKIntegerMinutesToHoursAndMinutesFormatter::hourWord(bool abbreviated, bool plural)
{
    if (abbreviated)
        return QULocalizedString("hr");
    return plural ? QULocalizedString("hours") : QULocalizedString("hour");
}

QString BKIntegerMinutesToHoursAndMinutesFormatter::minuteWord(bool abbreviated, bool plural)
{
    if (abbreviated)
        return QULocalizedString("min");
    return plural ? QULocalizedString("minutes") : QULocalizedString("minute");
}

std::optional<QString> BKIntegerMinutesToHoursAndMinutesFormatter::stringForObjectValue(const QVariant& value) const
{
    if (!VariantValues::isNumber(value))
        return std::nullopt;
    // The number's integer part: 90.7 minutes are 90.
    qint64 minutes = 0;
    // Floating-point values are truncated and clamped before the cast, because converting a double
    // outside the range of qint64 is undefined. NaN fails the `whole > 0` test and counts as 0
    // minutes.
    if (value.metaType().id() == QMetaType::Double || value.metaType().id() == QMetaType::Float) {
        const double whole = std::trunc(value.toDouble());
        if (whole > 0)
            minutes = whole < 9.0e18 ? qint64(whole) : std::numeric_limits<qint64>::max();
    } else {
        minutes = value.toLongLong();
    }
    QString text;
    if (minutes <= 0)
        return text;
    // 135 minutes give 2 and 15, hence "2 hours 15 minutes"; 60 give 1 and 0, hence "1 hour " with
    // no minutes part.
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    if (hours > 0)
        text += QStringLiteral("%1 %2 ").arg(hours).arg(hourWord(abbreviateWords_, hours != 1));
    if (rest >= 1)
        text += QStringLiteral("%1 %2").arg(rest).arg(minuteWord(abbreviateWords_, rest != 1));
    return text;
}

std::optional<QString>
BKIntegerMinutesToHoursAndMinutesFormatter::editingStringForObjectValue(const QVariant& value) const
{
    return stringForObjectValue(value);
}

BKFormatterResult BKIntegerMinutesToHoursAndMinutesFormatter::getObjectValue(const QString& string) const
{
    if (string.trimmed().isEmpty())
        return BKFormatterResult{QVariant(), true, {}};
    const BKFormatterResult invalid{QVariant(), false, invalidDuration()};

    qsizetype position = 0;
    // Leading words are skipped here, so "about 45 minutes" starts reading at the 4.
    skipToDigit(string, position);
    const std::optional<double> first = scanNumber(string, position);
    if (!first)
        return invalid;

    // The second number is minutes only after an hour word ("1 hour 30") or
    // a colon ("1:30"); anything else after the first number ("45 minutes
    // 30 seconds") is not part of the duration.
    skipWhiteSpace(string, position);
    bool hours = scanHourWord(string, position);
    std::optional<double> second;
    if (hours) {
        // Any text between the hour word and the next digit is passed over, such as "and" in "1
        // hour and 30". After a colon only white space may come before the minutes.
        skipToDigit(string, position);
        second = scanNumber(string, position);
    } else if (position < string.size() && string.at(position) == u':') {
        hours = true;
        ++position;
        skipWhiteSpace(string, position);
        second = scanNumber(string, position);
    }

    // "1.5 hours" gives 1.5 * 60 = 90 and "1:30" gives 60 + 30 = 90. A missing second number adds
    // 0, and rounding comes last, on the sum.
    const double minutes = std::round((hours ? *first * 60 : *first) + second.value_or(0));
    // The check must precede the cast to int. A very long run of digits may reach infinity, which
    // is refused here too, and the negated form would also refuse NaN.
    if (!(minutes <= double(std::numeric_limits<int>::max())))
        return invalid;
    return BKFormatterResult{QVariant(int(minutes)), true, {}};
}
