#pragma once

#include "BKDetailActionButton.h"

#include <QPixmap>

// A small picture button of a detail row that opens a page or acts on a
// catalogue match. It has five looks, each with a picture at rest, under
// the pointer and pressed, and a tool tip saying what a click does. A
// click acts after any field being edited has committed its text
// (`triggered`).
class BKDetailLinkToWebButton : public BKDetailActionButton {
    Q_OBJECT

public:
    enum class Look { FindInLibrary, Buy, PlusOption, Plus, Arrow };

    explicit BKDetailLinkToWebButton(Look look = Look::Arrow, QWidget* parent = nullptr);
    ~BKDetailLinkToWebButton() override;

    Look look() const { return look_; }
    void setLook(Look look);
    void setAsFindInLibrary() { setLook(Look::FindInLibrary); }
    void setAsBuy() { setLook(Look::Buy); }
    void setAsPlusOption() { setLook(Look::PlusOption); }
    void setAsPlus() { setLook(Look::Plus); }
    void setAsArrow() { setLook(Look::Arrow); }

    // The base name of a look's pictures ("jump"; "jumpover", "jumpdown").
    static QString imageName(Look look);
    static QString toolTipForLook(Look look);
    // The picture of that name, drawn once.
    static QPixmap image(const QString& name);
    // The picture shown now: pressed, under the pointer, or at rest.
    QString shownImageName() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_ = Look::Arrow;
};
