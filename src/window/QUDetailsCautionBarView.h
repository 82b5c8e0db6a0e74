#pragma once

#include <QPointer>
#include <QWidget>

// A striped yellow bar along the details pane that says its fields are
// being edited. It covers only the part of itself that lies over the
// visible part of the details view it watches, and follows that view's
// moves and resizes.
class QUDetailsCautionBarView : public QWidget {
    Q_OBJECT

public:
    static constexpr int StripeWidth = 10;
    static constexpr int StripeSpacing = 20;

    explicit QUDetailsCautionBarView(QWidget* parent = nullptr);
    ~QUDetailsCautionBarView() override;

    QWidget* detailsView() const { return detailsView_; }
    void setDetailsView(QWidget* view);
    // The part of this bar that lies over the visible part of the details
    // view (in this bar's coordinates); empty without one.
    QRect cautionRect() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> detailsView_;
};
