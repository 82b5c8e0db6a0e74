/*
 * Hands out audio sources that share one open-then-read contract: a PulseAudio recording stream,
 * WAV samples held in memory, and timed silence. The live stream is acquired in open(), so
 * creating a microphone input touches no device. WAV bytes are checked before an input exists, so
 * its open() has nothing left to fail on. Reads advance state inside each object without a lock,
 * so one thread at a time should read from an input.
 */
#include "SpeechAudioInput.h"

#include "SpeechRecognizer.h"

#include <QFile>
#include <QtEndian>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Microphone and WAV failures share one domain and code, so the description and reason are what
// tell them apart.
Error inputError(const QString& description, const QString& reason = {})
{
    return Error::make(SpeechRecognizer::ErrorDomain, SpeechRecognizer::AudioInputError, description, reason);
}

class PulseAudioInput : public SpeechAudioInput {
public:
    ~PulseAudioInput() override
    {
        // The stream stays null when open() was not called or failed, and there is then nothing to
        // free.
        if (stream_)
            pa_simple_free(stream_);
    }
    bool open(Error* error) override
    {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = SampleRate;
        spec.channels = 1;
        int code = 0;
        stream_ = pa_simple_new(nullptr, "Quindle Library 2", PA_STREAM_RECORD, nullptr, "Speak to find", &spec,
                                nullptr, nullptr, &code);
        if (!stream_ && error)
            *error =
                inputError(QStringLiteral("The microphone could not be opened."), QString::fromUtf8(pa_strerror(code)));
        return stream_ != nullptr;
    }
    int read(qint16* samples, int count) override
    {
        int code = 0;
        // A read without an open stream counts as a failure (-1), not as the end of the input (0).
        if (!stream_ || pa_simple_read(stream_, samples, size_t(count) * sizeof(qint16), &code) < 0)
            return -1;
        // pa_simple_read() blocks until the whole buffer is filled, so a success is always the
        // full count.
        return count;
    }

private:
    pa_simple* stream_ = nullptr;
};

// A RIFF WAV file held in memory. Only what a recognizer can hear is taken:
// PCM, one channel, 16 bits, 16 kHz; every chunk length is checked against
// what the file holds.
class WavInput : public SpeechAudioInput {
public:
    explicit WavInput(QByteArray samples) : samples_(std::move(samples)) { }
    bool open(Error*) override { return true; }
    int read(qint16* samples, int count) override
    {
        // Whole samples left. With 5 left and a count of 4, successive reads return 4, 1 and then
        // 0, which marks the end.
        const qsizetype available = (samples_.size() - offset_) / qsizetype(sizeof(qint16));
        const int n = int(std::min<qsizetype>(count, available));
        for (int i = 0; i < n; ++i)
            samples[i] = qFromLittleEndian<qint16>(samples_.constData() + offset_ + i * 2);
        offset_ += qsizetype(n) * 2;
        return n;
    }

private:
    QByteArray samples_;
    qsizetype offset_ = 0;
};

}  // namespace

// Silence, at the pace a microphone would deliver it.
class SilentInput : public SpeechAudioInput {
public:
    bool open(Error*) override { return true; }
    int read(qint16* samples, int count) override
    {
        std::fill(samples, samples + count, qint16(0));
        // Sets the pace: 1600 samples at 16 kHz take 100 ms. Without the wait, a reader's loop
        // would spin on endless silence.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 * count / SampleRate));
        return count;
    }
};

std::unique_ptr<SpeechAudioInput> SpeechAudioInput::silence()
{
    return std::make_unique<SilentInput>();
}

std::unique_ptr<SpeechAudioInput> SpeechAudioInput::microphone()
{
    return std::make_unique<PulseAudioInput>();
}

std::unique_ptr<SpeechAudioInput> SpeechAudioInput::wavFile(const QString& path)
{
    QFile file(path);
    // A spoken command lasts seconds: a file of more than 64 MiB is no such
    // recording.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 * 1024)
        return nullptr;
    return wavData(file.readAll());
}

std::unique_ptr<SpeechAudioInput> SpeechAudioInput::wavData(const QByteArray& bytes, Error* error)
{
    // Returns a null input as well as filling in the error, so each check below can leave with a
    // single return.
    const auto fail = [error](const QString& reason) -> std::unique_ptr<SpeechAudioInput> {
        if (error)
            *error = inputError(QStringLiteral("The recording could not be read."), reason);
        return nullptr;
    };
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return fail(QStringLiteral("not a WAV file"));
    bool formatSeen = false;
    qsizetype offset = 12;
    while (offset + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(offset, 4);
        const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + offset + 4);
        const qsizetype body = offset + 8;
        // The loop condition keeps body within the bytes, so the subtraction cannot go negative.
        // The comparison is made in 64 bits, before the length is used as an offset.
        if (length > quint64(bytes.size() - body)) {
            // Writers that stream leave the data length open: take what is there.
            if (id != "data")
                return fail(QStringLiteral("a chunk runs past the end of the file"));
        }
        const qsizetype size = std::min<qsizetype>(qsizetype(length), bytes.size() - body);
        if (id == "fmt ") {
            // The fields read below end at byte 16, the last being two bytes at offset 14.
            if (size < 16)
                return fail(QStringLiteral("the format chunk is too short"));
            const char* format = bytes.constData() + body;
            const quint16 tag = qFromLittleEndian<quint16>(format);
            const quint16 channels = qFromLittleEndian<quint16>(format + 2);
            const quint32 rate = qFromLittleEndian<quint32>(format + 4);
            const quint16 bits = qFromLittleEndian<quint16>(format + 14);
            if (tag != 1 || channels != 1 || rate != SampleRate || bits != 16)
                return fail(QStringLiteral("not 16-bit mono PCM at 16 kHz"));
            formatSeen = true;
        } else if (id == "data") {
            if (!formatSeen)
                return fail(QStringLiteral("the samples come before their format"));
            // Clearing the lowest bit drops half a sample at the end: 7 bytes become 6, or three
            // samples. Chunks after this one are not looked at.
            return std::make_unique<WavInput>(bytes.mid(body, size & ~qsizetype(1)));
        }
        // Chunks are padded to an even length.
        offset = body + size + (size & 1);
    }
    // Reached when fewer than 8 bytes, too few for a chunk header, remain and no data chunk was
    // found.
    return fail(QStringLiteral("no samples"));
}
