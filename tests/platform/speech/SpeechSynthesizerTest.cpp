#include "SpeechSynthesizer.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// An ALSA device that takes audio and throws it away, so speaking runs its
// whole course on a machine without sound; and one that does not exist.
const QString DiscardingDevice = QStringLiteral("null");
const QString MissingDevice = QStringLiteral("ql-no-such-audio-device");

const QString Phrase = QStringLiteral("The quick brown fox jumps over the lazy dog.");

// So long that speaking it to its end outlasts the wait for a finish: a stop
// that is not honoured shows as a missing end.
QString longText()
{
    QStringList sentences;
    for (int i = 0; i < 40000; ++i)
        sentences << QStringLiteral("This is sentence number %1 of a very long reading.").arg(i);
    return sentences.join(QLatin1Char(' '));
}

QByteArray wavFile(const SpeechAudio& audio)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 dataSize = quint32(audio.samples.size()) * 2;
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataSize);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(audio.sampleRate) << quint32(audio.sampleRate * 2)
        << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataSize;
    for (qint16 sample : audio.samples)
        out << sample;
    return bytes;
}

// Python's wave module reads the audio back and says what it holds.
QJsonObject judgeWithPython(const SpeechAudio& audio)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("speech.wav"));
    EXPECT_TRUE(testsupport::writeFile(path, wavFile(audio)));
    const QString script = QStringLiteral(R"(
import array, json, sys, wave
with wave.open(sys.argv[1], 'rb') as w:
    frames = w.readframes(w.getnframes())
    samples = array.array('h', frames)
    print(json.dumps({'channels': w.getnchannels(), 'width': w.getsampwidth(),
                      'rate': w.getframerate(), 'frames': w.getnframes(),
                      'seconds': w.getnframes() / w.getframerate(),
                      'peak': max((abs(s) for s in samples), default=0)}))
)");
    const testsupport::ProcessResult result =
        testsupport::run(testsupport::debianPython(), {QStringLiteral("-c"), script, path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.constData();
    return QJsonDocument::fromJson(result.standardOutput).object();
}

// Runs the event loop until the synthesizer reports the end of its
// utterance; nothing when it never does.
class FinishWatcher {
public:
    explicit FinishWatcher(SpeechSynthesizer& synthesizer)
    {
        synthesizer.setDidFinishSpeaking([this](bool finishedSpeaking) {
            results_.append(finishedSpeaking);
            loop_.quit();
        });
    }

    std::optional<bool> wait()
    {
        if (results_.isEmpty()) {
            QTimer::singleShot(60000, &loop_, &QEventLoop::quit);  // a hang fails, never blocks CI
            loop_.exec();
        }
        if (results_.isEmpty())
            return std::nullopt;
        return results_.takeFirst();
    }

    // Lets every report already on its way arrive.
    QList<bool> pending()
    {
        QCoreApplication::processEvents();
        return results_;
    }

private:
    QEventLoop loop_;
    QList<bool> results_;
};

// Waits until the speech thread has done everything asked of it before.
void drainSpeechThread()
{
    SpeechAudio audio;
    ASSERT_TRUE(SpeechSynthesizer::synthesize(QStringLiteral("done"), {}, &audio));
}

}  // namespace

TEST(SpeechSynthesis, knownTextsGivePlausibleAudioThatPythonReads)
{
    struct Case {
        const char* what;
        QString text;
        double minSeconds;
        double maxSeconds;
    };
    const Case cases[] = {
        {"a sentence", Phrase, 1.0, 6.0},
        {"one word", QStringLiteral("Library"), 0.2, 2.5},
        {"non-ASCII text", QStringLiteral("Café crème, naïve façade."), 0.8, 6.0},
        // Markup is read out like any other text, never obeyed nor swallowed:
        // a title may well contain angle brackets.
        {"markup stays text", QStringLiteral("<break time=\"10s\"/>Hello"), 1.5, 8.0},
        // A NUL inside the text must not cut it short.
        {"text after a NUL",
         QStringLiteral("Hello") + QChar(0) + QStringLiteral(" and a good many more words after it"), 1.5, 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpeechAudio audio;
        Error error;
        ASSERT_TRUE(SpeechSynthesizer::synthesize(c.text, {}, &audio, &error)) << error.toString().toStdString();
        EXPECT_TRUE(error.isNull());
        const QJsonObject judged = judgeWithPython(audio);
        EXPECT_EQ(judged.value(QStringLiteral("channels")).toInt(), 1);
        EXPECT_EQ(judged.value(QStringLiteral("width")).toInt(), 2);
        EXPECT_EQ(judged.value(QStringLiteral("rate")).toInt(), audio.sampleRate);
        EXPECT_EQ(judged.value(QStringLiteral("frames")).toInt(), audio.samples.size());
        EXPECT_GT(judged.value(QStringLiteral("peak")).toInt(), 1000) << "silence";
        const double seconds = judged.value(QStringLiteral("seconds")).toDouble();
        EXPECT_NEAR(seconds, audio.durationSeconds(), 1e-6);
        EXPECT_GE(seconds, c.minSeconds);
        EXPECT_LE(seconds, c.maxSeconds);
    }
}

TEST(SpeechSynthesis, longerTextTakesLongerAndBlankTextIsSilent)
{
    SpeechAudio shortAudio, longAudio, blank;
    ASSERT_TRUE(SpeechSynthesizer::synthesize(QStringLiteral("Dune."), {}, &shortAudio));
    ASSERT_TRUE(SpeechSynthesizer::synthesize(Phrase + QLatin1Char(' ') + Phrase, {}, &longAudio));
    EXPECT_GT(longAudio.samples.size(), shortAudio.samples.size() * 2);
    EXPECT_EQ(shortAudio.sampleRate, longAudio.sampleRate);

    for (const QString& text : {QString(), QStringLiteral("   \n\t")}) {
        Error error;
        EXPECT_TRUE(SpeechSynthesizer::synthesize(text, {}, &blank, &error));
        EXPECT_TRUE(blank.samples.isEmpty());
        EXPECT_TRUE(error.isNull());
    }
}

TEST(SpeechSynthesis, voicesAreListedFoundByNameAndUsed)
{
    const QList<SpeechVoice> voices = SpeechSynthesizer::availableVoices();
    ASSERT_FALSE(voices.isEmpty());
    QSet<QString> identifiers;
    for (const SpeechVoice& voice : voices) {
        EXPECT_FALSE(voice.identifier.isEmpty());
        EXPECT_FALSE(voice.name.isEmpty());
        EXPECT_FALSE(voice.languages.isEmpty()) << voice.name.toStdString();
        EXPECT_EQ(voice.languagePriorities.size(), voice.languages.size());
        identifiers.insert(voice.identifier);
    }
    EXPECT_EQ(identifiers.size(), voices.size()) << "identifiers repeat";

    const SpeechVoice defaultVoice = SpeechSynthesizer::defaultVoice();
    EXPECT_TRUE(voices.contains(defaultVoice));
    SpeechSynthesizer synthesizer;
    EXPECT_EQ(synthesizer.voice().identifier, QString()) << "speaks with the default voice";

    const SpeechVoice german = *std::find_if(voices.cbegin(), voices.cend(), [](const SpeechVoice& voice) {
        return voice.languages.contains(QStringLiteral("de"));
    });
    struct Lookup {
        QString name;
        std::optional<QString> identifier;
    };
    const Lookup lookups[] = {
        {german.name, german.identifier},
        {german.name.toUpper(), german.identifier},
        {german.identifier, german.identifier},
        {QStringLiteral("No Such Voice"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Lookup& lookup : lookups) {
        SCOPED_TRACE(lookup.name.toStdString());
        const std::optional<SpeechVoice> found = SpeechSynthesizer::voiceNamed(lookup.name);
        ASSERT_EQ(found.has_value(), lookup.identifier.has_value());
        if (found) {
            EXPECT_EQ(found->identifier, *lookup.identifier);
        }
    }

    EXPECT_TRUE(synthesizer.setVoice(german.name));
    EXPECT_FALSE(synthesizer.setVoice(QStringLiteral("No Such Voice")));
    EXPECT_EQ(synthesizer.voice(), german) << "an unknown name keeps the voice";

    // The same text in two voices gives two different recordings.
    SpeechAudio inGerman, inDefault;
    ASSERT_TRUE(SpeechSynthesizer::synthesize(Phrase, german.identifier, &inGerman));
    ASSERT_TRUE(SpeechSynthesizer::synthesize(Phrase, {}, &inDefault));
    EXPECT_FALSE(inGerman.samples.isEmpty());
    EXPECT_NE(inGerman.samples, inDefault.samples);

    SpeechAudio audio;
    audio.samples = {1, 2, 3};
    Error error;
    EXPECT_FALSE(SpeechSynthesizer::synthesize(Phrase, QStringLiteral("No Such Voice"), &audio, &error));
    EXPECT_EQ(error.domain(), QStringLiteral("SpeechErrorDomain"));
    EXPECT_TRUE(audio.samples.isEmpty());
}

TEST(SpeechSynthesis, defaultVoiceSpeaksTheUsersLanguage)
{
    struct Case {
        QLocale locale;
        const char* voiceName;
    };
    const Case cases[] = {
        {QLocale(QStringLiteral("en_US")), "English (America)"},  // territory left out of bcp47Name()
        {QLocale(QStringLiteral("en_GB")), "English (Great Britain)"},
        {QLocale(QStringLiteral("de_DE")), "German"},
        {QLocale(QStringLiteral("pt_BR")), "Portuguese (Brazil)"},
        {QLocale(QStringLiteral("fr_CA")), "French (France)"},  // no Canadian voice: French at its best
        {QLocale::c(), "English (Great Britain)"},
        {QLocale(QLocale::Tibetan), "English (Great Britain)"},  // no voice for the language
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(SpeechSynthesizer::defaultVoice(c.locale).name.toStdString(), c.voiceName);
    }
    EXPECT_TRUE(voiceForLocale({}, QLocale::c()).isNull());
}

TEST(SpeechSynthesis, voicesAreFoundByIdentifierNameOrLanguage)
{
    const QList<SpeechVoice> voices = SpeechSynthesizer::availableVoices();
    ASSERT_FALSE(voices.isEmpty());
    const struct {
        const char* asked;
        const char* voiceName;  // empty: no voice
    } cases[] = {
        {"gmw/en-US", "English (America)"},
        {"english (great britain)", "English (Great Britain)"},
        {"en-gb", "English (Great Britain)"},
        {"en_US", "English (America)"},
        {"Alex", "English (America)"},  // the quips' American voice
        {"de", "German"},
        {"No Such Voice", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(voiceNamed(voices, QString::fromUtf8(c.asked)).name.toStdString(), c.voiceName);
    }

    // The synthesizer takes those names too.
    SpeechAudio audio;
    Error error;
    EXPECT_TRUE(SpeechSynthesizer::synthesize(QStringLiteral("Don't panic."), QStringLiteral("Alex"), &audio, &error))
        << error.toString().toStdString();
    EXPECT_FALSE(audio.samples.isEmpty());
}

TEST(SpeechPlayback, speaksToTheEndOneUtteranceAtATime)
{
    SpeechSynthesizer synthesizer;
    synthesizer.setAudioDevice(DiscardingDevice);
    FinishWatcher watcher(synthesizer);

    EXPECT_FALSE(synthesizer.startSpeaking(QString()));
    EXPECT_FALSE(synthesizer.startSpeaking(QStringLiteral("  ")));
    EXPECT_FALSE(synthesizer.isSpeaking());

    ASSERT_TRUE(synthesizer.startSpeaking(Phrase));
    EXPECT_EQ(watcher.wait(), std::optional<bool>(true));
    EXPECT_FALSE(synthesizer.isSpeaking());

    // A second request while the first is being spoken is dropped, not queued.
    ASSERT_TRUE(synthesizer.startSpeaking(longText()));
    EXPECT_TRUE(synthesizer.isSpeaking());
    EXPECT_FALSE(synthesizer.startSpeaking(Phrase));
    // Voices are answered at once, not after the long text has been spoken.
    EXPECT_TRUE(synthesizer.setVoice(SpeechSynthesizer::defaultVoice().identifier));
    EXPECT_TRUE(synthesizer.isSpeaking());
    synthesizer.stopSpeaking();
    EXPECT_EQ(watcher.wait(), std::optional<bool>(false)) << "a stopped utterance is not finished";
    EXPECT_FALSE(synthesizer.isSpeaking());
    drainSpeechThread();
    EXPECT_TRUE(watcher.pending().isEmpty()) << "the dropped request was spoken after all";

    // Stopping leaves the synthesizer ready for the next utterance.
    synthesizer.stopSpeaking();
    ASSERT_TRUE(synthesizer.startSpeaking(QStringLiteral("Again.")));
    EXPECT_EQ(watcher.wait(), std::optional<bool>(true));
}

TEST(SpeechPlayback, withoutAudioOutputSpeakingEndsQuietly)
{
    struct Case {
        const char* what;
        QString device;
    };
    // The machine's own default output may or may not exist; either way the
    // utterance must end.
    const Case cases[] = {{"a missing device", MissingDevice}, {"the default output", QString()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpeechSynthesizer synthesizer;
        synthesizer.setAudioDevice(c.device);
        FinishWatcher watcher(synthesizer);
        ASSERT_TRUE(synthesizer.startSpeaking(QStringLiteral("Nobody hears this.")));
        const std::optional<bool> finished = watcher.wait();
        ASSERT_TRUE(finished.has_value()) << "no end was reported";
        if (c.device == MissingDevice) {
            EXPECT_FALSE(*finished);
        }
        EXPECT_FALSE(synthesizer.isSpeaking());
        ASSERT_TRUE(synthesizer.startSpeaking(QStringLiteral("Nor this.")));
        EXPECT_TRUE(watcher.wait().has_value());
    }
}

TEST(SpeechPlayback, destroyingWhileSpeakingStopsAndReportsNothing)
{
    auto reported = std::make_shared<int>(0);
    {
        SpeechSynthesizer synthesizer;
        synthesizer.setAudioDevice(DiscardingDevice);
        synthesizer.setDidFinishSpeaking([reported](bool) { ++*reported; });
        ASSERT_TRUE(synthesizer.startSpeaking(longText()));
    }
    // Waits behind the long utterance, which must have been stopped for the
    // wait to end within the test's time.
    drainSpeechThread();
    QCoreApplication::processEvents();
    EXPECT_EQ(*reported, 0);
}

// espeak-ng is set up once per process, and an exit ends it; such cases run
// in this test program started again, on one test, with `variable` set to
// tell that test it is the child.
testsupport::ProcessResult runInChild(const char* test, const char* variable,
                                      const QList<QPair<const char*, QByteArray>>& environment = {})
{
    QList<QPair<const char*, std::optional<QByteArray>>> saved;
    const auto set = [&](const char* name, const QByteArray& value) {
        saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        qputenv(name, value);
    };
    set(variable, "1");
    for (const auto& [name, value] : environment)
        set(name, value);
    const testsupport::ProcessResult child = testsupport::run(
        QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QLatin1String(test)});
    for (const auto& [name, value] : saved) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    return child;
}

TEST(SpeechUnavailable, withoutVoiceDataEverythingFailsCleanly)
{
    if (qEnvironmentVariableIsSet("QL_SPEECH_WITHOUT_DATA")) {
        EXPECT_TRUE(SpeechSynthesizer::availableVoices().isEmpty());
        EXPECT_TRUE(SpeechSynthesizer::defaultVoice().isNull());
        EXPECT_FALSE(SpeechSynthesizer::voiceNamed(QStringLiteral("English (America)")).has_value());

        SpeechAudio audio;
        Error error;
        EXPECT_FALSE(SpeechSynthesizer::synthesize(Phrase, {}, &audio, &error));
        EXPECT_EQ(error.domain(), QStringLiteral("SpeechErrorDomain"));
        EXPECT_FALSE(error.localizedFailureReason().isEmpty()) << "the log should say why";
        EXPECT_TRUE(audio.samples.isEmpty());

        SpeechSynthesizer synthesizer;
        synthesizer.setAudioDevice(DiscardingDevice);
        FinishWatcher watcher(synthesizer);
        ASSERT_TRUE(synthesizer.startSpeaking(Phrase));
        EXPECT_EQ(watcher.wait(), std::optional<bool>(false));
        EXPECT_FALSE(synthesizer.isSpeaking());
        return;
    }

    QTemporaryDir emptyData;
    ASSERT_TRUE(emptyData.isValid());
    const testsupport::ProcessResult child =
        runInChild("SpeechUnavailable.withoutVoiceDataEverythingFailsCleanly", "QL_SPEECH_WITHOUT_DATA",
                   {{"ESPEAK_DATA_PATH", emptyData.path().toLocal8Bit()}});
    EXPECT_FALSE(child.crashedOrFailedToStart);
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.constData() << child.standardError.constData();
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test"));
    EXPECT_TRUE(child.standardError.contains("Speech is not available"))
        << "the missing data was not logged: " << child.standardError.constData();
}

// Without an audio output nothing reaches standard error, neither our lines
// nor the audio libraries' own; with speech debug lines on, the missing
// output is told once, however often speaking is asked for.
TEST(SpeechPlayback, withoutAudioOutputStandardErrorStaysQuiet)
{
    if (qEnvironmentVariableIsSet("QL_SPEECH_QUIET_CHILD")) {
        SpeechSynthesizer synthesizer;
        synthesizer.setAudioDevice(MissingDevice);
        FinishWatcher watcher(synthesizer);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(synthesizer.startSpeaking(Phrase));
            EXPECT_EQ(watcher.wait(), std::optional<bool>(false));
        }
        return;
    }
    struct Case {
        const char* what;
        QByteArray rules;
        int told;
    };
    const Case cases[] = {{"by default", "", 0}, {"with speech debug lines on", "ql.speech.debug=true", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::ProcessResult child = runInChild("SpeechPlayback.withoutAudioOutputStandardErrorStaysQuiet",
                                                            "QL_SPEECH_QUIET_CHILD", {{"QT_LOGGING_RULES", c.rules}});
        const QString errors = QString::fromLocal8Bit(child.standardError);
        EXPECT_EQ(child.exitCode, 0) << child.standardOutput.constData() << child.standardError.constData();
        EXPECT_FALSE(errors.contains(QStringLiteral("ALSA lib"))) << child.standardError.constData();
        EXPECT_EQ(errors.count(QStringLiteral("No audio output")), c.told) << child.standardError.constData();
        if (c.told == 0) {
            EXPECT_FALSE(errors.contains(QStringLiteral("ql.speech"))) << child.standardError.constData();
        }
    }
}

// A synthesizer kept for the whole run, still speaking a long text when the
// program ends, must let the program end.
TEST(SpeechPlayback, exitingWhileSpeakingEnds)
{
    if (qEnvironmentVariableIsSet("QL_SPEECH_EXIT_WHILE_SPEAKING")) {
        static SpeechSynthesizer* kept = new SpeechSynthesizer;  // never released, like a process-wide one
        kept->setAudioDevice(DiscardingDevice);
        ASSERT_TRUE(kept->startSpeaking(longText()));
        std::fflush(stdout);
        std::exit(7);
    }
    const testsupport::ProcessResult child =
        runInChild("SpeechPlayback.exitingWhileSpeakingEnds", "QL_SPEECH_EXIT_WHILE_SPEAKING");
    EXPECT_FALSE(child.crashedOrFailedToStart) << child.standardError.constData();
    EXPECT_EQ(child.exitCode, 7) << child.standardError.constData();
}
