// Pronunciations for words the recognizer's dictionary lacks: espeak-ng's
// phonemes turned into the model's phones, and the words it is given.

#include "SpeechPronunciation.h"
#include "SpeechEngine.h"

#include <gtest/gtest.h>

TEST(SpeechPronunciation, EspeakPhonemesBecomeTheModelsPhones)
{
    struct Case {
        const char* phonemes;
        const char* phones;  // empty: no pronunciation
    };
    for (const Case& c : {
             // Stress marks go; one name may stand for two phones.
             Case{"k_w_'I_n_d_@L", "K W IH N D AH L"},
             Case{"z_'o@_b_l_a_k_s", "Z AO R B L AE K S"},
             Case{"tS_'i:_p", "CH IY P"},
             Case{"dZ_'V_dZ", "JH AH JH"},
             Case{"T_r_'V_S", "TH R AH SH"},
             Case{"v_'I_Z_@_n", "V IH ZH AH N"},
             Case{"b_'OI", "B OY"},
             Case{"S_'aU_t", "SH AW T"},
             Case{"n_aI_'i:_v", "N AY IY V"},
             Case{"'e@_r_i_;_@", "EH R IY AH"},
             // Several words (a number read out) give one run of phones.
             Case{"t_'u: n_'aI_n", "T UW N AY N"},
             // A glottal stop has no phone and is left out.
             Case{"'0_?_@", "AA AH"},
             // A name the table lacks: no pronunciation rather than a wrong one.
             Case{"k_'Y_t", ""},
             Case{"", ""},
             Case{"'_,", ""},
         }) {
        EXPECT_EQ(SpeechPronunciation::phonesForEspeakPhonemes(QString::fromUtf8(c.phonemes)),
                  QString::fromUtf8(c.phones))
            << c.phonemes;
    }
}

TEST(SpeechPronunciation, WordsAreReadByTheUsEnglishVoice)
{
    if (SpeechEngine::shared().voices().isEmpty())
        GTEST_SKIP() << "espeak-ng has no voices here";
    struct Case {
        const char* word;
        const char* phones;
    };
    for (const Case& c : {
             Case{"quindle", "K W IH N D AH L"},
             Case{"zorblax", "Z AO R B L AE K S"},
             Case{"björk", "B Y ER K"},
             Case{"2049", "T UW TH AW Z AH N D F AO R T IY N AY N"},
         }) {
        const QHash<QString, QString> said = SpeechPronunciation::pronunciationsForWords({QString::fromUtf8(c.word)});
        EXPECT_EQ(said.value(QString::fromUtf8(c.word)), QString::fromUtf8(c.phones)) << c.word;
    }
    // Many words at once, each with its own answer, in one call.
    const QHash<QString, QString> both =
        SpeechPronunciation::pronunciationsForWords({QStringLiteral("quindle"), QStringLiteral("zorblax")});
    EXPECT_EQ(both.size(), 2);
    EXPECT_TRUE(SpeechPronunciation::pronunciationsForWords({}).isEmpty());
}
