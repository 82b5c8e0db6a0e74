#pragma once

#include "QUSimpleStackingCollectionView.h"

// The items the catalogue calls similar to the one selected: the
// recommendations of its cached catalogue entry, in the catalogue's order.
// Its controller is the item list whose selection it follows; with no
// single item selected it is empty.
class QUSimilarView : public QUSimpleStackingCollectionView {
    Q_OBJECT

public:
    explicit QUSimilarView(QWidget* parent = nullptr);
    ~QUSimilarView() override;

    QList<ManagedObject*> sortedManagedObjectsToInspect() const override;

    static QWidget* makeRow(ManagedObject* recommendation, QWidget* parent);
};
