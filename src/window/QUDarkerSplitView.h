#pragma once

#include <QColor>
#include <QSplitter>
#include <QSplitterHandle>

// A splitter whose dividers are dark grey while its window is the active
// one and lighter otherwise.
class QUDarkerSplitView : public QSplitter {
    Q_OBJECT

public:
    explicit QUDarkerSplitView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);
    ~QUDarkerSplitView() override;

    // White 0.25 in the active window, 0.53 otherwise.
    static QColor dividerColor(bool windowIsActive);
    QColor dividerColor() const;

protected:
    QSplitterHandle* createHandle() override;
    // Told by a handle when the user presses or lets go of it.
    virtual void handleMouseDown(bool down) { Q_UNUSED(down); }

    friend class QUDarkerSplitViewHandle;
};
