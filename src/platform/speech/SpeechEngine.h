#pragma once

#include "Error.h"
#include "SpeechAudio.h"
#include "SpeechVoice.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct audio_object;

// The process's one espeak-ng. espeak-ng keeps its state in globals and is
// not re-entrant, so every call into it runs on the engine's own thread, one
// job after another; the first job initialises it. The engine is made on
// first use and lives as long as the process; at exit it stops speaking.
//
// The blocking calls may be made from any thread but the engine's own.
class SpeechEngine {
public:
    static inline const QString ErrorDomain = QStringLiteral("SpeechErrorDomain");
    enum ErrorCode : qint64 {
        NotAvailableError = 1,  // espeak-ng or its voice data could not be loaded
        VoiceNotFoundError = 2,
        SynthesisFailedError = 3,
        AudioOutputError = 4,
    };

    // One request to speak aloud. `cancelled` may be set from any thread;
    // the engine stops within one short block of audio.
    struct Utterance {
        QString text;
        QString voiceIdentifier;  // empty: the default voice
        QString audioDevice;  // empty: the system's default output
        std::atomic<bool> cancelled{false};
    };
    // Called on the engine thread once the utterance is over: true when it
    // was spoken to its end, false when it was cancelled or failed.
    using Finished = std::function<void(bool finishedSpeaking)>;

    static SpeechEngine& shared();

    QList<SpeechVoice> voices();

    // Synthesises `text` with the voice `voiceIdentifier` (empty: the
    // default voice) into `audio`. Text is plain text: markup in it is
    // spoken, never obeyed.
    bool synthesize(const QString& text, const QString& voiceIdentifier, SpeechAudio* audio, Error* error);

    // How the voice for `language` would say each word: espeak-ng's phoneme
    // names, separated by "_" within a word and by spaces between the
    // words it reads (a number is read as several). Empty for a word it
    // cannot say, or when speech is not available.
    QStringList phonemesOfWords(const QStringList& words, const QString& language);

    // Queues the utterance and returns at once.
    void speak(std::shared_ptr<Utterance> utterance, Finished finished);
    // Queues a short ready-made sound on the same output (after what is
    // being said) and returns at once; a machine without sound stays quiet.
    void playSound(std::shared_ptr<const SpeechAudio> sound, const QString& audioDevice = {});

private:
    SpeechEngine();
    ~SpeechEngine() = delete;  // lives until the process ends

    void post(std::function<void()> job);
    template <typename Result>
    Result call(std::function<Result()> job);
    void run();
    void quiesce();

    // Engine thread only.
    bool initialize();
    bool initializeEspeak();
    bool selectVoice(const QString& identifier, Error* error);
    bool synthesizeWith(const QString& text, const QString& voiceIdentifier,
                        const std::function<bool(const qint16*, int)>& sink, Error* error);
    bool speakNow(const Utterance& utterance);
    void playNow(const SpeechAudio& sound, const QString& audioDevice);
    bool playThrough(const QString& audioDevice, int sampleRate, const char* role,
                     const std::function<bool(audio_object*)>& write);
    bool isKnownSilent(const QString& device) const;
    void markSilent(const QString& device, const char* reason);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool quitting_ = false;
    std::shared_ptr<Utterance> speaking_;
    bool initialized_ = false;  // written under mutex_, once, by the engine thread
    QList<SpeechVoice> knownVoices_;  // fixed once initialized_ is set
    std::thread::id threadId_;

    // Touched only on the engine thread.
    Error initializationError_;
    int sampleRate_ = 0;
    QList<SpeechVoice> voices_;
    SpeechVoice defaultVoice_;  // for the system's locale
    QString currentVoice_;
    // Outputs that could not be opened, with the machine's list of sound
    // cards at that moment: they are not tried again until the list changes.
    QHash<QString, QByteArray> silentDevices_;
};
