#pragma once

#include "SpeechAudioInput.h"
#include "SpeechRecognizer.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Speech recognition with PocketSphinx over a word graph of the commands.
// Its own thread loads the model, builds each new grammar and decodes what
// the input hears, one utterance after another (an utterance ends at a
// pause, or at the end of a recording); nothing of it runs on the caller's
// thread. A new command list takes effect between utterances. Words the
// model's dictionary lacks are pronounced as espeak-ng reads them.
class PocketSphinxRecognizer : public SpeechRecognizer {
    Q_OBJECT

public:
    struct Model {
        QString acousticModelFolder;
        QString dictionaryPath;
    };
    // The US English model of the pocketsphinx-en-us package.
    static Model defaultModel();

    using InputFactory = std::function<std::unique_ptr<SpeechAudioInput>()>;
    // Hears from `input` (the microphone when empty).
    explicit PocketSphinxRecognizer(Model model = defaultModel(), InputFactory input = {}, QObject* parent = nullptr);
    ~PocketSphinxRecognizer() override;

    void setCommands(const QStringList& commands) override;
    QStringList commands() const override;
    bool startListening(Error* error) override;
    void stopListening() override;
    bool isListening() const override;

    // Blocks until the grammar of the newest list is in use (for tools and
    // benchmarks; never on the GUI thread). False when the model failed.
    bool waitForCommandsInUse();

private:
    void run();
    bool ensureDecoder(Error* error);
    void applyCommands(const QStringList& commands);
    // Gives the decoder pronunciations for the commands' words its
    // dictionary lacks, as far as they can be made.
    void addPronunciationsForMissingWords(const QStringList& commands);
    void listen(std::unique_ptr<SpeechAudioInput> input);
    void reportRecognized(const QString& hypothesis);

    Model model_;
    InputFactory inputFactory_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    QStringList commands_;
    quint64 commandsGeneration_ = 0;
    quint64 appliedGeneration_ = 0;
    std::unique_ptr<SpeechAudioInput> pendingInput_;
    bool listening_ = false;
    bool stopping_ = false;
    bool modelFailed_ = false;

    // Worker thread only.
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
    std::thread thread_;
};
