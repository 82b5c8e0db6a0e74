#include "LibraryDocumentSpeakToFindHelper.h"

#include "DocumentLogging.h"
#include "LibraryDocument.h"
#include "ManagedObject.h"
#include "PocketSphinxRecognizer.h"
#include "QUMedia.h"
#include "UserDefaults.h"

#include <algorithm>

namespace {

const QString TitleKey = QStringLiteral("title");
const QString CreatorsKey = QStringLiteral("creatorsCompositeString");

const QString& titleStopCharacters()
{
    static const QString characters = QStringLiteral(":/-[({.!?+");
    return characters;
}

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

LibraryDocumentSpeakToFindHelper::LibraryDocumentSpeakToFindHelper(RecognizerFactory factory, QObject* parent)
    : LibraryDocumentHelper(parent), factory_(std::move(factory))
{
    registerDefaults();
    if (!factory_)
        factory_ = [] { return std::make_unique<PocketSphinxRecognizer>(); };
    updateTimer_.setSingleShot(true);
    updateTimer_.setInterval(UpdateDelayMilliseconds);
    connect(&updateTimer_, &QTimer::timeout, this, &LibraryDocumentSpeakToFindHelper::setupSpeechRecognition);
    preferenceConnection_ =
        connect(&UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString& key) {
            if (key == QUSpeechRecognitionOffPreferenceName)
                setupSpeechRecognition();
        });
}

LibraryDocumentSpeakToFindHelper::~LibraryDocumentSpeakToFindHelper()
{
    disconnect(preferenceConnection_);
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
    if (!recognizer_ && UserDefaults::standard().boolForKey(QUSpeechRecognitionOffPreferenceName))
        return;
    const auto anyMedium = [](const QList<ManagedObject*>& objects) {
        return std::any_of(objects.cbegin(), objects.cend(), isMedium);
    };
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
    updateTimer_.stop();
    if (UserDefaults::standard().boolForKey(QUSpeechRecognitionOffPreferenceName) || !libraryDocument()) {
        recognizer_.reset();
        return;
    }
    if (!recognizer_) {
        recognizer_ = factory_();
        if (!recognizer_)
            return;
        connect(recognizer_.get(), &SpeechRecognizer::didRecognizeCommand, this,
                &LibraryDocumentSpeakToFindHelper::speechRecognizerDidRecognizeCommand);
        connect(recognizer_.get(), &SpeechRecognizer::didFail, this, [this](const Error& error) {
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
    recognizer_->setCommands(commandsForMedia(libraryDocument()->media()));
}

void LibraryDocumentSpeakToFindHelper::speechRecognizerDidRecognizeCommand(const QString& command)
{
    LibraryDocument* document = libraryDocument();
    if (!document)
        return;
    const QList<QUMedia*> matches = mediaMatchingCommand(document->media(), command);
    if (!matches.isEmpty())
        document->selectMedia(matches, true);
    document->performAction(QStringLiteral("showDetailsPanel:"));
}
