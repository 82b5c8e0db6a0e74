// The loans of a 100,000-item library kept in the calendar: 1,000 loans to
// 50 friends, each an event file of the loans calendar.
// - calendar.reconcile_1000_loans_ms: a full reconciliation as at launch,
//   cold (a new document and a new calendar store, nothing read yet).
// - calendar.outside_change_one_event_ms: another program moves one event
//   to another day; from the store's notice of the folder change, which
//   names the files, until the loan has the new due date and is saved (no
//   full reconciliation, no look at the other files).

#include "BenchLibrary.h"
#include "CalendarStore.h"
#include "LibraryDocument.h"
#include "LibraryDocumentLoanHelper.h"
#include "Person.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QULoan.h"
#include "QUMedia.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

const int ItemCount = benchlibrary::sized(100000, 2000);
constexpr int FriendCount = 50;
constexpr int LoanCount = 1000;
const int ReconcileRounds = benchlibrary::sized(5, 1);
const int MoveRounds = benchlibrary::sized(21, 1);

using benchlibrary::SilentUserInterface;

void require(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(what);
}

// The library with its loans, saved, and the events written.
void makeLibrary(const QString& folder, SilentUserInterface& ui)
{
    const QDir contacts(QDir(folder).filePath(QStringLiteral("contacts")));
    QDir().mkpath(contacts.path());
    LibraryDocument document(&ui);
    require(document.open(), "the library could not be opened");
    document.addHelper(new LibraryDocumentLoanHelper);
    QULibraryManagedObjectContext* context = document.libraryManagedObjectContext();
    auto* library = dynamic_cast<QULibraryManagedObject*>(document.library());
    QList<QUFriend*> friends;
    for (int i = 0; i < FriendCount; ++i) {
        const QString uid = QStringLiteral("friend-%1").arg(i);
        QFile card(contacts.filePath(uid + QStringLiteral(".vcf")));
        require(card.open(QIODevice::WriteOnly), "a card could not be written");
        card.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid.toUtf8() + "\r\nN:Friend;" + QByteArray::number(i)
                   + ";;;\r\nFN:Friend " + QByteArray::number(i) + "\r\nEND:VCARD\r\n");
        card.close();
        Person person;
        person.uniqueId = uid;
        friends.append(QUFriend::friendWithABRecord(person, false, library));
        require(friends.last() != nullptr, "a friend could not be made");
    }
    QList<ManagedObject*> items;
    for (int i = 0; i < ItemCount; ++i) {
        ManagedObject* medium = context->insertNewObject(QUMediumEntityName);
        medium->setValueForKey(QStringLiteral("Book"), QStringLiteral("type"));
        medium->setValueForKey(QStringLiteral("Item %1").arg(i), QStringLiteral("title"));
        medium->setToOne(library, QStringLiteral("rootShelf"));
        if (i % (ItemCount / LoanCount) == 0)
            items.append(medium);
    }
    require(context->processPendingChangesAndSave(), "the items could not be saved");
    for (int i = 0; i < items.size(); ++i)
        require(QULoan::loanWithMedium(dynamic_cast<QUAbstractManagedObject*>(items.at(i)), friends.at(i % FriendCount),
                                       false),
                "an item was not lent");
    require(context->processPendingChangesAndSave(), "the loans could not be saved");
    document.close();
}

// Another program moves the event one day on: written anew under another
// name, the old file removed. The new file's path.
QString moveEventOutside(const QString& path, const QString& folder, int round)
{
    QFile file(path);
    require(file.open(QIODevice::ReadOnly), "an event file could not be read");
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    static const QRegularExpression date(QStringLiteral("(DTSTART|DTEND)(;VALUE=DATE:)(\\d{8})"));
    QString moved;
    qsizetype from = 0;
    for (auto it = date.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QDate day = QDate::fromString(match.captured(3), QStringLiteral("yyyyMMdd")).addDays(1);
        moved += QStringView(text).mid(from, match.capturedStart() - from);
        moved += match.captured(1) + match.captured(2) + day.toString(QStringLiteral("yyyyMMdd"));
        from = match.capturedEnd();
    }
    moved += QStringView(text).mid(from);
    QFile out(QDir(folder).filePath(QStringLiteral("moved-%1.ics").arg(round)));
    require(out.open(QIODevice::WriteOnly), "an event file could not be written");
    out.write(moved.toUtf8());
    out.close();
    require(QFile::remove(path), "an event file could not be removed");
    return out.fileName();
}

int run()
{
    SilentUserInterface ui;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    makeLibrary(home, ui);

    std::vector<double> reconciliations;
    for (int round = 0; round < ReconcileRounds; ++round) {
        CalendarStore::resetDefaultStore();
        LibraryDocument document(&ui);
        require(document.open(), "the library could not be opened again");
        // Cold: the store reads its folder for the first time in here.
        QElapsedTimer timer;
        timer.start();
        auto* helper = new LibraryDocumentLoanHelper;
        // Added to the document, the helper reconciles at once.
        document.addHelper(helper);
        reconciliations.push_back(benchlibrary::elapsedMilliseconds(timer));
        require(helper->allLoans().size() == LoanCount, "loans were lost");
        document.close();
    }

    CalendarStore::resetDefaultStore();
    LibraryDocument document(&ui);
    require(document.open(), "the library could not be opened again");
    auto* helper = new LibraryDocumentLoanHelper;
    document.addHelper(helper);
    CalendarStore& store = *helper->calendarStore();
    const QList<QULoan*> loans = helper->allLoans();
    const QString calendarFolder =
        QDir(store.folder())
            .filePath(document.libraryManagedObjectContext()
                          ->objectForMetadataKey(LibraryDocumentLoanHelper::LoanCalendarUIDStringKey)
                          .toString());
    std::vector<double> moves;
    std::vector<double> movesCpu;
    for (int round = 0; round < MoveRounds; ++round) {
        QULoan* loan = loans.at(round * 37 % loans.size());
        const QString uid = loan->valueForKey(QULoanCalendarStoreUniqueIDStringAttributeKey).toString();
        QString path;
        for (const QString& name : QDir(calendarFolder).entryList({QStringLiteral("*.ics")}, QDir::Files)) {
            const QString candidate = QDir(calendarFolder).filePath(name);
            QFile file(candidate);
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains("UID:" + uid.toUtf8())) {
                path = candidate;
                break;
            }
        }
        require(!path.isEmpty(), "a loan's event file was not found");
        const QDate due = loan->calendarDueDate();
        const QString movedTo = moveEventOutside(path, calendarFolder, round);
        // The folder's watch names the two files (the watch itself is
        // exercised by the store's tests); the check looks at those.
        const double cpuBefore = benchlibrary::processCpuMilliseconds();
        QElapsedTimer timer;
        timer.start();
        store.checkForChanges({path, movedTo});
        moves.push_back(benchlibrary::elapsedMilliseconds(timer));
        movesCpu.push_back(benchlibrary::processCpuMilliseconds() - cpuBefore);
        require(loan->calendarDueDate() == due.addDays(1), "the loan did not follow its event");
        require(!document.libraryManagedObjectContext()->hasChanges(), "the moved due date was not saved");
    }
    document.close();

    std::printf("metric calendar.reconcile_1000_loans_ms %.1f ms\n", benchlibrary::median(reconciliations));
    std::printf("metric calendar.outside_change_one_event_ms %.2f ms\n", benchlibrary::median(moves));
    std::printf("# calendar.outside_change_one_event_ms: %.2f ms of CPU\n", benchlibrary::median(movesCpu));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    benchlibrary::isolateHome(home.path());
    return benchlibrary::runProgram(argc, argv, "calendar_bench", run);
}
