#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// The JSGF grammar of a list of spoken commands. Each command is spoken as
// its words: lower case, split at everything that is neither a letter, a
// digit nor an apostrophe. A command with a word the recognizer's
// dictionary lacks cannot be heard and is left out.
class SpeechGrammar {
public:
    // The dictionary's words (the first field of each line, without the
    // "(2)" of alternative pronunciations).
    static QSet<QString> readDictionaryWords(const QString& path);

    static QStringList wordsOfCommand(const QString& command);

    SpeechGrammar() = default;
    SpeechGrammar(const QStringList& commands, const QSet<QString>& dictionary);

    // The grammar's text; empty when no command can be heard.
    QString jsgf() const;
    // Each command that can be heard as its words, joined by spaces.
    QStringList phrases() const { return phrases_; }
    // The command a recognized word sequence stands for (the first given
    // with those words); empty when none.
    QString commandForHypothesis(const QString& hypothesis) const;
    // The commands left out for a word the dictionary lacks.
    QStringList unpronounceable() const { return unpronounceable_; }
    qsizetype phraseCount() const { return phrases_.size(); }

private:
    QStringList phrases_;
    QHash<QString, QString> commandByPhrase_;
    QStringList unpronounceable_;
};
