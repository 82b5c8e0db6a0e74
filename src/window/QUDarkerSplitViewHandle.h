#pragma once

#include <QSplitterHandle>

class QUDarkerSplitView;

// The divider of a QUDarkerSplitView: painted in the view's colour,
// repainted when the window becomes active or stops being so.
class QUDarkerSplitViewHandle : public QSplitterHandle {
    Q_OBJECT

public:
    QUDarkerSplitViewHandle(Qt::Orientation orientation, QUDarkerSplitView* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
