#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

// An event of the calendar store. An all-day event runs from the local
// midnight of its first day to the local midnight after its last day.
struct CalendarEvent {
    QString uid;  // empty for an event not saved yet
    QString calendarUid;  // the calendar it belongs to
    QString title;
    QDateTime startDate;
    QDateTime endDate;
    bool isAllDay = false;
    QString notes;
    QUrl url;
    // When the event was last changed by whichever program saved it.
    QDateTime dateStamp;

    friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};
