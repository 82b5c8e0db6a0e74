#pragma once

#include <QWidget>

// The grey band at the bottom of a sheet or panel on which it places its
// buttons: a vertical gradient with a dark line and a light line at its top
// and a darker line at its bottom. It keeps itself pinned to the bottom of
// its parent, as wide as the parent, behind the parent's other children.
class QUSheetContentBorderView : public QWidget {
    Q_OBJECT

public:
    explicit QUSheetContentBorderView(QWidget* parent = nullptr);
    ~QUSheetContentBorderView() override;

    int thickness() const { return thickness_; }
    void setThickness(int thickness);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followParent();

    int thickness_ = 0;
};
