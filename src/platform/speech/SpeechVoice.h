#pragma once

#include <QString>
#include <QStringList>

// One voice of the synthesizer. `identifier` is stable across runs and is
// what a caller keeps; `name` is the readable name shown to people.
struct SpeechVoice {
    QString identifier;   // e.g. "gmw/en-US"
    QString name;         // e.g. "English (America)"
    QStringList languages;  // lower-case language tags, best match first

    bool isNull() const { return identifier.isEmpty(); }
    friend bool operator==(const SpeechVoice&, const SpeechVoice&) = default;
};
