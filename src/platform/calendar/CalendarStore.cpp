#include "CalendarStore.h"

#include "CalendarLogging.h"
#include "FileStamp.h"
#include "ICalendarDocument.h"
#include "LocalizedStrings.h"
#include "VdirWatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>

namespace {

// Far beyond any calendar; a bigger file is not read into memory.
constexpr qint64 MaximumEventFileSize = qint64{64} * 1024 * 1024;

const QString DisplayNameFile = QStringLiteral("displayname");
const QString ColorFile = QStringLiteral("color");
const QString DescriptionFile = QStringLiteral("description");

Error storeError(qint64 code, const QString& description, const QString& path = {}, const QString& reason = {})
{
    Error error = Error::make(CalendarStore::ErrorDomain, code, description, reason);
    if (!path.isEmpty())
        error.setUserInfoValue(Error::FilePathErrorKey, path);
    return error;
}

Error unavailableError(const QString& folder)
{
    return storeError(CalendarStore::UnavailableError, QULocalizedString("The calendar store is unavailable."), folder);
}

bool writeAtomically(const QString& path, const QByteArray& data, Error* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) < 0 || !file.commit()) {
        if (error) {
            *error = storeError(CalendarStore::WriteError, QULocalizedString("The calendar could not be saved."), path,
                                file.errorString());
        }
        return false;
    }
    return true;
}

QString readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(qint64{64} * 1024)).trimmed();
}

// A file or folder name made from a uid, when the uid is a plain name.
QString plainNameFor(const QString& uid)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._@+-]{1,200}$"));
    if (plain.match(uid).hasMatch() && !uid.startsWith(u'.'))
        return uid;
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString newUid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

}  // namespace

struct CalendarStore::State {
    struct EventFile {
        FileStamp stamp;
        QString calendarUid;
        bool readable = false;
        QList<ICalendarDocument::Entry> entries;

        static EventFile read(const QString& path, const FileStamp& stamp, const QString& calendarUid);
    };

    bool available = false;
    QList<Calendar> calendars;
    QHash<QString, EventFile> files;
    QHash<QString, QString> pathByEventUid;
    QHash<QString, CalendarEvent> eventByUid;
    int unreadableFiles = 0;

    RecordChanges::Seen reported;
};

QString CalendarStore::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("calendars"));
}

namespace {
std::unique_ptr<CalendarStore> sharedStore;
}

CalendarStore& CalendarStore::defaultStore()
{
    // A store left over from another data folder (tests move HOME) would
    // write where nobody looks any more.
    if (sharedStore && sharedStore->folder() != QDir::cleanPath(QDir(defaultFolder()).absolutePath()))
        sharedStore.reset();
    if (!sharedStore) {
        sharedStore = std::make_unique<CalendarStore>();
        // Gone before the application object, whose event loop it uses.
        static const bool registered = [] {
            qAddPostRoutine(&CalendarStore::resetDefaultStore);
            return true;
        }();
        Q_UNUSED(registered);
    }
    return *sharedStore;
}

void CalendarStore::resetDefaultStore()
{
    sharedStore.reset();
}

CalendarStore::CalendarStore(const QString& folder, QObject* parent)
    : QObject(parent), folder_(QDir::cleanPath(QDir(folder).absolutePath())), state_(std::make_unique<State>())
{
    rememberCurrentState();
    watcher_ = new VdirWatcher(folder_, this);
    connect(watcher_, &VdirWatcher::changed, this, &CalendarStore::checkForChanges);
}

CalendarStore::~CalendarStore() = default;

QString CalendarStore::folder() const
{
    return folder_;
}

QString CalendarStore::calendarFolder(const QString& uid) const
{
    return QDir(folder_).filePath(uid);
}

bool CalendarStore::refresh(Error* error) const
{
    State& state = *state_;
    if (batchRead_) {
        if (!state.available && error)
            *error = unavailableError(folder_);
        return state.available;
    }
    const QFileInfo info(folder_);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable()) {
        RecordChanges::Seen reported = state.reported;
        state = State{};
        state.reported = reported;
        if (error)
            *error = unavailableError(folder_);
        return false;
    }
    state.available = true;
    state.calendars.clear();
    QHash<QString, State::EventFile> files;
    const QDir root(folder_);
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir dir(root.filePath(name));
        Calendar calendar;
        calendar.uid = name;
        calendar.title = readSmallFile(dir.filePath(DisplayNameFile));
        if (calendar.title.isEmpty())
            calendar.title = name;
        calendar.notes = readSmallFile(dir.filePath(DescriptionFile));
        const QString color = readSmallFile(dir.filePath(ColorFile));
        if (!color.isEmpty())
            calendar.color = QColor::fromString(color.left(7));
        state.calendars.append(calendar);

        // Unsorted: sorting by name compares by locale, which costs more than
        // reading the folder; the events are ordered by path below.
        for (const QString& fileName : dir.entryList({QStringLiteral("*.ics")}, QDir::Files, QDir::Unsorted)) {
            const QString path = dir.filePath(fileName);
            const std::optional<FileStamp> stamp = FileStamp::of(path);
            if (!stamp)
                continue;
            if (const auto cached = state.files.constFind(path);
                cached != state.files.cend() && cached->stamp == *stamp && cached->calendarUid == name) {
                files.insert(path, *cached);
                continue;
            }
            files.insert(path, State::EventFile::read(path, *stamp, name));
        }
    }
    state.files = files;
    indexEvents();
    batchRead_ = batchDepth_ > 0;
    return true;
}

CalendarStore::State::EventFile CalendarStore::State::EventFile::read(const QString& path, const FileStamp& stamp,
                                                                      const QString& calendarUid)
{
    EventFile file;
    file.stamp = stamp;
    file.calendarUid = calendarUid;
    QFile handle(path);
    if (stamp.size <= MaximumEventFileSize && handle.open(QIODevice::ReadOnly)) {
        if (std::optional<ICalendarDocument> document = ICalendarDocument::parse(handle.readAll())) {
            file.readable = true;
            file.entries = document->events();
            // The file's own time tells an edit by a program that
            // leaves the stamps alone.
            const QDateTime modified = QDateTime::fromMSecsSinceEpoch(stamp.modifiedNs / 1000000, Qt::UTC);
            for (ICalendarDocument::Entry& entry : file.entries) {
                if (!entry.event.dateStamp.isValid() || entry.event.dateStamp < modified)
                    entry.event.dateStamp = modified;
            }
        }
    }
    if (!file.readable)
        qCWarning(lcCalendar, "Calendar store: cannot read the events of %s", qPrintable(path));
    return file;
}

void CalendarStore::indexEvents() const
{
    State& state = *state_;
    const QHash<QString, State::EventFile>& files = state.files;
    state.unreadableFiles =
        int(std::count_if(files.cbegin(), files.cend(), [](const State::EventFile& file) { return !file.readable; }));
    state.pathByEventUid.clear();
    state.eventByUid.clear();
    QStringList paths = files.keys();
    paths.sort();
    for (const QString& path : paths) {
        const State::EventFile& file = files[path];
        for (const ICalendarDocument::Entry& entry : file.entries) {
            if (state.pathByEventUid.contains(entry.event.uid))
                continue;
            CalendarEvent event = entry.event;
            event.calendarUid = file.calendarUid;
            state.pathByEventUid.insert(event.uid, path);
            state.eventByUid.insert(event.uid, event);
        }
    }
}

void CalendarStore::noteWritten(const QStringList& paths)
{
    if (batchDepth_ > 0 && batchRead_ && state_->available) {
        for (const QString& path : paths) {
            const std::optional<FileStamp> stamp = FileStamp::of(path);
            if (stamp)
                state_->files.insert(path, State::EventFile::read(path, *stamp, QFileInfo(path).dir().dirName()));
            else
                state_->files.remove(path);
        }
        indexEvents();
    } else {
        batchRead_ = false;
    }
    // Only the events of the files we wrote count as seen: a change another
    // program made elsewhere just before is still to be announced.
    RecordChanges::Seen& reported = state_->reported;
    const RecordChanges::Seen now = currentlySeen(reported);
    if (now.available != reported.available) {
        reported = now;
        return;
    }
    QSet<QString> touched;
    for (auto it = reported.paths.cbegin(); it != reported.paths.cend(); ++it) {
        if (paths.contains(it.value()))
            touched.insert(it.key());
    }
    for (auto it = now.paths.cbegin(); it != now.paths.cend(); ++it) {
        if (paths.contains(it.value()))
            touched.insert(it.key());
    }
    for (const QString& uid : std::as_const(touched)) {
        if (now.digests.contains(uid)) {
            reported.digests.insert(uid, now.digests.value(uid));
            reported.paths.insert(uid, now.paths.value(uid));
        } else {
            reported.digests.remove(uid);
            reported.paths.remove(uid);
        }
    }
}

CalendarStore::Batch::Batch(CalendarStore& store) : store_(&store)
{
    ++store.batchDepth_;
}

CalendarStore::Batch::~Batch()
{
    if (store_ && --store_->batchDepth_ == 0)
        store_->batchRead_ = false;
}

bool CalendarStore::isAvailable(Error* error) const
{
    return refresh(error);
}

QList<Calendar> CalendarStore::calendars(Error* error) const
{
    if (!refresh(error))
        return {};
    return state_->calendars;
}

std::optional<Calendar> CalendarStore::calendarWithUid(const QString& uid) const
{
    for (const Calendar& calendar : calendars()) {
        if (calendar.uid == uid)
            return calendar;
    }
    return std::nullopt;
}

std::optional<Calendar> CalendarStore::calendarWithTitle(const QString& title) const
{
    for (const Calendar& calendar : calendars()) {
        if (calendar.title == title)
            return calendar;
    }
    return std::nullopt;
}

bool CalendarStore::saveCalendar(Calendar& calendar, Error* error)
{
    if (!QFileInfo::exists(folder_) && !QDir().mkpath(folder_)) {
        if (error)
            *error = unavailableError(folder_);
        return false;
    }
    if (!refresh(error))
        return false;
    if (calendar.uid.isEmpty() || calendar.uid.contains(u'/') || calendar.uid.startsWith(u'.'))
        calendar.uid = calendar.uid.isEmpty() ? newUid() : plainNameFor(calendar.uid);
    const QString dir = calendarFolder(calendar.uid);
    if (!QDir().mkpath(dir)) {
        if (error) {
            *error = storeError(WriteError, QULocalizedString("The calendar could not be saved."), dir);
        }
        return false;
    }
    if (!writeAtomically(QDir(dir).filePath(DisplayNameFile), calendar.title.toUtf8() + '\n', error))
        return false;
    if (calendar.color.isValid()) {
        if (!writeAtomically(QDir(dir).filePath(ColorFile), calendar.color.name(QColor::HexRgb).toUtf8() + '\n', error))
            return false;
    } else {
        QFile::remove(QDir(dir).filePath(ColorFile));
    }
    if (!calendar.notes.isEmpty()) {
        if (!writeAtomically(QDir(dir).filePath(DescriptionFile), calendar.notes.toUtf8() + '\n', error))
            return false;
    } else {
        QFile::remove(QDir(dir).filePath(DescriptionFile));
    }
    batchRead_ = false;
    rememberCurrentState();
    return true;
}

bool CalendarStore::removeCalendar(const QString& uid, Error* error)
{
    if (!refresh(error))
        return false;
    if (uid.isEmpty() || !calendarWithUid(uid)) {
        if (error)
            *error = storeError(NoSuchCalendarError, QULocalizedString("The calendar does not exist."));
        return false;
    }
    QDir dir(calendarFolder(uid));
    if (!dir.removeRecursively()) {
        if (error) {
            *error = storeError(WriteError, QULocalizedString("The calendar could not be removed."), dir.path());
        }
        batchRead_ = false;
        rememberCurrentState();
        return false;
    }
    batchRead_ = false;
    rememberCurrentState();
    return true;
}

std::optional<CalendarEvent> CalendarStore::eventWithUid(const QString& uid, Error* error) const
{
    if (!refresh(error))
        return std::nullopt;
    const auto it = state_->eventByUid.constFind(uid);
    if (it == state_->eventByUid.cend()) {
        // The event may be in a file we could not read: that is not the
        // same as the event being gone.
        if (error) {
            *error = state_->unreadableFiles > 0
                ? unavailableError(folder_)
                : storeError(NoSuchEventError, QULocalizedString("The event does not exist."));
        }
        return std::nullopt;
    }
    return *it;
}

QList<CalendarEvent> CalendarStore::events(const QDateTime& start, const QDateTime& end,
                                           const QStringList& calendarUids, Error* error) const
{
    if (!refresh(error))
        return {};
    QList<CalendarEvent> result;
    for (const CalendarEvent& event : state_->eventByUid) {
        if (!calendarUids.isEmpty() && !calendarUids.contains(event.calendarUid))
            continue;
        if (!event.startDate.isValid())
            continue;
        const QDateTime eventEnd = event.endDate.isValid() ? event.endDate : event.startDate;
        // Overlap of [start, end) with the event; an event without
        // duration counts when its moment lies in the range.
        const bool overlaps =
            event.startDate < end && (eventEnd > start || (eventEnd == event.startDate && event.startDate >= start));
        if (overlaps)
            result.append(event);
    }
    std::sort(result.begin(), result.end(), [](const CalendarEvent& a, const CalendarEvent& b) {
        if (a.startDate != b.startDate)
            return a.startDate < b.startDate;
        return a.title != b.title ? a.title < b.title : a.uid < b.uid;
    });
    return result;
}

bool CalendarStore::saveEvent(CalendarEvent& event, Error* error)
{
    if (!refresh(error))
        return false;
    if (!calendarWithUid(event.calendarUid)) {
        if (error)
            *error = storeError(NoSuchCalendarError, QULocalizedString("The calendar does not exist."));
        return false;
    }
    if (!event.startDate.isValid()) {
        if (error)
            *error = storeError(InvalidEventError, QULocalizedString("The event has no start date."));
        return false;
    }
    if (event.uid.isEmpty()) {
        event.uid = newUid();
    } else if (!state_->pathByEventUid.contains(event.uid) && state_->unreadableFiles > 0) {
        // The event may live in the file we cannot read; a second copy
        // elsewhere would leave two events with one uid.
        if (error)
            *error = unavailableError(folder_);
        return false;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();

    const QString oldPath = state_->pathByEventUid.value(event.uid);
    const QString oldCalendar = oldPath.isEmpty() ? QString() : state_->files.value(oldPath).calendarUid;
    QStringList written = {oldPath};
    if (!oldPath.isEmpty() && oldCalendar == event.calendarUid) {
        QFile file(oldPath);
        std::optional<ICalendarDocument> document;
        if (file.open(QIODevice::ReadOnly))
            document = ICalendarDocument::parse(file.readAll(), error);
        if (!document)
            return false;
        document->setEvent(event, now);
        if (!writeAtomically(oldPath, document->serialized(), error))
            return false;
    } else {
        const QDir dir(calendarFolder(event.calendarUid));
        QString path = dir.filePath(plainNameFor(event.uid) + QStringLiteral(".ics"));
        while (QFileInfo::exists(path))
            path = dir.filePath(plainNameFor(QString()) + QStringLiteral(".ics"));
        ICalendarDocument document;
        document.setEvent(event, now);
        if (!writeAtomically(path, document.serialized(), error))
            return false;
        written.append(path);
        if (!oldPath.isEmpty()) {
            // Moved to another calendar: take it out of the old one.
            Error ignored;
            const QString uid = event.uid;
            QFile file(oldPath);
            std::optional<ICalendarDocument> old;
            if (file.open(QIODevice::ReadOnly))
                old = ICalendarDocument::parse(file.readAll(), &ignored);
            file.close();
            if (old && old->removeEvent(uid)) {
                if (old->isEmpty())
                    QFile::remove(oldPath);
                else
                    writeAtomically(oldPath, old->serialized(), &ignored);
            }
        }
    }
    event.dateStamp = now;
    written.removeAll(QString());
    noteWritten(written);
    return true;
}

bool CalendarStore::removeEvent(const QString& uid, Error* error)
{
    if (!refresh(error))
        return false;
    const QString path = state_->pathByEventUid.value(uid);
    if (path.isEmpty() || uid.isEmpty()) {
        if (error)
            *error = storeError(NoSuchEventError, QULocalizedString("The event does not exist."));
        return false;
    }
    QFile file(path);
    std::optional<ICalendarDocument> document;
    if (file.open(QIODevice::ReadOnly))
        document = ICalendarDocument::parse(file.readAll(), error);
    file.close();
    if (!document)
        return false;
    document->removeEvent(uid);
    if (document->isEmpty()) {
        if (!QFile::remove(path)) {
            if (error) {
                *error = storeError(WriteError, QULocalizedString("The event could not be removed."), path,
                                    file.errorString());
            }
            return false;
        }
    } else if (!writeAtomically(path, document->serialized(), error)) {
        return false;
    }
    noteWritten({path});
    return true;
}

RecordChanges::Seen CalendarStore::currentlySeen(const RecordChanges::Seen& before) const
{
    const State& state = *state_;
    RecordChanges::Seen seen;
    seen.available = refresh(nullptr);
    for (auto it = state.pathByEventUid.cbegin(); it != state.pathByEventUid.cend(); ++it) {
        const auto file = state.files.constFind(it.value());
        if (file == state.files.cend())
            continue;
        for (const ICalendarDocument::Entry& entry : file->entries) {
            if (entry.event.uid == it.key()) {
                seen.digests.insert(it.key(), file->calendarUid.toUtf8() + '\n' + entry.digest);
                seen.paths.insert(it.key(), it.value());
                break;
            }
        }
    }
    seen.keepUnreadable(before, [&](const QString& path) {
        const auto file = state.files.constFind(path);
        return file != state.files.cend() && !file->readable;
    });
    return seen;
}

void CalendarStore::rememberCurrentState()
{
    state_->reported = currentlySeen(state_->reported);
}

void CalendarStore::checkForChanges()
{
    const RecordChanges::Seen before = state_->reported;
    batchRead_ = false;
    // Those who hear of the changes ask about them from the read made here.
    const Batch batch(*this);
    rememberCurrentState();
    if (const std::optional<RecordChanges> changes = RecordChanges::between(before, state_->reported))
        emit eventsChangedExternally(*changes);
}
