#pragma once

#include "Calendar.h"
#include "CalendarEvent.h"
#include "Error.h"
#include "RecordChanges.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QTimer;
class VdirWatcher;

using CalendarChanges = RecordChanges;

// The user's calendars: a folder with one subfolder per calendar, laid out
// as vdirsyncer and khal keep them. The subfolder's name is the calendar's
// uid; the files "displayname", "color" (#rrggbb) and "description" hold its
// title, colour and notes; each event is an iCalendar file of its own,
// read and written through libical. Events that other programs put in a
// file of several are read too, and whatever an event holds beyond our
// fields is kept when we save it. Main thread only (it keeps a cache of the
// events and uses the event loop).
class CalendarStore : public QObject {
    Q_OBJECT
public:
    static inline const QString ErrorDomain = QStringLiteral("CalendarStoreErrorDomain");
    enum ErrorCode : qint64 {
        UnavailableError = 1,
        NoSuchCalendarError = 2,
        NoSuchEventError = 3,
        WriteError = 4,
        InvalidEventError = 5,
    };

    // "$XDG_DATA_HOME/calendars".
    static QString defaultFolder();

    // The store in the default folder, made on first use and again when
    // the default folder moved. Main thread only.
    static CalendarStore& defaultStore();
    // Drops it, so the next defaultStore() looks at the folders again.
    static void resetDefaultStore();

    explicit CalendarStore(const QString& folder = defaultFolder(), QObject* parent = nullptr);
    ~CalendarStore() override;

    QString folder() const;
    bool isAvailable(Error* error = nullptr) const;

    QList<Calendar> calendars(Error* error = nullptr) const;
    std::optional<Calendar> calendarWithUid(const QString& uid) const;
    // The first calendar, by uid, with this title.
    std::optional<Calendar> calendarWithTitle(const QString& title) const;
    // Creates the calendar (giving it a uid when it has none) or updates
    // its title, notes and colour. Creates the store's folder when needed.
    bool saveCalendar(Calendar& calendar, Error* error = nullptr);
    // Removes the calendar with all its events.
    bool removeCalendar(const QString& uid, Error* error = nullptr);

    // Null when there is no such event (NoSuchEventError) or when it cannot
    // be told: the store is missing or holds a file it cannot read
    // (UnavailableError).
    std::optional<CalendarEvent> eventWithUid(const QString& uid, Error* error = nullptr) const;
    // Events overlapping [start, end) in the given calendars (all when the
    // list is empty), by start date. A repeating event counts by its first
    // occurrence.
    QList<CalendarEvent> events(const QDateTime& start, const QDateTime& end, const QStringList& calendarUids = {},
                                Error* error = nullptr) const;
    // Creates the event (giving it a uid when it has none) or updates it,
    // moving it when its calendar changed. Stamps it with the current time.
    bool saveEvent(CalendarEvent& event, Error* error = nullptr);
    bool removeEvent(const QString& uid, Error* error = nullptr);

    // Compares the folder with what was seen last and announces what other
    // programs changed. Runs by itself when the folder changes in a way
    // the watch cannot name, and now and then in case a change went
    // unnoticed.
    void checkForChanges();
    // The same for these files alone (what the folder's watch named):
    // only they are looked at. A path that may change more than events
    // (a calendar's title file, a folder, a calendar not known yet) makes
    // it a full check; paths outside the calendars are ignored.
    void checkForChanges(const QStringList& paths);

    // While a batch lives the store reads its folder once and answers every
    // question from what it read and what it wrote itself since, instead
    // of reading the folder again for each question: for one pass over
    // many events, which would otherwise cost a read of the whole folder
    // per event. What other programs change meanwhile is seen after the
    // batch. Batches nest.
    class Batch {
    public:
        explicit Batch(CalendarStore& store);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        QPointer<CalendarStore> store_;
    };

signals:
    void eventsChangedExternally(const CalendarChanges& changes);

private:
    struct State;

    bool refresh(Error* error) const;
    // After a write of our own to `paths`: inside a batch only those are
    // read again, else the whole folder; only their events count as seen.
    void noteWritten(const QStringList& paths);
    // The events as they are now, for telling changes; records of files
    // that cannot be read now are kept from `before`.
    RecordChanges::Seen currentlySeen(const RecordChanges::Seen& before) const;
    void rememberCurrentState();
    QString calendarFolder(const QString& uid) const;

    QString folder_;
    std::unique_ptr<State> state_;
    VdirWatcher* watcher_ = nullptr;
    QTimer* fullCheckTimer_ = nullptr;
    int batchDepth_ = 0;
    // Inside a batch: the folder was read and nothing but our own writes
    // happened since.
    mutable bool batchRead_ = false;
};
