#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QLatin1String>
#include <QVariantMap>

// Reads the lines an FTP server sends for LIST: Unix `ls -l` lines (with or
// without the group, with a year or a time, device entries, symbolic links
// written "name -> target", names with spaces), DOS/Windows lines and EPLF
// lines. Each parsed line becomes a resource dictionary with the keys below;
// a line it cannot read ("total 12", a banner, an empty line) gives none.
class FtpListingParser {
public:
    static constexpr QLatin1String NameKey{"name"};  // QString
    static constexpr QLatin1String TypeKey{"type"};  // int, a dirent type
    static constexpr QLatin1String SizeKey{"size"};  // qint64
    static constexpr QLatin1String ModificationDateKey{"modificationDate"};  // QDateTime, UTC
    static constexpr QLatin1String ModeKey{"mode"};  // int, permission bits
    static constexpr QLatin1String OwnerKey{"owner"};  // QString
    static constexpr QLatin1String GroupKey{"group"};  // QString
    static constexpr QLatin1String LinkKey{"link"};  // QString, a link's target

    // The values of TypeKey, as the dirent types.
    enum EntryType {
        UnknownType = 0,
        FifoType = 1,
        CharacterDeviceType = 2,
        DirectoryType = 4,
        BlockDeviceType = 6,
        FileType = 8,
        LinkType = 10,
        SocketType = 12,
    };

    // Parses the first line of `data` (ended by LF or CRLF, or by the end
    // of the data). Returns the number of bytes consumed, 0 only for empty
    // data, and fills `entry` with the line's resource dictionary, or
    // leaves it empty when the line is not an entry. A Unix line showing a
    // time instead of a year is dated within six months of `now`.
    static qsizetype parseLine(QByteArrayView data, QVariantMap* entry,
                               const QDateTime& now = QDateTime::currentDateTimeUtc());
};
