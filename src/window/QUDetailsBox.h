#pragma once

#include <QPointer>
#include <QWidget>

class QUDetailsHeaderTextField;

// The header of the details pane: its children are placed by hand, and
// when one of its self-sizing text fields grows or shrinks, what lies below
// that field follows it (moved, stretched, or left where it is, as each
// child asks) and the box itself grows by the same amount, so that the
// pane's tabs below it move down instead of being covered.
class QUDetailsBox : public QWidget {
    Q_OBJECT

public:
    // How a child follows a field above it that changes height.
    enum class Vertical {
        PinnedToTop,     // keeps its distance to the field: moves with it
        FlexibleTop,     // stays where it is
        FlexibleHeight,  // keeps its top, its height takes the change
    };

    explicit QUDetailsBox(QWidget* parent = nullptr);
    ~QUDetailsBox() override;

    // Children are pinned to the top unless told otherwise.
    void setVerticalResizing(QWidget* child, Vertical rule);
    Vertical verticalResizing(QWidget* child) const;
    // A child pinned to the right keeps its distance to the box's right
    // edge when the box gets wider or narrower.
    void setPinnedToRight(QWidget* child, bool pinned);

    // Told by `field` before it takes `height`: the children whose top lies
    // below the field's top follow their rule, and the box grows or
    // shrinks by the same amount.
    void textFieldWillChangeToHeight(QWidget* field, int height);

signals:
    // The box took a new height (the layout above it places it again).
    void heightWillChange(int height);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QList<QPointer<QWidget>> pinnedRight_;
    int placedWidth_ = 0;
};
