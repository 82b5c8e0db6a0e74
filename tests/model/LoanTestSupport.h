#pragma once

#include "AddressBook.h"
#include "CalendarStore.h"
#include "MailComposer.h"
#include "ModelTestSupport.h"
#include "QULibraryManagedObject.h"

#include <QJsonArray>
#include <QJsonObject>

#include <memory>
#include <optional>

class QUFriend;
class QULoan;

// A library with its user's own root shelf, an address book and a
// calendar store in private folders, and a document that offers them to
// loans and friends the way the application's document does.
namespace loantest {

class LoanDocument : public modeltest::FakeDocument {
public:
    CalendarStore* loanCalendarStore() override { return calendarStore.get(); }
    // "Library Loans", made on first use; nullopt while switched off.
    std::optional<Calendar> loanCalendar() override;
    void presentLocalizedCalendarFailure(const QString& action, const QString& reason) override
    {
        calendarFailures.append(action + QStringLiteral(": ") + reason);
    }
    void reloadShelfOutline() override { ++outlineReloads; }
    AddressBook* addressBook() override { return book.get(); }
    const MailComposer& mailComposer() override { return composer; }

    std::unique_ptr<AddressBook> book;
    std::unique_ptr<CalendarStore> calendarStore;
    MailComposer composer;
    bool calendarOn = true;
    QString calendarUid;
    QStringList calendarFailures;
    int outlineReloads = 0;
};

class LoanFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void reopen();
    void close();
    void save() { ASSERT_TRUE(context->processPendingChangesAndSave()); }

    QString contactsFolder() const { return home.filePath(QStringLiteral("contacts")); }
    QString calendarsFolder() const { return home.filePath(QStringLiteral("calendars")); }

    // A vCard written into the address book's folder as another program
    // would write it; returns the file's path.
    QString writeCard(const QString& uid, const QString& first, const QString& last, const QString& email = {},
                      const QString& organization = {});
    // A card and its friend.
    QUFriend* friendNamed(const QString& first, const QString& last, const QString& email = {});
    QUAbstractManagedObject* item(const QString& title, const QString& type = QStringLiteral("Book"),
                                  ManagedObject* owner = nullptr);
    QULoan* loanOf(const ManagedObject* item) const;
    QList<ManagedObject*> fetchAll(const QString& entityName);

    // Every event file of the calendar store, parsed by python3 icalendar.
    QJsonArray parsedCalendarFiles(const QStringList& paths) const;
    QStringList eventFiles() const;

    testsupport::IsolatedHome home;
    std::shared_ptr<ManagedObjectModel> model;
    std::unique_ptr<QUPersistentStoreCoordinator> coordinator;
    std::unique_ptr<QULibraryManagedObjectContext> context;
    LoanDocument document;
    QULibraryManagedObject* library = nullptr;
};

// Runs the event loop until `done` or `timeoutMs` passed.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000);

}  // namespace loantest
