#pragma once

#include <QWidget>

// The red "OWNED!" stamp laid over an item the user owns: outlined letters
// in a rounded frame, turned fifteen degrees. It never takes clicks.
class QUPwnedView : public QWidget {
    Q_OBJECT

public:
    explicit QUPwnedView(QWidget* parent = nullptr);
    ~QUPwnedView() override;

    static QString stampText();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
