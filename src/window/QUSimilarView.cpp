/*
 * Lists the recommendations stored with the one selected item, a cover and a title per row. The
 * base class calls sortedManagedObjectsToInspect when its controller changes, then makeRow for
 * objects that have no view yet.
 */
#include "QUSimilarView.h"

#include "ArrayController.h"
#include "LocalizedStrings.h"
#include "ManagedObject.h"
#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QURecommendationManagedObject.h"
#include "QUSimilarMediumImageView.h"

#include <QHBoxLayout>

QUSimilarView::QUSimilarView(QWidget* parent) : QUSimpleStackingCollectionView(parent)
{
    setObjectName(QStringLiteral("similarView"));
    setAccessibleName(QULocalizedString("Similar"));
    setItemPrototype(&QUSimilarView::makeRow, QSize(200, 56));
}

QUSimilarView::~QUSimilarView() = default;

QList<ManagedObject*> QUSimilarView::sortedManagedObjectsToInspect() const
{
    if (!controller())
        return {};
    // No selection or several items: no single answer.
    const QList<ManagedObject*> selected = controller()->selectedObjects();
    // An empty list here makes the base class remove the rows.
    if (selected.size() != 1 || !selected.first())
        return {};
    const ManagedObject* entry = selected.first()->toOne(QUMediaAmazonPerCountryCacheEntryRelationshipKey);
    if (!entry)
        return {};
    // This is a local copy, so sorting it leaves the relationship's own order alone.
    QList<ManagedObject*> recommendations = entry->toMany(QUAmazonPerCountryCacheEntryRecommendationsRelationshipKey);
    SortDescriptor::sort(recommendations, sortDescriptors());
    return recommendations;
}

QWidget* QUSimilarView::makeRow(ManagedObject* recommendation, QWidget* parent)
{
    QString title;
    if (recommendation) {
        title = recommendation->valueForKey(QStringLiteral("title")).toString();
        // The catalogue number stands in for a missing title, so the row still has a label and an
        // accessible name.
        if (title.isEmpty())
            title = recommendation->valueForKey(QStringLiteral("asin")).toString();
    }
    // The cover on the left (dragged out, a link to the item's page), the
    // title beside it.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 4, 0, 4);
    layout->setSpacing(0);
    auto* cover = new QUSimilarMediumImageView(row);
    // A null recommendation is allowed: the cover stays blank and the title empty.
    cover->setItem(recommendation);
    cover->setAccessibleName(title);
    layout->addWidget(cover, 0, Qt::AlignTop);
    // The stretch of 1 gives the title the width left beside the fixed cover.
    layout->addWidget(makeTitledRow(row, title, {}, false), 1);
    row->setAccessibleName(title);
    return row;
}
