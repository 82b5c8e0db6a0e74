#pragma once

#include "EndOfEventHook.h"
#include "ManagedObject.h"
#include "ManagedObjectID.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class ManagedObjectContext;
class QItemSelectionModel;
class QUShelf;

// The source list's rows as an item model: the top-level shelves given by
// the shelves helper (the library, then the visible headers) and, below
// each, its `childrenShelves`, followed row by row: a child that comes or
// goes is one row inserted or removed, a new order is rows moved. What a
// row shows (title, icon, count badge and its colours, the spinner) is read
// once and kept; a shelf's change of items or name marks it, and at the
// end of the event each marked row is read again and, when it changed,
// reported as that one row's dataChanged. Painting only reads what is
// kept. The selection is the model's QItemSelectionModel, which the view
// shares. Main thread only, like the shelves.
class ShelvesTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role {
        ShelfRole = Qt::UserRole + 1,  // QUShelf* as a pointer in a QVariant
        CountRole,  // qint64, 0 draws no badge
        CountForegroundRole,  // QColor
        CountBackgroundRole,  // QColor
        IsGroupRole,  // bool: a header row (not a friend)
        IsSpinningRole,  // bool: a friend's library downloading
    };

    explicit ShelvesTreeModel(QObject* parent = nullptr);
    ~ShelvesTreeModel() override;

    // The top-level rows, in order; rows already shown stay (and keep
    // their children), the rest come and go by rows.
    void setTopLevelShelves(const QList<QUShelf*>& shelves);
    QList<QUShelf*> topLevelShelves() const;
    // Forgets every row (the document is going).
    void clear();

    QUShelf* shelfForIndex(const QModelIndex& index) const;
    // The first row (depth first: a row, its descendants, then its next
    // sibling) that shows `shelf`; invalid when none does.
    QModelIndex indexForShelf(const QUShelf* shelf) const;
    // The index path (rows from the top) of that row; nullopt when none.
    std::optional<QList<int>> indexPathToObject(const ManagedObject* object) const;
    QModelIndex indexForIndexPath(const QList<int>& path) const;
    QList<int> indexPathForIndex(const QModelIndex& index) const;

    // The selection: shared with the view.
    QItemSelectionModel* selectionModel() const { return selectionModel_; }
    // The selected shelves, in the order of their rows.
    QList<QUShelf*> selectedObjects() const;
    QList<QList<int>> selectionIndexPaths() const;
    // Selects the rows of the objects found (others are skipped); an
    // empty list clears the selection.
    void setSelectedObjects(const QList<ManagedObject*>& objects);

    // Reads marked rows again now instead of at the end of the event.
    void refreshMarkedRows();

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // A shelf's children changed (the rows below it are already updated).
    void childrenShelvesChanged(QUShelf* shelf);

private:
    struct Node {
        QUShelf* shelf = nullptr;
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        ManagedObjectID objectID;
        QPointer<ManagedObjectContext> context;
        std::vector<ManagedObject::ObserverId> observers;
        // What the row shows, kept.
        QString title;
        QString name;
        QImage icon;
        qint64 count = 0;
        QColor countForeground;
        QColor countBackground;
        bool group = false;
        bool spinning = false;
        bool marked = false;
        // Observers left on a shelf that outlives its row find this gone.
        std::shared_ptr<int> alive = std::make_shared<int>(0);
    };

    std::unique_ptr<Node> makeNode(QUShelf* shelf, Node* parent);
    void releaseNode(Node* node);
    void observe(Node* node);
    void read(Node* node);
    void syncChildren(Node* parent, const QList<QUShelf*>& wanted);
    void childrenDidChange(Node* node);
    void mark(Node* node);
    QModelIndex indexForNode(const Node* node) const;
    Node* nodeForIndex(const QModelIndex& index) const;
    static int rowOf(const Node* node);
    static QList<QUShelf*> childrenOf(QUShelf* shelf);
    const Node* findNode(const Node* from, const ManagedObject* object) const;

    std::unique_ptr<Node> root_;
    QItemSelectionModel* selectionModel_ = nullptr;
    QList<Node*> marked_;
    EndOfEventHook::Id refreshHook_ = 0;
    // Set while the rows are being changed, so that notifications from the
    // shelves read then do not change them again.
    int syncing_ = 0;
};
