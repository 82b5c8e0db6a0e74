// Speak to find over a library of 10,000 items: their titles and creators
// (some words no dictionary holds) to a recognizer listening on the new
// grammar; against PocketSphinx compiling the plain JSGF text of the same
// commands in the same run; and the GUI thread's share of a rebuild. The
// first build, which also makes the pronunciations of the missing words,
// is measured once; rebuilds after one title changed, median of 3
// (QL_SPEECH_BENCH_RUNS). The GUI thread's share is its processor time
// from the rebuild's start until the recognizer has the commands.
#include "BenchLibrary.h"
#include "LibraryDocument.h"
#include "LibraryDocumentSpeakToFindHelper.h"
#include "PocketSphinxRecognizer.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "SpeechAudioInput.h"
#include "SpeechGrammar.h"
#include "SpeechPronunciation.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <time.h>

#include <pocketsphinx.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// 200 in a smoke run.
int itemCount()
{
    return benchlibrary::sized(10000, 200);
}
// Three runs give the median: each build of this size takes PocketSphinx
// itself seconds to minutes, and seven kept the group running for a
// quarter of an hour. QL_SPEECH_BENCH_RUNS asks for another number.
int runs()
{
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue("QL_SPEECH_BENCH_RUNS", &ok);
    return ok && asked > 0 ? asked : benchlibrary::sized(3, 1);
}

// Titles of two to five words; one word in 25 made up from syllables (no
// dictionary holds it); one title in four with a subtitle.
class TitleMaker {
public:
    explicit TitleMaker(const QSet<QString>& dictionary)
    {
        for (const QString& word : dictionary) {
            if (word.size() >= 3 && word.size() <= 9 && !word.contains(QLatin1Char('\'')))
                words_.append(word);
        }
        std::sort(words_.begin(), words_.end());
    }
    QString word()
    {
        if (random_.bounded(25) == 0) {
            static const QStringList syllables = {"qua", "zor", "blix", "tren", "vash", "mol", "pry", "dak", "neth"};
            QString madeUp;
            for (int i = int(random_.bounded(2, 4)); i > 0; --i)
                madeUp += syllables.at(int(random_.bounded(int(syllables.size()))));
            return madeUp;
        }
        QString chosen = words_.at(int(random_.bounded(int(words_.size()))));
        chosen[0] = chosen.at(0).toUpper();
        return chosen;
    }
    QString words(int count)
    {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list.append(word());
        return list.join(QLatin1Char(' '));
    }
    QString title()
    {
        QString made = words(int(random_.bounded(2, 6)));
        if (random_.bounded(4) == 0)
            made += QStringLiteral(": ") + words(int(random_.bounded(2, 4)));
        return made;
    }
    QString creators()
    {
        QStringList lines;
        for (int i = int(random_.bounded(1, 3)); i > 0; --i)
            lines.append(words(2));
        return lines.join(QLatin1Char('\n'));
    }

private:
    QStringList words_;
    QRandomGenerator random_{11};
};

// PocketSphinx alone: the plain JSGF text of the commands compiled into a
// search, on a decoder that already knows every word.
class PlainDecoder {
public:
    explicit PlainDecoder(const PocketSphinxRecognizer::Model& model)
    {
        const QByteArray hmm = QFile::encodeName(model.acousticModelFolder);
        const QByteArray dict = QFile::encodeName(model.dictionaryPath);
        config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dict.constData(), "-logfn",
                              "/dev/null", nullptr);
        decoder_ = config_ ? ps_init(config_) : nullptr;
    }
    ~PlainDecoder()
    {
        if (decoder_)
            ps_free(decoder_);
        if (config_)
            cmd_ln_free_r(config_);
    }
    bool isValid() const { return decoder_; }
    void addWords(const QHash<QString, QString>& pronunciations)
    {
        for (auto it = pronunciations.cbegin(); it != pronunciations.cend(); ++it)
            ps_add_word(decoder_, it.key().toUtf8().constData(), it.value().toUtf8().constData(), FALSE);
    }
    bool compile(const QByteArray& jsgf)
    {
        return ps_set_jsgf_string(decoder_, "commands", jsgf.constData()) == 0
            && ps_set_search(decoder_, "commands") == 0;
    }

private:
    cmd_ln_t* config_ = nullptr;
    ps_decoder_t* decoder_ = nullptr;
};

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The calling thread's processor time: what the GUI thread spends, not
// what it waits for the workers.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The processor time of every thread of the program: beside the wall
// time, what a build costs on a machine that other work keeps busy.
double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A rebuild as the window runs it: set up, then the event loop until the
// recognizer has the commands read off the GUI thread. Answers the GUI
// thread's time in it.
double rebuildOnTheGuiThread(LibraryDocumentSpeakToFindHelper* helper)
{
    bool given = false;
    const QMetaObject::Connection connection =
        QObject::connect(helper, &LibraryDocumentSpeakToFindHelper::commandsGiven, helper, [&given] { given = true; });
    const double start = threadCpuMs();
    helper->setupSpeechRecognition();
    while (!given && helper->speechRecognizer())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double spent = threadCpuMs() - start;
    QObject::disconnect(connection);
    return spent;
}

int run(benchlibrary::SilentUserInterface& ui)
{
    const PocketSphinxRecognizer::Model model = PocketSphinxRecognizer::defaultModel();
    QSet<QString> dictionary = SpeechGrammar::readDictionaryWords(model.dictionaryPath);
    if (dictionary.isEmpty()) {
        std::fprintf(stderr, "speech_grammar_bench: no speech model\n");
        return 1;
    }
    LibraryDocument document(&ui);
    if (!document.open()) {
        std::fprintf(stderr, "speech_grammar_bench: the library could not be made\n");
        return 1;
    }
    TitleMaker maker(dictionary);
    QULibraryManagedObjectContext* context = document.libraryManagedObjectContext();
    QList<ManagedObject*> items;
    for (int i = 0, count = itemCount(); i < count; ++i) {
        ManagedObject* item = context->insertNewObject(QUMediumEntityName);
        item->setValueForKey(maker.title(), QStringLiteral("title"));
        item->setValueForKey(maker.creators(), QStringLiteral("creatorsCompositeString"));
        item->setToOne(document.library(), QStringLiteral("rootShelf"));
        items.append(item);
    }
    if (!context->processPendingChangesAndSave()) {
        std::fprintf(stderr, "speech_grammar_bench: the library could not be saved\n");
        return 1;
    }

    UserDefaults::standard().setBool(QUSpeechRecognitionOffPreferenceName, false);
    auto* helper = new LibraryDocumentSpeakToFindHelper([model] {
        return std::make_unique<PocketSphinxRecognizer>(model, [] { return SpeechAudioInput::silence(); });
    });
    document.addHelper(helper);

    // The first build: the recognizer starts, loads its model, makes the
    // missing words' pronunciations and compiles the grammar.
    QElapsedTimer timer;
    timer.start();
    rebuildOnTheGuiThread(helper);
    auto* recognizer = dynamic_cast<PocketSphinxRecognizer*>(helper->speechRecognizer());
    if (!recognizer || !recognizer->waitForCommandsInUse()) {
        std::fprintf(stderr, "speech_grammar_bench: the recognizer did not start\n");
        return 1;
    }
    const double firstBuild = elapsedMs(timer);
    std::printf("metric speech.grammar_first_build_10k_titles_ms %.1f ms\n", firstBuild);
    std::fflush(stdout);

    // The peer: the same commands' JSGF text, every word known beforehand.
    PlainDecoder plain(model);
    if (!plain.isValid()) {
        std::fprintf(stderr, "speech_grammar_bench: PocketSphinx could not load the model\n");
        return 1;
    }
    QStringList missing;
    const auto commandsNow = [&] { return LibraryDocumentSpeakToFindHelper::commandsForMedia(document.media()); };
    for (const QString& command : commandsNow()) {
        for (const QString& word : SpeechGrammar::wordsOfCommand(command)) {
            if (!dictionary.contains(word))
                missing.append(word);
        }
    }
    missing.removeDuplicates();
    const QHash<QString, QString> pronunciations = SpeechPronunciation::pronunciationsForWords(missing);
    plain.addWords(pronunciations);
    for (auto it = pronunciations.cbegin(); it != pronunciations.cend(); ++it)
        dictionary.insert(it.key());

    std::vector<double> builds, guiShares, plainCompiles, buildCpus, plainCompileCpus;
    qsizetype commandCount = 0;
    const int runCount = runs();
    for (int runIndex = 0; runIndex < runCount; ++runIndex) {
        // One title changed, as a rebuild after an edit sees it.
        items.at(runIndex)->setValueForKey(maker.title(), QStringLiteral("title"));
        context->processPendingChangesAndSave();
        QCoreApplication::processEvents();

        timer.restart();
        double cpuStart = processCpuMs();
        guiShares.push_back(rebuildOnTheGuiThread(helper));
        if (!recognizer->waitForCommandsInUse()) {
            std::fprintf(stderr, "speech_grammar_bench: the grammar was refused\n");
            return 1;
        }
        builds.push_back(elapsedMs(timer));
        buildCpus.push_back(processCpuMs() - cpuStart);

        const QStringList commands = commandsNow();
        commandCount = commands.size();
        // Words of the changed title the peer has not seen yet.
        QStringList newWords;
        for (const QString& word :
             SpeechGrammar::wordsOfCommand(items.at(runIndex)->valueForKey(QStringLiteral("title")).toString())) {
            if (!dictionary.contains(word))
                newWords.append(word);
        }
        const QHash<QString, QString> added = SpeechPronunciation::pronunciationsForWords(newWords);
        plain.addWords(added);
        for (auto it = added.cbegin(); it != added.cend(); ++it)
            dictionary.insert(it.key());
        const QByteArray jsgf = SpeechGrammar(commands, dictionary).jsgf().toUtf8();
        timer.restart();
        cpuStart = processCpuMs();
        if (!plain.compile(jsgf)) {
            std::fprintf(stderr, "speech_grammar_bench: PocketSphinx refused the plain grammar\n");
            return 1;
        }
        plainCompiles.push_back(elapsedMs(timer));
        plainCompileCpus.push_back(processCpuMs() - cpuStart);
    }
    const double build = benchlibrary::median(builds);
    const double plainCompile = benchlibrary::median(plainCompiles);
    std::printf("# %lld commands, %lld words made pronounceable\n", static_cast<long long>(commandCount),
                static_cast<long long>(pronunciations.size()));
    std::printf("metric speech.grammar_build_10k_titles_ms %.1f ms\n", build);
    std::printf("metric speech.jsgf_string_10k_titles_ms %.1f ms\n", plainCompile);
    std::printf("ratio speech.grammar_build_vs_jsgf_string %.3f\n", build / plainCompile);
    std::printf("metric speech.grammar_build_10k_titles_cpu_ms %.1f ms\n", benchlibrary::median(buildCpus));
    std::printf("metric speech.jsgf_string_10k_titles_cpu_ms %.1f ms\n", benchlibrary::median(plainCompileCpus));
    std::printf("metric speech.rebuild_gui_thread_ms %.2f ms\n", benchlibrary::median(guiShares));
    helper->invalidate();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return benchlibrary::runIsolatedProgram<QCoreApplication>(argc, argv, "speech_grammar_bench", [] {
        benchlibrary::SilentUserInterface ui;
        return run(ui);
    });
}
