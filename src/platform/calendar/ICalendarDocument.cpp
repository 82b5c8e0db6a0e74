/*
 * Holds one iCalendar file as a libical component tree and converts between its VEVENTs and the
 * store's event records. Text is cleaned before parsing; reading then walks the tree, while saving
 * replaces only the mapped properties in place, so alarms, recurrence rules and unknown properties
 * survive until the tree is written out again. The document owns the root, and the component
 * pointers passed between the helpers are borrowed from it. A series and its RECURRENCE-ID
 * exceptions share a UID, so reading, updating and removing each handle that pair differently.
 */
#include "ICalendarDocument.h"

#include "ContentLineFolding.h"
#include "LocalizedStrings.h"

#include <QCryptographicHash>

#include <libical/ical.h>

#include <cstdlib>

namespace {

// Goes only into calendars built here; a parsed file keeps the PRODID it came with.
const char* const ProductId = "-//Brightkettle//Quindle Library 2//EN";

// The _r variant of the libical call hands over a buffer the caller owns, so it is copied and then
// released with libical's own function. A null result becomes an empty array.
QByteArray textOf(icalcomponent* component)
{
    char* text = icalcomponent_as_ical_string_r(component);
    if (!text)
        return {};
    QByteArray result(text);
    icalmemory_free_buffer(text);
    return result;
}

// The text as libical should read it. Lines end in CRLF, in LF from some
// writers and in a bare CR from old ones; libical ends lines at LF alone.
// It keeps a bare CR and other control characters inside a value and leaves
// them out when it writes, so a UID or a title would change with the first
// save: here a bare CR ends its line, and the controls no value may hold
// (all but tab) are left out.
QByteArray textForLibical(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text.at(i));
        // A CR followed by LF is dropped and the LF is kept on the next round; any other CR,
        // including one at the very end, turns into LF. So "A\rB\r\nC" becomes "A\nB\nC".
        if (c == '\r') {
            if (i + 1 == text.size() || text.at(i + 1) != '\n')
                out.append('\n');
        } else if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7F)) {
            out.append(char(c));
        }
    }
    return out;
}

QString stringOf(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// Gives an invalid QDateTime for a missing or impossible time, which callers test with isValid().
// A date becomes local midnight, and a UTC or zoned time becomes the same instant in UTC.
QDateTime dateTimeOf(icaltimetype time)
{
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time))
        return {};
    const QDate date(time.year, time.month, time.day);
    if (time.is_date)
        return QDateTime(date, QTime(0, 0), Qt::LocalTime);
    if (icaltime_is_utc(time))
        return QDateTime::fromSecsSinceEpoch(qint64(icaltime_as_timet(time)), Qt::UTC);
    if (time.zone)
        return QDateTime::fromSecsSinceEpoch(qint64(icaltime_as_timet_with_zone(time, time.zone)), Qt::UTC);
    // A floating time is the same wall-clock time wherever the user is.
    return QDateTime(date, QTime(time.hour, time.minute, time.second), Qt::LocalTime);
}

// Starting from the null date keeps the is_date mark set, so libical writes a DATE value without a
// time of day.
icaltimetype dateOnly(const QDate& date)
{
    icaltimetype time = icaltime_null_date();
    time.year = date.year();
    time.month = date.month();
    time.day = date.day();
    return time;
}

// Whole seconds only: milliseconds in the QDateTime are dropped.
icaltimetype utcTime(const QDateTime& dateTime)
{
    return icaltime_from_timet_with_zone(time_t(dateTime.toSecsSinceEpoch()), 0, icaltimezone_get_utc_timezone());
}

// Starts from the first match each time, because removing a property disturbs libical's iteration.
// Removal only detaches the property, so it must be freed separately.
void removeProperties(icalcomponent* component, icalproperty_kind kind)
{
    while (icalproperty* property = icalcomponent_get_first_property(component, kind)) {
        icalcomponent_remove_property(component, property);
        icalproperty_free(property);
    }
}

bool isSeriesException(icalcomponent* component)
{
    return icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY) != nullptr;
}

// Every VCALENDAR of the tree: the root itself, or the children of the
// container libical makes for a file of several.
QList<icalcomponent*> calendarsOf(icalcomponent* root)
{
    if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT)
        return {root};
    QList<icalcomponent*> result;
    for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT); c;
         c = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT))
        result.append(c);
    return result;
}

// Collects the pointers first, since libical keeps its iteration position inside the component;
// callers can then query or edit an event without upsetting the walk. The pointers stay valid only
// while the tree does.
QList<icalcomponent*> eventsOf(icalcomponent* root)
{
    QList<icalcomponent*> result;
    for (icalcomponent* calendar : calendarsOf(root)) {
        for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); c;
             c = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT))
            result.append(c);
    }
    return result;
}

icalcomponent* newCalendar()
{
    icalcomponent* calendar = icalcomponent_new(ICAL_VCALENDAR_COMPONENT);
    icalcomponent_add_property(calendar, icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar, icalproperty_new_prodid(ProductId));
    return calendar;
}

// Expects a component that is either new or already carries the event's UID. The mapped properties
// are removed and added afresh, so a field that is now empty disappears from the file instead of
// keeping its old value.
void fillEvent(icalcomponent* component, const CalendarEvent& event, const QDateTime& now, bool isNew)
{
    // DURATION has to go as well: an event may not hold both DTEND and DURATION, and a DTEND is
    // always written below.
    for (icalproperty_kind kind :
         {ICAL_SUMMARY_PROPERTY, ICAL_DTSTART_PROPERTY, ICAL_DTEND_PROPERTY, ICAL_DURATION_PROPERTY,
          ICAL_DESCRIPTION_PROPERTY, ICAL_URL_PROPERTY, ICAL_DTSTAMP_PROPERTY, ICAL_LASTMODIFIED_PROPERTY})
        removeProperties(component, kind);

    if (!icalcomponent_get_first_property(component, ICAL_UID_PROPERTY))
        icalcomponent_add_property(component, icalproperty_new_uid(event.uid.toUtf8().constData()));
    if (isNew)
        icalcomponent_add_property(component, icalproperty_new_created(utcTime(now)));
    icalcomponent_add_property(component, icalproperty_new_dtstamp(utcTime(now)));
    icalcomponent_add_property(component, icalproperty_new_lastmodified(utcTime(now)));
    // Only an existing SEQUENCE is raised, for example from 2 to 3; an event without one stays
    // without.
    if (icalproperty* sequence = icalcomponent_get_first_property(component, ICAL_SEQUENCE_PROPERTY))
        icalproperty_set_sequence(sequence, icalproperty_get_sequence(sequence) + 1);

    icalcomponent_add_property(component, icalproperty_new_summary(event.title.toUtf8().constData()));
    // DTEND of an all-day event is the first day after it. A start and end both on 3 May give
    // DTEND 4 May, as does a missing or earlier end, so the event covers at least one day.
    if (event.isAllDay) {
        const QDate first = event.startDate.toLocalTime().date();
        QDate after = event.endDate.isValid() ? event.endDate.toLocalTime().date() : QDate();
        if (!after.isValid() || after <= first)
            after = first.addDays(1);
        icalcomponent_add_property(component, icalproperty_new_dtstart(dateOnly(first)));
        icalcomponent_add_property(component, icalproperty_new_dtend(dateOnly(after)));
    } else {
        icalcomponent_add_property(component, icalproperty_new_dtstart(utcTime(event.startDate)));
        // A missing end, or one before the start, is replaced by the start, giving an event of
        // zero length.
        const QDateTime end =
            event.endDate.isValid() && event.endDate >= event.startDate ? event.endDate : event.startDate;
        icalcomponent_add_property(component, icalproperty_new_dtend(utcTime(end)));
    }
    if (!event.notes.isEmpty())
        icalcomponent_add_property(component, icalproperty_new_description(event.notes.toUtf8().constData()));
    if (event.url.isValid() && !event.url.isEmpty())
        icalcomponent_add_property(component,
                                   icalproperty_new_url(event.url.toString(QUrl::FullyEncoded).toUtf8().constData()));
}

}  // namespace

ICalendarDocument::ICalendarDocument() : root_(newCalendar()) { }

ICalendarDocument::ICalendarDocument(icalcomponent* root) : root_(root) { }

ICalendarDocument::~ICalendarDocument()
{
    if (root_)
        icalcomponent_free(root_);
}

// The source is left with a null root, which its destructor skips, so the tree is freed exactly
// once.
ICalendarDocument::ICalendarDocument(ICalendarDocument&& other) noexcept
    : root_(std::exchange(other.root_, nullptr)) { }

ICalendarDocument& ICalendarDocument::operator=(ICalendarDocument&& other) noexcept
{
    if (this != &other) {
        if (root_)
            icalcomponent_free(root_);
        root_ = std::exchange(other.root_, nullptr);
    }
    return *this;
}

std::optional<ICalendarDocument> ICalendarDocument::parse(const QByteArray& original, Error* error)
{
    // The completeness test and the parser both work on the cleaned text, so files with bare CR
    // line ends are judged by the same lines libical will see.
    const QByteArray text = textForLibical(original);
    // A file cut short (being written, or damaged) is not taken for one
    // with fewer events.
    const bool complete = text.contains("BEGIN:VCALENDAR") && text.trimmed().toUpper().endsWith("END:VCALENDAR");
    icalcomponent* root = complete ? icalparser_parse_string(text.constData()) : nullptr;
    // libical can return a tree without any VCALENDAR in it. Refusing it here guarantees
    // setEvent() a calendar to add to.
    if (root && calendarsOf(root).isEmpty()) {
        icalcomponent_free(root);
        root = nullptr;
    }
    if (!root) {
        if (error) {
            *error = Error::make(Error::CocoaErrorDomain, Error::FileReadCorruptFileError,
                                 QULocalizedString("The file is not an iCalendar file."));
        }
        return std::nullopt;
    }
    return ICalendarDocument(root);
}

// Entries follow file order. Events without a UID are left out, and when a UID is repeated the
// first one that is not an exception wins.
QList<ICalendarDocument::Entry> ICalendarDocument::events() const
{
    QList<Entry> entries;
    QHash<QString, qsizetype> indexByUid;
    for (icalcomponent* component : eventsOf(root_)) {
        const QString uid = stringOf(icalcomponent_get_uid(component));
        const QByteArray text = textOf(component);
        if (isSeriesException(component)) {
            // Fold the exception's text into its series' digest.
            if (const auto it = indexByUid.constFind(uid); it != indexByUid.cend()) {
                // Hashes the previous digest together with the exception's text, so editing one
                // moved occurrence changes the digest of the whole series.
                entries[*it].digest = QCryptographicHash::hash(entries[*it].digest + text, QCryptographicHash::Sha1);
            }
            continue;
        }
        if (uid.isEmpty() || indexByUid.contains(uid))
            continue;
        Entry entry;
        CalendarEvent& event = entry.event;
        event.uid = uid;
        event.title = stringOf(icalcomponent_get_summary(component));
        event.notes = stringOf(icalcomponent_get_description(component));
        const icaltimetype start = icalcomponent_get_dtstart(component);
        event.isAllDay = start.is_date != 0;
        event.startDate = dateTimeOf(start);
        event.endDate = dateTimeOf(icalcomponent_get_dtend(component));
        // Without a usable end, an all-day event on 3 May ends on 4 May, and a timed one at 10:00
        // ends at 10:00.
        if (!event.endDate.isValid() && event.startDate.isValid())
            event.endDate = event.isAllDay ? event.startDate.addDays(1) : event.startDate;
        if (icalproperty* url = icalcomponent_get_first_property(component, ICAL_URL_PROPERTY))
            event.url = QUrl(stringOf(icalproperty_get_url(url)));
        // The later of DTSTAMP and LAST-MODIFIED counts: 09:00 and 10:30 give 10:30.
        QDateTime stamp = dateTimeOf(icalcomponent_get_dtstamp(component));
        if (icalproperty* modified = icalcomponent_get_first_property(component, ICAL_LASTMODIFIED_PROPERTY)) {
            const QDateTime lastModified = dateTimeOf(icalproperty_get_lastmodified(modified));
            if (!stamp.isValid() || lastModified > stamp)
                stamp = lastModified;
        }
        event.dateStamp = stamp;
        // Covers the component's whole text, so a change to something CalendarEvent has no field
        // for, such as an alarm, is noticed too.
        entry.digest = QCryptographicHash::hash(text, QCryptographicHash::Sha1);
        // The size before appending is the index the new entry is about to get.
        indexByUid.insert(uid, entries.size());
        entries.append(entry);
    }
    return entries;
}

bool ICalendarDocument::containsEvent(const QString& uid) const
{
    for (icalcomponent* component : eventsOf(root_)) {
        if (stringOf(icalcomponent_get_uid(component)) == uid)
            return true;
    }
    return false;
}

// Exceptions are passed over, because they carry the series' UID and would otherwise be
// overwritten with its title and times. A new event joins the first calendar of the file.
void ICalendarDocument::setEvent(const CalendarEvent& event, const QDateTime& now)
{
    for (icalcomponent* component : eventsOf(root_)) {
        if (!isSeriesException(component) && stringOf(icalcomponent_get_uid(component)) == event.uid) {
            fillEvent(component, event, now, false);
            return;
        }
    }
    icalcomponent* component = icalcomponent_new(ICAL_VEVENT_COMPONENT);
    fillEvent(component, event, now, true);
    icalcomponent_add_component(calendarsOf(root_).first(), component);
}

// Exceptions are deliberately included, so no changed occurrence is left behind without its
// series.
bool ICalendarDocument::removeEvent(const QString& uid)
{
    bool removed = false;
    for (icalcomponent* calendar : calendarsOf(root_)) {
        // Gathered before removal, because taking a component out during the walk would disturb
        // libical's position. Removed components no longer belong to the tree and are freed here.
        QList<icalcomponent*> doomed;
        for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); c;
             c = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
            if (stringOf(icalcomponent_get_uid(c)) == uid)
                doomed.append(c);
        }
        for (icalcomponent* c : doomed) {
            icalcomponent_remove_component(calendar, c);
            icalcomponent_free(c);
            removed = true;
        }
    }
    return removed;
}

// A calendar left with only time zones or its own properties counts as empty.
bool ICalendarDocument::isEmpty() const
{
    for (icalcomponent* calendar : calendarsOf(root_)) {
        for (icalcomponent_kind kind : {ICAL_VEVENT_COMPONENT, ICAL_VTODO_COMPONENT, ICAL_VJOURNAL_COMPONENT}) {
            if (icalcomponent_get_first_component(calendar, kind))
                return false;
        }
    }
    return true;
}

// Writes the calendars one after another and leaves out libical's container, which is not part of
// the file format.
QByteArray ICalendarDocument::serialized() const
{
    QByteArray text;
    for (icalcomponent* calendar : calendarsOf(root_))
        text += textOf(calendar);
    return refoldedContentLines(text);
}
