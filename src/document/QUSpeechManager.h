#pragma once

#include <QObject>
#include <QString>

#include <memory>

class SpeechSynthesizer;
class UserDefaults;

// While this preference is on, nothing is spoken.
inline const QString QULibraryDoNotSpeakPreferenceName = QStringLiteral("QULibraryDoNotSpeakPreference");

// The one place through which the application speaks short confirmations
// and item titles aloud (scan results, loans, check-ins, selected titles).
// One utterance at a time: a request made while something is still being
// spoken is dropped, never queued. Main thread only.
//
// Instances exist only for delayed utterances; everything else is static.
class QUSpeechManager : public QObject {
    Q_OBJECT
public:
    // What produces the sound: the process's synthesizer unless replaced.
    class Speaker {
    public:
        virtual ~Speaker() = default;
        virtual bool isSpeaking() const = 0;
        // `voice` is a voice's short name; empty or unknown means the
        // default voice. False when nothing was started.
        virtual bool startSpeaking(const QString& text, const QString& voice) = 0;
    };

    // The speaker on the system's speech synthesizer.
    class SynthesizerSpeaker : public Speaker {
    public:
        // `audioDevice` empty: the default output.
        explicit SynthesizerSpeaker(const QString& audioDevice = {});
        ~SynthesizerSpeaker() override;
        bool isSpeaking() const override;
        bool startSpeaking(const QString& text, const QString& voice) override;

    private:
        std::unique_ptr<SpeechSynthesizer> synthesizer_;
    };

    // Registers the preference's default (off) in `defaults`.
    static void registerDefaults(UserDefaults& defaults);

    // Speaks now, unless the text is empty, the user turned speech off or
    // something is still being spoken.
    static void speakString(const QString& text, const QString& voice);
    // Speaks after `delaySeconds`; the preference is checked again then.
    static void speakString(const QString& text, const QString& voice, double delaySeconds);

    // The speaker in use, made on first use.
    static Speaker& speaker();
    // Replaces the speaker (null: back to the synthesizer on first use).
    static void setSpeaker(std::unique_ptr<Speaker> speaker);

    // A delayed utterance.
    QUSpeechManager(const QString& speakString, const QString& voice, QObject* parent = nullptr);
    ~QUSpeechManager() override;
    QString speakString() const { return speakString_; }
    void setSpeakString(const QString& text) { speakString_ = text; }
    QString voice() const { return voice_; }
    void setVoice(const QString& voice) { voice_ = voice; }

private:
    void speak();
    static bool speechIsOff();

    QString speakString_;
    QString voice_;
};
