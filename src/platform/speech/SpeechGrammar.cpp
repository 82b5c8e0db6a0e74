/*
 * Turns a list of commands into JSGF text and leads a decoder's hypothesis back to the command as
 * it was given. The constructor does the matching work once: it splits each command into words,
 * checks them against the dictionary set and files the result. The other methods only read what it
 * stored. The link between both directions is the phrase, lower-case words joined by single
 * spaces.
 */
#include "SpeechGrammar.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

QSet<QString> SpeechGrammar::readDictionaryWords(const QString& path)
{
    QSet<QString> words;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return words;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        qsizetype end = line.indexOf(' ');
        // No space gives -1 and a leading space gives 0; either way there is no first field to
        // take.
        if (end <= 0)
            continue;
        QByteArray word = line.left(end);
        // "read(2)" is cut to "read", which the set then holds once. A parenthesis at position 0
        // stays, as cutting there would leave an empty word.
        if (const qsizetype alternative = word.indexOf('('); alternative > 0)
            word.truncate(alternative);
        words.insert(QString::fromUtf8(word));
    }
    return words;
}

QStringList SpeechGrammar::wordsOfCommand(const QString& command)
{
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}']+"));
    QStringList words = command.toLower().split(separators, Qt::SkipEmptyParts);
    // Apostrophes join inside a word ("don't"); at its ends they quote.
    for (QString& word : words) {
        while (word.endsWith(QLatin1Char('\'')))
            word.chop(1);
        while (word.startsWith(QLatin1Char('\'')))
            word.remove(0, 1);
    }
    // A piece made of apostrophes alone has been stripped to nothing by now.
    words.removeAll(QString());
    return words;
}

SpeechGrammar::SpeechGrammar(const QStringList& commands, const QSet<QString>& dictionary)
{
    for (const QString& command : commands) {
        const QStringList words = wordsOfCommand(command);
        if (words.isEmpty())
            continue;
        const bool pronounceable = std::all_of(
            words.cbegin(), words.cend(), [&dictionary](const QString& word) { return dictionary.contains(word); });
        if (!pronounceable) {
            unpronounceable_.append(command);
            continue;
        }
        const QString phrase = words.join(QLatin1Char(' '));
        // "Stop!" and "stop" share the phrase "stop": the first command keeps it, and the later
        // one is dropped without being listed as unpronounceable.
        if (commandByPhrase_.contains(phrase))
            continue;
        commandByPhrase_.insert(phrase, command);
        phrases_.append(phrase);
    }
}

QString SpeechGrammar::jsgf() const
{
    if (phrases_.isEmpty())
        return {};
    // Words are letters, digits and apostrophes only, so nothing in a
    // phrase is JSGF syntax.
    return QStringLiteral("#JSGF V1.0;\ngrammar commands;\npublic <command> = ") + phrases_.join(QStringLiteral(" | "))
        + QStringLiteral(";\n");
}

QString SpeechGrammar::commandForHypothesis(const QString& hypothesis) const
{
    // A decoder may name a word by one of its other pronunciations
    // ("read(2)"): the word is the same.
    static const QRegularExpression pronunciation(QStringLiteral("\\(\\d+\\)"));
    // "read(2) it" becomes "read it", the form of the keys; simplified() evens out the spacing,
    // since the lookup is exact.
    return commandByPhrase_.value(QString(hypothesis).remove(pronunciation).simplified());
}
