#pragma once

#include <QCache>
#include <QImage>
#include <QStyledItemDelegate>

// How a column of the item table shows its attribute, chosen by the
// attribute's value type: a check box, rating stars, a short date, a
// running time, the small cover, or text (scrollable, cut at the tail, in
// the table's small font). The width limits of a column come from the same
// choice.
class QUMediaTableCellDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    enum class Kind { Text, Cover, Boolean, Rating, Date, Minutes, Names, None };

    // A column's widths in pixels.
    // The most a column that grows with its text may take.
    static constexpr double StretchingMaximum = 4000;

    struct Limits {
        double width = 0;
        double minimum = 0;
        double maximum = 600;
    };

    QUMediaTableCellDelegate(Kind kind, QString keyPath, QObject* parent = nullptr);
    ~QUMediaTableCellDelegate() override;

    // The kind of cell for an attribute key.
    static Kind kindForKey(const QString& keyPath);
    // The widths a column of that key needs in `font`.
    static Limits limitsForKey(const QString& keyPath, const QFont& font);

    Kind kind() const { return kind_; }
    const QString& keyPath() const { return keyPath_; }

    // The text the cell shows for a value (also for an empty value: "").
    QString textForValue(const QVariant& value) const;
    QString displayText(const QVariant& value, const QLocale& locale) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // A click on a rating cell of the user's own item sets that many stars.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

protected:
    // Paints the text part of a cell into `rect`.
    void paintText(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect, const QString& text) const;

private:
    QImage coverImage(const QByteArray& data) const;

    Kind kind_;
    QString keyPath_;
    mutable QCache<size_t, QImage> covers_;
};
