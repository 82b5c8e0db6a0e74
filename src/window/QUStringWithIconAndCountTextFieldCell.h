#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>

class QUShelfOutlineView;

// The source list's cell: the shelf's icon at the left, its name, and at
// the right a rounded count badge (or, for a friend whose library is
// downloading, a spinner at the row's left edge). Everything it draws
// comes from the model's kept values.
class QUStringWithIconAndCountTextFieldCell : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Where the parts of a row go.
    struct Layout {
        QRect textFrame;
        QRect iconFrame;
        QRect badgeFrame;
        QRect spinnerFrame;
        QString badgeText;
        QFont badgeFont;
    };

    static constexpr int SpinnerFrameCount = 6;
    static constexpr int SpinnerFramesPerSecond = 12;

    explicit QUStringWithIconAndCountTextFieldCell(QUShelfOutlineView* view);
    ~QUStringWithIconAndCountTextFieldCell() override;

    // The row's parts for a cell frame: the icon (when there is one) 2
    // points in from the left, centred vertically; the badge (count other
    // than 0) 3 points in from the right, at least as wide as high and 10
    // wider than its text in bold 11 points for rows up to 22 high, else
    // 12; the spinner 3 points from the view's left edge.
    static Layout calculateDrawingBounds(const QRect& cellFrame, const QSize& iconSize, qint64 count, int viewLeft = 0);
    // The spinner's frame (1 to 6) at a time given in seconds.
    // The font a row's title is drawn in: the view's, smaller with small
    // icons, bold capitals for a group.
    static QFont titleFont(const QFont& viewFont, bool group);
    static int spinnerFrameAt(double seconds);
    // The badge's background while the window is not active: the colour's
    // grey.
    static QColor inactiveBadgeColor(const QColor& color);
    // Row heights: small icons 22, large 33.
    static int rowHeight(bool smallIcons);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    QPointer<QUShelfOutlineView> view_;
};
