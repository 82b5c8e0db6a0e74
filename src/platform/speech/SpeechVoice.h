#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QLocale;

// One voice of the synthesizer. `identifier` is stable across runs and is
// what a caller keeps; `name` is the readable name shown to people.
struct SpeechVoice {
    QString identifier;  // e.g. "gmw/en-US"
    QString name;  // e.g. "English (America)"
    QStringList languages;  // lower-case language tags, best spoken first
    QList<int> languagePriorities;  // for each of `languages`: lower is better

    bool isNull() const { return identifier.isEmpty(); }
    friend bool operator==(const SpeechVoice&, const SpeechVoice&) = default;
};

// The voice among `voices` that speaks `locale` best: one made for its
// language and territory ("en-us"), else one for the language alone ("en"),
// else English, else the first voice there is. Null when `voices` is empty.
SpeechVoice voiceForLocale(const QList<SpeechVoice>& voices, const QLocale& locale);

// The voice among `voices` that a caller's name stands for: its identifier,
// else its readable name or identifier in any case, else a voice for that language tag
// ("en-gb", "en_GB"), else the language of a voice name the application
// was written against ("Alex", an American English voice). Null when none
// fits.
SpeechVoice voiceNamed(const QList<SpeechVoice>& voices, const QString& wanted);
