#pragma once

#include "BKFormatterResult.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Shows a running time given in whole minutes as hours and minutes
// ("2 hours 15 minutes", or "2 hr 15 min" with abbreviations) and reads
// what a user types for one back into minutes.
class BKIntegerMinutesToHoursAndMinutesFormatter {
public:
    explicit BKIntegerMinutesToHoursAndMinutesFormatter(bool usingAbbreviations = false);

    bool abbreviateWords() const { return abbreviateWords_; }

    // No text for anything but a number. Whole hours come first, each with
    // a trailing blank ("1 hour "), then the remaining minutes; zero or
    // fewer minutes give the empty string.
    std::optional<QString> stringForObjectValue(const QVariant& value) const;
    std::optional<QString> editingStringForObjectValue(const QVariant& value) const;

    // Reads "90", "2 hr", "1 hour 30 minutes", "1:30", "1.5 hours" (a
    // fraction of an hour counts) and "about 45 minutes". A second number
    // counts only after an hour word or a colon, so "45 minutes 30 seconds"
    // is 45. Empty text clears the value (success, no value); text without
    // a digit, or a number too large, fails with "Please enter a valid
    // duration.". The value is a whole number of minutes (an int).
    BKFormatterResult getObjectValue(const QString& string) const;

    // The localized words: hours or minutes, abbreviated or not, singular
    // or plural.
    static QString hourWord(bool abbreviated, bool plural);
    static QString minuteWord(bool abbreviated, bool plural);

private:
    bool abbreviateWords_ = false;
};
