#pragma once

#include <QHeaderView>
#include <QStringList>

class QMenu;

// The import preview's column headers, each a pop-up of the attributes the
// column can feed. A click inside a header opens its menu; a click on the
// 3-point band at either edge of a header is left to the header view, so
// the user can still resize the column there.
class QUFlatFileImportTableHeaderView : public QHeaderView {
    Q_OBJECT

public:
    static constexpr int ResizeEdgeWidth = 3;

    explicit QUFlatFileImportTableHeaderView(QWidget* parent = nullptr);

    // The titles every column offers after "Do Not Import", in this order.
    void setColumnChoices(const QStringList& titles) { choices_ = titles; }
    const QStringList& columnChoices() const { return choices_; }

    // The menu of the column under `position` (viewport coordinates), or
    // -1 on an edge or outside every column.
    int columnForMenuAt(const QPoint& position) const;
    // Opens the choices of `column` below its header (returns at once).
    QMenu* popUpMenuForColumn(int column);

signals:
    // The user chose `title` for `column`; an empty title: Do Not Import.
    void columnNameSelected(int column, const QString& title);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QStringList choices_;
};
