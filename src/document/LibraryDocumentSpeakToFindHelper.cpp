/*
 * Keeps a speech recognizer supplied with the titles and creators of the library's items and turns
 * a recognized phrase back into a selection. Library changes restart a timer, whose timeout runs
 * setupSpeechRecognition(); that makes or drops the recognizer and goes on to updateCommands().
 * The list is then built at once from the window's objects, or on a worker thread whose answer
 * returns as a queued call to readingFinished(). Apart from each read's atomic cancel flag, the
 * members are touched only on the helper's own thread, so they need no lock. The worker captures
 * this object, so it must be joined before the helper or the store goes away.
 */
#include "LibraryDocumentSpeakToFindHelper.h"

#include "DocumentLogging.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMedia.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "PocketSphinxRecognizer.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "UserDefaults.h"

#include <algorithm>
#include <exception>

namespace {

// These two attributes supply the commands and also decide which updates cause a rebuild. A
// further source of commands has to be added to the change handler as well.
const QString TitleKey = QStringLiteral("title");
const QString CreatorsKey = QStringLiteral("creatorsCompositeString");

const QString& titleStopCharacters()
{
    static const QString characters = QStringLiteral(":/-[({.!?+");
    return characters;
}

// Index of the earliest stop character, or -1 without one. "2001: A Space Odyssey (1968)" gives 4,
// for the colon; the bracket further on is not reached.
qsizetype firstStopCharacter(const QString& title)
{
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (titleStopCharacters().contains(title.at(i)))
            return i;
    }
    return -1;
}

QStringList creatorLines(const QUMedia* medium)
{
    return medium->valueForKey(CreatorsKey).toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool isMedium(const ManagedObject* object)
{
    return object && object->entity()->isKindOfEntity(QUMediumEntityName);
}

}  // namespace

void LibraryDocumentSpeakToFindHelper::registerDefaults()
{
    UserDefaults::standard().registerDefaults({{QUSpeechRecognitionOffPreferenceName, true}});
}

QStringList LibraryDocumentSpeakToFindHelper::commandsForMedia(const QList<QUMedia*>& media)
{
    QStringList commands;
    for (const QUMedia* medium : media) {
        const QString title = medium->valueForKey(TitleKey).toString();
        if (!title.isEmpty()) {
            commands.append(title);
            // "Up! Again" stops at 2 and also offers "Up"; "X-Men" stops at 1 and offers only the
            // full title. The -1 of a title without a stop fails the same test.
            if (const qsizetype stop = firstStopCharacter(title); stop >= 2)
                commands.append(title.left(stop));
        }
        commands += creatorLines(medium);
    }
    return commands;
}

QList<QUMedia*> LibraryDocumentSpeakToFindHelper::mediaMatchingCommand(const QList<QUMedia*>& media,
                                                                       const QString& command)
{
    QList<QUMedia*> matches;
    for (QUMedia* medium : media) {
        const QString title = medium->valueForKey(TitleKey).toString();
        if (!title.isEmpty() && title == command) {
            // The title and its beginning share one if/else chain, so together they add the item
            // at most once; the creator lines below are tested independently.
            matches.append(medium);
        } else if (const qsizetype stop = firstStopCharacter(title); stop >= 0 && title.left(stop) == command) {
            matches.append(medium);
        }
        for (const QString& line : creatorLines(medium)) {
            if (line == command)
                matches.append(medium);
        }
    }
    return matches;
}

// An empty list is a successful read of a library without items, while nullopt means cancelled or
// failed; readingFinished() tells those two apart by the flag. Cancelling takes effect only
// between the steps, so a fetch in progress runs to its end. Exceptions are all caught here
// because one leaving a thread's function would terminate the program.
std::optional<QStringList> LibraryDocumentSpeakToFindHelper::commandsInStore(PersistentStoreCoordinator* coordinator,
                                                                             const ManagedObjectID& library,
                                                                             const std::atomic_bool& cancelled)
{
    try {
        // A context of this read's own: it sees the store as it is now,
        // and its objects go with it.
        if (cancelled)
            return std::nullopt;
        ManagedObjectContext context(coordinator, ManagedObjectContext::Connection::OwnReadConnection);
        Error error;
        const ManagedObject* root = context.existingObjectWithID(library, &error);
        if (!root) {
            qCWarning(lcDocument).noquote() << "The spoken commands could not be read:" << error.plainDescription();
            return std::nullopt;
        }
        const QList<QUMedia*> media = LibraryDocumentMedia::mediaOfLibrary(&context, root);
        if (cancelled)
            return std::nullopt;
        // Plain strings are all that leaves this function, so nothing refers to the context's
        // objects once it is destroyed.
        QStringList commands = commandsForMedia(media);
        if (cancelled)
            return std::nullopt;
        return commands;
    } catch (const std::exception& exception) {
        qCWarning(lcDocument) << "Reading the spoken commands failed:" << exception.what();
    } catch (...) {
        qCWarning(lcDocument) << "Reading the spoken commands failed";
    }
    return std::nullopt;
}

LibraryDocumentSpeakToFindHelper::LibraryDocumentSpeakToFindHelper(RecognizerFactory factory, QObject* parent)
    : LibraryDocumentHelper(parent), factory_(std::move(factory))
{
    registerDefaults();
    if (!factory_)
        factory_ = [] { return std::make_unique<PocketSphinxRecognizer>(); };
    updateTimer_.setSingleShot(true);
    updateTimer_.setInterval(UpdateDelayMilliseconds);
    connect(&updateTimer_, &QTimer::timeout, this, &LibraryDocumentSpeakToFindHelper::setupSpeechRecognition);
    // A change of the preference acts at once, without the delay that library changes get.
    preferenceConnection_ =
        connect(&UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString& key) {
            if (key == QUSpeechRecognitionOffPreferenceName)
                setupSpeechRecognition();
        });
}

// Joining comes before the members are destroyed: the worker uses this object, and destroying a
// std::thread that is still joinable terminates the program.
LibraryDocumentSpeakToFindHelper::~LibraryDocumentSpeakToFindHelper()
{
    disconnect(preferenceConnection_);
    stopReading();
    recognizer_.reset();
}

void LibraryDocumentSpeakToFindHelper::setLibraryDocument(LibraryDocument* document)
{
    LibraryDocumentHelper::setLibraryDocument(document);
    if (document)
        scheduleUpdateOfSpeechRecognition();
}

void LibraryDocumentSpeakToFindHelper::invalidate()
{
    updateTimer_.stop();
    // The read uses the document's store, which closes after this.
    stopReading();
    recognizer_.reset();
    LibraryDocumentHelper::invalidate();
}

void LibraryDocumentSpeakToFindHelper::scheduleUpdateOfSpeechRecognition()
{
    // Restarting the timer coalesces a burst of changes into one rebuild.
    updateTimer_.start();
}

void LibraryDocumentSpeakToFindHelper::libraryManagedObjectContextObjectsDidChange(const ObjectChanges& changes)
{
    // With the preference on but no recognizer, as after a failed start, the handler carries on,
    // so a later relevant change tries to start it again.
    if (!recognizer_ && UserDefaults::standard().boolForKey(QUSpeechRecognitionOffPreferenceName))
        return;
    const auto anyMedium = [](const QList<ManagedObject*>& objects) {
        return std::any_of(objects.cbegin(), objects.cend(), isMedium);
    };
    // Inserted and deleted items always count, updated ones only when a title or creator changed;
    // editing another attribute leaves the timer alone.
    const bool relevant = anyMedium(changes.inserted) || anyMedium(changes.deleted)
        || std::any_of(changes.updated.cbegin(), changes.updated.cend(), [](const ManagedObject* object) {
                              if (!isMedium(object))
                                  return false;
                              const QVariantMap changed = object->changedValues();
                              return changed.contains(TitleKey) || changed.contains(CreatorsKey);
                          });
    if (relevant)
        scheduleUpdateOfSpeechRecognition();
}

void LibraryDocumentSpeakToFindHelper::setupSpeechRecognition()
{
    // A direct call does the work of a pending timeout too, so the rebuild does not run twice.
    updateTimer_.stop();
    if (!libraryDocument()) {
        stopReading();
        recognizer_.reset();
        return;
    }
    if (UserDefaults::standard().boolForKey(QUSpeechRecognitionOffPreferenceName)) {
        // The read ends on its own; the window does not wait for it.
        cancelReading();
        recognizer_.reset();
        return;
    }
    // An existing recognizer is kept and only gets new commands; the connections and the start
    // happen once for each recognizer made.
    if (!recognizer_) {
        recognizer_ = factory_();
        if (!recognizer_)
            return;
        connect(recognizer_.get(), &SpeechRecognizer::didRecognizeCommand, this,
                &LibraryDocumentSpeakToFindHelper::speechRecognizerDidRecognizeCommand);
        connect(recognizer_.get(), &SpeechRecognizer::didFail, this, [this](const Error& error) {
            // This handler and the failed start below share the flag, so an error that arrives
            // both ways is presented once. Nothing resets it during the helper's life.
            if (!failureReported_ && libraryDocument()) {
                failureReported_ = true;
                libraryDocument()->presentError(error);
            }
        });
        Error error;
        if (!recognizer_->startListening(&error)) {
            qCWarning(lcDocument).noquote() << "Speak to find could not start:" << error.localizedDescription();
            recognizer_.reset();
            // Said once, not at every change of the library.
            if (!failureReported_ && libraryDocument()) {
                failureReported_ = true;
                libraryDocument()->presentError(error);
            }
            return;
        }
    }
    updateCommands();
}

// Requires a document and a recognizer, both of which the callers check first.
void LibraryDocumentSpeakToFindHelper::updateCommands()
{
    LibraryDocument* document = libraryDocument();
    QULibraryManagedObjectContext* context = document->libraryManagedObjectContext();
    PersistentStoreCoordinator* coordinator = context ? context->persistentStoreCoordinator() : nullptr;
    const PersistentStore* store = coordinator ? coordinator->persistentStore() : nullptr;
    const ManagedObject* library = document->library();
    // Another connection sees only what is saved and committed, and only
    // of a store on disk; otherwise the window's own objects are read here.
    const bool storeIsCurrent = store && store->type() == PersistentStore::Type::Sqlite && library
        && !context->hasChanges() && !context->isInLongUnitOfWork();
    if (!storeIsCurrent) {
        // A read under way would give an older list after this one.
        cancelReading();
        recognizer_->setCommands(commandsForMedia(document->media()));
        emit commandsGiven();
        return;
    }
    if (reading_) {
        // A newer list supersedes the one being read: that read stops at
        // its next check and this one starts when it has (one read at a
        // time, so that closing waits for all of them).
        if (readingCancelled_)
            *readingCancelled_ = true;
        readAgain_ = true;
        return;
    }
    readAgain_ = false;
    // Each read gets a flag of its own, which also serves as its identity: readingFinished()
    // compares the pointers to recognize an answer that is out of date.
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    readingCancelled_ = cancelled;
    if (reader_.joinable())
        reader_.join();  // it has handed its list over already
    reading_ = true;
    // The identifier is copied here, on the helper's thread, so the worker never touches the
    // window's library object.
    reader_ = std::thread([this, coordinator, id = library->objectID(), cancelled] {
        std::optional<QStringList> commands = commandsInStore(coordinator, id, *cancelled);
        // This object outlives the thread: stopReading() joins it first.
        QMetaObject::invokeMethod(
            this, [this, cancelled, commands = std::move(commands)] { readingFinished(cancelled, commands); },
            Qt::QueuedConnection);
    });
}

void LibraryDocumentSpeakToFindHelper::readingFinished(const std::shared_ptr<std::atomic_bool>& read,
                                                       const std::optional<QStringList>& commands)
{
    // The list of a read stopped before the one under way now.
    if (read != readingCancelled_)
        return;
    // Cleared before updateCommands() can run below; otherwise that call would see a read under
    // way and merely ask for another one.
    reading_ = false;
    if (!recognizer_ || !libraryDocument())
        return;
    // Tested before the cancel flag, because a superseded read has both set: returning on the flag
    // first would lose the newer rebuild.
    if (readAgain_) {
        updateCommands();
        return;
    }
    // Cancelled with no successor: the window's own list has been given meanwhile, and this older
    // one must not replace it.
    if (*read)
        return;
    // The store could not be read: the window's own objects still can.
    recognizer_->setCommands(commands ? *commands : commandsForMedia(libraryDocument()->media()));
    emit commandsGiven();
}

// Leaves reading_ set until the worker's answer arrives. A rebuild asked for in between is
// therefore queued through readAgain_ instead of blocking in join().
void LibraryDocumentSpeakToFindHelper::cancelReading()
{
    readAgain_ = false;
    if (readingCancelled_)
        *readingCancelled_ = true;
}

// Blocks until the worker reaches its next check. reading_ is cleared here because
// readingFinished() returns early for a dropped read and would leave it set, holding up every
// later one.
void LibraryDocumentSpeakToFindHelper::stopReading()
{
    cancelReading();
    if (reader_.joinable())
        reader_.join();
    // Its list, if still on its way, is dropped.
    readingCancelled_.reset();
    reading_ = false;
}

void LibraryDocumentSpeakToFindHelper::speechRecognizerDidRecognizeCommand(const QString& command)
{
    LibraryDocument* document = libraryDocument();
    if (!document)
        return;
    // Matches against the items as they are now, which may have changed since the commands were
    // given. With no match the selection stays as it was, yet the details panel action is still
    // performed.
    const QList<QUMedia*> matches = mediaMatchingCommand(document->media(), command);
    if (!matches.isEmpty())
        document->selectMedia(matches, true);
    document->performAction(QStringLiteral("showDetailsPanel:"));
}
