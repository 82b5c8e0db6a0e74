#pragma once

#include "Error.h"
#include "QUReadOnlySharedLibraryFormat.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// A shelf of a friend's dump.
struct SharedLibraryShelf {
    // "YourShelf" or "SmartShelf".
    QString entityName;
    QString name;
    QString uuidString;
    // User shelves: the UUIDs of their items (strings only, each once).
    QStringList mediaUUIDStrings;
    // Smart shelves: the stored query.
    QString predicateString;
};

// A friend's dump, checked: every item record holds a non-empty
// "uuidString" and only attributes the library's items have, each of the
// attribute's type (a cover record under "CoverImage" likewise for covers);
// anything else was dropped on reading.
struct SharedLibraryDump {
    // Medium type ("Book", "iTunesAlbum", ...) to its item records, in
    // the file's order. Only types the library knows.
    QMap<QString, QList<QVariantMap>> media;
    QList<SharedLibraryShelf> shelves;
    // Entries left out: unknown types and shelf kinds, records that are no
    // dictionary or have no UUID.
    qsizetype droppedEntries = 0;
    // Values left out from records that were kept: unknown keys and values
    // of the wrong type.
    qsizetype droppedValues = 0;
    // The oldest format a reader must understand, when the dump says.
    std::optional<double> earliestCompatibleFileFormatVersion;

    qsizetype itemCount() const;
    // Whether this version may merge the dump (no earliest compatible
    // format newer than ours).
    bool isCompatible() const;
};

// A library's control file, checked; the texts are empty where the file
// has none.
struct SharedLibraryControlFile {
    QString uuid;
    std::optional<double> fileFormatVersion;
    std::optional<double> earliestCompatibleFileFormatVersion;
    std::optional<double> modificationTimeIntervalSinceReferenceDate;
    QString libraryURLString;
    QString firstName;
    QString lastName;
    QString nickname;
    QString city;
    QString state;
    QString countryCode;

    // Whether this version may read the library (no earliest compatible
    // format newer than ours).
    bool isCompatible() const;
};

// Reads the shared-library files friends publish, which come from the
// network: the sizes are bounded, the structure is checked, and anything
// unexpected is dropped rather than trusted. Any thread.
class QUReadOnlySharedLibraryReader {
public:
    static inline const QString ErrorDomain = QStringLiteral("NSCocoaErrorDomain");
    static constexpr qint64 CorruptFileErrorCode = -1;

    struct Limits {
        qint64 compressedBytes = 32LL * 1024 * 1024;
        qint64 decompressedBytes = 256LL * 1024 * 1024;
    };

    // From the files as published (bzip2 of a property list). Nullopt with
    // an error that says what is wrong: too large, not bzip2, not a
    // property list, or a root that is no dictionary ("File is not a
    // dictionary.").
    static std::optional<SharedLibraryDump> readDump(const QByteArray& file, Error* error = nullptr);
    static std::optional<SharedLibraryDump> readDump(const QByteArray& file, const Limits& limits, Error* error);
    static std::optional<SharedLibraryControlFile> readControlFile(const QByteArray& file, Error* error = nullptr);
    static std::optional<SharedLibraryControlFile> readControlFile(const QByteArray& file, const Limits& limits,
                                                                   Error* error);

    // From property lists already decompressed (a dump that came over the
    // local network arrives so).
    static std::optional<SharedLibraryDump> dumpFromPropertyList(const QByteArray& propertyList,
                                                                 Error* error = nullptr);
    static std::optional<SharedLibraryControlFile> controlFileFromPropertyList(const QByteArray& propertyList,
                                                                               Error* error = nullptr);

    // The checked records of one item and of one cover; nullopt for an
    // item without a UUID. `dropped`, when given, counts what was left out.
    static std::optional<QVariantMap> checkedItemRecord(const QVariantMap& record, qsizetype* dropped = nullptr);
    static QVariantMap checkedCoverRecord(const QVariantMap& record, qsizetype* dropped = nullptr);
};
