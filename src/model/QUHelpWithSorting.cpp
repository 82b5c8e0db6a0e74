/*
 * Turns titles, call numbers and colours into text or numbers that an ordinary comparison puts in
 * the wanted order. Moving an article takes the first word of a title, finds a language through
 * the map of language names or the store's country, and looks the word up in that language's set
 * of articles. The article table never changes once built. The map depends on the locale, so both
 * sit behind one mutex, and setLocale() drops the map for the next use to build again.
 */
#include "QUHelpWithSorting.h"

#include "CatalogueStores.h"
#include "ValueComparison.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>

#include <unicode/uloc.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>

namespace QUHelpWithSorting {

namespace {

struct ArticleTable {
    QHash<QString, QSet<QString>> articlesByLanguage;
    // The longest article of any language, 4 characters with the present table ("Eine"); a longer
    // first word is turned away without a lookup.
    qsizetype longestArticle = 0;
};

const ArticleTable& articleTable()
{
    static const ArticleTable table = [] {
        ArticleTable result;
        const auto add = [&result](const char* language, std::initializer_list<const char*> articles) {
            QSet<QString>& set = result.articlesByLanguage[QString::fromLatin1(language)];
            for (const char* article : articles) {
                const QString text = QString::fromLatin1(article);
                set.insert(text);
                result.longestArticle = std::max(result.longestArticle, text.size());
            }
        };
        add("cn", {"Ge"});
        add("de", {"Der", "Die", "Das", "Ein", "Eine"});
        add("en", {"A", "An", "The"});
        add("es", {"El", "La", "Las", "Los"});
        add("fr", {"Des", "L", "La", "Le", "Les", "Une", "Un"});
        add("it", {"Un", "Uno", "Una", "Il", "Lo", "La", "I", "Gli", "Le"});
        add("nl", {"Een", "Het", "De"});
        add("nb", {"En", "Ei", "Et", "Den", "De"});
        add("pt", {"A", "As", "O", "Os", "Um", "Uma", "Umas", "Uns"});
        add("sv", {"En", "Ett", "Den", "Det"});
        return result;
    }();
    return table;
}

struct LanguageNames {
    QHash<QString, QString> codeByName;
    qsizetype shortest = std::numeric_limits<qint32>::max();
    qsizetype longest = 0;
};

std::shared_ptr<const LanguageNames> buildLanguageNames(const QLocale& current)
{
    auto names = std::make_shared<LanguageNames>();
    QStringList displayLocales;
    for (const QString& country : CatalogueStores::availableAmazonISOCountryCodes()) {
        const QString language = CatalogueStores::amazonLanguageInCountryCode(country);
        if (!language.isEmpty())
            displayLocales.append(language + QLatin1Char('_') + country.toUpper());
    }
    displayLocales.append(current.name());
    const QStringList codes = articleTable().articlesByLanguage.keys();
    for (const QString& code : codes) {
        // Each code is named in the language of each store, in the current locale and in its own
        // language, so that "german", "allemand" and "deutsch" can all lead to de.
        QStringList localesForCode = displayLocales;
        localesForCode.append(code);
        for (const QString& displayLocale : localesForCode) {
            const QString name = displayLanguage(code, displayLocale).toLower();
            if (name.isEmpty())
                continue;
            names->codeByName.insert(name, code);
            names->shortest = std::min(names->shortest, name.size());
            names->longest = std::max(names->longest, name.size());
        }
    }
    return names;
}

// The mutex guards both other fields. It is not recursive, so code that runs while the map is
// built must not call locale() or languageNames().
struct LocaleState {
    QMutex mutex;
    std::optional<QLocale> locale;
    std::shared_ptr<const LanguageNames> names;
};

LocaleState& localeState()
{
    static LocaleState state;
    return state;
}

// Hands out shared ownership, so a caller can go on reading its map after setLocale() has dropped
// it from the state.
std::shared_ptr<const LanguageNames> languageNames()
{
    LocaleState& state = localeState();
    QMutexLocker lock(&state.mutex);
    if (!state.names)
        state.names = buildLanguageNames(state.locale.value_or(QLocale()));
    return state.names;
}

bool isWordSeparator(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\'')
        || c == QChar(0x2019);
}

// The language the languages text names first, or an empty string.
QString languageFromLanguagesText(const QString& languages)
{
    if (languages.isEmpty())
        return {};
    const std::shared_ptr<const LanguageNames> names = languageNames();
    qsizetype end = 0;
    // The first name ends at the first character that is not a letter: "German", a linefeed and
    // "English" give "German", which is looked up as "german" and finds de.
    while (end < languages.size() && languages.at(end).isLetter())
        ++end;
    QString candidate;
    if (end == languages.size())
        candidate = languages;
    else if (end == 0 || end < names->shortest || end > names->longest)
        return {};
    else
        candidate = languages.left(end);
    return names->codeByName.value(candidate.toLower());
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Reads tokens off an upper-cased call number, skipping white space before
// each, as a text scanner would.
class CallNumberScanner {
public:
    explicit CallNumberScanner(const QString& text) : text_(text) { }

    // Returns the longest run of accepted characters, empty when the next one is not accepted;
    // white space before it is used up either way.
    QString scan(const std::function<bool(QChar)>& accept)
    {
        skipSpace();
        const qsizetype start = position_;
        while (position_ < text_.size() && accept(text_.at(position_)))
            ++position_;
        return text_.mid(start, position_ - start);
    }
    void skipOne(QChar c)
    {
        skipSpace();
        if (position_ < text_.size() && text_.at(position_) == c)
            ++position_;
    }
    QString rest() const { return text_.mid(position_).trimmed(); }

private:
    void skipSpace()
    {
        while (position_ < text_.size() && text_.at(position_).isSpace())
            ++position_;
    }

    const QString text_;
    qsizetype position_ = 0;
};

// Also cuts text longer than the width, so a column keeps its width whatever goes in.
QString padRight(const QString& text, qsizetype width, QChar fill)
{
    return text.leftJustified(width, fill, true);
}

}  // namespace

QString displayLanguage(const QString& languageCode, const QString& displayLocale)
{
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray code = languageCode.toLatin1();
    const QByteArray locale = displayLocale.toLatin1();
    // ICU returns the length the full name needs, which can exceed the buffer. A name that just
    // fills it has no terminating zero, hence the string is built from the length.
    const int32_t length =
        uloc_getDisplayLanguage(code.constData(), locale.constData(), buffer, int32_t(std::size(buffer)), &status);
    if (U_FAILURE(status) || length <= 0 || length > int32_t(std::size(buffer)))
        return {};
    return QString(reinterpret_cast<const QChar*>(buffer), length);
}

int compareNumeric(const QString& a, const QString& b)
{
    return ValueComparison::compareNumeric(a, b);
}

QStringList articlesForLanguage(const QString& languageCode)
{
    QStringList articles = articleTable().articlesByLanguage.value(languageCode).values();
    articles.sort();
    return articles;
}

QString languageCodeForLanguageName(const QString& lowerCasedName)
{
    return languageNames()->codeByName.value(lowerCasedName);
}

void setLocale(const QLocale& locale)
{
    LocaleState& state = localeState();
    QMutexLocker lock(&state.mutex);
    state.locale = locale;
    state.names.reset();
}

QLocale locale()
{
    LocaleState& state = localeState();
    QMutexLocker lock(&state.mutex);
    return state.locale.value_or(QLocale());
}

QString stringByRemovingCommonPrefixedArticlesForLanguages(const QString& receiver, const QString& languages,
                                                           const QString& countryCode)
{
    // The shortest title that can change has three characters: a one-letter article, a separator
    // and one character after it.
    if (receiver.size() < 3)
        return receiver;
    qsizetype separator = -1;
    for (qsizetype i = 0; i < receiver.size(); ++i) {
        if (isWordSeparator(receiver.at(i))) {
            separator = i;
            break;
        }
    }
    if (separator <= 0)
        return receiver;
    const qsizetype end = separator + 1;
    if (end == receiver.size())
        return receiver;
    const QString firstWord = receiver.left(separator);
    const ArticleTable& table = articleTable();
    if (firstWord.size() > table.longestArticle)
        return receiver;

    // The language named in the text wins, then the store's, then the country code in lower case,
    // and English only when all of these are empty. One language is settled before the table is
    // asked, so a language without articles leaves the title alone.
    QString language = languageFromLanguagesText(languages);
    if (language.isEmpty())
        language = CatalogueStores::amazonLanguageInCountryCode(countryCode);
    if (language.isEmpty())
        language = countryCode.toLower();
    if (language.isEmpty())
        language = QStringLiteral("en");

    // Articles match by exact case, so "The" moves and "THE" stays. With French, "L'Etranger" has
    // its separator at 1 and becomes "Etranger, L".
    const auto articles = table.articlesByLanguage.constFind(language);
    if (articles == table.articlesByLanguage.constEnd() || !articles->contains(firstWord))
        return receiver;
    return receiver.mid(end) + QStringLiteral(", ") + firstWord;
}

// Builds 45 characters of columns and appends what is left. "QA76.73.C15 1990" gives "QA ",
// "0000000076", "7300000000", "C", "1500000000", a blank with ten zeros for the absent second
// cutter, and "1990". A missing or overlong class or first cutter returns the call number
// unchanged.
QString libraryOfCongressCallNumberForSorting(const QString& callNumber)
{
    const QString upper = callNumber.toUpper();
    CallNumberScanner scanner(upper);
    const auto isClassLetter = [](QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z'); };
    const auto isLetter = [](QChar c) { return c.isLetter(); };

    const QString classLetters = scanner.scan(isClassLetter);
    if (classLetters.isEmpty() || classLetters.size() >= 4)
        return callNumber;
    QString key = padRight(classLetters, 3, QLatin1Char(' '));

    const QString classNumber = scanner.scan(isAsciiDigit);
    if (classNumber.isEmpty() || classNumber.size() >= 11)
        return callNumber;
    // A whole number is filled with zeros on the left so that 9 comes before 76. At most ten
    // digits get here, which fits both the column and a 64-bit integer.
    key += QStringLiteral("%1").arg(classNumber.toLongLong(), 10, 10, QLatin1Char('0'));

    scanner.skipOne(QLatin1Char('.'));
    // Digits after the point are a fraction and are filled on the right: .7 becomes 7000000000 and
    // stays before .73. Without any, the column is all zeros.
    key += padRight(scanner.scan(isAsciiDigit), 10, QLatin1Char('0'));

    scanner.skipOne(QLatin1Char('.'));
    const QString cutterLetter = scanner.scan(isLetter);
    if (cutterLetter.size() != 1)
        return callNumber;
    key += cutterLetter;
    const QString cutterNumber = scanner.scan(isAsciiDigit);
    if (cutterNumber.isEmpty() || cutterNumber.size() >= 11)
        return callNumber;
    key += padRight(cutterNumber, 10, QLatin1Char('0'));

    const QString secondLetter = scanner.scan(isLetter);
    if (secondLetter.size() == 1) {
        key += secondLetter;
        const QString secondNumber = scanner.scan(isAsciiDigit);
        if (!secondNumber.isEmpty() && secondNumber.size() <= 10)
            key += padRight(secondNumber, 10, QLatin1Char('0'));
        else
            key += QString(10, QLatin1Char('0'));
    } else {
        // The blank sorts before every letter, so a number without a second cutter comes before
        // the same one with it.
        key += QLatin1Char(' ') + QString(10, QLatin1Char('0'));
    }
    return key + scanner.rest();
}

int colorNumberForSorting(const QColor& color)
{
    const QColor rgb = color.toRgb();
    // Achromatic colours have no hue (-1): they count as hue 0.
    const double hue = std::max(0.0, double(rgb.hsvHueF()));
    const double brightness = std::max(0.0, double(rgb.valueF()));
    const int hueByte = std::clamp(int(std::trunc(hue * 255.0)), 0, 255);
    const int brightnessByte = std::clamp(int(std::trunc(brightness * 255.0)), 0, 255);
    // Brightness takes the high byte and decides first; the inverted hue takes the low byte. Full
    // red has hue 0 and gives 65280 + 255 = 65535, cyan has hue byte 127 and gives 65280 + 128 =
    // 65408, and black gives 255.
    return (255 - hueByte) | (brightnessByte << 8);
}

QString colorNumberStringForSorting(const QString& colors, const ColorResolver& resolve)
{
    if (colors.isEmpty())
        return {};
    const QString first = colors.section(QLatin1Char('\n'), 0, 0);
    std::optional<QColor> color;
    if (resolve)
        color = resolve(first);
    // A missing resolver, an unknown name and an invalid colour all give 65536, one more than the
    // largest real number and still five digits.
    const int number = color && color->isValid() ? colorNumberForSorting(*color) : UnknownColorNumber;
    // Fixed width, so that text comparison orders the numbers by value.
    return QStringLiteral("%1").arg(number, 5, 10, QLatin1Char('0'));
}

}  // namespace QUHelpWithSorting
