/*
 * Paints one item's cover in a fixed square and lets it be dragged out as a link. setItem just
 * resets the state; loadImage fetches the picture at the first paint or mouse press, and painting,
 * imageRect and the drag all work from that image. A left press on a loaded cover arms a drag, a
 * long enough move starts it, and a release disarms it.
 */
#include "QUSimilarMediumImageView.h"

#include "CatalogueStores.h"
#include "ManagedObject.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <algorithm>

namespace {

// A list cover's longest side.
constexpr int CoverSide = 48;

}  // namespace

QUSimilarMediumImageView::QUSimilarMediumImageView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("similarItemImage"));
    setFixedSize(CoverSide, CoverSide);
}

QUSimilarMediumImageView::~QUSimilarMediumImageView() = default;

void QUSimilarMediumImageView::setItem(ManagedObject* item)
{
    if (item_ == item)
        return;
    item_ = item;
    image_ = {};
    loaded_ = false;
    update();
}

QSize QUSimilarMediumImageView::sizeHint() const
{
    return {CoverSide, CoverSide};
}

void QUSimilarMediumImageView::loadImage()
{
    if (loaded_)
        return;
    // Set before the lookup, so an item without a cover is not asked again at each paint.
    loaded_ = true;
    if (const auto* holder = dynamic_cast<const QUAbstractAmazonAttributesHolderManagedObject*>(item_))
        image_ = holder->fancyCoverImageForLists();
}

QRect QUSimilarMediumImageView::imageRect() const
{
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return {};
    // Fitted: the longer side fills the view, the picture keeps its shape.
    const QSizeF logical = image_.deviceIndependentSize();
    // The smaller ratio wins. A 200 by 300 cover in a 48 by 48 view has ratios 0.24 and 0.16, so
    // it is drawn 32 by 48 with 8 pixels free on either side.
    const double scale = std::min(width() / logical.width(), height() / logical.height());
    const QSize drawn(qRound(logical.width() * scale), qRound(logical.height() * scale));
    return QRect(QPoint((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
}

void QUSimilarMediumImageView::paintEvent(QPaintEvent*)
{
    loadImage();
    if (image_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(imageRect(), image_);
}

QMimeData* QUSimilarMediumImageView::makeDragMimeData() const
{
    const auto* holder = dynamic_cast<const QUAbstractAmazonAttributesHolderManagedObject*>(item_);
    if (!holder || image_.isNull())
        return nullptr;
    const QString page = CatalogueStores::urlToViewMediumOnAmazonWithASIN(
        holder->valueForKey(QStringLiteral("asin")).toString(), holder->countryCode());
    if (page.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setUrls({QUrl(page)});
    return data;
}

void QUSimilarMediumImageView::mousePressEvent(QMouseEvent* event)
{
    // Whether a drag can start depends on image_, so it is loaded before the test.
    loadImage();
    pressed_ = event->button() == Qt::LeftButton && !image_.isNull();
    if (!pressed_) {
        event->ignore();  // the row takes it: a click selects
        return;
    }
    pressPosition_ = event->position().toPoint();
    event->accept();
}

void QUSimilarMediumImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)
        || (event->position().toPoint() - pressPosition_).manhattanLength() < QApplication::startDragDistance()) {
        event->ignore();
        return;
    }
    // Disarmed before exec, which runs until the drop; the button release then goes to the drag
    // and may not reach mouseReleaseEvent.
    pressed_ = false;
    QMimeData* data = makeDragMimeData();
    if (!data)
        return;
    auto* drag = new QDrag(this);
    // The drag object now owns the data.
    drag->setMimeData(data);
    const QRect drawn = imageRect();
    drag->setPixmap(QPixmap::fromImage(image_.scaled(drawn.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // Keeps the picture under the pointer where it was grabbed: a press at (20, 30) with the
    // picture starting at x 8 gives (12, 30).
    drag->setHotSpot(pressPosition_ - drawn.topLeft());
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::LinkAction);
}

void QUSimilarMediumImageView::mouseReleaseEvent(QMouseEvent* event)
{
    pressed_ = false;
    event->ignore();
}
