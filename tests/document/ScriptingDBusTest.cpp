/*
 * Drives a library over D-Bus as an outside script would: the fixture publishes the document on a
 * private bus, and the gdbus program, run as a separate process, calls it. Its replies are
 * compared as GVariant text, a failed call being turned into text that begins with ERROR:, while
 * the library in this process shows what the call really did. pathForObject and objectForPath lead
 * from an object to its bus path and back. Near the end the same set-up meets a library file that
 * refuses writes, and the sample scripts run against the bus.
 */
#include "LibraryDocumentAmazonHelper.h"
#include "LibraryDocumentScripting.h"
#include "QULoan.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "QUShelf.h"
#include "RefusedWrites.h"
#include "ScriptingTestLibrary.h"
#include "SingleInstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace {

using scriptingtest::ScriptingLibrary;
using testsupport::PrivateBus;

// Paths of objects hang below this one, as entity name and number: /Medium/p999 for an item,
// /YourShelf/p999 for a shelf.
const QString Document = LibraryDocumentScripting::DocumentPath;

// gdbus, a client of its own, judges what the bus shows.
class ScriptingDBusTest : public testing::Test {
protected:
    // The programs are looked for first, since without dbus-daemon the check of the bus would fail
    // instead of skipping. GTEST_SKIP and a failed ASSERT both return from here, and GoogleTest
    // then leaves the test body out, so the bodies can rely on a published document.
    void SetUp() override
    {
        if (!testsupport::haveProgram(QStringLiteral("dbus-daemon"))
            || !testsupport::haveProgram(QStringLiteral("gdbus")))
            GTEST_SKIP() << "needs dbus-daemon and gdbus (packages dbus, libglib2.0-bin)";
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(library.opened);
        scripting =
            std::make_unique<LibraryDocumentScripting>(library.document.get(), bus.connect(QStringLiteral("app")));
        QString error;
        ASSERT_TRUE(scripting->publish(&error)) << error.toStdString();
    }

    // Runs gdbus against the test's bus; the standard output, or the error
    // text after "ERROR: " when the call failed.
    QString gdbus(const QString& command, const QString& path, const QStringList& rest)
    {
        QStringList arguments{command,
                              QStringLiteral("--address"),
                              bus.address(),
                              QStringLiteral("--dest"),
                              SingleInstance::ServiceName,
                              QStringLiteral("--object-path"),
                              path};
        arguments += rest;
        // The object that answers lives in this same process, so the wait for gdbus has to keep
        // serving calls; a wait that blocked would leave gdbus without a reply.
        const testsupport::ProcessResult result = testsupport::runServing(QStringLiteral("gdbus"), arguments);
        // A gdbus that crashed or never started takes the same way out as a refused call. Tests
        // that want a certain refusal therefore look for the error's name or words as well.
        if (result.exitCode != 0 || result.crashedOrFailedToStart)
            return QStringLiteral("ERROR: ") + QString::fromUtf8(result.standardError).trimmed();
        return QString::fromUtf8(result.standardOutput).trimmed();
    }
    QString call(const QString& path, const QString& method, const QStringList& arguments = {})
    {
        return gdbus(QStringLiteral("call"), path, QStringList{QStringLiteral("--method"), method} + arguments);
    }
    QString documentCall(const QString& method, const QStringList& arguments = {})
    {
        return call(Document, LibraryDocumentScripting::DocumentInterface + u'.' + method, arguments);
    }
    QString property(const QString& path, const QString& interface, const QString& name)
    {
        // The reply is a tuple holding a variant, so a string title reads (<'Dune'>,) and not just
        // Dune.
        return call(path, QStringLiteral("org.freedesktop.DBus.Properties.Get"), {interface, name});
    }
    // Makes a GVariant string literal. Nothing is escaped, so the text must hold no single quote
    // and no backslash.
    static QString quoted(const QString& text) { return u'\'' + text + u'\''; }
    static QString pathIn(const QString& reply)
    {
        // From (objectpath '/a/b',) this takes /a/b, the first match if there are more. A reply
        // without a path, such as an error, gives an empty string.
        static const QRegularExpression path(QStringLiteral("objectpath '([^']*)'"));
        return path.match(reply).captured(1);
    }

    ScriptingLibrary library;
    PrivateBus bus;
    // Declared last and so destroyed first: it was given a bare pointer to the document and a
    // connection of the bus, and both members must outlive it.
    std::unique_ptr<LibraryDocumentScripting> scripting;
};

TEST_F(ScriptingDBusTest, IntrospectionShowsTheCommandsAndTheElements)
{
    const QString xml = gdbus(QStringLiteral("introspect"), Document, {QStringLiteral("--xml")});
    for (const char* name : {"Make", "Add", "Remove", "LookUp", "Save", "GetURL"})
        EXPECT_TRUE(xml.contains(QStringLiteral("<method name=\"%1\"").arg(QLatin1String(name)))) << name;
    // ao is the D-Bus signature for an array of object paths. The text compared needs the type
    // attribute straight after the name.
    for (const char* name : {"media", "books", "userShelves", "friends", "loans"})
        EXPECT_TRUE(xml.contains(QStringLiteral("<property name=\"%1\" type=\"ao\"").arg(QLatin1String(name))))
            << name << "\n"
            << xml.toStdString();
}

TEST_F(ScriptingDBusTest, MakeAnswersThePathOfTheNewItemWithItsProperties)
{
    // Make takes the class, the place to put the object, an item to copy and the properties. The
    // path / stands for none, as D-Bus has no empty object path. Values in the properties
    // dictionary are variants, hence the angle brackets.
    const QString reply =
        documentCall(QStringLiteral("Make"),
                     {QStringLiteral("book"), quoted(QStringLiteral("/")), quoted(QStringLiteral("/")),
                      QStringLiteral("{'title': <'Dune'>, 'rating': <4>}")});
    const QString path = pathIn(reply);
    ASSERT_TRUE(path.startsWith(Document + QStringLiteral("/Medium/p"))) << reply.toStdString();
    auto* item = dynamic_cast<QUMedia*>(LibraryDocumentScripting::objectForPath(path, library.context()));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("Dune"));
    EXPECT_FALSE(item->isInserted()) << "saved";

    const QString object = LibraryDocumentScripting::ObjectInterface;
    EXPECT_EQ(property(path, object, QStringLiteral("title")), QStringLiteral("(<'Dune'>,)"));
    EXPECT_EQ(property(path, object, QStringLiteral("class")), QStringLiteral("(<'book'>,)"));
    EXPECT_EQ(property(path, object, QStringLiteral("id")), QStringLiteral("(<'%1'>,)").arg(item->objectIDString()));
    EXPECT_TRUE(
        property(Document, LibraryDocumentScripting::DocumentInterface, QStringLiteral("media")).contains(path));
    EXPECT_TRUE(
        property(Document, LibraryDocumentScripting::DocumentInterface, QStringLiteral("books")).contains(path));
    EXPECT_FALSE(
        property(Document, LibraryDocumentScripting::DocumentInterface, QStringLiteral("movies")).contains(path));
}

TEST_F(ScriptingDBusTest, MakeOfAClassItCannotMakeAnswersTheEmptyPath)
{
    // An unknown class is no error on the bus: it answers /, where nullptr is the answer in C++.
    // Unknown keys and bad values for a class that can be made are errors instead.
    EXPECT_EQ(documentCall(QStringLiteral("Make"),
                           {QStringLiteral("spaceship"), quoted(QStringLiteral("/")), quoted(QStringLiteral("/")),
                            QStringLiteral("{}")}),
              QStringLiteral("(objectpath '/',)"));
}

TEST_F(ScriptingDBusTest, PropertiesAreSetThroughTheBusAndSaved)
{
    QUMedia* item = library.addItem(QUBookMediumType, QStringLiteral("Dune"));
    const QString path = LibraryDocumentScripting::pathForObject(item);
    const QString object = LibraryDocumentScripting::ObjectInterface;
    // () is the empty reply of a method that returns nothing. Set takes the value as a variant,
    // which is what the angle brackets make of the string.
    EXPECT_EQ(call(path, QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                   {object, QStringLiteral("title"), QStringLiteral("<'Dune Messiah'>")}),
              QStringLiteral("()"));
    EXPECT_EQ(item->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("Dune Messiah"));
    EXPECT_FALSE(library.context()->hasChanges());

    // Identity and relationships are not set this way.
    EXPECT_TRUE(call(path, QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                     {object, QStringLiteral("uuidString"), QStringLiteral("<'X'>")})
                    .startsWith(QStringLiteral("ERROR:")));
    // Set refuses this key outright, whereas Make accepts it and gives the item an identity of its
    // own.
    EXPECT_NE(item->uuidString(), QStringLiteral("X"));
}

TEST_F(ScriptingDBusTest, AddAndRemoveTakeItemPathsAndAShelfPath)
{
    if (!QULibraryManagedObjectContext::managedObjectModel()->entityNamed(QStringLiteral("YourShelf")))
        GTEST_SKIP() << "the library model has no user shelves yet";
    ManagedObject* shelf = library.addUserShelf(QStringLiteral("Favourites"));
    QUMedia* book = library.addItem(QUBookMediumType, QStringLiteral("Dune"));
    QUMedia* movie = library.addItem(QUMovieMediumType, QStringLiteral("Alien"));
    const QString items =
        QStringLiteral("['%1', '%2']")
            .arg(LibraryDocumentScripting::pathForObject(book), LibraryDocumentScripting::pathForObject(movie));
    const QString shelfPath = quoted(LibraryDocumentScripting::pathForObject(shelf));

    EXPECT_EQ(documentCall(QStringLiteral("Add"), {items, shelfPath}), QStringLiteral("()"));
    EXPECT_EQ(shelf->toMany(QStringLiteral("media")).size(), 2);
    EXPECT_TRUE(property(Document, LibraryDocumentScripting::DocumentInterface, QStringLiteral("userShelves"))
                    .contains(LibraryDocumentScripting::pathForObject(shelf)));
    EXPECT_EQ(documentCall(QStringLiteral("Remove"), {items, shelfPath}), QStringLiteral("()"));
    EXPECT_TRUE(shelf->toMany(QStringLiteral("media")).isEmpty());
}

TEST_F(ScriptingDBusTest, GetURLSelectsTheItemsTheURLNames)
{
    // The item is filed under the ISBN-10 and the URL carries the ISBN-13 of the same book: 978 in
    // front of 014044913, then the check digit 6 in place of 2. A plain comparison of the two
    // numbers would find nothing.
    QUMedia* item = library.addItem(QUBookMediumType, QStringLiteral("The Odyssey"), QStringLiteral("0140449132"));
    EXPECT_EQ(documentCall(QStringLiteral("GetURL"), {quoted(QStringLiteral("quindlelibrary2:9780140449136"))}),
              QStringLiteral("()"));
    ASSERT_EQ(library.selection->selections.size(), 1);
    EXPECT_EQ(library.selection->selections.first().media, QList<QUMedia*>{item});
}

TEST_F(ScriptingDBusTest, DeleteRemovesTheObjectAndItsPathGoes)
{
    QUMedia* item = library.addItem(QUBookMediumType, QStringLiteral("Dune"));
    // Taken while the object exists; after Delete the path is used and the item is not touched
    // again.
    const QString path = LibraryDocumentScripting::pathForObject(item);
    EXPECT_EQ(call(path, LibraryDocumentScripting::ObjectInterface + QStringLiteral(".Delete")), QStringLiteral("()"));
    EXPECT_EQ(library.count(QUMediumEntityName), 0);
    EXPECT_TRUE(property(path, LibraryDocumentScripting::ObjectInterface, QStringLiteral("title"))
                    .startsWith(QStringLiteral("ERROR:")));
}

TEST_F(ScriptingDBusTest, RefetchAsksTheLookupHelperToRefreshTheItem)
{
    // The lookups never leave the process: their requests do nothing.
    auto requests = std::make_shared<std::atomic<int>>(0);
    QUMediaDataFetcherOperation::Environment environment;
    // The counter is held by a shared pointer because the function may be copied and outlive this
    // body, and it is atomic because the function may run on another thread.
    environment.runRequest = [requests](QUAmazonMediaServerFetchOperation&) { ++*requests; };
    auto* helper = new LibraryDocumentAmazonHelper;
    helper->setOperationEnvironment(environment);
    library.document->addHelper(helper);
    QStringList queued;
    // A job may have left the helper's list by the time the call returns, so titles are gathered
    // while the signal fires. The signal can come more than once for a job; the contains check
    // keeps its title once.
    QObject::connect(helper, &LibraryDocumentAmazonHelper::operationsChanged, helper, [helper, &queued] {
        for (const QUMediaDataFetcherManagedObject* job : helper->mediaDataFetchers())
            if (!queued.contains(job->title()))
                queued.append(job->title());
    });

    QUMedia* dune = library.addItem(QUBookMediumType, QStringLiteral("Dune"), QStringLiteral("0441172717"));
    const QString method = LibraryDocumentScripting::ObjectInterface + QStringLiteral(".Refetch");
    EXPECT_TRUE(gdbus(QStringLiteral("introspect"), LibraryDocumentScripting::pathForObject(dune), {})
                    .contains(QStringLiteral("Refetch")));
    EXPECT_EQ(call(LibraryDocumentScripting::pathForObject(dune), method), QStringLiteral("()"));
    EXPECT_EQ(queued, QStringList{QStringLiteral("Refresh Amazon Item #0441172717")});
    EXPECT_FALSE(library.context()->hasChanges()) << "saved";
    // The connected function refers to queued, a local of this body, while the helper was handed
    // to the document and may live longer. Without the disconnect a later signal would write to a
    // list that is gone.
    QObject::disconnect(helper, &LibraryDocumentAmazonHelper::operationsChanged, helper, nullptr);
}

TEST_F(ScriptingDBusTest, WrongArgumentsAndUnknownPathsAreErrorsThatChangeNothing)
{
    struct Case {
        const char* what;
        QString path;
        QString method;
        QStringList arguments;
    };
    const QString documentInterface = LibraryDocumentScripting::DocumentInterface + u'.';
    // p999 has the right shape but names no object; x1 does not have the p and number of the other
    // paths. In the last case the class and properties are fine, so the error comes from the place
    // alone.
    const QList<Case> cases = {
        {"no such path",
         Document + QStringLiteral("/Medium/p999"),
         QStringLiteral("org.freedesktop.DBus.Properties.GetAll"),
         {LibraryDocumentScripting::ObjectInterface}},
        {"path of another store's shape",
         Document + QStringLiteral("/Medium/x1"),
         QStringLiteral("org.freedesktop.DBus.Properties.GetAll"),
         {LibraryDocumentScripting::ObjectInterface}},
        {"unknown method", Document, documentInterface + QStringLiteral("Explode"), {}},
        {"make into a path that names nothing",
         Document,
         documentInterface + QStringLiteral("Make"),
         {QStringLiteral("book"), quoted(Document + QStringLiteral("/YourShelf/p999")), quoted(QStringLiteral("/")),
          QStringLiteral("{}")}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(call(c.path, c.method, c.arguments).startsWith(QStringLiteral("ERROR:"))) << c.what;
    EXPECT_EQ(library.count(QUMediumEntityName), 0);
}

TEST_F(ScriptingDBusTest, MakeRefusesUnknownKeysAndValuesOutsideTheirTypeOrRangeAndMakesNothing)
{
    // A real item, so that the cases with its path fail for the key or the kind of value, not for
    // a missing object.
    QUMedia* dune = library.addItem(QUBookMediumType, QStringLiteral("Dune"));
    const QString dunePath = LibraryDocumentScripting::pathForObject(dune);
    const QString nowhere = Document + QStringLiteral("/Medium/p999");
    struct Case {
        const char* what;
        QString className;
        QString data;  // path of an item to copy
        QString properties;  // as gdbus takes an a{sv}
        QString named;  // what the error names
        QString why;  // and part of its reason
    };
    // 99, -3 and 6 lie outside 0 to 5, with 6 the nearest whole number above. A good title beside
    // a bad rating must not leave a half-filled book. The date and the flag get text that cannot
    // be read as one. The loan takes its item as an object path: the same path as plain text is
    // refused for its type, and a path to nothing for its target.
    const QList<Case> cases = {
        {"a rating that is no number", QStringLiteral("book"), QStringLiteral("/"),
         QStringLiteral("{'rating': <'abc'>}"), QStringLiteral("\"rating\""), QStringLiteral("must be a whole number")},
        {"a rating above five stars", QStringLiteral("book"), QStringLiteral("/"), QStringLiteral("{'rating': <99>}"),
         QStringLiteral("\"rating\""), QStringLiteral("must be from 0 to 5, not 99")},
        {"a negative rating", QStringLiteral("movie"), QStringLiteral("/"), QStringLiteral("{'rating': <-3>}"),
         QStringLiteral("\"rating\""), QStringLiteral("must be from 0 to 5")},
        {"a rating beside a good title", QStringLiteral("book"), QStringLiteral("/"),
         QStringLiteral("{'title': <'Dune'>, 'rating': <6>}"), QStringLiteral("\"rating\""),
         QStringLiteral("from 0 to 5")},
        {"a key no item has", QStringLiteral("book"), QStringLiteral("/"), QStringLiteral("{'colour': <'red'>}"),
         QStringLiteral("\"colour\""), QStringLiteral("is not a property of a book")},
        {"a date that is no date", QStringLiteral("book"), QStringLiteral("/"),
         QStringLiteral("{'purchaseDate': <'tomorrow'>}"), QStringLiteral("\"purchaseDate\""),
         QStringLiteral("ISO 8601")},
        {"a flag that is neither", QStringLiteral("book"), QStringLiteral("/"),
         QStringLiteral("{'isSigned': <'perhaps'>}"), QStringLiteral("\"isSigned\""), QStringLiteral("true or false")},
        {"a relationship", QStringLiteral("book"), QStringLiteral("/"),
         QStringLiteral("{'rootShelf': <objectpath '%1'>}").arg(dunePath), QStringLiteral("\"rootShelf\""),
         QStringLiteral("cannot be set by Make")},
        {"a copy of an item that is not there", QStringLiteral("book"), nowhere, QStringLiteral("{}"), nowhere,
         QStringLiteral("No object")},
        {"a key no user shelf has", QStringLiteral("user shelf"), QStringLiteral("/"),
         QStringLiteral("{'name': <'To Read'>, 'rating': <3>}"), QStringLiteral("\"rating\""),
         QStringLiteral("is not a property of a user shelf")},
        {"a friend by a field no card has", QStringLiteral("friend"), QStringLiteral("/"),
         QStringLiteral("{'nickname': <'Ann'>}"), QStringLiteral("\"nickname\""), QStringLiteral("is not a property")},
        {"a loan of an item given as text", QStringLiteral("loan"), QStringLiteral("/"),
         QStringLiteral("{'medium': <'%1'>}").arg(dunePath), QStringLiteral("\"medium\""),
         QStringLiteral("must be the path")},
        {"a loan of an item that is not there", QStringLiteral("loan"), QStringLiteral("/"),
         QStringLiteral("{'medium': <objectpath '%1'>}").arg(nowhere), QStringLiteral("\"medium\""), nowhere},
    };
    const qsizetype items = library.count(QUMediumEntityName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString reply = documentCall(
            QStringLiteral("Make"), {quoted(c.className), quoted(QStringLiteral("/")), quoted(c.data), c.properties});
        // The reply must carry the error name, the offending key or path, and the reason, so that
        // a script's author can tell from it what to change.
        EXPECT_TRUE(reply.contains(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"))) << reply.toStdString();
        EXPECT_TRUE(reply.contains(c.named)) << reply.toStdString();
        EXPECT_TRUE(reply.contains(c.why)) << reply.toStdString();
    }
    EXPECT_EQ(library.count(QUMediumEntityName), items) << "nothing made";
    EXPECT_EQ(library.count(QStringLiteral("YourShelf")), 0);
    EXPECT_EQ(library.count(QStringLiteral("Loan")), 0);
    // No leftovers in memory either: an object made and then refused would count as a pending
    // change and could go out with the next save.
    EXPECT_FALSE(library.context()->hasChanges());
}

TEST_F(ScriptingDBusTest, MakeTakesValuesOfTheirTypeWithinTheirRange)
{
    struct Case {
        const char* what;
        QString properties;
        QString key;
        QVariant stored;
    };
    // 0 and 5 are the ends of the range and both belong to it. ' 3 ' shows that text is accepted
    // where it reads as a number, spaces around it included; 'abc' in the test above is not.
    const QList<Case> cases = {
        {"no stars", QStringLiteral("{'rating': <0>}"), QStringLiteral("rating"), 0},
        {"five stars", QStringLiteral("{'rating': <5>}"), QStringLiteral("rating"), 5},
        {"stars as text", QStringLiteral("{'rating': <' 3 '>}"), QStringLiteral("rating"), 3},
        {"a flag", QStringLiteral("{'isSigned': <true>}"), QStringLiteral("isSigned"), true},
        {"a date", QStringLiteral("{'purchaseDate': <'2024-05-17T12:00:00Z'>}"), QStringLiteral("purchaseDate"),
         QDateTime(QDate(2024, 5, 17), QTime(12, 0), Qt::UTC)},
        {"an identity of its own instead of the script's", QStringLiteral("{'uuidString': <'NOT-MINE'>}"),
         QStringLiteral("title"), QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString reply = documentCall(
            QStringLiteral("Make"),
            {QStringLiteral("book"), quoted(QStringLiteral("/")), quoted(QStringLiteral("/")), c.properties});
        auto* item = dynamic_cast<QUMedia*>(LibraryDocumentScripting::objectForPath(pathIn(reply), library.context()));
        ASSERT_NE(item, nullptr) << reply.toStdString();
        // In the identity case the key is title: none was given, so an invalid QVariant is
        // expected there, and the check after this one is the point.
        EXPECT_EQ(item->valueForKey(c.key), c.stored);
        EXPECT_NE(item->uuidString(), QStringLiteral("NOT-MINE"));
    }
}

TEST_F(ScriptingDBusTest, SettingAPropertyOutsideItsRangeIsRefused)
{
    QUMedia* item = library.addItem(QUBookMediumType, QStringLiteral("Dune"));
    const QString path = LibraryDocumentScripting::pathForObject(item);
    const QString set = QStringLiteral("org.freedesktop.DBus.Properties.Set");
    const QString object = LibraryDocumentScripting::ObjectInterface;
    const QString refused = call(path, set, {object, QStringLiteral("rating"), QStringLiteral("<99>")});
    EXPECT_TRUE(refused.contains(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"))) << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("\"rating\" must be from 0 to 5"))) << refused.toStdString();
    EXPECT_EQ(item->valueForKey(QStringLiteral("rating")).toInt(), 0);
    EXPECT_EQ(call(path, set, {object, QStringLiteral("rating"), QStringLiteral("<4>")}), QStringLiteral("()"));
    EXPECT_EQ(item->valueForKey(QStringLiteral("rating")).toInt(), 4);
}

TEST_F(ScriptingDBusTest, AddAndRemoveWithAPathThatNamesNoObjectAreErrors)
{
    ManagedObject* shelf = library.addUserShelf(QStringLiteral("Favourites"));
    QUMedia* book = library.addItem(QUBookMediumType, QStringLiteral("Dune"));
    const QString shelfPath = quoted(LibraryDocumentScripting::pathForObject(shelf));
    const QString bookPath = LibraryDocumentScripting::pathForObject(book);
    const QString nowhere = Document + QStringLiteral("/Medium/p999");
    struct Case {
        const char* what;
        QString method;
        QString items;
        QString shelf;
    };
    // The first case pairs a good item with a missing one. The call is refused as a whole, so Dune
    // must not land on the shelf either.
    const QList<Case> cases = {
        {"an item that is not there", QStringLiteral("Add"), QStringLiteral("['%1', '%2']").arg(bookPath, nowhere),
         shelfPath},
        {"a shelf that is not there", QStringLiteral("Add"), QStringLiteral("['%1']").arg(bookPath),
         quoted(Document + QStringLiteral("/YourShelf/p999"))},
        {"removing an item that is not there", QStringLiteral("Remove"), QStringLiteral("['%1']").arg(nowhere),
         shelfPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString reply = documentCall(c.method, {c.items, c.shelf});
        EXPECT_TRUE(reply.contains(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"))) << reply.toStdString();
        EXPECT_TRUE(reply.contains(QStringLiteral("No object of the library at"))) << reply.toStdString();
    }
    EXPECT_TRUE(shelf->toMany(QStringLiteral("media")).isEmpty()) << "nothing added";
    // "/" names no object on purpose: a command without a shelf does nothing.
    EXPECT_EQ(
        documentCall(QStringLiteral("Add"), {QStringLiteral("['%1']").arg(bookPath), quoted(QStringLiteral("/"))}),
        QStringLiteral("()"));
}

}  // namespace

TEST_F(ScriptingDBusTest, LoansComeByDueDateAndShelvesInTheSourceListsOrder)
{
    QUMedia* dune = library.addItem(QUBookMediumType, QStringLiteral("Dune"));
    QUMedia* alien = library.addItem(QUMovieMediumType, QStringLiteral("Alien"));
    ManagedObject* ada = library.context()->insertNewObject(QStringLiteral("Friend"));
    ada->setValueForKey(QStringLiteral("Ada"), QStringLiteral("firstName"));
    ada->setToOne(ada, QStringLiteral("rootShelf"));
    // Lent first, due last.
    QULoan* late = QULoan::loanWithMedium(dune, dynamic_cast<QUAbstractManagedObject*>(ada), false);
    QULoan* soon = QULoan::loanWithMedium(alien, dynamic_cast<QUAbstractManagedObject*>(ada), false);
    ASSERT_NE(late, nullptr);
    ASSERT_NE(soon, nullptr);
    // Dune was lent first but is due in 2031, Alien in 2030, so an order by creation would put
    // late before soon and fail.
    late->setValueForKey(QDateTime(QDate(2031, 5, 1), QTime(12, 0), Qt::UTC), QStringLiteral("dueDate"));
    soon->setValueForKey(QDateTime(QDate(2030, 5, 1), QTime(12, 0), Qt::UTC), QStringLiteral("dueDate"));
    ManagedObject* shelf = library.addUserShelf(QStringLiteral("Favourites"));
    ASSERT_TRUE(library.context()->processPendingChangesAndSave());

    const QString loans = property(Document, LibraryDocumentScripting::DocumentInterface, QStringLiteral("loans"));
    // The closing quote belongs to the search text: without it a path ending in p1 would also be
    // found at the start of one ending in p12.
    const qsizetype soonAt = loans.indexOf(LibraryDocumentScripting::pathForObject(soon) + u'\'');
    const qsizetype lateAt = loans.indexOf(LibraryDocumentScripting::pathForObject(late) + u'\'');
    ASSERT_GE(soonAt, 0) << loans.toStdString();
    ASSERT_GE(lateAt, 0) << loans.toStdString();
    EXPECT_LT(soonAt, lateAt);

    // The library's own shelves (one per type of item it holds), then the
    // user's shelves; friends are no shelves here.
    const QString shelves = property(Document, LibraryDocumentScripting::DocumentInterface, QStringLiteral("shelves"));
    const std::optional<QList<QUShelf*>> ownShelves =
        dynamic_cast<QUShelf*>(library.document->library())->childrenShelves();
    // One book and one movie give two shelves of the library's own. The test for a value and for
    // the size must also come before first() and last() are used.
    ASSERT_TRUE(ownShelves && ownShelves->size() >= 2) << shelves.toStdString();
    // indexOf answers -1 for a missing path. Starting at -1 and asking for more makes a missing
    // path fail even at the first step, while one found at index 0 would pass.
    qsizetype previous = -1;
    for (ManagedObject* expected :
         {static_cast<ManagedObject*>(ownShelves->first()), static_cast<ManagedObject*>(ownShelves->last()), shelf}) {
        const qsizetype at = shelves.indexOf(LibraryDocumentScripting::pathForObject(expected) + u'\'');
        EXPECT_GT(at, previous) << shelves.toStdString();
        previous = at;
    }
    EXPECT_FALSE(shelves.contains(LibraryDocumentScripting::pathForObject(ada) + u'\''));
}

namespace {

// A library that cannot be written: a script's call is answered at once
// with the save's error, the user sees one alert however many calls come,
// and saving resumes once the library can be written again.
TEST_F(ScriptingDBusTest, ACallWhoseChangeCannotBeSavedIsAnsweredWithTheReason)
{
    library.userInterface.answer = 1;  // Continue Anyway
    QUMedia* item = library.addItem(QUBookMediumType, QStringLiteral("Dune"));
    const QString itemPath = LibraryDocumentScripting::pathForObject(item);
    // The item is added and its path taken while the file can still be written. The macro is
    // needed because a failed ASSERT inside a helper ends just the helper, not this test.
    ASSERT_NO_FATAL_FAILURE(documenttest::refuseWrites(library.document->fileName(), true));

    const QStringList make = {QStringLiteral("book"), quoted(QStringLiteral("/")), quoted(QStringLiteral("/")),
                              QStringLiteral("{'title': <'Emma'>}")};
    // The same call three times: each must be answered with its own error, while the alert belongs
    // to the whole run of failures.
    for (int i = 0; i < 3; ++i) {
        const QString reply = documentCall(QStringLiteral("Make"), make);
        EXPECT_TRUE(reply.startsWith(QStringLiteral("ERROR:"))) << reply.toStdString();
        EXPECT_TRUE(
            reply.contains(QStringLiteral("The library could not be saved. (the library file refuses to be written)")))
            << reply.toStdString();
    }
    const QString set =
        call(itemPath, QStringLiteral("org.freedesktop.DBus.Properties.Set"),
             {LibraryDocumentScripting::ObjectInterface, QStringLiteral("title"), QStringLiteral("<'Dune Messiah'>")});
    EXPECT_TRUE(set.contains(QStringLiteral("The library could not be saved."))) << set.toStdString();
    const QString save = documentCall(QStringLiteral("Save"));
    EXPECT_TRUE(save.contains(QStringLiteral("The library could not be saved."))) << save.toStdString();
    // Lets queued events run first, so an alert still waiting to be shown would be counted.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // Five failed calls, three Make, one Set and one Save, lead to one alert.
    EXPECT_EQ(library.userInterface.messages(), QStringList{QStringLiteral("Quindle Library is Confused")});

    ASSERT_NO_FATAL_FAILURE(documenttest::refuseWrites(library.document->fileName(), false));
    // The very text refused before now gives a path, with no reopening of the library in between.
    const QString reply = documentCall(QStringLiteral("Make"), make);
    EXPECT_TRUE(pathIn(reply).startsWith(Document + QStringLiteral("/Medium/p"))) << reply.toStdString();
    // A save that goes through ends the failure episode, and it does so without an alert: the
    // count below is still 1.
    EXPECT_FALSE(library.context()->isInFailureEpisode());
    EXPECT_FALSE(library.context()->hasChanges()) << "what waited is saved too";
    EXPECT_EQ(library.userInterface.alerts.size(), 1);
}

}  // namespace

namespace {

// The sample scripts the Scripts menu installs, run as the menu runs them
// against the library on the bus: what they say and do is what the library
// holds.
TEST_F(ScriptingDBusTest, TheSampleScriptsCountAndAddItems)
{
    const QString samples = testsupport::sourcePath(QStringLiteral("resources/scripts/Sample AppleScripts"));
    QTemporaryDir tools;
    ASSERT_TRUE(tools.isValid());
    // A desktop notification stands in as a line on the standard output.
    const QString notify = tools.filePath(QStringLiteral("notify-send"));
    // notify-send takes a title and then a body; $2 is the body, the line a user would read.
    ASSERT_TRUE(testsupport::writeFile(notify, "#!/bin/sh\nprintf '%s\\n' \"$2\"\n"));
    // Without the execute bit the shell would pass this file over in its search of PATH and take a
    // notify-send from elsewhere.
    QFile::setPermissions(notify, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray savedPath = qgetenv("PATH");
    // Child processes inherit the environment, so a script that connects to the session bus
    // reaches the private one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    // The folder goes in front of the old PATH: the script written above is found first, while
    // other programs the samples use are still found behind it.
    qputenv("PATH", QFile::encodeName(tools.path()) + ':' + savedPath);
    // Runs whichever way the body ends, the early return further down included, so later tests in
    // this process do not inherit the changed values.
    const auto restore = qScopeGuard([&] {
        qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
        qputenv("PATH", savedPath);
    });
    const auto countItems = [&] {
        const testsupport::ProcessResult result =
            testsupport::runServing(QStringLiteral("/bin/sh"), {samples + QStringLiteral("/Count Items.sh")});
        return QString::fromUtf8(result.standardOutput).trimmed();
    };

    // added is what goes in before the count, on top of what is there: 0, then 0 + 1 = 1, then 1 +
    // 4 = 5.
    const struct {
        int added;
        const char* said;
    } cases[] = {
        {0, "Your library holds 0 items."}, {1, "Your library holds 1 items."}, {4, "Your library holds 5 items."}};
    for (const auto& c : cases) {
        for (int i = 0; i < c.added; ++i)
            library.addItem(QUBookMediumType, QStringLiteral("Book %1").arg(i));
        library.context()->processPendingChangesAndSave();
        EXPECT_EQ(countItems(), QString::fromLatin1(c.said));
    }

    // Without that interpreter the test ends here without a failure of its own, having checked the
    // counts.
    if (!QFileInfo(testsupport::debianPython()).isExecutable())
        return;
    const testsupport::ProcessResult added = testsupport::runServing(
        testsupport::debianPython(),
        {samples + QStringLiteral("/Add a Book.py"), QStringLiteral("-pid"), QStringLiteral("1")});
    EXPECT_EQ(added.exitCode, 0) << added.standardError.toStdString();
    // One book on top of the 5 counted last; the exit code alone would not show that it arrived.
    EXPECT_EQ(countItems(), QStringLiteral("Your library holds 6 items."));
}

}  // namespace
