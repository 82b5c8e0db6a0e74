/*
 * Paints a slanted loan band from a due date, which is set directly or fed by a binding to a
 * controller's key path. The date alone decides what appears: no valid day means no band, a past
 * day the late band, any other the plain one. Setting it refreshes both the picture and the
 * description for screen readers.
 */
#include "QUOutBadgeView.h"

#include "KeyPathBinding.h"
#include "LocalizedStrings.h"

#include <QPainter>

#include <cmath>

QUOutBadgeView::QUOutBadgeView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("outBadgeView"));
    setAccessibleName(QULocalizedString("Loan"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    resize(80, 80);
}

QUOutBadgeView::~QUOutBadgeView() = default;

// A date with time is converted to local time before the time is dropped: 23:30 UTC is already the
// next day at UTC+2. Any other type gives an invalid date, which counts as no loan.
QDate QUOutBadgeView::dayOf(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime().toLocalTime().date();
    if (value.metaType().id() == QMetaType::QDate)
        return value.toDate();
    return {};
}

void QUOutBadgeView::setDueDate(const QVariant& dueDate)
{
    dueDate_ = dueDate;
    setAccessibleDescription(bandText());
    update();
}

void QUOutBadgeView::bindDueDate(ArrayController* controller, const QString& keyPath)
{
    // Removes an earlier binding first, so that only one at a time feeds the date.
    unbindDueDate();
    binding_ = new KeyPathBinding(this, "dueDate", controller, keyPath, this);
    // Several items, none, or an item without a loan: no band.
    binding_->setNoSelectionPlaceholder({});
    binding_->setMultipleValuesPlaceholder({});
    binding_->setNotApplicablePlaceholder({});
    binding_->setNullPlaceholder({});
}

void QUOutBadgeView::unbindDueDate()
{
    delete binding_;
    binding_ = nullptr;
    setDueDate({});
}

void QUOutBadgeView::refreshDueDate()
{
    if (binding_)
        binding_->refresh();
}

bool QUOutBadgeView::isLate(const QVariant& dueDate, const QDate& today)
{
    const QDate day = dayOf(dueDate);
    // An item due today is not yet late; it becomes so the day after.
    return day.isValid() && day < today;
}

QString QUOutBadgeView::bandText() const
{
    if (!dayOf(dueDate_).isValid())
        return {};
    return isLate(dueDate_) ? QULocalizedString("Late!") : QULocalizedString("Out");
}

void QUOutBadgeView::paintEvent(QPaintEvent*)
{
    const QString text = bandText();
    if (text.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // A band across the centre, turned 45 degrees about it.
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.rotate(-45);
    // Moving back after the turn lets the band be given in ordinary widget coordinates.
    painter.translate(-centre);
    const double diagonal = std::hypot(double(width()), double(height()));
    // As long as the diagonal, about 113 for 80 by 80, the band reaches from corner to corner. Its
    // lower edge runs through the centre, so it lies on the upper left side.
    const QRectF band(centre.x() - diagonal / 2, centre.y() - BandHeight, diagonal, BandHeight);
    painter.fillRect(band, isLate(dueDate_) ? QColor(Qt::red) : QColor::fromRgbF(1.0F, 0.823F, 0.0F));
    QFont font(QStringLiteral("Helvetica"));
    font.setBold(true);
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(band, Qt::AlignCenter, text);
}
