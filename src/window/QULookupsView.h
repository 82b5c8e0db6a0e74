#pragma once

#include "QUSimpleStackingCollectionView.h"

// The catalogue lookups still pending or failed, one row each (what is
// looked up, and the country being tried or the error), oldest first.
// Its controller holds the document's lookup jobs.
class QULookupsView : public QUSimpleStackingCollectionView {
    Q_OBJECT

public:
    explicit QULookupsView(QWidget* parent = nullptr);
    ~QULookupsView() override;

    // "scheduledDate" ascending, one shared list.
    static const QList<SortDescriptor>& scheduledDateSortDescriptors();
    QList<SortDescriptor> sortDescriptors() const override { return scheduledDateSortDescriptors(); }

    // The row of one job.
    static QWidget* makeRow(ManagedObject* job, QWidget* parent);
};
