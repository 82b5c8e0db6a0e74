/*
 * Exports a library to the older folder format, imports that folder into a second library and
 * compares the two object by object. The fixture holds a private home folder and one model that
 * source and copy share. exportTo runs the exporter to its end before it returns, while importFrom
 * starts an importer and waits for its finished signal. The other tests check that an existing
 * export folder is left alone by a cancelled export and replaced by a finished one, and that text
 * is escaped so that a parser gives back the same characters.
 */
#include "ImportTestSupport.h"
#include "LibraryModel.h"
#include "ModelTestSupport.h"
#include "Person.h"
#include "Progress.h"
#include "QUCoverImageManagedObject.h"
#include "QUFriend.h"
#include "QULibrary15Exporter.h"
#include "QULibraryManagedObject.h"
#include "QULibraryV1Importer.h"
#include "QULoan.h"
#include "QUShelf.h"
#include "QUUserShelvesHeaderShelf.h"
#include "QUYourShelf.h"
#include "RichText.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// One library in its own file, open.
struct Library : importtest::LibraryFile {
    // Opened on construction, because the tests reach for the document, the context and the
    // coordinator on the very next lines.
    Library(const QString& path, const std::shared_ptr<ManagedObjectModel>& model) : LibraryFile(path, model)
    {
        open();
    }
};

// The same bytes go in as the cover and are expected back byte for byte, so a picture that was
// encoded anew on the way would fail.
QByteArray png()
{
    return importtest::pictureBytes("PNG", Qt::darkGreen);
}

class Library15RoundTrip : public ::testing::Test {
protected:
    // Exports `library` into `folder` as the export command does.
    bool exportTo(Library& library, const QString& folder, Error* error)
    {
        QULibrary15Exporter exporter(&library.document);
        // prepareExport comes before mediaToExport, whose result decides which items writeFile
        // puts into the folder. The progress stays in a local shared pointer because writeFile
        // gets only the raw one.
        exporter.prepareExport();
        const std::shared_ptr<Progress> progress = Progress::create();
        return exporter.writeFile(folder, exporter.mediaToExport(), library.coordinator.get(), progress.get(), error);
    }
    // Gives the importer's own result, or a default one when no signal came within a minute. The
    // failed expectation has then marked the test, and the caller still has a value to look at.
    QULibraryV1Importer::Result importFrom(Library& library, const QString& folder)
    {
        QULibraryV1Importer importer(&library.document);
        importer.setXmlFilePath(folder + QStringLiteral("/Library Media Data.xml"));
        // The importer copies a damaged file to this path, so it points into the private home and
        // not to the real desktop.
        importer.setDesktopPath(home.filePath(QStringLiteral("Desktop")));
        // Connected before start, so that a signal sent from within start would be caught too.
        QSignalSpy finished(&importer, &QULibraryV1Importer::finished);
        EXPECT_TRUE(importer.start());
        // wait counts only signals that arrive while it runs. If finished came earlier, wait
        // returns false after its minute, and the second half of the condition accepts the signal
        // already recorded.
        EXPECT_TRUE(finished.wait(60000) || !finished.isEmpty());
        return finished.isEmpty() ? QULibraryV1Importer::Result()
                                  : finished.first().first().value<QULibraryV1Importer::Result>();
    }

    // The paths of the libraries, the exports and the desktop are built from this folder.
    testsupport::IsolatedHome home;
    std::shared_ptr<ManagedObjectModel> model = importtest::libraryModel();
};

// Titles that XML, the older format's reader and its repair could each get
// wrong.
const QStringList awkwardTitles = {
    QStringLiteral("Fish & Chips"),
    QStringLiteral("\"Quoted\" <angle> 'apostrophe'"),
    QStringLiteral("Tab\there, line\nbreak and\r\nCRLF"),
    QStringLiteral("Bell\u0007 and NUL-free &#x0001; text"),
    QStringLiteral("Émile, Ελληνικά, العربية, 村上春樹, 😀"),
    QStringLiteral("   leading and trailing   "),
};

TEST_F(Library15RoundTrip, anExportedFolderImportsBackAsTheSameLibrary)
{
    Library source(home.filePath(QStringLiteral("source.quindleLibrary2")), model);
    QULibraryManagedObjectContext* context = source.context.get();
    const QStringList types = {"Book", "Movie", "Music", "Software", "VideoGame"};
    QStringList uuids;
    // Six titles run over five types, so the last item is a Book again (5 % 5 = 0). The index also
    // sets the rating, 0 to 5, and the upper player count, 4 to 9, so values swapped between items
    // show up in the comparison.
    for (qsizetype i = 0; i < awkwardTitles.size(); ++i) {
        auto* item = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
        item->setToOne(source.document.root, QUShelfRootShelfRelationshipKey);
        item->setValueForKey(types.at(i % types.size()), QStringLiteral("type"));
        item->setValueForKey(awkwardTitles.at(i), QStringLiteral("title"));
        // Two creators share one string, parted by a line break. Both the break and the ampersand
        // need escaping to come back as they were.
        item->setValueForKey(QStringLiteral("First Author\nSecond & Author"),
                             QStringLiteral("creatorsCompositeString"));
        item->setValueForKey(qint64(i), QStringLiteral("rating"));
        item->setValueForKey(i % 2 == 0, QStringLiteral("hasExperienced"));
        item->setValueForKey(QStringLiteral("Paperback"), QStringLiteral("formatSingularString"));
        item->setValueForKey(QStringLiteral("First\nSigned"), QStringLiteral("editionsCompositeString"));
        item->setValueForKey(qint64(2), QStringLiteral("minimumPlayers"));
        item->setValueForKey(qint64(4 + i), QStringLiteral("maximumPlayers"));
        item->setValueForKey(QDateTime(QDate(1999, 5, 17), QTime(0, 0), QULoan::loanTimeZone()),
                             QStringLiteral("publishDate"));
        item->setValueForKey(QStringLiteral("notes of ") + awkwardTitles.at(i), QStringLiteral("notes"));
        QTextDocument description(QStringLiteral("About ") + awkwardTitles.at(i));
        item->setUserSynopsisAttributedString(&description);
        // Kept in the order of the titles, since the rest of the test picks items by position: 0
        // has the cover, 0 and 2 are on the shelf, 1 is lent.
        uuids.append(item->uuidString());
    }
    // The toy is saved with the others but its uuid is not collected. The copy is expected to hold
    // six items, not seven, and the import to report no failure over it.
    auto* toy = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
    toy->setToOne(source.document.root, QUShelfRootShelfRelationshipKey);
    toy->setValueForKey(QStringLiteral("Toy"), QStringLiteral("type"));
    toy->setValueForKey(QStringLiteral("A kite"), QStringLiteral("title"));
    // A cover, written unchanged.
    auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context->insertNewObject(QUCoverImageEntityName));
    source.item(uuids.first())->setToOne(cover, QStringLiteral("coverImage"));
    cover->setPlainCoverImageData(png());
    // A shelf with a bare ampersand in its name and two members, and a loan
    // to someone the address book does not know.
    auto* root = dynamic_cast<QULibraryManagedObject*>(source.document.root);
    QUShelf* shelf = QUShelf::newShelfInRootShelf<QUYourShelf>(root);
    shelf->setName(QStringLiteral("Read & Loved"));
    shelf->addToMany(source.item(uuids.at(0)), QUShelfMediaRelationshipKey);
    shelf->addToMany(source.item(uuids.at(2)), QUShelfMediaRelationshipKey);
    Person person;
    person.uniqueId = QStringLiteral("5E1F-00AA:ABPerson");
    QUFriend* borrower = QUFriend::friendWithABRecord(person, false, root);
    ASSERT_NE(borrower, nullptr);
    QULoan* loan = QULoan::loanWithMedium(source.item(uuids.at(1)), borrower, false);
    ASSERT_NE(loan, nullptr);
    loan->setDueDate(QDateTime(QDate(2009, 3, 5), QTime(12, 0), QULoan::loanTimeZone()));
    loan->setNotes(QStringLiteral("Back & soon"));
    ASSERT_TRUE(context->processPendingChangesAndSave());
    ASSERT_TRUE(QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(root)->childrenShelves().has_value());

    // The test does not make the parent folder, so writeFile has to create that as well.
    const QString folder = home.filePath(QStringLiteral("export/Quindle Library"));
    Error error;
    ASSERT_TRUE(exportTo(source, folder, &error)) << error.toString().toStdString();
    // The folder's XML is what its schema says.
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("xmllint"))) << "needs xmllint (scripts/setup installs it)";
    // xmllint exits with 0 when the file is well formed and fits the schema. The noout option
    // stops it from printing the document, and its standard error tells what did not fit.
    const testsupport::ProcessResult valid =
        testsupport::run(QStringLiteral("xmllint"),
                         {QStringLiteral("--noout"), QStringLiteral("--relaxng"), QStringLiteral(QL_LIBRARY15_SCHEMA),
                          folder + QStringLiteral("/Library Media Data.xml")});
    EXPECT_EQ(valid.exitCode, 0) << valid.standardError.toStdString();
    // The cover is filed under its item's uuid. The name ends in .jpg although the bytes are PNG,
    // so the extension says nothing about the content.
    QFile cover15(folder + QStringLiteral("/Images/Plain Covers/") + uuids.first() + QStringLiteral(".jpg"));
    ASSERT_TRUE(cover15.open(QIODevice::ReadOnly));
    EXPECT_EQ(cover15.readAll(), png());
    // Nothing left behind beside the folder.
    EXPECT_EQ(
        QDir(home.filePath(QStringLiteral("export"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("Quindle Library")});

    // The source stays open beside the copy, as its objects supply the expected values below.
    Library copy(home.filePath(QStringLiteral("copy.quindleLibrary2")), model);
    const QULibraryV1Importer::Result result = importFrom(copy, folder);
    EXPECT_EQ(result.outcome, QULibraryV1Importer::Outcome::Imported);
    EXPECT_TRUE(result.failure.isEmpty()) << result.failure.toStdString();
    EXPECT_EQ(result.loadedCount, awkwardTitles.size());
    EXPECT_TRUE(copy.document.ui->alerts.isEmpty());

    // creationDate is in the list although the test never sets it: the copy has to carry the
    // source's value and not the time of the import.
    const QStringList compared = {
        "type",           "title",          "creatorsCompositeString", "rating",
        "hasExperienced", "minimumPlayers", "maximumPlayers",          "publishDate",
        "notes",          "creationDate",   "formatSingularString",    "editionsCompositeString"};
    for (const QString& uuid : uuids) {
        QUMedia* before = source.item(uuid);
        QUMedia* after = copy.item(uuid);
        ASSERT_NE(after, nullptr) << uuid.toStdString();
        for (const QString& key : compared) {
            // The fourth title holds a real bell character, which is lost on the way, so it comes
            // back one character shorter. The &#x0001; in the same title is ordinary text and has
            // to return letter by letter.
            QVariant expected = before->valueForKey(key);
            if (key == u"title" || key == u"notes")
                expected = expected.toString().remove(QChar(0x07));  // XML 1.0 holds no bell
            // Compared as text, so a number that comes back in another integer type still matches.
            EXPECT_EQ(after->valueForKey(key).toString(), expected.toString())
                << uuid.toStdString() << " " << key.toStdString();
        }
        // Trimmed on both sides, because a description passes through a text document and the
        // blank space around it is not part of what is promised.
        EXPECT_EQ(after->primaryDescriptionString().trimmed(),
                  before->primaryDescriptionString().trimmed().remove(QChar(0x07)));
    }
    // Counts the library itself and not the importer's report, so an item made beside the reported
    // ones would show.
    EXPECT_EQ(copy.context->countForFetchRequest(FetchRequest(QUMediumEntityName)), awkwardTitles.size());
    ASSERT_NE(copy.item(uuids.first())->toOne(QStringLiteral("coverImage")), nullptr);
    EXPECT_EQ(copy.item(uuids.first())
                  ->toOne(QStringLiteral("coverImage"))
                  ->valueForKey(QStringLiteral("plainCoverImageData"))
                  .toByteArray(),
              png());

    const QList<ManagedObject*> shelves = copy.context->executeFetchRequest(FetchRequest(QUYourShelfEntityName));
    ASSERT_EQ(shelves.size(), 1);
    EXPECT_EQ(shelves.first()->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Read & Loved"));
    // Both lists are sorted, since the order of a to-many relationship is not what is being
    // checked.
    QStringList members;
    for (ManagedObject* member : shelves.first()->toMany(QUShelfMediaRelationshipKey))
        members.append(static_cast<QUAbstractManagedObject*>(member)->uuidString());
    members.sort();
    QStringList expectedMembers = {uuids.at(0), uuids.at(2)};
    expectedMembers.sort();
    EXPECT_EQ(members, expectedMembers);

    auto* lent = dynamic_cast<QULoan*>(copy.item(uuids.at(1))->loan());
    ASSERT_NE(lent, nullptr);
    // The loan was due at noon, but only the calendar day is compared, so the time of day may
    // differ in the copy.
    EXPECT_EQ(lent->calendarDueDate(), QDate(2009, 3, 5));
    EXPECT_EQ(lent->notes(), QStringLiteral("Back & soon"));
    // The test sets no reminder, so the expected value is whatever the source's loan started with.
    EXPECT_EQ(lent->remindBeforeDays(), loan->remindBeforeDays());
    EXPECT_EQ(static_cast<QUFriend*>(lent->borrower())->addressBookUniqueIDString(), person.uniqueId);
}

TEST_F(Library15RoundTrip, theOldFolderIsReplacedOnlyByACompleteNewOne)
{
    Library source(home.filePath(QStringLiteral("source.quindleLibrary2")), model);
    auto* item = dynamic_cast<QUMedia*>(source.context->insertNewObject(QUMediumEntityName));
    item->setToOne(source.document.root, QUShelfRootShelfRelationshipKey);
    item->setValueForKey(QStringLiteral("Book"), QStringLiteral("type"));
    item->setValueForKey(QStringLiteral("New"), QStringLiteral("title"));
    auto* cover = dynamic_cast<QUCoverImageManagedObject*>(source.context->insertNewObject(QUCoverImageEntityName));
    item->setToOne(cover, QStringLiteral("coverImage"));
    cover->setPlainCoverImageData(png());
    ASSERT_TRUE(source.context->processPendingChangesAndSave());

    const QString chosen = home.filePath(QStringLiteral("chosen"));
    // The chosen folder gets the library's folder name added: "chosen" becomes "chosen/Quindle
    // Library". A choice that already ends in that name is taken as the target itself, and its
    // trailing slash is dropped, so exporting twice does not nest the folders.
    const QString folder = QULibrary15Exporter::targetFolderForChosenFolder(chosen);
    EXPECT_EQ(folder, chosen + QStringLiteral("/Quindle Library"));
    EXPECT_EQ(QULibrary15Exporter::targetFolderForChosenFolder(folder + u'/'), folder);
    ASSERT_TRUE(QDir().mkpath(folder));
    // A short marker in place of a real document, so that even a partial overwrite would be
    // noticed.
    ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/Library Media Data.xml"), "old"));

    // A cancelled export leaves the old folder as it was.
    {
        // The progress is cancelled before writeFile is called, so the outcome does not depend on
        // timing. writeFile has to return false and fill in the error as well.
        QULibrary15Exporter exporter(&source.document);
        exporter.prepareExport();
        const std::shared_ptr<Progress> progress = Progress::create();
        progress->cancel();
        Error error;
        EXPECT_FALSE(
            exporter.writeFile(folder, exporter.mediaToExport(), source.coordinator.get(), progress.get(), &error));
        EXPECT_TRUE(error);
    }
    QFile old(folder + QStringLiteral("/Library Media Data.xml"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old"));
    // Closed before the export and opened again by its path afterwards. A handle kept open across
    // the replacement could go on reading the old file.
    old.close();

    Error error;
    ASSERT_TRUE(exportTo(source, folder, &error)) << error.toString().toStdString();
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_TRUE(old.readAll().contains("title=\"New\""));
    // Hidden entries are listed too, so a working folder or a set-aside old folder left next to
    // the new one would fail here.
    EXPECT_EQ(QDir(chosen).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Quindle Library")});
}

TEST(Library15Export, escapesTextForXml)
{
    // Each row has the input, whether it goes into an attribute, and the result. A parser turns a
    // plain line feed or tab in an attribute into a space, and a carriage return in either place
    // into a line feed. So the first two become references in attributes, and the carriage return
    // in both. XML 1.0 cannot hold 0x07 or 0x1f, which are dropped; that leaves two spaces before
    // "end" in the last row.
    const std::tuple<const char*, bool, const char*> cases[] = {
        {"a & b < c > d", false, "a &amp; b &lt; c &gt; d"},
        {"say \"hi\"\n\tnow\r", true, "say &quot;hi&quot;&#10;&#9;now&#13;"},
        {"say \"hi\"\n\tnow\r", false, "say \"hi\"\n\tnow&#13;"},
        {"bell\x07 nul-free \x1f end", true, "bell nul-free  end"},
    };
    for (const auto& [input, attribute, expected] : cases)
        EXPECT_EQ(QULibrary15Exporter::escaped(QString::fromUtf8(input), attribute), QString::fromUtf8(expected))
            << input;
    // Lone halves of surrogate pairs go; whole pairs stay.
    const QString pair = QString::fromUtf8("😀");
    EXPECT_EQ(QULibrary15Exporter::escaped(pair + pair.at(0) + u'x' + pair.at(1), false), pair + u'x');
}

}  // namespace
