#pragma once

#include <QWidget>

// A picture of one family of Bluetooth scanners seen from above, with its
// status LED dark or glowing blue, so that the user recognises what the
// real scanner's LED does.
class QUBluetoothScannerPictureView : public QWidget {
    Q_OBJECT

public:
    enum Family {
        PenFamily,
        CordlessFamily,
    };

    explicit QUBluetoothScannerPictureView(Family family, QWidget* parent = nullptr);

    Family family() const { return family_; }
    bool isGlowing() const { return glowing_; }
    void setGlowing(bool glowing);

    QSize sizeHint() const override { return {140, 110}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Family family_;
    bool glowing_ = false;
};
