/*
 * Text helpers that change case, split strings into words and lines, reorder people's names, pack
 * four characters into an integer, tidy paths and escape text for vcal. Each public function takes
 * its receiver by const reference and returns a new value, and nothing is carried from one call to
 * the next. Case changes and set substitutions share one walker over code points, so characters
 * made of a surrogate pair stay whole. Splitting and escaping work on single UTF-16 units, because
 * their delimiters are one unit long. Only the path helpers look outside the string, at the user
 * database and the file system.
 */
#include "BKExtensions.h"

#include "MacRoman.h"
#include "NamedException.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace {

const QChar kLinefeed(u'\n');
const QChar kBlank(u' ');
const QChar kQuote(u'"');
const QChar kBackslash(u'\\');

// Calls f(codePoint, position, lengthInUtf16Units) for every code point; a
// lone surrogate is handed over as itself so nothing is lost on the way.
template <typename F>
void forEachCodePoint(const QString& s, F f)
{
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = s.at(i);
        // The length test comes before the look at the next unit, so a high surrogate at the very
        // end goes to the other branch instead of reading past the string.
        if (c.isHighSurrogate() && i + 1 < n && s.at(i + 1).isLowSurrogate()) {
            f(QChar::surrogateToUcs4(c, s.at(i + 1)), i, qsizetype(2));
            i += 2;
        } else {
            f(char32_t(c.unicode()), i, qsizetype(1));
            i += 1;
        }
    }
}

// The inverse of the walk above: U+1F600 is written as D83D DE00, and a lone surrogate, being
// below 0x10000, goes back as the single unit it was.
void appendCodePoint(QString& out, char32_t cp)
{
    if (QChar::requiresSurrogates(cp)) {
        out.append(QChar(QChar::highSurrogate(cp)));
        out.append(QChar(QChar::lowSurrogate(cp)));
    } else {
        out.append(QChar(char16_t(cp)));
    }
}

bool isUppercaseLetter(char32_t cp)
{
    const QChar::Category category = QChar::category(cp);
    return category == QChar::Letter_Uppercase || category == QChar::Letter_Titlecase;
}

// The walk cannot be stopped early; once a capital is found, the remaining characters are only
// passed over.
bool containsUppercaseLetter(const QString& s)
{
    bool found = false;
    forEachCodePoint(s, [&](char32_t cp, qsizetype, qsizetype) {
        if (!found && isUppercaseLetter(cp))
            found = true;
    });
    return found;
}

// Every word (a run between white space) gets its first character in title
// case and the rest in lower case.
QString capitalized(const QString& s)
{
    QString out;
    out.reserve(s.size());
    bool atWordStart = true;
    forEachCodePoint(s, [&](char32_t cp, qsizetype, qsizetype) {
        if (QChar::isSpace(cp)) {
            appendCodePoint(out, cp);
            atWordStart = true;
            return;
        }
        // The first character of a word uses up the word start even when it is no letter: "(hello"
        // stays as it is, and "o'NEIL" becomes "O'neil".
        appendCodePoint(out, atWordStart ? QChar::toTitleCase(cp) : QChar::toLower(cp));
        atWordStart = false;
    });
    return out;
}

// `receiver` with each character in `set` replaced by `replacement`, or
// dropped when there is none; `receiver` itself when nothing matched.
QString substituteCharactersInSet(const QString& receiver, const BKExtensions::CharacterSet& set,
                                  std::optional<QChar> replacement)
{
    QString out;
    bool changed = false;
    forEachCodePoint(receiver, [&](char32_t cp, qsizetype position, qsizetype length) {
        if (!set(cp)) {
            if (changed)
                out.append(QStringView(receiver).mid(position, length));
            return;
        }
        // Nothing is copied until the first match; then the untouched text before it is taken over
        // in one piece. For "a/b/c" with "/" replaced by "-", the match at position 1 copies "a",
        // and the rest is appended piece by piece to give "a-b-c".
        if (!changed) {
            out.reserve(receiver.size());
            out.append(QStringView(receiver).left(position));
            changed = true;
        }
        if (replacement)
            out.append(*replacement);
    });
    return changed ? out : receiver;
}

// The match is exact, case included: "jr" or "II" counts as a name, not a suffix.
bool isLastNameSuffix(const QString& word)
{
    static const QStringList suffixes = {QStringLiteral("Jr."), QStringLiteral("Jr"),  QStringLiteral("JR"),
                                         QStringLiteral("Sr"),  QStringLiteral("Sr."), QStringLiteral("SR"),
                                         QStringLiteral("III")};
    return suffixes.contains(word);
}

QString lastNameFirst(const QString& line)
{
    const QStringList words = line.split(kBlank);
    // Searched from the end for the last word that can be a last name; whatever follows it stays
    // with it. "Ann Lee Smith Jr." skips "Jr.", stops at "Smith" and becomes "Smith Jr., Ann Lee".
    for (qsizetype i = words.size() - 1; i > 0; --i) {
        const QString& word = words.at(i);
        if (word.isEmpty() || isLastNameSuffix(word) || word.startsWith(u'('))
            continue;
        return words.mid(i).join(kBlank) + QStringLiteral(", ") + words.mid(0, i).join(kBlank);
    }
    // Either the first word is the last name (nothing precedes it) or no
    // word qualifies: the line stays as it is.
    return words.join(kBlank);
}

QString expandTilde(const QString& path)
{
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    // For "~ann/books" the slash is at 4, so three characters give "ann" and the rest is "/books".
    // Without a slash, the length -1 takes everything after the tilde.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty())
        return QDir::homePath() + rest;

    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system names no limit, so a size is chosen here.
    if (bufferSize <= 0)
        bufferSize = 16384;
    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    passwd entry{};
    passwd* result = nullptr;
    const QByteArray name = user.toLocal8Bit();
    // An unknown user is reported as success with a null result, so both are tested. The strings
    // of the entry lie in the buffer, which must live until the home folder has been read.
    if (getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
        return path;  // an unknown user: the path stays as written
    return QFile::decodeName(result->pw_dir) + rest;
}

}  // namespace

namespace BKExtensions {

QString ellipsisString()
{
    return QString(QChar(0x2026));
}

bool containsStringCaseInsensitive(const QString& receiver, const QString& string)
{
    // QString finds an empty string in every string; here it counts as not found.
    if (string.isEmpty())
        return false;
    return receiver.contains(string, Qt::CaseInsensitive);
}

QStringList componentsSeparatedByLinefeed(const QString& receiver)
{
    return receiver.split(kLinefeed);
}

QString capitalizedString(const QString& receiver)
{
    return capitalized(receiver);
}

QString iCapitalizedString(const QString& receiver)
{
    // Words that already have a capital keep their spelling: "the eBook list" becomes "The eBook
    // List". Splitting and joining on the same blank keeps runs of blanks intact.
    if (!containsUppercaseLetter(receiver))
        return capitalized(receiver);
    QStringList pieces = receiver.split(kBlank);
    for (QString& piece : pieces) {
        if (!containsUppercaseLetter(piece))
            piece = capitalized(piece);
    }
    return pieces.join(kBlank);
}

QString firstWordCapitalizedString(const QString& receiver)
{
    QStringList pieces = receiver.split(kBlank);
    // A split always gives at least one piece, so first() is valid for an empty string too. With a
    // leading blank that piece is empty and the text stays unchanged.
    pieces.first() = capitalized(pieces.first());
    return pieces.join(kBlank);
}

QString keyPathWithKey(const QString& receiver, const QString& key)
{
    return receiver + u'.' + key;
}

QString keyPathWithKeys(const QString& receiver, const QStringList& keys)
{
    QString path = receiver;
    for (const QString& key : keys)
        path += u'.' + key;
    return path;
}

QString stringForOSType(quint32 code)
{
    // The highest byte comes first: 0x41424344 gives "ABCD".
    const char bytes[4] = {char((code >> 24) & 0xFF), char((code >> 16) & 0xFF), char((code >> 8) & 0xFF),
                           char(code & 0xFF)};
    return MacRoman::decode(QByteArrayView(bytes, 4));
}

quint32 OSType(const QString& receiver)
{
    const std::optional<QByteArray> bytes = MacRoman::encode(receiver);
    // The length is counted in encoded bytes. Text that cannot be encoded, or is not four bytes
    // long, throws, so callers get no substitute value.
    if (!bytes || bytes->size() != 4)
        throw NamedException(QStringLiteral("NSInternalInconsistencyException"),
                             QStringLiteral("OSType from string corrupted"));
    // The cast to quint8 comes first because char may be signed: a byte above 0x7F would otherwise
    // spread ones over the higher bits.
    const auto b = [&](int i) { return quint32(quint8(bytes->at(i))); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// Each quote ends a run and switches between quoted and plain text: one "two three" four gives
// "one", "two three" and "four". An unclosed quote runs to the end, and an empty pair adds no
// word.
QStringList componentsSeparatedIntoWordsConsideringQuotes(const QString& receiver)
{
    QStringList words;
    const qsizetype n = receiver.size();
    qsizetype position = 0;
    bool insideQuotes = false;
    while (true) {
        // Leading white space before every run is skipped, inside quotes too.
        while (position < n && receiver.at(position).isSpace())
            ++position;
        if (position >= n)
            break;
        qsizetype quote = receiver.indexOf(kQuote, position);
        if (quote < 0)
            quote = n;
        const QString run = receiver.mid(position, quote - position);
        if (insideQuotes) {
            if (!run.isEmpty())
                words.append(run);
        } else {
            for (const QString& word : run.split(kBlank, Qt::SkipEmptyParts))
                words.append(word);
        }
        position = quote < n ? quote + 1 : n;
        insideQuotes = !insideQuotes;
    }
    return words;
}

QString stringByResolvingAliasesInPath(const QString& receiver)
{
    const QString standardized = receiver.isEmpty() ? receiver : QDir::cleanPath(expandTilde(receiver));
    const QFileInfo info(standardized);
    // Only a link in the last component is followed; a path that merely passes through a linked
    // folder is returned in its tidied form. A link whose target is gone has no canonical path and
    // stays as written.
    if (!info.isSymLink())
        return standardized;
    const QString resolved = info.canonicalFilePath();  // follows the whole chain
    return resolved.isEmpty() ? standardized : resolved;
}

QString stringByPuttingLastNameFirstForLinefeedSeparatedPeople(const QString& receiver)
{
    QStringList lines = receiver.split(kLinefeed);
    for (QString& line : lines)
        line = lastNameFirst(line);
    return lines.join(kLinefeed);
}

QString stringByReplacingCharactersInSet(const QString& receiver, const CharacterSet& set, char character)
{
    // The replacement is read as Latin-1, and a matched surrogate pair is replaced by one
    // character, not two.
    return substituteCharactersInSet(receiver, set, QLatin1Char(character));
}

QString stringByRemovingCharactersInSet(const QString& receiver, const CharacterSet& set)
{
    return substituteCharactersInSet(receiver, set, std::nullopt);
}

QString vcalEncoded(const QString& receiver)
{
    QString escaped;
    escaped.reserve(receiver.size() + receiver.size() / 8);
    for (const QChar c : receiver) {
        switch (c.unicode()) {
        case u',':
        case u';':
        case u'"':
        case u'\\':
            escaped.append(kBackslash);
            escaped.append(c);
            break;
        case u'\n':
            escaped.append(QStringLiteral("\\n"));
            break;
        default:
            escaped.append(c);
        }
    }

    // Fold from the end so that every later line holds exactly 60
    // characters after its leading blank. A fold never splits a surrogate
    // pair: the break moves one unit earlier instead, since a half
    // character on either side of a line break would be lost on export.
    const qsizetype length = escaped.size();
    // Working from the end keeps the earlier positions valid after each insertion. With 130 units
    // the breaks fall at 70 and 10, giving lines of 10, 60 and 60; up to 60 units nothing is
    // folded.
    for (qsizetype position = length - 60; position > 0; position -= 60) {
        qsizetype at = position;
        if (escaped.at(at).isLowSurrogate() && escaped.at(at - 1).isHighSurrogate())
            --at;
        // The break can move from 1 to 0 when the text opens with a surrogate pair; there is then
        // nothing before it to fold off.
        if (at > 0)
            escaped.insert(at, QStringLiteral("\r\n "));
    }
    return escaped;
}

// Undoes the backslash escapes only; line folds stay in the text.
QString vcalDecoded(const QString& receiver)
{
    if (!receiver.contains(kBackslash))
        return receiver;
    QString out;
    out.reserve(receiver.size());
    const qsizetype n = receiver.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = receiver.at(i);
        // A backslash at the very end has nothing to escape and is kept.
        if (c != kBackslash || i + 1 == n) {
            out.append(c);
            continue;
        }
        // The escaped character is consumed together with its backslash, so two backslashes
        // followed by n give one backslash and an n, not a linefeed.
        const QChar next = receiver.at(++i);
        out.append(next == u'n' ? kLinefeed : next);
    }
    return out;
}

}  // namespace BKExtensions
