#pragma once

#include <QStringList>
#include <QWidget>

// A row of rating stars drawn from the star pictures: full stars up to the
// whole part of the value, a half star when the value rounded to halves
// goes past it, empty stars for the rest of the maximum. Large or small
// stars; purple instead of blue when the critical value is not 0.
class QUOpaqueBackgroundRatingLevelIndicator : public QWidget {
    Q_OBJECT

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

    // The picture of each star from the left, by name. Values that are not
    // numbers count as 0; never more stars than the maximum.
    static QStringList starImageNames(double value, int maximum, bool large, bool purple);
    // The picture named `name` (drawn by resources/stars/make_stars.py).
    static QPixmap starImage(const QString& name);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void starsAreLargeChanged(bool large);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateAccessibleDescription();

    double value_ = 0;
    int maximum_ = 5;
    double critical_ = 0;
    bool starsAreLarge_ = false;
};
