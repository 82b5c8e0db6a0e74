#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

// The dark rounded notice shown over the item views while the user drags a
// scroller (or turns the wheel): what the items are sorted by and which of
// them are in view ("Displaying Titles\nA – C"). It shows only while a
// scroller is held; half a second after the release it fades away.
class QUNoticeView : public QWidget {
    Q_OBJECT

public:
    // The notice never takes clicks: what lies beneath gets them.
    explicit QUNoticeView(QWidget* parent = nullptr);
    ~QUNoticeView() override;

    // A scroller of the item views was pressed or released.
    void scrollerPressed();
    void scrollerReleased();
    bool isScrollerHeld() const { return scrollerHeld_; }

    // Shows `text` centred over `view` while a scroller is held; a null
    // string takes the notice away. Nothing happens while no scroller is
    // held, or when the text is the one shown.
    void updateNoticeWithString(const QString& text, QWidget* view);
    QString text() const { return text_; }

    // The size the notice takes for `text`: the text's size and 40 points
    // more across, 30 more in height.
    QSize sizeForText(const QString& text) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    QString text_;
    QTimer fadeTimer_;
    bool scrollerHeld_ = false;
};
