/*
 * Stands up a library in SQLite, a vCard address book and a calendar store under one private home
 * folder, with helpers that fill them and read them back. SetUp builds the model and both stores,
 * then calls reopen; tests can call it again to drop the objects in memory and load the same
 * library file afresh. The document holds a plain pointer to the context and lends out the book
 * and the calendar store, so teardown runs from the objects towards the stores. Object pointers
 * handed out by the helpers end with the next close or reopen.
 */
#include "LoanTestSupport.h"

#include "FetchRequest.h"
#include "QUFriend.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QJsonDocument>
#include <QThread>

namespace loantest {

std::optional<Calendar> LoanDocument::loanCalendar()
{
    if (!calendarOn || !calendarStore)
        return std::nullopt;
    if (!calendarUid.isEmpty()) {
        // A remembered uid that the store no longer knows falls through, so a calendar deleted in
        // the meantime is made again.
        if (std::optional<Calendar> existing = calendarStore->calendarWithUid(calendarUid))
            return existing;
    }
    Calendar calendar;
    calendar.title = QStringLiteral("Library Loans");
    Error error;
    if (!calendarStore->saveCalendar(calendar, &error))
        return std::nullopt;
    // Remembered after the save has worked: a failed save leaves the old uid, and the next call
    // tries again.
    calendarUid = calendar.uid;
    return calendar;
}

void LoanFixture::SetUp()
{
    // These shared objects outlive a single test, so they are reset before the address book below
    // takes the standard defaults.
    UserDefaults::resetStandard();
    AddressBook::resetShared();
    CalendarStore::resetDefaultStore();
    QDir().mkpath(contactsFolder());
    model = LibraryModel::build(QStringLiteral("Loan Test Library 1"), LibraryModel::entityClasses());
    document.book = std::make_unique<AddressBook>(contactsFolder(), UserDefaults::standard());
    document.calendarStore = std::make_unique<CalendarStore>(calendarsFolder());
    reopen();
}

void LoanFixture::TearDown()
{
    close();
    document.book.reset();
    document.calendarStore.reset();
    UserDefaults::resetStandard();
}

void LoanFixture::close()
{
    // The library object belongs to the context, and the context was given a bare pointer to the
    // coordinator, so the order is borrowed pointers, context, coordinator.
    library = nullptr;
    document.context = nullptr;
    context.reset();
    coordinator.reset();
}

void LoanFixture::reopen()
{
    close();
    coordinator = std::make_unique<QUPersistentStoreCoordinator>(model);
    Error error;
    // A failed assertion leaves this method but not its caller, with the context still null.
    ASSERT_TRUE(coordinator->addPersistentStore(PersistentStore::Type::Sqlite,
                                                home.filePath(QStringLiteral("Library.quindleLibrary2")), {}, &error))
        << error.toString().toStdString();
    context = std::make_unique<QULibraryManagedObjectContext>(&document, coordinator.get());
    context->setExitAction([](int) {});
    document.context = context.get();
    document.undo->removeAllActions();
    document.undo->setGroupsByEvent(false);
    library = QULibraryManagedObject::loadOrMakeInManagedObjectContext(context.get());
    ASSERT_NE(library, nullptr);
}

QString LoanFixture::writeCard(const QString& uid, const QString& first, const QString& last, const QString& email,
                               const QString& organization)
{
    // N puts the family name first and FN the given name: Ann Lee gives N:Lee;Ann;;; and FN:Ann
    // Lee. Trimming drops the gap when one name is empty.
    QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid.toUtf8() + "\r\nN:" + last.toUtf8() + ";"
        + first.toUtf8() + ";;;\r\nFN:" + (first + QLatin1Char(' ') + last).trimmed().toUtf8() + "\r\n";
    if (!organization.isEmpty())
        card += "ORG:" + organization.toUtf8() + "\r\n";
    if (!email.isEmpty())
        card += "EMAIL;TYPE=INTERNET:" + email.toUtf8() + "\r\n";
    card += "END:VCARD\r\n";
    const QString path = QDir(contactsFolder()).filePath(uid + QStringLiteral(".vcf"));
    EXPECT_TRUE(testsupport::writeFile(path, card));
    return path;
}

QUFriend* LoanFixture::friendNamed(const QString& first, const QString& last, const QString& email)
{
    const QString uid = (first + last).toLower();
    writeCard(uid, first, last, email);
    // The book has to read the new card before the lookup by uid can find it; Ann Lee is filed as
    // annlee.
    document.book->checkForChanges();
    QUFriend* made = QUFriend::friendWithAddressBookUniqueIDString(uid, library);
    EXPECT_NE(made, nullptr) << uid.toStdString();
    return made;
}

QUAbstractManagedObject* LoanFixture::item(const QString& title, const QString& type, ManagedObject* owner)
{
    auto* object = dynamic_cast<QUAbstractManagedObject*>(context->insertNewObject(QUMediumEntityName));
    EXPECT_NE(object, nullptr);
    if (!object)
        return nullptr;
    object->setValueForKey(title, QStringLiteral("title"));
    object->setValueForKey(type, QStringLiteral("type"));
    object->setToOne(owner ? owner : library, QStringLiteral("rootShelf"));
    return object;
}

QULoan* LoanFixture::loanOf(const ManagedObject* item) const
{
    return item ? dynamic_cast<QULoan*>(item->toOne(QUMediaLoanRelationshipKey)) : nullptr;
}

QList<ManagedObject*> LoanFixture::fetchAll(const QString& entityName)
{
    // Pending deletions take effect first, cascades included, and objects marked deleted are then
    // dropped from the result.
    context->processPendingChanges();
    QList<ManagedObject*> found = context->executeFetchRequest(FetchRequest(entityName));
    found.removeIf([](const ManagedObject* object) { return object->isDeleted(); });
    return found;
}

QStringList LoanFixture::eventFiles() const
{
    QStringList files;
    QDirIterator it(calendarsFolder(), {QStringLiteral("*.ics")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

QJsonArray LoanFixture::parsedCalendarFiles(const QStringList& paths) const
{
    if (paths.isEmpty())
        return {};
    const testsupport::ProcessResult result = testsupport::run(
        testsupport::debianPython(), QStringList{testsupport::dataPath(QStringLiteral("loans/parse_ics.py"))} + paths);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QJsonDocument::fromJson(result.standardOutput).array();
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so a timeout of 0 still gives it one try.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // With no events waiting this returns at once, so the short sleep keeps the loop from
        // spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace loantest
