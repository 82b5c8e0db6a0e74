/*
 * Presents the covers of a shelf view to Qt's accessibility layer as a list with one child per
 * cover. The factory at the end of the first part answers the view's class with the list
 * interface, which makes a child when a client asks for it and keeps its id by item. Two
 * numberings meet here: child numbers count the covers on screen, while a cover index is a place
 * in the whole arrangement. A child remembers its item and looks up its present index again for
 * each answer, so it stays right when the covers are reordered.
 */
#include "QUCoverViewAccessible.h"

#include "ManagedObject.h"
#include "QUCoverView.h"

#include <QWidget>

namespace {

// One cover of the shelf.
class CoverAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    CoverAccessible(QUCoverView* view, const ManagedObject* medium, qsizetype index)
        : view_(view), medium_(medium), index_(index)
    {
    }

    // The last index found goes in as the hint and the result is stored for next time, which is
    // why the field is mutable. The result is -1 once the view is gone or the item is no longer
    // shown.
    qsizetype index() const
    {
        if (!view_)
            return -1;
        index_ = view_->indexOfMedium(medium_, index_);
        return index_;
    }
    const ManagedObject* medium() const { return medium_; }

    // Validity follows the shelf and not the lifetime of this object; coverInterface relies on it
    // to tell stale children from usable ones.
    bool isValid() const override { return index() >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ && view_->window() ? view_->window()->windowHandle() : nullptr; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override
    {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return view_ ? view_->titleAt(index()) : QString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        const qsizetype at = index();
        if (at < 0)
            return {};
        // Clipped to the viewport, so a half scrolled cover reports the half on screen. One
        // scrolled out gives an empty rectangle, which state() turns into invisible and offscreen.
        const QRect rect = view_->coverRectInViewport(at).intersected(view_->viewport()->rect());
        if (rect.isEmpty())
            return {};
        return QRect(view_->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const qsizetype at = index();
        if (at < 0) {
            // An item that left the shelf reports invalid and nothing else.
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.multiSelectable = true;
        state.focusable = true;
        state.selected = view_->isCoverSelected(at);
        state.focused = view_->hasFocus() && view_->focusedCoverIndex() == at;
        state.invisible = !view_->isVisible() || rect().isEmpty();
        state.offscreen = state.invisible;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction(), toggleAction()}; }
    void doAction(const QString& action) override
    {
        const qsizetype at = index();
        if (at < 0)
            return;
        // Both actions go through clickCover, so they follow the rules of a mouse click; toggling
        // is a click with Control held.
        if (action == pressAction())
            view_->clickCover(at, Qt::NoModifier);
        else if (action == toggleAction())
            view_->clickCover(at, Qt::ControlModifier);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QUCoverView> view_;
    const ManagedObject* medium_;
    mutable qsizetype index_;
};

QAccessibleInterface* coverViewFactory(const QString& className, QObject* object)
{
    // Qt asks its factories with the names of the object's class and then its base classes. The
    // name test is what makes the static cast hold, and null lets Qt go on asking.
    if (className == QLatin1String("QUCoverView") && object && object->isWidgetType())
        return new QUCoverViewAccessible(static_cast<QUCoverView*>(object));
    return nullptr;
}

}  // namespace

QUCoverViewAccessible::QUCoverViewAccessible(QUCoverView* view) : QAccessibleWidget(view, QAccessible::List) { }

QUCoverViewAccessible::~QUCoverViewAccessible()
{
    for (QAccessible::Id id : std::as_const(covers_))
        QAccessible::deleteAccessibleInterface(id);
}

void QUCoverViewAccessible::installFactory()
{
    // The initialiser of a function's static variable runs once, so repeated calls install the
    // factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(coverViewFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QUCoverView* QUCoverViewAccessible::view() const
{
    return static_cast<QUCoverView*>(widget());
}

// Counts the covers on screen, so it changes with scrolling. With covers 40 to 59 in view there
// are 20 children, and child 0 is cover 40.
int QUCoverViewAccessible::childCount() const
{
    return int(view()->visibleCoverIndexes().size());
}

// Takes a cover index, not a child number. A known child is handed out again, so a client meets
// the same interface and id for the same item.
QAccessibleInterface* QUCoverViewAccessible::coverInterface(qsizetype coverIndex) const
{
    const ManagedObject* medium = view()->mediumAt(coverIndex);
    if (!medium)
        return nullptr;
    if (const QAccessible::Id id = covers_.value(medium, 0)) {
        if (QAccessibleInterface* known = QAccessible::accessibleInterface(id); known && known->isValid())
            return known;
        QAccessible::deleteAccessibleInterface(id);
        covers_.remove(medium);
    }
    // Interfaces of covers that left the shelf go before the list grows.
    if (covers_.size() > 4096) {
        // Removes stale entries alone; covers still arranged keep theirs even when scrolled out,
        // so the table may stay above the limit.
        for (auto it = covers_.begin(); it != covers_.end();) {
            QAccessibleInterface* known = QAccessible::accessibleInterface(it.value());
            if (!known || !known->isValid()) {
                QAccessible::deleteAccessibleInterface(it.value());
                it = covers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    auto* cover = new CoverAccessible(view(), medium, coverIndex);
    // Registering hands the interface to Qt, which owns it from then on; the id kept here is the
    // handle for deleting it.
    covers_.insert(medium, QAccessible::registerAccessibleInterface(cover));
    return cover;
}

QAccessibleInterface* QUCoverViewAccessible::child(int index) const
{
    const QList<qsizetype> visible = view()->visibleCoverIndexes();
    if (index < 0 || index >= visible.size())
        return nullptr;
    return coverInterface(visible.at(index));
}

int QUCoverViewAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* cover = dynamic_cast<const CoverAccessible*>(child);
    if (!cover)
        return -1;
    // Turns the cover's index back into a child number; -1 when the cover is scrolled out of view.
    return int(view()->visibleCoverIndexes().indexOf(cover->index()));
}

QAccessibleInterface* QUCoverViewAccessible::childAt(int x, int y) const
{
    const QPoint point = view()->viewport()->mapFromGlobal(QPoint(x, y));
    const qsizetype index = view()->coverIndexAt(point);
    return index >= 0 ? coverInterface(index) : nullptr;
}

QString QUCoverViewAccessible::text(QAccessible::Text kind) const
{
    // A name set on the widget itself takes precedence over this one.
    if (kind == QAccessible::Name && view()->accessibleName().isEmpty())
        return QStringLiteral("Covers");
    return QAccessibleWidget::text(kind);
}
