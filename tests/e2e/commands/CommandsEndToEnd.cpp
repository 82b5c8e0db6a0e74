/*
 * Runs the application's main loop inside the test process and, from a callback in that loop,
 * plays six steps on a fresh window: filling the library, copy and paste, drags, drops from other
 * programs, typing with Delete, and loans in a calendar. The steps act through Qt events sent to
 * the widgets, calls over the session bus or changes to calendar files, then check the window's
 * models or query the library file itself. Session carries the shared references and helpers. The
 * steps depend on what earlier ones leave behind, so their order matters and a fatal failure stops
 * the run. At the end the program is launched again to check what was kept.
 */
#include "ApplicationMain.h"
#include "ArrayControllerItemModel.h"
#include "CatalogueStores.h"
#include "EndOfEventHook.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryDocumentShelvesHelper.h"
#include "LibraryMediaPasteboard.h"
#include "LibraryWindow.h"
#include "LibraryWindowActions.h"
#include "MainRoad.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "QUShelfOutlineView.h"
#include "QUYourShelf.h"
#include "ShelvesTreeModel.h"
#include "UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using namespace e2e;

// One minute, in milliseconds: the limit passed to the bus calls and to most of the polled
// conditions below.
constexpr int WaitMs = 60000;

// The five books of the library; the first title needs escaping in HTML.
const QString Apples = QStringLiteral("Apples <b>& Pears");
const QString Gardens = QStringLiteral("Gardens");
// Robots and Rockets share the prefix "ro", and Gardens alone among the five begins with "g". The
// typing step depends on both, so a new title starting with either would change what it selects.
const QString Robots = QStringLiteral("Robots");
const QString Rockets = QStringLiteral("Rockets");
const QString Zebras = QStringLiteral("Zebras");

// The looked-up item of the catalogue link (tests/data/e2e/products.jsonl).
const QString MovieASIN = QStringLiteral("B000MRD001");

// Reads an HTML fragment on standard input as a browser's parser would:
// the number of table rows, then each bold text on a line of its own.
const char* const HtmlRowsScript = R"(import sys, html.parser
class Rows(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self.bold, self.inBold = 0, [], False
    def handle_starttag(self, tag, attributes):
        if tag == 'tr':
            self.rows += 1
        if tag == 'b':
            self.inBold = True
            self.bold.append('')
    def handle_endtag(self, tag):
        if tag == 'b':
            self.inBold = False
    def handle_data(self, data):
        if self.inBold:
            self.bold[-1] += data
parser = Rows()
parser.feed(sys.stdin.read())
print(parser.rows)
for text in parser.bold:
    print(text)
)";

// Reads every event of the calendar named "Library Loans" under the
// folder given, one line each: SUMMARY, then DTSTART and DTEND as ISO
// dates, each followed by "date" when it is a whole day.
const char* const LoanEventsScript = R"(import sys, os, datetime, icalendar
root = sys.argv[1]
for name in sorted(os.listdir(root)):
    folder = os.path.join(root, name)
    try:
        with open(os.path.join(folder, 'displayname'), encoding='utf-8') as f:
            if f.read().strip() != 'Library Loans':
                continue
    except OSError:
        continue
    for file in sorted(os.listdir(folder)):
        if not file.endswith('.ics'):
            continue
        with open(os.path.join(folder, file), 'rb') as f:
            calendar = icalendar.Calendar.from_ical(f.read())
        for event in calendar.walk('VEVENT'):
            start = event.decoded('DTSTART')
            end = event.decoded('DTEND')
            def kind(value):
                return 'date' if not isinstance(value, datetime.datetime) else 'time'
            print('\t'.join([str(event.get('SUMMARY')), start.isoformat(), kind(start), end.isoformat(), kind(end)]))
)";

// The titles of the lent items ("NULL" for an untitled one).
QStringList lentTitlesIn(MainRoad& road)
{
    // Z_PRIMARYKEY turns an entity number into its name, which picks the Loan rows out of the one
    // table that holds every object; the second join goes from a loan to its item. An item lent
    // without a title has SQL NULL there, and ifnull turns that into the text "NULL" so that it
    // still appears as a line. The result is sorted, so callers can compare it with a list written
    // in order.
    return road.query(QStringLiteral("SELECT ifnull(m.title, 'NULL') FROM AbstractManagedObject AS l "
                                     "JOIN Z_PRIMARYKEY AS k ON k.Z_ENT = l.Z_ENT "
                                     "JOIN AbstractManagedObject AS m ON m.Z_PK = l.Z_medium "
                                     "WHERE k.Z_NAME = 'Loan' ORDER BY 1"));
}

// The user's library and window, as the steps below see them.
struct Session {
    // Both are borrowed. The Session lives on the stack of the callback that runs the steps, and
    // the road and the window must outlive it.
    MainRoad& road;
    LibraryWindow& window;

    // These accessors ask the window at each call, so a Session keeps no pointer of its own into
    // the window's parts.
    QUMediaTableView* table() const { return window.mediumTable(); }
    QUShelfOutlineView* sourceList() const { return window.shelfOutlineView(); }
    ArrayControllerItemModel* model() const { return window.mediaHelper()->itemModel(); }
    LibraryDocument* document() const { return window.document(); }

    // Makes an object over the bus, as a script would, without blocking
    // the window that answers it; its object path, or empty.
    QString make(const QString& scriptingClass, const QString& properties)
    {
        // After the method name come the call's arguments, written as GVariant text: the class,
        // two object paths given as "/", and a dictionary of properties such as {'title':
        // <'Gardens'>}, in which the angle brackets mark a variant.
        const testsupport::ProcessResult made =
            testsupport::runServing(QStringLiteral("gdbus"),
                                    {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                     ServiceName, QStringLiteral("--object-path"), DocumentPath,
                                     QStringLiteral("--method"), DocumentInterface + QStringLiteral(".Make"),
                                     scriptingClass, QStringLiteral("/"), QStringLiteral("/"), properties},
                                    WaitMs);
        // gdbus prints the reply as a tuple, for example (objectpath '/a/b',), and the capture
        // takes the path between the quotes.
        const QRegularExpressionMatch path =
            QRegularExpression(QStringLiteral("objectpath '([^']+)'")).match(QString::fromUtf8(made.standardOutput));
        // This does not stop the step: a failed call prints no path, so the caller gets an empty
        // string and has to check for it.
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        // A D-Bus object path cannot be empty, so "/" in the reply is read as no object and
        // becomes the empty string too.
        return path.hasMatch() && path.captured(1) != QStringLiteral("/") ? path.captured(1) : QString();
    }

    // Rows of the table.
    QList<int> rowsTitled(const QString& title) const
    {
        // The shown text must match the whole title. An item that is there twice gives two rows,
        // in the order the table shows them.
        QList<int> rows;
        const int column = model()->columnOfKeyPath(QStringLiteral("title"));
        for (int row = 0; row < model()->rowCount(); ++row) {
            if (model()->index(row, column).data().toString() == title)
                rows.append(row);
        }
        return rows;
    }
    bool click(const QString& title, Qt::KeyboardModifiers modifiers = {})
    {
        // Takes the first row when a title appears more than once, and returns false without
        // clicking when there is none. Nothing is scrolled here, so the row must already be in
        // view.
        const QList<int> rows = rowsTitled(title);
        if (rows.isEmpty())
            return false;
        // visualRect answers in viewport coordinates, which is why the click goes to the viewport
        // and not to the table itself.
        const QRect rect = table()->visualRect(model()->index(rows.first(), model()->columnOfKeyPath("title")));
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, modifiers, rect.center());
        return true;
    }
    QStringList selectedTitles() const
    {
        QStringList titles;
        for (ManagedObject* object : window.mediaHelper()->shelfMediaArrayController()->selectedObjects())
            titles.append(object->valueForKey(QStringLiteral("title")).toString());
        // Sorted, so that the result depends neither on the table's order nor on the order of the
        // clicks.
        titles.sort();
        return titles;
    }

    // Rows of the source list, found by what they are.
    QModelIndex sourceRow(const std::function<bool(QUShelf*)>& isIt, const QModelIndex& parent = {}) const
    {
        // Walks the tree depth first: a row is tested, then its children, then the next row beside
        // it, and the first match wins. A row without a shelf is not tested, but its children are
        // still searched. The default parent, an invalid index, stands for the top of the tree; an
        // invalid index is also the answer when nothing matches.
        ShelvesTreeModel* shelves = window.shelvesHelper()->shelvesTreeModel();
        for (int row = 0; row < shelves->rowCount(parent); ++row) {
            const QModelIndex index = shelves->index(row, 0, parent);
            if (QUShelf* shelf = shelves->shelfForIndex(index); shelf && isIt(shelf))
                return index;
            if (const QModelIndex found = sourceRow(isIt, index); found.isValid())
                return found;
        }
        return {};
    }
    QModelIndex shelfRow(const QString& name) const
    {
        // Both the class and the name have to match, so a row of another kind that happens to bear
        // the same name is passed over.
        return sourceRow([&name](QUShelf* shelf) {
            return dynamic_cast<QUYourShelf*>(shelf) && shelf->valueForKey(QStringLiteral("name")).toString() == name;
        });
    }
    QModelIndex friendRow() const
    {
        // The first friend in tree order is taken, so this is unambiguous only as long as the
        // library has a single friend.
        return sourceRow([](QUShelf* shelf) { return dynamic_cast<QUFriend*>(shelf) != nullptr; });
    }
    QModelIndex booksRow() const
    {
        // The class alone does not settle it, since a shelf of this class stands for one media
        // type; the type is compared as well.
        return sourceRow([](QUShelf* shelf) {
            auto* typeShelf = dynamic_cast<QUAllMediaOfASingleEntityTypeShelf*>(shelf);
            return typeShelf && typeShelf->mediaType() == QStringLiteral("Book");
        });
    }
    QModelIndex libraryRow() const
    {
        return sourceRow([](QUShelf* shelf) { return dynamic_cast<QULibraryManagedObject*>(shelf) != nullptr; });
    }
    // Where the row shows, its disclosure triangles opened as a user would.
    QPoint pointOf(const QModelIndex& row) const
    {
        // Opens the ancestors from the nearest one up to the top. A row below a closed parent has
        // no place on screen and could not be clicked.
        for (QModelIndex parent = row.parent(); parent.isValid(); parent = parent.parent())
            sourceList()->expand(parent);
        sourceList()->scrollTo(row);
        // The outline lays its rows out again at its next turn of events.
        const bool shown = testsupport::eventually(
            [&] { return sourceList()->viewport()->rect().contains(sourceList()->visualRect(row)); }, WaitMs);
        EXPECT_TRUE(shown) << row.data().toString().toStdString();
        // Asked again after the wait, because the place of the row may have changed since before
        // it. The point is in viewport coordinates, as clickRow and dropOnRow need it.
        return sourceList()->visualRect(row).center();
    }
    void clickRow(const QModelIndex& row)
    {
        QTest::mouseClick(sourceList()->viewport(), Qt::LeftButton, {}, pointOf(row));
    }
    // Drags `data` over the row and drops it there, as the desktop's drag
    // manager delivers it; whether the drop was taken.
    bool dropOnRow(const QMimeData* data, const QModelIndex& row, Qt::KeyboardModifiers modifiers = {})
    {
        // The events carry just a pointer to `data`, which stays the caller's. The same data can
        // therefore be dropped several times, as dragOntoShelves does.
        const QPoint at = pointOf(row);
        // Three actions are offered, as a drag source may do; the modifiers tell the outline which
        // one the user wants, such as Ctrl for a copy.
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        // The drag enters the outline (which makes it the drag's target),
        // moves over the row and is dropped there.
        QDragEnterEvent enter(at, offered, data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(sourceList()->viewport(), &enter);
        if (!enter.isAccepted())
            return false;
        QDragMoveEvent move(at, offered, data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(sourceList()->viewport(), &move);
        if (!move.isAccepted()) {
            // The outline accepted the drag on entering, so it is told that the drag has left;
            // otherwise it would go on showing a drag that never ends.
            QDragLeaveEvent leave;
            QApplication::sendEvent(sourceList()->viewport(), &leave);
            return false;
        }
        QDropEvent drop(QPointF(at), offered, data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(sourceList()->viewport(), &drop);
        // Ends the event before returning, so that the caller can look at the result of a finished
        // user action. The answer is kept in the local event object and is not affected by this.
        endOfUserEvent();
        return drop.isAccepted();
    }
    // The steps run inside one event of the main loop; each user action
    // ends its event here, as it would between real key presses and drops
    // (undo steps are grouped by event).
    static void endOfUserEvent() { EndOfEventHook::runNow(); }
    void keyClick(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        // Press and release together make one user event, so what a shortcut such as Ctrl+V
        // changes can be undone as one step.
        QTest::keyClick(target, key, modifiers);
        endOfUserEvent();
    }
    // A key as the desktop delivers it, at `timestamp` milliseconds.
    void typeAt(QWidget* target, const QString& text, ulong timestamp)
    {
        for (const QChar character : text) {
            // Works for the letters A to Z only: 'r' becomes 'R', which is 17 places after 'A',
            // and so gives Qt::Key_R. Digits or spaces would yield wrong key codes.
            const int key = Qt::Key_A + (character.toUpper().unicode() - u'A');
            for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent event(type, key, Qt::NoModifier, QString(character));
                // The time is set by hand, so that a test can put a pause between keys without
                // waiting for it. Press and release of a character get the same time.
                event.setTimestamp(timestamp);
                QApplication::sendEvent(target, &event);
            }
            // The next character comes 120 ms later: "ro" typed at 1000000 sends r at 1000000 and
            // o at 1000120.
            timestamp += 120;
            endOfUserEvent();
        }
    }

    // What the library file holds.
    QStringList titlesOnShelf(const QString& name)
    {
        // A single quote is doubled, as SQL wants it inside a quoted text, because the name is put
        // straight into the statement.
        QString escaped = name;
        escaped.replace(u'\'', QStringLiteral("''"));
        // In the join table Z_SRC is the item and Z_DST the shelf. An unknown shelf gives an empty
        // list just as an empty shelf does, so an empty answer does not prove that the shelf
        // exists.
        return road.query(QStringLiteral("SELECT m.title FROM Z_JOIN_Medium_shelves AS j "
                                         "JOIN AbstractManagedObject AS m ON m.Z_PK = j.Z_SRC "
                                         "JOIN AbstractManagedObject AS s ON s.Z_PK = j.Z_DST "
                                         "WHERE s.name = '%1' ORDER BY m.title")
                              .arg(escaped));
    }
    QStringList lentTitles() { return lentTitlesIn(road); }
    int countTitled(const QString& title) { return int(road.itemsTitled(title).size()); }

    // The user's own items of that title, in the running library.
    QUMedia* item(const QString& title) const
    {
        // Besides the title, the root shelf must be the document's own library. The first match is
        // returned, or null when there is none.
        for (QUMedia* medium : document()->media()) {
            if (medium->valueForKey(QStringLiteral("title")).toString() == title
                && medium->rootShelf() == document()->library())
                return medium;
        }
        return nullptr;
    }
    // A null item and an item without a loan both give null, so the result of item() can be passed
    // in directly.
    static QULoan* loanOf(const QUMedia* medium) { return medium ? dynamic_cast<QULoan*>(medium->loan()) : nullptr; }

    // The events of the loans calendar, as python3-icalendar reads them.
    QStringList loanEvents()
    {
        const QString calendars =
            road.environment().value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/calendars");
        const testsupport::ProcessResult read = testsupport::run(
            QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(LoanEventsScript), calendars});
        EXPECT_EQ(read.exitCode, 0) << read.standardError.toStdString();
        QStringList lines = QString::fromUtf8(read.standardOutput).split(u'\n', Qt::SkipEmptyParts);
        // The script goes through the files by name, which says nothing about titles, so the lines
        // are sorted here for comparison with a sorted list.
        lines.sort();
        return lines;
    }
    QString calendarFolder() const
    {
        const QString calendars =
            road.environment().value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/calendars");
        // The folder is recognised by the content of its displayname file, not by its own name.
        // Trimming drops a line end after the name. The result is empty when no folder matches.
        for (const QFileInfo& folder : QDir(calendars).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (testsupport::readFile(folder.filePath() + QStringLiteral("/displayname")).trimmed() == "Library Loans")
                return folder.filePath();
        }
        return {};
    }
    QString fileOfEventSummarised(const QString& summary) const
    {
        QDirIterator files(calendarFolder(), {QStringLiteral("*.ics")}, QDir::Files);
        while (files.hasNext()) {
            const QString path = files.next();
            // Looks at the raw bytes and does not parse the calendar. That works for the titles
            // used here because none has a comma, semicolon or backslash, which iCalendar writes
            // with a backslash in front, and none is long enough to be folded. A longer summary
            // with the same beginning would match too.
            if (testsupport::readFile(path).contains("SUMMARY:" + summary.toUtf8()))
                return path;
        }
        return {};
    }
};

// Fills the library over the bus with five books, two user shelves and a friend. An ASSERT in a
// helper like this returns from the helper alone, so the caller checks for a fatal failure before
// going on.
void makeLibrary(Session& s)
{
    for (const QString& title : {Apples, Gardens, Robots, Rockets, Zebras}) {
        QString quoted = title;
        // The title goes between single quotes in GVariant text, where a quote inside it has to be
        // written with a backslash.
        quoted.replace(u'\'', QStringLiteral("\\'"));
        ASSERT_FALSE(s.make(QStringLiteral("book"), QStringLiteral("{'title': <'%1'>}").arg(quoted)).isEmpty());
    }
    for (const char* name : {"Garage", "Attic"}) {
        ASSERT_FALSE(s.make(QStringLiteral("user shelf"), QStringLiteral("{'name': <'%1'>}").arg(QLatin1String(name)))
                         .isEmpty());
    }
    ASSERT_FALSE(s.make(QStringLiteral("friend"), QStringLiteral("{'firstName': <'Ann'>}")).isEmpty());
    // The bus has answered by now, but the window may show the new objects later. The next step
    // clicks rows, so it must not begin before they are there.
    ASSERT_TRUE(testsupport::eventually([&] { return s.model()->rowCount() == 5; }, WaitMs));
    ASSERT_TRUE(testsupport::eventually([&] { return s.friendRow().isValid() && s.shelfRow("Attic").isValid(); }));
}

// Step 1: Copy three items and paste them on a user shelf; undo.
void copyAndPaste(Session& s)
{
    ASSERT_TRUE(s.click(Apples));
    // The first click replaces the selection; the clicks with Ctrl add to it.
    ASSERT_TRUE(s.click(Gardens, Qt::ControlModifier));
    ASSERT_TRUE(s.click(Robots, Qt::ControlModifier));
    ASSERT_EQ(s.selectedTitles(), (QStringList{Apples, Gardens, Robots}));
    // Emptied first, so that what is found on the clipboard afterwards can only come from this
    // copy.
    QGuiApplication::clipboard()->clear();
    s.keyClick(s.table(), Qt::Key_C, Qt::ControlModifier);

    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    // The identifiers, read back as the source list reads a drop.
    QStringList copiedTitles;
    for (const QUMedia* medium :
         LibraryMediaPasteboard::mediaFromMimeData(copied, s.document()->libraryManagedObjectContext()))
        copiedTitles.append(medium->valueForKey(QStringLiteral("title")).toString());
    copiedTitles.sort();
    EXPECT_EQ(copiedTitles, (QStringList{Apples, Gardens, Robots}));
    // The plain text lists the titles with a comma and a space between them. Splitting it is exact
    // because none of the titles holds that pair.
    QStringList plain = copied->text().split(QStringLiteral(", "));
    plain.sort();
    EXPECT_EQ(plain, (QStringList{Apples, Gardens, Robots})) << copied->text().toStdString();

    // The parser decides whether the titles were escaped. If the <b> in the first title were
    // written as it is, it would open another bold text and the title would come out in pieces;
    // escaped, it comes back whole as text.
    const testsupport::ProcessResult parsed =
        testsupport::run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(HtmlRowsScript)},
                         copied->html().toUtf8());
    ASSERT_EQ(parsed.exitCode, 0) << parsed.standardError.toStdString();
    QStringList lines = QString::fromUtf8(parsed.standardOutput).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    // The script's first line is the row count, one row per copied item. Taking it off leaves the
    // titles alone in the list.
    EXPECT_EQ(lines.takeFirst(), QStringLiteral("3")) << copied->html().toStdString();
    lines.sort();
    EXPECT_EQ(lines, (QStringList{Apples, Gardens, Robots}))
        << "a title's markup is text: " << copied->html().toStdString();

    // Pasted on the selected user shelf, they are filed there, and saved.
    s.clickRow(s.shelfRow(QStringLiteral("Garage")));
    // The click has to give the source list the focus as well as the selection, since the paste is
    // then typed into it.
    ASSERT_TRUE(s.sourceList()->hasFocus());
    s.keyClick(s.sourceList(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            return s.titlesOnShelf(QStringLiteral("Garage")) == QStringList{Apples, Gardens, Robots};
        },
        WaitMs))
        << s.titlesOnShelf(QStringLiteral("Garage")).join(u'|').toStdString();
    // A single undo must take all three items off the shelf again: the paste was one user event
    // and so one undo step.
    s.keyClick(s.sourceList(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(testsupport::eventually([&] { return s.titlesOnShelf(QStringLiteral("Garage")).isEmpty(); }, WaitMs))
        << s.titlesOnShelf(QStringLiteral("Garage")).join(u'|').toStdString();
}

// Step 2: the table's drag of two items, dropped on the friend, on the
// library's Books shelf, and with Ctrl on the library.
void dragOntoShelves(Session& s)
{
    // The table still shows the shelf chosen in the step before, which is empty after the undo.
    // Choosing the library brings the five books back.
    s.clickRow(s.libraryRow());
    ASSERT_TRUE(testsupport::eventually([&] { return s.model()->rowCount() == 5; }, WaitMs));
    ASSERT_TRUE(s.click(Apples));
    ASSERT_TRUE(s.click(Zebras, Qt::ControlModifier));
    // The caller owns the returned data; it is kept until the end of the step because it is
    // dropped four times.
    const std::unique_ptr<QMimeData> dragged(s.window.mediaHelper()->mimeDataForDraggableSelectedMedia());
    ASSERT_NE(dragged, nullptr);

    ASSERT_TRUE(s.dropOnRow(dragged.get(), s.friendRow()));
    // The file is read at once, without polling, so the drop must have been saved by the time
    // dropOnRow has ended its event. The same holds for the checks after the next two drops.
    EXPECT_EQ(s.lentTitles(), (QStringList{Apples, Zebras})) << "lent to the friend";

    ASSERT_TRUE(s.dropOnRow(dragged.get(), s.booksRow()));
    EXPECT_EQ(s.lentTitles(), QStringList()) << "checked in on the library's row";

    // Without Ctrl a drop on the friend lent the items and one on Books took them back; with Ctrl
    // on the library each is added a second time, so the count of each title goes from 1 to 2.
    ASSERT_TRUE(s.dropOnRow(dragged.get(), s.libraryRow(), Qt::ControlModifier));
    EXPECT_EQ(s.countTitled(Apples), 2) << "copied";
    EXPECT_EQ(s.countTitled(Zebras), 2) << "copied";

    // Lent again: the loans of the calendar steps.
    ASSERT_TRUE(s.dropOnRow(dragged.get(), s.friendRow()));
    EXPECT_EQ(s.lentTitles(), (QStringList{Apples, Zebras}));
}

// Step 3: a catalogue link and an item's metadata file from other programs.
void dropsFromOtherPrograms(Session& s)
{
    QMimeData link;
    link.setUrls({QUrl(CatalogueStores::urlToViewMediumOnAmazonWithASIN(MovieASIN, QStringLiteral("us")))});
    ASSERT_TRUE(s.dropOnRow(&link, s.shelfRow(QStringLiteral("Garage"))));
    // The shelf was empty after the undone paste, so the list must hold the looked-up item and
    // nothing else. This wait has its own limit, as the item has to be looked up first.
    EXPECT_TRUE(testsupport::eventually(
        [&] { return s.titlesOnShelf(QStringLiteral("Garage")) == QStringList{MovieTitle}; }, StepTimeoutMs))
        << "looked up onto the shelf: " << s.titlesOnShelf(QStringLiteral("Garage")).join(u'|').toStdString();
    // The looked-up item arrives after dropOnRow has already ended its event. Ending the event
    // again keeps that change out of the undo step of the next drop.
    Session::endOfUserEvent();

    // The looked-up item's own file, from the folder the desktop's search
    // reads, dropped on another shelf: the item is filed there.
    const QStringList movie = s.road.itemsTitled(MovieTitle);
    // The file is named after the item's identifier, so there has to be exactly one item to take
    // it from.
    ASSERT_EQ(movie.size(), 1);
    const QString metadata = s.road.metadataFolder() + u'/' + movie.first() + QStringLiteral(".quindle2movie");
    // The file may appear later than the item itself, and a drop before that would point to
    // nothing.
    ASSERT_TRUE(testsupport::eventually([&] { return QFile::exists(metadata); }, WaitMs)) << metadata.toStdString();
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(metadata)});
    ASSERT_TRUE(s.dropOnRow(&file, s.shelfRow(QStringLiteral("Attic"))));
    EXPECT_TRUE(testsupport::eventually(
        [&] { return s.titlesOnShelf(QStringLiteral("Attic")) == QStringList{MovieTitle}; }, WaitMs))
        << s.titlesOnShelf(QStringLiteral("Attic")).join(u'|').toStdString();
    EXPECT_EQ(s.countTitled(MovieTitle), 1) << "filed, not added again";
}

// Step 4: typing selects; Delete with the library selected, undone.
void typeAndDelete(Session& s)
{
    s.clickRow(s.libraryRow());
    ASSERT_TRUE(testsupport::eventually([&] { return !s.rowsTitled(MovieTitle).isEmpty(); }, WaitMs));
    // Sorted by title, as a click on its header does: typing matches the
    // order's first attribute.
    const int titleColumn = s.model()->columnOfKeyPath(QStringLiteral("title"));
    QHeaderView* header = s.table()->horizontalHeader();
    // The point lies 8 pixels inside the left edge of the title's section, away from the border
    // where a press would start resizing the column, and halfway down the header.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(titleColumn) + 8, header->height() / 2));
    ASSERT_EQ(s.window.mediaHelper()->shelfMediaArrayController()->firstSortDescriptorKey(), QStringLiteral("title"));
    s.table()->setFocus(Qt::MouseFocusReason);
    // The o comes 120 ms after the r, so both count as one prefix, and both titles that begin with
    // it are selected.
    s.typeAt(s.table(), QStringLiteral("ro"), 1000000);
    EXPECT_EQ(s.selectedTitles(), (QStringList{Robots, Rockets}));
    // The last key was at 1000120, so this one comes 1880 ms later and must start a new prefix.
    // Were it added to the old one, the prefix would be "rog", which none of the books begins
    // with.
    s.typeAt(s.table(), QStringLiteral("g"), 1002000);
    EXPECT_EQ(s.selectedTitles(), QStringList{Gardens}) << "after a pause, typing starts again";

    s.typeAt(s.table(), QStringLiteral("ro"), 1004000);
    ASSERT_EQ(s.selectedTitles(), (QStringList{Robots, Rockets}));
    const int before = s.road.itemCount();
    // Counts the saves that happen during the key press. Exactly one is expected: the two items go
    // together, not one save each.
    int saves = 0;
    const QMetaObject::Connection counting = QObject::connect(s.document()->libraryManagedObjectContext(),
                                                              &ManagedObjectContext::didSave, [&saves] { ++saves; });
    s.keyClick(s.table(), Qt::Key_Delete);
    // The connection holds a reference to a local variable, so it must be cut before the function
    // returns; cutting it here also keeps the save of the undo out of the count.
    QObject::disconnect(counting);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(s.road.itemCount(), before - 2);
    EXPECT_TRUE(s.road.itemsTitled(Robots).isEmpty());
    QAction* undo = s.window.actions()->action(QStringLiteral("undo:"));
    ASSERT_NE(undo, nullptr);
    // Brings the actions up to date, so that the text read next describes the deletion just made.
    s.window.actions()->validateAll();
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Delete Multiple Items"));
    s.keyClick(s.table(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(testsupport::eventually([&] { return s.road.itemCount() == before; }, WaitMs))
        << s.road.itemCount() << " items of " << before;
    // The total alone could hide one item restored twice and the other not at all, so each title
    // is counted too.
    EXPECT_EQ(s.countTitled(Robots), 1);
    EXPECT_EQ(s.countTitled(Rockets), 1);
}

// Step 5: the loans in the calendar, as other programs see and change them.
void loansInTheCalendar(Session& s)
{
    const QDate applesDue = Session::loanOf(s.item(Apples))->calendarDueDate();
    const QDate zebrasDue = Session::loanOf(s.item(Zebras))->calendarDueDate();
    ASSERT_TRUE(applesDue.isValid());
    // Builds a line the way LoanEventsScript prints it. The end of a whole-day event is exclusive,
    // so a loan due on the 10th starts on the 10th and ends on the 11th.
    const auto line = [](const QString& title, const QDate& due) {
        return QStringList{title, due.toString(Qt::ISODate), QStringLiteral("date"),
                           due.addDays(1).toString(Qt::ISODate), QStringLiteral("date")}
            .join(u'\t');
    };
    QStringList expected{line(Apples, applesDue), line(Zebras, zebrasDue)};
    expected.sort();
    ASSERT_TRUE(testsupport::eventually([&] { return s.loanEvents() == expected; }, WaitMs))
        << s.loanEvents().join(u'\n').toStdString();

    // Another program moves the first by three days: it writes the event
    // anew under another name and removes the old file.
    const QString old = s.fileOfEventSummarised(Apples);
    ASSERT_FALSE(old.isEmpty());
    QByteArray text = testsupport::readFile(old);
    const QDate moved = applesDue.addDays(3);
    // Start and end move together, so the event stays one day long: due on the 10th, it now starts
    // on the 13th and ends on the 14th. The rest of the text is kept, including the identifier by
    // which the event can be recognised under its new file name.
    text.replace("DTSTART;VALUE=DATE:" + applesDue.toString(QStringLiteral("yyyyMMdd")).toUtf8(),
                 "DTSTART;VALUE=DATE:" + moved.toString(QStringLiteral("yyyyMMdd")).toUtf8());
    text.replace("DTEND;VALUE=DATE:" + applesDue.addDays(1).toString(QStringLiteral("yyyyMMdd")).toUtf8(),
                 "DTEND;VALUE=DATE:" + moved.addDays(1).toString(QStringLiteral("yyyyMMdd")).toUtf8());
    // Written under a name that does not end in .ics and then renamed, so that a reader of the
    // folder never meets a half-written event.
    const QString partial = s.calendarFolder() + QStringLiteral("/moved.ics.part");
    ASSERT_TRUE(testsupport::writeFile(partial, text));
    ASSERT_TRUE(QFile::rename(partial, s.calendarFolder() + QStringLiteral("/moved.ics")));
    ASSERT_TRUE(QFile::remove(old));
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            // Item and loan are looked up anew at each try, so the check holds no pointer to an
            // object that may be replaced while the application takes in the change.
            QULoan* loan = Session::loanOf(s.item(Apples));
            return loan && loan->calendarDueDate() == moved;
        },
        WaitMs))
        << "the due date follows the moved event";

    // Deleting the other's event ends its loan, in the file too.
    const QString zebras = s.fileOfEventSummarised(Zebras);
    ASSERT_FALSE(zebras.isEmpty());
    ASSERT_TRUE(QFile::remove(zebras));
    EXPECT_TRUE(testsupport::eventually([&] { return s.lentTitles() == QStringList{Apples}; }, WaitMs))
        << s.lentTitles().join(u'|').toStdString();

    // An untitled item lent has no event, and keeps its loan.
    const QString untitled = s.make(QStringLiteral("book"), QStringLiteral("@a{sv} {}"));
    ASSERT_FALSE(untitled.isEmpty());
    QUShelf* friendShelf = s.window.shelvesHelper()->shelvesTreeModel()->shelfForIndex(s.friendRow());
    ASSERT_NE(friendShelf, nullptr);
    // The object's bus path is the document's path followed by the last two parts of its
    // identifier: from a/b/c/d the section call takes c/d.
    const QString ann = DocumentPath + u'/' + friendShelf->objectIDString().section(u'/', -2);
    ASSERT_FALSE(
        s.make(QStringLiteral("loan"),
               QStringLiteral("{'medium': <objectpath '%1'>, 'borrower': <objectpath '%2'>}").arg(untitled, ann))
            .isEmpty());
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            // Apples is still lent, since its event was only moved, and the untitled item is
            // listed as NULL by lentTitlesIn. The loan of Zebras must not come back.
            return s.lentTitles() == QStringList{Apples, QStringLiteral("NULL")};
        },
        WaitMs))
        << s.lentTitles().join(u'|').toStdString();
}

}  // namespace

TEST(CommandsEndToEnd, CopyPasteDragTypeDeleteAndLoansInTheCalendar)
{
    // Checked before anything is started, so that a missing tool is reported by name and not as a
    // puzzling failure in the middle of a step.
    for (const char* program : {"gdbus", "sqlite3", "/usr/bin/python3"}) {
        ASSERT_TRUE(testsupport::haveProgram(QString::fromLatin1(program)))
            << "needs " << program << " (scripts/setup installs it)";
    }
    ASSERT_EQ(
        testsupport::run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import icalendar")})
            .exitCode,
        0)
        << "needs python3-icalendar (scripts/setup installs it)";
    MainRoad road;
    ASSERT_NO_FATAL_FAILURE(road.importCatalogue());
    // Ann, in the address book, becomes the friend who borrows.
    const QString contacts = road.environment().value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/contacts");
    // The contact has to be in place before the application starts, hence before runApplication
    // below.
    ASSERT_TRUE(QDir().mkpath(contacts));
    ASSERT_TRUE(testsupport::writeFile(
        contacts + QStringLiteral("/ann.vcf"),
        "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ann\r\nN:Example;Ann;;;\r\nFN:Ann Example\r\nEND:VCARD\r\n"));
    road.enterHome();

    // Qt keeps referring to the argument count and the array while the application object exists,
    // so these locals must live until runApplication returns. The byte array provides the writable
    // text that char* asks for.
    QByteArray programName("quindle-library-2");
    char* arguments[] = {programName.data(), nullptr};
    int count = 1;
    const int status = runApplication(count, arguments, [&road](LibraryWindow& window) {
        // The steps click rows and a header of the table, so the list mode is chosen before they
        // run.
        UserDefaults::standard().setBool(LibraryDocumentMediaHelper::MediaUseListModePreferenceName, true);
        // A timer of zero milliseconds puts the steps off until this callback has returned and the
        // loop is running. With the window as its context, it does not fire if the window is gone
        // by then.
        QTimer::singleShot(0, &window, [&road, &window] {
            Session session{road, window};
            window.resize(1100, 700);
            window.activateWindow();
            for (void (*step)(Session&) : {makeLibrary, copyAndPaste, dragOntoShelves, dropsFromOtherPrograms,
                                           typeAndDelete, loansInTheCalendar}) {
                step(session);
                // A failed ASSERT only leaves the step it is in. Without this check the next step
                // would run on a library that is not in the state it needs.
                if (::testing::Test::HasFatalFailure())
                    break;
            }
            // Reached after a failure too, so that the application can end and runApplication can
            // return.
            window.close();
        });
    });
    EXPECT_EQ(status, 0);
    if (::testing::Test::HasFatalFailure())
        return;

    // After a restart (the program itself, this time), the untitled item's
    // loan, which has no event, is still there.
    ASSERT_NO_FATAL_FAILURE(road.launch());
    const testsupport::ProcessResult saved = road.call(DocumentPath, DocumentInterface + QStringLiteral(".Save"), {});
    EXPECT_EQ(saved.exitCode, 0) << saved.standardError.toStdString();
    // Zebras must not be lent again after the restart, and the untitled item must not have lost
    // its loan for want of an event.
    EXPECT_EQ(lentTitlesIn(road), (QStringList{Apples, QStringLiteral("NULL")}));
    // The program is ended before the file is examined, so the check sees the file as it was
    // finally left. SQLite answers with the single row "ok" when it finds nothing wrong.
    EXPECT_TRUE(road.signalAndWait(SIGTERM));
    EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check;")), QStringList{QStringLiteral("ok")});
}
