#pragma once

#include <QAbstractTableModel>
#include <QItemSelection>
#include <QList>
#include <QModelIndexList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QStringList>

class ArrayController;
class ManagedObject;

// An item model over an array controller's arranged objects: a row per
// object, a column per key path, the cell the object's value at that key
// path as key-value access gives it. It follows the controller's row
// signals step by step (rows inserted, removed, moved, changed, a layout
// change), so views keep their selection and scroll position; it resets
// only when the controller's content is replaced.
class ArrayControllerItemModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The object of a row, as a ManagedObject* in a QVariant.
    static constexpr int ObjectRole = Qt::UserRole + 1;
    // The key path of a column (header data).
    static constexpr int KeyPathRole = Qt::UserRole + 2;

    struct Column {
        QString keyPath;
        QString title;
        bool operator==(const Column& other) const = default;
    };

    explicit ArrayControllerItemModel(ArrayController* controller, QObject* parent = nullptr);
    ~ArrayControllerItemModel() override;

    ArrayController* controller() const { return controller_; }

    const QList<Column>& columns() const { return columns_; }
    void setColumns(const QList<Column>& columns);
    // Columns titled by their key paths.
    void setKeyPaths(const QStringList& keyPaths);
    QStringList keyPaths() const;
    // The column of a key path, -1 when none shows it.
    int columnOfKeyPath(const QString& keyPath) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Between objects and rows.
    ManagedObject* objectAtRow(int row) const;
    ManagedObject* objectForIndex(const QModelIndex& index) const;
    QModelIndex indexOfObject(const ManagedObject* object, int column = 0) const;
    // The selection of a view as objects (each row once, in row order),
    // and objects as a selection of whole rows (objects not shown left out).
    QList<ManagedObject*> objectsForIndexes(const QModelIndexList& indexes) const;
    QItemSelection selectionForObjects(const QList<ManagedObject*>& objects) const;

private:
    void followController();
    void aboutToChangeLayout();
    void changedLayout();

    QPointer<ArrayController> controller_;
    QList<Column> columns_;
    // Between the two halves of a layout change: the objects of the
    // persistent indexes, to find their rows again.
    QModelIndexList layoutIndexes_;
    QList<ManagedObject*> layoutObjects_;
};
