#pragma once

#include "Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

// A keyed-archive object reference. In binary property lists it is a UID
// object; in XML it is written as a one-entry dictionary {"CF$UID": n}, and
// such a dictionary reads back as a PropertyListUid.
struct PropertyListUid {
    quint64 value = 0;
    friend bool operator==(PropertyListUid a, PropertyListUid b) { return a.value == b.value; }
    friend bool operator!=(PropertyListUid a, PropertyListUid b) { return a.value != b.value; }
};

Q_DECLARE_METATYPE(PropertyListUid)

// Property lists in XML or binary form, mapped to Qt values:
//   dict <-> QVariantMap, array <-> QVariantList, string <-> QString,
//   integer <-> qint64 (quint64 accepted on writing while it fits in 64
//   signed bits), real <-> double, boolean <-> bool, date <-> QDateTime (UTC),
//   data <-> QByteArray, UID <-> PropertyListUid.
// On writing, QStringList, QVariantHash, int, uint, float, QDate and the
// like are accepted too. A value that cannot be stored gives an Error.
class PropertyList {
public:
    enum class Format { Xml, Binary };

    // Deeper nesting is refused, both when reading and when writing.
    static constexpr int MaximumDepth = 512;

    // Reads either form (detected from the data). `format`, when given,
    // receives the form found.
    static std::optional<QVariant> read(const QByteArray& data, Error* error = nullptr, Format* format = nullptr);
    static std::optional<QByteArray> write(const QVariant& value, Format format, Error* error = nullptr);
    static std::optional<QByteArray> writeXml(const QVariant& value, Error* error = nullptr);
    static std::optional<QByteArray> writeBinary(const QVariant& value, Error* error = nullptr);

    static std::optional<QVariant> readFile(const QString& path, Error* error = nullptr, Format* format = nullptr);
    // Whether a written file must be on the disk before writeFile() returns.
    // Caches that can be rebuilt at any time skip the wait for the disk,
    // which costs most of the time of writing thousands of small files.
    enum class Durability { Synced, Cache };
    // Replaces the file atomically: on failure the old file is left as it was.
    static bool writeFile(const QString& path, const QVariant& value, Format format, Error* error = nullptr,
                          Durability durability = Durability::Synced);

    // `value` as reading it back after writing would give it (qint64 for
    // every integer, QVariantList for a string list, UTC dates, ...), or
    // nullopt with an Error when it cannot be stored.
    static std::optional<QVariant> normalized(const QVariant& value, Error* error = nullptr);

    // True when `value` (and everything inside it) can be written in both
    // forms.
    static bool isValidPropertyList(const QVariant& value);

    // A date as an XML property list holds it: ISO 8601 in UTC, rounded
    // down to the second ("2004-11-29T21:33:09Z"). Every date a QDateTime
    // holds can be written: a year before 0000 or after 9999 takes a sign
    // and as many digits as it needs (astronomical years, 0000 being 1 BC).
    // The XML form reads and writes dates this way, so a book from 1850 or
    // a due date in 2100 keeps its date; the binary form, whose library
    // counts whole seconds in 32 bits, holds only dates between about 1933
    // and 2068.
    static QByteArray xmlDateText(const QDateTime& when);
    // The date such text stands for (surrounding white space is allowed, a
    // fraction of a second is kept to the millisecond), or nullopt.
    static std::optional<QDateTime> dateFromXmlText(QByteArrayView text);
};
