// The ALSA back end of the audio output library never frees the hardware
// parameters of an opened device: a few hundred bytes per utterance played
// through ALSA directly, which the tests on the discarding device do. Built
// into the program, so that it holds when the program is run by hand too.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:snd_pcm_hw_params_malloc\n";
}
