/*
 * Checks the header's look in two ways: the gradient levels as numbers, and the pixels that result
 * from drawing them. The cell's static functions paint into a small image, while the indicator
 * test renders a whole header with a model of two columns.
 */
#include "BKMetalTableHeaderView.h"

#include <QImage>
#include <QPainter>
#include <QStandardItemModel>

#include <gtest/gtest.h>

TEST(TableHeader, GradientsFollowTheWindowAndTheSelection)
{
    struct Case {
        const char* name;
        bool selected;
        bool main;
        QList<double> levels;
    };
    // The pressed levels are the normal ones reversed. The inner two lie a quarter of the range
    // from each end: for the main window the range is 0.985 - 0.64 = 0.345, and 0.985 - 0.08625 =
    // 0.89875.
    const Case cases[] = {
        {"main", false, true, {0.985, 0.89875, 0.72625, 0.64}},
        {"main, pressed", true, true, {0.64, 0.72625, 0.89875, 0.985}},
        {"background", false, false, {0.99, 0.935, 0.825, 0.77}},
        {"background, pressed", true, false, {0.77, 0.825, 0.935, 0.99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BKMetalTableHeaderCell::backgroundGradient(c.selected, c.main).levels, c.levels);
        // Drawn: the top is the first level, the last row the bottom line.
        QImage image(40, 20, QImage::Format_RGB32);
        QPainter painter(&image);
        BKMetalTableHeaderCell::drawHeaderBackgroundInRect(&painter, image.rect(), c.selected, c.main);
        // Drawn after the background, which covers the same rectangle and would paint over it.
        BKMetalTableHeaderCell::drawHeaderDividerLineOnRightSideOfRect(&painter, image.rect(), c.main);
        painter.end();
        EXPECT_NEAR(qGray(image.pixel(5, 0)), 255 * c.levels.first(), 6);
        // The image is 20 high, so row 19 is the last. Its line depends on the window but not on
        // the selection: 255 * 0.41 is about 105, 255 * 0.67 about 171.
        EXPECT_NEAR(qGray(image.pixel(5, 19)), 255 * (c.main ? 0.41 : 0.67), 2) << "the bottom line";
        EXPECT_LT(qGray(image.pixel(39, 8)), 255 * 0.5) << "the divider at the right";
    }
}

TEST(TableHeader, ASortedColumnShowsItsIndicator)
{
    QStandardItemModel model(1, 2);
    model.setHorizontalHeaderLabels({QStringLiteral("Title"), QStringLiteral("Creators")});
    BKMetalTableHeaderView header;
    header.setModel(&model);
    header.resize(300, 22);
    header.setSortIndicatorShown(true);
    // Between two pictures only the sort column or its order changes, so a difference has to come
    // from the indicator.
    const auto render = [&header] {
        QImage image(header.size(), QImage::Format_RGB32);
        header.render(&image);
        return image;
    };
    header.setSortIndicator(0, Qt::AscendingOrder);
    const QImage ascending = render();
    header.setSortIndicator(0, Qt::DescendingOrder);
    const QImage descending = render();
    header.setSortIndicator(1, Qt::AscendingOrder);
    const QImage other = render();
    EXPECT_NE(ascending, descending) << "the direction shows";
    EXPECT_NE(ascending, other) << "only the sorted column has the indicator";
}
