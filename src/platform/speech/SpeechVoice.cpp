/*
 * Chooses a voice from a list, either for a locale or for a name given by a caller. Both functions
 * end in the same search: among the voices that list a language tag, the one with the lowest
 * priority number wins. They differ in how they reach a tag and in what happens without a match:
 * voiceForLocale() falls back to the first voice, voiceNamed() to a null one.
 */
#include "SpeechVoice.h"

#include <QLocale>

SpeechVoice voiceForLocale(const QList<SpeechVoice>& voices, const QLocale& locale)
{
    if (voices.isEmpty())
        return {};
    QStringList wanted;
    // The C locale and "any language" name no language to look for, which leaves only English.
    if (locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage) {
        const QString language = QLocale::languageToCode(locale.language()).toLower();
        // bcp47Name() leaves out a territory that is the language's usual
        // one ("en" for en_US), so the full tag is built here.
        if (locale.territory() != QLocale::AnyTerritory)
            wanted << language + QLatin1Char('-') + QLocale::territoryToCode(locale.territory()).toLower();
        wanted << locale.bcp47Name().toLower() << language;
    }
    wanted << QStringLiteral("en");

    // Tags are tried from most to least specific, and an earlier tag beats any priority: for
    // de_AT, a "de-at" voice wins over every voice that has only "de". Repeated tags merely search
    // again in vain.
    for (const QString& tag : std::as_const(wanted)) {
        const SpeechVoice* best = nullptr;
        int bestPriority = 0;
        for (const SpeechVoice& voice : voices) {
            const qsizetype index = voice.languages.indexOf(tag);
            if (index < 0)
                continue;
            // Without a stored priority, the tag's position in the voice's list serves instead.
            // The strict comparison below keeps the earlier voice on a tie.
            const int priority = index < voice.languagePriorities.size() ? voice.languagePriorities[index] : int(index);
            if (!best || priority < bestPriority) {
                best = &voice;
                bestPriority = priority;
            }
        }
        if (best)
            return *best;
    }
    return voices.first();
}

SpeechVoice voiceNamed(const QList<SpeechVoice>& voices, const QString& wanted)
{
    if (wanted.isEmpty())
        return {};
    // Exact identifiers are checked across the whole list first, so an earlier voice that matches
    // only loosely cannot take precedence.
    for (const SpeechVoice& voice : voices) {
        if (voice.identifier == wanted)
            return voice;
    }
    for (const SpeechVoice& voice : voices) {
        if (voice.name.compare(wanted, Qt::CaseInsensitive) == 0
            || voice.identifier.compare(wanted, Qt::CaseInsensitive) == 0)
            return voice;
    }
    // Voice names of other platforms that the application's texts ask for,
    // by the language they speak.
    static const QList<std::pair<QString, QString>> aliases = {
        {QStringLiteral("alex"), QStringLiteral("en-us")},
    };
    // "en_GB" becomes "en-gb", the form in which voices list their tags.
    QString tag = wanted.toLower().replace(u'_', u'-');
    for (const auto& [name, language] : aliases) {
        if (tag == name)
            tag = language;
    }
    const SpeechVoice* best = nullptr;
    int bestPriority = 0;
    for (const SpeechVoice& voice : voices) {
        const qsizetype index = voice.languages.indexOf(tag);
        if (index < 0)
            continue;
        const int priority = index < voice.languagePriorities.size() ? voice.languagePriorities[index] : int(index);
        if (!best || priority < bestPriority) {
            best = &voice;
            bestPriority = priority;
        }
    }
    return best ? *best : SpeechVoice();
}
