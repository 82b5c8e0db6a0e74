/*
 * Speaks short texts through a single speaker shared by the whole process. An immediate request
 * passes the empty-text, preference and busy checks and then reaches the speaker. A delayed
 * request becomes an object that keeps its text and voice until a timer fires, then takes the
 * immediate path, so the checks are made again at that moment.
 */
#include "QUSpeechManager.h"

#include "SpeechSynthesizer.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

std::unique_ptr<QUSpeechManager::Speaker>& sharedSpeaker()
{
    static std::unique_ptr<QUSpeechManager::Speaker> speaker;
    return speaker;
}

// The synthesizer lives for the process but goes before the application
// object does, while its speech thread can still post back.
void releaseSharedSpeaker()
{
    sharedSpeaker().reset();
}

}  // namespace

QUSpeechManager::SynthesizerSpeaker::SynthesizerSpeaker(const QString& audioDevice)
    : synthesizer_(std::make_unique<SpeechSynthesizer>())
{
    synthesizer_->setAudioDevice(audioDevice);
}

QUSpeechManager::SynthesizerSpeaker::~SynthesizerSpeaker() = default;

bool QUSpeechManager::SynthesizerSpeaker::isSpeaking() const
{
    return synthesizer_->isSpeaking();
}

bool QUSpeechManager::SynthesizerSpeaker::startSpeaking(const QString& text, const QString& voice)
{
    // Checked before the voice is touched, so a refused request leaves the voice of the running
    // utterance alone.
    if (synthesizer_->isSpeaking())
        return false;
    // A short name no installed voice answers to speaks with the default
    // voice rather than with whichever voice spoke last.
    if (voice.isEmpty() || !synthesizer_->setVoice(voice))
        synthesizer_->setVoice(SpeechSynthesizer::defaultVoice().identifier);
    return synthesizer_->startSpeaking(text);
}

void QUSpeechManager::registerDefaults(UserDefaults& defaults)
{
    defaults.registerDefaults({{QULibraryDoNotSpeakPreferenceName, false}});
}

bool QUSpeechManager::speechIsOff()
{
    UserDefaults& defaults = UserDefaults::standard();
    // Makes the default known on first use, so the answer does not depend on an earlier call to
    // registerDefaults.
    if (!defaults.registeredDefaults().contains(QULibraryDoNotSpeakPreferenceName))
        registerDefaults(defaults);
    return defaults.boolForKey(QULibraryDoNotSpeakPreferenceName);
}

QUSpeechManager::Speaker& QUSpeechManager::speaker()
{
    std::unique_ptr<Speaker>& speaker = sharedSpeaker();
    if (!speaker) {
        speaker = std::make_unique<SynthesizerSpeaker>();
        // The flag outlives the speaker: after setSpeaker(nullptr) a second synthesizer is made
        // here, but the routine is not added twice. Without an application object the flag stays
        // false.
        static bool releaseRegistered = false;
        if (!releaseRegistered && QCoreApplication::instance()) {
            qAddPostRoutine(releaseSharedSpeaker);
            releaseRegistered = true;
        }
    }
    return *speaker;
}

void QUSpeechManager::setSpeaker(std::unique_ptr<Speaker> speaker)
{
    sharedSpeaker() = std::move(speaker);
}

void QUSpeechManager::speakString(const QString& text, const QString& voice)
{
    if (text.isEmpty() || speechIsOff())
        return;
    Speaker& current = speaker();
    // Utterances never queue up and never cut one another off.
    if (current.isSpeaking())
        return;
    current.startSpeaking(text, voice);
}

void QUSpeechManager::speakString(const QString& text, const QString& voice, double delaySeconds)
{
    if (text.isEmpty() || speechIsOff())
        return;
    // The pending request owns the instance until it is due.
    auto* pending = new QUSpeechManager(text, voice, QCoreApplication::instance());
    // A delay of 1.5 gives 1500 ms, -2 gives 0, and NaN or infinity gives 0. The upper bound of
    // one day keeps the value within int.
    const double milliseconds = std::isfinite(delaySeconds) ? std::clamp(delaySeconds * 1000.0, 0.0, 86400000.0) : 0.0;
    // With the request as the timer's context, the call is dropped if the application object
    // deletes the request first.
    QTimer::singleShot(int(std::lround(milliseconds)), pending, [pending] {
        pending->speak();
        pending->deleteLater();
    });
}

QUSpeechManager::QUSpeechManager(const QString& speakString, const QString& voice, QObject* parent)
    : QObject(parent), speakString_(speakString), voice_(voice)
{
}

QUSpeechManager::~QUSpeechManager()
{
    speakString_.clear();
    voice_.clear();
}

void QUSpeechManager::speak()
{
    speakString(speakString_, voice_);
}
