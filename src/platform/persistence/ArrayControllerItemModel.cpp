/*
 * Adapts an array controller to Qt's table model interface by turning each controller signal into
 * the matching begin/end call of the model. Rows are not cached: row counts and cell values are
 * read from the controller on demand, so the only state kept is the column list and, during a
 * layout change, two parallel lists of persistent indexes and their objects. The signals must
 * therefore arrive in pairs around the controller's own change, the first before it and the second
 * after. Lookups between objects and rows go through the controller's current arrangement, so
 * their results hold only until the next change.
 */
#include "ArrayControllerItemModel.h"

#include "ArrayController.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"

#include <QHash>
#include <QSet>

#include <algorithm>

// The controller is held through a QPointer and not owned. With a null controller nothing is
// connected and the model has no rows, though its columns can still be set.
ArrayControllerItemModel::ArrayControllerItemModel(ArrayController* controller, QObject* parent)
    : QAbstractTableModel(parent), controller_(controller)
{
    followController();
}

ArrayControllerItemModel::~ArrayControllerItemModel() = default;

void ArrayControllerItemModel::followController()
{
    if (!controller_)
        return;
    ArrayController* c = controller_;
    const QModelIndex root;
    // The captured root is an invalid index, since all rows are top level. Passing this as context
    // ends the connections when the model is destroyed.
    connect(c, &ArrayController::rowsAboutToBeInserted, this,
            [this, root](qsizetype first, qsizetype last) { beginInsertRows(root, int(first), int(last)); });
    connect(c, &ArrayController::rowsInserted, this, [this] { endInsertRows(); });
    connect(c, &ArrayController::rowsAboutToBeRemoved, this,
            [this, root](qsizetype first, qsizetype last) { beginRemoveRows(root, int(first), int(last)); });
    connect(c, &ArrayController::rowsRemoved, this, [this] { endRemoveRows(); });
    connect(c, &ArrayController::rowsAboutToBeMoved, this,
            [this, root](qsizetype first, qsizetype last, qsizetype destination) {
                // Qt names the row before which the rows go, counted before the move.
                const qsizetype before = destination > first ? destination + (last - first + 1) : destination;
                beginMoveRows(root, int(first), int(last), root, int(before));
            });
    connect(c, &ArrayController::rowsMoved, this, [this] { endMoveRows(); });
    connect(c, &ArrayController::rowsChanged, this, [this](qsizetype first, qsizetype last) {
        // Without columns there is no last cell to name, so the signal would carry invalid
        // indexes.
        if (!columns_.isEmpty())
            emit dataChanged(index(int(first), 0), index(int(last), int(columns_.size()) - 1));
    });
    connect(c, &ArrayController::layoutAboutToBeChanged, this, &ArrayControllerItemModel::aboutToChangeLayout);
    connect(c, &ArrayController::layoutChanged, this, &ArrayControllerItemModel::changedLayout);
    connect(c, &ArrayController::arrangedObjectsAboutToBeReset, this, [this] { beginResetModel(); });
    connect(c, &ArrayController::arrangedObjectsReset, this, [this] { endResetModel(); });
    // When the controller goes first, the reset makes views drop their indexes, and rowCount gives
    // 0 from then on.
    connect(c, &QObject::destroyed, this, [this] {
        beginResetModel();
        controller_ = nullptr;
        endResetModel();
    });
}

// First half of a layout change, run while the controller still has its old order, because the
// objects are looked up by their old rows.
void ArrayControllerItemModel::aboutToChangeLayout()
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Taken after the signal, so that persistent indexes which listeners create in answer to it
    // are included.
    layoutIndexes_ = persistentIndexList();
    layoutObjects_.clear();
    layoutObjects_.reserve(layoutIndexes_.size());
    for (const QModelIndex& index : std::as_const(layoutIndexes_))
        layoutObjects_.append(objectAtRow(index.row()));
}

// Second half: finds each remembered object in the new order and moves its persistent index there,
// keeping the column. An object that was at row 4 and is now at row 1 turns index (4, 2) into (1,
// 2). The remembered pointers are only compared here, not dereferenced.
void ArrayControllerItemModel::changedLayout()
{
    const QList<ManagedObject*> arranged = controller_->arrangedObjects();
    // Rows found one by one for a few indexes, through an index for many.
    QHash<const ManagedObject*, int> rows;
    if (layoutObjects_.size() > 8) {
        rows.reserve(arranged.size());
        for (int row = 0; row < arranged.size(); ++row)
            rows.insert(arranged.at(row), row);
    }
    QModelIndexList now;
    now.reserve(layoutIndexes_.size());
    for (qsizetype i = 0; i < layoutIndexes_.size(); ++i) {
        const ManagedObject* object = layoutObjects_.at(i);
        const int row = layoutObjects_.size() > 8 ? rows.value(object, -1) : int(arranged.indexOf(object));
        // An object no longer arranged gets an invalid index, which drops it from selections. An
        // entry is appended even then, because the old and new lists are matched by position.
        now.append(row >= 0 && object ? index(row, layoutIndexes_.at(i).column()) : QModelIndex());
    }
    changePersistentIndexList(layoutIndexes_, now);
    layoutIndexes_.clear();
    layoutObjects_.clear();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Replaces the whole set in two steps, removal then insertion, so columns_ changes only between a
// begin and its end. Rows stay, but persistent indexes into the old columns become invalid. An
// equal list returns early and spares them.
void ArrayControllerItemModel::setColumns(const QList<Column>& columns)
{
    if (columns == columns_)
        return;
    if (!columns_.isEmpty()) {
        beginRemoveColumns(QModelIndex(), 0, int(columns_.size()) - 1);
        columns_.clear();
        endRemoveColumns();
    }
    if (!columns.isEmpty()) {
        beginInsertColumns(QModelIndex(), 0, int(columns.size()) - 1);
        columns_ = columns;
        endInsertColumns();
    }
}

void ArrayControllerItemModel::setKeyPaths(const QStringList& keyPaths)
{
    QList<Column> columns;
    for (const QString& keyPath : keyPaths)
        columns.append({keyPath, keyPath});
    setColumns(columns);
}

QStringList ArrayControllerItemModel::keyPaths() const
{
    QStringList paths;
    for (const Column& column : columns_)
        paths.append(column.keyPath);
    return paths;
}

// With a key path used twice, the first column wins.
int ArrayControllerItemModel::columnOfKeyPath(const QString& keyPath) const
{
    for (qsizetype i = 0; i < columns_.size(); ++i) {
        if (columns_.at(i).keyPath == keyPath)
            return int(i);
    }
    return -1;
}

int ArrayControllerItemModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent has no children in a flat table.
    return parent.isValid() || !controller_ ? 0 : int(controller_->arrangedCount());
}

int ArrayControllerItemModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant ArrayControllerItemModel::data(const QModelIndex& index, int role) const
{
    // Rejects foreign and out-of-range indexes, so the column lookup below stays within columns_.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ManagedObject* object = objectAtRow(index.row());
    if (!object)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return object->valueForKeyPath(columns_.at(index.column()).keyPath);
    case ObjectRole:
        return QVariant::fromValue(const_cast<ManagedObject*>(object));
    default:
        return {};
    }
}

QVariant ArrayControllerItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers fall to the base class, which numbers them from 1.
    if (orientation != Qt::Horizontal || section < 0 || section >= columns_.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return columns_.at(section).title;
    if (role == KeyPathRole)
        return columns_.at(section).keyPath;
    return {};
}

ManagedObject* ArrayControllerItemModel::objectAtRow(int row) const
{
    return controller_ ? controller_->arrangedObjectAt(row) : nullptr;
}

ManagedObject* ArrayControllerItemModel::objectForIndex(const QModelIndex& index) const
{
    // An index of a proxy model gives null here and has to be mapped to this model first.
    return index.isValid() && index.model() == this ? objectAtRow(index.row()) : nullptr;
}

// Gives an invalid index when the object is not arranged or the column does not exist, so also
// whenever no columns are set.
QModelIndex ArrayControllerItemModel::indexOfObject(const ManagedObject* object, int column) const
{
    if (!controller_ || column < 0 || column >= columns_.size())
        return {};
    const qsizetype row = controller_->indexOfArrangedObject(object);
    return row < 0 ? QModelIndex() : index(int(row), column);
}

QList<ManagedObject*> ArrayControllerItemModel::objectsForIndexes(const QModelIndexList& indexes) const
{
    QList<int> rows;
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && index.model() == this)
            rows.append(index.row());
    }
    // Several selected cells of a row yield its object once: cells (3, 0), (1, 2) and (3, 1)
    // become rows 1 and 3.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<ManagedObject*> objects;
    for (int row : rows) {
        if (ManagedObject* object = objectAtRow(row))
            objects.append(object);
    }
    return objects;
}

QItemSelection ArrayControllerItemModel::selectionForObjects(const QList<ManagedObject*>& objects) const
{
    QItemSelection selection;
    if (!controller_ || columns_.isEmpty())
        return selection;
    QList<qsizetype> rows;
    // A few objects are searched one by one, and those not shown add -1. For more, a single pass
    // over the arranged rows tests each against a set.
    if (objects.size() <= 8) {
        for (const ManagedObject* object : objects)
            rows.append(controller_->indexOfArrangedObject(object));
    } else {
        const QSet<const ManagedObject*> wanted(objects.cbegin(), objects.cend());
        const QList<ManagedObject*> arranged = controller_->arrangedObjects();
        for (qsizetype row = 0; row < arranged.size(); ++row) {
            if (wanted.contains(arranged.at(row)))
                rows.append(row);
        }
    }
    std::sort(rows.begin(), rows.end());
    const int lastColumn = int(columns_.size()) - 1;
    // One range for each run of rows.
    qsizetype first = -1;
    // Starting at -2 keeps row 0 from looking like the continuation of a run (last + 1 is -1), so
    // first gets set.
    qsizetype last = -2;
    const auto flush = [&] {
        if (first >= 0)
            selection.select(index(int(first), 0), index(int(last), lastColumn));
    };
    // Rows are sorted, so a run ends at the first gap: 2, 3, 3, 7 gives the ranges 2 to 3 and 7 to
    // 7. Negative rows and repeats are skipped.
    for (qsizetype row : rows) {
        if (row < 0 || row == last)
            continue;
        if (row != last + 1) {
            flush();
            first = row;
        }
        last = row;
    }
    // The last run has no following gap to close it.
    flush();
    return selection;
}
