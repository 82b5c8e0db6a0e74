#pragma once

#include "QUSimpleStackingCollectionView.h"

// The items the catalogue calls similar to the one selected: the
// recommendations of its cached catalogue entry, in the catalogue's order.
// Its controller is the item list whose selection it follows; with no
// single item selected it is empty. Each row shows the item's cover, which
// drags out as a link to its catalogue page, and its title.
class QUSimilarView : public QUSimpleStackingCollectionView {
    Q_OBJECT

public:
    explicit QUSimilarView(QWidget* parent = nullptr);
    ~QUSimilarView() override;

    QList<ManagedObject*> sortedManagedObjectsToInspect() const override;

    static QWidget* makeRow(ManagedObject* recommendation, QWidget* parent);
};
