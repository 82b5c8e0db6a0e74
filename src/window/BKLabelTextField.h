#pragma once

#include <QLabel>

#include <functional>

class QMenu;

// The label of a detail row. When the row has a menu (pages of the
// catalogue for the value, a file to choose), a gear stands before the
// text and a click opens the menu, which the owner builds afresh each time.
class BKLabelTextField : public QLabel {
    Q_OBJECT

public:
    explicit BKLabelTextField(const QString& text, QWidget* parent = nullptr);

    // Asked whenever the label is drawn or clicked.
    void setMenuSource(std::function<bool()> hasMenu, std::function<QMenu*(QWidget* parent)> makeMenu);
    bool hasPopUpMenu() const { return hasMenu_ && hasMenu_(); }
    // A new menu (the caller owns it); nullptr without one.
    QMenu* popUpMenu(QWidget* parent) const;

    // Fits the text and the room for the gear.
    void sizeToFit();
    QSize sizeHint() const override;

    static constexpr int GearWidth = 12;

signals:
    void menuAboutToPopUp(QMenu* menu);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<bool()> hasMenu_;
    std::function<QMenu*(QWidget*)> makeMenu_;
    bool mouseInside_ = false;
};
