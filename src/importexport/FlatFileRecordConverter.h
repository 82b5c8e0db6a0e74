#pragma once

#include "FlatFileImportMapping.h"
#include "ImportProblems.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QVariantMap>

#include <functional>
#include <optional>

class EntityDescription;

// Turns the records of a delimited text into the attribute values of new
// items, by the columns' titles as the user chose them. Works on plain
// values only, so it runs on a worker; the main thread then gives each
// map to a new item.
//
// The actions are fixed once, in this order: the medium type (chosen, or
// determined from type and format columns), a setter per mapped attribute
// by its type, then the composed fields (buy price and place, writers by
// type, arrangement, first and last name, creator roles, special edition,
// region, publishers and their place, labelled locations and notes).
class FlatFileRecordConverter {
public:
    struct Settings {
        QStringList columnNames;  // the chosen titles, left to right
        QStringList headers;  // the first record, for labels
        bool importFirstRow = false;  // no header row
        QString mediaType;  // empty: mixed types, determined per row
    };

    explicit FlatFileRecordConverter(const EntityDescription* itemEntity);

    // Fixes the actions. False when no type is chosen and no column says
    // one: the sheet then shows its warning.
    bool prepare(const Settings& settings);

    // The values of one record; empty for a record whose fields are all
    // empty (no item is made for it). Values that do not convert are
    // noted in `problems` at `line`.
    QVariantMap convert(const QStringList& record, qint64 line, ImportProblems* problems) const;

    // The formats of composed fields, from the strings table
    // "localizedImportedFieldFormats" or their defaults.
    static QString localizedFormat(const QString& key, const QString& fallback);

    // Text to value, as the setters read them.
    static qint64 integerValue(const QString& text, bool* ok = nullptr);
    static double doubleValue(const QString& text, bool* ok = nullptr);
    static bool booleanValue(const QString& text);
    // Dates without a zone are read in `zone` (the system's, read anew, by
    // default; an import reads it once, in prepare()).
    static QDateTime dateValue(const QString& text, const QTimeZone& zone = QTimeZone::systemTimeZone());
    // An ISO 8601 date with a time, the form every exporter of ours writes
    // dates in (an invalid date when the form holds an impossible moment);
    // nullopt for any other text.
    static std::optional<QDateTime> isoDateTime(const QString& text, const QTimeZone& zone);

private:
    using Action =
        std::function<void(QVariantMap& values, const QStringList& record, qint64 line, ImportProblems* problems)>;
    QList<int> columnsTitled(const QString& key) const;
    QList<int> columnsOfPseudoKey(const QString& pseudoKey) const;

    const EntityDescription* entity_;
    Settings settings_;
    QList<Action> actions_;
    QTimeZone zone_;
};
