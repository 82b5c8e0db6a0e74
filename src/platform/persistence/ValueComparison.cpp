/*
 * Decides how two variant values compare, for equality, for ordering and for sorting, and holds
 * the text matching that goes with it. A value is first classed by kindOf; numbers then go to
 * compareNumbers, texts to the folding and code-point functions, and lists element by element.
 * equal and order refuse to relate values of different kinds, while sortCompare ranks the kinds
 * themselves so that mixed values can still be sorted. Apart from a per-thread cache of compiled
 * regular expressions, the functions keep no state.
 */
#include "ValueComparison.h"

#include "KeyValueCoding.h"
#include "VariantValues.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace ValueComparison {

namespace {

bool isAscii(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Decomposing splits a letter from its marks, so that "é" becomes "e" and U+0301, and the mark can
// be left out. Spacing marks are kept, as only the non-spacing and enclosing categories are
// dropped. Composing again at the end restores what the decomposition split without losing a mark,
// such as Hangul syllables.
QString stripMarks(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    const QChar* data = decomposed.constData();
    const qsizetype size = decomposed.size();
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        // No combining mark comes before U+0300.
        if (data[i].unicode() < 0x300)
            continue;
        char32_t point = data[i].unicode();
        qsizetype length = 1;
        // A mark above U+FFFF takes two units and has to be looked up as one code point. A
        // surrogate without its partner is looked up alone.
        if (data[i].isHighSurrogate() && i + 1 < size && data[i + 1].isLowSurrogate()) {
            point = QChar::surrogateToUcs4(data[i], data[i + 1]);
            length = 2;
        }
        const auto category = QChar::category(point);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing) {
            // Copies the run before the mark and starts the next one after it: for "e", U+0301,
            // "a" the run "e" is copied here and "a" after the loop.
            kept.append(data + runStart, i - runStart);
            runStart = i + length;
        }
        i += length - 1;
    }
    kept.append(data + runStart, size - runStart);
    return isAscii(kept) ? kept : kept.normalized(QString::NormalizationForm_C);
}

// ASCII digits only; digits of other scripts are compared as ordinary characters.
inline bool isDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// Expects a number: whatever is not a double or a float counts as integral, a bool included.
bool isIntegral(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return false;
    default:
        return true;
    }
}

// Compares as integers wherever both sides allow it, since a double cannot hold every 64-bit
// integer. A NaN on either side gives nullopt.
std::optional<int> compareNumbers(const QVariant& a, const QVariant& b)
{
    // Above the largest qint64, toLongLong could not give the value back, so such numbers are kept
    // from the integer comparison and compared as doubles.
    const bool aUnsignedBig =
        a.metaType().id() == QMetaType::ULongLong && a.toULongLong() > quint64(std::numeric_limits<qint64>::max());
    const bool bUnsignedBig =
        b.metaType().id() == QMetaType::ULongLong && b.toULongLong() > quint64(std::numeric_limits<qint64>::max());
    if (isIntegral(a) && isIntegral(b) && !aUnsignedBig && !bUnsignedBig) {
        const qint64 x = a.toLongLong();
        const qint64 y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const double x = a.toDouble();
    const double y = b.toDouble();
    if (std::isnan(x) || std::isnan(y))
        return std::nullopt;
    // An integer and an integral double compare exactly as integers when both fit.
    const auto exactInteger = [](const QVariant& v, double d, qint64* out) {
        // Comparing 9007199254740993 with the double 9007199254740992.0 shows the need: as doubles
        // they are equal, as integers the first is greater.
        if (isIntegral(v) && v.metaType().id() != QMetaType::ULongLong) {
            *out = v.toLongLong();
            return true;
        }
        // The bound of 9.0e18 lies below 2^63, so the cast to qint64 cannot overflow.
        if (!isIntegral(v) && std::trunc(d) == d && std::fabs(d) < 9.0e18) {
            *out = qint64(d);
            return true;
        }
        return false;
    };
    qint64 ix = 0;
    qint64 iy = 0;
    if (exactInteger(a, x, &ix) && exactInteger(b, y, &iy))
        return ix < iy ? -1 : (ix > iy ? 1 : 0);
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

// A day starts at midnight UTC whatever the local time zone is, so it compares the same on every
// machine.
QDateTime toDateTime(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QDate)
        return value.toDate().startOfDay(Qt::UTC);
    return value.toDateTime();
}

// Marks go first and case second, so the ASCII loop below also serves texts that became ASCII by
// losing their marks: "É" turns into "E" and then "e".
QString fold(const QString& text, int options)
{
    QString result = text;
    if ((options & DiacriticInsensitive) && !isAscii(result))
        result = stripMarks(result);
    if (!(options & CaseInsensitive))
        return result;
    // Most texts of a library are ASCII: those fold letter by letter, and
    // one with no capital is its own folded form, not a copy.
    const char16_t* units = reinterpret_cast<const char16_t*>(result.constData());
    qsizetype firstCapital = -1;
    for (qsizetype i = 0; i < result.size(); ++i) {
        // One unit outside ASCII hands the whole text to Qt, as folding may then change more than
        // single letters.
        if (units[i] >= 0x80)
            return result.toCaseFolded();
        if (firstCapital < 0 && units[i] >= u'A' && units[i] <= u'Z')
            firstCapital = i;
    }
    if (firstCapital < 0)
        return result;
    // Left uninitialized because the loop writes every unit.
    QString folded(result.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(folded.data());
    for (qsizetype i = 0; i < result.size(); ++i)
        out[i] = foldedAscii(units[i]);
    return folded;
}

// Ranks matter only at the first difference. U+FF5E comes before U+1F600, although the latter's
// first unit, 0xD83D, is the smaller: the ranks are 0xF75E and 0xF83D.
int compareCodePoints(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* x = reinterpret_cast<const char16_t*>(a.constData());
    const char16_t* y = reinterpret_cast<const char16_t*>(b.constData());
    for (qsizetype i = 0; i < n; ++i) {
        if (x[i] != y[i])
            return codePointRank(x[i]) < codePointRank(y[i]) ? -1 : 1;
    }
    // One text is a prefix of the other here, and the shorter comes first.
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

int compareFolded(const QString& a, const QString& b, int options)
{
    if (options == 0)
        return compareCodePoints(a, b);
    // Merging rows into a sorted list compares each new text with many
    // shown ones: where both are plain ASCII up to where they differ, the
    // folded forms are compared as they are read, without making them.
    // Folding leaves ASCII in place and folds it unit by unit.
    const auto folded = [options](char16_t unit) { return (options & CaseInsensitive) ? foldedAscii(unit) : unit; };
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* x = reinterpret_cast<const char16_t*>(a.constData());
    const char16_t* y = reinterpret_cast<const char16_t*>(b.constData());
    qsizetype i = 0;
    for (; i < n; ++i) {
        // From here on folding may remove or change units, so the unit-by-unit comparison is given
        // up and the whole texts are folded below.
        if (x[i] >= 0x80 || y[i] >= 0x80)
            break;
        const char16_t fx = folded(x[i]);
        const char16_t fy = folded(y[i]);
        // Both units are ASCII, where the plain order is already code-point order and no rank is
        // needed.
        if (fx != fy)
            return fx < fy ? -1 : 1;
    }
    if (i == n) {
        if (a.size() == b.size())
            return 0;
        // What follows in the longer text is kept by folding unless it is a
        // mark that folding may take away.
        const char16_t next = a.size() > n ? x[n] : y[n];
        // With marks ignored, "e" and "e" followed by U+0301 must be equal. The next unit is then
        // not ASCII, and the full folding decides instead of the lengths.
        if (next < 0x80)
            return a.size() < b.size() ? -1 : 1;
    }
    return compareCodePoints(fold(a, options), fold(b, options));
}

std::array<quint64, 4> codePointHead(const QString& text)
{
    std::array<char16_t, 16> ranks{};
    const qsizetype n = std::min<qsizetype>(text.size(), 16);
    const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
    for (qsizetype i = 0; i < n; ++i)
        ranks[size_t(i)] = codePointRank(units[i]);
    return rankHead(ranks.data(), n);
}

std::array<quint64, 4> rankHead(const char16_t* ranks, qsizetype length)
{
    // A string that ends early is padded with 0, below every unit but
    // U+0000; where the padding meets U+0000 the heads are equal and the
    // whole strings decide.
    std::array<quint64, 4> head{0, 0, 0, 0};
    const qsizetype n = std::min<qsizetype>(length, 16);
    // Four units to a number, the first in the highest bits, so that numeric order is text order.
    // "ab" gives 0x0061006200000000, and unit 5 goes into head[1], shifted by 32.
    for (qsizetype i = 0; i < n; ++i)
        head[size_t(i / 4)] |= quint64(ranks[i]) << (48 - 16 * (i % 4));
    return head;
}

// Digit runs are compared as texts of digits, never converted, so their length has no limit.
// "Track 9" comes before "Track 10" because its run is shorter. Texts that differ only in leading
// zeros, such as "7" and "007", compare as 0 without being equal strings.
int compareNumeric(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a.at(i)) && isDigit(b.at(j))) {
            qsizetype iEnd = i;
            while (iEnd < a.size() && isDigit(a.at(iEnd)))
                ++iEnd;
            qsizetype jEnd = j;
            while (jEnd < b.size() && isDigit(b.at(jEnd)))
                ++jEnd;
            qsizetype iStart = i;
            // Skips leading zeros but keeps the last digit, so "000" is still the number "0".
            while (iStart + 1 < iEnd && a.at(iStart) == u'0')
                ++iStart;
            qsizetype jStart = j;
            while (jStart + 1 < jEnd && b.at(jStart) == u'0')
                ++jStart;
            const qsizetype iLength = iEnd - iStart;
            const qsizetype jLength = jEnd - jStart;
            // Without leading zeros the longer run is the greater number; only runs of equal
            // length need their digits compared.
            if (iLength != jLength)
                return iLength < jLength ? -1 : 1;
            for (qsizetype k = 0; k < iLength; ++k) {
                if (a.at(iStart + k) != b.at(jStart + k))
                    return a.at(iStart + k) < b.at(jStart + k) ? -1 : 1;
            }
            i = iEnd;
            j = jEnd;
            continue;
        }
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(j).unicode();
        if (x != y)
            return codePointRank(x) < codePointRank(y) ? -1 : 1;
        ++i;
        ++j;
    }
    // What is left is compared, not the full lengths, because skipped zeros make those misleading:
    // "a007" comes before "a7b" although it is longer.
    const qsizetype restA = a.size() - i;
    const qsizetype restB = b.size() - j;
    if (restA == restB)
        return 0;
    return restA < restB ? -1 : 1;
}

// A mismatch goes back to the latest star only, which takes one character more before the rest is
// tried again. For "a*b" and "axbb" the star first takes "x", then "xb", and the match succeeds.
// There is no escape: a star or question mark in the pattern always acts as a wildcard.
bool likeMatches(const QString& text, const QString& pattern)
{
    // Whole code points, so that a question mark matches a character above U+FFFF and not half of
    // it.
    const QList<uint> s = text.toUcs4();
    const QList<uint> p = pattern.toUcs4();
    qsizetype si = 0;
    qsizetype pi = 0;
    qsizetype starAt = -1;
    qsizetype resumeAt = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p.at(pi) == '?' || (p.at(pi) != '*' && p.at(pi) == s.at(si)))) {
            ++si;
            ++pi;
        } else if (pi < p.size() && p.at(pi) == '*') {
            // Remembers the star and where its match begins, having taken nothing yet.
            starAt = pi++;
            resumeAt = si;
        } else if (starAt >= 0) {
            pi = starAt + 1;
            si = ++resumeAt;
        } else {
            return false;
        }
    }
    // Stars left at the end match nothing; anything else left means the text was too short. An
    // empty pattern matches only the empty text.
    while (pi < p.size() && p.at(pi) == '*')
        ++pi;
    return pi == p.size();
}

bool regexMatches(const QString& text, const QString& pattern, bool caseInsensitive)
{
    // Compiling dominates evaluation over many objects; keep a few per thread.
    thread_local QHash<QString, QRegularExpression> cache[2];
    // Case-sensitive and insensitive forms are kept apart, as the same pattern compiles to
    // different expressions.
    QHash<QString, QRegularExpression>& mine = cache[caseInsensitive ? 1 : 0];
    auto found = mine.constFind(pattern);
    if (found == mine.constEnd()) {
        // Bounds the cache by emptying it whole, which costs no more than compiling the patterns
        // still in use again.
        if (mine.size() > 64)
            mine.clear();
        QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
        if (caseInsensitive)
            options |= QRegularExpression::CaseInsensitiveOption;
        // Invalid expressions are stored as well, so a bad pattern is compiled once and not for
        // every object.
        found = mine.insert(pattern, QRegularExpression(QRegularExpression::anchoredPattern(pattern), options));
    }
    if (!found->isValid())
        return false;
    return found->match(text).hasMatch();
}

// A null QString is still a valid variant and counts as String, not Nil.
Kind kindOf(const QVariant& value)
{
    if (!value.isValid())
        return Kind::Nil;
    if (VariantValues::isNumber(value))
        return Kind::Number;
    switch (value.metaType().id()) {
    case QMetaType::Nullptr:
        return Kind::Nil;
    case QMetaType::QString:
        return Kind::String;
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        return Kind::Date;
    case QMetaType::QByteArray:
        return Kind::Data;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return Kind::List;
    default:
        break;
    }
    // The stored type must be exactly KeyValueCoding*; a variant holding a pointer to a derived
    // class is of the kind Other.
    if (value.metaType() == QMetaType::fromType<KeyValueCoding*>())
        return Kind::Object;
    return Kind::Other;
}

bool isList(const QVariant& value)
{
    return kindOf(value) == Kind::List;
}

QVariantList toList(const QVariant& value)
{
    // Makes a string list comparable with a variant list of the same strings, element by element.
    if (value.metaType().id() == QMetaType::QStringList) {
        QVariantList list;
        for (const QString& s : value.toStringList())
            list.append(s);
        return list;
    }
    return value.toList();
}

QString numberString(const QVariant& number)
{
    if (number.metaType().id() == QMetaType::Bool)
        return number.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (isIntegral(number)) {
        // Read as unsigned, since a value above the largest qint64 would not survive toLongLong.
        if (number.metaType().id() == QMetaType::ULongLong)
            return QString::number(number.toULongLong());
        return QString::number(number.toLongLong());
    }
    // The fewest digits that read back as the same double: 0.1 prints as "0.1".
    return QString::number(number.toDouble(), 'g', QLocale::FloatingPointShortest);
}

bool equal(const QVariant& a, const QVariant& b, int options)
{
    const Kind ka = kindOf(a);
    const Kind kb = kindOf(b);
    if (ka != kb)
        return false;
    switch (ka) {
    case Kind::Nil:
        return true;
    case Kind::Number: {
        // A NaN has no comparison result and so equals nothing, itself included.
        const auto c = compareNumbers(a, b);
        return c && *c == 0;
    }
    case Kind::String:
        if (options == 0)
            return a.toString() == b.toString();
        return fold(a.toString(), options) == fold(b.toString(), options);
    case Kind::Date:
        // A day equals a date-time that falls on its midnight in UTC.
        return toDateTime(a) == toDateTime(b);
    case Kind::Data:
        return a.toByteArray() == b.toByteArray();
    case Kind::Object:
        return KeyValueCoding::objectFromVariant(a) == KeyValueCoding::objectFromVariant(b);
    case Kind::List: {
        const QVariantList x = toList(a);
        const QVariantList y = toList(b);
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            // The folding options apply to texts inside lists too, at any depth.
            if (!equal(x.at(i), y.at(i), options))
                return false;
        }
        return true;
    }
    case Kind::Other:
        return a == b;
    }
    return false;
}

std::optional<int> order(const QVariant& a, const QVariant& b, int options)
{
    const Kind ka = kindOf(a);
    if (ka != kindOf(b))
        return std::nullopt;
    switch (ka) {
    case Kind::Number:
        return compareNumbers(a, b);
    case Kind::String:
        return compareFolded(a.toString(), b.toString(), options);
    case Kind::Date: {
        const QDateTime x = toDateTime(a);
        const QDateTime y = toDateTime(b);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    case Kind::Data: {
        // Only the sign of the byte comparison has a meaning, so it is reduced to -1, 0 or 1.
        const int c = a.toByteArray().compare(b.toByteArray());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
        return std::nullopt;
    }
}

// Unlike order, this gives a result for every pair.
int sortCompare(const QVariant& a, const QVariant& b, int options)
{
    // Texts, the most common sort values, are compared where they are held.
    if (const QString* x = stringIn(a)) {
        if (const QString* y = stringIn(b))
            return compareFolded(*x, *y, options);
    }
    const Kind ka = kindOf(a);
    const Kind kb = kindOf(b);
    // The order of the enumerators in Kind decides here, so 5 sorts before "5". Rearranging them
    // would change how mixed values sort.
    if (ka != kb)
        return int(ka) < int(kb) ? -1 : 1;
    if (ka == Kind::List) {
        const QVariantList x = toList(a);
        const QVariantList y = toList(b);
        // The first differing element decides, and otherwise the shorter list comes first: [1]
        // before [1, 2] before [1, 3].
        for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i) {
            if (const int c = sortCompare(x.at(i), y.at(i), options))
                return c;
        }
        return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
    }
    // Two nils or two objects have no order and count as equal, so only a stable sort keeps them
    // as they were.
    return order(a, b, options).value_or(0);
}

}  // namespace ValueComparison
