#pragma once

#include <QString>

// The two files a library is shared read-only with: the dump (items and
// the user's shelves) and the control file (which library, how new, and
// as much of its owner as the owner allows). Both are XML property lists
// compressed whole with bzip2; the names and keys are what friends' copies
// of the application read, so they never change.
inline const QString QUReadOnlySharedLibraryDirectoryName = QStringLiteral("quindlelibrary");
inline const QString QUReadOnlySharedLibraryDumpBaseName = QStringLiteral("QuindleLibrary2Dump");
inline const QString QUReadOnlySharedLibraryFileExtension = QStringLiteral("quindleShare");
inline const QString QUReadOnlySharedLibraryControlFileBaseName = QStringLiteral("QuindleLibrary2ControlFile");
// Spelt so: the readers know the constant by this name.
inline const QString QUReadOnlySharedLibaryControlFileExtension = QStringLiteral("quindleShareControl");

// The dump's root.
inline const QString QUSharedLibraryMediaKey = QStringLiteral("media");
inline const QString QUSharedLibraryShelvesKey = QStringLiteral("shelves");
// A shelf's record.
inline const QString QUSharedLibraryShelfNameKey = QStringLiteral("name");
inline const QString QUSharedLibraryShelfUUIDStringKey = QStringLiteral("uuidString");
inline const QString QUSharedLibraryShelfMediaKey = QStringLiteral("media");
inline const QString QUSharedLibraryShelfPredicateStringKey = QStringLiteral("predicateString");
// An item's record holds its cover's record under the cover entity's name.
inline const QString QUSharedLibraryItemCoverImageKey = QStringLiteral("CoverImage");
inline const QString QUSharedLibraryItemUUIDStringKey = QStringLiteral("uuidString");
// The only shelf kinds a dump carries, by entity name.
inline const QString QUSharedLibraryYourShelfEntityName = QStringLiteral("YourShelf");
inline const QString QUSharedLibrarySmartShelfEntityName = QStringLiteral("SmartShelf");

// The control file's keys.
inline const QString QUReadOnlySharedLibraryUUIDStringKey = QStringLiteral("uuid");
inline const QString QUReadOnlySharedLibraryFileFormatVersionKey = QStringLiteral("file format version");
inline const QString QUReadOnlySharedLibraryEarliestCompatibleFileFormatVersionKey =
    QStringLiteral("earliest compatible file format version");
inline const QString QUReadOnlySharedLibraryLastModificationTimeIntervalSinceReferenceDateKey =
    QStringLiteral("modification time interval since reference date");
// The owner's card's address of their library: the key is the label of
// that address on the card.
inline const QString QUAddressBookQuindleLibraryURLIdentifier = QStringLiteral("Quindle Library");
// The owner's details, under the names older copies look them up by.
inline const QString QUReadOnlySharedLibraryFirstNameKey = QStringLiteral("First");
inline const QString QUReadOnlySharedLibraryLastNameKey = QStringLiteral("Last");
inline const QString QUReadOnlySharedLibraryNicknameKey = QStringLiteral("Nickname");
inline const QString QUReadOnlySharedLibraryCityKey = QStringLiteral("City");
inline const QString QUReadOnlySharedLibraryStateKey = QStringLiteral("State");
inline const QString QUReadOnlySharedLibraryCountryCodeKey = QStringLiteral("CountryCode");

// How much of the owner the control file tells (and the published pages'
// marker phrase): 0 nothing, 1 names, 2 names and place.
inline const QString LibraryShouldPublishUserInformationIntegerLevelPreference =
    QStringLiteral("LibraryShouldPublishUserInformationIntegerLevel");
inline constexpr int LibraryShouldPublishUserInformationDefaultLevel = 2;

// The format written, and the oldest format a reader must understand to
// read it. A reader of this format refuses files whose earliest compatible
// format is newer.
inline constexpr float QUReadOnlySharedLibraryFileFormatVersion = 1.1f;
inline constexpr float QUReadOnlySharedLibraryEarliestCompatibleFileFormatVersion = 1.0f;

namespace QUReadOnlySharedLibraryFormat {

inline QString dumpFileName()
{
    return QUReadOnlySharedLibraryDumpBaseName + QLatin1Char('.') + QUReadOnlySharedLibraryFileExtension;
}

inline QString controlFileName()
{
    return QUReadOnlySharedLibraryControlFileBaseName + QLatin1Char('.') + QUReadOnlySharedLibaryControlFileExtension;
}

// Whether a reader of our format may read a file whose earliest
// compatible format is `earliest` (compared in single precision, so a
// stored 1.1 is accepted).
inline bool isReadable(double earliest)
{
    return !(static_cast<float>(earliest) > QUReadOnlySharedLibraryFileFormatVersion);
}

}  // namespace QUReadOnlySharedLibraryFormat
