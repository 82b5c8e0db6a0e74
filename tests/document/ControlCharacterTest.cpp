// Text with NUL and other control characters, however it reaches an item,
// never costs the item its metadata file, and the library keeps the text
// without them.

#include "ItemMetadataFiles.h"
#include "LibraryCreateCommand.h"
#include "LibraryDocumentServices.h"
#include "LibraryDocumentSpotlightHelper.h"
#include "MetadataTestSupport.h"
#include "PropertyList.h"
#include "QURichTextContainerManagedObject.h"
#include "QUUserSynopsisManagedObject.h"
#include "ScriptingTestLibrary.h"

#include <QJsonObject>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

namespace {

using scriptingtest::ScriptingLibrary;

// What each field's text is made of: NUL and other controls that no one
// means to keep, around the tab and line break that stay.
const QString Typed = QStringLiteral("Dune") + QChar(0) + QStringLiteral(" Mess") + QChar(0x1B)
    + QStringLiteral("iah\tpart") + QChar(0x07) + QStringLiteral(" two\nend") + QChar(0);
const QString Kept = QStringLiteral("Dune Messiah\tpart two\nend");
const QString TypedNumber = QStringLiteral("0441") + QChar(0) + QStringLiteral("172717");
const QString KeptNumber = QStringLiteral("0441172717");

enum class Road { SetValueForKey, ScriptMake, ImportedDictionary };

struct Field {
    const char* name;
    QString key;  // the item's key; empty for the description
    QString fileKey;  // where the metadata file shows it; empty when it does not
    QString typed;
    QString kept;
};

const QList<Field>& fields()
{
    static const QList<Field> list = {
        {"title", QStringLiteral("title"), QUQuickLookTitleStringKey, Typed, Kept},
        {"creators", QStringLiteral("creatorsCompositeString"), QUQuickLookCreatorsStringKey, Typed, Kept},
        // A description is read as HTML, where a tab and a line break are
        // blanks like any other.
        {"description", {}, QUQuickLookDescriptionStringKey, Typed, QStringLiteral("Dune Messiah part two end")},
        {"ISBN", QStringLiteral("isbn"), QUQuickLookISBNStringKey, TypedNumber, KeptNumber},
        {"notes", QStringLiteral("notes"), {}, Typed, Kept},
    };
    return list;
}

class ControlCharacterTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(library.opened);
        library.document->addHelper(new LibraryDocumentSpotlightHelper);
    }

    // A book with the field's text, brought in by `road`; saved.
    QUMedia* bookWithText(const Field& field, Road road)
    {
        QUMedia* item = nullptr;
        switch (road) {
        case Road::SetValueForKey:
            item = library.addItem(QUBookMediumType, QStringLiteral("Placeholder"));
            if (field.key.isEmpty())
                describe(item, field.typed);
            else
                item->setValueForKey(field.typed, field.key);
            break;
        case Road::ScriptMake: {
            LibraryCreateCommand::Arguments make;
            make.className = QStringLiteral("book");
            make.subject = library.document.get();
            make.properties.insert(field.key, field.typed);
            item = dynamic_cast<QUMedia*>(LibraryCreateCommand::performDefaultImplementation(make));
            break;
        }
        case Road::ImportedDictionary: {
            QVariantMap record{{QStringLiteral("uuidString"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                               {QStringLiteral("type"), QUBookMediumType}};
            if (!field.key.isEmpty())
                record.insert(field.key, field.typed);
            item = QUMedia::insertManagedObjectWithAttributeDictionary(record, library.document->services());
            if (item && field.key.isEmpty()) {
                const QVariantMap synopsis{
                    {QStringLiteral("uuidString"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                    {QURichTextContainerHtmlStringAttributeKey, field.typed},
                    {QURichTextContainerMediumRelationshipKey + QUAbstractManagedObjectUUIDStringAttributeKeySuffix,
                     item->uuidString()}};
                const EntityDescription* entity = QUAbstractManagedObject::cachedEntity(QUUserSynopsisEntityName);
                QUAbstractManagedObject::insertManagedObjectWithAttributeDictionary(entity, synopsis,
                                                                                    library.document->services());
            }
            break;
        }
        }
        if (item) {
            library.context()->processPendingChangesAndSave();
            // The files are written on the helper's worker.
            if (auto* helper = library.document->helper<LibraryDocumentSpotlightHelper>())
                helper->waitForWrites();
        }
        return item;
    }

    // The item's own description, typed into its text.
    void describe(QUMedia* item, const QString& text)
    {
        ManagedObject* synopsis = library.context()->insertNewObject(QUUserSynopsisEntityName);
        synopsis->setToOne(item, QURichTextContainerMediumRelationshipKey);
        synopsis->setValueForKey(text, QURichTextContainerHtmlStringAttributeKey);
    }

    static QString storedText(const QUMedia* item, const Field& field)
    {
        return field.key.isEmpty() ? item->primaryDescriptionString() : item->valueForKey(field.key).toString();
    }

    ScriptingLibrary library;
};

TEST_F(ControlCharacterTest, TextIsKeptWithoutControlCharactersAndTheMetadataFileIsWritten)
{
    if (!testsupport::haveProgram(QStringLiteral("plistutil")))
        GTEST_SKIP() << "needs plistutil (package libplist-utils)";
    const QList<std::pair<const char*, Road>> roads = {{"typed", Road::SetValueForKey},
                                                       {"made by a script", Road::ScriptMake},
                                                       {"imported", Road::ImportedDictionary}};
    for (const auto& [roadName, road] : roads) {
        for (const Field& field : fields()) {
            // Scripts set the item's own keys; its description is a text of
            // its own that no key of the item sets.
            if (road == Road::ScriptMake && field.key.isEmpty())
                continue;
            SCOPED_TRACE(std::string(field.name) + ", " + roadName);
            QUMedia* item = bookWithText(field, road);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(storedText(item, field), field.kept);

            const QString path = ItemMetadataFiles().pathForMedium(*item);
            ASSERT_TRUE(QFile::exists(path)) << "no metadata file for the item";
            if (field.fileKey.isEmpty())
                continue;
            QString problem;
            const QJsonObject judged = metadatatest::judgedDictionary(path, &problem);
            ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
            EXPECT_EQ(judged.value(field.fileKey).toString(), field.kept);
        }
    }
}

// A library written before the model kept text clean may still hold NUL
// characters; the file is written without them instead of not at all.
TEST_F(ControlCharacterTest, NulLeftInTheLibraryIsDroppedFromTheMetadataFile)
{
    QUMedia* item = library.addItem(QUBookMediumType, QStringLiteral("Dune"));
    item->setValueForKey(QStringLiteral("Frank Herbert"), QStringLiteral("creatorsCompositeString"));
    library.context()->processPendingChangesAndSave();
    const QString uuid = item->uuidString();
    const QString database = library.document->fileName();
    library.document->close();
    if (!testsupport::haveProgram(QStringLiteral("sqlite3")))
        GTEST_SKIP() << "needs sqlite3 (package sqlite3)";
    const testsupport::ProcessResult edited = testsupport::run(
        QStringLiteral("sqlite3"),
        {database,
         QStringLiteral("UPDATE AbstractManagedObject SET title = 'Du' || char(0) || 'ne', "
                        "creatorsCompositeString = 'Frank' || char(0) || ' Herbert' WHERE uuidString = '%1'")
             .arg(uuid)});
    ASSERT_EQ(edited.exitCode, 0) << edited.standardError.toStdString();

    testsupport::RecordingUserInterface userInterface;
    LibraryDocument reopened(&userInterface);
    reopened.setLibraryFolder(library.home.filePath(QStringLiteral("Library")));
    ASSERT_TRUE(reopened.open());
    auto* stored = reopened.libraryManagedObjectContext()->managedObjectWithUUIDString<QUMedia>(uuid);
    ASSERT_NE(stored, nullptr);
    ASSERT_TRUE(stored->valueForKey(QStringLiteral("title")).toString().contains(QChar(0)))
        << "the edit did not put a NUL into the library";

    Error error;
    const std::optional<QByteArray> data = ItemMetadataFiles::dataForMedium(*stored, {}, &error);
    ASSERT_TRUE(data.has_value()) << error.toString().toStdString();
    const std::optional<QVariant> read = PropertyList::read(*data);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->toMap().value(QUQuickLookTitleStringKey).toString(), QStringLiteral("Dune"));
    EXPECT_EQ(read->toMap().value(QUQuickLookCreatorsStringKey).toString(), QStringLiteral("Frank Herbert"));
}

}  // namespace
