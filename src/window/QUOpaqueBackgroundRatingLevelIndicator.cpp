#include "QUOpaqueBackgroundRatingLevelIndicator.h"

#include "LocalizedStrings.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

#include <cmath>

QUOpaqueBackgroundRatingLevelIndicator::QUOpaqueBackgroundRatingLevelIndicator(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QULocalizedString("Rating"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateAccessibleDescription();
}

void QUOpaqueBackgroundRatingLevelIndicator::setValue(double value)
{
    if (value == value_ || (std::isnan(value) && std::isnan(value_)))
        return;
    value_ = value;
    updateAccessibleDescription();
    update();
}

void QUOpaqueBackgroundRatingLevelIndicator::setMaximumValue(int maximum)
{
    maximum = std::max(maximum, 0);
    if (maximum == maximum_)
        return;
    maximum_ = maximum;
    updateGeometry();
    update();
}

void QUOpaqueBackgroundRatingLevelIndicator::setCriticalValue(double value)
{
    if (value == critical_)
        return;
    critical_ = value;
    update();
}

void QUOpaqueBackgroundRatingLevelIndicator::setStarsAreLarge(bool large)
{
    if (large == starsAreLarge_)
        return;
    starsAreLarge_ = large;
    updateGeometry();
    update();
    emit starsAreLargeChanged(large);
}

QStringList QUOpaqueBackgroundRatingLevelIndicator::starImageNames(double value, int maximum, bool large, bool purple)
{
    const QString size = large ? QStringLiteral("Large") : QStringLiteral("Small");
    const QString colour = purple ? QStringLiteral("Purple") : QStringLiteral("Blue");
    if (!std::isfinite(value) || value < 0)
        value = std::isinf(value) && value > 0 ? maximum : 0;
    const double whole = std::floor(value);
    QStringList names;
    int i = 0;
    for (; i < maximum && i < whole; ++i)
        names.append(QStringLiteral("rating%1%2Star").arg(size, colour));
    if (i < maximum && std::rint(2 * value) * 0.5 > whole) {
        names.append(QStringLiteral("rating%1Half%2Star").arg(size, colour));
        ++i;
    }
    for (; i < maximum; ++i)
        names.append(QStringLiteral("rating%1EmptyStar").arg(size));
    return names;
}

QPixmap QUOpaqueBackgroundRatingLevelIndicator::starImage(const QString& name)
{
    // Ten small pictures, read once.
    static QHash<QString, QPixmap> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.insert(name, QPixmap(QStringLiteral(":/images/%1.png").arg(name)));
    return it.value();
}

QSize QUOpaqueBackgroundRatingLevelIndicator::sizeHint() const
{
    const QPixmap star =
        starImage(starsAreLarge_ ? QStringLiteral("ratingLargeEmptyStar") : QStringLiteral("ratingSmallEmptyStar"));
    return {star.width() * maximum_, star.height()};
}

void QUOpaqueBackgroundRatingLevelIndicator::paintEvent(QPaintEvent*)
{
    if (maximum_ <= 0)
        return;
    QPainter painter(this);
    const QStringList names = starImageNames(value_, maximum_, starsAreLarge_, critical_ != 0);
    const double step = double(width()) / maximum_;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QPixmap star = starImage(names.at(i));
        painter.drawPixmap(QPointF(step * double(i), (height() - star.height()) / 2.0), star);
    }
}

void QUOpaqueBackgroundRatingLevelIndicator::updateAccessibleDescription()
{
    // A screen reader hears the value the stars show.
    setAccessibleDescription(LocalizedStrings::stringWithFormat(QULocalizedString("%@ of %@ stars"),
                                                                {QString::number(value_), QString::number(maximum_)}));
}
