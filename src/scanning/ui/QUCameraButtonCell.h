#pragma once

#include <QAbstractButton>

// One camera in the scanner window's list: its name in green bold Courier
// over the picture, framed in green while it is the chosen camera.
class QUCameraButtonCell : public QAbstractButton {
    Q_OBJECT
public:
    explicit QUCameraButtonCell(const QString& title, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The title's place inside the button.
    QRect titleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
