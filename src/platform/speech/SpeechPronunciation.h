#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// Pronunciations for words the recognizer's dictionary lacks (names,
// made-up titles, numbers): espeak-ng's letter-to-sound rules say how the
// word is read, and a table turns its phoneme names into the recognizer's
// phone set (that of the US English model: AA AE AH ... ZH).
namespace SpeechPronunciation {

// The recognizer's phones for espeak-ng's phonemes (names separated by
// "_" or spaces; stress and length marks are ignored). Empty when a
// phoneme has no counterpart in the table or nothing is left.
QString phonesForEspeakPhonemes(const QString& phonemes);

// Pronunciations of `words` as the US English voice reads them, by word;
// a word that cannot be said has none. Blocks on the speech engine's
// thread: never call it on the GUI thread.
QHash<QString, QString> pronunciationsForWords(const QStringList& words);

}  // namespace SpeechPronunciation
