/*
 * Recognizes spoken commands from an audio input on a worker thread started by the constructor.
 * Callers leave a command list or an opened input under mutex_ and wake the worker; run() takes
 * them over, and it alone drives the decoder and reads the input. Two generation counters tell
 * whether the newest list is the one being decoded with. Loading, applying a list and reading
 * audio happen with the mutex released, so callers are not held up by them. Results and errors
 * return as queued calls, which emit the signals in the thread the recognizer lives in.
 */
#include "PocketSphinxRecognizer.h"

#include "SpeechGrammar.h"
#include "SpeechLogging.h"
#include "SpeechPronunciation.h"
#include "SpeechWordGraph.h"

#include <QFileInfo>
#include <QMetaObject>

#include <pocketsphinx.h>
#include <sphinxbase/fsg_model.h>

#include <vector>

namespace {

// A tenth of a second of samples: how often the input is read, and so how
// soon a stop request is seen.
constexpr int BlockSamples = SpeechAudioInput::SampleRate / 10;
// The same name serves every command list, so setting a new graph replaces the one before.
const char* const SearchName = "commands";

Error recognizerError(SpeechRecognizer::ErrorCode code, const QString& description, const QString& reason = {})
{
    return Error::make(SpeechRecognizer::ErrorDomain, code, description, reason);
}

}  // namespace

// Used by run() and the methods it calls, all on the worker thread, and therefore without a lock.
struct PocketSphinxRecognizer::Decoder {
    // Either pointer may be null if loading stopped halfway. The decoder is released before the
    // configuration it was made from.
    ~Decoder()
    {
        if (decoder)
            ps_free(decoder);
        if (config)
            cmd_ln_free_r(config);
    }
    cmd_ln_t* config = nullptr;
    ps_decoder_t* decoder = nullptr;
    // The words of the model's dictionary file and those the decoder has since accepted from us.
    QSet<QString> dictionary;
    // Words for which no pronunciation could be made.
    QSet<QString> unpronounceable;
    // Belongs to the search in use and turns what was heard back into a command.
    SpeechGrammar grammar;
    // False until a graph has been accepted; without one, run() reads no audio.
    bool hasSearch = false;
};

PocketSphinxRecognizer::Model PocketSphinxRecognizer::defaultModel()
{
    const QString root = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
    return {root + QStringLiteral("/en-us"), root + QStringLiteral("/cmudict-en-us.dict")};
}

PocketSphinxRecognizer::PocketSphinxRecognizer(Model model, InputFactory input, QObject* parent)
    : SpeechRecognizer(parent), model_(std::move(model)), inputFactory_(std::move(input))
{
    if (!inputFactory_)
        inputFactory_ = [] { return SpeechAudioInput::microphone(); };
    // Started last, since the thread uses the model, the factory and the other members at once.
    thread_ = std::thread([this] { run(); });
}

PocketSphinxRecognizer::~PocketSphinxRecognizer()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so that the worker cannot check its condition just before and then
        // miss the wake-up.
        stopping_ = true;
        listening_ = false;
    }
    wake_.notify_all();
    // Waits for the worker to finish what it is doing, at most a load, a list or one read. A
    // thread destroyed while still joinable would end the program.
    thread_.join();
}

void PocketSphinxRecognizer::setCommands(const QStringList& commands)
{
    {
        std::lock_guard lock(mutex_);
        commands_ = commands;
        // Counted rather than compared, so setting an equal list again is applied again. Lists
        // replaced before the worker gets to them are skipped.
        ++commandsGeneration_;
    }
    wake_.notify_all();
}

QStringList PocketSphinxRecognizer::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

bool PocketSphinxRecognizer::startListening(Error* error)
{
    // The decoder is loaded later on the worker, so missing files are looked for here, where the
    // caller can still be told directly.
    if (!QFileInfo(model_.acousticModelFolder).isDir() || !QFileInfo(model_.dictionaryPath).isFile()) {
        if (error)
            *error = recognizerError(ModelNotFoundError, tr("Speech recognition is not available."),
                                     tr("The speech model was not found in %1.").arg(model_.acousticModelFolder));
        return false;
    }
    // Opened in the caller's thread and outside the lock, so a failure is returned at once and not
    // through didFail.
    std::unique_ptr<SpeechAudioInput> input = inputFactory_();
    Error openError;
    if (!input || !input->open(&openError)) {
        if (error)
            *error = openError ? openError : recognizerError(AudioInputError, tr("There is nothing to listen to."));
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // Handed to the worker, which closes any input it was reading in favour of this one.
        pendingInput_ = std::move(input);
        listening_ = true;
    }
    wake_.notify_all();
    return true;
}

void PocketSphinxRecognizer::stopListening()
{
    std::lock_guard lock(mutex_);
    // A worker that is decoding sees this before its next block, drops the unfinished utterance
    // unreported and closes the input.
    listening_ = false;
    pendingInput_.reset();
}

bool PocketSphinxRecognizer::isListening() const
{
    std::lock_guard lock(mutex_);
    return listening_;
}

// Must not be called on the worker thread, which is the one that has to end the wait. If another
// list is set meanwhile, the wait goes on until that one is applied; a failed model or the
// destructor ends it with the list not in use.
bool PocketSphinxRecognizer::waitForCommandsInUse()
{
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stopping_ || modelFailed_ || appliedGeneration_ == commandsGeneration_; });
    return !modelFailed_ && appliedGeneration_ == commandsGeneration_;
}

bool PocketSphinxRecognizer::ensureDecoder(Error* error)
{
    if (decoder_)
        return true;
    // Built in a local and moved at the end, so decoder_ is either null or completely loaded.
    auto decoder = std::make_unique<Decoder>();
    const QByteArray hmm = QFile::encodeName(model_.acousticModelFolder);
    const QByteArray dict = QFile::encodeName(model_.dictionaryPath);
    // PocketSphinx logs to standard error unless told otherwise; our log
    // says what matters.
    // The grammar's graph carries the other pronunciations of its words
    // itself (see SpeechWordGraph).
    decoder->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dict.constData(),
                                  "-logfn", "/dev/null", "-fsgusealtpron", "no", nullptr);
    if (decoder->config)
        decoder->decoder = ps_init(decoder->config);
    if (!decoder->decoder) {
        if (error)
            *error = recognizerError(ModelNotFoundError, tr("Speech recognition is not available."),
                                     tr("The speech model in %1 could not be loaded.").arg(model_.acousticModelFolder));
        return false;
    }
    decoder->dictionary = SpeechGrammar::readDictionaryWords(model_.dictionaryPath);
    decoder_ = std::move(decoder);
    return true;
}

// Asks once for each word that is neither in the dictionary nor already given up, all words in a
// single request. Each ends in one of the two sets, which is why later lists do not ask for it
// again.
void PocketSphinxRecognizer::addPronunciationsForMissingWords(const QStringList& commands)
{
    QStringList missing;
    QSet<QString> seen;
    for (const QString& command : commands) {
        for (const QString& word : SpeechGrammar::wordsOfCommand(command)) {
            if (!decoder_->dictionary.contains(word) && !decoder_->unpronounceable.contains(word)
                && !seen.contains(word)) {
                seen.insert(word);
                missing.append(word);
            }
        }
    }
    if (missing.isEmpty())
        return;
    const QHash<QString, QString> pronunciations = SpeechPronunciation::pronunciationsForWords(missing);
    for (const QString& word : std::as_const(missing)) {
        const QString phones = pronunciations.value(word);
        // The decoder keeps what it is given for the next lists too; the
        // new search is made after, so no search is rebuilt per word.
        if (!phones.isEmpty()
            && ps_add_word(decoder_->decoder, word.toUtf8().constData(), phones.toUtf8().constData(), FALSE) >= 0)
            decoder_->dictionary.insert(word);
        else
            decoder_->unpronounceable.insert(word);  // not asked again
    }
}

// The order matters: new words must be in the dictionary before the grammar is built from it, and
// the graph is made from that grammar's phrases. Runs between utterances only, as the decoder's
// search is exchanged.
void PocketSphinxRecognizer::applyCommands(const QStringList& commands)
{
    addPronunciationsForMissingWords(commands);
    SpeechGrammar grammar(commands, decoder_->dictionary);
    for (const QString& left : grammar.unpronounceable())
        qCDebug(lcSpeech).noquote() << "Left out of the spoken commands, a word cannot be pronounced:" << left;
    // Uses the language weight the decoder itself is configured with.
    fsg_model_t* graph = SpeechWordGraph::commandWordGraph(
        decoder_->decoder, SearchName, cmd_ln_float32_r(decoder_->config, "-lw"), grammar.phrases());
    // The decoder keeps its own reference to the graph.
    decoder_->hasSearch = graph && ps_set_fsg(decoder_->decoder, SearchName, graph) == 0
        && ps_set_search(decoder_->decoder, SearchName) == 0;
    // Gives up our own reference, whether or not the decoder took the graph.
    if (graph)
        fsg_model_free(graph);
    if (graph && !decoder_->hasSearch)
        qCWarning(lcSpeech).noquote() << "The grammar of" << grammar.phraseCount() << "spoken commands was refused";
    decoder_->grammar = std::move(grammar);
}

// Each turn waits for work, takes over a new or closed input, applies a new list if there is one,
// and otherwise decodes one block. Shared fields are read with the mutex held, which is released
// before anything slow.
void PocketSphinxRecognizer::run()
{
    std::unique_ptr<SpeechAudioInput> input;
    std::vector<qint16> block(BlockSamples);
    bool inUtterance = false;
    bool heardSpeech = false;
    // Finishes an utterance and reports it. The utterance is ended before the hypothesis is asked
    // for, so that the result is the final one; pure silence is not asked about.
    const auto endUtterance = [&] {
        if (!inUtterance)
            return;
        ps_end_utt(decoder_->decoder);
        inUtterance = false;
        if (heardSpeech) {
            const char* hypothesis = ps_get_hyp(decoder_->decoder, nullptr);
            if (hypothesis && *hypothesis)
                reportRecognized(QString::fromUtf8(hypothesis));
        }
        heardSpeech = false;
    };
    for (;;) {
        std::unique_lock lock(mutex_);
        // Can be computed before the wait because only this thread changes the decoder.
        const bool canDecode = decoder_ && decoder_->hasSearch;
        // During listening the fourth condition already holds, so the worker goes from block to
        // block without sleeping.
        wake_.wait(lock, [&] {
            return stopping_ || commandsGeneration_ != appliedGeneration_ || pendingInput_
                || (listening_ && input && canDecode) || (!listening_ && input);
        });
        if (stopping_)
            break;
        // Ends an utterance without reporting it, unlike endUtterance.
        const auto dropUtterance = [&] {
            if (inUtterance)
                ps_end_utt(decoder_->decoder);
            inUtterance = heardSpeech = false;
        };
        if (pendingInput_) {
            // Sound from the old input must not run on into an utterance of the new one.
            dropUtterance();
            input = std::move(pendingInput_);
        }
        if (!listening_ && input) {
            dropUtterance();
            input.reset();
        }
        // A new command list, between utterances: the newest one only.
        // Silence heard so far is no utterance to finish: it is dropped,
        // or a quiet room would hold the new list back until someone spoke.
        if (commandsGeneration_ != appliedGeneration_ && inUtterance && !heardSpeech)
            dropUtterance();
        // While someone is speaking the old list stays in use, and the new one waits for the
        // pause.
        if (commandsGeneration_ != appliedGeneration_ && !inUtterance) {
            const QStringList commands = commands_;
            // Copied together with the list it numbers. If list 5 arrives while 4 is being
            // applied, 4 is recorded below, commandsInUse is not announced, and the next turn
            // applies 5.
            const quint64 generation = commandsGeneration_;
            lock.unlock();
            Error error;
            if (!ensureDecoder(&error)) {
                qCWarning(lcSpeech).noquote() << error.localizedDescription() << error.localizedFailureReason();
                lock.lock();
                // Releases callers of waitForCommandsInUse, whose list will not come into use.
                modelFailed_ = true;
                listening_ = false;
                wake_.notify_all();
                QMetaObject::invokeMethod(
                    this, [this, error] { emit didFail(error); }, Qt::QueuedConnection);
                continue;
            }
            applyCommands(commands);
            lock.lock();
            appliedGeneration_ = generation;
            wake_.notify_all();
            if (generation == commandsGeneration_)
                QMetaObject::invokeMethod(
                    this, [this] { emit commandsInUse(); }, Qt::QueuedConnection);
            continue;
        }
        // Without commands there is nothing to hear: wait for a list.
        if (!listening_ || !input || !decoder_ || !decoder_->hasSearch)
            continue;
        // A read may block for a whole block of sound, during which the setters must still get the
        // mutex.
        lock.unlock();
        const int read = input->read(block.data(), BlockSamples);
        if (read < 0) {
            // Speech heard before the failure is still reported, and its signal is queued ahead of
            // didFail.
            endUtterance();
            input.reset();
            {
                std::lock_guard relock(mutex_);
                listening_ = false;
            }
            const Error error = recognizerError(AudioInputError, tr("Listening stopped: the microphone went away."));
            QMetaObject::invokeMethod(
                this, [this, error] { emit didFail(error); }, Qt::QueuedConnection);
            continue;
        }
        // Zero samples mean the input has ended, which is no error: the last utterance is finished
        // and then didFinishInput follows.
        if (read == 0) {
            endUtterance();
            input.reset();
            {
                std::lock_guard relock(mutex_);
                listening_ = false;
            }
            QMetaObject::invokeMethod(
                this, [this] { emit didFinishInput(); }, Qt::QueuedConnection);
            continue;
        }
        // An utterance begins with the first block, spoken or silent, which is why heardSpeech is
        // tracked separately.
        if (!inUtterance) {
            ps_start_utt(decoder_->decoder);
            inUtterance = true;
        }
        // The two flags ask for a search right away and say that this block is not the whole
        // utterance.
        ps_process_raw(decoder_->decoder, block.data(), size_t(read), FALSE, FALSE);
        const bool inSpeech = ps_get_in_speech(decoder_->decoder) != 0;
        if (inSpeech)
            heardSpeech = true;
        else if (heardSpeech)
            endUtterance();  // a pause after speech ends the utterance
    }
    // Closes an open utterance before the decoder is freed; nothing is reported while the
    // recognizer is being destroyed.
    if (inUtterance)
        ps_end_utt(decoder_->decoder);
}

// Runs on the worker, where the grammar may be read without a lock. A hypothesis that fits no
// command is logged and dropped.
void PocketSphinxRecognizer::reportRecognized(const QString& hypothesis)
{
    const QString command = decoder_->grammar.commandForHypothesis(hypothesis);
    qCDebug(lcSpeech).noquote() << "Heard" << hypothesis << "->" << command;
    if (command.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this, [this, command] { emit didRecognizeCommand(command); }, Qt::QueuedConnection);
}
