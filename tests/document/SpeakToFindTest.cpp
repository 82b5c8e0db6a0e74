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
    EXPECT_EQ(recognizer()->commands(), QStringList({"River Stone", "Ann Author"}));

    // A new title waits for the coalescing delay.
    QUMedia* other = item(QStringLiteral("The City Clock"));
    EXPECT_TRUE(helper->updateIsScheduled());
    EXPECT_EQ(recognizer()->commands().size(), 2);
    helper->setupSpeechRecognition();
    EXPECT_EQ(recognizer()->commands(), QStringList({"River Stone", "Ann Author", "The City Clock"}));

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
