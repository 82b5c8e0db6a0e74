/*
 * Draws a rating as a row of star pictures and, when editable, turns mouse and key input into new
 * values. Two paths change the value: the plain setter repaints without telling the owner, while
 * the edit path limits the value and emits the signal. A drag previews through the setter and goes
 * through the edit path once, on release. The static functions hold the arithmetic for positions,
 * keys and pictures and depend on no widget state.
 */
#include "QUOpaqueBackgroundRatingLevelIndicator.h"

#include "LocalizedStrings.h"

#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>
#include <cmath>

QUOpaqueBackgroundRatingLevelIndicator::QUOpaqueBackgroundRatingLevelIndicator(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QULocalizedString("Rating"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateAccessibleDescription();
}

void QUOpaqueBackgroundRatingLevelIndicator::setValue(double value)
{
    // NaN never equals itself, so without the second test setting NaN again would repaint each
    // time.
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
    // The size hint is the picture width times the maximum, so the layout has to ask for it again.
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

void QUOpaqueBackgroundRatingLevelIndicator::setEditable(bool editable)
{
    editable_ = editable;
    // A read-only row takes no focus, which also keeps it out of the tab order.
    setFocusPolicy(editable ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(editable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Rounds up to the star under the pointer. In a row 100 wide with 5 stars, x = 45 is 2.25 stars: 3
// whole, or 2.5 with halves. x = 4 is 0.2 stars and gives 0, the way to clear a rating with the
// mouse. Positions outside the row, which a drag can reach, count as its ends.
double QUOpaqueBackgroundRatingLevelIndicator::valueForPosition(double x, double width, int maximum, bool halves)
{
    if (maximum <= 0 || width <= 0)
        return 0;
    const double stars = std::clamp(x / (width / maximum), 0.0, double(maximum));
    if (stars < 0.25)
        return 0;
    return halves ? std::ceil(stars * 2) / 2 : std::ceil(stars);
}

void QUOpaqueBackgroundRatingLevelIndicator::edit(double value)
{
    value = std::clamp(value, 0.0, double(maximum_));
    if (!allowsHalfStars_)
        value = std::round(value);
    // An unchanged value emits nothing, so a click on the present rating or Left at 0 causes no
    // write. The signal comes after the value is set, so its slots can read the new one.
    if (value == value_)
        return;
    setValue(value);
    emit valueEdited();
}

void QUOpaqueBackgroundRatingLevelIndicator::mousePressEvent(QMouseEvent* event)
{
    if (!editable_ || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The stars follow a drag; the value is set once, when it ends.
    dragging_ = true;
    // Kept because the preview overwrites the value, and the release must compare with what stood
    // before the press.
    valueBeforeDrag_ = value_;
    setValue(valueForPosition(event->position().x(), width(), maximum_, allowsHalfStars_));
}

void QUOpaqueBackgroundRatingLevelIndicator::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    setValue(valueForPosition(event->position().x(), width(), maximum_, allowsHalfStars_));
}

void QUOpaqueBackgroundRatingLevelIndicator::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragging_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    dragging_ = false;
    const double chosen = valueForPosition(event->position().x(), width(), maximum_, allowsHalfStars_);
    // Puts the old value back first. Otherwise the preview would already equal the chosen value,
    // and the edit would see no change and emit nothing.
    setValue(valueBeforeDrag_);
    edit(chosen);
}

std::optional<double> QUOpaqueBackgroundRatingLevelIndicator::valueForKey(int key, double current, int maximum,
                                                                          bool halves)
{
    const double step = halves ? 0.5 : 1.0;
    // Without this, stepping from NaN would give NaN again; now Right from NaN gives one step.
    if (!std::isfinite(current))
        current = 0;
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Down:
    case Qt::Key_Minus:
        // Rounding up before stepping down lands a value between steps on the next lower one: with
        // whole stars 3.5 becomes 4 - 1 = 3, and 3 becomes 2.
        return std::clamp(std::ceil(current / step) * step - step, 0.0, double(maximum));
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Plus:
        // The mirror of the step down: 3.5 becomes 3 + 1 = 4 with whole stars, and 3.3 becomes 3 +
        // 0.5 = 3.5 with halves.
        return std::clamp(std::floor(current / step) * step + step, 0.0, double(maximum));
    case Qt::Key_Home:
        return 0.0;
    case Qt::Key_End:
        return double(maximum);
    default:
        break;
    }
    // Digits give whole stars even where halves are allowed. With a maximum of 5, the key 7 falls
    // through to nullopt.
    if (key >= Qt::Key_0 && key <= Qt::Key_9 && key - Qt::Key_0 <= maximum)
        return double(key - Qt::Key_0);
    return std::nullopt;
}

void QUOpaqueBackgroundRatingLevelIndicator::keyPressEvent(QKeyEvent* event)
{
    const std::optional<double> chosen =
        editable_ ? valueForKey(event->key(), value_, maximum_, allowsHalfStars_) : std::nullopt;
    // Keys without a meaning here, and all keys on a read-only row, go to the base class, which
    // lets the parent widget have them.
    if (!chosen) {
        QWidget::keyPressEvent(event);
        return;
    }
    edit(*chosen);
}

QStringList QUOpaqueBackgroundRatingLevelIndicator::starImageNames(double value, int maximum, bool large, bool purple)
{
    const QString size = large ? QStringLiteral("Large") : QStringLiteral("Small");
    const QString colour = purple ? QStringLiteral("Purple") : QStringLiteral("Blue");
    // Positive infinity fills the row; NaN, negative infinity and negative numbers leave it empty.
    if (!std::isfinite(value) || value < 0)
        value = std::isinf(value) && value > 0 ? maximum : 0;
    const double whole = std::floor(value);
    QStringList names;
    int i = 0;
    for (; i < maximum && i < whole; ++i)
        names.append(QStringLiteral("rating%1%2Star").arg(size, colour));
    // Out of 5, 3.2 rounds to 3 and gets no half star, giving three full and two empty. 3.3 rounds
    // to 3.5 and gets one. So does 3.8: it rounds to 4, which is past 3, but the fourth star is
    // still drawn as a half.
    if (i < maximum && std::rint(2 * value) * 0.5 > whole) {
        names.append(QStringLiteral("rating%1Half%2Star").arg(size, colour));
        ++i;
    }
    for (; i < maximum; ++i)
        names.append(QStringLiteral("rating%1EmptyStar").arg(size));
    return names;
}

// The cache is shared by all indicators. A name without a picture gives a null pixmap, which is
// cached too.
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
    // Spacing follows the real width, as the mapping from pointer to value does, so a click lands
    // on the star drawn there even if the row is stretched.
    const double step = double(width()) / maximum_;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QPixmap star = starImage(names.at(i));
        painter.drawPixmap(QPointF(step * double(i), (height() - star.height()) / 2.0), star);
    }
    if (editable_ && hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void QUOpaqueBackgroundRatingLevelIndicator::updateAccessibleDescription()
{
    // A screen reader hears the value the stars show.
    setAccessibleDescription(LocalizedStrings::stringWithFormat(QULocalizedString("%@ of %@ stars"),
                                                                {QString::number(value_), QString::number(maximum_)}));
}
