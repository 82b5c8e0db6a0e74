/*
 * Matches the header row of a text file to the library's attributes and guesses which medium type
 * the rows hold. The constructor builds two lookups, from normalized names to keys and from column
 * titles to keys; header guessing reduces each header the same way before looking it up and
 * answers with titles. Those titles then feed the medium type guess, which finds the creators
 * columns by comparing titles, so both sides must come from the same title function.
 */
#include "FlatFileImportMapping.h"

#include "AttributeDescription.h"
#include "BKExtensions.h"
#include "EntityDescription.h"
#include "LocalizedStrings.h"
#include "PropertyList.h"
#include "QUMediaFlatFileImporter.h"
#include "QUMediumKeyPathHolder.h"

#include <QFile>

namespace {

const QString pseudoKeyTable = QStringLiteral("humanReadableNamesForPseudoKeys");

// A resource that cannot be opened or parsed gives an empty map: headers are then matched by the
// attribute and pseudo-key names alone.
QVariantMap fieldSynonyms()
{
    QFile file(QStringLiteral(":/import/fieldSynonyms.plist"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const std::optional<QVariant> read = PropertyList::read(file.readAll());
    return read ? read->toMap() : QVariantMap();
}

}  // namespace

const QStringList& FlatFileImportMapping::attributesNotOffered()
{
    // A file's identifiers would clash with the library's own, and the
    // modification date is the library's to keep.
    static const QStringList keys = {QStringLiteral("uuidString"), QStringLiteral("foreignUUIDString"),
                                     QStringLiteral("lastModificationDate")};
    return keys;
}

const QMap<QString, QString>& FlatFileImportMapping::humanReadableNamesForPseudoKeys()
{
    // Built on the first call and kept, so the names stay in the language in force at that moment.
    static const QMap<QString, QString> names = [] {
        const QStringList keys = {NotesLabeledPseudoKey,
                                  LocationLabeledPseudoKey,
                                  PublishersLocationPseudoKey,
                                  FeaturesRegionPseudoKey,
                                  BuyPlacePseudoKey,
                                  WritersPseudoKey,
                                  ComposerRoleArrangementPseudoKey,
                                  CreatorFirstNamePseudoKey,
                                  CreatorLastNamePseudoKey,
                                  CreatorRoleEditorPseudoKey,
                                  CreatorRoleMixerPseudoKey,
                                  CreatorRoleNarratorPseudoKey,
                                  CreatorRoleProducerPseudoKey,
                                  CreatorRoleTranslatorPseudoKey,
                                  EditionIsSpecialPseudoKey};
        QMap<QString, QString> result;
        for (const QString& key : keys)
            result.insert(key, LocalizedStrings::localizedString(key, key, pseudoKeyTable));
        return result;
    }();
    return names;
}

// Keeps only the letters a to z after lowering the case, so "Release-Date 2" and "release date"
// both become "releasedate". A string without such letters, for example "2019", becomes empty.
QString FlatFileImportMapping::normalizedImportKey(const QString& string)
{
    QString result;
    for (const QChar c : string.toLower()) {
        if (c >= u'a' && c <= u'z')
            result.append(c);
    }
    return result;
}

QString FlatFileImportMapping::columnTitleForKey(const QString& key)
{
    // A pseudo-key without an entry in the table is shown as the key itself.
    const QString name = key.endsWith(PseudoKeySuffix) ? humanReadableNamesForPseudoKeys().value(key, key)
                                                       : QUMediumKeyPathHolder::humanReadableNameForKey(key);
    return BKExtensions::iCapitalizedString(name);
}

// Insertion order decides clashes, because a later insert replaces an earlier one: pseudo-key
// names win over attribute names, and synonyms win over both. Without an entity only pseudo-keys
// and synonyms are known.
FlatFileImportMapping::FlatFileImportMapping(const EntityDescription* itemEntity)
{
    QStringList attributes;
    if (itemEntity) {
        for (const AttributeDescription* attribute : itemEntity->attributes()) {
            if (!attributesNotOffered().contains(attribute->name()))
                attributes.append(attribute->name());
        }
    }
    for (const QString& key : std::as_const(attributes)) {
        normalizedToKey_.insert(normalizedImportKey(key), key);
        normalizedToKey_.insert(normalizedImportKey(QUMediumKeyPathHolder::humanReadableNameForKey(key)), key);
        normalizedToKey_.insert(normalizedImportKey(QUMediumKeyPathHolder::humanReadablePluralNameForKey(key)), key);
        titleToKey_.insert(columnTitleForKey(key), key);
    }
    const QMap<QString, QString>& pseudoKeys = humanReadableNamesForPseudoKeys();
    for (auto it = pseudoKeys.constBegin(); it != pseudoKeys.constEnd(); ++it) {
        normalizedToKey_.insert(normalizedImportKey(it.value()), it.key());
        titleToKey_.insert(columnTitleForKey(it.key()), it.key());
    }
    const QVariantMap synonyms = fieldSynonyms();
    for (auto it = synonyms.constBegin(); it != synonyms.constEnd(); ++it) {
        // Synonyms go in as they are written, not normalized, so one matches a header only if it
        // is already all lower-case a to z.
        for (const QVariant& synonym : it.value().toList())
            normalizedToKey_.insert(synonym.toString(), it.key());
    }
    // Names that normalize to nothing would otherwise claim every blank or purely numeric header.
    normalizedToKey_.remove(QString());
}

FlatFileImportMapping::HeaderGuess FlatFileImportMapping::guessColumnNames(const QStringList& headers) const
{
    HeaderGuess guess;
    int unrecognised = 0;
    for (const QString& header : headers) {
        const QString key = normalizedToKey_.value(normalizedImportKey(header));
        if (key.isEmpty()) {
            ++unrecognised;
            // An unknown header keeps its column by sending it to the labeled notes; a blank one
            // has no label to give, so its column is left out. Both count as unrecognised.
            guess.columnNames.append(header.isEmpty() ? DoNotImport : columnTitleForKey(NotesLabeledPseudoKey));
        } else if (key == UnguessableKey) {
            // The name is known but fits no single key, so the column is left out without counting
            // towards the unrecognised share.
            guess.columnNames.append(DoNotImport);
        } else {
            guess.columnNames.append(columnTitleForKey(key));
        }
    }
    // Four fifths or more unmatched: these are values, not headers. Counted
    // in whole numbers so that exactly four fifths counts.
    if (!headers.isEmpty() && 5 * unrecognised >= 4 * headers.size()) {
        // With five headers, four unmatched give 20 >= 20 and the first row is imported as data;
        // three give 15 and it stays a header. The guesses made so far are dropped, still leaving
        // one name for each column.
        guess.importFirstRow = true;
        guess.columnNames = QStringList(headers.size(), DoNotImport);
    }
    return guess;
}

QString FlatFileImportMapping::guessMediaType(const QStringList& headers, const QStringList& columnNames,
                                              bool hasHeaderRow, const QString& fileName) const
{
    static const QList<QPair<QString, QString>> creatorWords = {
        {QStringLiteral("author"), QStringLiteral("Book")},
        {QStringLiteral("director"), QStringLiteral("Movie")},
        {QStringLiteral("artist"), QStringLiteral("Music")},
        {QStringLiteral("developer"), QStringLiteral("VideoGame")},
    };
    QString result;
    if (hasHeaderRow) {
        const QString creatorsTitle = columnTitleForKey(QStringLiteral("creatorsCompositeString"));
        for (qsizetype i = 0; i < headers.size() && i < columnNames.size(); ++i) {
            // Only creators columns are searched for the words below, so "artist" in the header of
            // some other column does not settle the type here.
            if (columnNames.at(i) != creatorsTitle)
                continue;
            for (const auto& [word, type] : creatorWords) {
                if (!headers.at(i).contains(word, Qt::CaseInsensitive))
                    continue;
                // A header such as "Author/Director" suggests Book and then Movie, so the answer
                // becomes UnguessableKey instead of the first match. The break leaves only the
                // loop over the words; later columns are still looked at.
                if (!result.isEmpty() && result != type) {
                    result = UnguessableKey;
                    break;
                }
                result = type;
            }
        }
        // No creator word was found, so the headers are tried together as one string.
        if (result.isEmpty())
            result = QUMediaFlatFileImporter::mediaTypeSuggestedByString(headers.join(u' '));
    }
    // The file name is the last resort, and the only clue when there is no header row.
    if (result.isEmpty())
        result = QUMediaFlatFileImporter::mediaTypeSuggestedByString(fileName);
    return result;
}
