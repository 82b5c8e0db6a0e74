/*
 * Copies the items, covers, shelves and loans of an XML library file into the open library, all
 * within one long unit of work. After start() a thread parses the file, pairs each record with its
 * cover bytes and posts batches through hand() to the importer's own thread, where applyBatch()
 * makes the objects and saves. The last batch brings the rest of the file, and finishLoading()
 * resolves shelves and loans through the UUID map that the earlier batches filled. A loaded,
 * failed or cancelled import goes through end(), which joins the thread and commits or rolls back,
 * and then conclude(), which drops the unit and emits finished(). The mutex and condition variable
 * limit how many batches are under way.
 */
#include "QULibraryV1Importer.h"

#include "AttributeDescription.h"
#include "BugReportAddress.h"
#include "EntityDescription.h"
#include "FlatFileRecordConverter.h"
#include "ImportExportLogging.h"
#include "Library15Format.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "LongUnitOfWork.h"
#include "ManagedObjectModel.h"
#include "PersistentStoreCoordinator.h"
#include "Person.h"
#include "Progress.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QUCoverImageManagedObject.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QUOrderedRichTextContainerManagedObject.h"
#include "QURecommendationManagedObject.h"
#include "QURichTextContainerManagedObject.h"
#include "QUShelf.h"
#include "QUSynopsisManagedObject.h"
#include "QUYourShelf.h"
#include "RichText.h"
#include "UPCAndEANAndISBN.h"
#include "UserInterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTimeZone>

#include <climits>
#include <cmath>

// The text is stored in libraries' metadata, so changing it would make shouldImport() overlook an
// import that is still pending there.
const QString QULibraryV1Importer::PendingImportMetadataKey = QStringLiteral("QULibraryV1ImportPending");
const QString QULibraryV1Importer::SupportMailAddress = BugReportMailAddress;

// What the worker passes to the importer's thread in one go. The worker gives up its pointer when
// it calls hand(), so the two threads do not work on the same batch.
struct QULibraryV1Importer::Batch {
    QList<Library15Reader::Record> records;
    // Runs parallel to records: the bytes at an index belong to the record at that index and are
    // empty when there was no cover.
    QList<QByteArray> covers;
    // Items of the file dealt with once this batch is in.
    qint64 childrenDone = 0;
    // The file's "version": it says what some attributes mean.
    int fileVersion = 0;
    // The last batch: the rest of the file.
    bool last = false;
    // Filled only in the last batch: the parsed file without its items, or just the reason why
    // reading failed.
    Library15Reader::Library rest;
};

namespace {

// A cover is a picture of a product, never more than this.
constexpr qint64 MaximumCoverFileSize = 16 * 1024 * 1024;

// Dates of the file: loans and most attributes as day-month-year; files
// written by other tools hold XML Schema dates.
QDateTime dateOf(const QString& text)
{
    // The forms are tried from the strictest on: 05-03-2009 fits the first, 5-3-2009 needs the
    // second, and 2009-03-05T10:00:00 fits neither and is read as an ISO moment.
    const QString trimmed = text.trimmed();
    QDate day = QDate::fromString(trimmed, QStringLiteral("dd-MM-yyyy"));
    if (!day.isValid())
        day = QDate::fromString(trimmed, QStringLiteral("d-M-yyyy"));
    // The text names only a day, so midnight in the loans' time zone stands for it; midnight of
    // another zone could fall on a neighbouring day there.
    if (day.isValid())
        return QDateTime(day, QTime(0, 0), QULoan::loanTimeZone());
    QDateTime moment = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!moment.isValid())
        moment = QDateTime::fromString(trimmed, Qt::ISODate);
    if (!moment.isValid()) {
        // Catches a date with something other than a time behind it, such as 2009-03-05+02:00: the
        // first ten characters still give the day.
        day = QDate::fromString(trimmed.left(10), Qt::ISODate);
        if (day.isValid())
            moment = QDateTime(day, QTime(0, 0), QULoan::loanTimeZone());
    }
    // Invalid when no form fitted; callers have to test for that before they store the date.
    return moment;
}

}  // namespace

QString QULibraryV1Importer::oldFolderPath()
{
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                               .filePath(Library15Format::FolderName);
    // canonicalFilePath() is empty for a path that does not exist, so a missing folder is still
    // reported by its cleaned, unresolved path.
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(folder) : resolved;
}

QString QULibraryV1Importer::xmlFilePath()
{
    const QString file = QDir(oldFolderPath()).filePath(Library15Format::XmlFileName);
    const QString resolved = QFileInfo(file).canonicalFilePath();
    return resolved.isEmpty() ? file : resolved;
}

QVariantMap QULibraryV1Importer::newLibraryMetadata(const QString& xmlFile)
{
    // A missing file and a folder of that name both give an empty map, so the new library gets no
    // mark.
    if (!QFileInfo(xmlFile).isFile())
        return {};
    return {{PendingImportMetadataKey, true}};
}

bool QULibraryV1Importer::shouldImport(LibraryServices* document, bool brandNewLibrary, const QString& xmlFile)
{
    if (!QFileInfo(xmlFile).isFile())
        return false;
    // Decided before the document is looked at, so a brand-new library needs neither a document
    // nor a mark; an older one needs both.
    if (brandNewLibrary)
        return true;
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    return context && context->objectForMetadataKey(PendingImportMetadataKey).toBool();
}

QULibraryV1Importer::QULibraryV1Importer(LibraryServices* document, QObject* parent)
    : QObject(parent), document_(document), xmlFilePath_(xmlFilePath()),
      desktopPath_(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)), progress_(Progress::create())
{
    // Lets a Result travel through queued signal connections.
    qRegisterMetaType<QULibraryV1Importer::Result>();
}

QULibraryV1Importer::~QULibraryV1Importer()
{
    // The worker uses the mutex, the progress and the batch size of this object, so it has to be
    // joined before they are destroyed. Destroying a thread that is still joinable would also
    // terminate the program.
    stopWorker();
    // Abandoned half way: the library stays as it was.
    unit_.reset();
}

bool QULibraryV1Importer::playersRange(const QString& text, int* minimum, int* maximum)
{
    // Reads one integer and moves the index past leading spaces, the sign and the digits. Only the
    // first 11 characters are converted, enough for a sign and ten digits, and the result is
    // clamped to int: 99999999999999 is cut to 99999999999 and becomes INT_MAX.
    auto integerAt = [&text](qsizetype* i, int* value) {
        while (*i < text.size() && text.at(*i).isSpace())
            ++*i;
        const qsizetype from = *i;
        if (*i < text.size() && (text.at(*i) == u'+' || text.at(*i) == u'-'))
            ++*i;
        const qsizetype digitsFrom = *i;
        while (*i < text.size() && text.at(*i) >= u'0' && text.at(*i) <= u'9')
            ++*i;
        if (*i == digitsFrom)
            return false;
        *value = int(qBound(qint64(INT_MIN), text.mid(from, *i - from).left(11).toLongLong(), qint64(INT_MAX)));
        return true;
    };
    qsizetype i = 0;
    int first = 0;
    // Without a leading number the outputs stay as the caller set them.
    if (!integerAt(&i, &first))
        return false;
    *minimum = first;
    *maximum = first;
    // Skips to the next digit and passes over signs, so the dash in "2-4" separates and does not
    // negate: the first number is 2, the dash is skipped, and the second is 4. In "3+" no digit
    // follows, so the maximum stays 3.
    while (i < text.size() && !(text.at(i) >= u'0' && text.at(i) <= u'9'))
        ++i;
    int second = 0;
    if (i < text.size() && integerAt(&i, &second))
        *maximum = second;
    return true;
}

QVariant QULibraryV1Importer::convertedValue(const AttributeDescription& attribute, const QString& text)
{
    using Type = AttributeDescription::Type;
    switch (attribute.type()) {
    case Type::Integer16:
    case Type::Integer32:
    case Type::Integer64: {
        // Integers are read as a double and rounded, so 2.6 becomes 3. The clamp keeps the value
        // inside the range of qint64, because casting a larger double would be undefined.
        const double number = FlatFileRecordConverter::doubleValue(text);
        return qint64(qBound<double>(-9.0e18, std::round(number), 9.0e18));
    }
    case Type::Boolean:
        // Rounded before the test: 0.4 counts as false, while 0.5 and -1 count as true.
        return std::round(FlatFileRecordConverter::doubleValue(text)) != 0;
    case Type::Decimal:
    case Type::Double:
    case Type::Float:
        return FlatFileRecordConverter::doubleValue(text);
    case Type::String:
        return text;
    // An unreadable date becomes an invalid QVariant, which setAttributes() skips, so the
    // attribute stays as it was.
    case Type::Date: {
        const QDateTime date = dateOf(text);
        return date.isValid() ? QVariant(date) : QVariant();
    }
    case Type::Binary:
    case Type::Vector4:
        break;
    }
    return {};
}

bool QULibraryV1Importer::start(Error* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = Error::make(QStringLiteral("Quindle Library"), 0, text);
        return false;
    };
    // Leaves the error untouched, unlike the failures below: being already under way or having no
    // file is not reported as an error. One importer serves one import, because the stop flag is
    // not set back once it has been raised.
    if (running_ || !QFileInfo(xmlFilePath_).isFile())
        return false;
    QULibraryManagedObjectContext* context = document_ ? document_->libraryManagedObjectContext() : nullptr;
    if (!context || !context->persistentStoreCoordinator() || !document_->library())
        return fail(QStringLiteral("The library cannot take items."));
    // Durable before the first item: the import is still to be done.
    context->setObjectForMetadataKey(true, PendingImportMetadataKey);
    // Begun after the mark was set, so that rolling back the unit does not take the mark away with
    // it.
    Error begun;
    unit_ = std::make_unique<LongUnitOfWork>(*context, &begun);
    if (!unit_->isActive()) {
        unit_.reset();
        if (error)
            *error = begun;
        return false;
    }
    // The mark goes only together with the committed items. After a rollback it is still there,
    // and shouldImport() answers yes at the next launch.
    unit_->removeMetadataKeyOnCommit(PendingImportMetadataKey);
    // Set before the cancel signal is connected and the thread starts, since end(), applyBatch()
    // and finishLoading() do nothing while it is false.
    running_ = true;
    // The panel's Cancel may come from any thread; the import ends on ours.
    connect(
        progress_.get(), &Progress::cancelled, this, [this] { end(Outcome::Cancelled); }, Qt::QueuedConnection);
    progress_->setStatusText(QString());
    // The thread gets its own copy of the path and so does not read the member, which the setter
    // could change meanwhile.
    worker_ = std::thread([this, path = xmlFilePath_] { readOnWorker(path); });
    return true;
}

// Called on the worker; may block until the importer's thread has taken up a batch. False means
// that the import is stopping and the worker should return.
bool QULibraryV1Importer::hand(std::shared_ptr<Batch> batch)
{
    {
        std::unique_lock lock(mutex_);
        // At most two batches wait: memory holds a few covers, not all.
        space_.wait(lock, [this] { return batchesInFlight_ < 2 || stop_; });
        if (stop_)
            return false;
        // Counted up here and down again when applyBatch() or finishLoading() begins, so a batch
        // being applied no longer takes up a place.
        ++batchesInFlight_;
    }
    // The posted call runs later, when the importer may already be gone; the guarded pointer is
    // then null and the batch is dropped.
    QPointer<QULibraryV1Importer> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, batch] {
            if (!self)
                return;
            if (batch->last)
                self->finishLoading(batch);
            else
                self->applyBatch(batch);
        },
        Qt::QueuedConnection);
    return true;
}

void QULibraryV1Importer::readOnWorker(QString path)
{
    // Made before anything can fail, because finishLoading() runs only for a batch marked as last.
    // Success, an unreadable file and an exception all have to hand it over, or the import would
    // not end.
    auto last = std::make_shared<Batch>();
    last->last = true;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            // An unreadable file takes the same way as a damaged one: finishLoading() passes the
            // reason on to end(), which asks the user.
            last->rest.failure = file.errorString();
            hand(std::move(last));
            return;
        }
        Library15Reader::Library library = Library15Reader::read(file.readAll());
        file.close();
        if (library.repaired && library.parsed)
            qCInfo(lcImportExport) << "The older library's file was repaired before it was read.";
        // The covers: "Images/Plain Covers" when it holds any, else "Images".
        QString imagesFolder;
        const QDir folder = QFileInfo(path).dir();
        for (const QString& candidate :
             {folder.filePath(Library15Format::ImageFolderName + u'/' + Library15Format::PlainCoversFolderName),
              folder.filePath(Library15Format::ImageFolderName)}) {
            if (!QDir(candidate).entryList({QStringLiteral("*.jpg")}, QDir::Files).isEmpty()) {
                imagesFolder = candidate;
                break;
            }
        }
        // At least 1, so that a file without items still has a total that end() can set as
        // completed.
        progress_->setTotalUnitCount(qMax<qint64>(1, library.items.size()));
        auto batch = std::make_shared<Batch>();
        qint64 done = 0;
        for (Library15Reader::Record& record : library.items) {
            // Returns without the last batch, since whatever stopped the worker ends the import
            // itself: a cancel has its own connection to end(), and the stop flag is raised by
            // end() or the destructor.
            if (stop_ || progress_->isCancelled())
                return;
            QByteArray cover;
            // Read before the record is moved into the batch below.
            const QString uuid = record.attribute(QStringLiteral("uuid"));
            // A UUID names a file of the folder, never a path elsewhere.
            if (!imagesFolder.isEmpty() && !uuid.isEmpty() && !uuid.contains(u'/') && uuid != u"..") {
                // A cover that is missing or cannot be opened leaves the bytes empty, and the item
                // is then made without a picture.
                QFile coverFile(QDir(imagesFolder).filePath(uuid + Library15Format::CoverFileSuffix));
                if (coverFile.open(QIODevice::ReadOnly))
                    cover = coverFile.read(MaximumCoverFileSize);
            }
            // Repeated in each batch, because attributes are translated by it long before the last
            // batch brings the rest of the file.
            batch->fileVersion = library.fileVersion;
            batch->records.append(std::move(record));
            // Appended even when empty, since applyBatch() finds the cover by the record's index.
            batch->covers.append(cover);
            ++done;
            if (batch->records.size() >= batchSize_) {
                batch->childrenDone = done;
                if (!hand(std::move(batch)))
                    return;
                batch = std::make_shared<Batch>();
            }
        }
        // The remainder that did not fill a batch: 450 items at a batch size of 200 go out as 200,
        // 200 and 50, with 200, 400 and 450 items done.
        if (!batch->records.isEmpty()) {
            batch->childrenDone = done;
            if (!hand(std::move(batch)))
                return;
        }
        library.items.clear();
        last->rest = std::move(library);
    } catch (const std::exception& e) {
        // Batches handed over before the exception are still applied; the failure text makes end()
        // ask whether to keep them.
        last->rest.failure = QString::fromUtf8(e.what());
    }
    hand(std::move(last));
}

void QULibraryV1Importer::applyBatch(const std::shared_ptr<Batch>& batch)
{
    {
        // The place is given back before the running test, so even a batch that arrives too late
        // is counted down and wakes a waiting worker.
        std::lock_guard lock(mutex_);
        --batchesInFlight_;
    }
    space_.notify_all();
    // A batch can still be queued when a cancel or an error has ended the import; it must not
    // write anything then.
    if (!running_)
        return;
    fileVersion_ = batch->fileVersion;
    for (qsizetype i = 0; i < batch->records.size(); ++i) {
        const Library15Reader::Record& record = batch->records.at(i);
        if (record.element == Library15Format::UnknownElement)
            continue;
        if (Library15Format::mediumTypeForElement(record.element).isEmpty()) {
            qCWarning(lcImportExport).noquote()
                << QStringLiteral("We're skipping loading an item, because of cryptic error reason '%1'")
                       .arg(QStringLiteral("cannot find entity"));
            continue;
        }
        // An exception costs only the item at hand. It is not counted as loaded, so the comparison
        // in finishLoading() can show that something is missing.
        try {
            if (makeObject(record, batch->covers.at(i), nullptr, 0))
                ++loadedCount_;
        } catch (const std::exception& e) {
            qCWarning(lcImportExport).noquote()
                << QStringLiteral("We're skipping loading an item, because of cryptic error reason '%1'")
                       .arg(QString::fromUtf8(e.what()));
        }
    }
    Error error;
    // Each batch is saved inside the long unit, so a failure here still rolls back the batches
    // saved before it.
    if (!unit_->save(&error)) {
        end(Outcome::Failed, {}, error);
        return;
    }
    progress_->setCompletedUnitCount(batch->childrenDone);
    progress_->setStatusText(QULocalizedString("%1 items").arg(loadedCount_));
}

// Makes an item when parent is null, otherwise a recommendation of that parent at the given place
// in its order.
QUAbstractManagedObject* QULibraryV1Importer::makeObject(const Library15Reader::Record& record, const QByteArray& cover,
                                                         QUAbstractManagedObject* parent, int order)
{
    QULibraryManagedObjectContext* context = document_->libraryManagedObjectContext();
    const QString entityName = parent ? QURecommendationEntityName : QUMediumEntityName;
    auto* object = dynamic_cast<QUAbstractManagedObject*>(context->insertNewObject(entityName));
    if (!object)
        return nullptr;
    if (parent) {
        // The entry is found by the parent's ASIN, which works because an item's attributes are
        // set before its recommendations are made.
        if (ManagedObject* entry = cacheEntryOf(parent))
            object->setToOne(entry, QURecommendationAmazonPerCountryCacheEntryRelationshipKey);
        object->setValueForKey(order, QURecommendationOrderAttributeKey);
    } else {
        object->setToOne(document_->library(), QUShelfRootShelfRelationshipKey);
    }
    object->setValueForKey(Library15Format::mediumTypeForElement(record.element), QStringLiteral("type"));
    setAttributes(object, record, !parent);
    // A recommendation stops here, so the recursion below goes one level deep and no further.
    if (parent)
        return object;

    if (!cover.isEmpty()) {
        auto* coverImage = dynamic_cast<QUCoverImageManagedObject*>(context->insertNewObject(QUCoverImageEntityName));
        if (coverImage) {
            object->setToOne(coverImage, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
            coverImage->setPlainCoverImageData(cover);
            coverImage->setValueForKey(true, QUCoverImageIsCoverImageDraggedInAttributeKey);
        }
    }
    for (qsizetype i = 0; i < record.recommendations.size(); ++i)
        makeObject(record.recommendations.at(i), {}, object, int(i));
    if (!record.notes.isEmpty())
        object->setValueForKey(record.notes, QUMediaNotesAttributeKey);
    // Comes after setAttributes(), because the ASIN decides where the description is stored.
    setDescription(object, record.description);
    // Only the wish for a lookup is noted, by UUID and not by pointer, as conclude() acts on it
    // after the commit. Numbers 1 to 5 are kept, 21 is stored as 5, and others queue nothing,
    // including text that is no number, which toInt() reads as 0.
    const int status = record.attribute(QStringLiteral("status")).trimmed().toInt();
    if (status >= 1 && status <= 5)
        refreshes_.append({object->uuidString(), status});
    else if (status == 21)
        refreshes_.append({object->uuidString(), 5});
    return object;
}

void QULibraryV1Importer::setAttributes(QUAbstractManagedObject* object, const Library15Reader::Record& record,
                                        bool isItem)
{
    const EntityDescription* entity = object->entity();
    // Held back until the loop is over, as it has to be merged with the editions, which may come
    // later among the attributes.
    bool special = false;
    for (const auto& [name, value] : record.attributes) {
        if (name == u"special") {
            special = std::round(FlatFileRecordConverter::doubleValue(value)) != 0;
            continue;
        }
        bool known = false;
        const QString key = Library15Format::keyForReadAttribute(name, fileVersion_, &known);
        if (!known) {
            qCWarning(lcImportExport).noquote()
                << QStringLiteral("WARNING: MUST FIX -- xmlAttributeName %1 was NOT found in our update translation "
                                  "dictionaries.")
                       .arg(name);
            continue;
        }
        // A known name with an empty key is dropped on purpose, without the warning that an
        // unknown name gets.
        if (key.isEmpty())
            continue;
        if (key == u"uuid") {
            if (!value.isEmpty()) {
                // Shelves and loans find their items through this map. Recommendations are entered
                // too, and a repeated UUID points to the object read last.
                uuidStringsToObjects_.insert(value, object);
                object->setUuidString(value);
            }
            continue;
        }
        if (key == u"players") {
            int minimum = 0;
            int maximum = 0;
            if (playersRange(value, &minimum, &maximum)) {
                object->setValueForKey(minimum, QStringLiteral("minimumPlayers"));
                object->setValueForKey(maximum, QStringLiteral("maximumPlayers"));
            }
            continue;
        }
        if (key == u"created") {
            // Seconds with their fraction: a float would be off by minutes.
            if (isItem)
                object->setValueForKey(
                    Library15Format::dateFromReferenceSeconds(FlatFileRecordConverter::doubleValue(value)),
                    QUMediaCreationDateAttributeKey);
            continue;
        }
        // Items and recommendations are different entities, so a known key may have no attribute
        // on this one.
        const AttributeDescription* attribute = entity->attributeNamed(key);
        if (!attribute)
            continue;
        // An ASIN that can be read as an ISBN fills that attribute as well; the ASIN itself is
        // still stored below.
        if (key == u"asin") {
            const QString isbn = UPCAndEANAndISBN::isbnStringForUnknownNumericIdentifierString(value);
            if (!isbn.isEmpty() && entity->attributeNamed(QStringLiteral("isbn")))
                object->setValueForKey(isbn, QStringLiteral("isbn"));
        }
        const QVariant converted = convertedValue(*attribute, value);
        if (!converted.isValid())
            continue;
        object->setValueForKey(converted, key);
        if (key == u"netRating" && isItem) {
            if (ManagedObject* entry = cacheEntryOf(object))
                entry->setValueForKey(converted, QStringLiteral("netRating"));
        }
    }
    // Applies to file version 0 only. No editions become "Special", "Widescreen" gets a line
    // "Special" put before it, and text that already contains the word in either case stays as it
    // is.
    if (fileVersion_ == 0 && special && isItem) {
        const QString editions = object->valueForKey(QStringLiteral("editionsCompositeString")).toString();
        if (editions.isEmpty())
            object->setValueForKey(QULocalizedString("Special"), QStringLiteral("editionsCompositeString"));
        else if (!editions.contains(QStringLiteral("special"), Qt::CaseInsensitive))
            object->setValueForKey(QULocalizedString("Special\n%@").replace(QStringLiteral("%@"), editions),
                                   QStringLiteral("editionsCompositeString"));
    }
}

void QULibraryV1Importer::setDescription(QUAbstractManagedObject* item, const QString& rtf)
{
    if (rtf.isEmpty())
        return;
    const std::unique_ptr<QTextDocument> document = RichText::fromRtf(rtf.toUtf8());
    // RTF can be full of formatting and still hold no words; such a description is not stored.
    if (!document || RichText::plainText(*document).trimmed().isEmpty())
        return;
    const QString asin = item->valueForKey(QStringLiteral("asin")).toString();
    // Without an ASIN there is no catalogue entry to hold the text, so it becomes the user's own
    // synopsis.
    if (asin.isEmpty()) {
        if (auto* medium = dynamic_cast<QUMedia*>(item))
            medium->setUserSynopsisAttributedString(document.get());
        return;
    }
    // Has to come before cacheEntryOf(), which builds the key of a new entry from the country
    // code.
    if (item->valueForKey(QStringLiteral("countryCode")).toString().size() != 2)
        item->setValueForKey(QStringLiteral("us"), QStringLiteral("countryCode"));
    ManagedObject* entry = cacheEntryOf(item);
    // Items with the same ASIN and country share an entry, so the first description stored there
    // stays and later ones are not added.
    if (!entry || !entry->toMany(QUAmazonPerCountryCacheEntryManagedObjectSynopsesRelationshipKey).isEmpty())
        return;
    ManagedObject* synopsis = item->managedObjectContext()->insertNewObject(QUSynopsisEntityName);
    if (!synopsis)
        return;
    synopsis->setValueForKey(QULocalizedString("Amazon"), QUOrderedRichTextContainerSourceAttributeKey);
    synopsis->setValueForKey(RichText::toHtml(*document), QURichTextContainerHtmlStringAttributeKey);
    synopsis->setValueForKey(100, QUOrderedRichTextContainerOrderAttributeKey);
    synopsis->setToOne(entry, QUAmazonPerCountryCacheEntryOwnerRelationshipKey);
}

// Returns the entry the item is linked to, else one made earlier in this import for the same ASIN
// and country, else a new one. Null without an ASIN.
ManagedObject* QULibraryV1Importer::cacheEntryOf(QUAbstractManagedObject* item)
{
    const QString asin = item->valueForKey(QStringLiteral("asin")).toString();
    if (asin.isEmpty())
        return nullptr;
    if (ManagedObject* own = item->toOne(QUMediaAmazonPerCountryCacheEntryRelationshipKey))
        return own;
    const QString country = item->valueForKey(QStringLiteral("countryCode")).toString();
    // ASIN A1 and country us give the key A1:us, so the same product in another country gets an
    // entry of its own.
    const QString key = asin + u':' + country;
    ManagedObject* entry = asinsAndCountryCodesToCacheEntries_.value(key);
    if (!entry) {
        entry = item->managedObjectContext()->insertNewObject(QUAmazonPerCountryCacheEntryEntityName);
        if (!entry)
            return nullptr;
        entry->setValueForKey(asin, QStringLiteral("asin"));
        entry->setValueForKey(country, QStringLiteral("countryCode"));
        entry->setValueForKey(false, QUAmazonPerCountryCacheEntryHasEverBeenFetchedAttributeKey);
        asinsAndCountryCodesToCacheEntries_.insert(key, entry);
    }
    // Once linked, the item gets this entry back at the early return above, even if its country
    // code changes later.
    item->setToOne(entry, QUMediaAmazonPerCountryCacheEntryRelationshipKey);
    return entry;
}

// Needs the complete UUID map, so it may run only after all item batches have been applied.
void QULibraryV1Importer::makeShelvesAndLoans(const Library15Reader::Library& library)
{
    auto* root = dynamic_cast<QULibraryManagedObject*>(document_->library());
    if (!root)
        return;
    for (const Library15Reader::Shelf& shelf : library.shelves) {
        QUShelf* made = QUShelf::newShelfInRootShelf<QUYourShelf>(root);
        made->setValueForKey(shelf.name, QUShelfNameAttributeKey);
        // Members whose item was not made are left out, and the shelf keeps the others.
        for (const QString& uuid : shelf.memberUUIDs) {
            if (ManagedObject* member = uuidStringsToObjects_.value(uuid))
                made->addToMany(member, QUShelfMediaRelationshipKey);
        }
    }
    for (const Library15Reader::Borrower& borrower : library.borrowers) {
        if (borrower.id.isEmpty())
            continue;
        QUFriend* lender = QUFriend::friendWithAddressBookUniqueIDString(borrower.id, root);
        // Someone no longer in the address book keeps the loans: a friend
        // with the old identifier, whom the user can link again.
        if (!lender) {
            Person person;
            person.uniqueId = borrower.id;
            lender = QUFriend::friendWithABRecord(person, false, root);
        }
        if (!lender)
            continue;
        for (const Library15Reader::Loan& entry : borrower.loans) {
            auto* medium = dynamic_cast<QUAbstractManagedObject*>(uuidStringsToObjects_.value(entry.mediaID));
            // The map also holds recommendations, and only a medium can be lent.
            if (!medium || !medium->isKindOfEntity(QUMediumEntityName))
                continue;
            QULoan* loan = QULoan::loanWithMedium(medium, lender, false);
            if (!loan)
                continue;
            // The older library never recorded when the item went out; the
            // day of the import would read as that day.
            loan->setLentDate({});
            loan->setNotes(entry.notes);
            if (const QDateTime due = dateOf(entry.dueDate); due.isValid())
                loan->setDueDate(due);
            // Text that is empty or no number gives 0 days.
            loan->setValueForKey(entry.reminder.trimmed().toInt(), QULoanRemindBeforeDaysAttributeKey);
        }
    }
}

void QULibraryV1Importer::finishLoading(const std::shared_ptr<Batch>& last)
{
    {
        std::lock_guard lock(mutex_);
        --batchesInFlight_;
    }
    if (!running_)
        return;
    const Library15Reader::Library& library = last->rest;
    fileVersion_ = library.fileVersion;
    expectedCount_ = library.expectedCount;
    QString failure = library.failure;
    // Without a parsed file there are no shelves or loans to make, and the batches already applied
    // have been saved.
    if (library.parsed) {
        try {
            makeShelvesAndLoans(library);
        } catch (const std::exception& e) {
            // Trouble with shelves or loans does not discard the items: what was made is saved
            // below, and the text leads to the question in end().
            failure = QString::fromUtf8(e.what());
        }
        Error error;
        if (!unit_->save(&error)) {
            end(Outcome::Failed, {}, error);
            return;
        }
    }
    // Only when no better reason is known: 198 items loaded where the file lists 200 count as
    // damage.
    if (failure.isEmpty() && loadedCount_ != expectedCount_)
        failure = QULocalizedString("Could not load all items from library database file.");
    end(Outcome::Imported, failure);
}

QString QULibraryV1Importer::copyToDesktop() const
{
    QDir().mkpath(desktopPath_);
    const QString copy =
        QDir(desktopPath_).filePath(QStringLiteral("Your Corrupt Library - email to <%1>").arg(SupportMailAddress));
    // QFile::copy() does not overwrite, so a copy left by an earlier attempt has to go first. If
    // copying fails, the result is an empty path.
    QFile::remove(copy);
    return QFile::copy(xmlFilePath_, copy) ? copy : QString();
}

void QULibraryV1Importer::end(Outcome outcome, const QString& failure, const Error& error)
{
    // The first ending wins; a cancel and the last batch can both be queued, and the second call
    // finds nothing to do.
    if (!running_)
        return;
    // Cleared before the join and the question, so that batches still queued return without
    // touching the unit.
    running_ = false;
    stopWorker();
    // The panel goes before anything is asked.
    progress_->setCompletedUnitCount(progress_->totalUnitCount());
    progress_->finish();
    Result result;
    result.loadedCount = loadedCount_;
    result.expectedCount = expectedCount_;
    result.failure = failure;
    result.error = error;
    if (outcome == Outcome::Imported && !failure.isEmpty()) {
        qCWarning(lcImportExport).noquote() << "Fatal error: Parsing problem -" << failure;
        result.corruptCopyPath = copyToDesktop();
        UserInterface* ui = document_->userInterface();
        // The answer is the button's index in the list, so 0 is Quit. Without a user interface 1
        // is assumed and the import goes on with what was read.
        const int answer = ui
            ? ui->alert(UserInterface::AlertStyle::Critical, QULocalizedString("Yikes! Your Library File is Corrupt."),
                        QULocalizedString("Your library file appears to have some corruption, we "
                                          "loaded %1 items but your file is supposed to have %2 "
                                          "items. I've copied the original file to your desktop; if "
                                          "you'd like for us to try to fix it for you, please "
                                          "e-mail it to %3.\n\nProgram reports error: %4")
                            .arg(loadedCount_)
                            .arg(expectedCount_)
                            .arg(SupportMailAddress, failure),
                        {QULocalizedString("Quit"), QULocalizedString("Continue with Corrupt Data")})
            : 1;
        if (answer == 0)
            outcome = Outcome::Quit;
    }
    if (outcome == Outcome::Imported) {
        // The commit seals all the import wrote, which takes longer than the
        // window may wait: it runs on a worker, and the import ends when it
        // has.
        Error failed;
        // This function returns before the commit is done, so the callback keeps its own copy of
        // the result and calls conclude() itself.
        const bool started = unit_->commitInBackground(
            this,
            [this, result](bool committed, const Error& error) mutable {
                if (!committed)
                    result.error = error;
                conclude(committed ? Outcome::Imported : Outcome::Failed, result);
            },
            &failed);
        if (started)
            return;
        outcome = Outcome::Failed;
        result.error = failed;
    } else {
        unit_->rollback();
    }
    conclude(outcome, result);
}

void QULibraryV1Importer::conclude(Outcome outcome, Result result)
{
    // Goes first, so that the refreshes below are not part of the import's unit. The maps hold
    // plain pointers to objects made in it and are emptied with it.
    unit_.reset();
    uuidStringsToObjects_.clear();
    asinsAndCountryCodesToCacheEntries_.clear();
    if (outcome == Outcome::Failed)
        qCWarning(lcImportExport).noquote() << "The older library's import was rolled back:" << result.error.toString();
    if (outcome == Outcome::Imported) {
        // Lookups only for what the library kept.
        QULibraryManagedObjectContext* context = document_->libraryManagedObjectContext();
        for (const auto& [uuid, method] : std::as_const(refreshes_)) {
            auto* medium = context->managedObjectWithUUIDString<QUMedia>(uuid);
            if (!medium)
                continue;
            // The numbers are those noted by makeObject(); 5, the only other one it stores, takes
            // the last branch.
            if (method == 1)
                medium->refreshDetailsUsingASIN();
            else if (method == 2 || method == 3)
                medium->refreshDetailsUsingEAN();
            else if (method == 4)
                medium->refreshDetailsUsingTitle();
            else
                medium->refreshDetailsUsingBestMethod();
        }
    }
    refreshes_.clear();
    result.outcome = outcome;
    // Comes last, when the maps, the unit and the list of refreshes are already cleared, so a
    // receiver sees an importer that is done.
    emit finished(result);
}

void QULibraryV1Importer::stopWorker()
{
    {
        // The flag is atomic, yet it is set under the mutex: otherwise the worker could test it,
        // miss the wake-up and then sleep for good while we wait in join().
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    space_.notify_all();
    // False when no thread was started or it has been joined before, so the destructor may call
    // this again after end(). It must not run on the worker, which cannot join itself.
    if (worker_.joinable())
        worker_.join();
}
