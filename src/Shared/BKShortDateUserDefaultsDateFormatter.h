#pragma once

#include "BKFormatterResult.h"

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Reads dates typed in any of the user's date styles and shows dates in the
// medium style, without a time. The styles come from a locale (the user's
// by default):
//   short   the locale's short format        1/5/09        05.01.09
//   medium  the long format, no weekday,     Jan 5, 2009   5. Jan. 2009
//           abbreviated month
//   long    the long format, no weekday      January 5, 2009
//   full    the long format                  Monday, January 5, 2009
// Text that fits none of them is read the older, forgiving way: a month
// name with a day and a year in any order ("January 5, 2009", "5 January
// 2009", "Jan 5th 09"), ISO "2009-01-05", numbers in the locale's order,
// and "today", "yesterday" and "tomorrow".
class BKShortDateUserDefaultsDateFormatter {
public:
    explicit BKShortDateUserDefaultsDateFormatter(const QLocale& locale = QLocale());

    QLocale locale() const { return locale_; }
    void setLocale(const QLocale& locale) { locale_ = locale; }

    // The date formats of the four styles, in the order they are tried.
    QString shortDateFormat() const;
    QString mediumDateFormat() const;
    QString longDateFormat() const;
    QString fullDateFormat() const;

    // The medium-style text of a QDate or QDateTime (in local time); no
    // text for anything else.
    std::optional<QString> stringForObjectValue(const QVariant& value) const;
    std::optional<QString> editingStringForObjectValue(const QVariant& value) const;

    // An empty string clears the date (an invalid value, success). Else the
    // value is a QDateTime at the start of the typed day in local time; when
    // no reading fits, success is false with a description of the fault.
    BKFormatterResult getObjectValue(const QString& string) const;

    // Typing is never refused.
    bool isPartialStringValid(const QString& partialString) const;

private:
    std::optional<QDate> dateInStyles(const QString& text) const;
    std::optional<QDate> dateInFormat(const QString& text, const QString& format) const;
    std::optional<QDate> naturalLanguageDate(const QString& text) const;
    std::optional<int> monthNamed(const QString& word) const;

    QLocale locale_;
};
