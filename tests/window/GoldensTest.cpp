/*
 * Draws the library window and some of its parts from live widgets and compares the pictures with
 * stored ones. Both tests run on the shelves fixture: one builds a whole window on its document,
 * the other uses its source list view and then two widgets made on the spot. Events are run before
 * the first picture of each test, so that pending updates are in it.
 */
#include "WindowTestSupport.h"

#include "GoldenImage.h"

#include "BKMetalTableHeaderView.h"
#include "LibraryWindow.h"
#include "QUBottomViewsSpacingContainer.h"
#include "QUHeaderMetalView.h"
#include "QUOutBadgeView.h"
#include "QUStringWithIconAndCountTextFieldCell.h"

#include <QDir>
#include <QImage>
#include <QStandardItemModel>

// The window's look against pictures kept in tests/data/window/goldens.
// scripts/regenerate-goldens writes them again (QL_REGENERATE_GOLDENS=1)
// after a change of look that is meant.

namespace {

using windowtest::rendered;

void expectMatchesGolden(const QImage& image, const QString& name)
{
    testsupport::expectMatchesGolden(image, QStringLiteral("window/goldens/") + name + QStringLiteral(".png"));
}

using Goldens = windowtest::ShelvesFixture;

}  // namespace

TEST_F(Goldens, TheWindowOfANewLibrary)
{
    // The fixture's own view goes before a window is built on the same document.
    view.reset();
    LibraryWindow window(document.get());
    window.resize(1024, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    windowtest::endEvent();
    expectMatchesGolden(rendered(window), QStringLiteral("window-1024x700"));
    // The bar over the bookshelf and the bar under the items, on their own.
    expectMatchesGolden(rendered(*window.coversHeader()), QStringLiteral("covers-header"));
    expectMatchesGolden(rendered(*window.bottomBar()), QStringLiteral("items-bottom-bar"));
}

TEST_F(Goldens, ASourceListRowTheHeadersAndTheLoanBadge)
{
    medium(QStringLiteral("Dune"));
    context()->processPendingChangesAndSave();
    windowtest::endEvent();
    view->resize(230, 120);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    windowtest::endEvent();
    const QRect row = view->visualRect(rowOf(library()));
    ASSERT_TRUE(row.isValid());
    // visualRect() answers in viewport coordinates while the picture is of the whole view, so the
    // row is moved by the viewport's place in it.
    expectMatchesGolden(rendered(*view).copy(row.translated(view->viewport()->pos())),
                        QStringLiteral("source-list-row"));

    QStandardItemModel model(1, 3);
    model.setHorizontalHeaderLabels({QString(), QStringLiteral("Title"), QStringLiteral("Creators")});
    BKMetalTableHeaderView header;
    header.setModel(&model);
    header.resize(360, 22);
    header.setSortIndicatorShown(true);
    header.setSortIndicator(1, Qt::AscendingOrder);
    header.resizeSection(0, 24);
    header.resizeSection(1, 200);
    expectMatchesGolden(rendered(header), QStringLiteral("table-headers"));

    QUOutBadgeView badge;
    badge.resize(80, 80);
    // Dates are counted from today, which keeps the badge three days before or past its due date
    // whenever the test runs.
    badge.setDueDate(QDate::currentDate().addDays(3));
    expectMatchesGolden(rendered(badge), QStringLiteral("loan-badge-out"));
    badge.setDueDate(QDate::currentDate().addDays(-3));
    expectMatchesGolden(rendered(badge), QStringLiteral("loan-badge-late"));
}
