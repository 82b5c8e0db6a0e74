#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>

// A row of rating stars drawn from the star pictures: full stars up to the
// whole part of the value, a half star when the value rounded to halves
// goes past it, empty stars for the rest of the maximum. Large or small
// stars; purple instead of blue when the critical value is not 0.
//
// An editable indicator (the item's own rating) takes a click or a drag on
// the stars and the keys: Left/Down and Right/Up by one step, Home and End,
// and the digits. A step is a whole star, or half a star where the value
// allows halves. Each finished change is one `valueEdited`; the owner
// writes it back, knowing whether the stored rating takes halves.
class QUOpaqueBackgroundRatingLevelIndicator : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue)

public:
    explicit QUOpaqueBackgroundRatingLevelIndicator(QWidget* parent = nullptr);

    double value() const { return value_; }
    void setValue(double value);
    int maximumValue() const { return maximum_; }
    void setMaximumValue(int maximum);
    double criticalValue() const { return critical_; }
    void setCriticalValue(double value);
    bool starsAreLarge() const { return starsAreLarge_; }
    void setStarsAreLarge(bool large);
    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    bool allowsHalfStars() const { return allowsHalfStars_; }
    void setAllowsHalfStars(bool allows) { allowsHalfStars_ = allows; }

    // The value a click at `x` of a row `width` wide gives: the star under
    // the pointer, whole (or to its half), none left of the first star's
    // first quarter.
    static double valueForPosition(double x, double width, int maximum, bool halves);
    // The value `key` gives a rating of `current` out of `maximum`:
    // Left/Down/Minus and Right/Up/Plus one step (a star, or half of one
    // with `halves`) from the step the value stands on, Home none, End all,
    // a digit that many; nullopt for any other key, or a digit past the
    // maximum.
    static std::optional<double> valueForKey(int key, double current, int maximum, bool halves);

    // The picture of each star from the left, by name. Values that are not
    // numbers count as 0; never more stars than the maximum.
    static QStringList starImageNames(double value, int maximum, bool large, bool purple);
    // The picture named `name` (drawn by resources/stars/make_stars.py).
    static QPixmap starImage(const QString& name);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void starsAreLargeChanged(bool large);
    // The user set a new value.
    void valueEdited();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateAccessibleDescription();
    void edit(double value);

    double value_ = 0;
    int maximum_ = 5;
    double critical_ = 0;
    bool starsAreLarge_ = false;
    bool editable_ = false;
    bool allowsHalfStars_ = false;
    bool dragging_ = false;
    double valueBeforeDrag_ = 0;
};
