/*
 * Turns the bytes of a friend's published library into checked structures. A file is decompressed,
 * its property list is parsed to a root dictionary, and the entries are picked from that. Failure
 * in the first two steps ends the reading with an error, while an unfit entry is only left out.
 * Item and cover records are filtered against the library's own object model, so the model decides
 * which keys survive. Reading does not judge the format version: the caller has to ask
 * isCompatible() on the result.
 */
#include "QUReadOnlySharedLibraryReader.h"

#include "AttributeDescription.h"
#include "BKbzip2.h"
#include "EntityDescription.h"
#include "LocalizedStrings.h"
#include "ManagedObjectModel.h"
#include "PropertyList.h"
#include "QUCoverImageManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaSortKeys.h"

#include <QDateTime>
#include <QSet>

#include <cmath>

namespace {

// The failures built here share one domain, code and description; only the reason tells an empty
// file from an oversized or malformed one.
Error corruptSharedLibraryError(const QString& reason)
{
    return Error::make(QUReadOnlySharedLibraryReader::ErrorDomain, QUReadOnlySharedLibraryReader::CorruptFileErrorCode,
                       QULocalizedString("The shared library file is damaged."), reason);
}

// T is named at the call, since no argument reveals it. The error is written only on failure, so
// callers must test the returned optional and not the error.
template <typename T>
std::optional<T> failSharedLibraryRead(Error* error, const Error& failure)
{
    if (error)
        *error = failure;
    return std::nullopt;
}

// A Bool is no number here: hasPlistKindOf() admits it separately, and plistNumber() refuses a
// true stored as a version.
bool isPlistNumber(const QVariant& value)
{
    const QMetaType::Type type = QMetaType::Type(value.typeId());
    return type == QMetaType::LongLong || type == QMetaType::Double || type == QMetaType::Int
        || type == QMetaType::ULongLong || type == QMetaType::UInt || type == QMetaType::Float;
}

// Whether a property-list value is of the kind the attribute holds; the
// attribute's own check (range, text) follows.
bool hasPlistKindOf(const AttributeDescription& attribute, const QVariant& value)
{
    switch (attribute.type()) {
    case AttributeDescription::Type::String:
        return value.typeId() == QMetaType::QString;
    case AttributeDescription::Type::Boolean:
        // A whole number passes as a flag, and below a flag passes as a number; the text "1"
        // passes as neither.
        return value.typeId() == QMetaType::Bool || value.typeId() == QMetaType::LongLong;
    case AttributeDescription::Type::Integer16:
    case AttributeDescription::Type::Integer32:
    case AttributeDescription::Type::Integer64:
    case AttributeDescription::Type::Decimal:
    case AttributeDescription::Type::Double:
    case AttributeDescription::Type::Float:
        return isPlistNumber(value) || value.typeId() == QMetaType::Bool;
    case AttributeDescription::Type::Date:
        return value.typeId() == QMetaType::QDateTime && value.toDateTime().isValid();
    case AttributeDescription::Type::Binary:
        return value.typeId() == QMetaType::QByteArray;
    // Exactly four numbers: a list of three, or one with a Bool among them, is refused. The type
    // is tested first because toList() also converts some other types.
    case AttributeDescription::Type::Vector4: {
        if (value.typeId() != QMetaType::QVariantList)
            return false;
        const QVariantList list = value.toList();
        return list.size() == 4 && std::all_of(list.begin(), list.end(), isPlistNumber);
    }
    }
    return false;
}

// The static pointer keeps the model alive, so the entity pointers handed out stay valid between
// calls. Without a model the result is null, and checkedSharedRecord() then keeps no attributes.
const EntityDescription* modelEntityNamed(const QString& name)
{
    static const std::shared_ptr<const ManagedObjectModel> model = QULibraryManagedObjectContext::managedObjectModel();
    return model ? model->entityNamed(name) : nullptr;
}

// Keeps the entries of `record` that are attributes of `entity` (less
// `excluded`) holding a value of their kind.
QVariantMap checkedSharedRecord(const QVariantMap& record, const EntityDescription* entity, const QSet<QString>& excluded,
                          const QSet<QString>& extraDataKeys, qsizetype* dropped)
{
    QVariantMap checked;
    qsizetype left = 0;
    for (auto it = record.cbegin(); it != record.cend(); ++it) {
        // Binary data under these keys skips the attribute check, so it is kept even where the
        // transient test below would refuse it. A value of another type gets no exemption and
        // takes the ordinary path.
        if (extraDataKeys.contains(it.key()) && it.value().typeId() == QMetaType::QByteArray) {
            checked.insert(it.key(), it.value());
            continue;
        }
        const AttributeDescription* attribute =
            entity && !excluded.contains(it.key()) ? entity->attributeNamed(it.key()) : nullptr;
        std::optional<QVariant> value;
        if (attribute && !attribute->isTransient() && hasPlistKindOf(*attribute, it.value()))
            value = attribute->validatedValue(it.value());
        // The validated value is stored, not the one read. Excluded, unknown, transient and
        // ill-typed entries all end in the same count.
        if (value && value->isValid())
            checked.insert(it.key(), *value);
        else
            ++left;
    }
    // Added to, not set, so that one counter can run through all records of a dump.
    if (dropped)
        *dropped += left;
    return checked;
}

// The list a value holds; empty for anything else (Qt would read a text
// as a list of its characters).
QVariantList plistList(const QVariant& value)
{
    return value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList();
}

// A missing key, a number and an empty text all give an empty string, so callers need to test only
// for emptiness.
QString plistString(const QVariantMap& record, const QString& key)
{
    const QVariant value = record.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Absent, non-numeric, infinite and NaN values all give nullopt, so a number returned from here is
// finite.
std::optional<double> plistNumber(const QVariantMap& record, const QString& key)
{
    const QVariant value = record.value(key);
    if (!isPlistNumber(value))
        return std::nullopt;
    const double number = value.toDouble();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

std::optional<QVariantMap> sharedLibraryRoot(const QByteArray& propertyList, Error* error)
{
    Error parseError;
    const std::optional<QVariant> root = PropertyList::read(propertyList, &parseError);
    if (!root)
        return failSharedLibraryRead<QVariantMap>(error, corruptSharedLibraryError(parseError.localizedFailureReason().isEmpty()
                                                             ? parseError.localizedDescription()
                                                             : parseError.localizedFailureReason()));
    // A property list may have a list or a plain text at its root. Both parsers look up keys, so
    // anything but a dictionary stops here.
    if (root->typeId() != QMetaType::QVariantMap)
        return failSharedLibraryRead<QVariantMap>(error, corruptSharedLibraryError(QULocalizedString("File is not a dictionary.")));
    return root->toMap();
}

std::optional<QByteArray> decompressedSharedLibrary(const QByteArray& file, const QUReadOnlySharedLibraryReader::Limits& limits,
                                       Error* error)
{
    if (file.isEmpty())
        return failSharedLibraryRead<QByteArray>(error, corruptSharedLibraryError(QULocalizedString("The file is empty.")));
    if (file.size() > limits.compressedBytes)
        return failSharedLibraryRead<QByteArray>(error, corruptSharedLibraryError(QULocalizedString("The file is too large.")));
    Error failure;
    // The compressed size, tested above, says little about the result, since bzip2 shrinks
    // repetitive data enormously; the output therefore needs its own bound.
    std::optional<QByteArray> data = BKbzip2::dataDecompressedWithBzip2Error(file, &failure, limits.decompressedBytes);
    if (!data)
        return failSharedLibraryRead<QByteArray>(error, corruptSharedLibraryError(failure.localizedFailureReason()));
    return data;
}

}  // namespace

// Counts records, not distinct items: two records with the same UUID count twice, because reading
// does not merge them.
qsizetype SharedLibraryDump::itemCount() const
{
    qsizetype count = 0;
    for (const QList<QVariantMap>& items : media)
        count += items.size();
    return count;
}

bool SharedLibraryDump::isCompatible() const
{
    return !earliestCompatibleFileFormatVersion
        || QUReadOnlySharedLibraryFormat::isReadable(*earliestCompatibleFileFormatVersion);
}

bool SharedLibraryControlFile::isCompatible() const
{
    return !earliestCompatibleFileFormatVersion
        || QUReadOnlySharedLibraryFormat::isReadable(*earliestCompatibleFileFormatVersion);
}

// A cover is never refused outright: with nothing usable in it, the result is an empty map. Its
// own UUID is dropped and counted like an unknown key.
QVariantMap QUReadOnlySharedLibraryReader::checkedCoverRecord(const QVariantMap& record, qsizetype* dropped)
{
    static const QSet<QString> excluded{QUSharedLibraryItemUUIDStringKey};
    static const QSet<QString> data{QUCoverLazyCoverImageDataTransientAttributeKey};
    return checkedSharedRecord(record, modelEntityNamed(QUCoverImageEntityName), excluded, data, dropped);
}

std::optional<QVariantMap> QUReadOnlySharedLibraryReader::checkedItemRecord(const QVariantMap& record,
                                                                            qsizetype* dropped)
{
    // Tested before anything is counted, so a refused item adds to the dropped entries of a dump
    // and not to its dropped values.
    if (plistString(record, QUSharedLibraryItemUUIDStringKey).isEmpty())
        return std::nullopt;
    // Sort keys are our own and made again from the values they sort.
    static const QSet<QString> excluded = [] {
        const QStringList keys = QUMediaSortKeys::storedKeys();
        return QSet<QString>(keys.cbegin(), keys.cend());
    }();
    QVariantMap checked = checkedSharedRecord(record, modelEntityNamed(QUMediumEntityName), excluded, {}, dropped);
    // Example: an item with one unknown key and a cover dictionary holding one bad value stands at
    // 2 after the call above, at 1 after the correction and at 2 after the cover. A cover that is
    // no dictionary is left out and stays counted.
    const QVariant cover = record.value(QUSharedLibraryItemCoverImageKey);
    if (cover.typeId() == QMetaType::QVariantMap) {
        if (dropped)
            --*dropped;  // counted above as no attribute
        checked.insert(QUSharedLibraryItemCoverImageKey, checkedCoverRecord(cover.toMap(), dropped));
    }
    return checked;
}

// Fails only when there is no root dictionary. A missing or ill-typed "media" or "shelves" reads
// as an empty map, so a dictionary with neither gives an empty dump and no error.
std::optional<SharedLibraryDump> QUReadOnlySharedLibraryReader::dumpFromPropertyList(const QByteArray& propertyList,
                                                                                     Error* error)
{
    const std::optional<QVariantMap> root = sharedLibraryRoot(propertyList, error);
    if (!root)
        return std::nullopt;
    SharedLibraryDump dump;
    dump.earliestCompatibleFileFormatVersion =
        plistNumber(*root, QUReadOnlySharedLibraryEarliestCompatibleFileFormatVersionKey);
    const QStringList& knownTypes = QUMedia::mediaTypes();
    const QVariantMap media = root->value(QUSharedLibraryMediaKey).toMap();
    for (auto type = media.cbegin(); type != media.cend(); ++type) {
        const QVariantList entries = plistList(type.value());
        // An unknown type counts each entry of its list, three records as 3. A value that is no
        // list, or an empty list of an unknown type, counts as 1 so that the loss still shows.
        if (type.value().typeId() != QMetaType::QVariantList || !knownTypes.contains(type.key())) {
            dump.droppedEntries += std::max<qsizetype>(1, entries.size());
            continue;
        }
        // This creates the type's list at once, so a type left without records is taken out again
        // below. The reference must not be used after that removal.
        QList<QVariantMap>& items = dump.media[type.key()];
        for (const QVariant& entry : entries) {
            std::optional<QVariantMap> item;
            if (entry.typeId() == QMetaType::QVariantMap)
                item = checkedItemRecord(entry.toMap(), &dump.droppedValues);
            if (item)
                items.append(std::move(*item));
            else
                ++dump.droppedEntries;
        }
        if (items.isEmpty())
            dump.media.remove(type.key());
    }
    const QVariantMap shelves = root->value(QUSharedLibraryShelvesKey).toMap();
    // QVariantMap walks its keys in sorted order, so smart shelves land ahead of user shelves
    // whatever the order in the file.
    for (auto kind = shelves.cbegin(); kind != shelves.cend(); ++kind) {
        const QVariantList entries = plistList(kind.value());
        const bool userShelves = kind.key() == QUSharedLibraryYourShelfEntityName;
        if (kind.value().typeId() != QMetaType::QVariantList
            || (!userShelves && kind.key() != QUSharedLibrarySmartShelfEntityName)) {
            dump.droppedEntries += std::max<qsizetype>(1, entries.size());
            continue;
        }
        for (const QVariant& entry : entries) {
            const QVariantMap record = entry.toMap();
            SharedLibraryShelf shelf;
            shelf.entityName = kind.key();
            shelf.uuidString = plistString(record, QUSharedLibraryShelfUUIDStringKey);
            if (entry.typeId() != QMetaType::QVariantMap || shelf.uuidString.isEmpty()) {
                ++dump.droppedEntries;
                continue;
            }
            shelf.name = plistString(record, QUSharedLibraryShelfNameKey);
            if (userShelves) {
                // Keeps the first place of each UUID. The list "a", "b", "a", 7 gives "a", "b" and
                // one dropped value: the number is counted, the repeat is not. A shelf whose media
                // is no list stays, without items.
                QSet<QString> seen;
                for (const QVariant& uuid : plistList(record.value(QUSharedLibraryShelfMediaKey))) {
                    const QString text = uuid.typeId() == QMetaType::QString ? uuid.toString() : QString();
                    if (text.isEmpty()) {
                        ++dump.droppedValues;
                    } else if (!seen.contains(text)) {
                        seen.insert(text);
                        shelf.mediaUUIDStrings.append(text);
                    }
                }
            } else {
                // The query is kept as text and not parsed here, so code that uses the shelf must
                // expect an empty or malformed one.
                shelf.predicateString = plistString(record, QUSharedLibraryShelfPredicateStringKey);
            }
            dump.shelves.append(std::move(shelf));
        }
    }
    return dump;
}

std::optional<SharedLibraryControlFile> QUReadOnlySharedLibraryReader::controlFileFromPropertyList(
    const QByteArray& propertyList, Error* error)
{
    const std::optional<QVariantMap> root = sharedLibraryRoot(propertyList, error);
    if (!root)
        return std::nullopt;
    // Nothing below can fail: a missing or ill-typed key leaves its text empty or its number
    // unset, and no count is kept. Even an empty dictionary gives a control file, so a caller that
    // needs the uuid must test it.
    SharedLibraryControlFile control;
    control.uuid = plistString(*root, QUReadOnlySharedLibraryUUIDStringKey);
    control.fileFormatVersion = plistNumber(*root, QUReadOnlySharedLibraryFileFormatVersionKey);
    control.earliestCompatibleFileFormatVersion =
        plistNumber(*root, QUReadOnlySharedLibraryEarliestCompatibleFileFormatVersionKey);
    control.modificationTimeIntervalSinceReferenceDate =
        plistNumber(*root, QUReadOnlySharedLibraryLastModificationTimeIntervalSinceReferenceDateKey);
    control.libraryURLString = plistString(*root, QUAddressBookQuindleLibraryURLIdentifier);
    control.firstName = plistString(*root, QUReadOnlySharedLibraryFirstNameKey);
    control.lastName = plistString(*root, QUReadOnlySharedLibraryLastNameKey);
    control.nickname = plistString(*root, QUReadOnlySharedLibraryNicknameKey);
    control.city = plistString(*root, QUReadOnlySharedLibraryCityKey);
    control.state = plistString(*root, QUReadOnlySharedLibraryStateKey);
    control.countryCode = plistString(*root, QUReadOnlySharedLibraryCountryCodeKey);
    return control;
}

std::optional<SharedLibraryDump> QUReadOnlySharedLibraryReader::readDump(const QByteArray& file, Error* error)
{
    return readDump(file, Limits{}, error);
}

std::optional<SharedLibraryDump> QUReadOnlySharedLibraryReader::readDump(const QByteArray& file, const Limits& limits,
                                                                         Error* error)
{
    const std::optional<QByteArray> data = decompressedSharedLibrary(file, limits, error);
    return data ? dumpFromPropertyList(*data, error) : std::nullopt;
}

// Much tighter than the limits for dumps: 1 MiB (1048576 bytes) as published and 4 MiB
// decompressed. The first equals MaximumControlFileBytes in
// QUPossibleFriendLibraryLocationOperation, so a change to one calls for a look at the other.
std::optional<SharedLibraryControlFile> QUReadOnlySharedLibraryReader::readControlFile(const QByteArray& file,
                                                                                       Error* error)
{
    // A control file is a few hundred bytes.
    return readControlFile(file, Limits{1LL << 20, 4LL << 20}, error);
}

std::optional<SharedLibraryControlFile> QUReadOnlySharedLibraryReader::readControlFile(const QByteArray& file,
                                                                                       const Limits& limits,
                                                                                       Error* error)
{
    // The step that fails has already filled in the error, so nullopt is passed on as it is.
    const std::optional<QByteArray> data = decompressedSharedLibrary(file, limits, error);
    return data ? controlFileFromPropertyList(*data, error) : std::nullopt;
}
