/*
 * Finds translated strings in tables stored as <location>/<language>.lproj/<table>.strings, and
 * fills values into formats. A lookup goes through the languages in order of preference, and for
 * each one through the search paths before the built-in resources, until a file has the key. All
 * lookups share one State behind a mutex, which holds paths, languages and parsed tables. Helpers
 * ending in Locked expect the caller to hold that mutex; cachedFile takes it itself and must be
 * called without it, since it is not recursive.
 */
#include "LocalizedStrings.h"

#include "FoundationLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QSet>
#include <QStringDecoder>

#include <optional>

// Outside any namespace, as the resource system requires.
static void initStringResources()
{
    Q_INIT_RESOURCE(ql_strings);
}

namespace {

const QString kResourceRoot = QStringLiteral(":/strings");

// The mutex guards all the other fields. The effective languages depend on the search paths as
// well as on the explicit list, so a change to either must reset them.
struct State {
    QMutex mutex;
    QStringList searchPaths;
    QStringList explicitLanguages;
    std::optional<QStringList> languages;  // effective list, cached
    // Parsed tables by path; nullopt for a path with no file.
    QHash<QString, std::optional<QHash<QString, QString>>> files;
};

// Built on first use; if several threads arrive together, one constructs it and the others wait.
State& state()
{
    static State s;
    return s;
}

// Has to run before anything under ":/strings" is listed or opened. The static's initialiser makes
// the registration happen once.
void ensureResources()
{
    static const bool initialised = [] {
        initStringResources();
        return true;
    }();
    Q_UNUSED(initialised);
}

// The resources come last, so a table in a search path is asked before the built-in one of the
// same language.
QStringList locationsLocked(const State& s)
{
    QStringList locations = s.searchPaths;
    locations.append(kResourceRoot);
    return locations;
}

// "de-DE" -> "de-DE", "de_DE", "de".
QStringList languageCandidates(const QString& language)
{
    // The order is from exact to general, and add() drops repeats: "de" gives only itself,
    // "zh-Hans-CN" gives "zh-Hans-CN", "zh_Hans_CN" and "zh".
    QStringList candidates;
    const auto add = [&](const QString& candidate) {
        if (!candidate.isEmpty() && !candidates.contains(candidate))
            candidates.append(candidate);
    };
    add(language);
    QString underscored = language;
    underscored.replace(QLatin1Char('-'), QLatin1Char('_'));
    add(underscored);
    QString dashed = language;
    dashed.replace(QLatin1Char('_'), QLatin1Char('-'));
    add(dashed);
    add(language.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0));
    return candidates;
}

QStringList availableLanguagesLocked(const State& s)
{
    QStringList languages;
    for (const QString& location : locationsLocked(s)) {
        const QStringList folders = QDir(location).entryList({QStringLiteral("*.lproj")}, QDir::Dirs);
        for (const QString& folder : folders) {
            // Six is the length of ".lproj".
            const QString language = folder.chopped(6);
            if (!languages.contains(language))
                languages.append(language);
        }
    }
    return languages;
}

QStringList effectiveLanguagesLocked(State& s)
{
    if (s.languages)
        return *s.languages;
    QStringList result;
    if (!s.explicitLanguages.isEmpty()) {
        // Explicit languages are not checked against the folders present; one without a table
        // merely adds paths that cachedFile remembers as missing.
        for (const QString& language : s.explicitLanguages) {
            for (const QString& candidate : languageCandidates(language)) {
                if (!result.contains(candidate))
                    result.append(candidate);
            }
        }
    } else {
        const QStringList available = availableLanguagesLocked(s);
        for (const QString& language : QLocale::system().uiLanguages()) {
            for (const QString& candidate : languageCandidates(language)) {
                // The system's languages count only where a folder exists, so preferredLanguages()
                // does not name one of them that has no translation.
                if (available.contains(candidate) && !result.contains(candidate))
                    result.append(candidate);
            }
        }
    }
    // The development language has every string: it comes last unless the
    // user put it earlier.
    if (!result.contains(LocalizedStrings::DevelopmentLanguage))
        result.append(LocalizedStrings::DevelopmentLanguage);
    s.languages = result;
    return result;
}

QString tableFile(const QString& location, const QString& language, const QString& table)
{
    return location + QLatin1Char('/') + language + QStringLiteral(".lproj/") + table + QStringLiteral(".strings");
}

// A byte order mark decides the encoding and is skipped. Without one, a zero in just one of the
// first two bytes points to UTF-16, since tables start with ASCII as a rule: 00 22 is a big-endian
// quote, 22 00 a little-endian one. Everything else is read as UTF-8.
QString decode(const QByteArray& data)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(data.at(i)); };
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    qsizetype skip = 0;
    if (data.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        encoding = QStringConverter::Utf16LE;
        skip = 2;
    } else if (data.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        encoding = QStringConverter::Utf16BE;
        skip = 2;
    } else if (data.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        skip = 3;
    } else if (data.size() >= 2 && byte(0) == 0 && byte(1) != 0) {
        encoding = QStringConverter::Utf16BE;  // ASCII text without a mark
    } else if (data.size() >= 2 && byte(0) != 0 && byte(1) == 0) {
        encoding = QStringConverter::Utf16LE;
    }
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    return decoder.decode(QByteArrayView(data).sliced(skip));
}

// Reads a table from front to back in a single pass. A helper that fails has stored the line to
// blame in faultLine_, and parse() stops there.
class Parser {
public:
    explicit Parser(QString text) : text_(std::move(text)) { }

    // Returns the entries completed before the first fault. *errorLine becomes that fault's line,
    // or 0 if the text was read to its end; a null pointer is allowed.
    QHash<QString, QString> parse(int* errorLine)
    {
        QHash<QString, QString> entries;
        int fault = 0;
        for (;;) {
            if (!skipSpaceAndComments()) {
                fault = faultLine_;
                break;
            }
            if (atEnd())
                break;
            std::optional<QString> key = token();
            if (!key) {
                fault = faultLine_;
                break;
            }
            if (!skipSpaceAndComments()) {
                fault = faultLine_;
                break;
            }
            QString value;
            if (peek() == QLatin1Char(';')) {
                value = *key;  // "key"; stands for "key" = "key";
            } else {
                if (peek() != QLatin1Char('=')) {
                    // By now line_ may already be lines further down, past spaces and comments, so
                    // the fault is placed where the key ended.
                    fault = tokenEndLine_;
                    break;
                }
                advance();
                if (!skipSpaceAndComments()) {
                    fault = faultLine_;
                    break;
                }
                std::optional<QString> read = token();
                if (!read) {
                    fault = faultLine_;
                    break;
                }
                value = *read;
                if (!skipSpaceAndComments()) {
                    fault = faultLine_;
                    break;
                }
                if (peek() != QLatin1Char(';')) {
                    fault = tokenEndLine_;  // where the semicolon belonged
                    break;
                }
            }
            advance();  // the ';'
            // Reached only after the semicolon, so a broken entry is never stored. If a key occurs
            // twice, the later value replaces the earlier.
            entries.insert(*key, value);
        }
        if (errorLine)
            *errorLine = fault;
        return entries;
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    // Past the end it gives a null character, which equals none of the characters compared here,
    // so callers may peek without testing atEnd() first.
    QChar peek(qsizetype ahead = 0) const { return pos_ + ahead < text_.size() ? text_.at(pos_ + ahead) : QChar(); }
    // Must not be called at the end of the text. Every step goes through here, which keeps line_
    // right; only line feeds count, so CRLF is one line.
    void advance()
    {
        if (text_.at(pos_) == QLatin1Char('\n'))
            ++line_;
        ++pos_;
    }

    // Always returns false, so that a caller can record the line and fail in one statement.
    bool failAt(int line)
    {
        faultLine_ = line;
        return false;
    }

    // Fails only for a block comment that is never closed. It then names the line where the
    // comment opened, as the scan itself has run to the end of the text.
    bool skipSpaceAndComments()
    {
        while (!atEnd()) {
            const QChar c = peek();
            if (c.isSpace() || c == QChar(0xFEFF)) {
                advance();
            } else if (c == QLatin1Char('/') && peek(1) == QLatin1Char('*')) {
                const int start = line_;
                advance();
                advance();
                while (!atEnd() && !(peek() == QLatin1Char('*') && peek(1) == QLatin1Char('/')))
                    advance();
                if (atEnd())
                    return failAt(start);
                advance();
                advance();
            } else if (c == QLatin1Char('/') && peek(1) == QLatin1Char('/')) {
                while (!atEnd() && peek() != QLatin1Char('\n'))
                    advance();
            } else {
                break;
            }
        }
        return true;
    }

    // The slash is not among these, so a comment may directly follow an unquoted word.
    static bool isUnquotedChar(QChar c)
    {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '.'
            || u == '$' || u == ':' || u == '-';
    }

    static int hexValue(QChar c)
    {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        return -1;
    }

    // nullopt means a fault, not an empty string: "" in quotes is a valid empty token, while an
    // unquoted one needs at least one character. tokenEndLine_ is kept for faults noticed only
    // after the following spaces.
    std::optional<QString> token()
    {
        if (atEnd()) {
            failAt(line_);
            return std::nullopt;
        }
        if (peek() == QLatin1Char('"')) {
            std::optional<QString> result = quoted();
            tokenEndLine_ = line_;
            return result;
        }
        QString result;
        while (!atEnd() && isUnquotedChar(peek())) {
            result.append(peek());
            advance();
        }
        if (result.isEmpty()) {
            failAt(line_);
            return std::nullopt;
        }
        tokenEndLine_ = line_;
        return result;
    }

    // Expects to stand on the opening quote. Line breaks inside the string are kept, so a missing
    // closing quote is noticed only later or at the end of the text; in the latter case the
    // opening line is reported.
    std::optional<QString> quoted()
    {
        const int start = line_;
        advance();  // the opening quote
        QString result;
        for (;;) {
            if (atEnd()) {
                failAt(start);
                return std::nullopt;
            }
            const QChar c = peek();
            advance();
            if (c == QLatin1Char('"'))
                return result;
            if (c != QLatin1Char('\\')) {
                result.append(c);
                continue;
            }
            if (atEnd()) {
                failAt(start);
                return std::nullopt;
            }
            const QChar e = peek();
            advance();
            switch (e.unicode()) {
            case 'n':
                result.append(QLatin1Char('\n'));
                break;
            case 't':
                result.append(QLatin1Char('\t'));
                break;
            case 'r':
                result.append(QLatin1Char('\r'));
                break;
            case 'a':
                result.append(QChar(7));
                break;
            case 'b':
                result.append(QChar(8));
                break;
            case 'f':
                result.append(QChar(12));
                break;
            case 'v':
                result.append(QChar(11));
                break;
            case 'U':
            case 'u': {
                int value = 0;
                int digits = 0;
                // Takes one to four hex digits and stops at the first other character: \U0041 and
                // \U41 followed by a space both give "A". The result is one UTF-16 unit, so a
                // character beyond U+FFFF needs two escapes, one for each surrogate.
                while (digits < 4 && !atEnd() && hexValue(peek()) >= 0) {
                    value = value * 16 + hexValue(peek());
                    advance();
                    ++digits;
                }
                if (digits == 0) {
                    failAt(line_);
                    return std::nullopt;
                }
                result.append(QChar(static_cast<char16_t>(value)));
                break;
            }
            default:
                if (e.unicode() >= '0' && e.unicode() <= '7') {
                    // Up to three octal digits, as in old-style property lists.
                    int value = e.unicode() - '0';
                    // Adds at most two digits to the first: \101 is 65, "A". The largest value,
                    // \777, is 511 and fits a UTF-16 unit.
                    for (int i = 0; i < 2 && !atEnd() && peek().unicode() >= '0' && peek().unicode() <= '7'; ++i) {
                        value = value * 8 + (peek().unicode() - '0');
                        advance();
                    }
                    result.append(QChar(static_cast<char16_t>(value)));
                } else {
                    result.append(e);  // \" \\ \' and anything else stand for themselves
                }
                break;
            }
        }
    }

    QString text_;
    qsizetype pos_ = 0;
    // Counting starts at 1, which leaves 0 free to mean "no fault".
    int line_ = 1;
    int faultLine_ = 0;
    int tokenEndLine_ = 1;
};

// Reads and parses a table file; nullopt when there is no such file.
std::optional<QHash<QString, QString>> loadFile(const QString& path)
{
    // A malformed file still yields the entries before its fault; only a file that cannot be
    // opened gives nullopt.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    int errorLine = 0;
    QHash<QString, QString> entries = LocalizedStrings::parse(file.readAll(), &errorLine);
    static QMutex warnedMutex;
    static QSet<QString> warned;  // one warning per file, however often it is reloaded
    bool firstTime = false;
    if (errorLine > 0) {
        // The lock ends with this block, before the warning is logged, so a message handler that
        // comes back to this function does not block on it.
        QMutexLocker lock(&warnedMutex);
        firstTime = !warned.contains(path);
        warned.insert(path);
    }
    if (firstTime)
        qCWarning(lcFoundation).noquote()
            << QStringLiteral("Strings table %1: malformed at line %2; entries after it are ignored")
                   .arg(path)
                   .arg(errorLine);
    return entries;
}

// The parsed table at `path` (nullopt when there is none), from the cache.
std::optional<QHash<QString, QString>> cachedFile(const QString& path)
{
    State& s = state();
    {
        // The block releases the mutex before the file is read, so a slow disk does not hold up
        // other lookups. A remembered nullopt is returned too: a file created later goes unnoticed
        // until the search paths change.
        QMutexLocker lock(&s.mutex);
        const auto it = s.files.constFind(path);
        if (it != s.files.cend())
            return *it;
    }
    std::optional<QHash<QString, QString>> loaded = loadFile(path);
    QMutexLocker lock(&s.mutex);
    // Another thread may have loaded it meanwhile; keep the first.
    return *s.files.insert(path, s.files.value(path, loaded));
}

struct Candidate {
    QString path;
    QString language;
};

// Lists paths whether or not the files exist. The lock is gone on return, so the callers can go on
// to cachedFile.
QList<Candidate> candidateFiles(const QString& table)
{
    ensureResources();
    State& s = state();
    QMutexLocker lock(&s.mutex);
    QList<Candidate> candidates;
    const QStringList locations = locationsLocked(s);
    // Language is the outer loop: with "de" and "en" and one search path P the order is P/de,
    // resources/de, P/en, resources/en. A built-in German string therefore wins over an English
    // one in P.
    for (const QString& language : effectiveLanguagesLocked(s)) {
        for (const QString& location : locations)
            candidates.append(Candidate{tableFile(location, language, table), language});
    }
    return candidates;
}

// Finds the first file that exists, whatever keys it has; lookup() may still take a string from a
// later one.
std::optional<Candidate> firstTable(const QString& table)
{
    for (const Candidate& candidate : candidateFiles(table)) {
        if (cachedFile(candidate.path))
            return candidate;
    }
    return std::nullopt;
}

// The caller must hold the mutex.
void forgetLookups(State& s)
{
    s.languages.reset();
    s.files.clear();
}

}  // namespace

QStringList LocalizedStrings::preferredLanguages()
{
    ensureResources();
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return effectiveLanguagesLocked(s);
}

void LocalizedStrings::setPreferredLanguages(const QStringList& languages)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.explicitLanguages = languages;
    // The parsed tables can stay, because they are stored by path and a path does not depend on
    // the order of languages.
    s.languages.reset();
}

void LocalizedStrings::addSearchPath(const QString& directory)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    // Cleaning makes "a/b/" and "a/b" the same entry; removeSearchPath cleans in the same way, so
    // either spelling removes it.
    const QString path = QDir::cleanPath(directory);
    if (!s.searchPaths.contains(path))
        s.searchPaths.append(path);
    // Done even for a known path, so adding it again makes the files be read afresh.
    forgetLookups(s);
}

void LocalizedStrings::removeSearchPath(const QString& directory)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.searchPaths.removeAll(QDir::cleanPath(directory));
    forgetLookups(s);
}

std::optional<QString> LocalizedStrings::lookup(const QString& key, const QString& table)
{
    // A table that lacks the key does not end the search, so a partly translated language falls
    // back string by string.
    for (const Candidate& candidate : candidateFiles(table)) {
        const std::optional<QHash<QString, QString>> entries = cachedFile(candidate.path);
        if (!entries)
            continue;
        const auto it = entries->constFind(key);
        if (it != entries->cend())
            return *it;
    }
    return std::nullopt;
}

QString LocalizedStrings::localizedString(const QString& key, const QString& value, const QString& table)
{
    // An empty translation counts as found and is returned as it is; the fallback to value, then
    // to the key, is for missing entries.
    if (std::optional<QString> found = lookup(key, table.isEmpty() ? DefaultTable : table))
        return *found;
    return value.isEmpty() ? key : value;
}

QString LocalizedStrings::stringWithFormat(const QString& format, const QStringList& values)
{
    QString result;
    qsizetype copied = 0;
    qsizetype nextValue = 0;
    // Only the format is scanned, never the result, so a "%@" inside a value stays plain text.
    // `copied` marks the end of the part already written out.
    for (qsizetype at = format.indexOf(u'%'); at >= 0; at = format.indexOf(u'%', at + 1)) {
        // "%@" takes the next value, "%2$@" the second.
        qsizetype end = at + 1;
        qsizetype index = -1;
        if (end < format.size() && format.at(end) == u'@') {
            // Only plain "%@" moves this counter: "%2$@ %@" takes the second value, then the
            // first.
            index = nextValue++;
            ++end;
        } else {
            qsizetype digits = end;
            // Three digits at most keep the number small.
            while (digits < format.size() && digits - end < 3 && format.at(digits) >= u'0' && format.at(digits) <= u'9')
                ++digits;
            if (digits > end && digits + 1 < format.size() && format.at(digits) == u'$'
                && format.at(digits + 1) == u'@') {
                index = QStringView(format).mid(end, digits - end).toInt() - 1;
                end = digits + 2;
            }
        }
        // A placeholder without a value, such as "%0$@" or one too many "%@", stays in the text,
        // because `copied` does not move.
        if (index < 0 || index >= values.size())
            continue;
        result += QStringView(format).mid(copied, at - copied);
        result += values.at(index);
        copied = end;
        // The loop adds 1, so the search resumes right after the placeholder.
        at = end - 1;
    }
    result += QStringView(format).mid(copied);
    return result;
}

QString LocalizedStrings::tablePath(const QString& table)
{
    const std::optional<Candidate> found = firstTable(table);
    return found ? found->path : QString();
}

QString LocalizedStrings::tableLanguage(const QString& table)
{
    const std::optional<Candidate> found = firstTable(table);
    return found ? found->language : QString();
}

QHash<QString, QString> LocalizedStrings::entriesOfFile(const QString& path)
{
    // A missing file and one without entries look the same to the caller.
    return cachedFile(path).value_or(QHash<QString, QString>());
}

QHash<QString, QString> LocalizedStrings::parse(const QByteArray& data, int* errorLine)
{
    return Parser(decode(data)).parse(errorLine);
}
