#pragma once

#include <QCache>
#include <QImage>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

class ManagedObject;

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
    // A rating cell of the user's own item is a control: a press on its
    // stars starts setting them, the stars follow a drag, and the release
    // sets that many (one undoable change); as the current cell it takes
    // Left and Right (a star, or half of one where halves are stored),
    // Home (none), End (all) and the digits up to the most stars. Other
    // events and cells go the usual way.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // The rating cell whose stars follow a drag now (invalid when none).
    QModelIndex trackedRatingCell() const { return trackedRating_; }

protected:
    // Paints the text part of a cell into `rect`.
    void paintText(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect, const QString& text) const;

private:
    QImage coverImage(const QByteArray& data) const;
    // The stars a pointer at `x` of the view gives a cell at `option`.
    double starsAtPosition(double x, const QStyleOptionViewItem& option) const;
    // Stores `stars` as the item's rating with undo, and saves; false
    // when that is the rating already.
    bool setRating(ManagedObject* item, double stars) const;

    Kind kind_;
    QString keyPath_;
    mutable QCache<size_t, QImage> covers_;
    QPersistentModelIndex trackedRating_;
    double trackedStars_ = 0;
};
