/*
 * Shows the cells of one column and turns mouse and key input on rating cells into stored ratings.
 * The kind given at construction decides how painting, text and events behave, while limitsForKey
 * asks kindForKey for the same choice, so a column's width suits what is drawn in it. A rating
 * drag lives in trackedRating_ and trackedStars_: a press sets them, moves update them, paint
 * shows them in place of the stored value, and the release clears the index and passes the stars
 * to setRating. Those steps rely on the star width and left margin that paintText uses.
 */
#include "QUMediaTableCellDelegate.h"

#include "ArrayController.h"
#include "ArrayControllerItemModel.h"
#include "LibraryServices.h"
#include "QULibraryManagedObjectContext.h"
#include "QUOpaqueBackgroundRatingLevelIndicator.h"

#include "BKIntegerMinutesToHoursAndMinutesFormatter.h"
#include "BKNameEtAlFormatter.h"
#include "QUMedia.h"
#include "QUMediumKeyPathHolder.h"

#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Shared by column width, hit testing, key input and painting, so all of them work on the same
// scale.
constexpr int MaximumRating = 5;
// Covers are inserted at the default cost of 1, so this limits the number of images and not their
// bytes.
constexpr int CoverCacheSize = 512;

// Keys whose text is a list of people, to be shortened in a row. kindForKey consults this only for
// text-like value types.
const QStringList& creatorKeys()
{
    static const QStringList keys{
        QStringLiteral("actorsCompositeString"),        QStringLiteral("cinematographersCompositeString"),
        QStringLiteral("composersCompositeString"),     QStringLiteral("conductorsCompositeString"),
        QStringLiteral("creatorsCompositeString"),      QStringLiteral("illustratorsCompositeString"),
        QStringLiteral("screenwritersCompositeString"),
    };
    return keys;
}

QString dateText(const QVariant& value)
{
    // Stays invalid for a value of another type, which then gives an empty string.
    QDate date;
    // A timestamp moves to local time before its time is dropped, so the day is the user's own:
    // 23:30 UTC on the 29th shows as the 30th two hours east.
    if (value.metaType().id() == QMetaType::QDateTime)
        date = value.toDateTime().toLocalTime().date();
    else if (value.metaType().id() == QMetaType::QDate)
        date = value.toDate();
    return date.isValid() ? QLocale().toString(date, QLocale::ShortFormat) : QString();
}

int widthOf(const QFont& font, const QString& text)
{
    return QFontMetrics(font).horizontalAdvance(text);
}

// Product numbers: read whole or not at all.
bool isNumberKey(const QString& keyPath)
{
    // Matched whole: a longer key path that merely contains one of these is not a product number.
    static const QStringList keys = {QStringLiteral("isbn"), QStringLiteral("ean"), QStringLiteral("upc"),
                                     QStringLiteral("asin"), QStringLiteral("libraryOfCongressCallNumber"),
                                     QStringLiteral("deweyDecimal")};
    return keys.contains(keyPath);
}

// The natural width of a check box or a row of rating stars.
int fixedCellWidth(QUMediaTableCellDelegate::Kind kind, const QFont& font)
{
    if (kind == QUMediaTableCellDelegate::Kind::Boolean)
        return QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth) + 6;
    // paintText takes 3 pixels at the left and 2 at the right, so the 6 added here leave room for
    // a full row of stars without an ellipsis.
    return widthOf(font, QString(MaximumRating, QChar(0x2605))) + 6;
}

}  // namespace

// The kind is taken as given and not checked against the key. A caller that wants the two to agree
// gets the kind from kindForKey first.
QUMediaTableCellDelegate::QUMediaTableCellDelegate(Kind kind, QString keyPath, QObject* parent)
    : QStyledItemDelegate(parent), kind_(kind), keyPath_(std::move(keyPath)), covers_(CoverCacheSize)
{
}

QUMediaTableCellDelegate::~QUMediaTableCellDelegate() = default;

QUMediaTableCellDelegate::Kind QUMediaTableCellDelegate::kindForKey(const QString& keyPath)
{
    // Answered before the lookup, so the cover column does not depend on a key path holder.
    if (keyPath == QUMediaPlainTinyCoverImageDataKey)
        return Kind::Cover;
    const QUMediumKeyPathHolder* holder = QUMediumKeyPathHolder::mediumKeyPathHolderWithKeyPath(keyPath);
    // A key without a holder counts as having no value type and ends as Kind::None, whose cells
    // show no text.
    switch (holder ? holder->valueType() : QUMediumKeyPathHolder::NoValueType) {
    case QUMediumKeyPathHolder::YesNoValueType:
        return Kind::Boolean;
    case QUMediumKeyPathHolder::RatingValueType:
        return Kind::Rating;
    case QUMediumKeyPathHolder::DateValueType:
        return Kind::Date;
    case QUMediumKeyPathHolder::WholeNumberValueType:
        // Other whole numbers, such as a count or a year, must not be turned into hours and
        // minutes.
        return keyPath == QLatin1String("minutes") ? Kind::Minutes : Kind::Text;
    case QUMediumKeyPathHolder::TextValueType:
    case QUMediumKeyPathHolder::TextListValueType:
    case QUMediumKeyPathHolder::MediumTypeValueType:
    case QUMediumKeyPathHolder::DecimalNumberValueType:
    case QUMediumKeyPathHolder::ColorValueType:
        return creatorKeys().contains(keyPath) ? Kind::Names : Kind::Text;
    default:
        return Kind::None;
    }
}

// Starts from the defaults of Limits (0, 0, 600) and narrows them by kind. Equal, nonzero minimum
// and maximum mark a fixed column; any other has its maximum raised to StretchingMaximum. A text
// column thus goes from 600 to 4000, while a rating column keeps its one width.
QUMediaTableCellDelegate::Limits QUMediaTableCellDelegate::limitsForKey(const QString& keyPath, const QFont& font)
{
    Limits limits;
    const Kind kind = kindForKey(keyPath);
    switch (kind) {
    case Kind::Boolean:
    case Kind::Rating:
        // All three must be equal, since the test further down recognises a fixed column by that.
        limits.width = limits.minimum = limits.maximum = fixedCellWidth(kind, font);
        break;
    case Kind::Date: {
        // The widest common date: two-digit day and month.
        const QDateTime sample(QDate(2000, 11, 29), QTime(10, 1, 1));
        // Measured through dateText, so the sample has the format and the locale that the cells
        // will have.
        const int width = widthOf(font, dateText(sample));
        limits.minimum = width + 5;
        limits.width = width + 12;
        break;
    }
    case Kind::Names: {
        // One formatted name is the least a column may show, and twice that is its starting width.
        const BKNameEtAlFormatter formatter;
        const int sample =
            widthOf(font, formatter.stringForObjectValue(QStringLiteral("WILLIAMLONG")).value_or(QString()));
        limits.minimum = sample;
        limits.width = 2.0 * sample;
        break;
    }
    default:
        break;
    }
    // Columns that grow with their text may be as wide as the user wants,
    // and the last one fills the table.
    if (limits.maximum != limits.minimum || limits.maximum == 0)
        limits.maximum = StretchingMaximum;
    // A title readable at a glance; a number whole.
    if (keyPath == QLatin1String("title") || keyPath == QLatin1String("seriesSingularString"))
        limits.width = std::max(260, widthOf(font, QStringLiteral("The Remains of the Day: A Novel")) + 12);
    else if (isNumberKey(keyPath))
        limits.width = std::max(limits.width, double(widthOf(font, QStringLiteral("9780141439518")) + 16));
    return limits;
}

// Gives the text for both displayText and paint. A null value, or one the formatter cannot handle,
// becomes an empty string, so callers need no check of their own.
QString QUMediaTableCellDelegate::textForValue(const QVariant& value) const
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (kind_) {
    case Kind::Date:
        return dateText(value);
    case Kind::Minutes:
        return BKIntegerMinutesToHoursAndMinutesFormatter(true).stringForObjectValue(value).value_or(QString());
    case Kind::Names:
        // The formatter is only handed strings; a value of another type shows as blank.
        if (value.metaType().id() != QMetaType::QString)
            return {};
        return BKNameEtAlFormatter().stringForObjectValue(value).value_or(QString());
    // These kinds are drawn by paint itself or show nothing, so they have no text.
    case Kind::Cover:
    case Kind::Boolean:
    case Kind::Rating:
    case Kind::None:
        return {};
    case Kind::Text:
        break;
    }
    // One line of a list of names is enough in a row.
    QString text = value.toString();
    // "Ann\nBob" becomes "Ann, Bob"; a line break left in would not fit the single line of a row.
    text.replace(u'\n', QStringLiteral(", "));
    return text;
}

// The locale passed in is not used: dateText formats with the default QLocale, here as in paint.
QString QUMediaTableCellDelegate::displayText(const QVariant& value, const QLocale&) const
{
    return textForValue(value);
}

QImage QUMediaTableCellDelegate::coverImage(const QByteArray& data) const
{
    if (data.isEmpty())
        return {};
    // The key comes from the image bytes and not from the row, so sorting leaves the entries valid
    // and a replaced cover gets a new one. Stale images go when the cache is full.
    const size_t key = qHash(data);
    if (QImage* cached = covers_.object(key))
        return *cached;
    QImage image = QImage::fromData(data);
    // The cache owns the copy and may delete it at a later insert, so callers get a QImage by
    // value, which shares its pixels. Data that cannot be decoded is stored too, as a null image,
    // and is not decoded again at each repaint.
    covers_.insert(key, new QImage(image));
    return image;
}

void QUMediaTableCellDelegate::paintText(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                                         const QString& text) const
{
    // The painter is shared with the cells drawn after this one, so font and pen have to be put
    // back.
    painter->save();
    painter->setFont(option.font);
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // The 3 pixels at the left are also subtracted in starsAtPosition and editorEvent. Change them
    // together, or clicks will miss the stars.
    const QRect inner = rect.adjusted(3, 0, -2, 0);
    painter->drawText(inner, Qt::AlignVCenter | Qt::AlignLeft,
                      option.fontMetrics.elidedText(text, Qt::ElideRight, inner.width()));
    painter->restore();
}

// Turns a pointer position into stars by its offset within the row of stars. With stars 12 pixels
// wide in a cell starting at 200, x = 227 is offset 24 of 60.
double QUMediaTableCellDelegate::starsAtPosition(double x, const QStyleOptionViewItem& option) const
{
    // The stars are drawn as text from the cell's text margin.
    const double star = option.fontMetrics.horizontalAdvance(QChar(0x2605));
    return QUOpaqueBackgroundRatingLevelIndicator::valueForPosition(x - option.rect.left() - 3, star * MaximumRating,
                                                                    MaximumRating, QUMedia::ratingAllowsHalfStars());
}

bool QUMediaTableCellDelegate::setRating(ManagedObject* item, double stars) const
{
    auto* medium = dynamic_cast<QUMedia*>(item);
    if (!medium)
        return false;
    // Both sides are compared in stored form. An unset rating reads as 0, so giving it no stars
    // changes nothing and leaves no undo step.
    const QVariant value = QUMedia::storedRatingForStars(stars);
    if (value.toDouble() == medium->valueForKey(keyPath_).toDouble())
        return false;
    medium->setValueForKeyWithUndo(value, keyPath_, true);
    // An item without a document or context still gets its new value; only the save is left out.
    if (LibraryServices* document = medium->libraryDocument(); document && document->libraryManagedObjectContext())
        document->libraryManagedObjectContext()->processPendingChangesAndSave();
    return true;
}

bool QUMediaTableCellDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                           const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // Other kinds keep the standard behaviour; all that follows may assume a rating cell.
    if (kind_ != Kind::Rating)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* items = qobject_cast<ArrayControllerItemModel*>(model);
    // With another model, an invalid index or an item that is not a QUMedia this is null, and the
    // cell is then not editable.
    auto* medium = items && index.isValid() ? dynamic_cast<QUMedia*>(items->objectAtRow(index.row())) : nullptr;
    // The user's own stars; the catalogue's review stars are only shown.
    const bool editable = keyPath_ == QUMediaRatingAttributeKey && medium && medium->isEditableByUser();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const double star = option.fontMetrics.horizontalAdvance(QChar(0x2605));
        const double x = mouse->position().x() - option.rect.left() - 3;
        // A press in the margin or beyond the last star is refused, so the table handles it as an
        // ordinary press on the row.
        if (mouse->button() != Qt::LeftButton || !editable || star <= 0 || x < 0 || x > star * MaximumRating)
            return false;
        // Held as a persistent index, which follows the cell when rows move during the drag and
        // turns invalid when its row is removed.
        trackedRating_ = index;
        trackedStars_ = starsAtPosition(mouse->position().x(), option);
        return true;
    }
    case QEvent::MouseMove: {
        if (!trackedRating_.isValid() || trackedRating_ != index)
            return false;
        trackedStars_ = starsAtPosition(static_cast<QMouseEvent*>(event)->position().x(), option);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        // Only a press on the stars leads to a release that sets them.
        if (!trackedRating_.isValid() || trackedRating_ != index)
            return false;
        // Cleared before the rating is set, so a repaint caused by the change shows the stored
        // value and not the drag's.
        trackedRating_ = QPersistentModelIndex();
        // Checked anew at the release: an item that stopped being editable during the drag keeps
        // its rating, though the event is still used up.
        if (editable)
            setRating(medium, starsAtPosition(static_cast<QMouseEvent*>(event)->position().x(), option));
        return true;
    }
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Up and Down still move between the rows.
        static const QList<int> keys = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End};
        const bool digit = key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9;
        // The keypad flag is ignored so that digits typed there count; any other modifier leaves
        // the key to the table.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier).toInt() == 0;
        if (!editable || !plain || (!digit && !keys.contains(key->key())))
            return false;
        const std::optional<double> stars = QUOpaqueBackgroundRatingLevelIndicator::valueForKey(
            key->key(), medium->valueForKey(keyPath_).toDouble(), MaximumRating, QUMedia::ratingAllowsHalfStars());
        // A key that gives no rating is not used up and goes on to the table.
        if (!stars)
            return false;
        // The result is ignored on purpose: a key that repeats the present rating is still
        // consumed.
        setRating(medium, *stars);
        return true;
    }
    default:
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
}

void QUMediaTableCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // With text and icon removed, the style draws only the row's background, selection and focus,
    // and the content is painted over it below.
    background.text.clear();
    background.icon = QIcon();
    QStyle* style = background.widget ? background.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, background.widget);
    const QVariant value = index.data(Qt::DisplayRole);
    switch (kind_) {
    case Kind::Cover: {
        const QImage image = coverImage(value.toByteArray());
        if (image.isNull())
            return;
        // Leaves a pixel free on each side and keeps the proportions: a 100 by 200 cover in a 40
        // by 20 cell is fitted into 38 by 18 and drawn 9 by 18.
        const QSize size = image.size().scaled(option.rect.size() - QSize(2, 2), Qt::KeepAspectRatio);
        const QRect target(
            QPoint(option.rect.center().x() - size.width() / 2, option.rect.center().y() - size.height() / 2), size);
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, image);
        painter->restore();
        return;
    }
    case Kind::Boolean: {
        QStyleOptionButton box;
        // An unset value reads as false and shows an empty box.
        box.state = QStyle::State_Enabled | (value.toBool() ? QStyle::State_On : QStyle::State_Off);
        const int side = style->pixelMetric(QStyle::PM_IndicatorWidth);
        box.rect = QRect(option.rect.center().x() - side / 2, option.rect.center().y() - side / 2, side, side);
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, option.widget);
        return;
    }
    case Kind::Rating: {
        // While a drag sets them, the stars it would give.
        const double shown = trackedRating_.isValid() && trackedRating_ == index ? trackedStars_ : value.toDouble();
        // Rounds to the nearest half and keeps the result from 0 to 5; NaN or infinity counts as
        // 0. For example 3.7 doubles to 7.4, rounds to 7 and gives 3.5, drawn as three stars and a
        // half sign.
        const double stars = std::clamp(std::isfinite(shown) ? std::round(shown * 2) / 2 : 0.0, 0.0,
                                        double(MaximumRating));
        const int whole = int(stars);
        QString text(whole, QChar(0x2605));
        if (stars > whole)
            text += QChar(0x00BD);
        if (!text.isEmpty())
            paintText(painter, option, option.rect, text);
        return;
    }
    default:
        paintText(painter, option, option.rect, textForValue(value));
    }
}
