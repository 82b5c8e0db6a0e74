/*
 * Turns the library into a folder that holds one XML file and, beside it, a file for each cover it
 * can store. prepareExport() copies shelves and borrowers into plain structs on the main thread,
 * because endFile() needs them on the worker, where those objects must not be touched. writeFile()
 * sets up a staging folder and lets the base class stream the XML through beginFile(), itemText()
 * and endFile(). itemText() also writes the covers; as it can return only text, it leaves a
 * failure in coverFailure_, which writeFile() checks before it puts the folder in place.
 */
#include "QULibrary15Exporter.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "Library15Format.h"
#include "LibraryServices.h"
#include "ManagedObject.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUFriend.h"
#include "QUFriendsShelvesHeaderShelf.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QURootShelfManagedObject.h"
#include "QUShelf.h"
#include "QUUserShelvesHeaderShelf.h"
#include "RichText.h"
#include "SafeText.h"
#include "VariantValues.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimeZone>

#include <cmath>

namespace {

// The attribute's declared type picks the form, not the type the variant happens to hold. Dates
// are turned to UTC first, so the same moment gives the same text in every time zone; a true
// Boolean becomes "1" and a false one "0".
QString attributeText(const AttributeDescription& attribute, const QVariant& value)
{
    if (attribute.type() == AttributeDescription::Type::Date)
        return value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    if (attribute.type() == AttributeDescription::Type::Boolean)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return QUExporter::stringForValue(value);
}

// The leading space lets a pair be appended straight after an element name or another pair. Only
// the value is escaped, so the name must already be a valid XML name.
QString attributePair(const QString& name, const QString& value)
{
    return u' ' + name + QStringLiteral("=\"") + QULibrary15Exporter::escaped(value, true) + u'"';
}

}  // namespace

QULibrary15Exporter::QULibrary15Exporter(LibraryServices* libraryDocument, QObject* parent)
    : QUExporter(libraryDocument, parent)
{
}

QULibrary15Exporter::~QULibrary15Exporter()
{
    // The worker reads shelves_ and borrowers_ and sets coverFailure_, and these members are
    // destroyed as soon as this body ends.
    stopExport();
}

QString QULibrary15Exporter::targetFolderForChosenFolder(const QString& chosen)
{
    // Cleaning drops a trailing slash, without which fileName() would be empty: "/data/X/" becomes
    // "/data/X", whose name is "X".
    const QString clean = QDir::cleanPath(chosen);
    if (QFileInfo(clean).fileName() == Library15Format::FolderName)
        return clean;
    return QDir(clean).filePath(Library15Format::FolderName);
}

QString QULibrary15Exporter::escaped(const QString& text, bool attribute)
{
    QString out;
    // Only a first guess at the size; the string still grows when many characters are escaped.
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The loop goes by UTF-16 units, so a character beyond U+FFFF arrives as two halves, each
        // judged in its own round.
        const QChar c = text.at(i);
        if (SafeText::isUnwantedControlCharacter(c) || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            continue;
        // A lone half of a surrogate pair is no character.
        if (c.isHighSurrogate() && (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()))
            continue;
        // Both halves look at the input, not at what was written, so they agree: D83D DE00 passes
        // whole, while D83D before "a" is dropped and the "a" stays.
        if (c.isLowSurrogate() && (i == 0 || !text.at(i - 1).isHighSurrogate()))
            continue;
        switch (c.unicode()) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        // Escaped in element text too, since an XML parser turns a bare carriage return, alone or
        // before a line feed, into a line feed.
        case u'\r':
            out += QStringLiteral("&#13;");
            break;
        case u'"':
            out += attribute ? QStringLiteral("&quot;") : QStringLiteral("\"");
            break;
        case u'\n':
            out += attribute ? QStringLiteral("&#10;") : QStringLiteral("\n");
            break;
        case u'\t':
            out += attribute ? QStringLiteral("&#9;") : QStringLiteral("\t");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QList<ManagedObjectID> QULibrary15Exporter::mediaToExport() const
{
    return allMediaByCreationDate();
}

void QULibrary15Exporter::prepareExport()
{
    QUExporter::prepareExport();
    // The same exporter can run more than once; without clearing, a second export would list each
    // shelf and borrower twice.
    shelves_.clear();
    borrowers_.clear();
    // Without a document or a root shelf both lists stay empty, and endFile() still writes empty
    // "shelves" and "borrowers" elements.
    auto* root = libraryDocument() ? dynamic_cast<QURootShelfManagedObject*>(libraryDocument()->library()) : nullptr;
    if (!root)
        return;
    // Smart shelves list the items that match them now.
    for (QUShelf* shelf :
         QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(root)->childrenShelves().value_or(QList<QUShelf*>())) {
        // Only the name and the identifiers are kept, so nothing in the struct points back to an
        // object of the main thread.
        Shelf written{.name = shelf->name(), .memberUUIDs = {}};
        for (ManagedObject* member : shelf->media()) {
            auto* medium = dynamic_cast<QUAbstractManagedObject*>(member);
            if (medium && medium->isKindOfEntity(QUMediumEntityName))
                written.memberUUIDs.append(medium->uuidString());
        }
        // Sorted by text, so the file does not depend on the order in which media() gives the
        // members; that order is not kept.
        written.memberUUIDs.sort();
        // A shelf without members is kept as well and becomes an element with just its name.
        shelves_.append(written);
    }
    auto* friends = QUShelf::loadOrMakeShelfInRootShelf<QUFriendsShelvesHeaderShelf>(root);
    for (QUShelf* shelf : friends->childrenShelves().value_or(QList<QUShelf*>())) {
        auto* borrower = dynamic_cast<QUFriend*>(shelf);
        if (!borrower)
            continue;
        Borrower written{.id = borrower->addressBookUniqueIDString(), .loans = {}};
        for (ManagedObject* object : borrower->toMany(QULibraryLoansRelationshipKey)) {
            // A loan is written by the identifier of its medium, so one without a medium has
            // nothing to refer to and is left out. The borrower stays in the list even when no
            // loan remains.
            auto* loan = dynamic_cast<QULoan*>(object);
            if (!loan || !loan->medium())
                continue;
            written.loans.append({.mediaID = loan->mediumUUIDString(),
                                  .dueDate = loan->calendarDueDate(),
                                  .remindBeforeDays = loan->remindBeforeDays(),
                                  .notes = loan->notes()});
        }
        borrowers_.append(written);
    }
}

// Static and fed only by the given object, so it can run on the worker with an object of the read
// context. An empty result tells itemText() to write neither text nor cover.
QByteArray QULibrary15Exporter::itemElement(const ManagedObject& medium)
{
    const QString type = medium.valueForKey(QStringLiteral("type")).toString();
    const QString element = Library15Format::elementForMediumType(type);
    const EntityDescription* entity = medium.entity();
    if (element.isEmpty() || !entity)
        return {};
    const auto* item = dynamic_cast<const QUAbstractManagedObject*>(&medium);
    QString xml = QStringLiteral("    <") + element;
    xml += attributePair(QStringLiteral("uuid"), item ? item->uuidString() : QString());
    // One table serves every kind of item: a key the item's entity does not have is passed over,
    // and so are nil values and empty texts. A missing attribute thus means that there was no
    // value.
    for (const auto& [name, key] : Library15Format::writtenAttributes()) {
        const AttributeDescription* attribute = entity->attributeNamed(key);
        if (!attribute)
            continue;
        if (name == u"players") {
            // Both ends of the range, as the reader takes them.
            const QVariant minimum = medium.primitiveValueForKey(QStringLiteral("minimumPlayers"));
            const QVariant maximum = medium.primitiveValueForKey(key);
            if (VariantValues::isNil(minimum) && VariantValues::isNil(maximum))
                continue;
            // A missing end takes the value of the other: 2 and 4 give "2-4", only a minimum of 2
            // gives "2-2", only a maximum of 4 gives "4-4".
            const qint64 low = VariantValues::isNil(minimum) ? maximum.toLongLong() : minimum.toLongLong();
            const qint64 high = VariantValues::isNil(maximum) ? low : maximum.toLongLong();
            xml += attributePair(name, QStringLiteral("%1-%2").arg(low).arg(high));
            continue;
        }
        const QVariant value = medium.primitiveValueForKey(key);
        if (VariantValues::isNil(value))
            continue;
        const QString text = attributeText(*attribute, value);
        if (text.isEmpty())
            continue;
        xml += attributePair(name, text);
    }
    const QDateTime created = medium.primitiveValueForKey(QUMediaCreationDateAttributeKey).toDateTime();
    if (created.isValid()) {
        // Both attributes come from the creation date, counted from the format's reference date.
        // 1500 milliseconds after it, "created" is "1.500" and "lastLookupTime" is "1", as the
        // integer division drops the fraction.
        const qint64 milliseconds = Library15Format::referenceDate().msecsTo(created);
        xml += attributePair(QStringLiteral("created"), QString::number(double(milliseconds) / 1000.0, 'f', 3));
        xml += attributePair(QStringLiteral("lastLookupTime"), QString::number(milliseconds / 1000));
    }
    const QString creators = medium.valueForKey(QStringLiteral("creatorsCompositeString")).toString();
    if (!creators.isEmpty())
        xml += attributePair(Library15Format::creatorAttributeForMediumType(type), creators);
    QString children;
    const QString notes = medium.valueForKey(QUMediaNotesAttributeKey).toString();
    if (!notes.isEmpty())
        children += QStringLiteral("      <notes>") + escaped(notes, false) + QStringLiteral("</notes>\n");
    if (const auto* described = dynamic_cast<const QUMedia*>(&medium)) {
        if (const QTextDocument* description = described->primaryDescriptionAttributedString()) {
            // The description travels as RTF source inside the element, so its text is escaped
            // like any other.
            const QByteArray rtf = RichText::toRtf(*description);
            if (!rtf.isEmpty())
                children += QStringLiteral("      <description>") + escaped(QString::fromUtf8(rtf), false)
                    + QStringLiteral("</description>\n");
        }
    }
    if (children.isEmpty())
        xml += QStringLiteral("/>\n");
    else
        xml += QStringLiteral(">\n") + children + QStringLiteral("    </") + element + QStringLiteral(">\n");
    // Must stay UTF-8, the encoding that beginFile() declares.
    return xml.toUtf8();
}

QByteArray QULibrary15Exporter::beginFile()
{
    // "version" 2: editions are editions, not physical formats.
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<library version=\"2\">\n  <items>\n");
}

// Returns the item's XML and stores its cover as a side effect. After the first cover failure no
// further cover is tried, though the XML goes on, because only writeFile() can fail the export.
QByteArray QULibrary15Exporter::itemText(const ManagedObject& medium)
{
    const QByteArray element = itemElement(medium);
    if (element.isEmpty() || !coverFailure_.isEmpty())
        return element;
    const auto* item = dynamic_cast<const QUAbstractManagedObject*>(&medium);
    const ManagedObject* cover = medium.toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    if (!item || !cover)
        return element;
    const QByteArray bytes = cover->valueForKey(QStringLiteral("plainCoverImageData")).toByteArray();
    if (bytes.isEmpty())
        return element;
    const QString uuid = item->uuidString();
    // A UUID is a file name of the folder, never a path elsewhere.
    if (uuid.isEmpty() || uuid.contains(u'/') || uuid.startsWith(u'.'))
        return element;
    QFile file(QDir(coversFolder_).filePath(uuid + Library15Format::CoverFileSuffix));
    // The flush brings out an error of the buffered write here; left to the file's destructor, it
    // would go unnoticed. A write of fewer bytes than given counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        coverFailure_ = file.fileName() + QStringLiteral(": ") + file.errorString();
    return element;
}

// Closes the "items" element that beginFile() opened, so the two must be changed together. It
// reads only the copies made by prepareExport().
QByteArray QULibrary15Exporter::endFile()
{
    QString xml = QStringLiteral("  </items>\n  <shelves>\n");
    for (const Shelf& shelf : std::as_const(shelves_)) {
        xml += QStringLiteral("    <shelf") + attributePair(QStringLiteral("name"), shelf.name);
        if (shelf.memberUUIDs.isEmpty()) {
            xml += QStringLiteral("/>\n");
            continue;
        }
        xml += QStringLiteral(">\n");
        for (const QString& uuid : shelf.memberUUIDs)
            xml +=
                QStringLiteral("      <linkto") + attributePair(QStringLiteral("uuid"), uuid) + QStringLiteral("/>\n");
        xml += QStringLiteral("    </shelf>\n");
    }
    xml += QStringLiteral("  </shelves>\n  <borrowers>\n");
    for (const Borrower& borrower : std::as_const(borrowers_)) {
        xml += QStringLiteral("    <borrower") + attributePair(QStringLiteral("id"), borrower.id);
        if (borrower.loans.isEmpty()) {
            xml += QStringLiteral("/>\n");
            continue;
        }
        xml += QStringLiteral(">\n");
        for (const Loan& loan : borrower.loans) {
            xml += QStringLiteral("      <loan");
            // An invalid date means the loan has none, and the attribute is left out; the reminder
            // is written in either case.
            if (loan.dueDate.isValid())
                xml += attributePair(QStringLiteral("dueDate"), loan.dueDate.toString(Library15Format::DueDateFormat));
            xml += attributePair(QStringLiteral("mediaID"), loan.mediaID);
            xml += attributePair(QStringLiteral("reminder"), QString::number(loan.remindBeforeDays));
            xml += loan.notes.isEmpty() ? QStringLiteral("/>\n")
                                        : u'>' + escaped(loan.notes, false) + QStringLiteral("</loan>\n");
        }
        xml += QStringLiteral("    </borrower>\n");
    }
    xml += QStringLiteral("  </borrowers>\n</library>\n");
    return xml.toUtf8();
}

bool QULibrary15Exporter::writeFile(const QString& path, const QList<ManagedObjectID>& ids,
                                    PersistentStoreCoordinator* coordinator, Progress* progress, Error* error)
{
    // Returns false so that a caller can fail in one statement, and fills the error only when one
    // was asked for.
    const auto fail = [error, &path](const QString& reason) {
        if (error)
            *error = fileWriteError(path, reason);
        return false;
    };
    const QFileInfo target(path);
    const QString parent = target.absolutePath();
    if (!QDir().mkpath(parent))
        return fail(QStringLiteral("The folder “%1” could not be made.").arg(parent));
    // Built beside the target, so that the swap is a rename.
    QTemporaryDir staging(QDir(parent).filePath(QStringLiteral(".%1-XXXXXX").arg(Library15Format::FolderName)));
    if (!staging.isValid())
        return fail(staging.errorString());
    // Must be set before the base class runs, as itemText() puts the covers there. The failure of
    // an earlier run is cleared with it, or no cover would be written and this run would fail too.
    coversFolder_ =
        QDir(staging.path()).filePath(Library15Format::ImageFolderName + u'/' + Library15Format::PlainCoversFolderName);
    coverFailure_.clear();
    if (!QDir().mkpath(coversFolder_))
        return fail(QStringLiteral("The folder “%1” could not be made.").arg(coversFolder_));
    // The base class has already filled in the error, so it is passed on as it is, which keeps a
    // cancellation apart from a write error. The staging folder is removed when its object goes
    // out of scope.
    if (!QUExporter::writeFile(QDir(staging.path()).filePath(Library15Format::XmlFileName), ids, coordinator, progress,
                               error))
        return false;
    if (!coverFailure_.isEmpty())
        return fail(QStringLiteral("A cover could not be written: %1").arg(coverFailure_));
    // The old folder goes aside, the new one takes its name, then the old
    // one goes; a failure between puts the old one back.
    QString aside;
    // exists() follows links and is false for one whose target is gone, so links are asked about
    // separately.
    if (target.exists() || target.isSymLink()) {
        QTemporaryDir asideName(
            QDir(parent).filePath(QStringLiteral(".%1-old-XXXXXX").arg(Library15Format::FolderName)));
        if (!asideName.isValid())
            return fail(asideName.errorString());
        aside = asideName.path();
        asideName.remove();
        if (!QDir().rename(path, aside))
            return fail(QStringLiteral("The old “%1” could not be moved aside.").arg(path));
    }
    if (!QDir().rename(staging.path(), path)) {
        if (!aside.isEmpty())
            QDir().rename(aside, path);
        return fail(QStringLiteral("The new folder could not be moved into place."));
    }
    // The folder has moved to its final name, so the temporary object no longer has anything to
    // remove under the old one.
    staging.setAutoRemove(false);
    if (!aside.isEmpty()) {
        if (QFileInfo(aside).isDir() && !QFileInfo(aside).isSymLink())
            QDir(aside).removeRecursively();
        else
            QFile::remove(aside);
    }
    return true;
}
