/*
 * Runs the application in the test process, asks it over the session bus to look up a product
 * number, and checks that a cover with the expected title appears fully in view. The same
 * catalogue file is imported and searched for that title, so both sides agree whichever file is
 * configured. The lookup starts from the running event loop, because the application that must
 * answer the call is this same process. Whether the item was saved is checked after the
 * application has ended.
 */
#include "ApplicationMain.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryWindow.h"
#include "MainRoad.h"
#include "QUCoverView.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace e2e;

// Bounds only the wait for the bookshelf to appear; the lookup itself is given StepTimeoutMs.
constexpr int WaitMs = 60000;

// The number to look up and its title in the catalogue file; both may come
// from QL_E2E_NUMBERS (its first number) and QL_E2E_PRODUCTS.
std::pair<QString, QString> productToLookUp(const QString& productsPath)
{
    // Splits at spaces and commas and drops empty parts, so "111, 222" gives 111 and 222, of which
    // the first is used. An unset variable gives an empty list and so the default number.
    const QStringList numbers =
        qEnvironmentVariable("QL_E2E_NUMBERS").split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    const QString number = numbers.isEmpty() ? BookISBN13 : numbers.first();
    QFile file(productsPath);
    if (!file.open(QIODevice::ReadOnly))
        return {number, {}};
    while (!file.atEnd()) {
        // Each line is parsed as a JSON object of its own; one that does not parse becomes an
        // empty object and matches nothing. The first line with the number under one of the four
        // keys wins.
        const QJsonObject product = QJsonDocument::fromJson(file.readLine()).object();
        for (const char* key : {"ean", "upc", "isbn", "asin"}) {
            if (product.value(QLatin1String(key)).toString() == number)
                return {number, product.value(QStringLiteral("title")).toString()};
        }
    }
    // An empty title stands for both an unreadable file and an unknown number; the test stops on
    // it.
    return {number, {}};
}

// The covers the shelf shows, as a screen reader reads them: the title and
// screen rectangle of each child of the view's accessible list, asked
// afresh each time.
QList<std::pair<QString, QRect>> accessibleCovers(QUCoverView* view)
{
    QList<std::pair<QString, QRect>> covers;
    // Qt caches one accessible interface per object. Deleting it makes the next query build a new
    // one, so no children from an earlier poll are read.
    if (QAccessibleInterface* stale = QAccessible::queryAccessibleInterface(view))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(stale));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    for (int child = 0; list && child < list->childCount(); ++child) {
        if (QAccessibleInterface* cover = list->child(child))
            covers.append({cover->text(QAccessible::Name), cover->rect()});
    }
    return covers;
}

void lookUpOnTheShelf(LibraryWindow& window, const QString& number, const QString& title)
{
    auto* view = window.findChild<QUCoverView*>(QStringLiteral("coverView"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(testsupport::eventually(
        [&] { return window.itemViews()->currentWidget() == view && view->isVisible(); }, WaitMs))
        << "the bookshelf shows with list mode off";
    // Accessible rectangles are in screen coordinates, so the viewport is mapped to the screen
    // too. This and the picture must be taken before the call is sent, or there would be no
    // earlier state to compare with.
    const QRect viewport(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size());
    const QImage before = view->viewport()->grab().toImage();

    // Looked up over the bus, as a script would; the call is not waited
    // for, so the window keeps running.
    QDBusMessage call =
        QDBusMessage::createMethodCall(ServiceName, DocumentPath, DocumentInterface, QStringLiteral("LookUp"));
    call << number;
    const QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, StepTimeoutMs);

    QRect shown;
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            for (const auto& [name, rect] : accessibleCovers(view)) {
                // contains asks for the whole rectangle, so a cover scrolled partly out of view
                // does not count.
                if (name == title && viewport.contains(rect)) {
                    shown = rect;
                    return true;
                }
            }
            return false;
        },
        StepTimeoutMs))
        << "no cover titled " << title.toStdString() << " in view";
    EXPECT_FALSE(pending.isError()) << pending.error().message().toStdString();
    const QRect inViewport(view->viewport()->mapFromGlobal(shown.topLeft()), shown.size());
    const QImage after = view->viewport()->grab().toImage();
    ASSERT_EQ(before.size(), after.size());
    const qreal ratio = after.devicePixelRatio();
    // The grabbed image is in device pixels, the rectangle in logical ones. At a ratio of 2, a
    // cover at (10, 20) measuring 100 by 150 is cut out at (20, 40) with 200 by 300.
    const QRect pixels(inViewport.topLeft() * ratio, inViewport.size() * ratio);
    EXPECT_NE(before.copy(pixels), after.copy(pixels)) << "the cover's place looks as it did before the lookup";
}

}  // namespace

TEST(BookshelfEndToEnd, ANumberLookedUpOverTheBusStandsAsACoverInView)
{
    MainRoad road;
    const QString productsPath = qEnvironmentVariableIsSet("QL_E2E_PRODUCTS")
        ? qEnvironmentVariable("QL_E2E_PRODUCTS")
        : testsupport::dataPath(QStringLiteral("e2e/products.jsonl"));
    ASSERT_NO_FATAL_FAILURE(road.importCatalogue(productsPath));
    const std::pair<QString, QString> product = productToLookUp(productsPath);
    const QString number = product.first;
    const QString title = product.second;
    ASSERT_FALSE(title.isEmpty()) << "no product numbered " << number.toStdString();
    road.enterHome();

    QByteArray programName("quindle-library-2");
    char* arguments[] = {programName.data(), nullptr};
    int count = 1;
    const int status = runApplication(count, arguments, [&number, &title](LibraryWindow& window) {
        UserDefaults::standard().setBool(LibraryDocumentMediaHelper::MediaUseListModePreferenceName, false);
        // Deferred until this callback has returned and the event loop turns. The window is closed
        // even after a failed assert, which leaves only lookUpOnTheShelf, so the application can
        // still end.
        QTimer::singleShot(0, &window, [&window, &number, &title] {
            lookUpOnTheShelf(window, number, title);
            window.close();
        });
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(road.itemsTitled(title).isEmpty()) << "not saved: " << title.toStdString();
}
