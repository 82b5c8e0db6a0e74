// Speak to find: the commands made of the library, what a heard command
// selects, and the recognizer following the preference and the library.

#include "LibraryDocumentSpeakToFindHelper.h"
#include "LibraryDocumentTestSupport.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUShelf.h"
#include "SpeechRecognizer.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using namespace documenttest;

namespace {

// Records the commands it is given and can be told it heard one.
class FakeRecognizer : public SpeechRecognizer {
public:
    explicit FakeRecognizer(bool canStart, int* alive) : canStart_(canStart), alive_(alive) { ++*alive_; }
    ~FakeRecognizer() override { --*alive_; }
    void setCommands(const QStringList& commands) override { commands_ = commands; }
    QStringList commands() const override { return commands_; }
    bool startListening(Error* error) override
    {
        if (!canStart_ && error)
            *error = Error::make(ErrorDomain, AudioInputError, QStringLiteral("No microphone."));
        listening_ = canStart_;
        return canStart_;
    }
    void stopListening() override { listening_ = false; }
    bool isListening() const override { return listening_; }
    void hear(const QString& command) { emit didRecognizeCommand(command); }

private:
    bool canStart_;
    int* alive_;
    QStringList commands_;
    bool listening_ = false;
};

class SpeakToFind : public DocumentFixture {
protected:
    void SetUp() override
    {
        UserDefaults::resetStandard();
        openDocument();
        views = new RecordingViews;
        document->addHelper(views);
        helper = new LibraryDocumentSpeakToFindHelper([this]() -> std::unique_ptr<SpeechRecognizer> {
            return std::make_unique<FakeRecognizer>(recognizerStarts, &alive);
        });
        document->addHelper(helper);
    }
    void TearDown() override
    {
        DocumentFixture::TearDown();
        UserDefaults::resetStandard();
    }
    QUMedia* item(const QString& title, const QString& creators = {})
    {
        auto* made =
            dynamic_cast<QUMedia*>(document->libraryManagedObjectContext()->insertNewObject(QUMediumEntityName));
        made->setValueForKey(title, QStringLiteral("title"));
        if (!creators.isEmpty())
            made->setValueForKey(creators, QStringLiteral("creatorsCompositeString"));
        made->setToOne(document->library(), QUShelfRootShelfRelationshipKey);
        document->libraryManagedObjectContext()->processPendingChangesAndSave();
        return made;
    }
    FakeRecognizer* recognizer() const { return static_cast<FakeRecognizer*>(helper->speechRecognizer()); }
    static void turnOn(bool on) { UserDefaults::standard().setBool(QUSpeechRecognitionOffPreferenceName, !on); }

    RecordingViews* views = nullptr;
    LibraryDocumentSpeakToFindHelper* helper = nullptr;
    bool recognizerStarts = true;
    int alive = 0;
};

}  // namespace

TEST_F(SpeakToFind, CommandsAreTitlesTheirStartsAndCreators)
{
    QUMedia* dune = item(QStringLiteral("Dune: Messiah"), QStringLiteral("Frank Herbert\n\nBrian Herbert"));
    QUMedia* short1 = item(QStringLiteral("A: B"));
    QUMedia* untitled = item(QString(), QStringLiteral("Anon"));
    QUMedia* same = item(QStringLiteral("Dune"), QStringLiteral("Frank Herbert"));
    const QList<QUMedia*> media = {dune, short1, untitled, same};
    // A stop character at index 1 gives no shorter command; duplicates stay.
    EXPECT_EQ(LibraryDocumentSpeakToFindHelper::commandsForMedia(media),
              QStringList({"Dune: Messiah", "Dune", "Frank Herbert", "Brian Herbert", "A: B", "Anon", "Dune",
                           "Frank Herbert"}));
    struct Case {
        QString command;
        QList<QUMedia*> matches;
    };
    for (const Case& c : {
             Case{QStringLiteral("Dune"), {dune, same}},
             Case{QStringLiteral("Frank Herbert"), {dune, same}},
             Case{QStringLiteral("A"), {short1}},
             Case{QStringLiteral("dune"), {}},  // exact comparison
             Case{QStringLiteral("Nobody"), {}},
         }) {
        EXPECT_EQ(LibraryDocumentSpeakToFindHelper::mediaMatchingCommand(media, c.command), c.matches)
            << c.command.toStdString();
    }
}

TEST_F(SpeakToFind, FollowsThePreferenceAndSelectsWhatItHears)
{
    item(QStringLiteral("River Stone"), QStringLiteral("Ann Author"));
    // Off by default: no recognizer, not even after the delay.
    helper->setupSpeechRecognition();
    EXPECT_EQ(helper->speechRecognizer(), nullptr);

    turnOn(true);
    ASSERT_NE(recognizer(), nullptr);
    EXPECT_TRUE(recognizer()->isListening());
    QTRY_COMPARE(recognizer()->commands(), QStringList({"River Stone", "Ann Author"}));

    // A new title waits for the coalescing delay.
    QUMedia* other = item(QStringLiteral("The City Clock"));
    EXPECT_TRUE(helper->updateIsScheduled());
    EXPECT_EQ(recognizer()->commands().size(), 2);
    helper->setupSpeechRecognition();
    QTRY_COMPARE(recognizer()->commands(), QStringList({"River Stone", "Ann Author", "The City Clock"}));

    recognizer()->hear(QStringLiteral("The City Clock"));
    ASSERT_EQ(views->selections.size(), 1);
    EXPECT_EQ(views->selections.first().media, QList<QUMedia*>{other});
    EXPECT_TRUE(views->selections.first().readTitle);
    // Nothing matches: nothing is selected.
    recognizer()->hear(QStringLiteral("Nobody"));
    EXPECT_EQ(views->selections.size(), 1);

    turnOn(false);
    EXPECT_EQ(helper->speechRecognizer(), nullptr);
    EXPECT_EQ(alive, 0) << "the recognizer is released";
}

TEST_F(SpeakToFind, ARecognizerThatCannotStartIsReportedOnce)
{
    recognizerStarts = false;
    const qsizetype before = ui.alerts.size();
    turnOn(true);
    EXPECT_EQ(helper->speechRecognizer(), nullptr);
    EXPECT_EQ(ui.alerts.size(), before + 1);
    item(QStringLiteral("Another"));
    helper->setupSpeechRecognition();
    EXPECT_EQ(ui.alerts.size(), before + 1);
    EXPECT_EQ(alive, 0);
}

// The titles are read from the store on a worker when it holds what the
// window shows; a rebuild asked for meanwhile gives the newer list, never
// the older one after it; unsaved titles are read from the window's own
// objects; closing the document waits for a read under way.
TEST_F(SpeakToFind, TheCommandsFollowTheLibraryAsSavedOrNot)
{
    item(QStringLiteral("River Stone"), QStringLiteral("Ann Author"));
    QList<QStringList> given;
    QObject::connect(helper, &LibraryDocumentSpeakToFindHelper::commandsGiven, helper,
                     [&] { given.append(recognizer()->commands()); });
    turnOn(true);
    ASSERT_NE(recognizer(), nullptr);
    // Renamed and saved while the first list may still be read.
    QUMedia* renamed = document->media().first();
    renamed->setValueForKey(QStringLiteral("River Stones"), QStringLiteral("title"));
    document->libraryManagedObjectContext()->processPendingChangesAndSave();
    helper->setupSpeechRecognition();
    const QStringList newest = {"River Stones", "Ann Author"};
    QTRY_COMPARE(recognizer()->commands(), newest);
    QTRY_VERIFY(!given.isEmpty() && given.last() == newest);
    QCoreApplication::processEvents();
    EXPECT_EQ(given.last(), newest) << "an older list never follows the newer one";

    // Not saved yet: the window's objects have it.
    renamed->setValueForKey(QStringLiteral("River Song"), QStringLiteral("title"));
    helper->setupSpeechRecognition();
    EXPECT_EQ(recognizer()->commands(), QStringList({"River Song", "Ann Author"}));
    document->libraryManagedObjectContext()->processPendingChangesAndSave();

    // Turned off while a read may be under way, renamed, and on again:
    // the new recognizer gets the list as saved now, never the stopped
    // read's after it.
    helper->setupSpeechRecognition();
    turnOn(false);
    EXPECT_EQ(recognizer(), nullptr);
    renamed->setValueForKey(QStringLiteral("River Run"), QStringLiteral("title"));
    document->libraryManagedObjectContext()->processPendingChangesAndSave();
    given.clear();
    turnOn(true);
    ASSERT_NE(recognizer(), nullptr);
    const QStringList afterwards = {"River Run", "Ann Author"};
    QTRY_VERIFY(!given.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(given, QList<QStringList>({afterwards}));

    // Closing while a read may be under way.
    for (int i = 0; i < 20; ++i)
        item(QStringLiteral("Book %1").arg(i));
    helper->setupSpeechRecognition();
    document->close();
    // The helper went with the document, its recognizer and its read with it.
    EXPECT_EQ(alive, 0);
    QCoreApplication::processEvents();
}
