#pragma once

#include <QProgressBar>

// A progress bar drawn in green: the platform's bar, with its shape kept
// and its colour replaced.
class QUColoredProgressIndicator : public QProgressBar {
    Q_OBJECT

public:
    explicit QUColoredProgressIndicator(QWidget* parent = nullptr);
    ~QUColoredProgressIndicator() override;

    static QColor barColor() { return QColor::fromRgbF(0, 0.6F, 0); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
