#pragma once

#include "QUDarkerSplitView.h"

// A splitter that says while one of its dividers is being dragged, so that
// a scroll view inside can keep the same rows in sight as it is resized.
class QUNotifyingSplitView : public QUDarkerSplitView {
    Q_OBJECT
    Q_PROPERTY(bool isInsideMouseDown READ isInsideMouseDown NOTIFY insideMouseDownChanged)

public:
    explicit QUNotifyingSplitView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);
    ~QUNotifyingSplitView() override;

    bool isInsideMouseDown() const { return insideMouseDown_; }

signals:
    void insideMouseDownChanged(bool inside);

protected:
    void handleMouseDown(bool down) override;

private:
    bool insideMouseDown_ = false;
};
