/*
 * Connects a synthesizer on its caller's thread with the engine's speech thread. startSpeaking()
 * claims the speaking flag, records the utterance and queues it; when it is over, the engine's
 * callback clears both and posts the result to the context object, whose thread runs the user's
 * callback. Stopping only raises the utterance's cancelled flag, so the end is still reported
 * along that same path. The shared State is held weakly by the callbacks, which therefore do
 * nothing once the synthesizer is gone.
 */
#include "SpeechSynthesizer.h"

#include "SpeechEngine.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <mutex>

// What the speech thread shares with the synthesizer. `context` is cleared
// under `mutex` by the destructor, so the speech thread never posts to an
// object that is going away.
struct SpeechSynthesizer::State {
    std::mutex mutex;
    QObject* context = nullptr;
    DidFinishSpeaking callback;  // used on the context's thread only
    std::atomic<bool> speaking{false};
    std::shared_ptr<SpeechEngine::Utterance> current;  // guarded by mutex
};

SpeechSynthesizer::SpeechSynthesizer() : state_(std::make_shared<State>()), context_(std::make_unique<QObject>())
{
    state_->context = context_.get();
}

SpeechSynthesizer::~SpeechSynthesizer()
{
    // Under the lock, the speech thread has either posted already, while the context still exists,
    // or finds it null. Events still pending for the context are dropped when it is destroyed.
    std::lock_guard lock(state_->mutex);
    state_->context = nullptr;
    if (state_->current)
        state_->current->cancelled = true;
}

QList<SpeechVoice> SpeechSynthesizer::availableVoices()
{
    return SpeechEngine::shared().voices();
}

SpeechVoice SpeechSynthesizer::defaultVoice(const QLocale& locale)
{
    return voiceForLocale(availableVoices(), locale);
}

std::optional<SpeechVoice> SpeechSynthesizer::voiceNamed(const QString& name)
{
    // The leading :: is needed: without it the name would find this class's own one-argument
    // member.
    const SpeechVoice voice = ::voiceNamed(availableVoices(), name.trimmed());
    if (voice.isNull())
        return std::nullopt;
    return voice;
}

bool SpeechSynthesizer::setVoice(const QString& name)
{
    const std::optional<SpeechVoice> found = voiceNamed(name);
    if (!found)
        return false;
    voice_ = *found;
    return true;
}

void SpeechSynthesizer::setDidFinishSpeaking(DidFinishSpeaking callback)
{
    state_->callback = std::move(callback);
}

bool SpeechSynthesizer::startSpeaking(const QString& text)
{
    if (text.trimmed().isEmpty())
        return false;
    bool idle = false;
    // Testing and claiming the flag in one atomic step lets just one of two simultaneous calls go
    // on.
    if (!state_->speaking.compare_exchange_strong(idle, true))
        return false;

    auto utterance = std::make_shared<SpeechEngine::Utterance>();
    utterance->text = text;
    utterance->voiceIdentifier = voice_.identifier;
    utterance->audioDevice = audioDevice_;
    {
        // Recorded before the utterance is queued, so that a stopSpeaking() right after this call
        // finds it.
        std::lock_guard lock(state_->mutex);
        state_->current = utterance;
    }
    std::weak_ptr<State> weakState = state_;
    SpeechEngine::shared().speak(utterance, [weakState, utterance](bool finishedSpeaking) {
        const std::shared_ptr<State> state = weakState.lock();
        if (!state)
            return;
        std::lock_guard lock(state->mutex);
        if (state->current == utterance)
            state->current.reset();
        // Cleared after `current`, so a new utterance cannot be recorded and then wiped, and
        // before the callback is posted, so the callback may start the next utterance.
        state->speaking = false;
        if (!state->context)
            return;
        // Queued, so the user's callback runs without the mutex held and can call stopSpeaking(),
        // which takes it.
        QMetaObject::invokeMethod(
            state->context,
            [weakState, finishedSpeaking] {
                if (const std::shared_ptr<State> alive = weakState.lock(); alive && alive->callback)
                    alive->callback(finishedSpeaking);
            },
            Qt::QueuedConnection);
    });
    return true;
}

bool SpeechSynthesizer::isSpeaking() const
{
    return state_->speaking;
}

void SpeechSynthesizer::stopSpeaking()
{
    std::lock_guard lock(state_->mutex);
    if (state_->current)
        state_->current->cancelled = true;
}

bool SpeechSynthesizer::synthesize(const QString& text, const QString& voiceName, SpeechAudio* audio, Error* error)
{
    // Stays empty when no name is given, which the engine takes as the default voice.
    QString identifier;
    if (!voiceName.isEmpty()) {
        const std::optional<SpeechVoice> voice = voiceNamed(voiceName);
        if (!voice) {
            const Error notFound = Error::make(SpeechEngine::ErrorDomain, SpeechEngine::VoiceNotFoundError,
                                               QStringLiteral("The voice “%1” is not available.").arg(voiceName));
            if (error)
                *error = notFound;
            if (audio)
                *audio = {};
            return false;
        }
        identifier = voice->identifier;
    }
    return SpeechEngine::shared().synthesize(text, identifier, audio, error);
}
