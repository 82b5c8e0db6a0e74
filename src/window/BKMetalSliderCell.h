#pragma once

#include <QSlider>

// A slider whose value grows with the square of the knob's travel, so that
// the small end (small covers) is finely set and the large end quickly
// reached: value = rint(min + (max - min) * ((raw - min) / (max - min))^2).
// `value()` and the `valueChanged` signal give that value; the knob's
// position is the linear one.
class BKMetalSliderCell : public QSlider {
    Q_OBJECT
    Q_PROPERTY(int squaredValue READ squaredValue WRITE setSquaredValue NOTIFY squaredValueChanged)

public:
    explicit BKMetalSliderCell(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);
    ~BKMetalSliderCell() override;

    static int squaredValueForRaw(int raw, int minimum, int maximum);
    // The knob position that gives `value` (the nearest one).
    static int rawForSquaredValue(int value, int minimum, int maximum);

    int squaredValue() const { return squaredValueForRaw(QSlider::value(), minimum(), maximum()); }
    void setSquaredValue(int value);

signals:
    void squaredValueChanged(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
};
