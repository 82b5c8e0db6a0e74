#pragma once

#include "Error.h"
#include "SpeechAudio.h"
#include "SpeechVoice.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

// Speaks text aloud on the default audio output, one utterance at a time.
// Synthesis and playback run on the process's speech thread; the caller is
// told on its own thread (the one that made the synthesizer, which must run
// an event loop) when an utterance is over. Without any audio output the
// utterance ends at once, unspoken, with a line in the log.
class SpeechSynthesizer {
public:
    // `finishedSpeaking` is true when the text was spoken to its end, false
    // when it was stopped or could not be played.
    using DidFinishSpeaking = std::function<void(bool finishedSpeaking)>;

    // Speaks with the default voice until setVoice() chooses another.
    SpeechSynthesizer();
    // Stops what is being spoken; the finish is then no longer reported.
    ~SpeechSynthesizer();
    SpeechSynthesizer(const SpeechSynthesizer&) = delete;
    SpeechSynthesizer& operator=(const SpeechSynthesizer&) = delete;

    // Every installed voice; empty when speech is not available.
    static QList<SpeechVoice> availableVoices();
    // The voice for the user's language (a null voice when there is none);
    // the one a new synthesizer speaks with.
    static SpeechVoice defaultVoice(const QLocale& locale = QLocale::system());
    // The voice `name` stands for (see voiceNamed() of SpeechVoice.h).
    static std::optional<SpeechVoice> voiceNamed(const QString& name);

    // A null voice until setVoice() chose one: the default voice speaks.
    SpeechVoice voice() const { return voice_; }
    // False, keeping the voice, when no voice has that name or identifier.
    // Takes effect from the next utterance.
    bool setVoice(const QString& name);

    void setDidFinishSpeaking(DidFinishSpeaking callback);

    // The output to play on: a PulseAudio sink or an ALSA device name.
    // Empty (the default) is the system's default output.
    void setAudioDevice(const QString& device) { audioDevice_ = device; }
    QString audioDevice() const { return audioDevice_; }

    // Starts speaking and returns at once. False, and nothing happens, when
    // the text is blank or this synthesizer is still speaking: utterances
    // never queue up behind one another nor cut one another off. (Those of
    // different synthesizers take turns on the one speech thread.)
    bool startSpeaking(const QString& text);
    // True from a successful startSpeaking() until the utterance is over.
    bool isSpeaking() const;
    // Silences the current utterance soon after; its finish reports false.
    void stopSpeaking();

    // Synthesises `text` into `audio` without playing it, waiting for the
    // result. `voiceName` is a name or identifier; empty is the default voice.
    static bool synthesize(const QString& text, const QString& voiceName, SpeechAudio* audio, Error* error = nullptr);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<QObject> context_;  // lives on the caller's thread
    SpeechVoice voice_;
    QString audioDevice_;
};
