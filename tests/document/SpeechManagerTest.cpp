#include "QUSpeechManager.h"

#include "SpeechSynthesizer.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Synthesises what it is asked to speak into a buffer instead of playing
// it, and can be told to be busy with an earlier utterance.
class BufferSpeaker : public QUSpeechManager::Speaker {
public:
    struct Utterance {
        QString text;
        QString voice;
        SpeechAudio audio;
    };

    bool isSpeaking() const override { return busy; }
    bool startSpeaking(const QString& text, const QString& voice) override
    {
        Utterance utterance{text, voice, {}};
        Error error;
        // Voice short names of the callers need not exist here: the default
        // voice speaks them, as the synthesizer's speaker does.
        const QString installed = SpeechSynthesizer::voiceNamed(voice) ? voice : QString();
        if (!SpeechSynthesizer::synthesize(text, installed, &utterance.audio, &error))
            ADD_FAILURE() << error.toString().toStdString();
        spoken->append(utterance);
        return true;
    }

    bool busy = false;
    std::shared_ptr<QList<Utterance>> spoken = std::make_shared<QList<Utterance>>();
};

class SpeechManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::resetStandard();
        auto owned = std::make_unique<BufferSpeaker>();
        speaker = owned.get();
        QUSpeechManager::setSpeaker(std::move(owned));
    }
    void TearDown() override
    {
        QUSpeechManager::setSpeaker(nullptr);
        UserDefaults::resetStandard();
    }

    static void setSpeechOff(bool off) { UserDefaults::standard().setBool(QULibraryDoNotSpeakPreferenceName, off); }

    // Runs the event loop until `done` or, failing that, for a generous while.
    static void runUntil(const std::function<bool()>& done)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // Runs the event loop until a timer started now, `seconds` later than
    // the delayed utterances, has fired: timers fire in the order they are due.
    static void runPast(double seconds)
    {
        bool fired = false;
        QTimer::singleShot(int(seconds * 1000) + 50, [&fired] { fired = true; });
        runUntil([&fired] { return fired; });
    }

    testsupport::IsolatedHome home;
    BufferSpeaker* speaker = nullptr;
};

TEST_F(SpeechManagerTest, SpeaksUnlessTurnedOffEmptyOrBusy)
{
    struct Case {
        const char* name;
        QString text;
        bool speechOff;
        bool busy;
        bool spoken;
    };
    const QList<Case> cases{
        {"plain", QStringLiteral("Added The Hobbit."), false, false, true},
        {"turned off", QStringLiteral("Added The Hobbit."), true, false, false},
        {"empty text", QString(), false, false, false},
        {"still speaking", QStringLiteral("Checked in."), false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        speaker->spoken->clear();
        setSpeechOff(c.speechOff);
        speaker->busy = c.busy;
        QUSpeechManager::speakString(c.text, QStringLiteral("Alex"));
        ASSERT_EQ(speaker->spoken->size(), c.spoken ? 1 : 0);
        if (c.spoken) {
            const BufferSpeaker::Utterance& utterance = speaker->spoken->first();
            EXPECT_EQ(utterance.text, c.text);
            EXPECT_EQ(utterance.voice, QStringLiteral("Alex"));
            // Real speech came out: a good part of a second of sound.
            EXPECT_GT(utterance.audio.sampleRate, 0);
            EXPECT_GT(utterance.audio.durationSeconds(), 0.3);
        }
    }
    // The preference is registered off.
    EXPECT_EQ(UserDefaults::standard().registeredDefaults().value(QULibraryDoNotSpeakPreferenceName), QVariant(false));
}

TEST_F(SpeechManagerTest, DelayedUtteranceChecksThePreferenceWhenDue)
{
    struct Case {
        const char* name;
        bool offWhenAsked;
        bool offWhenDue;
        bool spoken;
    };
    const QList<Case> cases{
        {"on throughout", false, false, true},
        {"turned off before it is due", false, true, false},
        {"off when asked", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        speaker->spoken->clear();
        setSpeechOff(c.offWhenAsked);
        QUSpeechManager::speakString(QStringLiteral("Later."), QStringLiteral("Victoria"), 0.05);
        EXPECT_TRUE(speaker->spoken->isEmpty()) << "spoken before it was due";
        setSpeechOff(c.offWhenDue);
        runPast(0.05);
        ASSERT_EQ(speaker->spoken->size(), c.spoken ? 1 : 0);
        if (c.spoken) {
            EXPECT_EQ(speaker->spoken->first().text, QStringLiteral("Later."));
            EXPECT_EQ(speaker->spoken->first().voice, QStringLiteral("Victoria"));
        }
    }
    // The pending instances are gone once they have spoken.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(QCoreApplication::instance()->findChildren<QUSpeechManager*>().isEmpty());
}

TEST(SpeechManagerSynthesizer, SecondRequestWhileSpeakingIsDropped)
{
    testsupport::IsolatedHome home;
    UserDefaults::resetStandard();
    if (SpeechSynthesizer::availableVoices().isEmpty())
        GTEST_SKIP() << "no speech voices installed";
    // The ALSA "null" device swallows the sound at the pace it is played.
    auto owned = std::make_unique<QUSpeechManager::SynthesizerSpeaker>(QStringLiteral("null"));
    QUSpeechManager::Speaker* speaker = owned.get();
    QUSpeechManager::setSpeaker(std::move(owned));

    const QString longText =
        QStringLiteral("This sentence is long enough to keep the synthesizer busy while a second request arrives, "
                       "and then some more words follow so that nothing ends too soon.");
    QUSpeechManager::speakString(longText, QStringLiteral("No Such Voice"));
    EXPECT_TRUE(speaker->isSpeaking()) << "an unknown voice speaks with the default one";
    // Dropped, neither queued nor cutting the first one off.
    QUSpeechManager::speakString(QStringLiteral("Second."), {});
    EXPECT_TRUE(speaker->isSpeaking());
    EXPECT_FALSE(speaker->startSpeaking(QStringLiteral("Third."), {}));

    QElapsedTimer clock;
    clock.start();
    while (speaker->isSpeaking() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(speaker->isSpeaking());
    QUSpeechManager::setSpeaker(nullptr);
    UserDefaults::resetStandard();
}

}  // namespace
