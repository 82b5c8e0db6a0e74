#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class ArrayController;
class QMenu;
class ShelvesTreeModel;

// A header bar in the window's metal look with a title. It never moves
// the window when pressed; its shade follows whether the window is active.
class QUHeaderMetalView : public QWidget {
    Q_OBJECT

public:
    explicit QUHeaderMetalView(QWidget* parent = nullptr);
    ~QUHeaderMetalView() override;

    QString title() const { return title_; }
    void setTitle(const QString& title);
    bool isEditing() const { return editing_; }
    void setIsEditing(bool editing);

    // The bounds less one point all round, where the title is drawn.
    QRect interiorFrame() const { return rect().adjusted(1, 1, -1, -1); }

    QSize sizeHint() const override { return {300, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Draws what stands in the bar; the plain bar draws its title.
    virtual void drawInterior(QPainter* painter, const QRect& interior);

private:
    QString title_;
    bool editing_ = false;
};

// The bar above the bookshelf: the selected shelves' names, then ": by ",
// the attribute the items are sorted by and the direction ("Books, Movies:
// by Title, Ascending"). The attribute opens a menu of attributes to sort
// by; a click released on the direction reverses it. Both are lit while
// the mouse is over them.
class QUCoversHeaderMetalView : public QUHeaderMetalView {
    Q_OBJECT

public:
    explicit QUCoversHeaderMetalView(QWidget* parent = nullptr);
    ~QUCoversHeaderMetalView() override;

    void setShelvesTreeModel(ShelvesTreeModel* model);
    void setShelfMediaArrayController(ArrayController* controller);
    // Who changes the order (the window's item views, so that the bar
    // sorts as a click in the table's header does); without one the bar
    // sets the controller's order itself.
    using SortHandler = std::function<void(const QString& keyPath, bool ascending)>;
    void setSortHandler(SortHandler handler) { sortHandler_ = std::move(handler); }

    // The five pieces of the line: the title, ": by ", the attribute's
    // name, ", " and the direction; without an order the last three are
    // empty.
    QStringList headerStrings() const;
    // Where the attribute's name and the direction stand in the bar (empty
    // without an order).
    QRect attributeRect() const;
    QRect directionRect() const;

    // The menu's action: sorts by one attribute, ascending (a moment later,
    // so that the menu has closed).
    void sortOnAttributeKey(const QString& keyPath);
    // Reverses the order's direction now.
    void reverseSortDirection();
    // The attribute menu as the bar pops it up (the caller owns it).
    QMenu* attributeMenu(QWidget* parent = nullptr);

protected:
    void drawInterior(QPainter* painter, const QRect& interior) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Layout {
        QList<QRect> pieces;  // one rectangle per header string
    };
    Layout layout() const;
    void shelvesChanged();
    void setHover(const QPoint& point);

    void sortBy(const QString& keyPath, bool ascending);

    QPointer<ShelvesTreeModel> shelves_;
    QPointer<ArrayController> controller_;
    SortHandler sortHandler_;
    bool mouseDown_ = false;
    bool pressedOnDirection_ = false;
    bool overAttribute_ = false;
    bool overDirection_ = false;
};
