#pragma once

#include <QProgressBar>
#include <QTimer>

// The dark bar of the heads-up progress panel. Its value runs from 0 to 1
// in hundredths (the widget's range is 0 to 100, so screen readers hear
// per cent); while indeterminate, white stripes run across it at up to 30
// frames a second, and only while it is visible.
class QUHUDProgressIndicator : public QProgressBar {
    Q_OBJECT

public:
    static constexpr int FramesPerSecond = 30;

    explicit QUHUDProgressIndicator(QWidget* parent = nullptr);
    ~QUHUDProgressIndicator() override;

    // Rounded to hundredths; a value that rounds to the one shown changes
    // nothing (no redraw).
    void setDoubleValue(double value);
    double doubleValue() const { return value() / 100.0; }

    bool isIndeterminate() const { return indeterminate_; }
    void setIndeterminate(bool indeterminate);

    // The stripe offset: one point further at each indeterminate frame.
    quint32 animationPhase() const { return animationPhase_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateAnimation();

    bool indeterminate_ = false;
    quint32 animationPhase_ = 0;
    QTimer frameTimer_;
};
