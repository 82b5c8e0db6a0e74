/*
 * Gives a badge a series of due dates and checks both the text it reports and the colour it
 * paints. The widget isn't shown but rendered into a transparent image, so a badge without a band
 * leaves the sampled pixel at alpha 0.
 */
#include "QUOutBadgeView.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

TEST(OutBadge, TheBandSaysOutOrLateByTheDueDay)
{
    const QDate today = QDate::currentDate();
    struct Case {
        const char* name;
        QVariant dueDate;
        QString text;
        QRgb colour;  // at the badge's centre, a little above it; 0: none
    };
    // The first two rows sit close to midnight on either side: 23:00 yesterday is late and 00:01
    // today is not, so the day decides, not the hours passed.
    const Case cases[] = {
        {"yesterday", QDateTime(today.addDays(-1), QTime(23, 0)), QStringLiteral("Late!"), qRgb(255, 0, 0)},
        {"today", QDateTime(today, QTime(0, 1)), QStringLiteral("Out"), qRgb(255, 210, 0)},
        {"next week", QVariant(today.addDays(7)), QStringLiteral("Out"), qRgb(255, 210, 0)},
        {"no date", QVariant(), QString(), 0},
        {"not a date", QVariant(QStringLiteral("soon")), QString(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUOutBadgeView badge;
        badge.resize(80, 80);
        badge.setDueDate(c.dueDate);
        EXPECT_EQ(badge.bandText(), c.text);
        QImage image(badge.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Without DrawWindowBackground the widget's background stays out of the image; it would
        // spoil the alpha check.
        badge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Just inside the band's end, away from the text.
        const QColor seen = image.pixelColor(14, 40);
        if (c.colour == 0) {
            EXPECT_EQ(seen.alpha(), 0);
        } else {
            EXPECT_NEAR(seen.red(), qRed(c.colour), 3);
            EXPECT_NEAR(seen.green(), qGreen(c.colour), 3);
            EXPECT_NEAR(seen.blue(), qBlue(c.colour), 3);
        }
    }
    EXPECT_TRUE(QUOutBadgeView(nullptr).testAttribute(Qt::WA_TransparentForMouseEvents)) << "it never takes clicks";
}
