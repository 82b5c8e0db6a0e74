/*
 * Builds one transparent image from a list of covers and paints a count badge over it. forMedia()
 * gathers the covers and passes them to draw() with the full item count, so the number on the
 * badge can exceed the covers shown. draw() gets its offsets from stepForCovers() and its badge
 * picture from badgeNameForCount().
 */
#include "MediaDragImage.h"

#include "QUMedia.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

QString MediaDragImage::badgeNameForCount(qsizetype count)
{
    const qsizetype digits = QString::number(count).size();
    if (digits <= 2)
        return QStringLiteral("dragBadge1-2");
    if (digits >= 5)
        return QStringLiteral("dragBadge5");
    return QStringLiteral("dragBadge%1").arg(digits);
}

int MediaDragImage::stepForCovers(qsizetype drawn)
{
    // Whole-number division: two covers stand 25 apart, three 16, twelve 4. The zero case also
    // keeps the division from running with no covers.
    return drawn > 0 ? StackSpread / int(std::min<qsizetype>(drawn, MaximumCoversDrawn)) : 0;
}

QImage MediaDragImage::draw(const QList<QImage>& covers, qsizetype count)
{
    const QList<QImage> drawn = covers.mid(0, MaximumCoversDrawn);
    if (drawn.isEmpty())
        return {};
    const qsizetype n = drawn.size();
    int widest = 0;
    int tallest = 0;
    for (const QImage& cover : drawn) {
        widest = std::max(widest, cover.width());
        tallest = std::max(tallest, cover.height());
    }
    const int step = stepForCovers(n);
    const int spread = step * int(n - 1);
    // The last corner lies step * (n - 1) beyond the first, so twelve covers need 44 extra points
    // each way.
    QImage image(widest + spread + Margin, tallest + spread + Margin, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Positions are measured up from the bottom-left corner: each cover's
    // top-right corner sits `step` points up and right of the one before,
    // and later covers lie over earlier ones.
    int x = 0;
    int y = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QImage& cover = drawn.at(i);
        if (i > 0) {
            const QImage& previous = drawn.at(i - 1);
            // Adding the width difference lines up right edges, not left ones: after a cover 100
            // wide at x 0, one 80 wide with step 25 starts at 45 and ends at 125.
            x += previous.width() - cover.width() + step;
            y += previous.height() - cover.height() + step;
        }
        painter.drawImage(QPoint(x, image.height() - y - cover.height()), cover);
    }
    if (n > 1) {
        const QString text = QString::number(count);
        const QImage badge(QStringLiteral(":/images/%1.png").arg(badgeNameForCount(count)));
        // An image 135 wide puts the badge at 106, leaving 3 points at its right.
        const int badgeX = int(image.width() - 1.1 * BadgeSide);
        const int badgeY = int(0.2 * BadgeSide);
        painter.drawImage(QRect(badgeX, image.height() - badgeY - BadgeSide, BadgeSide, BadgeSide), badge);
        QFont font;
        font.setPixelSize(CountFontPixelSize);
        const qreal textHeight = QFontMetricsF(font).height();
        const qreal textBottom = badgeY + 0.5 * textHeight;
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(badgeX, image.height() - textBottom - textHeight, BadgeSide, textHeight),
                         Qt::AlignCenter, text);
    }
    return image;
}

QImage MediaDragImage::forMedia(const QList<QUMedia*>& media)
{
    QList<QImage> covers;
    // Cutting the list first means no more than twelve items are asked for a cover.
    for (const QUMedia* medium : media.mid(0, MaximumCoversDrawn))
        covers.append(medium->fancyCoverImageSmall());
    return draw(covers, media.size());
}
