#pragma once

#include "LibraryDocumentHelper.h"
#include "ManagedObjectID.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class PersistentStoreCoordinator;
class QUMedia;
class SpeechRecognizer;

inline const QString QUSpeechRecognitionOffPreferenceName = QStringLiteral("QUSpeechRecognitionOffPreference");

// Speak to find: while the user has it on, saying an item's title, the
// start of its title (before a stop character such as ":" or "("), or one
// of its creators selects the items it names and opens the details panel.
// The recognizer's command list follows the library 6 seconds after the
// last change of a title or creator. The titles and creators are read
// off the GUI thread, from the store, whenever it holds what the window
// shows (all saved); the recognizer builds the grammar off it too. A
// recognizer that cannot start is reported once.
class LibraryDocumentSpeakToFindHelper : public LibraryDocumentHelper {
    Q_OBJECT

public:
    static constexpr int UpdateDelayMilliseconds = 6000;
    using RecognizerFactory = std::function<std::unique_ptr<SpeechRecognizer>()>;

    // Registers the preference (off unless the user turns it on).
    static void registerDefaults();
    // The commands for these items, in order: each title; its start before
    // the first stop character when that stands at index 2 or later; each
    // non-empty line of its creators. Duplicates stay.
    static QStringList commandsForMedia(const QList<QUMedia*>& media);
    // The items `command` names (an item twice when both its title and a
    // creator do). Comparisons are exact.
    static QList<QUMedia*> mediaMatchingCommand(const QList<QUMedia*>& media, const QString& command);
    // Any thread: the commands of the user's items as the store holds them,
    // read through a context of its own (`library` the library root's
    // identifier). Nothing when `cancelled` is seen or the store fails.
    static std::optional<QStringList> commandsInStore(PersistentStoreCoordinator* coordinator,
                                                      const ManagedObjectID& library,
                                                      const std::atomic_bool& cancelled);

    // `factory` makes the recognizer (PocketSphinx on the microphone when empty).
    explicit LibraryDocumentSpeakToFindHelper(RecognizerFactory factory = {}, QObject* parent = nullptr);
    ~LibraryDocumentSpeakToFindHelper() override;

    void setLibraryDocument(LibraryDocument* document) override;
    void invalidate() override;
    void libraryManagedObjectContextObjectsDidChange(const ObjectChanges& changes) override;

    SpeechRecognizer* speechRecognizer() const { return recognizer_.get(); }
    bool updateIsScheduled() const { return updateTimer_.isActive(); }

    // Starts, updates or stops recognition as the preference says.
    void setupSpeechRecognition();
    // What a recognized command does.
    void speechRecognizerDidRecognizeCommand(const QString& command);

signals:
    // The recognizer was given the commands of a rebuild.
    void commandsGiven();

private:
    void scheduleUpdateOfSpeechRecognition();
    // Gives the recognizer the library's commands: read on a worker when
    // the store holds what the window shows, else here.
    void updateCommands();
    void readingFinished(const std::shared_ptr<std::atomic_bool>& read, const std::optional<QStringList>& commands);
    // A read under way gives nothing; stopping also waits for its end.
    void cancelReading();
    void stopReading();

    RecognizerFactory factory_;
    std::unique_ptr<SpeechRecognizer> recognizer_;
    QTimer updateTimer_;
    QMetaObject::Connection preferenceConnection_;
    bool failureReported_ = false;
    // One read at a time, so that closing waits for all of them.
    std::thread reader_;
    bool reading_ = false;
    std::shared_ptr<std::atomic_bool> readingCancelled_;
    // A rebuild asked for while the last one was still reading.
    bool readAgain_ = false;
};
