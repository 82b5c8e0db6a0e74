// Speech recognition: the grammar made of the commands, the recordings we
// agree to read, and PocketSphinx hearing recorded commands (made by
// tests/data/speech/make_utterances.sh).

#include "PocketSphinxRecognizer.h"
#include "SpeechAudioInput.h"
#include "SpeechGrammar.h"
#include "TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// Builds the 44 bytes that precede the samples of a WAV file. The values are written as given,
// without checking that they fit together or match the data appended later, which lets the tests
// describe recordings that must be refused or cut short.
QByteArray wavHeader(quint16 format, quint16 channels, quint32 rate, quint16 bits, quint32 dataLength)
{
    // The length is given explicitly because the literal holds NUL bytes, which would otherwise
    // end it after "RIFF". The RIFF size stays 0, and the good cases below are still expected to
    // be read.
    QByteArray bytes("RIFF\0\0\0\0WAVEfmt ", 16);
    // WAV fields are little-endian, so the bytes are converted explicitly and come out the same on
    // a host of either byte order.
    const auto put32 = [&bytes](quint32 value) {
        char raw[4];
        qToLittleEndian(value, raw);
        bytes.append(raw, 4);
    };
    const auto put16 = [&bytes](quint16 value) {
        char raw[2];
        qToLittleEndian(value, raw);
        bytes.append(raw, 2);
    };
    // The size of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes.
    put32(16);
    put16(format);
    put16(channels);
    put32(rate);
    // Bytes per second, then bytes per sample frame: mono 16-bit at 16000 Hz gives 32000 and 2.
    put32(rate * channels * bits / 8);
    put16(quint16(channels * bits / 8));
    put16(bits);
    bytes.append("data");
    put32(dataLength);
    return bytes;
}

// Counts the samples by reading the input to its end, so the input is used up afterwards.
qsizetype samplesIn(SpeechAudioInput& input)
{
    qint16 block[256];
    qsizetype total = 0;
    // read returns the number of samples it delivered; zero or a negative number ends the loop. An
    // input of 50 samples gives 50 and then 0.
    for (int n; (n = input.read(block, 256)) > 0;)
        total += n;
    return total;
}

// What the recognizer hears in the recording `file`, listening for
// `commands` until the recording ends.
QStringList commandsHeardInRecording(const char* file, const QStringList& commands)
{
    const QString path = testsupport::dataPath(QStringLiteral("speech/") + QLatin1String(file));
    // The recognizer gets a function that opens the input, not an open input. The path is captured
    // by value so that the function does not depend on a local variable.
    PocketSphinxRecognizer recognizer(PocketSphinxRecognizer::defaultModel(),
                                      [path] { return SpeechAudioInput::wavFile(path); });
    // Both spies are in place before listening starts, so no signal of the run can be missed.
    QSignalSpy heard(&recognizer, &SpeechRecognizer::didRecognizeCommand);
    QSignalSpy finished(&recognizer, &SpeechRecognizer::didFinishInput);
    recognizer.setCommands(commands);
    Error error;
    // Failures are added by hand here and below because gtest's ASSERT macros only work in
    // functions that return void. The empty list returned then fails the caller's comparison as
    // well.
    if (!recognizer.startListening(&error)) {
        ADD_FAILURE() << error.localizedDescription().toStdString();
        return {};
    }
    // qWaitFor keeps the event loop running while it waits, for at most 60 seconds, so a
    // recognizer that never reports the end fails the test instead of hanging it.
    if (!QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, 60000)) {
        ADD_FAILURE() << "the recording was never heard to its end";
        return {};
    }
    // Reaching the end of the recording must end listening by itself; stopListening is not called
    // here.
    EXPECT_FALSE(recognizer.isListening());
    QStringList result;
    // Each entry of the spy is the argument list of one signal, with the command as its first
    // argument. All are returned, so a command heard twice or in addition fails the comparison
    // too.
    for (const QList<QVariant>& arguments : std::as_const(heard))
        result.append(arguments.first().toString());
    return result;
}

}  // namespace

TEST(SpeechGrammar, CommandsBecomeWordsTheDictionaryKnows)
{
    struct Case {
        QString command;
        QStringList words;
    };
    // Words are lowercased and punctuation is dropped, but an apostrophe inside a word stays while
    // quotes around one go. The row of JSGF operators shows that a title cannot bring grammar
    // syntax into the rule built from these words.
    for (const Case& c : {
             Case{QStringLiteral("The City Clock"), {"the", "city", "clock"}},
             Case{QStringLiteral("Don't Stop: Part 2"), {"don't", "stop", "part", "2"}},
             Case{QStringLiteral("  'Quoted'  (Words) "), {"quoted", "words"}},
             Case{QStringLiteral("<command> = | ;"), {"command"}},
             Case{QStringLiteral("..."), {}},
         }) {
        EXPECT_EQ(SpeechGrammar::wordsOfCommand(c.command), c.words) << c.command.toStdString();
    }
    const QSet<QString> dictionary = {"the", "city", "clock", "river", "stone"};
    const SpeechGrammar grammar({QStringLiteral("The City Clock"), QStringLiteral("River Stone"),
                                 QStringLiteral("river stone"), QStringLiteral("Xyzzy Stone"), QString()},
                                dictionary);
    // Five commands leave two phrases: the two spellings of "river stone" share one, "Xyzzy Stone"
    // has a word the dictionary lacks, and the empty string has no words. The empty one is not
    // reported as unpronounceable either.
    EXPECT_EQ(grammar.phraseCount(), 2);
    EXPECT_EQ(grammar.unpronounceable(), QStringList{QStringLiteral("Xyzzy Stone")});
    EXPECT_EQ(grammar.jsgf(),
              QStringLiteral("#JSGF V1.0;\ngrammar commands;\npublic <command> = the city clock | "
                             "river stone;\n"));
    // The first command given with the words stands for them.
    EXPECT_EQ(grammar.commandForHypothesis(QStringLiteral("river stone")), QStringLiteral("River Stone"));
    // Only a whole phrase counts: a single word out of "river stone" gives a null string, not the
    // nearest command.
    EXPECT_EQ(grammar.commandForHypothesis(QStringLiteral("stone")), QString());
    // A word heard by another of its pronunciations is still the word.
    EXPECT_EQ(grammar.commandForHypothesis(QStringLiteral("river(2) stone")), QStringLiteral("River Stone"));
    EXPECT_EQ(grammar.phrases(), QStringList({QStringLiteral("the city clock"), QStringLiteral("river stone")}));
    // With no usable phrase there is no grammar text at all, rather than a rule without
    // alternatives.
    EXPECT_TRUE(SpeechGrammar({QStringLiteral("Xyzzy")}, dictionary).jsgf().isEmpty());
}

TEST(SpeechAudioInput, ReadsOnlyMonoSixteenBitRecordingsWithinTheFile)
{
    // 100 bytes are 50 samples of two bytes each.
    const QByteArray samples(100, '\x01');
    struct Case {
        const char* name;
        QByteArray bytes;
        qsizetype samples;  // -1: refused
    };
    // Most refused rows differ from the accepted first row in a single property, so each shows one
    // reason for refusal. The data length is bounded by the bytes really there: 0x7fffffff still
    // yields 100 / 2 = 50 samples. Of 99 bytes the last is half a sample and is dropped, leaving
    // 49.
    const std::vector<Case> cases = {
        {"mono 16 kHz", wavHeader(1, 1, 16000, 16, 100) + samples, 50},
        {"data length past the end", wavHeader(1, 1, 16000, 16, 0x7fffffff) + samples, 50},
        {"odd data", wavHeader(1, 1, 16000, 16, 99) + samples.left(99), 49},
        {"stereo", wavHeader(1, 2, 16000, 16, 100) + samples, -1},
        {"44.1 kHz", wavHeader(1, 1, 44100, 16, 100) + samples, -1},
        {"8 bits", wavHeader(1, 1, 16000, 8, 100) + samples, -1},
        {"floating point", wavHeader(3, 1, 16000, 16, 100) + samples, -1},
        {"not RIFF", QByteArray("RIFX") + wavHeader(1, 1, 16000, 16, 100).mid(4) + samples, -1},
        {"empty", QByteArray(), -1},
        {"header only", wavHeader(1, 1, 16000, 16, 100).left(20), -1},
    };
    for (const Case& c : cases) {
        Error error;
        std::unique_ptr<SpeechAudioInput> input = SpeechAudioInput::wavData(c.bytes, &error);
        if (c.samples < 0) {
            EXPECT_EQ(input, nullptr) << c.name;
            EXPECT_EQ(error.domain(), SpeechRecognizer::ErrorDomain) << c.name;
            // A refused recording has no input to read, so the checks below, which dereference it,
            // are skipped.
            continue;
        }
        ASSERT_NE(input, nullptr) << c.name << ": " << error.localizedFailureReason().toStdString();
        EXPECT_EQ(samplesIn(*input), c.samples) << c.name;
    }
}

TEST(PocketSphinxRecognizer, HearsRecordedCommands)
{
    struct Case {
        const char* file;
        QString command;
    };
    // Each recording is heard against the whole list, so a pass means the right command was picked
    // among the others. "Xyzzyq Plugh" is in none of the recordings.
    const QStringList commands = {QStringLiteral("River Stone"),  QStringLiteral("The City Clock"),
                                  QStringLiteral("Jane Austen"),  QStringLiteral("Winter Garden"),
                                  QStringLiteral("Xyzzyq Plugh"), QStringLiteral("Quindle Zorblax")};
    for (const Case& c : {Case{"river-stone.wav", QStringLiteral("River Stone")},
                          Case{"city-clock.wav", QStringLiteral("The City Clock")},
                          Case{"winter-garden.wav", QStringLiteral("Winter Garden")},
                          // Words no dictionary holds, pronounced as espeak-ng reads them.
                          Case{"quindle-zorblax.wav", QStringLiteral("Quindle Zorblax")}}) {
        EXPECT_EQ(commandsHeardInRecording(c.file, commands), QStringList({c.command})) << c.file;
    }
}

// Among a few hundred commands, the one said is still heard. The
// recordings are a synthetic voice, which the acoustic model hears less
// surely than a person: its "river stone" already comes out as "blue
// bottle" when those two are the only commands, however the grammar is
// made, so these cases say the phrases it hears surely.
TEST(PocketSphinxRecognizer, HearsACommandAmongHundreds)
{
    const QStringList colours = {"Red",    "Blue",   "Green",  "Yellow", "Purple",
                                 "Orange", "Silver", "Golden", "Black",  "White"};
    const QStringList things = {"Table",  "Window", "Pencil", "Bottle", "Carpet", "Ladder", "Candle",
                                "Basket", "Button", "Jacket", "Mirror", "Pillow", "Rocket", "Saddle",
                                "Tunnel", "Wallet", "Hammer", "Kettle", "Needle", "Parrot"};
    QStringList commands;
    // 20 things in 10 colours make 200 commands; the three added below bring the list to 203.
    for (const QString& thing : things) {
        for (const QString& colour : colours)
            commands.append(colour + QLatin1Char(' ') + thing);
    }
    commands << QStringLiteral("River Stone") << QStringLiteral("The City Clock") << QStringLiteral("Winter Garden");
    struct Case {
        const char* file;
        QString command;
    };
    for (const Case& c : {Case{"winter-garden.wav", QStringLiteral("Winter Garden")},
                          Case{"city-clock.wav", QStringLiteral("The City Clock")}}) {
        EXPECT_EQ(commandsHeardInRecording(c.file, commands), QStringList({c.command})) << c.file;
    }
}

// The recording says "River Stone", which only the second list contains, so hearing it shows that
// the second list is the one in use.
TEST(PocketSphinxRecognizer, ANewListSupersedesOneStillBuilding)
{
    const QString path = testsupport::dataPath(QStringLiteral("speech/river-stone.wav"));
    PocketSphinxRecognizer recognizer(PocketSphinxRecognizer::defaultModel(),
                                      [path] { return SpeechAudioInput::wavFile(path); });
    QSignalSpy heard(&recognizer, &SpeechRecognizer::didRecognizeCommand);
    QSignalSpy finished(&recognizer, &SpeechRecognizer::didFinishInput);
    recognizer.setCommands({QStringLiteral("The City Clock")});
    recognizer.setCommands({QStringLiteral("The City Clock"), QStringLiteral("River Stone")});
    // Waiting before listening starts keeps the recording from being played against an earlier
    // list, or none.
    ASSERT_TRUE(recognizer.waitForCommandsInUse());
    EXPECT_EQ(recognizer.commands().size(), 2);
    ASSERT_TRUE(recognizer.startListening(nullptr));
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
    // Asserted rather than expected, because first() below needs an entry to be there.
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard.first().first().toString(), QStringLiteral("River Stone"));
}

TEST(PocketSphinxRecognizer, CannotStartWithoutAModelOrSomethingToHear)
{
    // Both the model and the recording are missing here, and the missing model is the error to be
    // reported.
    PocketSphinxRecognizer noModel({QStringLiteral("/nonexistent/model"), QStringLiteral("/nonexistent/dict")},
                                   [] { return SpeechAudioInput::wavFile(QStringLiteral("/nonexistent.wav")); });
    Error error;
    EXPECT_FALSE(noModel.startListening(&error));
    EXPECT_EQ(error.code(), SpeechRecognizer::ModelNotFoundError);

    PocketSphinxRecognizer noInput(PocketSphinxRecognizer::defaultModel(),
                                   [] { return SpeechAudioInput::wavFile(QStringLiteral("/nonexistent.wav")); });
    // Cleared so that the code checked below can only come from the second recognizer.
    error = Error();
    EXPECT_FALSE(noInput.startListening(&error));
    EXPECT_EQ(error.code(), SpeechRecognizer::AudioInputError);
    // A failed start must leave the recognizer as it was, not listening.
    EXPECT_FALSE(noInput.isListening());
}

TEST(PocketSphinxRecognizer, ANewListTakesEffectWhileTheRoomIsQuiet)
{
    PocketSphinxRecognizer recognizer(PocketSphinxRecognizer::defaultModel(),
                                      [] { return SpeechAudioInput::silence(); });
    recognizer.setCommands({QStringLiteral("River Stone")});
    // The first list has to be in use before the spy below is created; otherwise its own
    // commandsInUse signal could satisfy the wait meant for the second list.
    ASSERT_TRUE(recognizer.waitForCommandsInUse());
    ASSERT_TRUE(recognizer.startListening(nullptr));
    // Listening to silence: a new list must not wait for someone to speak.
    QSignalSpy inUse(&recognizer, &SpeechRecognizer::commandsInUse);
    recognizer.setCommands({QStringLiteral("River Stone"), QStringLiteral("Winter Garden")});
    QTRY_VERIFY_WITH_TIMEOUT(!inUse.isEmpty(), 60000);
    // The new list must be taken up without ending the listening that is under way.
    EXPECT_TRUE(recognizer.isListening());
    recognizer.stopListening();
}
