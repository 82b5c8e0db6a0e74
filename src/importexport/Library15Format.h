#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The folder layout of an older version's library, as the export writes it
// and the first-launch import reads it: "Library Media Data.xml" beside
// "Images/Plain Covers/<item UUID>.jpg". The one place where the element
// and attribute names live, so writer and reader cannot drift apart.
namespace Library15Format {

inline const QString FolderName = QStringLiteral("Quindle Library");
inline const QString XmlFileName = QStringLiteral("Library Media Data.xml");
inline const QString ImageFolderName = QStringLiteral("Images");
inline const QString PlainCoversFolderName = QStringLiteral("Plain Covers");
inline const QString CoverFileSuffix = QStringLiteral(".jpg");
// Loan due dates: two-digit day, two-digit month, four-digit year.
inline const QString DueDateFormat = QStringLiteral("dd-MM-yyyy");

// Item creation dates ("created") count seconds from the first instant of
// 2001, UTC.
const QDateTime& referenceDate();
// That date `seconds` later (with the fraction), held to dates a QDateTime
// can hold.
QDateTime dateFromReferenceSeconds(double seconds);

// Element names of the tree.
inline const QString LibraryElement = QStringLiteral("library");
inline const QString ItemsElement = QStringLiteral("items");
inline const QString ShelvesElement = QStringLiteral("shelves");
inline const QString ShelfElement = QStringLiteral("shelf");
inline const QString LinkElement = QStringLiteral("linkto");
inline const QString BorrowersElement = QStringLiteral("borrowers");
inline const QString BorrowerElement = QStringLiteral("borrower");
inline const QString LoanElement = QStringLiteral("loan");
inline const QString NotesElement = QStringLiteral("notes");
inline const QString DescriptionElement = QStringLiteral("description");
inline const QString RecommendationsElement = QStringLiteral("recommendations");
// Items of kinds an older version did not know.
inline const QString UnknownElement = QStringLiteral("unknown");

// The item element of a medium type, or an empty string for types the
// format has no element for (toys, gadgets, tools, apparel, the music
// player's).
QString elementForMediumType(const QString& type);
// The medium type of an item element (the reader also takes "software"),
// or an empty string.
QString mediumTypeForElement(const QString& element);
// The attribute that carries an item's creators for its type.
QString creatorAttributeForMediumType(const QString& type);

// The attributes written for an item, XML name to item key, in writing
// order; several names may carry the same key.
const QList<QPair<QString, QString>>& writtenAttributes();

// What the reader does with an item attribute of a file of `fileVersion`
// (0 when the root has none): the item key it feeds, or an empty string
// when it is ignored or unknown (`known` says which). Files without a
// version kept the physical format in "edition" and the features in
// "format".
QString keyForReadAttribute(const QString& name, int fileVersion, bool* known = nullptr);

}  // namespace Library15Format
