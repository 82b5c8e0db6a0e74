#include "SpeechEngine.h"

#include "SpeechLogging.h"

#include <QDebug>
#include <QFile>
#include <QLocale>

#include <alsa/asoundlib.h>
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <pcaudiolib/audio.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

namespace {

// Audio comes back from espeak-ng in blocks of this many milliseconds; it is
// also how long a stop may take to be heard.
constexpr int BlockMilliseconds = 100;

// Where the engine thread's current synthesis sends its samples.
const std::function<bool(const qint16*, int)>* currentSink = nullptr;

int synthCallback(short* wav, int sampleCount, espeak_EVENT*)
{
    if (!currentSink)
        return 1;
    if (!wav || sampleCount <= 0)
        return 0;  // the end of the text, or a block of events only
    return (*currentSink)(wav, sampleCount) ? 0 : 1;
}

QString statusMessage(espeak_ng_STATUS status)
{
    char buffer[512] = {};
    espeak_ng_GetStatusCodeMessage(status, buffer, sizeof buffer);
    return QString::fromLocal8Bit(buffer);
}

Error speechError(SpeechEngine::ErrorCode code, const QString& description, const QString& reason = {})
{
    return Error::make(SpeechEngine::ErrorDomain, code, description, reason);
}

// Adds the language tags of an espeak-ng voice to `voice`: a run of
// (priority byte, tag, NUL), ended by a zero priority. Sorted so the best
// spoken language comes first.
void addLanguages(const char* entries, SpeechVoice* voice)
{
    QList<QPair<int, QString>> found;
    for (const char* entry = entries; entry && *entry;) {
        const int priority = static_cast<unsigned char>(*entry);
        const char* tag = entry + 1;
        found.append({priority, QString::fromUtf8(tag).toLower()});
        entry = tag + std::strlen(tag) + 1;
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& item : found) {
        voice->languagePriorities.append(item.first);
        voice->languages.append(item.second);
    }
}

// alsa-lib, under pcaudiolib, prints its own errors to standard error:
// nine lines for every utterance on a machine without a sound card. They
// become debug lines of speech instead.
void alsaMessage(const char* file, int line, const char* function, int err, const char* format, ...)
{
    if (!lcSpeech().isDebugEnabled())
        return;
    char message[512] = {};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    qCDebug(lcSpeech, "ALSA %s:%d (%s): %s%s%s", file, line, function, message, err ? ": " : "",
            err ? snd_strerror(err) : "");
}

// The kernel's list of sound cards; empty where there is none.
QByteArray soundCards()
{
    QFile cards(QStringLiteral("/proc/asound/cards"));
    return cards.open(QIODevice::ReadOnly) ? cards.readAll() : QByteArray();
}

}  // namespace

SpeechEngine& SpeechEngine::shared()
{
    static SpeechEngine* engine = [] {
        auto* made = new SpeechEngine;  // never released
        std::atexit([] { shared().quiesce(); });
        return made;
    }();
    return *engine;
}

SpeechEngine::SpeechEngine()
{
    snd_lib_error_set_handler(alsaMessage);
    std::thread thread([this] { run(); });
    threadId_ = thread.get_id();
    thread.detach();
}

void SpeechEngine::post(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        if (quitting_)
            return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

template <typename Result>
Result SpeechEngine::call(std::function<Result()> job)
{
    Q_ASSERT(std::this_thread::get_id() != threadId_);  // would wait for itself
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    post([promise, job = std::move(job)] { promise->set_value(job()); });
    try {
        return future.get();
    } catch (const std::future_error&) {
        return Result{};  // the process is exiting and the job was dropped
    }
}

// At exit nothing new starts, the utterance being spoken is stopped, and the
// exit waits a little for it, so the process's teardown does not pull the
// audio libraries from under the engine thread.
void SpeechEngine::quiesce()
{
    std::unique_lock lock(mutex_);
    quitting_ = true;
    jobs_.clear();
    if (speaking_)
        speaking_->cancelled = true;
    idle_.wait_for(lock, std::chrono::seconds(2), [this] { return !busy_; });
}

void SpeechEngine::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            busy_ = false;
            idle_.notify_all();
            wake_.wait(lock, [this] { return !jobs_.empty(); });
            job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
        }
        // Nothing may leave the thread: a failure becomes the job's answer.
        try {
            job();
        } catch (const std::exception& e) {
            qCWarning(lcSpeech) << "Speech: a job failed:" << e.what();
        } catch (...) {
            qCWarning(lcSpeech) << "Speech: a job failed";
        }
    }
}

bool SpeechEngine::initialize()
{
    if (initialized_)
        return initializationError_.isNull();
    const bool ok = initializeEspeak();
    std::lock_guard lock(mutex_);
    knownVoices_ = voices_;
    initialized_ = true;
    return ok;
}

bool SpeechEngine::initializeEspeak()
{
    espeak_ng_InitializePath(nullptr);  // ESPEAK_DATA_PATH, else the installed data
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    espeak_ng_ClearErrorContext(&context);
    if (status == ENS_OK)
        status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, BlockMilliseconds, nullptr);
    if (status != ENS_OK) {
        initializationError_ =
            speechError(NotAvailableError, QStringLiteral("Speech is not available."), statusMessage(status));
        qCWarning(lcSpeech).noquote() << "Speech:" << initializationError_.plainDescription();
        return false;
    }
    sampleRate_ = espeak_ng_GetSampleRate();
    espeak_SetSynthCallback(synthCallback);

    if (const espeak_VOICE** list = espeak_ListVoices(nullptr)) {
        for (; *list; ++list) {
            const espeak_VOICE* voice = *list;
            if (!voice->identifier || !voice->name)
                continue;
            SpeechVoice found;
            found.identifier = QString::fromUtf8(voice->identifier);
            found.name = QString::fromUtf8(voice->name);
            addLanguages(voice->languages, &found);
            voices_.append(found);
        }
    }
    defaultVoice_ = voiceForLocale(voices_, QLocale::system());
    if (voices_.isEmpty()) {
        initializationError_ = speechError(NotAvailableError, QStringLiteral("Speech is not available."),
                                           QStringLiteral("No voices are installed."));
        qCWarning(lcSpeech).noquote() << "Speech:" << initializationError_.plainDescription();
        return false;
    }
    return true;
}

QList<SpeechVoice> SpeechEngine::voices()
{
    // Once known, the list is answered here: asking the engine thread would
    // wait behind whatever it is speaking.
    {
        std::lock_guard lock(mutex_);
        if (initialized_)
            return knownVoices_;
    }
    return call<QList<SpeechVoice>>([this] {
        initialize();
        return voices_;
    });
}

bool SpeechEngine::selectVoice(const QString& identifier, Error* error)
{
    const QString asked = identifier.isEmpty() ? defaultVoice_.identifier : identifier;
    // Callers may name a voice by identifier, name or language.
    const SpeechVoice voice = voiceNamed(voices_, asked);
    const QString wanted = voice.isNull() ? asked : voice.identifier;
    if (wanted == currentVoice_)
        return true;
    const espeak_ng_STATUS status =
        voice.isNull() ? ENS_VOICE_NOT_FOUND : espeak_ng_SetVoiceByName(wanted.toUtf8().constData());
    if (status != ENS_OK) {
        *error = speechError(VoiceNotFoundError, QStringLiteral("The voice “%1” is not available.").arg(wanted),
                             statusMessage(status));
        currentVoice_.clear();
        return false;
    }
    currentVoice_ = wanted;
    return true;
}

bool SpeechEngine::synthesizeWith(const QString& text, const QString& voiceIdentifier,
                                  const std::function<bool(const qint16*, int)>& sink, Error* error)
{
    if (!initialize()) {
        *error = initializationError_;
        return false;
    }
    if (!selectVoice(voiceIdentifier, error))
        return false;
    QByteArray utf8 = text.toUtf8();
    utf8.replace('\0', ' ');  // a NUL would end the text early
    if (utf8.trimmed().isEmpty())
        return true;
    // No espeakSSML flag: a title such as "<b>Dune</b>" is read, not parsed.
    currentSink = &sink;
    const espeak_ng_STATUS status = espeak_ng_Synthesize(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                                         espeakCHARS_UTF8, nullptr, nullptr);
    currentSink = nullptr;
    if (status != ENS_OK && status != ENS_SPEECH_STOPPED) {
        *error =
            speechError(SynthesisFailedError, QStringLiteral("The text could not be spoken."), statusMessage(status));
        return false;
    }
    return true;
}

bool SpeechEngine::synthesize(const QString& text, const QString& voiceIdentifier, SpeechAudio* audio, Error* error)
{
    struct Answer {
        bool ok = false;
        SpeechAudio audio;
        Error error;
    };
    Answer answer = call<Answer>([&]() {
        Answer result;
        const std::function<bool(const qint16*, int)> sink = [&](const qint16* samples, int count) {
            result.audio.samples.append(QVector<qint16>(samples, samples + count));
            return true;
        };
        result.ok = synthesizeWith(text, voiceIdentifier, sink, &result.error);
        result.audio.sampleRate = sampleRate_;
        return result;
    });
    if (audio)
        *audio = std::move(answer.audio);
    if (error)
        *error = answer.error;
    return answer.ok;
}

QStringList SpeechEngine::phonemesOfWords(const QStringList& words, const QString& language)
{
    return call<QStringList>([&]() {
        QStringList phonemes;
        phonemes.reserve(words.size());
        Error error;
        if (!initialize() || !selectVoice(language, &error)) {
            qCWarning(lcSpeech).noquote() << "Speech: no phonemes for" << language << error.plainDescription();
            for (qsizetype i = 0; i < words.size(); ++i)
                phonemes.append(QString());
            return phonemes;
        }
        // Phoneme names apart by "_" (the separator goes in bits 8 to 23).
        constexpr int Separated = int('_') << 8;
        for (const QString& word : words) {
            QByteArray utf8 = word.toUtf8();
            utf8.replace('\0', ' ');
            QStringList parts;
            // One call per clause; the pointer is null once all is read.
            const void* text = utf8.constData();
            while (text) {
                const char* said = espeak_TextToPhonemes(&text, espeakCHARS_UTF8, Separated);
                const QString part = said ? QString::fromUtf8(said).simplified() : QString();
                if (!part.isEmpty())
                    parts.append(part);
            }
            phonemes.append(parts.join(QLatin1Char(' ')));
        }
        return phonemes;
    });
}

void SpeechEngine::speak(std::shared_ptr<Utterance> utterance, Finished finished)
{
    post([this, utterance = std::move(utterance), finished = std::move(finished)] {
        {
            std::lock_guard lock(mutex_);
            speaking_ = utterance;
        }
        bool spoken = false;
        try {
            spoken = speakNow(*utterance);
        } catch (...) {
            qCWarning(lcSpeech) << "Speech: speaking failed";
        }
        {
            std::lock_guard lock(mutex_);
            speaking_.reset();
        }
        if (finished)
            finished(spoken);
    });
}

void SpeechEngine::playSound(std::shared_ptr<const SpeechAudio> sound, const QString& audioDevice)
{
    if (!sound || sound->samples.isEmpty() || sound->sampleRate <= 0)
        return;
    post([this, sound = std::move(sound), audioDevice] {
        try {
            playNow(*sound, audioDevice);
        } catch (...) {
            qCWarning(lcSpeech) << "Speech: playing a sound failed";
        }
    });
}

void SpeechEngine::playNow(const SpeechAudio& sound, const QString& audioDevice)
{
    playThrough(audioDevice, sound.sampleRate, "Sound", [&sound](audio_object* output) {
        if (const int status =
                audio_object_write(output, sound.samples.constData(), size_t(sound.samples.size()) * sizeof(qint16))) {
            qCWarning(lcSpeech) << "Speech: writing a sound to the audio output failed:"
                                << audio_object_strerror(output, status);
            return false;
        }
        return true;
    });
}

// Opens the output (one that could not be opened before is not tried again
// until the sound cards change), lets `write` fill it, then lets the last
// block be heard when all was written, or silences what is still queued.
bool SpeechEngine::playThrough(const QString& audioDevice, int sampleRate, const char* role,
                               const std::function<bool(audio_object*)>& write)
{
    if (isKnownSilent(audioDevice))
        return false;
    const QByteArray device = audioDevice.toUtf8();
    audio_object* output =
        create_audio_device_object(device.isEmpty() ? nullptr : device.constData(), "Quindle Library 2", role);
    if (!output) {
        markSilent(audioDevice, "no output library answers");
        return false;
    }
    if (const int status = audio_object_open(output, AUDIO_OBJECT_FORMAT_S16LE, uint32_t(sampleRate), 1)) {
        markSilent(audioDevice, audio_object_strerror(output, status));
        audio_object_destroy(output);
        return false;
    }
    const bool written = write(output);
    if (written)
        audio_object_drain(output);
    else
        audio_object_flush(output);
    audio_object_close(output);
    audio_object_destroy(output);
    return written;
}

bool SpeechEngine::isKnownSilent(const QString& device) const
{
    const auto found = silentDevices_.constFind(device);
    return found != silentDevices_.cend() && *found == soundCards();
}

void SpeechEngine::markSilent(const QString& device, const char* reason)
{
    silentDevices_.insert(device, soundCards());
    qCDebug(lcSpeech).noquote() << "No audio output" << (device.isEmpty() ? QStringLiteral("(the default)") : device)
                                << "is available:" << reason
                                << "- nothing is spoken there until the sound cards change";
}

// True when the text was spoken to its end. Failures are logged, never
// thrown: a machine without sound simply stays quiet, and says so once, as
// a debug line.
bool SpeechEngine::speakNow(const Utterance& utterance)
{
    if (utterance.cancelled)
        return false;
    if (!initialize())
        return false;
    const bool spoken = playThrough(utterance.audioDevice, sampleRate_, "Speech", [&](audio_object* output) {
        bool writeFailed = false;
        const std::function<bool(const qint16*, int)> sink = [&](const qint16* samples, int count) {
            if (utterance.cancelled)
                return false;
            if (const int status = audio_object_write(output, samples, size_t(count) * sizeof(qint16))) {
                qCWarning(lcSpeech) << "Speech: writing to the audio output failed:"
                                    << audio_object_strerror(output, status);
                writeFailed = true;
                return false;
            }
            return !utterance.cancelled;
        };
        Error error;
        const bool synthesized = synthesizeWith(utterance.text, utterance.voiceIdentifier, sink, &error);
        if (!synthesized)
            qCWarning(lcSpeech).noquote() << "Speech:" << error.plainDescription();
        return synthesized && !writeFailed && !utterance.cancelled;
    });
    return spoken && !utterance.cancelled;
}
