/*
 * Draws the round badge buttons of a detail row in code and gives them their wording. The look set
 * last decides what is shown: it gives a base picture name, painting adds a suffix for pressed or
 * hovered, and the finished name is the key under which the pixmap is drawn once and then kept.
 * Tool tip and accessible name are set when the look is, while the picture is chosen anew at each
 * paint.
 */
#include "BKDetailLinkToWebButton.h"

#include "LocalizedStrings.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int Side = 14;

// The glyph of a picture: drawn white on a round badge whose shade says
// rest, pointer over or pressed.
void drawGlyph(QPainter& painter, const QString& base, const QRectF& box)
{
    // For the 14 pixel badge the box is 13 wide and starts at 0.5, so the centre is (7, 7) and r
    // is 3.5: a plus runs from 3.5 to 10.5 both ways, 3 inside the badge's edge.
    const QPointF c = box.center();
    const double r = box.width() / 2 - 3;
    QPainterPath path;
    if (base == QLatin1String("plus") || base == QLatin1String("plusoption")) {
        path.moveTo(c.x() - r, c.y());
        path.lineTo(c.x() + r, c.y());
        path.moveTo(c.x(), c.y() - r);
        path.lineTo(c.x(), c.y() + r);
    } else if (base == QLatin1String("jump")) {
        // A curved arrow that jumps into the library.
        path.moveTo(c.x() - r, c.y() + r);
        path.quadTo(c.x() - r, c.y() - r, c.x() + r, c.y() - r / 2);
        path.moveTo(c.x() + r - 3, c.y() - r / 2 - 3);
        path.lineTo(c.x() + r, c.y() - r / 2);
        path.lineTo(c.x() + r - 3, c.y() - r / 2 + 3);
    } else if (base == QLatin1String("buy")) {
        // A small basket.
        path.moveTo(c.x() - r, c.y() - r / 2);
        path.lineTo(c.x() + r, c.y() - r / 2);
        path.lineTo(c.x() + r / 2, c.y() + r);
        path.lineTo(c.x() - r / 2, c.y() + r);
        path.closeSubpath();
    } else {
        // Any name without a branch above ends up here, "arrow" included, so a new look shows the
        // arrow until it gets a glyph of its own.
        path.moveTo(c.x() - r, c.y());
        path.lineTo(c.x() + r, c.y());
        path.moveTo(c.x() + 1, c.y() - r + 1);
        path.lineTo(c.x() + r, c.y());
        path.lineTo(c.x() + 1, c.y() + r - 1);
    }
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The caller's brush still holds the badge shade and would fill the open strokes.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

}  // namespace

BKDetailLinkToWebButton::BKDetailLinkToWebButton(Look look, QWidget* parent) : BKDetailActionButton(parent)
{
    // Goes through the setter so that tool tip and accessible name are there from the start.
    setLook(look);
}

BKDetailLinkToWebButton::~BKDetailLinkToWebButton() = default;

QString BKDetailLinkToWebButton::imageName(Look look)
{
    switch (look) {
    case Look::FindInLibrary:
        return QStringLiteral("jump");
    case Look::Buy:
        return QStringLiteral("buy");
    case Look::PlusOption:
        return QStringLiteral("plusoption");
    case Look::Plus:
        return QStringLiteral("plus");
    case Look::Arrow:
        break;
    }
    return QStringLiteral("arrow");
}

QString BKDetailLinkToWebButton::toolTipForLook(Look look)
{
    switch (look) {
    case Look::FindInLibrary:
        return QULocalizedString("Click to find this item in your library.");
    case Look::Buy:
        return QULocalizedString("Click to purchase this item from Amazon.");
    case Look::PlusOption:
        return QULocalizedString("Click if you already own this item.");
    case Look::Plus:
        return QULocalizedString("Click if this is the correct item.");
    case Look::Arrow:
        break;
    }
    return QULocalizedString("Open page on Amazon on this item.");
}

void BKDetailLinkToWebButton::setLook(Look look)
{
    look_ = look;
    setToolTip(toolTipForLook(look));
    // Named by what it does, as its tool tip says.
    setAccessibleName(toolTipForLook(look));
    update();
}

QPixmap BKDetailLinkToWebButton::image(const QString& name)
{
    // Kept until the program ends and keyed by the full name, suffix included, so "jump" and
    // "jumpover" are two entries. The table has no lock and pixmaps belong to the GUI thread, so
    // call this from that thread only.
    static QHash<QString, QPixmap> cache;
    auto it = cache.find(name);
    if (it != cache.end())
        return it.value();
    QString base = name;
    QColor shade(128, 128, 128);
    // The suffix picks the shade and is cut off to leave the glyph's name: "buydown" becomes "buy"
    // on the darker blue. A base name must therefore not itself end in "over" or "down".
    if (name.endsWith(QLatin1String("over"))) {
        base.chop(4);
        shade = QColor(56, 119, 213);
    } else if (name.endsWith(QLatin1String("down"))) {
        base.chop(4);
        shade = QColor(50, 97, 175);
    }
    // This look is paler than the plus only at rest; hovered or pressed, the shade has already
    // changed and the two look alike.
    if (base == QLatin1String("plusoption") && shade == QColor(128, 128, 128))
        shade = QColor(178, 178, 178);
    QPixmap picture(Side, Side);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    const QRectF box(0.5, 0.5, Side - 1, Side - 1);
    painter.drawEllipse(box);
    drawGlyph(painter, base, box);
    // The painter must let go of the pixmap before it is copied into the cache.
    painter.end();
    return cache.insert(name, picture).value();
}

QString BKDetailLinkToWebButton::shownImageName() const
{
    // Pressed is asked first, because the pointer is normally inside the button during a press as
    // well.
    const QString base = imageName(look_);
    if (isDown())
        return base + QStringLiteral("down");
    return mouseIsInside() ? base + QStringLiteral("over") : base;
}

QSize BKDetailLinkToWebButton::sizeHint() const
{
    return {Side, Side};
}

void BKDetailLinkToWebButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The picture keeps its size and is centred when the button is larger: at a width of 20 it
    // starts at 3.
    painter.drawPixmap((width() - Side) / 2, (height() - Side) / 2, image(shownImageName()));
    QPainterPath outline;
    outline.addEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    drawFocusRing(painter, outline);
}
