#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Where a speech recognizer hears from: 16-bit mono samples at 16 kHz, read
// in blocks on the recognizer's own thread.
class SpeechAudioInput {
public:
    static constexpr int SampleRate = 16000;

    virtual ~SpeechAudioInput() = default;
    // Opens the input; false with `error` set when it cannot be heard from.
    virtual bool open(Error* error) = 0;
    // Fills `samples` with up to `count` samples, waiting for them. The
    // number read; 0 at the end of the input, -1 on a failure.
    virtual int read(qint16* samples, int count) = 0;

    // The default microphone through PulseAudio.
    static std::unique_ptr<SpeechAudioInput> microphone();
    // A microphone in a quiet room: silence, in real time, without end (for
    // tools and benchmarks that keep a recognizer listening).
    static std::unique_ptr<SpeechAudioInput> silence();
    // The samples of a WAV file (16-bit PCM, mono, 16 kHz), then its end.
    static std::unique_ptr<SpeechAudioInput> wavFile(const QString& path);
    // The samples of WAV bytes, as wavFile() reads them; nullptr when the
    // bytes are not such a file (`error` says why).
    static std::unique_ptr<SpeechAudioInput> wavData(const QByteArray& bytes, Error* error = nullptr);
};
