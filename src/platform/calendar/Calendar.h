#pragma once

#include <QColor>
#include <QString>

// A calendar of the calendar store: a folder of events with a title, an
// optional description and a colour.
struct Calendar {
    QString uid;  // empty for a calendar not saved yet
    QString title;
    QString notes;
    QColor color;

    friend bool operator==(const Calendar&, const Calendar&) = default;
};
