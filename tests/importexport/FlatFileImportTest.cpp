#include "FlatFileImport.h"
#include "FreedMemory.h"
#include "ImportTestSupport.h"
#include "LibraryModel.h"
#include "ModelTestSupport.h"
#include "Progress.h"
#include "QULibraryManagedObject.h"
#include "QUMediaSortKeys.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A library file with its root shelf, and a text to import into it.
class TextImport : public importtest::LibraryTest {
protected:
    qint64 itemCount() { return library.itemCount(); }

    // Runs an import of `text` to its end; `cancelAfter` batches in, the
    // user presses Cancel.
    FlatFileImport::Result run(const QString& text, int cancelAfter = -1, int batchSize = 3)
    {
        auto reader = DelimitedTextReader::fromText(text);
        FlatFileRecordConverter::Settings settings;
        FlatFileImportMapping mapping(model->entityNamed(QUMediumEntityName));
        DelimitedTextReader::Record header;
        reader->rewind();
        reader->nextRecord(&header);
        settings.headers = header.fields;
        settings.columnNames = mapping.guessColumnNames(header.fields).columnNames;
        settings.mediaType = QStringLiteral("Book");
        FlatFileImport import(&library.document, std::move(reader), settings);
        import.setBatchSize(batchSize);
        QSignalSpy finished(&import, &FlatFileImport::finished);
        int batches = 0;
        if (cancelAfter >= 0) {
            QObject::connect(import.progress().get(), &Progress::changed, &import, [&] {
                import.progress()->completedUnitCount();  // so that the next change is announced too
                if (++batches == cancelAfter)
                    import.cancel();
            });
        }
        alertsWhenProgressFinished = -1;
        QObject::connect(import.progress().get(), &Progress::finished, &import,
                         [this] { alertsWhenProgressFinished = int(library.document.ui->alerts.size()); });
        Error error;
        EXPECT_TRUE(import.start(&error)) << error.toString().toStdString();
        EXPECT_TRUE(finished.wait(60000) || !finished.isEmpty());
        return finished.isEmpty() ? FlatFileImport::Result() : finished.first().first().value<FlatFileImport::Result>();
    }

    static QString rows(int count)
    {
        QString text = QStringLiteral("Title,Pages\n");
        for (int i = 1; i <= count; ++i)
            text += QStringLiteral("Book %1,%1\n").arg(i);
        return text;
    }

    // How many alerts had been shown when the progress finished; -1 while
    // it has not.
    int alertsWhenProgressFinished = -1;
};

}  // namespace

TEST_F(TextImport, everyRowBecomesAnItemInOneCommitAndOneUndo)
{
    const qint64 commitsBefore = library.coordinator->persistentStore()->commitCount();
    const FlatFileImport::Result result = run(rows(10) + QStringLiteral(",\n"));
    ASSERT_EQ(result.outcome, FlatFileImport::Outcome::Imported) << result.error.toString().toStdString();
    EXPECT_EQ(result.uuidStrings.size(), 10);  // the empty row made none
    EXPECT_EQ(library.coordinator->persistentStore()->commitCount(), commitsBefore + 1);
    library.open();
    ASSERT_EQ(itemCount(), 10);
    const QList<ManagedObject*> items = library.context->executeFetchRequest(FetchRequest(QUMediumEntityName));
    for (ManagedObject* item : items) {
        EXPECT_EQ(item->valueForKey(QStringLiteral("type")).toString(), QStringLiteral("Book"));
        EXPECT_EQ(static_cast<QUMedia*>(item)->rootShelf(), library.document.root);
        EXPECT_EQ(item->valueForKey(QStringLiteral("title")).toString(),
                  QStringLiteral("Book %1").arg(item->valueForKey(QStringLiteral("pages")).toInt()));
    }
    EXPECT_TRUE(library.document.undo->canUndo());
    EXPECT_EQ(library.document.undo->undoActionName(), QStringLiteral("Import 10 Items"));
    library.document.undo->undo();
    EXPECT_EQ(itemCount(), 0);
}

// Once an import has ended, the memory it freed goes back to the system,
// and its items, let go of slice by slice, are read back between events.
TEST_F(TextImport, theEndGivesMemoryBackAndReadsTheItemsBack)
{
    const quint64 releases = FreedMemory::releaseCount();
    const FlatFileImport::Result result = run(rows(40));
    ASSERT_EQ(result.outcome, FlatFileImport::Outcome::Imported) << result.error.toString().toStdString();
    const auto items = [this] {
        QList<ManagedObject*> found;
        for (ManagedObject* object : library.context->registeredObjects()) {
            if (object->entity()->name() == QUMediumEntityName)
                found.append(object);
        }
        return found;
    };
    ASSERT_EQ(items().size(), 40);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<ManagedObject*> made = items();
            return std::none_of(made.cbegin(), made.cend(), [](const ManagedObject* item) { return item->isFault(); });
        },
        10000));
    EXPECT_TRUE(QTest::qWaitFor([releases] { return FreedMemory::releaseCount() > releases; }, 10000));
}

TEST_F(TextImport, cancelKeepsOrDiscardsTheItemsSoFar)
{
    // Discard (the second button): the library is as it was.
    library.document.ui->answer = 1;
    FlatFileImport::Result result = run(rows(40), 2);
    EXPECT_EQ(result.outcome, FlatFileImport::Outcome::Discarded);
    ASSERT_EQ(library.document.ui->alerts.size(), 1);
    EXPECT_EQ(library.document.ui->alerts.first().buttons, (QStringList{"Keep", "Discard"}));
    // The progress panel had gone by the time the question came.
    EXPECT_EQ(alertsWhenProgressFinished, 0);
    EXPECT_EQ(itemCount(), 0);
    library.open();
    EXPECT_EQ(itemCount(), 0);
    EXPECT_FALSE(library.document.undo->canUndo());

    // Keep: what was made stays, saved, and fewer than all rows.
    library.document.ui->answer = 0;
    result = run(rows(40), 2);
    EXPECT_EQ(result.outcome, FlatFileImport::Outcome::Imported);
    EXPECT_GT(result.uuidStrings.size(), 0);
    EXPECT_LT(result.uuidStrings.size(), 40);
    library.open();
    EXPECT_EQ(itemCount(), result.uuidStrings.size());
}

// The sort keys are worked out by the reading worker: each item's are what
// its values as stored make, also where storing changed a value (a control
// character is dropped).
TEST_F(TextImport, storedSortKeysAreThoseOfTheValuesAsStored)
{
    QStringList titles;
    for (const char* key :
         {"title", "creatorsCompositeString", "seriesSingularString", "numberInSeries", "languagesCompositeString"})
        titles.append(FlatFileImportMapping::columnTitleForKey(QString::fromLatin1(key)));
    const QString text = titles.join(u',')
        + QStringLiteral("\n"
                         "The Garden,Jane Austen,,,\n"
                         "Die Welt,Kurt Tucholsky,,,German\n"
                         "Mort,Terry Pratchett,Discworld,4,\n"
                         "Tab\x01Title,Ann Other,,,\n");
    const FlatFileImport::Result result = run(text);
    ASSERT_EQ(result.outcome, FlatFileImport::Outcome::Imported) << result.error.toString().toStdString();
    library.open();
    const QList<ManagedObject*> items = library.context->executeFetchRequest(FetchRequest(QUMediumEntityName));
    ASSERT_EQ(items.size(), 4);
    QStringList titleKeys;
    for (const ManagedObject* item : items) {
        const QUMediaSortKeys::Sources sources = QUMediaSortKeys::sourcesOf(*item);
        SCOPED_TRACE(sources.title.toStdString());
        for (const QString& key : QUMediaSortKeys::storedKeys())
            EXPECT_EQ(item->primitiveValueForKey(key), QUMediaSortKeys::valueOfStoredKey(key, sources))
                << key.toStdString();
        titleKeys.append(item->primitiveValueForKey(QUMediaTitleForSortingAttributeKey).toString());
    }
    titleKeys.sort();
    EXPECT_EQ(titleKeys,
              (QStringList{QStringLiteral("Garden, The"), QStringLiteral("Mort"), QStringLiteral("TabTitle"),
                           QStringLiteral("Welt, Die")}));
}

TEST_F(TextImport, conversionProblemsAreReportedByLine)
{
    const FlatFileImport::Result result = run(QStringLiteral("Title,Pages\nA,1\nB,many\nC,3\n"));
    ASSERT_EQ(result.outcome, FlatFileImport::Outcome::Imported);
    ASSERT_EQ(result.problems.count(), 1);
    EXPECT_EQ(result.problems.listed().first().line, 3);
}
