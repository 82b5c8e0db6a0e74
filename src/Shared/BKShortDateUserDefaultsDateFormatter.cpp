/*
 * Turns typed text into a day and a day into text, with format strings taken from a QLocale.
 * Reading goes from getObjectValue to dateInStyles, which hands the style formats to dateInFormat;
 * when none fits, naturalLanguageDate splits the text into numbers and words and assigns them
 * itself. Both routes use expandTwoDigitYear, so a short year means the same whichever one reads
 * it. Medium is derived from long and long from full, so a change to fullDateFormat or
 * withoutWeekday affects display and reading alike.
 */
#include "BKShortDateUserDefaultsDateFormatter.h"

#include "LocalizedStrings.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Two-digit years land in the hundred years around today: up to 80 years
// back and fewer than 20 ahead.
int expandTwoDigitYear(int twoDigits)
{
    // With 2025 as the current year the window is 1945 to 2044: 44 stays 2044, while 45 gives 2045
    // and becomes 1945. The second branch matters late in a century: in 2090, 05 first gives 2005,
    // which is below 2010, and becomes 2105.
    const int current = QDate::currentDate().year();
    int year = current - current % 100 + twoDigits;
    if (year >= current + 20)
        year -= 100;
    else if (year < current - 80)
        year += 100;
    return year;
}

bool hasTwoDigitYearOnly(const QString& format)
{
    // The look-arounds demand exactly two y's, so "yyyy" is not taken for a short year.
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)yy(?!y)"));
    return twoDigitYear.match(format).hasMatch();
}

bool hasLongNumber(const QString& text)
{
    // Three digits in a row cannot be a day, a month or a short year, so dateInFormat takes them
    // as a sign that the year was typed in full.
    static const QRegularExpression longNumber(QStringLiteral("\\d{3,}"));
    return longNumber.match(text).hasMatch();
}

QString withoutWeekday(QString format)
{
    // Drop "dddd" / "ddd" and the separators that tie it to the rest.
    static const QRegularExpression leading(QStringLiteral("^d{3,4}[,.]?\\s*"));
    static const QRegularExpression trailing(QStringLiteral("[\\s,]*d{3,4}$"));
    static const QRegularExpression inner(QStringLiteral("(?<!d)d{3,4}(?!d)[,.]?\\s*"));
    // "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy"; the day number, d or dd, is too short to match.
    // Trailing has to run before inner, which would also find a weekday at the end but leave the
    // comma in front of it.
    format.remove(leading);
    format.remove(trailing);
    format.remove(inner);
    return format.trimmed();
}

// Makes "Jan.", "JAN" and "jan" compare equal. A word made of dots alone becomes empty, which
// monthNamed refuses before comparing.
QString normalizedWord(const QString& word)
{
    QString result = word.toCaseFolded();
    while (result.endsWith(QLatin1Char('.')))
        result.chop(1);
    return result;
}

QDateTime startOfDay(const QDate& date)
{
    // Qt is asked for the first moment of the day because 00:00 does not exist where the clocks go
    // forward at midnight.
    return date.startOfDay(Qt::LocalTime);
}

}  // namespace

BKShortDateUserDefaultsDateFormatter::BKShortDateUserDefaultsDateFormatter(const QLocale& locale) : locale_(locale) { }

QString BKShortDateUserDefaultsDateFormatter::shortDateFormat() const
{
    return locale_.dateFormat(QLocale::ShortFormat);
}

QString BKShortDateUserDefaultsDateFormatter::mediumDateFormat() const
{
    QString format = longDateFormat();
    // A long format without a spelled-out month passes unchanged; medium and long are then the
    // same.
    format.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    return format;
}

QString BKShortDateUserDefaultsDateFormatter::longDateFormat() const
{
    return withoutWeekday(fullDateFormat());
}

QString BKShortDateUserDefaultsDateFormatter::fullDateFormat() const
{
    return locale_.dateFormat(QLocale::LongFormat);
}

std::optional<QString> BKShortDateUserDefaultsDateFormatter::stringForObjectValue(const QVariant& value) const
{
    // The stored type decides, so a string that QVariant could convert to a date still yields no
    // text. A QDateTime is moved to local time before its date is taken, since one instant can
    // fall on different days in different zones.
    QDate date;
    if (value.metaType().id() == QMetaType::QDate)
        date = value.toDate();
    else if (value.metaType().id() == QMetaType::QDateTime)
        date = value.toDateTime().toLocalTime().date();
    if (!date.isValid())
        return std::nullopt;
    return locale_.toString(date, mediumDateFormat());
}

std::optional<QString> BKShortDateUserDefaultsDateFormatter::editingStringForObjectValue(const QVariant& value) const
{
    return stringForObjectValue(value);
}

BKFormatterResult BKShortDateUserDefaultsDateFormatter::getObjectValue(const QString& string) const
{
    const QString text = string.trimmed();
    if (text.isEmpty())
        return BKFormatterResult{QVariant(), true, {}};
    // The styles come first because they fix the place of each field; the free reading has to
    // guess it from the number of digits and the order.
    std::optional<QDate> date = dateInStyles(text);
    if (!date)
        date = naturalLanguageDate(text);
    if (date)
        return BKFormatterResult{QVariant(startOfDay(*date)), true, {}};
    const QString description = LocalizedStrings::stringWithFormat(
        LocalizedStrings::localizedString(QStringLiteral("\"%@\" is not a date.")), {text});
    return BKFormatterResult{QVariant(), false, description};
}

bool BKShortDateUserDefaultsDateFormatter::isPartialStringValid(const QString& partialString) const
{
    Q_UNUSED(partialString);
    return true;
}

std::optional<QDate> BKShortDateUserDefaultsDateFormatter::dateInStyles(const QString& text) const
{
    // The formats are built anew on each call, so a locale set with setLocale applies to the next
    // text read.
    for (const QString& format : {shortDateFormat(), mediumDateFormat(), longDateFormat(), fullDateFormat()}) {
        if (auto date = dateInFormat(text, format))
            return date;
    }
    return std::nullopt;
}

std::optional<QDate> BKShortDateUserDefaultsDateFormatter::dateInFormat(const QString& text,
                                                                        const QString& format) const
{
    // Forgiving about the month's spelling: "Jan" where the style says
    // "January", and the other way round.
    QStringList formats{format};
    // "MMMM" must be tested first: "MMM" is also found inside it, and replacing it there would
    // give five M's.
    if (format.contains(QLatin1String("MMMM")))
        formats.append(QString(format).replace(QLatin1String("MMMM"), QLatin1String("MMM")));
    else if (format.contains(QLatin1String("MMM")))
        formats.append(QString(format).replace(QLatin1String("MMM"), QLatin1String("MMMM")));

    for (const QString& candidate : std::as_const(formats)) {
        // A format with a four-digit year needs no century correction, so the text is read as it
        // stands.
        if (!hasTwoDigitYearOnly(candidate)) {
            const QDate date = locale_.toDate(text, candidate);
            if (date.isValid())
                return date;
            continue;
        }
        // Qt reads two-digit years as 19xx; take the nearest century
        // instead, and accept a full year typed into a short style.
        if (hasLongNumber(text)) {
            static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)yy(?!y)"));
            // "1/5/2009" against "M/d/yy" is read with "M/d/yyyy".
            const QDate date = locale_.toDate(text, QString(candidate).replace(twoDigitYear, QStringLiteral("yyyy")));
            if (date.isValid())
                return date;
        } else {
            const QDate date = locale_.toDate(text, candidate);
            if (date.isValid()) {
                // "1/5/09" comes back from Qt as 1909; the 09 is kept and expanded again, to 2009
                // when today is in 2025. The result is checked once more because 29 February need
                // not exist in the new year.
                const QDate moved(expandTwoDigitYear(date.year() % 100), date.month(), date.day());
                if (moved.isValid())
                    return moved;
            }
        }
    }
    return std::nullopt;
}

std::optional<int> BKShortDateUserDefaultsDateFormatter::monthNamed(const QString& word) const
{
    const QString wanted = normalizedWord(word);
    if (wanted.isEmpty())
        return std::nullopt;
    const QLocale c = QLocale::c();
    // The user's locale goes before English, so its own names win, and English names are
    // understood in every locale. The standalone forms are compared too, because some languages
    // inflect a month's name inside a date.
    for (const QLocale* locale : {&locale_, &c}) {
        for (int month = 1; month <= 12; ++month) {
            for (const QString& name :
                 {locale->monthName(month, QLocale::LongFormat), locale->monthName(month, QLocale::ShortFormat),
                  locale->standaloneMonthName(month, QLocale::LongFormat),
                  locale->standaloneMonthName(month, QLocale::ShortFormat)}) {
                if (normalizedWord(name) == wanted)
                    return month;
            }
        }
    }
    // Other abbreviations of at least three letters ("Sept").
    if (wanted.size() >= 3) {
        // "Sept" is found as the start of "september". This runs after the exact names have
        // failed, and if several months start alike the earliest in the year is taken. The
        // three-letter minimum keeps "ma" from settling on March.
        for (int month = 1; month <= 12; ++month) {
            if (normalizedWord(c.monthName(month)).startsWith(wanted)
                || normalizedWord(locale_.monthName(month)).startsWith(wanted))
                return month;
        }
    }
    return std::nullopt;
}

// Works in two passes: the first collects the numbers in typed order, the month and any relative
// day, the second decides from their count and shape which number is the day and which the year.
// An unknown word rejects the whole text instead of being skipped.
std::optional<QDate> BKShortDateUserDefaultsDateFormatter::naturalLanguageDate(const QString& text) const
{
    struct Number {
        int value;
        // The length as typed, since 09 and 0009 have the same value but yearOf expands just the
        // first.
        qsizetype digits;
    };
    QList<Number> numbers;
    std::optional<int> month;
    std::optional<int> relativeDays;

    static const QRegularExpression tokens(QStringLiteral("\\d+|\\p{L}+"));
    static const QStringList ordinalSuffixes{QStringLiteral("st"), QStringLiteral("nd"), QStringLiteral("rd"),
                                             QStringLiteral("th")};
    static const QStringList fillers{QStringLiteral("of"), QStringLiteral("the")};
    // Where the last number ended, or -1 once a word has followed it. An ordinal suffix must touch
    // its number: "5th" passes, while in "5 th" the suffix is looked up like any other word.
    qsizetype previousNumberEnd = -1;
    auto it = tokens.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString token = match.captured();
        if (token.at(0).isDigit()) {
            // No field has more than four digits, and the limit also keeps toInt within range.
            if (token.size() > 4)
                return std::nullopt;
            numbers.append(Number{token.toInt(), token.size()});
            previousNumberEnd = match.capturedEnd();
            continue;
        }
        const QString word = token.toCaseFolded();
        const bool followsNumber = match.capturedStart() == previousNumberEnd;
        previousNumberEnd = -1;
        if (followsNumber && ordinalSuffixes.contains(word))
            continue;
        if (fillers.contains(word))
            continue;
        // These three words are matched in English whatever the locale.
        if (word == QLatin1String("today"))
            relativeDays = 0;
        else if (word == QLatin1String("yesterday"))
            relativeDays = -1;
        else if (word == QLatin1String("tomorrow"))
            relativeDays = 1;
        else if (auto named = monthNamed(token); named && !month)
            month = named;
        else {
            // Reached by words that name no month and by a second month name. A weekday in the
            // locale's language or in English is accepted and dropped; it is not compared with the
            // resulting date.
            bool weekday = false;
            for (int day = 1; day <= 7 && !weekday; ++day) {
                for (const QLocale& locale : {locale_, QLocale::c()}) {
                    if (normalizedWord(locale.dayName(day, QLocale::LongFormat)) == word
                        || normalizedWord(locale.dayName(day, QLocale::ShortFormat)) == word)
                        weekday = true;
                }
            }
            if (!weekday)
                return std::nullopt;
        }
    }

    if (relativeDays) {
        // A relative day must not be mixed with other fields, so "tomorrow 5" is refused.
        if (!numbers.isEmpty() || month)
            return std::nullopt;
        return QDate::currentDate().addDays(*relativeDays);
    }

    const auto yearOf = [](const Number& number) {
        return number.digits <= 2 ? expandTwoDigitYear(number.value) : number.value;
    };
    // Tells numbers that look like a year: 99 by its value, 2009 by its length. One such as 09
    // could be either and is settled by its position.
    const auto isYearLike = [](const Number& number) { return number.digits >= 3 || number.value > 31; };
    int year = QDate::currentDate().year();
    int day = 0;
    int monthNumber = 0;

    if (month) {
        monthNumber = *month;
        // "January 5" takes the current year. "January 2009" has no day and ends in the refusal
        // below.
        if (numbers.size() == 1 && !isYearLike(numbers[0])) {
            day = numbers[0].value;
        } else if (numbers.size() == 2) {
            // The day comes first unless the first number alone looks like a year: "5 January 09"
            // and "2009 January 5" both give day 5. "45 January 50" keeps 45 as the day and fails
            // the final QDate check.
            const bool firstIsYear = isYearLike(numbers[0]) && !isYearLike(numbers[1]);
            day = numbers[firstIsYear ? 1 : 0].value;
            year = yearOf(numbers[firstIsYear ? 0 : 1]);
        } else {
            return std::nullopt;
        }
    } else if (numbers.size() == 3 && numbers[0].digits >= 3) {
        year = numbers[0].value;  // ISO order: year, month, day
        monthNumber = numbers[1].value;
        day = numbers[2].value;
    } else if (numbers.size() == 2 || numbers.size() == 3) {
        // Numbers only: the order of the locale's short style.
        const QString format = shortDateFormat();
        // Sorting the fields by their position in the format gives their order. "M/d/yy" has M at
        // 0, d at 2 and y at 4, so "1/5/09" is month 1, day 5, year 09. With two numbers the year
        // is left out and stays the current one.
        QList<std::pair<qsizetype, QChar>> order;
        for (QChar field : {QLatin1Char('d'), QLatin1Char('M'), QLatin1Char('y')}) {
            const qsizetype at = format.indexOf(field);
            if (at >= 0 && (field != QLatin1Char('y') || numbers.size() == 3))
                order.append({at, field});
        }
        std::sort(order.begin(), order.end());
        // A short format that lacks one of the fields cannot say which number is which.
        if (order.size() != numbers.size())
            return std::nullopt;
        for (qsizetype i = 0; i < numbers.size(); ++i) {
            const QChar field = order[i].second;
            if (field == QLatin1Char('d'))
                day = numbers[i].value;
            else if (field == QLatin1Char('M'))
                monthNumber = numbers[i].value;
            else
                year = yearOf(numbers[i]);
        }
    } else {
        return std::nullopt;
    }
    // Impossible combinations such as 31 April or month 13 end here; the fields are not swapped to
    // make them fit.
    const QDate date(year, monthNumber, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}
