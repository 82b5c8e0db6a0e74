#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>

class ManagedObject;
class QMimeData;

// The cover of a similar item in the Similar tab. The picture is drawn only
// once the view is first painted (rows scrolled out of sight cost
// nothing), and dragging it hands out a link to the item's catalogue page.
class QUSimilarMediumImageView : public QWidget {
    Q_OBJECT

public:
    explicit QUSimilarMediumImageView(QWidget* parent = nullptr);
    ~QUSimilarMediumImageView() override;

    // The similar item (not owned; it outlives its row).
    ManagedObject* item() const { return item_; }
    void setItem(ManagedObject* item);

    // The cover, drawn at first paint; null before.
    QImage image() const { return image_; }
    bool isImageLoaded() const { return loaded_; }

    // What a drag of the cover carries: the item's catalogue page. Null
    // when there is nothing to drag (no picture, no catalogue number).
    QMimeData* makeDragMimeData() const;
    // Where the picture is drawn: fitted into the view, centred.
    QRect imageRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void loadImage();

    ManagedObject* item_ = nullptr;
    QImage image_;
    bool loaded_ = false;
    QPoint pressPosition_;
    bool pressed_ = false;
};
