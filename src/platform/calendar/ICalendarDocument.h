#pragma once

#include "CalendarEvent.h"
#include "Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct icalcomponent_impl;

// The text of one iCalendar file held as a libical component tree, so
// that saving an event changes only our fields and keeps the rest.
class ICalendarDocument {
public:
    struct Entry {
        CalendarEvent event;  // without calendarUid
        QByteArray digest;  // changes whenever the event's text does
    };

    // A new, empty calendar object with our product identifier.
    ICalendarDocument();
    ~ICalendarDocument();
    ICalendarDocument(ICalendarDocument&&) noexcept;
    ICalendarDocument& operator=(ICalendarDocument&&) noexcept;

    // Null, with `error` set, when `text` holds no calendar object.
    static std::optional<ICalendarDocument> parse(const QByteArray& text, Error* error = nullptr);

    // The events of the file; an exception of a repeating event (one with
    // RECURRENCE-ID) is part of its series, not an event of its own.
    QList<Entry> events() const;
    bool containsEvent(const QString& uid) const;
    // Updates the event with this uid, or adds it. Stamps it with `now`.
    void setEvent(const CalendarEvent& event, const QDateTime& now);
    // Removes every component of the event; false when there was none.
    bool removeEvent(const QString& uid);
    // True when the file holds no event, task or journal entry any more.
    bool isEmpty() const;

    // RFC 5545 text: CRLF line ends, long lines folded at 75 octets
    // between characters.
    QByteArray serialized() const;

private:
    explicit ICalendarDocument(icalcomponent_impl* root);
    icalcomponent_impl* root_ = nullptr;
};
