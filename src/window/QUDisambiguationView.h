#pragma once

#include "QUSimpleStackingCollectionView.h"

// The catalogue's matches of a keyword search in the add-by-search sheet,
// one row each ("disambiguationRow<N>" from the top), in the catalogue's
// order. A double click on a row asks to add the selected matches.
class QUDisambiguationView : public QUSimpleStackingCollectionView {
    Q_OBJECT

public:
    explicit QUDisambiguationView(QWidget* parent = nullptr);
    ~QUDisambiguationView() override;

    // The row of one match: its title, creators and kind.
    static QWidget* makeRow(ManagedObject* match, QWidget* parent);

signals:
    // A double click: add what is selected.
    void addSelectedRequested();
};
