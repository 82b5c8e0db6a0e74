#pragma once

#include <QImage>
#include <QList>
#include <QString>

class QUMedia;

// The picture a drag of items carries under the pointer: the small covers
// of the first dozen stacked so that they rise to the upper right, their
// top-right corners a few points apart, and, when more than one item goes,
// a badge with the number of all of them at the lower right.
class MediaDragImage {
public:
    static constexpr int MaximumCoversDrawn = 12;
    // How far the stack spreads, shared out among the covers drawn.
    static constexpr int StackSpread = 50;
    static constexpr int Margin = 10;
    static constexpr int BadgeSide = 26;
    static constexpr int CountFontPixelSize = 11;

    // The badge picture for a count: a wider number gets a heavier badge
    // ("dragBadge1-2" up to two digits, then "dragBadge3", "dragBadge4",
    // "dragBadge5" for five and more).
    static QString badgeNameForCount(qsizetype count);
    // The points between one cover's corner and the next when `drawn`
    // covers are stacked.
    static int stepForCovers(qsizetype drawn);

    // The picture for covers (only the first dozen are drawn) of a drag of
    // `count` items; null for no covers.
    static QImage draw(const QList<QImage>& covers, qsizetype count);
    // The picture for a drag of these items; null for none.
    static QImage forMedia(const QList<QUMedia*>& media);
};
