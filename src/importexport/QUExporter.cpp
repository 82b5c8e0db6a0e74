/*
 * Runs an export from the list of items to the finished file and shows the result to the user.
 * exportToFile() does what needs the main context first: it saves pending changes, lists the item
 * IDs and has prepareExport() copy the settings. A worker thread then runs writeFile(), which
 * takes the text from the subclass through beginFile(), itemText() and endFile() and replaces the
 * target only at the very end. The outcome is posted back to the application's thread, where
 * didExportToFile() opens or reveals the file and exportFinished is emitted. The remaining
 * functions turn values into text for the formats.
 */
#include "QUExporter.h"

#include "ArrayController.h"
#include "ExportLogging.h"
#include "FetchRequest.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "Progress.h"
#include "QUAbstractManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "UserDefaults.h"
#include "VariantValues.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextDocument>
#include <QThread>
#include <QTimeZone>
#include <QUrl>

#include <ctime>

namespace {

// Carries a code and no message, so that callers can tell a cancelled export from a failed one by
// the code.
Error cancelledError()
{
    return Error(QUExporter::ErrorDomain, QUExporter::CancelledErrorCode);
}

Error writeError(const QString& path, const QString& reason)
{
    Error error =
        Error::make(QUExporter::ErrorDomain, QUExporter::WriteErrorCode,
                    LocalizedStrings::localizedString(QStringLiteral("The file could not be written.")), reason);
    // The path is added by building the error again from its own domain and code, with the message
    // and reason kept in the copied user info.
    QVariantMap info = error.userInfo();
    info.insert(Error::FilePathErrorKey, path);
    return Error(error.domain(), error.code(), info);
}

// Shows the file in the desktop's file manager, or opens its folder when
// no file manager answers on the bus.
void revealInFileManager(const QString& path, QObject* context)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // The call is asynchronous and given five seconds, so a file manager that hangs does not block
    // the window. Watcher and connection both belong to the context object and end with it.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 5000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, path] {
        if (watcher->isError())
            QProcess::startDetached(QStringLiteral("xdg-open"), {QFileInfo(path).absolutePath()});
        watcher->deleteLater();
    });
}

}  // namespace

QUExporter::QUExporter(LibraryServices* libraryDocument, QObject* parent)
    : QObject(parent), libraryDocument_(libraryDocument)
{
    registerDefaults(UserDefaults::standard());
}

QUExporter::~QUExporter()
{
    // The worker calls virtual methods, and here the subclass part is already gone. Exporters such
    // as the spreadsheet one therefore call stopExport() in their own destructors, and this call
    // then finds no worker left.
    stopExport();
}

void QUExporter::stopExport()
{
    if (!worker_)
        return;
    // Cancelling comes before waiting, so that the wait lasts only until writeFile() next looks at
    // the progress, which it does at the start of a batch and again after the last one.
    workerProgress_->cancel();
    worker_->wait();
    // Its end, queued to this exporter, will not arrive.
    delete worker_;
    worker_ = nullptr;
}

void QUExporter::registerDefaults(UserDefaults& defaults)
{
    if (!defaults.registeredDefaults().contains(QUExportInputSourcePreferenceName))
        defaults.registerDefaults({{QUExportInputSourcePreferenceName, 0}});
}

QString QUExporter::defaultFileName(const QDate& today)
{
    return QStringLiteral("Library Export ") + today.toString(QStringLiteral("yyyy-MM-dd"));
}

QString QUExporter::separatorForIndex(qint64 index)
{
    switch (index) {
    case 0:
        return QStringLiteral(", ");
    case 1:
        return QStringLiteral("; ");
    case 2:
        return QStringLiteral("/ ");
    case 3:
        return QStringLiteral(" ");
    case 4:
        return QStringLiteral("\n");
    default:
        return {};
    }
}

QString QUExporter::withLineFeeds(QString text)
{
    // The pair goes first: the loop below replaces single characters and would turn "\r\n" into
    // two line feeds, an empty line the value never had.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : text) {
        if (c == u'\r' || c == QChar(0x85) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u'\n';
    }
    return text;
}

QByteArray QUExporter::nonLossyASCII(const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(text.size());
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        // A literal backslash is doubled, so that it cannot be taken for the start of one of the
        // escapes below.
        if (c == u'\\') {
            out += "\\\\";
        } else if (c < 0x80) {
            out += char(c);
        } else if (c < 0x100) {
            // Three octal digits, always padded: U+00E9 is written as \351.
            out += '\\';
            out += char('0' + ((c >> 6) & 7));
            out += char('0' + ((c >> 3) & 7));
            out += char('0' + (c & 7));
        } else {
            out += "\\u";
            out += hex[(c >> 12) & 0xF];
            out += hex[(c >> 8) & 0xF];
            out += hex[(c >> 4) & 0xF];
            out += hex[c & 0xF];
        }
    }
    return out;
}

QString QUExporter::stringForValue(const QVariant& value)
{
    if (VariantValues::isNil(value))
        return {};
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        // Handled before the general conversions below, as QVariant would give "true" and "false"
        // here.
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QDateTime: {
        // The usual date text: year-month-day, time and the offset from UTC.
        const QDateTime date = localTime(value.toDateTime());
        // The offset in minutes. Its sign is written apart and the digits come from the absolute
        // value: -210 gives 3 hours and 30 minutes, written as "-0330".
        const int offset = date.offsetFromUtc() / 60;
        return date.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + (offset < 0 ? u'-' : u'+')
            + QStringLiteral("%1%2")
                  .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                  .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        // Fifteen significant digits hide the noise of binary fractions: 0.1 stays "0.1", where
        // seventeen would give 0.10000000000000001.
        return QString::number(value.toDouble(), 'g', 15);
    default:
        break;
    }
    if (value.canConvert<QTextDocument*>()) {
        if (const QTextDocument* text = value.value<QTextDocument*>())
            return text->toPlainText();
        return {};
    }
    if (VariantValues::isNumber(value))
        return value.toString();
    if (value.canConvert<QString>())
        return value.toString();
    return {};
}

QDateTime QUExporter::localTime(const QDateTime& date)
{
    if (!date.isValid())
        return date;
    // localtime_r() reads the zone once; Qt's local time has it read anew
    // on each call, a file check per date.
    const qint64 milliseconds = date.toMSecsSinceEpoch();
    // Integer division rounds toward zero, but dates before 1970 need rounding down: -1500 ms
    // gives -1 with a remainder of -500, so one more is taken off and the second is -2.
    const time_t seconds = time_t(milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0));
    tm local{};
    if (!localtime_r(&seconds, &local))
        return date.toLocalTime();
    // The result carries the fixed offset that held at that moment, summer time included, so two
    // dates in one file can show different offsets.
    return date.toOffsetFromUtc(int(local.tm_gmtoff));
}

Error QUExporter::fileWriteError(const QString& path, const QString& reason)
{
    return writeError(path, reason);
}

// Source 1 takes the items shown, source 2 the selected ones, both in the controller's order; any
// other value takes the whole library. Called before the worker starts, since it reads the
// window's controller and the main context.
QList<ManagedObjectID> QUExporter::mediaToExport() const
{
    QList<ManagedObjectID> ids;
    const qint64 source = UserDefaults::standard().integerForKey(QUExportInputSourcePreferenceName);
    if (source == 1 || source == 2) {
        // Where no window shows items, none are shown or selected: the
        // scope never widens to the whole library.
        ArrayController* controller = shelfMediaArrayController();
        if (!controller)
            return ids;
        const QList<ManagedObject*> objects =
            source == 1 ? controller->arrangedObjects() : controller->selectedObjects();
        for (const ManagedObject* object : objects) {
            // A shelf can hold objects of other entities, and these are passed over.
            if (object && object->entity() && object->entity()->isKindOfEntity(QUMediumEntityName))
                ids.append(object->objectID());
        }
        return ids;
    }
    return allMediaByCreationDate();
}

void QUExporter::setShelfMediaArrayController(ArrayController* controller)
{
    shelfMediaArrayController_ = controller;
}

ArrayController* QUExporter::shelfMediaArrayController() const
{
    // A controller set on this exporter goes before the library's own.
    if (shelfMediaArrayController_)
        return shelfMediaArrayController_;
    return libraryDocument_ ? libraryDocument_->shelfMediaArrayController() : nullptr;
}

QList<ManagedObjectID> QUExporter::allMediaByCreationDate() const
{
    QList<ManagedObjectID> ids;
    if (!libraryDocument_ || !libraryDocument_->libraryManagedObjectContext())
        return ids;
    FetchRequest request(QUMediumEntityName);
    // The UUID settles ties, so items created at the same moment come out in the same order in
    // each export.
    request.setSortDescriptors({SortDescriptor(QUMediaCreationDateAttributeKey),
                                SortDescriptor(QUAbstractManagedObjectUUIDStringAttributeKey)});
    Error error;
    ids = libraryDocument_->libraryManagedObjectContext()->fetchObjectIDs(request, &error);
    if (error)
        qCWarning(lcExport) << "Could not list the items to export:" << error.toString();
    return ids;
}

// Copies the settings into members before the worker starts, so that a preference changed during
// an export does not alter the file halfway. Overrides that read more settings call this one as
// well.
void QUExporter::prepareExport()
{
    const QVariant stored = UserDefaults::standard().value(separatorPreferenceName_);
    // With nothing stored the index is 0, which gives ", ".
    separator_ = separatorForIndex(stored.isValid() ? stored.toLongLong() : 0);
}

// Runs on the worker thread and returns false with the error filled in when it fails. Until
// commit() succeeds the target keeps its old contents: a QSaveFile destroyed without a commit
// throws its temporary file away, which covers the early returns that do not call cancelWriting().
bool QUExporter::writeFile(const QString& path, const QList<ManagedObjectID>& ids,
                           PersistentStoreCoordinator* coordinator, Progress* progress, Error* error)
{
    const auto fail = [error](const Error& e) {
        if (error)
            *error = e;
        return false;
    };
    // This counts as success although no file is made, and one already at the path stays as it
    // was.
    if (ids.isEmpty() && writesNothingWithoutItems())
        return true;
    if (progress)
        progress->setTotalUnitCount(ids.size());
    // The zone the dates are written in, as it is now.
    tzset();
    // The temporary file lies beside the target, so the rename that
    // replaces it never crosses file systems.
    QSaveFile file(path);
    // With the fallback, a folder that refuses a temporary file would have the target written in
    // place, and a cancelled export would leave it half done. Without it, open() fails instead.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return fail(writeError(path, file.errorString()));
    // A format that transforms the whole document gathers it first.
    const bool whole = transformsWholeFile();
    QByteArray gathered;
    // Gathering cannot fail here; when writing straight to the file, fewer bytes written than
    // given counts as an error.
    const auto write = [&file, whole, &gathered](const QByteArray& bytes) {
        if (whole) {
            gathered += bytes;
            return true;
        }
        return bytes.isEmpty() || file.write(bytes) == bytes.size();
    };
    if (!write(beginFile()))
        return fail(writeError(path, file.errorString()));
    // One read context for the whole export, each batch read with one query
    // and let go of once written: the memory an export takes does not grow
    // with the library.
    ManagedObjectContext context(coordinator, ManagedObjectContext::Connection::OwnReadConnection);
    for (qsizetype start = 0; start < ids.size(); start += BatchSize) {
        // Cancelling is looked at once per batch, so up to BatchSize items may still be written
        // after the user asks to stop.
        if (progress && progress->isCancelled()) {
            file.cancelWriting();
            return fail(cancelledError());
        }
        const qsizetype end = std::min(ids.size(), start + BatchSize);
        const QList<ManagedObjectID> batch = ids.mid(start, end - start);
        Error readFailure;
        if (!context.prefetchObjectsWithIDs(batch, &readFailure)) {
            // Items that cannot be read are no items left out: no file.
            file.cancelWriting();
            return fail(writeError(path, readFailure.plainDescription()));
        }
        for (const ManagedObjectID& id : batch) {
            // An item deleted since the list was taken is left out.
            ManagedObject* medium = context.objectRegisteredForID(id);
            if (medium && !medium->isFault() && !write(itemText(*medium)))
                return fail(writeError(path, file.errorString()));
        }
        // Objects from this batch must not be used past this point; itemText() has already turned
        // them into bytes.
        context.reset();
        // The whole batch is counted, with the items left out, so that the progress still reaches
        // its total.
        if (progress)
            progress->addCompletedUnitCount(end - start);
    }
    if (!write(endFile()))
        return fail(writeError(path, file.errorString()));
    // Catches a cancellation made during the last batch, which the loop no longer looks at.
    if (progress && progress->isCancelled()) {
        file.cancelWriting();
        return fail(cancelledError());
    }
    if (whole) {
        Error transformFailure;
        const QByteArray result = transformedFile(gathered, progress, &transformFailure);
        gathered.clear();
        // Checked before the result, so that a transformation cut short by the user is reported as
        // cancelled and not as failed or empty.
        if (progress && progress->isCancelled()) {
            file.cancelWriting();
            return fail(cancelledError());
        }
        if (transformFailure || result.isEmpty()) {
            // An empty result is no export: the old file stays.
            file.cancelWriting();
            return fail(transformFailure
                            ? transformFailure
                            : writeError(path, QStringLiteral("The transformation gave an empty result.")));
        }
        if (file.write(result) != result.size())
            return fail(writeError(path, file.errorString()));
    }
    // The rename happens in commit(), and only then does the target change. A cancellation after
    // the last check above no longer has an effect.
    if (!file.flush() || !file.commit())
        return fail(writeError(path, file.errorString()));
    return true;
}

// Failures found before the worker starts emit exportFinished from within this call, so a listener
// can hear of them before the caller has the returned progress.
std::shared_ptr<Progress> QUExporter::exportToFile(const QString& path)
{
    std::shared_ptr<Progress> progress = Progress::create();
    if (worker_) {
        // One export at a time per exporter: the worker reads its settings.
        emit exportFinished(path, writeError(path, QStringLiteral("An export is already running.")));
        return progress;
    }
    QULibraryManagedObjectContext* context =
        libraryDocument_ ? libraryDocument_->libraryManagedObjectContext() : nullptr;
    if (!context) {
        emit exportFinished(path, writeError(path, QStringLiteral("No library is open.")));
        return progress;
    }
    // The worker reads the file, not the main context: what is pending
    // goes there first. Saved, the items are listed by the store alone.
    if (context->hasChanges() && !context->processPendingChangesAndSave()) {
        emit exportFinished(path, writeError(path, QStringLiteral("The library could not be saved.")));
        return progress;
    }
    // Only IDs go to the worker, which reads the items again through a context of its own; the
    // main context's objects stay on this thread.
    const QList<ManagedObjectID> ids = mediaToExport();
    prepareExport();
    PersistentStoreCoordinator* coordinator = context->persistentStoreCoordinator();
    // The worker may use the plain pointer because stopExport() waits for it. The block it posts
    // can run after the exporter is gone, and that one needs the guarded pointer.
    QPointer<QUExporter> self(this);
    QThread* worker = QThread::create([self, this, path, ids, coordinator, progress] {
        Error error;
        // An exception that left the thread's function would end the whole program, so each
        // becomes an ordinary write error.
        try {
            writeFile(path, ids, coordinator, progress.get(), &error);
        } catch (const std::exception& e) {
            error = writeError(path, QString::fromUtf8(e.what()));
        } catch (...) {
            error = writeError(path, QStringLiteral("Unexpected failure."));
        }
        // Posted to the application object, so the block runs on its thread, where processes can
        // be started and listeners called.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, path, error] {
                if (!self)
                    return;
                // A format that writes nothing for no items (the XML
                // list) has no file to open or show.
                if (!error && QFileInfo::exists(path))
                    self->didExportToFile(path);
                emit self->exportFinished(path, error);
            },
            Qt::QueuedConnection);
    });
    worker_ = worker;
    workerProgress_ = progress;
    // Clearing worker_ is what allows the next export. The handler runs on the exporter's thread,
    // so worker_ is not touched from the worker.
    connect(worker, &QThread::finished, this, [this, worker] {
        if (worker_ == worker) {
            worker_ = nullptr;
            workerProgress_.reset();
        }
        worker->deleteLater();
    });
    worker->start();
    return progress;
}

void QUExporter::didExportToFile(const QString& path)
{
    const QString mimeType = receivingApplicationMimeType();
    // Without a type to ask about, or the tool to ask with, the file is only shown in its folder.
    if (mimeType.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()) {
        revealInFileManager(path, this);
        return;
    }
    // Asked without waiting: the window never blocks on another program.
    auto* query = new QProcess(this);
    connect(query, &QProcess::finished, this, [this, query, path](int code, QProcess::ExitStatus status) {
        // The tool prints the name of the default application's desktop file and nothing when
        // there is none, so empty output counts as no application even if the exit code is 0.
        const bool registered =
            status == QProcess::NormalExit && code == 0 && !query->readAllStandardOutput().trimmed().isEmpty();
        query->deleteLater();
        if (registered)
            QProcess::startDetached(QStringLiteral("xdg-open"), {path});
        else
            revealInFileManager(path, this);
    });
    connect(query, &QProcess::errorOccurred, this, [this, query, path](QProcess::ProcessError error) {
        // A process that never started emits no finished signal, so only that case is handled
        // here. After a crash finished still comes, and its handler reveals the file; acting on
        // both would do so twice.
        if (error != QProcess::FailedToStart)
            return;
        query->deleteLater();
        revealInFileManager(path, this);
    });
    query->start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
}
