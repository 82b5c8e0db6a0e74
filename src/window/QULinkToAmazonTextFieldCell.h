#pragma once

#include "QUMediaTableCellDelegate.h"

#include <QRect>

class ManagedObject;
class QMenu;
class QWidget;

// A text cell of the item table with an arrow after its text: a click on
// the arrow opens the catalogue for the cell's value (the item's page for a
// title, a search for a series or for one creator). A value of several
// lines (several creators) offers a menu of its lines first.
class QULinkToAmazonTextFieldCell : public QUMediaTableCellDelegate {
    Q_OBJECT

public:
    enum class Action {
        ViewOnAmazon,  // the item's page; takes no value
        ViewOnAmazonUsingTitleString,
        ViewOnAmazonWorksOfSingleCreatorString,
    };

    QULinkToAmazonTextFieldCell(Kind kind, QString keyPath, Action action, QObject* parent = nullptr);
    ~QULinkToAmazonTextFieldCell() override;

    // The link cell a column of `keyPath` takes, or none.
    static std::optional<Action> actionForKey(const QString& keyPath);

    Action action() const { return action_; }
    // The arrow at the right of a cell and the text left of it.
    static void arrowRectAndTextRectForCellBounds(const QRect& bounds, QRect* arrowRect, QRect* textRect);
    static QSize arrowSize();

    // Whether a value shows the arrow: not null, not empty.
    static bool valueShowsArrow(const QVariant& value);

    // A click on the arrow of `item`'s cell holding `value`: performs the
    // action, or answers the menu of the value's lines to pop up (the
    // caller owns it) when the action takes a value of several lines.
    QMenu* performActionForClick(ManagedObject* item, const QVariant& value, QWidget* menuParent) const;
    // The action with one value.
    void performAction(ManagedObject* item, const QString& value) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The arrow under a pressed mouse is drawn lit.
    void setPressedArrow(const QModelIndex& index) { pressedArrow_ = index; }

private:
    Action action_;
    QPersistentModelIndex pressedArrow_;
};
