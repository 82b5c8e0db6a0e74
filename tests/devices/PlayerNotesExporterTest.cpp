// Keeping a player's notes up to date: a burst of saves makes one export,
// an edit rewrites only its item's note, and a failing volume is reported
// once per export, all without blocking the event loop.

#include "PlayerNotesExporter.h"
#include "TestSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Each file of the program keeps its names to itself (they are built as one).
namespace playernotesexportertest {

using PlayerNotes::Item;
using PlayerNotes::Shelf;

TEST(PlayerNotesExporting, SavesAreCoalescedAndOnlyChangedNotesWritten)
{
    QTemporaryDir volume;
    QList<Shelf> library{{QStringLiteral("Classics"), false,
                          {Item{QStringLiteral("Dune"), {{QStringLiteral("Author"), QStringLiteral("Frank Herbert")}}},
                           Item{QStringLiteral("Emma"), {{QStringLiteral("Author"), QStringLiteral("Jane Austen")}}}}}};
    int gathered = 0;
    PlayerNotesExporter exporter({volume.path(), QStringLiteral("ext4"), {}, false}, [&] {
        ++gathered;
        // The library as it is when the export starts.
        return [library] { return library; };
    });
    exporter.setDebounceMs(30);
    QSignalSpy exported(&exporter, &PlayerNotesExporter::exported);

    for (int save = 0; save < 5; ++save)
        exporter.itemsChanged();
    ASSERT_TRUE(testsupport::eventually([&] { return exporter.isIdle() && !exported.isEmpty(); }));
    EXPECT_EQ(gathered, 1);
    EXPECT_EQ(exported.takeFirst().at(0).value<PlayerNotesFolder::Report>().written, 2);
    EXPECT_TRUE(QFile::exists(exporter.notesFolder() + QStringLiteral("/Classics/Emma")));

    library[0].items[1].fields[0].value = QStringLiteral("J. Austen");
    exporter.itemsChanged();
    ASSERT_TRUE(testsupport::eventually([&] { return exporter.isIdle() && !exported.isEmpty(); }));
    EXPECT_EQ(exported.takeFirst().at(0).value<PlayerNotesFolder::Report>().written, 1);
    EXPECT_TRUE(testsupport::readFile(exporter.notesFolder() + QStringLiteral("/Classics/Emma")).contains("J. Austen"));

    exporter.removeNotes();
    ASSERT_TRUE(testsupport::eventually([&] { return exporter.isIdle() && !exported.isEmpty(); }));
    EXPECT_FALSE(QDir(exporter.notesFolder()).exists());
}

TEST(PlayerNotesExporting, AFailingVolumeIsReportedOncePerExport)
{
    const struct {
        QStringList titles;
        QString said;
    } cases[] = {
        {{QStringLiteral("Dune")}, QStringLiteral("1 note could not be written to")},
        {{QStringLiteral("Dune"), QStringLiteral("Emma")}, QStringLiteral("2 notes could not be written to")},
    };
    for (const auto& c : cases) {
        QTemporaryDir volume;
        // A file where the notes folder must go.
        ASSERT_TRUE(QDir().mkpath(volume.filePath(QStringLiteral("Notes"))));
        ASSERT_TRUE(testsupport::writeFile(volume.filePath(QStringLiteral("Notes/Quindle Library")), "in the way"));
        QList<Item> items;
        for (const QString& title : c.titles)
            items.append(Item{title, {}});
        PlayerNotesExporter exporter({volume.path(), QStringLiteral("vfat"), {}, false}, [items] {
            return [items] { return QList<Shelf>{{QStringLiteral("Classics"), false, items}}; };
        });
        QSignalSpy failed(&exporter, &PlayerNotesExporter::failed);
        exporter.exportNow();
        ASSERT_TRUE(testsupport::eventually([&] { return exporter.isIdle(); }));
        ASSERT_EQ(failed.size(), 1) << c.titles.size();
        EXPECT_TRUE(failed.first().at(0).toString().startsWith(c.said)) << qPrintable(failed.first().at(0).toString());
    }
}

}  // namespace playernotesexportertest
