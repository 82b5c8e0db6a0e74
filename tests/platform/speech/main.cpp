#include <QCoreApplication>
#include <gtest/gtest.h>

// The ALSA back end of the audio output library never frees the hardware
// parameters of an opened device: a few hundred bytes per utterance played
// through ALSA directly, which the tests on the discarding device do.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:snd_pcm_hw_params_malloc\n";
}

// Finished utterances are reported through the event loop.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
