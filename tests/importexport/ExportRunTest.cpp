// How an export runs: which items in which order, and that a file is
// replaced only by a complete new one.

#include "ExportTestSupport.h"
#include "Progress.h"
#include "QUDelimitedTextExporter.h"
#include "QUExcelExporter.h"
#include "QUXMLExporter.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTimeZone>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using namespace exporttest;

namespace {

class ExportRun : public ExportFixture {
protected:
    // Titles one per line, without the header.
    QStringList exportedTitles()
    {
        // The order of the items is decided inside the export itself, so a fresh exporter here
        // follows the preferences and the document's controller as they stand at the time of the
        // call.
        QUDelimitedTextExporter exporter(&document);
        exporter.setFieldSelected(QStringLiteral("title"), true);
        const QString file = exportTo(exporter, QStringLiteral("titles.txt"));
        QStringList lines = QString::fromUtf8(testsupport::readFile(file)).split(u'\n');
        // The file has no newline after its last row, so dropping the header leaves exactly one
        // entry per item. An export without items is just "Title", which splits into one line and
        // gives an empty list. A title holding a newline would count as two entries, so the cases
        // here use plain ones.
        lines.removeFirst();
        return lines;
    }
};

// An exporter whose writing fails or is cancelled half-way.
class FailingExporter : public QUExcelExporter {
public:
    using QUExcelExporter::QUExcelExporter;
    // The worker calls the virtual itemText, so it has to be stopped while this class's part of
    // the object still exists. By the time a base class destructor runs, the override and the
    // members it uses are gone.
    ~FailingExporter() override { stopExport(); }
    // Must be the same Progress that is handed to writeFile, otherwise the cancel reaches nobody.
    // Null means that this run is not cancelled.
    std::shared_ptr<Progress> cancelAt;
    bool throwAtSecond = false;

protected:
    // Both upsets come at the second call, so with three items one has been turned into text and
    // another is still to come. A cancelled call returns the ordinary text all the same: the
    // export has to notice the Progress, not a bad return value. A throwing call never reaches the
    // base class.
    QByteArray itemText(const ManagedObject& medium) override
    {
        if (++count_ == 2) {
            if (cancelAt)
                cancelAt->cancel();
            if (throwAtSecond)
                throw std::runtime_error("disk on fire");
        }
        return QUExcelExporter::itemText(medium);
    }

private:
    // Not reset between exports, so one object can upset one run only. A case that needs a second
    // upset has to build a new exporter.
    int count_ = 0;
};

// Remembers the files it would open or show instead of asking the desktop.
class RecordingXMLExporter : public QUXMLExporter {
public:
    using QUXMLExporter::QUXMLExporter;
    // Stops the worker before the recording override and its list are destroyed, for the same
    // reason as in FailingExporter.
    ~RecordingXMLExporter() override { stopExport(); }
    QStringList opened;

protected:
    // The base class is deliberately not called, so no desktop program starts from these cases.
    void didExportToFile(const QString& path) override { opened.append(path); }
};

}  // namespace

TEST_F(ExportRun, AnExportThatWritesNothingShowsNothing)
{
    // No items: the XML list writes no file, so there is none to show.
    RecordingXMLExporter empty(&document);
    // The spy is connected before the export starts, so the signal cannot slip by. Its wait runs
    // the event loop for up to 30 seconds, which lets a signal sent from the worker be delivered.
    QSignalSpy finished(&empty, &QUExporter::exportFinished);
    empty.exportToFile(path(QStringLiteral("empty.xml")));
    ASSERT_TRUE(finished.wait(30000));
    // The signal's second argument is the error, and a null one means success. An export of
    // nothing is therefore a success without a file, not a failure.
    EXPECT_TRUE(finished.first().at(1).value<Error>().isNull());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("empty.xml"))));
    EXPECT_EQ(empty.opened, QStringList());

    // With an item the file is written and shown.
    addTitles({QStringLiteral("Dune")});
    // A new exporter, so that its list of opened files starts out empty and the result of the
    // first export cannot blur the second.
    RecordingXMLExporter one(&document);
    QSignalSpy written(&one, &QUExporter::exportFinished);
    one.exportToFile(path(QStringLiteral("one.xml")));
    ASSERT_TRUE(written.wait(30000));
    EXPECT_EQ(one.opened, QStringList{path(QStringLiteral("one.xml"))});
}

TEST_F(ExportRun, AllItemsGoOutByCreationDateThenUuid)
{
    // Two items share this date, so only the UUID can decide between them. The item a day later is
    // inserted first, so plain insertion order would put it at the front and fail, whichever UUID
    // is the smaller.
    const QDateTime same(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    medium({{QStringLiteral("title"), QStringLiteral("later")}, {QUMediaCreationDateAttributeKey, same.addDays(1)}});
    QUMedia* b = medium({{QStringLiteral("title"), QStringLiteral("b")}, {QUMediaCreationDateAttributeKey, same}});
    QUMedia* a = medium({{QStringLiteral("title"), QStringLiteral("a")}, {QUMediaCreationDateAttributeKey, same}});
    save();
    // The case does not set the UUIDs, so it works out here which of the two has to come first.
    const bool aFirst = a->uuidString() < b->uuidString();
    const QStringList expected = aFirst
        ? QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("later")}
        : QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("later")};
    EXPECT_EQ(exportedTitles(), expected);
}

TEST_F(ExportRun, ItemsOfEveryBatchGoOutAndThoseDeletedMeanwhileAreLeftOut)
{
    const QDateTime start(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    QStringList titles;
    // Two full batches and a third one of three items. The dates lie one second apart, so the
    // export order equals the order of insertion, and index i means the same item in titles and in
    // the list of IDs.
    for (int i = 0; i < 2 * QUExporter::BatchSize + 3; ++i) {
        titles.append(QStringLiteral("item %1").arg(i));
        medium({{QStringLiteral("title"), titles.last()}, {QUMediaCreationDateAttributeKey, start.addSecs(i)}});
    }
    save();
    QUDelimitedTextExporter exporter(&document);
    exporter.setFieldSelected(QStringLiteral("title"), true);
    exporter.prepareExport();
    // Taken before the deletions, so the list still names items that are gone by the time the file
    // is written.
    const QList<ManagedObjectID> ids = exporter.mediaToExport();
    ASSERT_EQ(ids.size(), titles.size());
    // Deleted after the list was taken: in the first batch, first of the
    // second, and the very last.
    for (const qsizetype gone : {qsizetype(titles.size() - 1), qsizetype(QUExporter::BatchSize), qsizetype(7)}) {
        // The indexes run from high to low. Removing an entry from titles moves only the ones
        // behind it, so the next, lower index still points at the same item in titles and in ids,
        // which is not shortened. With B items to a batch the indexes are 2B+2, B and 7.
        context->deleteObject(context->existingObjectWithID(ids.at(gone)));
        titles.removeAt(gone);
    }
    // The export reads through the coordinator, so the deletions have to reach the store before it
    // starts.
    save();
    const QString file = path(QStringLiteral("batches.txt"));
    Error error;
    // Called directly with the old list, because exportTo would ask mediaToExport again and get a
    // list without the deleted items. A null Progress is allowed and means that nobody can cancel.
    ASSERT_TRUE(exporter.writeFile(file, ids, coordinator.get(), nullptr, &error)) << error.toString().toStdString();
    QStringList lines = QString::fromUtf8(testsupport::readFile(file)).split(u'\n');
    lines.removeFirst();
    EXPECT_EQ(lines, titles);
}

TEST_F(ExportRun, ShownAndSelectedItemsGoOutInTheirOrder)
{
    addTitles({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    const QList<ManagedObject*> all = context->executeFetchRequest(FetchRequest(QUMediumEntityName));
    ArrayController controller;
    // Lets the empty selection further down stay empty; a controller that avoids one would be free
    // to select something by itself.
    controller.setAvoidsEmptySelection(false);
    document.controller = &controller;
    // Content in reverse and a descending sort by title make the orders differ. Creation order is
    // one, two, three and its reverse three, two, one, while the sort gives two, three, one. A
    // match therefore proves that the controller's arrangement was used.
    QList<ManagedObject*> reversed(all.rbegin(), all.rend());
    controller.setContent(reversed);
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("title"), false)});
    controller.rearrangeObjects();

    // With 1 the export takes what the controller shows, with 2 what is selected in it.
    UserDefaults::standard().setInteger(QUExportInputSourcePreferenceName, 1);
    EXPECT_EQ(exportedTitles(), (QStringList{QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("one")}));

    UserDefaults::standard().setInteger(QUExportInputSourcePreferenceName, 2);
    controller.setSelectedObjects({});
    EXPECT_EQ(exportedTitles(), QStringList());

    // Nothing selected: no XML file at all.
    QUXMLExporter xml(&document);
    // exportTo returns the path whether or not a file was made, and it expects writeFile to report
    // success even here, where there is nothing to write.
    const QString file = exportTo(xml, QStringLiteral("none.xml"));
    EXPECT_FALSE(QFile::exists(file));
    // From here on the exporter can get a controller only by being handed one. It also keeps the
    // document from pointing at this local object once the case ends.
    document.controller = nullptr;

    // The window's controller handed to the exporter serves where the
    // document has none (as the export sheet hands it over); with none at
    // all nothing is shown or selected, and nothing, not everything, goes
    // out.
    controller.setSelectedObjects({all.at(2), all.at(0)});
    for (const qint64 source : {1, 2}) {
        SCOPED_TRACE(source);
        UserDefaults::standard().setInteger(QUExportInputSourcePreferenceName, source);
        QUDelimitedTextExporter exporter(&document);
        exporter.setFieldSelected(QStringLiteral("title"), true);
        EXPECT_EQ(exporter.mediaToExport(), QList<ManagedObjectID>());
        // No items in scope: the fields are still offered, the choice kept.
        EXPECT_EQ(testsupport::readFile(exportTo(exporter, QStringLiteral("empty.txt"))), QByteArray("Title"));
        EXPECT_TRUE(UserDefaults::standard()
                        .stringArrayForKey(QUDelimitedTextExporterSelectedFieldsPreferenceName)
                        .contains(QStringLiteral("title")));
        // The same exporter that has just answered with an empty list must now answer differently,
        // so the list may not be kept from one call to the next.
        exporter.setShelfMediaArrayController(&controller);
        QList<ManagedObjectID> expected;
        for (const ManagedObject* object : source == 1 ? controller.arrangedObjects() : controller.selectedObjects())
            expected.append(object->objectID());
        EXPECT_EQ(exporter.mediaToExport(), expected);
        // The sizes are checked as well, because two empty lists would also compare equal above.
        // Three items are shown and two are selected.
        EXPECT_EQ(exporter.mediaToExport().size(), source == 1 ? 3 : 2);
    }
}

TEST_F(ExportRun, AFailedOrCancelledExportLeavesTheOldFile)
{
    addTitles({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    const QString target = path(QStringLiteral("keep.slk"));
    ASSERT_TRUE(testsupport::writeFile(target, "old contents"));

    struct Case {
        const char* name;
        bool cancel;
        bool throwing;
    };
    // Each pass builds its own exporter and its own Progress, so neither the call count nor the
    // cancel of the first pass can leak into the second.
    for (const Case c : {Case{"cancelled", true, false}, Case{"failing", false, true}}) {
        SCOPED_TRACE(c.name);
        FailingExporter exporter(&document);
        exporter.setFieldSelected(QStringLiteral("title"), true);
        exporter.prepareExport();
        const std::shared_ptr<Progress> progress = Progress::create();
        if (c.cancel)
            exporter.cancelAt = progress;
        exporter.throwAtSecond = c.throwing;
        Error error;
        // Stays false when writeFile throws instead of returning. The case accepts both ways of
        // failing, and what counts is that neither reports success nor touches the old file.
        bool written = false;
        try {
            written = exporter.writeFile(target, exporter.mediaToExport(), coordinator.get(), progress.get(), &error);
        } catch (const std::exception&) {
        }
        EXPECT_FALSE(written);
        // The error code is compared for the cancelled run only. When an exception gets out of
        // writeFile, nothing promises that the error was filled in.
        if (c.cancel) {
            EXPECT_EQ(error.code(), QUExporter::CancelledErrorCode);
        }
        EXPECT_EQ(testsupport::readFile(target), QByteArray("old contents"));
        // No temporary file is left beside it.
        EXPECT_EQ(QDir(home.path()).entryList({QStringLiteral("keep.slk*")}, QDir::Files),
                  QStringList{QStringLiteral("keep.slk")});
    }

    // A folder that cannot be written: an error, not a success.
    const QString locked = path(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    // Mode 0500 lets the owner list and enter the folder but not create files in it.
    ASSERT_EQ(chmod(QFile::encodeName(locked).constData(), 0500), 0);
    QUExcelExporter exporter(&document);
    exporter.prepareExport();
    Error error;
    // The superuser may write whatever the mode says. For such a run access succeeds, the export
    // would too, and the check is skipped.
    if (access(QFile::encodeName(locked).constData(), W_OK) != 0) {
        EXPECT_FALSE(exporter.writeFile(locked + QStringLiteral("/x.slk"), exporter.mediaToExport(), coordinator.get(),
                                        nullptr, &error));
        EXPECT_EQ(error.domain(), QUExporter::ErrorDomain);
    }
    // Gives the write permission back, so that clearing up afterwards does not meet a locked
    // folder.
    chmod(QFile::encodeName(locked).constData(), 0700);
}

TEST_F(ExportRun, AnExportOffTheMainThreadSavesFirstAndOpensOnlyWhatItWrote)
{
    // Stand-ins for the desktop's programs record what they were asked.
    const QString bin = path(QStringLiteral("bin"));
    QDir().mkpath(bin);
    const QString log = path(QStringLiteral("calls.log"));
    for (const char* program : {"xdg-mime", "xdg-open"}) {
        // Each script appends its own name and its arguments to the log, which makes one line per
        // call. For "query" it also prints calc.desktop, so the exporter finds a default program
        // for the file type.
        const QString script = bin + u'/' + QString::fromLatin1(program);
        testsupport::writeFile(script,
                               QByteArray("#!/bin/sh\necho \"") + program + " $*\" >> \"" + log.toUtf8()
                                   + "\"\n[ \"$1\" = query ] && echo calc.desktop\nexit 0\n");
        // Without the execute bit a search of PATH would pass the script over and could reach the
        // real program.
        chmod(QFile::encodeName(script).constData(), 0755);
    }
    const QByteArray savedPath = qgetenv("PATH");
    // The folder comes first, so these scripts win over installed programs of the same name, while
    // other programs are still found. The change holds for the whole process, which is why the old
    // value is kept for the end.
    qputenv("PATH", QFile::encodeName(bin) + ':' + savedPath);

    addTitles({QStringLiteral("saved")});
    // An unsaved item goes out too: pending changes are saved first.
    medium({{QStringLiteral("title"), QStringLiteral("pending")},
            {QUMediaCreationDateAttributeKey, QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC)}});
    QUExcelExporter exporter(&document);
    exporter.setFieldSelected(QStringLiteral("title"), true);
    // exportToFile returns while the worker may still be writing, so the file is not read until
    // this signal has come.
    QSignalSpy finished(&exporter, &QUExporter::exportFinished);
    const QString target = path(QStringLiteral("async.slk"));
    exporter.exportToFile(target);
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(finished.first().at(1).value<Error>().isNull());
    const QByteArray written = testsupport::readFile(target);
    EXPECT_TRUE(written.contains("K\"saved\"") && written.contains("K\"pending\"")) << written.toStdString();
    // Shows that the pending item was really saved in the library, not merely written into the
    // export.
    EXPECT_FALSE(context->hasChanges());
    // The opener runs detached: its call arrives when it arrives.
    EXPECT_TRUE(testsupport::eventually(
        [&] { return testsupport::readFile(log).contains(QStringLiteral("xdg-open %1").arg(target).toUtf8()); }, 20000))
        << testsupport::readFile(log).toStdString();
    EXPECT_TRUE(testsupport::readFile(log).contains("xdg-mime query default text/spreadsheet"));

    // A target in a missing folder: the error, and nothing is opened.
    testsupport::writeFile(log, {});
    // A new spy, because the first one still holds the signal of the successful run and its
    // first() would show that run's error.
    QSignalSpy failed(&exporter, &QUExporter::exportFinished);
    exporter.exportToFile(path(QStringLiteral("missing/folder.slk")));
    ASSERT_TRUE(failed.wait(30000));
    EXPECT_FALSE(failed.first().at(1).value<Error>().isNull());
    EXPECT_TRUE(testsupport::readFile(log).isEmpty());

    // An exporter that goes away while its worker writes stops it first:
    // the file is then complete or absent.
    const QString abandoned = path(QStringLiteral("abandoned.slk"));
    {
        // The block ends right after the start, without waiting for the signal, so the exporter is
        // usually destroyed with its worker under way.
        QUExcelExporter shortLived(&document);
        shortLived.setFieldSelected(QStringLiteral("title"), true);
        shortLived.exportToFile(abandoned);
    }
    // Timing decides whether the file exists, so both outcomes pass. If it does, it has to end
    // with the closing E record, which a file cut short would lack.
    if (QFile::exists(abandoned)) {
        EXPECT_TRUE(testsupport::readFile(abandoned).endsWith("\nE"));
    }
    // Other cases of the same process should find the real programs again.
    qputenv("PATH", savedPath);
}

TEST_F(ExportRun, FieldListsAndFileShapes)
{
    addTitles({QStringLiteral("a;b"), QStringLiteral("c")});
    // As a user who never chose fields.
    for (const QString& key :
         {QUExcelExporterSelectedFieldsPreferenceName, QUDelimitedTextExporterSelectedFieldsPreferenceName})
        UserDefaults::standard().removeObjectForKey(key);
    // SetUp stores an empty list under both keys, and that counts as having chosen no field. Only
    // with the keys removed does an exporter fall back on the fields it ticks by default.
    QUExcelExporter sylk(&document);
    QStringList keys;
    for (const QVariant& field : sylk.availableFields())
        keys.append(field.toMap().value(QUExporterFieldKeyKey).toString());
    EXPECT_TRUE(keys.contains(QStringLiteral("title")));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (const char* hidden : {"uuidString", "foreignUUIDString", "lastModificationDate"}) {
        EXPECT_FALSE(keys.contains(QString::fromLatin1(hidden))) << hidden;
    }

    // Until the user chooses, the fields that name an item are ticked,
    // in both field lists.
    QUDelimitedTextExporter text(&document);
    // Both exporters share the base class that handles the fields, but each keeps its choice under
    // its own preference key.
    for (QUSelectedFieldExporter* exporter : std::initializer_list<QUSelectedFieldExporter*>{&sylk, &text}) {
        QStringList ticked;
        for (const QVariant& field : exporter->availableFields()) {
            if (field.toMap().value(QUExporterFieldIsSelectedFieldKey).toBool())
                ticked.append(field.toMap().value(QUExporterFieldKeyKey).toString());
        }
        // The expected order is alphabetical by key, since the fields are offered in that order.
        EXPECT_EQ(ticked,
                  (QStringList{QStringLiteral("creatorsCompositeString"), QStringLiteral("publishDate"),
                               QStringLiteral("title"), QStringLiteral("type")}));
        for (const QString& key : std::as_const(keys))
            exporter->setFieldSelected(key, false);
    }

    // No field ticked: the ID record and the end, or a header line and
    // one empty line per item.
    EXPECT_EQ(testsupport::readFile(exportTo(sylk, QStringLiteral("none.slk"))),
              QByteArray("ID;P\"Quindle Library\"\nE"));
    // A header and two items make three empty lines, and two newlines join them.
    EXPECT_EQ(testsupport::readFile(exportTo(text, QStringLiteral("none.txt"))), QByteArray("\n\n"));

    sylk.setFieldSelected(QStringLiteral("title"), true);
    sylk.setFieldSelected(QStringLiteral("type"), true);
    // Y counts rows with the titles in row 1, X counts columns. A semicolon separates the parts of
    // a record, so the one in "a;b" is doubled to stay part of the text.
    EXPECT_EQ(testsupport::readFile(exportTo(sylk, QStringLiteral("two.slk"))).toStdString(),
              std::string("ID;P\"Quindle Library\"\nC;Y1;X1;K\"Title\"\nC;Y1;X2;K\"Type\"\n"
                          "C;Y2;X1;K\"a;;b\"\nC;Y2;X2;K\"Book\"\nC;Y3;X1;K\"c\"\nC;Y3;X2;K\"Book\"\nE"));
    // The choice is remembered for the next export.
    EXPECT_EQ(UserDefaults::standard().stringArrayForKey(QUExcelExporterSelectedFieldsPreferenceName),
              (QStringList{QStringLiteral("title"), QStringLiteral("type")}));

    UserDefaults::standard().setBool(QUDelimitedTextExporterUsesUnicodePreferenceName, false);
    text.setFieldSelected(QStringLiteral("title"), true);
    medium({{QStringLiteral("title"), QStringLiteral("Zoë\\")},
            {QUMediaCreationDateAttributeKey, QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC)}});
    save();
    EXPECT_EQ(testsupport::readFile(exportTo(text, QStringLiteral("ascii.txt"))).toStdString(),
              std::string("Title\na;b\nc\nZo\\353\\\\"));
}
