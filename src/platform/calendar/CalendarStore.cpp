/*
 * Keeps a folder tree of iCalendar files as a calendar store: a visible subfolder is a calendar
 * and its .ics files hold the events. Queries and saves go through refresh(), which brings the
 * cached State in line with the disk by comparing file stamps, unless a Batch already has a read
 * to reuse. Saves change the files first, then noteWritten() or rememberCurrentState() records the
 * result as reported, so that the store's own writes are not announced. The folder watch and a
 * timer lead to checkForChanges(), which compares the reported records with the current ones and
 * emits eventsChangedExternally.
 */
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
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>

namespace {

// How often the whole folder is looked at besides what its watch tells.
constexpr std::chrono::minutes FullCheckInterval{5};

// Far beyond any calendar; a bigger file is not read into memory.
constexpr qint64 MaximumEventFileSize = qint64{64} * 1024 * 1024;

// These three files sit beside the events in a calendar's folder. refresh() reads them on every
// look, without a stamp check, and a named change to one of them forces a full look.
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

// QSaveFile writes to a temporary file and commit() renames it over `path`, so a failure at any of
// the three steps leaves the earlier file as it was.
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

// A missing, unreadable or empty file gives an empty string alike. Trimming takes off the newline
// that saveCalendar() appends, and what lies beyond 64 KiB is not read.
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
    // A leading dot is refused because refresh() lists no hidden folders and a named change to a
    // hidden file is skipped. "team@home" is kept, while "a/b", ".x" and the empty string each get
    // a fresh random name.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._@+-]{1,200}$"));
    if (plain.match(uid).hasMatch() && !uid.startsWith(u'.'))
        return uid;
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString newUid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Takes the records of `uids` as `now` has them (none where it has none).
void adoptRecords(RecordChanges::Seen& reported, const RecordChanges::Seen& now, const QSet<QString>& uids)
{
    for (const QString& uid : uids) {
        if (const auto digest = now.digests.constFind(uid); digest != now.digests.cend()) {
            reported.digests.insert(uid, *digest);
            reported.paths.insert(uid, now.paths.value(uid));
        } else {
            reported.digests.remove(uid);
            reported.paths.remove(uid);
        }
    }
}

}  // namespace

// What the store knows of the folder. `files` is the base and the maps by event uid are derived
// from it, so files are put in or taken out through replaceFile() only. `current` follows the
// disk, while `reported` is what listeners were last told or what the store wrote itself.
struct CalendarStore::State {
    struct EventFile {
        FileStamp stamp;
        QString calendarUid;
        // False when the file was too big, could not be opened or did not parse; `entries` is then
        // empty.
        bool readable = false;
        QList<ICalendarDocument::Entry> entries;
        // The look at the folder that last found the file.
        quint64 seenInLook = 0;

        static EventFile read(const QString& path, const FileStamp& stamp, const QString& calendarUid);
    };

    // The outcome of the last look. While it is false, everything here except `reported` is empty.
    bool available = false;
    QList<Calendar> calendars;
    QHash<QString, EventFile> files;
    // The files holding each event, in path order: the first one's copy
    // is the event (another program may have left a second behind).
    QHash<QString, QStringList> pathsByEventUid;
    // Has the same keys as `eventByUid`, `current.digests` and `current.paths`; indexEvent() sets
    // or removes all four together.
    QHash<QString, QString> pathByEventUid;
    QHash<QString, CalendarEvent> eventByUid;
    // The events as they are, for telling changes.
    RecordChanges::Seen current;
    // The number of `files` with readable false. Above zero, a uid that is not found may still
    // exist on disk.
    int unreadableFiles = 0;
    quint64 looks = 0;

    RecordChanges::Seen reported;

    // Puts `file` at `path`, or takes the path's file away, and brings
    // what is known of the events it held and holds up to date; the
    // other events are left alone, so a change costs what it touches.
    void replaceFile(const QString& path, std::optional<EventFile> file);
    void indexEvent(const QString& uid);

    bool isUnreadable(const QString& path) const
    {
        const auto file = files.constFind(path);
        return file != files.cend() && !file->readable;
    }
};

// Takes the old file's events out, puts the new one's in, then indexes the union of both again. If
// a file held A and B and now holds B and C, all three are looked at: A falls back to another
// file's copy or disappears, B is renewed and C is added.
void CalendarStore::State::replaceFile(const QString& path, std::optional<EventFile> file)
{
    QSet<QString> affected;
    if (const auto old = files.find(path); old != files.end()) {
        for (const ICalendarDocument::Entry& entry : std::as_const(old->entries)) {
            affected.insert(entry.event.uid);
            if (const auto paths = pathsByEventUid.find(entry.event.uid); paths != pathsByEventUid.end()) {
                paths->removeAll(path);
                // No empty list may stay behind: indexEvent() takes the first path of any list it
                // finds.
                if (paths->isEmpty())
                    pathsByEventUid.erase(paths);
            }
        }
        if (!old->readable)
            --unreadableFiles;
        files.erase(old);
    }
    if (file) {
        for (const ICalendarDocument::Entry& entry : std::as_const(file->entries)) {
            affected.insert(entry.event.uid);
            QStringList& paths = pathsByEventUid[entry.event.uid];
            // The sorted insert keeps the choice between copies independent of the order in which
            // files are read: with "a/x.ics" and "b/x.ics", the former supplies the event. A file
            // with several entries of one uid is listed once.
            const auto at = std::lower_bound(paths.begin(), paths.end(), path);
            if (at == paths.end() || *at != path)
                paths.insert(at, path);
        }
        if (!file->readable)
            ++unreadableFiles;
        // Moved in only now, since the loop above still reads the entries.
        files.insert(path, std::move(*file));
    }
    // Comes last because indexEvent() reads both `files` and `pathsByEventUid`, which must already
    // agree.
    for (const QString& uid : std::as_const(affected))
        indexEvent(uid);
}

// Derives one event's records from the first file that holds it, using the first entry with that
// uid, or removes them when no file has it.
void CalendarStore::State::indexEvent(const QString& uid)
{
    if (const auto paths = pathsByEventUid.constFind(uid); paths != pathsByEventUid.cend()) {
        const QString& path = paths->first();
        const auto file = files.constFind(path);
        if (file != files.cend()) {
            for (const ICalendarDocument::Entry& entry : file->entries) {
                if (entry.event.uid != uid)
                    continue;
                CalendarEvent event = entry.event;
                // The folder decides which calendar an event belongs to, whatever the file itself
                // says.
                event.calendarUid = file->calendarUid;
                pathByEventUid.insert(uid, path);
                eventByUid.insert(uid, event);
                // The calendar uid is part of the digest, so moving an unchanged file from "work"
                // to "home" still counts as a change to its event.
                current.digests.insert(uid, file->calendarUid.toUtf8() + '\n' + entry.digest);
                current.paths.insert(uid, path);
                return;
            }
        }
    }
    // Reached when no listed file has the event any more.
    pathByEventUid.remove(uid);
    eventByUid.remove(uid);
    current.digests.remove(uid);
    current.paths.remove(uid);
}

QString CalendarStore::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("calendars"));
}

namespace {
std::unique_ptr<CalendarStore> sharedStore;
}

// Both sides of the comparison are made absolute and clean, as the constructor does with its
// folder. The reference returned is good until the data folder changes and this is called again,
// or until resetDefaultStore().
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
            // The static runs this once per process even when the store is made anew several
            // times; the routine resets whichever store exists at that time, and does nothing if
            // there is none.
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

// The first read only sets the baseline, so events already in the folder are not announced. The
// folder is stored absolute and clean because checkForChanges() compares paths with it as plain
// strings.
CalendarStore::CalendarStore(const QString& folder, QObject* parent)
    : QObject(parent), folder_(QDir::cleanPath(QDir(folder).absolutePath())), state_(std::make_unique<State>())
{
    rememberCurrentState();
    watcher_ = new VdirWatcher(folder_, this);
    watcher_->nameChangedFiles();
    // Without a list of names from the watcher, the whole folder is looked at.
    connect(watcher_, &VdirWatcher::changed, this, [this] {
        if (const std::optional<QStringList> named = watcher_->takeChangedFiles())
            checkForChanges(*named);
        else
            checkForChanges();
    });
    // The watch can miss a change (the system's watches ran out, a network
    // folder): a full look now and then catches it.
    fullCheckTimer_ = new QTimer(this);
    fullCheckTimer_->setInterval(FullCheckInterval);
    connect(fullCheckTimer_, &QTimer::timeout, this, qOverload<>(&CalendarStore::checkForChanges));
    fullCheckTimer_->start();
}

// Defined here, where State is complete, as the unique_ptr's deleter requires.
CalendarStore::~CalendarStore() = default;

QString CalendarStore::folder() const
{
    return folder_;
}

// A calendar's uid is its folder name, so callers must pass one that is a plain name:
// saveCalendar() replaces others first, and removeCalendar() accepts only uids found on disk.
QString CalendarStore::calendarFolder(const QString& uid) const
{
    return QDir(folder_).filePath(uid);
}

// Brings the state in line with the disk and tells whether the store can be used. It can be called
// from const methods because the state is reached through a pointer. `reported` is left alone
// here, so a difference found stays visible to a later comparison.
bool CalendarStore::refresh(Error* error) const
{
    State& state = *state_;
    // Within a batch the first successful look serves all later calls, until something clears
    // batchRead_.
    if (batchRead_) {
        if (!state.available && error)
            *error = unavailableError(folder_);
        return state.available;
    }
    const QFileInfo info(folder_);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable()) {
        // Copied out first, as assigning a new State would wipe it, and with it what later changes
        // are compared against.
        RecordChanges::Seen reported = state.reported;
        state = State{};
        state.reported = reported;
        if (error)
            *error = unavailableError(folder_);
        return false;
    }
    state.available = true;
    state.calendars.clear();
    // Each look has its own number. Files found get it, so after the loop those with an older
    // number are the ones that vanished.
    const quint64 look = ++state.looks;
    const QDir root(folder_);
    // Sorted by name, which fixes the order of calendars() and which of two calendars with the
    // same title is found first. Hidden folders are not listed.
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString calendarPath = root.filePath(name);
        const QDir dir(calendarPath);
        Calendar calendar;
        calendar.uid = name;
        calendar.title = readSmallFile(dir.filePath(DisplayNameFile));
        if (calendar.title.isEmpty())
            calendar.title = name;
        calendar.notes = readSmallFile(dir.filePath(DescriptionFile));
        const QString color = readSmallFile(dir.filePath(ColorFile));
        // Cuts "#FF8800CC" to "#FF8800". Some programs put the alpha last, whereas Qt reads eight
        // digits as alpha first and would get a different colour.
        if (!color.isEmpty())
            calendar.color = QColor::fromString(color.left(7));
        state.calendars.append(calendar);

        // Only the files that changed since the last look are read; the
        // rest cost one look at their stamps.
        for (const NamedFileStamp& file : FileStamp::filesInFolder(calendarPath, QStringLiteral(".ics"))) {
            const QString path = calendarPath + u'/' + file.name;
            if (const auto cached = state.files.find(path);
                cached != state.files.end() && cached->stamp == file.stamp && cached->calendarUid == name) {
                cached->seenInLook = look;
                continue;
            }
            State::EventFile read = State::EventFile::read(path, file.stamp, name);
            read.seenInLook = look;
            state.replaceFile(path, std::move(read));
        }
    }
    // Collected first, since replaceFile() erases from the hash being walked here.
    QStringList gone;
    for (auto it = state.files.cbegin(); it != state.files.cend(); ++it) {
        if (it->seenInLook != look)
            gone.append(it.key());
    }
    for (const QString& path : std::as_const(gone))
        state.replaceFile(path, std::nullopt);
    // Outside a batch this stays false and the next call looks at the disk again.
    batchRead_ = batchDepth_ > 0;
    return true;
}

// Does not fail outright: a file that cannot be read comes back with readable false and its stamp
// set, so it is not tried again until the stamp changes.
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
                // An event stamped 10:00 in a file modified at 12:00 gets 12:00, while a later
                // stamp is kept. The entry's digest is not touched, so this alone does not count
                // as a change.
                if (!entry.event.dateStamp.isValid() || entry.event.dateStamp < modified)
                    entry.event.dateStamp = modified;
            }
        }
    }
    if (!file.readable)
        qCWarning(lcCalendar, "Calendar store: cannot read the events of %s", qPrintable(path));
    return file;
}

// Called after the store has changed the files at `paths`, so that its own write is not announced
// as an external change. Paths that no longer exist are allowed.
void CalendarStore::noteWritten(const QStringList& paths)
{
    // With a read to reuse, only the written files are read again. Otherwise clearing batchRead_
    // makes currentlySeen() below take a full look.
    if (batchDepth_ > 0 && batchRead_ && state_->available) {
        for (const QString& path : paths) {
            if (const std::optional<FileStamp> stamp = FileStamp::of(path)) {
                // The parent folder's name is the calendar uid.
                State::EventFile read = State::EventFile::read(path, *stamp, QFileInfo(path).dir().dirName());
                read.seenInLook = state_->looks;
                state_->replaceFile(path, std::move(read));
            } else {
                state_->replaceFile(path, std::nullopt);
            }
        }
    } else {
        batchRead_ = false;
    }
    // Only the events of the files we wrote count as seen: a change another
    // program made elsewhere just before is still to be announced.
    RecordChanges::Seen& reported = state_->reported;
    const RecordChanges::Seen now = currentlySeen(reported);
    // When the store came or went, single records cannot be compared, so the whole new state is
    // taken.
    if (now.available != reported.available) {
        reported = now;
        return;
    }
    // Both sides are searched: a removed event has its path only in `reported`, a new one only in
    // `now`, and a moved one is found through either path.
    QSet<QString> touched;
    for (auto it = reported.paths.cbegin(); it != reported.paths.cend(); ++it) {
        if (paths.contains(it.value()))
            touched.insert(it.key());
    }
    for (auto it = now.paths.cbegin(); it != now.paths.cend(); ++it) {
        if (paths.contains(it.value()))
            touched.insert(it.key());
    }
    adoptRecords(reported, now, touched);
}

CalendarStore::Batch::Batch(CalendarStore& store) : store_(&store)
{
    ++store.batchDepth_;
}

// Batches nest: only the end of the outermost one drops the shared read, so the next query looks
// at the disk again.
CalendarStore::Batch::~Batch()
{
    if (store_ && --store_->batchDepth_ == 0)
        store_->batchRead_ = false;
}

// Outside a batch this costs a full look at the folder, like any other query.
bool CalendarStore::isAvailable(Error* error) const
{
    return refresh(error);
}

// An empty list means either no calendars or an unavailable store; only `error` tells them apart.
QList<Calendar> CalendarStore::calendars(Error* error) const
{
    if (!refresh(error))
        return {};
    return state_->calendars;
}

// Also gives nothing when the store is unavailable, so callers that must know the difference call
// refresh() first.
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

// Creates the calendar, or overwrites the one with the same uid. The caller's `calendar` receives
// the uid that was chosen.
bool CalendarStore::saveCalendar(Calendar& calendar, Error* error)
{
    // Has to come before refresh(), which reports a missing folder as an unavailable store.
    if (!QFileInfo::exists(folder_) && !QDir().mkpath(folder_)) {
        if (error)
            *error = unavailableError(folder_);
        return false;
    }
    if (!refresh(error))
        return false;
    // An empty uid gets a new one. One with a slash or a leading dot cannot pass plainNameFor(),
    // so it is replaced by a random name; others are kept as they are.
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
        // Removing the file is how "no colour" is stored: refresh() then leaves the colour
        // invalid. Empty notes are treated the same way below.
        QFile::remove(QDir(dir).filePath(ColorFile));
    }
    if (!calendar.notes.isEmpty()) {
        if (!writeAtomically(QDir(dir).filePath(DescriptionFile), calendar.notes.toUtf8() + '\n', error))
            return false;
    } else {
        QFile::remove(QDir(dir).filePath(DescriptionFile));
    }
    // noteWritten() only handles event files, so the list of calendars has to come from a new
    // look, even within a batch.
    batchRead_ = false;
    rememberCurrentState();
    return true;
}

bool CalendarStore::removeCalendar(const QString& uid, Error* error)
{
    if (!refresh(error))
        return false;
    // An empty uid would resolve to the store folder itself, so it is turned away before anything
    // is deleted.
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
        // Some files may be gone even though the removal failed, so the state is read anew here
        // too.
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
        // For the range 10:00 to 11:00, an event from 9:00 to 10:00 is left out, as it ends when
        // the range starts. An event without duration counts at 10:00 but not at 11:00.
        const QDateTime eventEnd = event.endDate.isValid() ? event.endDate : event.startDate;
        // Overlap of [start, end) with the event; an event without
        // duration counts when its moment lies in the range.
        const bool overlaps =
            event.startDate < end && (eventEnd > start || (eventEnd == event.startDate && event.startDate >= start));
        if (overlaps)
            result.append(event);
    }
    // The hash has no useful order. The uid as last key gives events with equal start and title a
    // fixed order.
    std::sort(result.begin(), result.end(), [](const CalendarEvent& a, const CalendarEvent& b) {
        if (a.startDate != b.startDate)
            return a.startDate < b.startDate;
        return a.title != b.title ? a.title < b.title : a.uid < b.uid;
    });
    return result;
}

// Adds the event or replaces the one with its uid, in place or by moving it to another calendar. A
// new uid is set in `event` before anything is written, so it stays there even if the save fails;
// dateStamp is set on success only.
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
    // Taken once, so that the file and the caller's event carry the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();

    const QString oldPath = state_->pathByEventUid.value(event.uid);
    const QString oldCalendar = oldPath.isEmpty() ? QString() : state_->files.value(oldPath).calendarUid;
    // Empty for a new event; the empty string is taken out again before noteWritten().
    QStringList written = {oldPath};
    if (!oldPath.isEmpty() && oldCalendar == event.calendarUid) {
        QFile file(oldPath);
        std::optional<ICalendarDocument> document;
        if (file.open(QIODevice::ReadOnly))
            document = ICalendarDocument::parse(file.readAll(), error);
        if (!document)
            return false;
        // The event is set in the parsed document rather than in a new one because the file may
        // hold other events, which have to survive the save.
        document->setEvent(event, now);
        if (!writeAtomically(oldPath, document->serialized(), error))
            return false;
    } else {
        const QDir dir(calendarFolder(event.calendarUid));
        QString path = dir.filePath(plainNameFor(event.uid) + QStringLiteral(".ics"));
        // The name may be taken by a file that holds other events. An empty name never passes
        // plainNameFor(), so every further try is a new random one.
        while (QFileInfo::exists(path))
            path = dir.filePath(plainNameFor(QString()) + QStringLiteral(".ics"));
        ICalendarDocument document;
        document.setEvent(event, now);
        // The new copy is written before the old one is taken out, so a failure here leaves the
        // event in its old calendar.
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
                // A file left without content is deleted; otherwise it is written back without
                // this event.
                if (old->isEmpty())
                    QFile::remove(oldPath);
                else
                    writeAtomically(oldPath, old->serialized(), &ignored);
            }
        }
    }
    event.dateStamp = now;
    written.removeAll(QString());
    // After a move this names both files, so neither the disappearance from one nor the arrival in
    // the other is announced.
    noteWritten(written);
    return true;
}

// Takes the event out of the file that supplies it, and deletes that file when nothing else is
// left in it.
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

// The present records in the form they are compared in. `before` supplies the last known state of
// events whose file cannot be read now, so that they do not look deleted.
RecordChanges::Seen CalendarStore::currentlySeen(const RecordChanges::Seen& before) const
{
    const State& state = *state_;
    RecordChanges::Seen seen;
    // Must come before the records are copied, as it is what updates them. The reference to the
    // state stays valid because refresh() assigns to the same object.
    seen.available = refresh(nullptr);
    seen.digests = state.current.digests;
    seen.paths = state.current.paths;
    if (state.unreadableFiles > 0)
        seen.keepUnreadable(before, [&](const QString& path) { return state.isUnreadable(path); });
    return seen;
}

void CalendarStore::rememberCurrentState()
{
    state_->reported = currentlySeen(state_->reported);
}

// The full look: it drops any shared read, reads the folder and announces the difference from what
// was last reported.
void CalendarStore::checkForChanges()
{
    // A copy, because rememberCurrentState() overwrites the original. As `reported` is already up
    // to date when the signal goes out, a check made by a listener does not announce the same
    // change twice.
    const RecordChanges::Seen before = state_->reported;
    batchRead_ = false;
    // Those who hear of the changes ask about them from the read made here.
    const Batch batch(*this);
    rememberCurrentState();
    if (const std::optional<RecordChanges> changes = RecordChanges::between(before, state_->reported))
        emit eventsChangedExternally(*changes);
}

// The cheap look, at the cost of the named files only. It falls back to the full look whenever a
// name could mean more than a changed event file in a known calendar.
void CalendarStore::checkForChanges(const QStringList& paths)
{
    State& state = *state_;
    // Named changes are told against a folder already read.
    if (!state.available || !state.reported.available) {
        checkForChanges();
        return;
    }
    QSet<QString> calendarUids;
    for (const Calendar& calendar : std::as_const(state.calendars))
        calendarUids.insert(calendar.uid);
    QList<std::pair<QString, QString>> eventFiles;  // path, calendar uid
    for (const QString& path : paths) {
        // With the folder "/c", the path "/c/work/a.ics" splits into the name "a.ics", the
        // directory "/c/work" and the calendar uid "work".
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString dir = path.left(slash);
        const QString name = path.mid(slash + 1);
        if (slash < 0 || dir == folder_)
            continue;  // nothing but calendar folders is read at the top
        const qsizetype calendarSlash = dir.lastIndexOf(u'/');
        const QString calendarUid = dir.mid(calendarSlash + 1);
        // A path deeper in the tree, or outside it, does not fit the layout of calendar folders.
        if (dir.left(calendarSlash) != folder_) {
            checkForChanges();
            return;
        }
        // A new calendar, or a change of title, colour or notes, alters the list of calendars,
        // which only refresh() builds.
        if (!calendarUids.contains(calendarUid) || name == DisplayNameFile || name == ColorFile
            || name == DescriptionFile) {
            checkForChanges();
            return;
        }
        // What a full look skips (hidden files, a save's temporary file).
        if (name.startsWith(u'.') || !name.endsWith(QStringLiteral(".ics"), Qt::CaseInsensitive))
            continue;
        eventFiles.append({path, calendarUid});
    }
    if (eventFiles.isEmpty())
        return;

    const Batch batch(*this);
    QSet<QString> uids;
    const auto noteUidsOf = [&](const QString& path) {
        if (const auto file = state.files.constFind(path); file != state.files.cend()) {
            for (const ICalendarDocument::Entry& entry : file->entries)
                uids.insert(entry.event.uid);
        }
    };
    for (const auto& [path, calendarUid] : std::as_const(eventFiles)) {
        std::optional<FileStamp> stamp = FileStamp::of(path);
        // A folder whose name ends in ".ics" is no event file and is treated as absent.
        if (stamp && !QFileInfo(path).isFile())
            stamp.reset();
        const auto cached = state.files.constFind(path);
        // The stamp is the one already read, for instance after the store's own save, so there is
        // nothing to compare.
        if (cached != state.files.cend() && stamp && cached->stamp == *stamp && cached->calendarUid == calendarUid)
            continue;
        // Uids are noted before and after the replacement: the first call catches events that left
        // the file, the second those that came in.
        noteUidsOf(path);
        if (stamp) {
            State::EventFile read = State::EventFile::read(path, *stamp, calendarUid);
            read.seenInLook = state.looks;
            state.replaceFile(path, std::move(read));
        } else {
            state.replaceFile(path, std::nullopt);
        }
        noteUidsOf(path);
    }
    // What was read is the folder as it is: those who hear of the changes
    // ask about them from it.
    batchRead_ = true;

    // The events of the files looked at, as last announced and as now; an
    // event of a file that cannot be read now keeps its last state, as in
    // a full look.
    RecordChanges::Seen& reported = state.reported;
    // Small records limited to the uids concerned; events elsewhere are neither compared nor
    // marked as reported.
    RecordChanges::Seen before, after;
    before.available = after.available = true;
    for (const QString& uid : std::as_const(uids)) {
        if (const auto old = reported.digests.constFind(uid); old != reported.digests.cend()) {
            before.digests.insert(uid, *old);
            before.paths.insert(uid, reported.paths.value(uid));
        }
        if (const auto now = state.current.digests.constFind(uid); now != state.current.digests.cend()) {
            after.digests.insert(uid, *now);
            after.paths.insert(uid, state.current.paths.value(uid));
        }
    }
    if (state.unreadableFiles > 0)
        after.keepUnreadable(before, [&](const QString& path) { return state.isUnreadable(path); });
    // Done before the signal, so that listeners who cause another check find these changes already
    // reported.
    adoptRecords(reported, after, uids);
    if (const std::optional<RecordChanges> changes = RecordChanges::between(before, after))
        emit eventsChangedExternally(*changes);
}
