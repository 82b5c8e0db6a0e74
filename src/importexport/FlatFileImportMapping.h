#pragma once

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

class EntityDescription;

// Which item attribute each column of a delimited text feeds, as the
// import sheet offers it: a column is chosen by its title (an attribute's
// display name, or the name of a pseudo key, which composes or labels
// values), and headers are matched to keys through normalised names,
// display names and synonyms.
class FlatFileImportMapping {
public:
    // Keys ending in this are pseudo keys, not stored attributes.
    static inline const QString PseudoKeySuffix = QStringLiteral("PseudoKey");
    // A synonym target meaning "do not import", and the type guess's
    // answer when the columns point to more than one type.
    static inline const QString UnguessableKey = QStringLiteral("__DO_NOT_GUESS__");
    // The column title of a column that is not imported.
    static inline const QString DoNotImport = QString();

    static inline const QString NotesLabeledPseudoKey = QStringLiteral("notesLabeledPseudoKey");
    static inline const QString LocationLabeledPseudoKey = QStringLiteral("locationLabeledPseudoKey");
    static inline const QString PublishersLocationPseudoKey = QStringLiteral("publishersLocationPseudoKey");
    static inline const QString FeaturesRegionPseudoKey = QStringLiteral("featuresRegionPseudoKey");
    static inline const QString BuyPlacePseudoKey = QStringLiteral("buyPlacePseudoKey");
    static inline const QString WritersPseudoKey = QStringLiteral("writersPseudoKey");
    static inline const QString ComposerRoleArrangementPseudoKey = QStringLiteral("composerRoleArrangementPseudoKey");
    static inline const QString CreatorFirstNamePseudoKey = QStringLiteral("creatorFirstNamePseudoKey");
    static inline const QString CreatorLastNamePseudoKey = QStringLiteral("creatorLastNamePseudoKey");
    static inline const QString CreatorRoleEditorPseudoKey = QStringLiteral("creatorRoleEditorPseudoKey");
    static inline const QString CreatorRoleMixerPseudoKey = QStringLiteral("creatorRoleMixerPseudoKey");
    static inline const QString CreatorRoleNarratorPseudoKey = QStringLiteral("creatorRoleNarratorPseudoKey");
    static inline const QString CreatorRoleProducerPseudoKey = QStringLiteral("creatorRoleProducerPseudoKey");
    static inline const QString CreatorRoleTranslatorPseudoKey = QStringLiteral("creatorRoleTranslatorPseudoKey");
    static inline const QString EditionIsSpecialPseudoKey = QStringLiteral("editionIsSpecialPseudoKey");

    // Attributes never offered: identity and bookkeeping the library keeps
    // itself.
    static const QStringList& attributesNotOffered();

    explicit FlatFileImportMapping(const EntityDescription* itemEntity);

    // Lower case, then only the letters a to z: "Author(s)" is "authors".
    static QString normalizedImportKey(const QString& string);
    // The pseudo keys that can be chosen, with their display names.
    static const QMap<QString, QString>& humanReadableNamesForPseudoKeys();
    // A key's column title: the display name of the pseudo key or of the
    // attribute, capitalised.
    static QString columnTitleForKey(const QString& key);

    // Normalised text to key: attribute keys and their display names
    // (singular and plural), pseudo-key display names, then synonyms.
    const QHash<QString, QString>& normalizedImportKeysToMediaKeys() const { return normalizedToKey_; }
    // Column title to key, for every offered attribute and pseudo key; its
    // titles in order are the choices of a column.
    const QMap<QString, QString>& columnNamesToMediaKeys() const { return titleToKey_; }
    QString keyForColumnName(const QString& title) const { return titleToKey_.value(title); }

    struct HeaderGuess {
        QStringList columnNames;  // one title per column; empty: not imported
        bool importFirstRow = false;  // the first record is data, not headers
    };
    // Titles for the columns from the first record. When at least four
    // fifths of the headers match nothing, the first record is data and no
    // column is imported until the user says so; otherwise unmatched
    // non-empty headers become labelled notes.
    HeaderGuess guessColumnNames(const QStringList& headers) const;

    // The medium type the file suggests, or an empty string (or
    // UnguessableKey): by the creator columns' headers ("Author" is Book,
    // "Director" Movie, "Artist" Music, "Developer" VideoGame), else by the
    // words of all headers, else by the file's name.
    QString guessMediaType(const QStringList& headers, const QStringList& columnNames, bool hasHeaderRow,
                           const QString& fileName) const;

private:
    QHash<QString, QString> normalizedToKey_;
    QMap<QString, QString> titleToKey_;
};
