/*
 * Keeps a tree of nodes, one per shown shelf under a root without a shelf, in step with the
 * shelves by observing them. A change of children goes at once from childrenDidChange to
 * syncChildren, which edits the rows singly, while a change of a shown value just marks the node
 * for refreshMarkedRows to read later. Model indexes carry the node's address, so rows change
 * between Qt's begin and end calls, and a node has to pass through releaseNode before it is
 * destroyed. Lookups and the selection walk the same tree to turn shelves, indexes and index paths
 * into one another.
 */
#include "ShelvesTreeModel.h"

#include "ManagedObjectContext.h"
#include "QUAbstractFriendShelf.h"
#include "QUFriend.h"
#include "QUHeaderShelf.h"
#include "QUShelf.h"
#include "QUYourShelf.h"
#include "WindowLogging.h"

#include <QItemSelectionModel>

#include <algorithm>

namespace {

// The keys whose change can change what a row shows. Derived keys tell
// their observers when a key they depend on changes, so a new item of a
// shelf arrives as "media", a new name as "name" and as
// "nameAndIconAndCount", a friend's loans through the latter.
const QStringList& rowKeys()
{
    static const QStringList keys{QUShelfMediaRelationshipKey, QUShelfNameAttributeKey, QUShelfNameAndIconAndCountKey,
                                  QUShelfIconKey, QUFriendConnectionKey};
    return keys;
}

}  // namespace

// The root node stands for the invalid index: its children are the top-level rows, and its own
// shelf stays null. The selection model is a QObject child of this model and goes with it.
ShelvesTreeModel::ShelvesTreeModel(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<Node>()), selectionModel_(new QItemSelectionModel(this, this))
{
}

ShelvesTreeModel::~ShelvesTreeModel()
{
    if (refreshHook_)
        EndOfEventHook::remove(refreshHook_);
    // The observers captured this model and raw node pointers, so they are withdrawn before the
    // tree is freed.
    releaseNode(root_.get());
}

// Rows

std::unique_ptr<ShelvesTreeModel::Node> ShelvesTreeModel::makeNode(QUShelf* shelf, Node* parent)
{
    // Builds the whole subtree below the shelf without telling the view. The caller therefore has
    // to wrap the call in an insertion, as syncChildren does, and the descendants arrive with that
    // one row.
    auto node = std::make_unique<Node>();
    node->shelf = shelf;
    node->parent = parent;
    node->objectID = shelf->objectID();
    node->context = shelf->managedObjectContext();
    read(node.get());
    observe(node.get());
    const QList<QUShelf*> children = childrenOf(shelf);
    for (QUShelf* child : children)
        node->children.push_back(makeNode(child, node.get()));
    return node;
}

// Detaches a node and its descendants from their shelves and from the waiting list, but leaves
// freeing them to the caller. The root has no shelf, so for it just the descendants matter.
void ShelvesTreeModel::releaseNode(Node* node)
{
    for (const auto& child : node->children)
        releaseNode(child.get());
    // The list holds raw pointers; a row left in it would be read by refreshMarkedRows after it
    // was freed.
    marked_.removeAll(node);
    // Only a shelf still in its context can be told; one that is gone took
    // its observers along, and those of a shelf on its way out find the
    // row's token expired.
    if (node->shelf && node->context && node->context->objectRegisteredForID(node->objectID) == node->shelf) {
        for (ManagedObject::ObserverId id : node->observers)
            node->shelf->removeObserver(id);
    }
    node->observers.clear();
    // Drops the one strong reference, so the weak copies held by observers still attached report
    // expired from here on.
    node->alive.reset();
}

// Two kinds of observer: the row keys merely mark the node, while a change of the children alters
// the rows straight away. Both look at the token before they touch the captured node, because the
// node may have been freed while its shelf lives on.
void ShelvesTreeModel::observe(Node* node)
{
    const std::weak_ptr<int> alive = node->alive;
    for (const QString& key : rowKeys()) {
        node->observers.push_back(node->shelf->addObserver(key, [this, node, alive](ManagedObject*, const QString&) {
            if (!alive.expired())
                mark(node);
        }));
    }
    node->observers.push_back(
        node->shelf->addObserver(QUShelfChildrenShelvesKey, [this, node, alive](ManagedObject*, const QString&) {
            if (!alive.expired())
                childrenDidChange(node);
        }));
}

// Copies into the node what data() later answers with. It compares and reports nothing;
// refreshMarkedRows does that around this call.
void ShelvesTreeModel::read(Node* node)
{
    QUShelf* shelf = node->shelf;
    node->title = shelf->valueForKey(QUShelfNameAndIconAndCountKey).toString();
    node->name = shelf->name();
    node->icon = shelf->icon();
    node->count = qint64(shelf->itemCountForDisplay());
    node->countForeground = shelf->itemCountForDisplayForegroundColor();
    node->countBackground = shelf->itemCountForDisplayBackgroundColor();
    node->group = dynamic_cast<QUHeaderShelf*>(shelf) && !dynamic_cast<QUAbstractFriendShelf*>(shelf);
    auto* person = dynamic_cast<QUFriend*>(shelf);
    node->spinning = person && person->isLoadingSharedLibrary();
}

QList<QUShelf*> ShelvesTreeModel::childrenOf(QUShelf* shelf)
{
    // A null or deleted shelf, like one whose children have no value, counts as having no rows
    // below it.
    if (!shelf || shelf->isDeleted())
        return {};
    return shelf->childrenShelves().value_or(QList<QUShelf*>());
}

void ShelvesTreeModel::setTopLevelShelves(const QList<QUShelf*>& shelves)
{
    // The same row-by-row update as for a shelf's children, but childrenShelvesChanged is not
    // emitted, as the root has no shelf to name.
    syncChildren(root_.get(), shelves);
}

QList<QUShelf*> ShelvesTreeModel::topLevelShelves() const
{
    QList<QUShelf*> shelves;
    for (const auto& child : root_->children)
        shelves.append(child->shelf);
    return shelves;
}

void ShelvesTreeModel::clear()
{
    if (root_->children.empty())
        return;
    beginResetModel();
    // Observers go first, then the nodes. The root is replaced rather than emptied because
    // releasing it also ended its token.
    releaseNode(root_.get());
    root_ = std::make_unique<Node>();
    endResetModel();
}

// Turns the present rows into the wanted ones in two passes. With A, B, C shown and C, A, D
// wanted, the first pass removes B; then C moves from row 1 to row 0, A already stands at row 1,
// and D is inserted at row 2. Rows that stay keep their nodes, and with them their children and
// persistent indexes.
void ShelvesTreeModel::syncChildren(Node* parent, const QList<QUShelf*>& wanted)
{
    ++syncing_;
    const QModelIndex parentIndex = indexForNode(parent);
    auto& children = parent->children;
    // Rows that go, from the last so that the rows before keep their
    // numbers.
    for (int row = int(children.size()) - 1; row >= 0; --row) {
        if (wanted.contains(children[size_t(row)]->shelf))
            continue;
        beginRemoveRows(parentIndex, row, row);
        // Held here until the iteration ends, so the node leaves the tree before endRemoveRows but
        // is freed after it.
        std::unique_ptr<Node> gone = std::move(children[size_t(row)]);
        children.erase(children.begin() + row);
        releaseNode(gone.get());
        endRemoveRows();
    }
    // Then the wanted order: a row shown further down moves up, a new one
    // is inserted.
    for (int row = 0; row < wanted.size(); ++row) {
        QUShelf* shelf = wanted.at(row);
        if (row < int(children.size()) && children[size_t(row)]->shelf == shelf)
            continue;
        int from = -1;
        // The rows above are already in their final order, and this row was compared just now, so
        // the search starts one below.
        for (int i = row + 1; i < int(children.size()); ++i) {
            if (children[size_t(i)]->shelf == shelf) {
                from = i;
                break;
            }
        }
        if (from >= 0) {
            // The source lies below the target, so the target number is the same before and after
            // the node is taken out, and Qt's rule against moving a row onto itself holds.
            beginMoveRows(parentIndex, from, from, parentIndex, row);
            std::unique_ptr<Node> moving = std::move(children[size_t(from)]);
            children.erase(children.begin() + from);
            children.insert(children.begin() + row, std::move(moving));
            endMoveRows();
            continue;
        }
        beginInsertRows(parentIndex, row, row);
        // Reading the new shelf's children may itself send change notices; the raised syncing_
        // makes childrenDidChange drop them.
        children.insert(children.begin() + row, makeNode(shelf, parent));
        endInsertRows();
    }
    --syncing_;
}

// Updates the rows before emitting, so a receiver that looks up the shelf finds its new children.
// Notices that come while rows are being changed are dropped.
void ShelvesTreeModel::childrenDidChange(Node* node)
{
    if (syncing_ > 0 || !node->shelf)
        return;
    syncChildren(node, childrenOf(node->shelf));
    emit childrenShelvesChanged(node->shelf);
}

// Puts a node on the waiting list once, however many of its keys change, and registers one
// end-of-event hook for the whole list.
void ShelvesTreeModel::mark(Node* node)
{
    if (node->marked)
        return;
    node->marked = true;
    marked_.append(node);
    if (!refreshHook_) {
        QPointer<ShelvesTreeModel> self(this);
        refreshHook_ = EndOfEventHook::add(
            [self] {
                if (!self)
                    return;
                // Cleared before the refresh, so a row marked while it runs can register a new
                // hook.
                self->refreshHook_ = 0;
                self->refreshMarkedRows();
            },
            EndOfEventHook::UndoGroupingOrder + 10);
    }
}

void ShelvesTreeModel::refreshMarkedRows()
{
    // The list is emptied before the loop, so marks made during it collect in a fresh list instead
    // of changing the one being walked.
    const QList<Node*> marked = std::exchange(marked_, {});
    for (Node* node : marked) {
        // Lowered before reading, so a change that arrives during the read can mark the row again.
        node->marked = false;
        // The row of a deleted shelf keeps its last values.
        if (!node->shelf || node->shelf->isDeleted())
            continue;
        const QString title = node->title;
        const QString name = node->name;
        const qint64 count = node->count;
        const QColor foreground = node->countForeground;
        const QColor background = node->countBackground;
        const bool spinning = node->spinning;
        // The cache key compares images without looking at pixels: copies sharing their data have
        // the same key, while an equal image built anew counts as a change.
        const qint64 iconKey = node->icon.cacheKey();
        read(node);
        // The group flag is not compared, because it follows from the shelf's class and cannot
        // change.
        if (title == node->title && name == node->name && count == node->count && foreground == node->countForeground
            && background == node->countBackground && spinning == node->spinning && iconKey == node->icon.cacheKey())
            continue;
        const QModelIndex index = indexForNode(node);
        emit dataChanged(index, index);
    }
}

// Lookups

int ShelvesTreeModel::rowOf(const Node* node)
{
    // Rows are not numbered in the nodes; the place is searched among the siblings, so insertions
    // and moves need no renumbering. The root gives -1.
    if (!node || !node->parent)
        return -1;
    const auto& siblings = node->parent->children;
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() == node)
            return int(i);
    }
    return -1;
}

QModelIndex ShelvesTreeModel::indexForNode(const Node* node) const
{
    if (!node || node == root_.get())
        return {};
    const int row = rowOf(node);
    if (row < 0)
        return {};
    // The node's address travels in the index and is what nodeForIndex gets back, so an index is
    // good just as long as its node lives.
    return createIndex(row, 0, const_cast<Node*>(node));
}

ShelvesTreeModel::Node* ShelvesTreeModel::nodeForIndex(const QModelIndex& index) const
{
    // An invalid index, and one from another model, stand for the root; its pointer is not read as
    // a node.
    if (!index.isValid() || index.model() != this)
        return root_.get();
    return static_cast<Node*>(index.internalPointer());
}

QUShelf* ShelvesTreeModel::shelfForIndex(const QModelIndex& index) const
{
    if (!index.isValid())
        return nullptr;
    return nodeForIndex(index)->shelf;
}

// Compares by address and tests a row before its descendants, so a shelf shown twice is found at
// the upper place.
const ShelvesTreeModel::Node* ShelvesTreeModel::findNode(const Node* from, const ManagedObject* object) const
{
    for (const auto& child : from->children) {
        if (child->shelf == object)
            return child.get();
        if (const Node* found = findNode(child.get(), object))
            return found;
    }
    return nullptr;
}

QModelIndex ShelvesTreeModel::indexForShelf(const QUShelf* shelf) const
{
    if (!shelf)
        return {};
    return indexForNode(findNode(root_.get(), shelf));
}

std::optional<QList<int>> ShelvesTreeModel::indexPathToObject(const ManagedObject* object) const
{
    if (!object)
        return std::nullopt;
    const Node* node = findNode(root_.get(), object);
    if (!node)
        return std::nullopt;
    return indexPathForIndex(indexForNode(node));
}

// Follows the path down from the top. An empty path gives an invalid index, as does a path with a
// row that does not exist.
QModelIndex ShelvesTreeModel::indexForIndexPath(const QList<int>& path) const
{
    QModelIndex current;
    for (int row : path) {
        current = index(row, 0, current);
        if (!current.isValid())
            return {};
    }
    return current;
}

// Collects rows from the index upwards, putting each in front: the third child of the first row
// gives 0, 2.
QList<int> ShelvesTreeModel::indexPathForIndex(const QModelIndex& index) const
{
    QList<int> path;
    for (QModelIndex current = index; current.isValid(); current = current.parent())
        path.prepend(current.row());
    return path;
}

// Selection

QList<QList<int>> ShelvesTreeModel::selectionIndexPaths() const
{
    QList<QList<int>> paths;
    for (const QModelIndex& index : selectionModel_->selectedRows())
        paths.append(indexPathForIndex(index));
    // The selection model promises no order. Paths compare number by number and a shorter one
    // sorts first, so 0 comes before 0, 2 and that before 1: the order of the rows from top to
    // bottom.
    std::sort(paths.begin(), paths.end());
    return paths;
}

QList<QUShelf*> ShelvesTreeModel::selectedObjects() const
{
    QList<QUShelf*> shelves;
    for (const QList<int>& path : selectionIndexPaths()) {
        if (QUShelf* shelf = shelfForIndex(indexForIndexPath(path)))
            shelves.append(shelf);
    }
    return shelves;
}

void ShelvesTreeModel::setSelectedObjects(const QList<ManagedObject*>& objects)
{
    QItemSelection selection;
    QModelIndex first;
    for (const ManagedObject* object : objects) {
        const QModelIndex index = indexForNode(findNode(root_.get(), object));
        if (!index.isValid())
            continue;
        selection.select(index, index);
        if (!first.isValid())
            first = index;
    }
    if (selection.isEmpty()) {
        selectionModel_->clear();
        return;
    }
    // Moves the current row without touching the selection, which the next call then replaces in
    // one step.
    selectionModel_->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    selectionModel_->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// QAbstractItemModel

QModelIndex ShelvesTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    const Node* node = nodeForIndex(parent);
    if (row >= int(node->children.size()))
        return {};
    return createIndex(row, 0, node->children[size_t(row)].get());
}

QModelIndex ShelvesTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    // A top-level row has the root as its parent, which indexForNode turns into the invalid index
    // Qt expects there.
    return indexForNode(nodeForIndex(child)->parent);
}

int ShelvesTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(nodeForIndex(parent)->children.size());
}

int ShelvesTreeModel::columnCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return 1;
}

bool ShelvesTreeModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant ShelvesTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const Node* node = nodeForIndex(index);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return node->title;
    case Qt::EditRole:
        return node->name;
    case Qt::DecorationRole:
        return node->icon.isNull() ? QVariant() : QVariant(node->icon);
    case Qt::ToolTipRole:
        return node->title;
    case ShelfRole:
        // Passed as a void pointer made from QUShelf*, so a reader has to cast it back to exactly
        // QUShelf* before going to a subclass.
        return QVariant::fromValue(static_cast<void*>(node->shelf));
    case CountRole:
        return node->count;
    case CountForegroundRole:
        return node->countForeground;
    case CountBackgroundRole:
        return node->countBackground;
    case IsGroupRole:
        return node->group;
    case IsSpinningRole:
        return node->spinning;
    default:
        return {};
    }
}

bool ShelvesTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid())
        return false;
    // Only the user's own shelves are renamed in place; the rename is an
    // undoable change of its own.
    auto* shelf = dynamic_cast<QUYourShelf*>(shelfForIndex(index));
    if (!shelf || shelf->isDeleted())
        return false;
    shelf->setNameAndIconAndCount(value);
    Node* node = nodeForIndex(index);
    // Refreshing here instead of at the end of the event gives the row its new title before
    // setData returns. Other rows that are waiting are read along with it.
    mark(node);
    refreshMarkedRows();
    return true;
}

Qt::ItemFlags ShelvesTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Node* node = nodeForIndex(index);
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    // Asked of the shelf at each call, unlike the values data() returns, which are kept in the
    // node.
    if (node->shelf && node->shelf->isSelectable())
        flags |= Qt::ItemIsSelectable;
    if (dynamic_cast<QUYourShelf*>(node->shelf))
        flags |= Qt::ItemIsEditable;
    return flags;
}
