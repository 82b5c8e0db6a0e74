/*
 * Turns a script's text into a menu title, menu path and shortcut by trying each non-blank line
 * against the comment prefix and then the keywords. parse gives each line a Cursor, and the
 * readers advance its index as they consume text, so when one fails the index already marks the
 * character to report. Errors collect in the result and do not stop the loop.
 */
#include "CSMControlLines.h"

#include "LocalizedStrings.h"

#include <QStringList>

namespace {

const QString TitleKeyword = QStringLiteral("Menu Title:");
const QString PathKeyword = QStringLiteral("Menu Path:");
const QString ShortcutKeyword = QStringLiteral("Menu Keyboard Shortcut:");

// Reading one line; `at` is the index of the next character.
struct Cursor {
    // Held by reference, so the line must outlive the cursor.
    const QString& line;
    qsizetype at = 0;

    bool atEnd() const { return at >= line.size(); }
    // Past the end this is a null character, which equals none of the brackets, quotes or commas
    // it is compared with, so callers may peek without testing for the end.
    QChar peek() const { return atEnd() ? QChar() : line.at(at); }
    void skipSpace()
    {
        while (!atEnd() && line.at(at).isSpace())
            ++at;
    }
    bool restIsSpace() const
    {
        for (qsizetype index = at; index < line.size(); ++index) {
            if (!line.at(index).isSpace())
                return false;
        }
        return true;
    }
    // Matches `word` in any case at the cursor, moving past it.
    bool take(const QString& word)
    {
        if (line.mid(at, word.size()).compare(word, Qt::CaseInsensitive) != 0)
            return false;
        at += word.size();
        return true;
    }
    // Matches the words of `keyword` ("Menu Title:") with any white space
    // between and before them.
    bool takeKeyword(const QString& keyword)
    {
        const qsizetype start = at;
        QString words = keyword;
        // The colon becomes a word of its own, so "Menu Title:" is matched as Menu, Title and a
        // colon, and "menu title :" is accepted too.
        words.replace(QLatin1Char(':'), QStringLiteral(" :"));
        for (const QString& word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            skipSpace();
            if (!take(word)) {
                // Undo the words already passed, since parse tries the next keyword from the same
                // place.
                at = start;
                return false;
            }
        }
        return true;
    }
};

// A position in brackets, then a title; false (with the cursor at the
// fault) when malformed.
bool readEntry(Cursor& cursor, CSMControlLines::MenuEntry* entry)
{
    entry->position = CSMControlLines::NoPosition;
    entry->title.clear();
    cursor.skipSpace();
    if (cursor.peek() == QLatin1Char('[')) {
        ++cursor.at;
        cursor.skipSpace();
        const qsizetype start = cursor.at;
        while (!cursor.atEnd()
               && (cursor.peek().isDigit() || cursor.peek() == QLatin1Char('.')
                   || (cursor.at == start && (cursor.peek() == QLatin1Char('-') || cursor.peek() == QLatin1Char('+')))))
            ++cursor.at;
        bool ok = false;
        const double position = cursor.line.mid(start, cursor.at - start).toDouble(&ok);
        if (!ok) {
            cursor.at = start;
            return false;
        }
        cursor.skipSpace();
        if (cursor.peek() != QLatin1Char(']'))
            return false;
        ++cursor.at;
        entry->position = position;
        cursor.skipSpace();
    }
    const QChar quote = cursor.peek();
    if (quote == QLatin1Char('"') || quote == QLatin1Char('\'')) {
        ++cursor.at;
        for (;;) {
            if (cursor.atEnd())
                return false;  // no closing quote
            const QChar character = cursor.line.at(cursor.at++);
            if (character != quote) {
                entry->title.append(character);
                continue;
            }
            // The text "Say ""hi""" gives the title Say "hi": a quote followed by another is kept
            // once, and one followed by anything else ends the title.
            if (cursor.peek() == quote) {
                entry->title.append(quote);
                ++cursor.at;
                continue;
            }
            return true;
        }
    }
    const qsizetype start = cursor.at;
    // An unquoted title may be empty and still succeed: [3] alone gives a place without a title.
    while (!cursor.atEnd() && cursor.peek() != QLatin1Char(','))
        ++cursor.at;
    entry->title = cursor.line.mid(start, cursor.at - start).trimmed();
    return true;
}

struct ModifierTokens {
    int modifier;
    QStringList tokens;
};

const QList<ModifierTokens>& modifierTokens()
{
    // Within a kind a longer word stands before a shorter one that begins it: with alt tried
    // first, alternate would match it and leave "ernate" to be read as the key.
    static const QList<ModifierTokens> table = {
        {CSMControlLines::Shift, {QStringLiteral("shift"), QStringLiteral("$"), QStringLiteral("\u21E7")}},
        {CSMControlLines::Control,
         {QStringLiteral("control"), QStringLiteral("ctrl"), QStringLiteral("^"), QStringLiteral("\u2303")}},
        {CSMControlLines::Option,
         {QStringLiteral("alternate"), QStringLiteral("alt"), QStringLiteral("option"), QStringLiteral("opt"),
          QStringLiteral("%"), QStringLiteral("\u2325")}},
        {CSMControlLines::Command,
         {QStringLiteral("apple"), QStringLiteral("command"), QStringLiteral("*"), QStringLiteral("\u2318")}},
    };
    return table;
}

// Reads the shortcut after its keyword; false (cursor at the fault) when
// malformed, with what was read kept as the key.
bool readShortcut(Cursor& cursor, QString* key, int* modifiers)
{
    key->clear();
    *modifiers = 0;
    // Each pass takes one modifier or ends with the key. For command-shift-e the passes give 8,
    // then 1, then the key e with modifiers 9. The hyphens are optional, so $^e reads as Shift and
    // Control with e.
    for (;;) {
        cursor.skipSpace();
        int modifier = 0;
        QString token;
        for (const ModifierTokens& kind : modifierTokens()) {
            for (const QString& candidate : kind.tokens) {
                if (cursor.take(candidate)) {
                    modifier = kind.modifier;
                    token = cursor.line.mid(cursor.at - candidate.size(), candidate.size());
                    break;
                }
            }
            if (modifier)
                break;
        }
        if (modifier) {
            // Nothing follows, so there is no separate key: command-$ yields the key $ without
            // Shift, while command-shift fails because a word cannot be the key.
            if (cursor.restIsSpace()) {
                // A lone one-character token at the end is the key itself.
                if (token.size() == 1) {
                    *key = token;
                    return true;
                }
                return false;
            }
            *modifiers |= modifier;
            cursor.skipSpace();
            if (cursor.peek() == QLatin1Char('-')) {
                ++cursor.at;
                // A hyphen with nothing behind it is the key and not a separator, as in
                // "command-".
                if (cursor.restIsSpace()) {
                    *key = QStringLiteral("-");
                    return true;
                }
            }
            continue;
        }
        const qsizetype start = cursor.at;
        while (!cursor.atEnd() && !cursor.peek().isSpace())
            ++cursor.at;
        *key = cursor.line.mid(start, cursor.at - start);
        // The key is one character and must come last. For F5 the cursor goes back to the F, and
        // F5 stays in key.
        if (key->size() == 1 && cursor.restIsSpace())
            return true;
        cursor.at = start;
        return false;
    }
}

}  // namespace

CSMControlLines CSMControlLines::parse(const QString& text, const QString& commentPrefix)
{
    CSMControlLines result;
    // An empty prefix would match every line, so it is taken to mean that the script has no
    // control lines.
    if (commentPrefix.isEmpty())
        return result;
    int lineNumber = 0;
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        QString line = rawLine;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        Cursor cursor{line};
        cursor.skipSpace();
        if (cursor.atEnd())
            continue;
        // Counted after the blank-line test and before the prefix test: code lines count, while
        // blank ones do not, even with spaces in them.
        ++lineNumber;
        if (!cursor.take(commentPrefix))
            continue;
        // The cursor is captured by reference, so the position is the one at the time of the call,
        // an index into the line with its indentation.
        const auto fail = [&](const QString& keyword) { result.errors.append({keyword, lineNumber, int(cursor.at)}); };
        if (cursor.takeKeyword(TitleKeyword)) {
            MenuEntry entry;
            if (readEntry(cursor, &entry)) {
                result.hasTitle = true;
                result.title = entry;
            } else {
                fail(TitleKeyword);
            }
        } else if (cursor.takeKeyword(PathKeyword)) {
            // Collected apart from the result, so a fault in a later entry leaves the path of an
            // earlier line in place.
            QList<MenuEntry> entries;
            bool ok = true;
            for (;;) {
                MenuEntry entry;
                if (!readEntry(cursor, &entry)) {
                    ok = false;
                    break;
                }
                entries.append(entry);
                cursor.skipSpace();
                if (cursor.atEnd())
                    break;
                if (cursor.peek() != QLatin1Char(',')) {
                    ok = false;
                    break;
                }
                // After a comma another entry is always read, so a trailing comma adds one with an
                // empty title.
                ++cursor.at;
            }
            if (ok && !entries.isEmpty()) {
                result.hasPath = true;
                result.path = entries;
            } else {
                fail(PathKeyword);
            }
        } else if (cursor.takeKeyword(ShortcutKeyword)) {
            if (!readShortcut(cursor, &result.keyEquivalent, &result.modifiers))
                fail(ShortcutKeyword);
        }
    }
    return result;
}

QString CSMControlLines::errorDescription(const QString& filePath, const ParseError& error)
{
    QString format =
        LocalizedStrings::localizedString(QStringLiteral("Script '%@': parsing error on '%@' line %d at character %d"));
    // Done after the lookup, whose key keeps the %d; the numbers are then passed as text like the
    // rest.
    format.replace(QStringLiteral("%d"), QStringLiteral("%@"));
    return LocalizedStrings::stringWithFormat(
        format, {filePath, error.keyword, QString::number(error.line), QString::number(error.character)});
}
