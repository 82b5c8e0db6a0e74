#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// Localized string tables: files named <Table>.strings in folders named
// <language>.lproj, holding lines like  "key" = "value";  (UTF-8 or UTF-16,
// with comments). The application's own tables are resources under
// ":/strings"; more folders laid out the same way can be added.
// All functions are thread-safe; each table file is parsed once.
class LocalizedStrings {
public:
    static inline const QString DevelopmentLanguage = QStringLiteral("en");
    static inline const QString DefaultTable = QStringLiteral("Localizable");

    // The languages tried in order. By default the system's interface
    // languages reduced to those we have tables for, then "en".
    static QStringList preferredLanguages();
    // Replaces the list (an empty list goes back to the default). The
    // development language is tried last when the list does not name it.
    static void setPreferredLanguages(const QStringList& languages);

    // Adds a folder holding <language>.lproj folders; searched before the
    // built-in resources, in the order added. Clears cached look-ups.
    static void addSearchPath(const QString& directory);
    static void removeSearchPath(const QString& directory);

    // The translation of `key` in the first preferred language whose table
    // has it, or nullopt.
    static std::optional<QString> lookup(const QString& key, const QString& table = DefaultTable);

    // The translation of `key`, else `value`, else `key` itself.
    static QString localizedString(const QString& key, const QString& value = {}, const QString& table = DefaultTable);

    // `format` (a translated text) with its "%@" places filled by `values`
    // in turn, and its numbered places ("%2$@", which a translation may
    // move) by the value of that number. A "%@" inside a value stays as it
    // is; places without a value stay as they are, values without a place
    // are dropped.
    static QString stringWithFormat(const QString& format, const QStringList& values);

    // The file of `table` for the first preferred language that has one, or
    // an empty string; tableLanguage() names that language.
    static QString tablePath(const QString& table);
    static QString tableLanguage(const QString& table);

    // All entries of one table file (parsed once, cached). A malformed file
    // logs one warning naming the file and line and yields the entries
    // before the fault.
    static QHash<QString, QString> entriesOfFile(const QString& path);

    // Parses the text of a table. On a fault, `errorLine` (when given)
    // receives its line number (1-based) and parsing stops there; it is 0
    // when the text was well formed.
    static QHash<QString, QString> parse(const QByteArray& data, int* errorLine = nullptr);
};

// The translation of `key` in the "Localizable" table, else the key.
inline QString QULocalizedString(const char* key)
{
    return LocalizedStrings::localizedString(QString::fromUtf8(key));
}
