/*
 * Writes small libraries in the older XML format to a private folder, imports them and checks what
 * arrives, and whether the library's file says that an import is still due. A test calls write,
 * then run, which starts the importer and waits for its finished signal, and then often open, to
 * look at the saved state. Some tests break the import off, by quitting at a damaged file, by
 * cancelling or by destroying the importer, and expect the library as it was before. The reader's
 * repair and the conversion of single texts are tested without a library.
 */
#include "ImportTestSupport.h"
#include "Library15Reader.h"
#include "LibraryModel.h"
#include "ModelTestSupport.h"
#include "Progress.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QULibraryV1Importer.h"
#include "QULoan.h"
#include "QUShelf.h"
#include "QUYourShelf.h"
#include "RichText.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// Called once to write the cover and again for the expected value, so two calls have to give the
// same bytes.
QByteArray jpeg()
{
    return importtest::pictureBytes("JPEG", Qt::darkRed);
}

// An older version's folder in a private home, and a new library beside
// it that imports it.
class OlderLibraryImport : public importtest::LibraryTest {
protected:
    // Makes the folders but no XML file; a test decides with write whether there is anything to
    // import. The path is set before the base class does its part, because xmlPath is built from
    // it.
    void SetUp() override
    {
        folder = home.filePath(QStringLiteral("old/Quindle Library"));
        QDir().mkpath(folder + QStringLiteral("/Images/Plain Covers"));
        LibraryTest::SetUp();
    }
    // Called again after an import to check what was saved and not what is in memory. The tests
    // look their items up after it and do not carry pointers across.
    void open() { library.open(); }

    QString xmlPath() const { return folder + QStringLiteral("/Library Media Data.xml"); }
    // WriteOnly truncates, so a second call replaces the first text. The file is flushed and
    // closed at the end of the scope, before the importer reads it. A failed ASSERT leaves only
    // this helper, and the calling test goes on.
    void write(const QByteArray& xml)
    {
        QFile file(xmlPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(xml);
    }
    // The importer finds a cover by the item's uuid as the file name. An item without such a file
    // gets no cover object.
    void writeCover(const QString& uuid)
    {
        QFile file(folder + QStringLiteral("/Images/Plain Covers/") + uuid + QStringLiteral(".jpg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(jpeg());
    }
    QList<ManagedObject*> all(const QString& entity)
    {
        return library.context->executeFetchRequest(FetchRequest(entity));
    }
    QUMedia* item(const QString& uuid) { return library.item(uuid); }

    // Runs the import of the folder to its end; the user answers the
    // corruption alert with `answer` (0 Quit, 1 go on).
    QULibraryV1Importer::Result run(int answer = 1, int batchSize = 2)
    {
        // Set before the start, because the alert comes up while the import runs. For a file that
        // raises no alert the answer has no effect.
        library.document.ui->answer = answer;
        QULibraryV1Importer importer(&library.document);
        importer.setXmlFilePath(xmlPath());
        importer.setDesktopPath(home.filePath(QStringLiteral("Desktop")));
        // A small batch makes even a short file take several steps: with 2 in a batch, five items
        // need three.
        importer.setBatchSize(batchSize);
        QSignalSpy finished(&importer, &QULibraryV1Importer::finished);
        Error error;
        EXPECT_TRUE(importer.start(&error)) << error.toString().toStdString();
        // If the signal came before wait began, wait alone would run out its minute and fail; the
        // recorded signal counts as well.
        EXPECT_TRUE(finished.wait(60000) || !finished.isEmpty());
        // The progress has to be finished after a Quit too, since run serves both endings.
        EXPECT_TRUE(importer.progress()->isFinished());
        return finished.isEmpty() ? QULibraryV1Importer::Result()
                                  : finished.first().first().value<QULibraryV1Importer::Result>();
    }

    QString folder;
};

// The bare ampersand in "Books & Films" means this is not well-formed XML until it is repaired.
// The link to "nobody" and the loan of "missing" name no item in the file, and "unknown" is no
// kind of item. Player counts come in three spellings, and dates both day first and in ISO form.
// "created" counts seconds from the start of 2001 in UTC, so 250000000.75 is 250000000750
// milliseconds after it.
const char* const wholeLibrary = R"(<?xml version="1.0" encoding="UTF-8"?>
<library version="2" uuid="0F1E2D3C-0000-4000-8000-000000000001">
  <items>
    <book uuid="B1" title="Emma" author="Jane Austen" asin="0141439580" created="250000000.75" players="2-4"
          rating="0" read="1" published="05-03-2009" pages="474.6" lastLookupTime="12" status="30">
      <recommendations><book title="Persuasion" asin="0141439688"/><book title="Sanditon"/></recommendations>
      <notes>Signed &amp; dated</notes>
      <description>{\rtf1\ansi Catalogue text}</description>
    </book>
    <movie uuid="M1" title="Metropolis" director="Fritz Lang" players="3"/>
    <music uuid="U1" title="Kind of Blue" artist="Miles Davis">
      <description>{\rtf1\ansi My own words}</description>
    </music>
    <game uuid="G1" title="Tetris" platform="Game Boy" players="1 to 2"/>
    <software uuid="S1" title="An editor" developer="Someone"/>
    <unknown uuid="X1" title="Never seen"/>
  </items>
  <shelves>
    <shelf name="Books & Films"><linkto uuid="B1"/><linkto uuid="M1"/><linkto uuid="nobody"/></shelf>
    <shelf name="Empty"/>
  </shelves>
  <borrowers>
    <borrower id="ABCD-1234:ABPerson">
      <loan dueDate="05-03-2009" mediaID="B1" reminder="3">Back by spring</loan>
      <loan dueDate="2009-04-01T00:00:00Z" mediaID="U1" reminder="1"/>
      <loan dueDate="05-03-2009" mediaID="missing"/>
    </borrower>
  </borrowers>
</library>
)";

TEST_F(OlderLibraryImport, bringsInItemsShelvesAndLoansOfARepairedFile)
{
    write(wholeLibrary);
    writeCover(QStringLiteral("B1"));
    // Asked with true for a library just made, and with false once it is opened again. The XML is
    // still in place then, so the second answer has to come from what the library's file recorded.
    EXPECT_TRUE(QULibraryV1Importer::shouldImport(&library.document, true, xmlPath()));
    const QULibraryV1Importer::Result result = run();
    EXPECT_EQ(result.outcome, QULibraryV1Importer::Outcome::Imported);
    // There are six elements under items, but the one called "unknown" is not counted as expected,
    // so 5 of 5 is a complete import and raises no alert. The "comic" in the test of damaged files
    // is counted, and does raise one.
    EXPECT_EQ(result.expectedCount, 5);
    EXPECT_EQ(result.loadedCount, 5);
    EXPECT_TRUE(result.failure.isEmpty()) << result.failure.toStdString();
    EXPECT_TRUE(library.document.ui->alerts.isEmpty());
    open();  // what the file holds
    EXPECT_FALSE(QULibraryV1Importer::shouldImport(&library.document, false, xmlPath()));

    QUMedia* emma = item(QStringLiteral("B1"));
    ASSERT_NE(emma, nullptr);
    EXPECT_EQ(emma->valueForKey(QStringLiteral("type")).toString(), QStringLiteral("Book"));
    EXPECT_EQ(emma->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("Emma"));
    EXPECT_EQ(emma->valueForKey(QStringLiteral("creatorsCompositeString")).toString(), QStringLiteral("Jane Austen"));
    // The file has only an asin for this book; the same text is expected as its isbn too.
    EXPECT_EQ(emma->valueForKey(QStringLiteral("isbn")).toString(), QStringLiteral("0141439580"));
    EXPECT_EQ(emma->valueForKey(QStringLiteral("asin")).toString(), QStringLiteral("0141439580"));
    EXPECT_EQ(emma->valueForKey(QStringLiteral("minimumPlayers")).toInt(), 2);
    EXPECT_EQ(emma->valueForKey(QStringLiteral("maximumPlayers")).toInt(), 4);
    // 474.6 is rounded to the nearest whole number and not cut to 474.
    EXPECT_EQ(emma->valueForKey(QStringLiteral("pages")).toInt(), 475);
    EXPECT_TRUE(emma->valueForKey(QStringLiteral("hasExperienced")).toBool());
    // 05-03-2009 is read day first, as 5 March and not 3 May.
    EXPECT_EQ(emma->valueForKey(QStringLiteral("publishDate")).toDateTime().date(), QDate(2009, 3, 5));
    // Fractions of a second survive: creation dates order items.
    EXPECT_EQ(emma->valueForKey(QStringLiteral("creationDate")).toDateTime().toMSecsSinceEpoch(),
              QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch() + 250000000750LL);
    EXPECT_EQ(emma->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("Signed & dated"));
    // The file names no country, so this value does not come from it.
    EXPECT_EQ(emma->valueForKey(QStringLiteral("countryCode")).toString(), QStringLiteral("us"));
    EXPECT_EQ(emma->rootShelf(), library.document.root);
    // An item with a catalogue number keeps its description as the
    // catalogue's synopsis, after any the catalogue sends.
    ManagedObject* entry = emma->amazonPerCountryCacheEntry();
    ASSERT_NE(entry, nullptr);
    const QList<ManagedObject*> synopses = entry->toMany(QStringLiteral("synopses"));
    ASSERT_EQ(synopses.size(), 1);
    EXPECT_EQ(synopses.first()->valueForKey(QStringLiteral("order")).toInt(), 100);
    EXPECT_TRUE(emma->primaryDescriptionString().contains(QStringLiteral("Catalogue text")));
    // The recommendation without a catalogue number is kept like the one that has it.
    EXPECT_EQ(entry->toMany(QStringLiteral("recommendations")).size(), 2);
    const QByteArray cover = jpeg();
    ASSERT_NE(emma->toOne(QStringLiteral("coverImage")), nullptr);
    EXPECT_EQ(
        emma->toOne(QStringLiteral("coverImage"))->valueForKey(QStringLiteral("plainCoverImageData")).toByteArray(),
        cover);
    EXPECT_TRUE(
        emma->toOne(QStringLiteral("coverImage"))->valueForKey(QStringLiteral("isCoverImageDraggedIn")).toBool());

    QUMedia* blue = item(QStringLiteral("U1"));
    ASSERT_NE(blue, nullptr);
    // This item has no asin, so there is no catalogue entry to hang a synopsis on. Its description
    // becomes the user's own synopsis instead, the opposite of what happened to "B1".
    EXPECT_EQ(blue->amazonPerCountryCacheEntry(), nullptr);
    ASSERT_NE(blue->userSynopsisAttributedString(), nullptr);
    EXPECT_EQ(RichText::plainText(*blue->userSynopsisAttributedString()).trimmed(), QStringLiteral("My own words"));
    EXPECT_EQ(blue->toOne(QStringLiteral("coverImage")), nullptr);

    struct Players {
        const char* uuid;
        const char* type;
        int minimum;
        int maximum;
    };
    // A single number sets both ends, so "3" gives 3 to 3, while "1 to 2" is read like "1-2". The
    // type follows from the element's name: a game becomes a VideoGame.
    for (const Players& p : {Players{"M1", "Movie", 3, 3}, Players{"G1", "VideoGame", 1, 2}}) {
        QUMedia* medium = item(QString::fromLatin1(p.uuid));
        ASSERT_NE(medium, nullptr) << p.uuid;
        EXPECT_EQ(medium->valueForKey(QStringLiteral("type")).toString(), QString::fromLatin1(p.type));
        EXPECT_EQ(medium->valueForKey(QStringLiteral("minimumPlayers")).toInt(), p.minimum) << p.uuid;
        EXPECT_EQ(medium->valueForKey(QStringLiteral("maximumPlayers")).toInt(), p.maximum) << p.uuid;
    }
    // Software was a kind of its own in the older version too.
    ASSERT_NE(item(QStringLiteral("S1")), nullptr);
    EXPECT_EQ(item(QStringLiteral("S1"))->valueForKey(QStringLiteral("type")).toString(), QStringLiteral("Software"));
    // An element of no known kind leaves no item behind, not even one without a type.
    EXPECT_EQ(item(QStringLiteral("X1")), nullptr);

    // Keyed by name, as the fetch asks for no order. The link to "nobody" is dropped while its
    // shelf keeps the two real members, and a shelf without links is made all the same. The size
    // check rules out a third shelf.
    QMap<QString, QStringList> shelves;
    for (ManagedObject* shelf : all(QStringLiteral("YourShelf"))) {
        QStringList members;
        for (ManagedObject* member : shelf->toMany(QStringLiteral("media")))
            members.append(static_cast<QUAbstractManagedObject*>(member)->uuidString());
        members.sort();
        shelves.insert(shelf->valueForKey(QStringLiteral("name")).toString(), members);
    }
    EXPECT_EQ(shelves.value(QStringLiteral("Books & Films")),
              QStringList({QStringLiteral("B1"), QStringLiteral("M1")}));
    EXPECT_TRUE(shelves.contains(QStringLiteral("Empty")));
    EXPECT_EQ(shelves.size(), 2);

    // A borrower the address book no longer knows still holds the loans.
    const QList<ManagedObject*> friends = all(QUFriendEntityName);
    // The borrower has two loans that can be kept, and both have to hang on one friend object and
    // not on a friend each.
    ASSERT_EQ(friends.size(), 1);
    EXPECT_EQ(friends.first()->valueForKey(QStringLiteral("addressBookUniqueIDString")).toString(),
              QStringLiteral("ABCD-1234:ABPerson"));
    auto* loan = dynamic_cast<QULoan*>(emma->loan());
    ASSERT_NE(loan, nullptr);
    EXPECT_EQ(loan->borrower(), friends.first());
    EXPECT_EQ(loan->calendarDueDate(), QDate(2009, 3, 5));
    EXPECT_EQ(loan->notes(), QStringLiteral("Back by spring"));
    EXPECT_FALSE(loan->lentDate().isValid()) << "the older library does not say when it went out";
    EXPECT_EQ(loan->remindBeforeDays(), 3);
    auto* second = dynamic_cast<QULoan*>(blue->loan());
    ASSERT_NE(second, nullptr);
    // This loan gives its date in ISO form with a time at midnight UTC. The calendar day has to
    // stay 1 April, whatever the local time zone.
    EXPECT_EQ(second->calendarDueDate(), QDate(2009, 4, 1));
    // The file lists three loans. The one for "missing" has no item to belong to and is left out,
    // without counting as a failure.
    EXPECT_EQ(all(QULoanEntityName).size(), 2);
}

TEST_F(OlderLibraryImport, filesWithoutVersionKeepFormatsInEditionsAndMarkSpecialEditions)
{
    // In a file without a version, "edition" holds the format and "format" holds a feature: for A,
    // Paperback becomes the format and Large Print a feature. A special mark of 1 then puts the
    // word Special into the editions, and D's mark of 0 adds nothing.
    write(R"(<library><items>
        <book uuid="A" edition="Paperback" format="Large Print" special="1"/>
        <book uuid="B" special="1" edition="Hardcover"/>
        <movie uuid="C" special="1"/>
        <movie uuid="D" special="0"/>
      </items></library>)");
    // "B" has its editions only through the older names; a file without a
    // version has none, so the localized word stands alone.
    EXPECT_EQ(run().outcome, QULibraryV1Importer::Outcome::Imported);
    struct Case {
        const char* uuid;
        const char* format;
        const char* features;
        const char* editions;
    };
    const Case cases[] = {
        {"A", "Paperback", "Large Print", "Special"},
        {"B", "Hardcover", "", "Special"},
        {"C", "", "", "Special"},
        {"D", "", "", ""},
    };
    for (const Case& c : cases) {
        QUMedia* medium = item(QString::fromLatin1(c.uuid));
        ASSERT_NE(medium, nullptr) << c.uuid;
        EXPECT_EQ(medium->valueForKey(QStringLiteral("formatSingularString")).toString(), QString::fromUtf8(c.format))
            << c.uuid;
        EXPECT_EQ(medium->valueForKey(QStringLiteral("featuresCompositeString")).toString(),
                  QString::fromUtf8(c.features))
            << c.uuid;
        EXPECT_EQ(medium->valueForKey(QStringLiteral("editionsCompositeString")).toString(),
                  QString::fromUtf8(c.editions))
            << c.uuid;
    }
}

TEST_F(OlderLibraryImport, versionedFilesIgnoreTheSpecialMark)
{
    // A versioned file keeps editions in "edition"; "special" is read for
    // files without a version only.
    write(R"(<library version="2"><items>
        <book uuid="A" edition="First" special="1"/>
      </items></library>)");
    // The same two attributes as on book B above, but with a version "First" is an edition and not
    // the format, and no Special is added to it.
    EXPECT_EQ(run().outcome, QULibraryV1Importer::Outcome::Imported);
    ASSERT_NE(item(QStringLiteral("A")), nullptr);
    EXPECT_EQ(item(QStringLiteral("A"))->valueForKey(QStringLiteral("editionsCompositeString")).toString(),
              QStringLiteral("First"));
}

TEST_F(OlderLibraryImport, aDamagedFileIsCopiedToTheDesktopAndQuitKeepsNothing)
{
    // The answer is the button pressed, 0 for Quit. loaded and expected are the two counts that
    // also appear in the alert, and failure is just a part of the importer's message, so the words
    // around it may vary.
    struct Case {
        const char* name;
        QByteArray xml;
        int answer;
        int loaded;
        int expected;
        const char* failure;
    };
    // With the comic, one of two items can be loaded. The file that is cut short does not parse,
    // so nothing is counted, 0 of 0, and the message points to a line. In the catalogue the book
    // is counted as expected but not loaded, since the root element is not a library.
    const Case cases[] = {
        {"an item of a kind nobody knows, Quit",
         R"(<library version="2"><items><book uuid="A"/><comic uuid="B"/></items></library>)", 0, 1, 2,
         "Could not load all items"},
        {"the same, go on", R"(<library version="2"><items><book uuid="A"/><comic uuid="B"/></items></library>)", 1, 1,
         2, "Could not load all items"},
        {"cut short, Quit", R"(<library version="2"><items><book uuid="A"/><book uu)", 0, 0, 0, "line"},
        {"not a library, go on", R"(<catalogue><items><book uuid="A"/></items></catalogue>)", 1, 0, 1,
         "Could not load all items"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.xml);
        // The cases share one document, and each expects exactly one alert of its own.
        library.document.ui->alerts.clear();
        // The library is shared as well, so the count grows from case to case: 0 before the first
        // two, and 1 before the last two, because going on in the second case kept book A.
        const qint64 before = library.context->countForFetchRequest(FetchRequest(QUMediumEntityName));
        const QULibraryV1Importer::Result result = run(c.answer);
        EXPECT_EQ(result.outcome,
                  c.answer == 0 ? QULibraryV1Importer::Outcome::Quit : QULibraryV1Importer::Outcome::Imported);
        EXPECT_EQ(result.loadedCount, c.loaded);
        EXPECT_EQ(result.expectedCount, c.expected);
        EXPECT_TRUE(result.failure.contains(QString::fromLatin1(c.failure))) << result.failure.toStdString();
        ASSERT_EQ(library.document.ui->alerts.size(), 1);
        EXPECT_EQ(library.document.ui->alerts.first().messageText,
                  QStringLiteral("Yikes! Your Library File is Corrupt."));
        EXPECT_EQ(library.document.ui->alerts.first().buttons,
                  QStringList({QStringLiteral("Quit"), QStringLiteral("Continue with Corrupt Data")}));
        EXPECT_TRUE(library.document.ui->alerts.first().informativeText.contains(
            QStringLiteral("we loaded %1 items but your file is supposed to have %2 items")
                .arg(c.loaded)
                .arg(c.expected)));
        // The copy has to hold the damaged text byte for byte, not a repaired form of it. Only the
        // start of its path is compared below, since several copies land on the same desktop and
        // may need different names.
        QFile copy(result.corruptCopyPath);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), c.xml);
        EXPECT_TRUE(result.corruptCopyPath.startsWith(home.filePath(QStringLiteral("Desktop/Your Corrupt Library"))));
        open();
        // Quit keeps nothing of the import, and the import is still to be done.
        EXPECT_EQ(library.context->countForFetchRequest(FetchRequest(QUMediumEntityName)),
                  before + (c.answer ? c.loaded : 0));
        // The third case follows one that had completed its import, and yet expects the import to
        // be due again after Quit. So a run that is broken off has to leave that mark even where
        // an earlier run had settled it.
        EXPECT_EQ(QULibraryV1Importer::shouldImport(&library.document, false, xmlPath()), c.answer == 0);
    }
}

TEST_F(OlderLibraryImport, anImportAbandonedHalfWayLeavesTheLibraryAsItWasAndRunsAgain)
{
    QByteArray xml = "<library version=\"2\"><items>";
    for (int i = 0; i < 40; ++i)
        xml += QStringLiteral("<book uuid=\"U%1\" title=\"Book %1\"/>").arg(i).toUtf8();
    xml += "</items></library>";
    write(xml);
    {
        auto importer = std::make_unique<QULibraryV1Importer>(&library.document);
        importer->setXmlFilePath(xmlPath());
        // The drop is asked for at six items. With the two batches of 3 that may still go in, that
        // makes at most 12 of the 40, well short of the end.
        importer->setBatchSize(3);
        // Dropped as the panel shows the sixth item, as closing the library
        // would: at most the two batches already waiting go in before, so a
        // fast run cannot finish first, as it could while the test polled.
        QObject dropper;
        // More changes can be reported between queuing the drop and its execution; the flag keeps
        // it to a single drop.
        bool dropping = false;
        Progress* progress = importer->progress().get();
        QObject::connect(progress, &Progress::changed, &dropper, [&] {
            if (dropping || progress->completedUnitCount() < 6)
                return;
            dropping = true;
            // Queued, because this code runs inside a signal of the importer's own progress.
            // Resetting the pointer right here would destroy the importer beneath the code that is
            // still emitting. With dropper as the receiver, a call still waiting is discarded if
            // the test leaves this scope first.
            QMetaObject::invokeMethod(
                &dropper, [&importer] { importer.reset(); }, Qt::QueuedConnection);
        });
        ASSERT_TRUE(importer->start());
        // The drop runs later from the event loop, and the empty pointer is the sign that it has
        // happened.
        ASSERT_TRUE(testsupport::eventually([&] { return !importer; }, 60000));
    }
    open();
    EXPECT_EQ(library.context->countForFetchRequest(FetchRequest(QUMediumEntityName)), 0);
    EXPECT_TRUE(QULibraryV1Importer::shouldImport(&library.document, false, xmlPath()));
    // The second run begins from the first item again. Loading 40 and then finding 40 in the
    // reopened file shows that no item was skipped and none was doubled.
    EXPECT_EQ(run().loadedCount, 40);
    open();
    EXPECT_EQ(library.context->countForFetchRequest(FetchRequest(QUMediumEntityName)), 40);
    EXPECT_FALSE(QULibraryV1Importer::shouldImport(&library.document, false, xmlPath()));
}

// A launch can end between making the new library and starting the import
// (a crash, a kill): the next launch finds a library that is no longer new,
// so the import being due has to be in the file from its first moment.
TEST_F(OlderLibraryImport, aNewLibraryEndedBeforeItsImportBeganStillImportsAtTheNextLaunch)
{
    // The second pass removes the XML that the first one wrote, so the order of the two values
    // does not matter.
    for (const bool olderLibrary : {true, false}) {
        SCOPED_TRACE(olderLibrary ? "an older library waits" : "no older library");
        if (olderLibrary)
            write("<library version=\"2\"><items><book uuid=\"U1\" title=\"Emma\"/></items></library>");
        else
            QFile::remove(xmlPath());
        // Closed and deleted first, so that the next open makes a new file; the metadata in the
        // options is for a file at its creation.
        library.close();
        QFile::remove(library.path);
        // Worked out now, while the older library is there or is not. This moment decides the
        // answer, and not the state of the folder at the next launch.
        library.options.newFileMetadata = QULibraryV1Importer::newLibraryMetadata(xmlPath());
        open();  // made, then the launch ends before the import starts
        // Emptied so that the second open cannot hand the metadata over again. What shouldImport
        // finds after it must have been stored in the file.
        library.options = {};
        // One that turns up later is not this library's to take in.
        if (!olderLibrary)
            write("<library version=\"2\"><items><book uuid=\"U1\" title=\"Emma\"/></items></library>");
        open();
        // By now the XML exists in both passes, and the library passes for one that is not new.
        // The answer differs only through what was stored when its file was made.
        EXPECT_EQ(QULibraryV1Importer::shouldImport(&library.document, false, xmlPath()), olderLibrary);
        if (!olderLibrary)
            continue;
        EXPECT_EQ(run().loadedCount, 1);
        open();
        EXPECT_EQ(library.itemCount(), 1);
        EXPECT_FALSE(QULibraryV1Importer::shouldImport(&library.document, false, xmlPath()));
    }
}

TEST(OlderLibraryFile, repairsAmpersandsAndControlCharacterReferences)
{
    // A bare ampersand is escaped, and the five named entities stay as they are. A hexadecimal
    // reference to a character that XML forbids becomes a dash, while tab, line feed and carriage
    // return (9, A, D) are allowed and kept. "&#x;" has no digits and is left alone. The decimal
    // "&#65;" is not taken for a reference: its ampersand is escaped, so it reads as those five
    // characters and not as the letter A.
    const std::pair<const char*, const char*> cases[] = {
        {"Books & Films", "Books &amp; Films"},
        {"&amp; &lt; &gt; &apos; &quot;", "&amp; &lt; &gt; &apos; &quot;"},
        {"a&#x0001;b", "a-b"},
        {"a&#x01;b", "a-b"},  // a short reference takes nothing after it
        {"a&#x001f;&#x0009;b", "a-&#x0009;b"},
        {"&#x000A;&#x000d;", "&#x000A;&#x000d;"},
        {"&#x263A;&#x1F600;&#x;", "&#x263A;&#x1F600;&#x;"},
        {"&#xD800;&#xFFFE;&#x0;", "---"},  // no XML document holds these either
        {"&#65;", "&amp;#65;"},
        {"end &", "end &amp;"},
    };
    for (const auto& [input, repaired] : cases)
        EXPECT_EQ(Library15Reader::repairAmpersands(input), QByteArray(repaired)) << input;
}

TEST(OlderLibraryFile, entitiesOfTheFileAreNotExpanded)
{
    // Entities can refer to each other and so multiply: "b" stands for ten times "a", which is ten
    // letters, so a single "&b;" would grow to 100. The document still has to parse and give its
    // item.
    const QByteArray xml = R"(<?xml version="1.0"?>
<!DOCTYPE library [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>
<library version="2"><items><book uuid="A" title="&b;"><notes>x&b;y</notes></book></items></library>)";
    const Library15Reader::Library library = Library15Reader::read(xml);
    ASSERT_TRUE(library.parsed);
    ASSERT_EQ(library.items.size(), 1);
    // The attribute that holds nothing but the reference reads as empty. In the notes only the
    // reference goes, and the letters around it stay: "x&b;y" becomes "xy".
    EXPECT_EQ(library.items.first().attribute(QStringLiteral("title")), QString());
    EXPECT_EQ(library.items.first().notes, QStringLiteral("xy"));
}

TEST(OlderLibraryFile, convertsTextsByTheAttributesKind)
{
    struct Range {
        const char* text;
        bool found;
        int minimum;
        int maximum;
    };
    // Any wording between two numbers will do, as "1 to 8" shows, and one number serves as both
    // ends. A number too large for an int is held at INT_MAX and does not wrap round to something
    // small or negative. A text without a number reports that nothing was found.
    for (const Range& r : {Range{"2-4", true, 2, 4}, Range{"3", true, 3, 3}, Range{"1 to 8", true, 1, 8},
                           Range{"many", false, 0, 0}, Range{"99999999999999", true, INT_MAX, INT_MAX}}) {
        int minimum = 0;
        int maximum = 0;
        EXPECT_EQ(QULibraryV1Importer::playersRange(QString::fromLatin1(r.text), &minimum, &maximum), r.found)
            << r.text;
        // When nothing is found the two ends are not compared, so what they hold in that case is
        // left open.
        if (r.found) {
            EXPECT_EQ(minimum, r.minimum) << r.text;
            EXPECT_EQ(maximum, r.maximum) << r.text;
        }
    }
    using Type = AttributeDescription::Type;
    // A half is rounded up, so 2.5 gives 3 and not 2.
    EXPECT_EQ(QULibraryV1Importer::convertedValue(AttributeDescription(QStringLiteral("n"), Type::Integer32), "2.5"),
              QVariant(qint64(3)));
    // 0.2 is neither empty nor zero, and still it counts as false.
    EXPECT_EQ(QULibraryV1Importer::convertedValue(AttributeDescription(QStringLiteral("b"), Type::Boolean), "0.2"),
              QVariant(false));
    // Text keeps its outer spaces; trimming here would alter titles that have them.
    EXPECT_EQ(QULibraryV1Importer::convertedValue(AttributeDescription(QStringLiteral("s"), Type::String), " x "),
              QVariant(QStringLiteral(" x ")));
    // Three spellings of the same day: day first, ISO without a time, and ISO with one.
    for (const char* date : {"05-03-2009", "2009-03-05", "2009-03-05T10:00:00Z"})
        EXPECT_EQ(QULibraryV1Importer::convertedValue(AttributeDescription(QStringLiteral("d"), Type::Date), date)
                      .toDateTime()
                      .date(),
                  QDate(2009, 3, 5))
            << date;
    // A date that cannot be read gives an invalid value, which a caller can tell apart from a real
    // date.
    EXPECT_FALSE(
        QULibraryV1Importer::convertedValue(AttributeDescription(QStringLiteral("d"), Type::Date), "soon").isValid());
    // Binary attributes are not filled from text, even where it looks like hexadecimal digits.
    EXPECT_FALSE(
        QULibraryV1Importer::convertedValue(AttributeDescription(QStringLiteral("x"), Type::Binary), "00").isValid());
}

}  // namespace

// Stops the import through its progress, where the test of an abandoned import destroys the
// importer itself. The importer lives on here, so its result and its state can be checked
// afterwards.
TEST_F(OlderLibraryImport, cancelKeepsNothingAndTheImportRunsAgain)
{
    QByteArray xml = "<library version=\"2\"><items>";
    for (int i = 0; i < 40; ++i)
        xml += QStringLiteral("<book uuid=\"U%1\" title=\"Book %1\"/>").arg(i).toUtf8();
    xml += "</items><shelves><shelf name=\"Shelf\"><linkto uuid=\"U1\"/></shelf></shelves></library>";
    write(xml);
    QULibraryV1Importer importer(&library.document);
    importer.setXmlFilePath(xmlPath());
    // As in the abandoned import, 40 items in batches of 3 leave plenty to do when the sixth is
    // reported.
    importer.setBatchSize(3);
    QSignalSpy finished(&importer, &QULibraryV1Importer::finished);
    // Cancelled as the panel shows the sixth item, before the next batch
    // goes in: polling for it instead let a fast run finish first.
    Progress* progress = importer.progress().get();
    // Cancelling right in the slot is possible because it destroys nothing. The test for
    // isCancelled keeps later changes from cancelling a second time.
    QObject::connect(progress, &Progress::changed, progress, [progress] {
        if (progress->completedUnitCount() >= 6 && !progress->isCancelled())
            progress->cancel();
    });
    ASSERT_TRUE(importer.start());
    ASSERT_TRUE(finished.wait(60000) || !finished.isEmpty());
    // A cancelled run still ends with the finished signal and a result, so a caller can wait for
    // it in the same way as for a completed one.
    const auto result = finished.first().first().value<QULibraryV1Importer::Result>();
    EXPECT_EQ(result.outcome, QULibraryV1Importer::Outcome::Cancelled);
    EXPECT_FALSE(importer.isRunning());
    EXPECT_TRUE(importer.progress()->isFinished()) << "the panel goes";
    // Nothing half imported, in memory or in the file.
    EXPECT_EQ(library.context->countForFetchRequest(FetchRequest(QUMediumEntityName)), 0);
    // The file has a shelf that links to U1. Neither that shelf nor an empty one by its name may
    // stay behind.
    EXPECT_TRUE(all(QUYourShelfEntityName).isEmpty());
    // The library was checked in memory above and is now read again from its file, as the one
    // being empty does not prove the other is.
    open();
    EXPECT_EQ(library.context->countForFetchRequest(FetchRequest(QUMediumEntityName)), 0);
    EXPECT_TRUE(QULibraryV1Importer::shouldImport(&library.document, false, xmlPath()));
    // run makes its own importer with its own progress, so the earlier cancel does not carry over
    // and the same XML gives its 40 items.
    EXPECT_EQ(run().loadedCount, 40);
}
