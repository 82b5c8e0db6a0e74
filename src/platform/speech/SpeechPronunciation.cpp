/*
 * Converts espeak-ng's phoneme names into the recognizer's phones, so that words can be given a
 * pronunciation by rule. pronunciationsForWords() asks the speech engine for the phonemes of all
 * words in one blocking call, then passes each answer through phonesForEspeakPhonemes(), which
 * looks the names up in a fixed table. An empty string means failure at every stage, and a word
 * that ends up with one is left out of the result.
 */
#include "SpeechPronunciation.h"

#include "SpeechEngine.h"

#include <QRegularExpression>

namespace SpeechPronunciation {

namespace {

// espeak-ng's English phoneme names and the US English model's phones that
// sound closest. A name that stands for a vowel and an r (or a glide) gives
// two phones.
const QHash<QString, QString>& phoneTable()
{
    // Keys are case-sensitive, and case carries meaning: "t" is T but "T" is TH, "s" is S but "S"
    // is SH. A value with a space in it stands for two phones. The table is built once, on the
    // first call, and shared afterwards.
    static const QHash<QString, QString> table = {
        // Consonants.
        {QStringLiteral("p"), QStringLiteral("P")},
        {QStringLiteral("b"), QStringLiteral("B")},
        {QStringLiteral("t"), QStringLiteral("T")},
        {QStringLiteral("t#"), QStringLiteral("T")},  // the flapped t of "water"
        {QStringLiteral("t2"), QStringLiteral("T")},
        {QStringLiteral("d"), QStringLiteral("D")},
        {QStringLiteral("d#"), QStringLiteral("D")},
        {QStringLiteral("k"), QStringLiteral("K")},
        {QStringLiteral("g"), QStringLiteral("G")},
        {QStringLiteral("x"), QStringLiteral("K")},  // "loch": the nearest English sound
        {QStringLiteral("f"), QStringLiteral("F")},
        {QStringLiteral("v"), QStringLiteral("V")},
        {QStringLiteral("T"), QStringLiteral("TH")},
        {QStringLiteral("D"), QStringLiteral("DH")},
        {QStringLiteral("s"), QStringLiteral("S")},
        {QStringLiteral("z"), QStringLiteral("Z")},
        {QStringLiteral("S"), QStringLiteral("SH")},
        {QStringLiteral("Z"), QStringLiteral("ZH")},
        {QStringLiteral("h"), QStringLiteral("HH")},
        {QStringLiteral("tS"), QStringLiteral("CH")},
        {QStringLiteral("dZ"), QStringLiteral("JH")},
        {QStringLiteral("m"), QStringLiteral("M")},
        {QStringLiteral("m-"), QStringLiteral("M")},
        {QStringLiteral("n"), QStringLiteral("N")},
        {QStringLiteral("n-"), QStringLiteral("N")},
        {QStringLiteral("N"), QStringLiteral("NG")},
        {QStringLiteral("l"), QStringLiteral("L")},
        {QStringLiteral("l-"), QStringLiteral("L")},
        {QStringLiteral("r"), QStringLiteral("R")},
        {QStringLiteral("r-"), QStringLiteral("R")},
        {QStringLiteral("w"), QStringLiteral("W")},
        {QStringLiteral("j"), QStringLiteral("Y")},
        // Vowels.
        {QStringLiteral("a"), QStringLiteral("AE")},
        {QStringLiteral("aa"), QStringLiteral("AE")},
        {QStringLiteral("a#"), QStringLiteral("AH")},
        {QStringLiteral("A:"), QStringLiteral("AA")},
        {QStringLiteral("A"), QStringLiteral("AA")},
        {QStringLiteral("0"), QStringLiteral("AA")},
        {QStringLiteral("0#"), QStringLiteral("AA")},
        {QStringLiteral("@"), QStringLiteral("AH")},
        {QStringLiteral("@-"), QStringLiteral("AH")},
        {QStringLiteral("@2"), QStringLiteral("AH")},
        {QStringLiteral("@5"), QStringLiteral("AH")},
        {QStringLiteral("V"), QStringLiteral("AH")},
        {QStringLiteral("3"), QStringLiteral("ER")},
        {QStringLiteral("3:"), QStringLiteral("ER")},
        {QStringLiteral("e"), QStringLiteral("EH")},
        {QStringLiteral("E"), QStringLiteral("EH")},
        {QStringLiteral("eI"), QStringLiteral("EY")},
        {QStringLiteral("i"), QStringLiteral("IY")},
        {QStringLiteral("i:"), QStringLiteral("IY")},
        {QStringLiteral("I"), QStringLiteral("IH")},
        {QStringLiteral("I#"), QStringLiteral("IH")},
        {QStringLiteral("I2"), QStringLiteral("IH")},
        {QStringLiteral("O"), QStringLiteral("AO")},
        {QStringLiteral("O:"), QStringLiteral("AO")},
        {QStringLiteral("O2"), QStringLiteral("AO")},
        {QStringLiteral("oU"), QStringLiteral("OW")},
        {QStringLiteral("OI"), QStringLiteral("OY")},
        {QStringLiteral("aI"), QStringLiteral("AY")},
        {QStringLiteral("aU"), QStringLiteral("AW")},
        {QStringLiteral("u"), QStringLiteral("UW")},
        {QStringLiteral("u:"), QStringLiteral("UW")},
        {QStringLiteral("U"), QStringLiteral("UH")},
        // Syllabic l, vowels with r, and the two-vowel names.
        {QStringLiteral("@L"), QStringLiteral("AH L")},
        {QStringLiteral("A@"), QStringLiteral("AA R")},
        {QStringLiteral("o@"), QStringLiteral("AO R")},
        {QStringLiteral("O@"), QStringLiteral("AO R")},
        {QStringLiteral("e@"), QStringLiteral("EH R")},
        {QStringLiteral("i@"), QStringLiteral("IY AH")},
        {QStringLiteral("i@3"), QStringLiteral("IH R")},
        {QStringLiteral("IR"), QStringLiteral("IH R")},
        {QStringLiteral("U@"), QStringLiteral("UH R")},
        {QStringLiteral("aI@"), QStringLiteral("AY AH")},
        {QStringLiteral("aI3"), QStringLiteral("AY ER")},
        {QStringLiteral("aU@"), QStringLiteral("AW ER")},
    };
    return table;
}

}  // namespace

// Splits at underscores and white space alike, so a number that is read as several words still
// comes out as one run of phones. For example, "h_@_l_'oU" gives "HH AH L OW": the stress mark is
// removed from "'oU" before the lookup.
QString phonesForEspeakPhonemes(const QString& phonemes)
{
    // Stress (' and ,), a pause (;) and a lengthening (:) on their own are
    // marks, not sounds; a glottal stop (?) has no phone in the model and
    // is left out.
    static const QRegularExpression separators(QStringLiteral("[_\\s]+"));
    QStringList phones;
    // Each name is taken by value because the marks are stripped from it in place.
    for (QString name : phonemes.split(separators, Qt::SkipEmptyParts)) {
        name.remove(QLatin1Char('\'')).remove(QLatin1Char(','));
        // A pause mark can also trail a sound's name, where it would defeat the exact lookup; a
        // name of nothing but such marks becomes empty and is skipped below.
        while (name.endsWith(QLatin1Char(';')))
            name.chop(1);
        if (name.isEmpty() || name == QLatin1String(":") || name == QLatin1String(";") || name == QLatin1String("?"))
            continue;
        // phoneTable() hands out the same static table on each call, so this iterator may be
        // compared with the cend() of the next call.
        const auto found = phoneTable().constFind(name);
        // One unknown name discards the whole word: leaving out just that sound would give the
        // recognizer a pronunciation of something else.
        if (found == phoneTable().cend())
            return {};
        // A vowel with r ("e@") before an r ("aria") says the r once.
        if (*found == QLatin1String("R") && !phones.isEmpty() && phones.last().endsWith(QLatin1String(" R")))
            continue;
        // A two-phone value is appended as a single item, which is why the check above tests how
        // the last item ends. With "e@_r_i@" the items are "EH R", then nothing for the r, then
        // "IY AH", joined as "EH R IY AH".
        phones.append(*found);
    }
    return phones.join(QLatin1Char(' '));
}

QHash<QString, QString> pronunciationsForWords(const QStringList& words)
{
    QHash<QString, QString> pronunciations;
    // Returning here keeps an empty request from creating the engine or waiting for its thread.
    if (words.isEmpty())
        return pronunciations;
    const QStringList phonemes = SpeechEngine::shared().phonemesOfWords(words, QStringLiteral("en-us"));
    // Word and phonemes are paired by position, so the order of both lists matters. The second
    // bound covers an answer shorter than the request; words beyond it get no entry.
    for (qsizetype i = 0; i < words.size() && i < phonemes.size(); ++i) {
        const QString phones = phonesForEspeakPhonemes(phonemes.at(i));
        // Absence from the hash is how a caller learns that a word has no pronunciation; an empty
        // value is not stored.
        if (!phones.isEmpty())
            pronunciations.insert(words.at(i), phones);
    }
    return pronunciations;
}

}  // namespace SpeechPronunciation
