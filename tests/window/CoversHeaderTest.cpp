/*
 * Drives the header bar above the covers from the outside: a sort order set on an ArrayController
 * has to appear as text in the bar, and clicks and menu choices on the bar have to come back as
 * new sort descriptors on that same controller. The steps build on one another, since each starts
 * from the order the one before it left behind, so they can't be moved around freely.
 */
#include "WindowTestSupport.h"

#include "ArrayController.h"
#include "QUHeaderMetalView.h"
#include "QUMediumKeyPathHolder.h"

#include <QMenu>

using namespace windowtest;

namespace {

using CoversHeader = ShelvesFixture;

}  // namespace

TEST_F(CoversHeader, NamesTheShelvesTheSortAndReversesOnAClickReleasedOnTheDirection)
{
    QUYourShelf* books = userShelf(QStringLiteral("Books"));
    QUYourShelf* movies = userShelf(QStringLiteral("Movies"));
    select({books, movies});
    endEvent();
    ArrayController controller;
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("title"), true)});
    QUCoversHeaderMetalView header;
    header.resize(600, 22);
    header.setShelvesTreeModel(model());
    header.setShelfMediaArrayController(&controller);
    // The text is five strings in a fixed order: shelves, joining words, attribute, comma,
    // direction. The attribute and direction wording is taken from QUMediumKeyPathHolder, so a
    // change of wording there doesn't break this test.
    EXPECT_EQ(header.headerStrings(),
              (QStringList{
                  QStringLiteral("Books, Movies"), QStringLiteral(": by "),
                  QUMediumKeyPathHolder::humanReadableNameForKey(QStringLiteral("title")), QStringLiteral(", "),
                  QUMediumKeyPathHolder::humanReadableNameOfSortDirectionForKeyPath(QStringLiteral("title"), true)}));
    ASSERT_TRUE(header.directionRect().isValid());
    ASSERT_TRUE(header.attributeRect().isValid());
    EXPECT_LT(header.attributeRect().right(), header.directionRect().left());

    // Pressed on the direction, released outside it: nothing changes.
    const QPoint direction = header.directionRect().center();
    QTest::mousePress(&header, Qt::LeftButton, {}, direction);
    QTest::mouseRelease(&header, Qt::LeftButton, {}, QPoint(2, 10));
    EXPECT_TRUE(controller.sortDescriptors().first().ascending());
    // Released on it: the order reverses.
    QTest::mouseClick(&header, Qt::LeftButton, {}, direction);
    EXPECT_FALSE(controller.sortDescriptors().first().ascending());
    EXPECT_EQ(controller.sortDescriptors().first().keyPath(), QStringLiteral("title"));

    // The attribute's menu sorts by the chosen attribute, ascending, once
    // the menu has closed.
    std::unique_ptr<QMenu> menu(header.attributeMenu());
    // The action is found by the key path in its data, because its visible text is a readable
    // name.
    QAction* creators = nullptr;
    for (QAction* item : menu->actions()) {
        if (item->data().toString() == QLatin1String("creatorsCompositeString"))
            creators = item;
        if (item->data().toString() == QLatin1String("title")) {
            EXPECT_TRUE(item->isChecked()) << "the current attribute is ticked";
        }
    }
    ASSERT_NE(creators, nullptr);
    creators->trigger();
    EXPECT_EQ(controller.sortDescriptors().first().keyPath(), QStringLiteral("title")) << "not before the menu closed";
    EXPECT_TRUE(testsupport::eventually(
        [&] { return controller.sortDescriptors().first().keyPath() == QLatin1String("creatorsCompositeString"); }));
    // The click above left the order descending, so ascending here shows that choosing an
    // attribute resets the direction instead of carrying it over.
    EXPECT_TRUE(controller.sortDescriptors().first().ascending());

    // Without an order the bar says only the shelves and takes no clicks.
    controller.setSortDescriptors({});
    // The four strings after the shelves stay in the list as empty ones, so the list keeps its
    // length of five.
    EXPECT_EQ(header.headerStrings().mid(1), (QStringList{QString(), QString(), QString(), QString()}));
    EXPECT_FALSE(header.directionRect().isValid());
}
