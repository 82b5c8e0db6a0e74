// The derived, read-only faces of a library item: titles, descriptions,
// the associated address, the placeholder thumbnail, group labels, the
// empty test, identifier matching and the publishing record.

#include "QUMedia.h"

#include "AttributeDescription.h"
#include "BKCurrency.h"
#include "BKExtensions.h"
#include "CatalogueStores.h"
#include "EntityDescription.h"
#include "LocalizedStrings.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUCoverImageManagedObject.h"
#include "QUMediaSortKeys.h"
#include "QUMediumKeyPathHolder.h"
#include "QURichTextContainerManagedObject.h"
#include "ScannedCode.h"
#include "UPCAndEANAndISBN.h"
#include "VariantValues.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextDocument>

#include <cmath>

namespace Keys = QUAmazonItemDictionaryKeys;

namespace {

const QString CatalogueSynopsesKey = QStringLiteral("synopses");
const QString OrderKey = QStringLiteral("order");

// Empty, or a number equal to zero (a number that is not a number is not
// zero).
bool isEmptyOrZero(const QVariant& value)
{
    // The blank test comes first, so a missing value or empty text is settled before the number is
    // read. Attributes of the item and entries of its cover record are both filtered through here
    // when a record is published.
    if (QUAbstractManagedObject::isBlank(value))
        return true;
    return VariantValues::isNumber(value) && value.toDouble() == 0.0;
}

}  // namespace

// ---- Titles -----------------------------------------------------------------

QString QUMedia::bestKnownTitle() const
{
    // Each fallback is tried only when the one before it is empty, and the result is empty only
    // when title, creators, ASIN and EAN all are. The fallbacks are localized phrases, such as
    // "created by" and the creators, so the result is meant for display and is no substitute for
    // the stored title.
    const QString title = stringValue(Keys::TitleKey);
    if (!title.isEmpty())
        return title;
    const QString creators = stringValue(Keys::CreatorsCompositeStringKey);
    if (!creators.isEmpty())
        return LocalizedStrings::stringWithFormat(QULocalizedString("created by %@"), {creators});
    const QString asin = stringValue(Keys::AsinKey);
    if (!asin.isEmpty())
        return LocalizedStrings::stringWithFormat(QULocalizedString("ASIN %@"), {asin});
    const QString ean = stringValue(Keys::EanKey);
    if (!ean.isEmpty())
        return LocalizedStrings::stringWithFormat(QULocalizedString("EAN %@"), {ean});
    return {};
}

QString QUMedia::bestKnownTitleWithMediumType() const
{
    const QString type = stringValue(Keys::TypeKey);
    // Without a type the name stays empty, which the tests below rely on: title alone, name alone,
    // both, or an empty string when neither is known.
    const QString name =
        type.isEmpty() ? QString() : BKExtensions::capitalizedString(humanReadableNameForMediumType(type));
    const QString title = bestKnownTitle();
    if (title.isEmpty())
        return name;
    // An item without a type is named by its title alone, not after a blank.
    if (name.isEmpty())
        return title;
    return LocalizedStrings::stringWithFormat(QULocalizedString("%@ %@"), {name, title});
}

// Unlike bestKnownTitle, the bare stored value is returned with no phrase around it, and the
// creators are not considered.
QString QUMedia::bestAvailableTitleDuringLoading() const
{
    for (const QString& key : {Keys::TitleKey, Keys::AsinKey, Keys::EanKey}) {
        const QString value = stringValue(key);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// ---- Descriptions and rating ------------------------------------------------

const QURichTextContainerManagedObject* QUMedia::firstCatalogueSynopsis() const
{
    const ManagedObject* entry = amazonPerCountryCacheEntry();
    // The entry may be absent, or its entity may not have the relationship at all, so both are
    // checked before toMany is asked for it.
    if (!entry || !entry->entity()->relationshipNamed(CatalogueSynopsesKey))
        return nullptr;
    const QURichTextContainerManagedObject* first = nullptr;
    qlonglong firstOrder = 0;
    // The objects are not assumed to arrive sorted, so one pass looks for the lowest order: 2, 0,
    // 1 picks the one with 0. Among equal orders the first one met stays, and a missing order
    // counts as 0.
    for (const ManagedObject* object : entry->toMany(CatalogueSynopsesKey)) {
        const auto* synopsis = dynamic_cast<const QURichTextContainerManagedObject*>(object);
        if (!synopsis)
            continue;
        const qlonglong order = synopsis->valueForKey(OrderKey).toLongLong();
        // firstOrder means nothing until a synopsis has been taken, hence the test of first before
        // the comparison.
        if (!first || order < firstOrder) {
            first = synopsis;
            firstOrder = order;
        }
    }
    return first;
}

QString QUMedia::primaryDescriptionString() const
{
    // The user's own synopsis wins over the catalogue's as soon as it holds any text.
    // primaryDescriptionAttributedString makes the same choice; change both together, or the plain
    // and the styled description will come from different sources.
    if (const QTextDocument* own = userSynopsisAttributedString(); own && !own->isEmpty()) {
        auto* synopsis = dynamic_cast<QURichTextContainerManagedObject*>(toOne(QUMediaUserSynopsisRelationshipKey));
        return synopsis ? synopsis->string() : QString();
    }
    const QURichTextContainerManagedObject* synopsis = firstCatalogueSynopsis();
    return synopsis ? synopsis->string() : QString();
}

const QTextDocument* QUMedia::primaryDescriptionAttributedString() const
{
    // The document is passed on without a copy, so callers should read it and not keep or delete
    // it. Null means that neither the user nor the catalogue supplies a description.
    if (const QTextDocument* own = userSynopsisAttributedString(); own && !own->isEmpty())
        return own;
    const QURichTextContainerManagedObject* synopsis = firstCatalogueSynopsis();
    return synopsis ? synopsis->attributedString() : nullptr;
}

std::shared_ptr<QTextDocument> QUMedia::primaryDescriptionAttributedStringForAppleScript() const
{
    const QTextDocument* text = primaryDescriptionAttributedString();
    if (!text)
        return nullptr;
    // The clone is made without a parent, so the shared pointer is its sole owner and may delete
    // it. Sharing the original pointer instead would end in a double deletion.
    return std::shared_ptr<QTextDocument>(text->clone());
}

double QUMedia::ratingOrNetRating() const
{
    // A rating of the user's own is returned unchanged, while a net rating gets 0.1 added: a
    // user's 4 gives 4.0 and a net 4 gives 4.1. The entry for the country is asked before the
    // item's own net rating. Values up to 0.1 count as not rated, and a missing value reads as 0.
    const double rating = valueForKey(QUMediaRatingAttributeKey).toDouble();
    if (rating > 0.1)
        return rating;
    if (const ManagedObject* entry = amazonPerCountryCacheEntry()) {
        const double netRating = entry->valueForKey(Keys::NetRatingKey).toDouble();
        if (netRating > 0.1)
            return netRating + 0.1;
    }
    const double netRating = valueForKey(Keys::NetRatingKey).toDouble();
    if (netRating > 0.1)
        return netRating + 0.1;
    return 0.0;
}

// ---- Associated URL ---------------------------------------------------------

QUrl QUMedia::bestAssociatedURL() const
{
    // An address stored with the item is used as it is, for any medium type. The address built
    // further down is a fallback for books alone.
    const QString associated = stringValue(QUMediaAssociatedURLAttributeKey);
    if (!associated.isEmpty())
        return QUrl(associated);
    if (stringValue(Keys::TypeKey) != QUBookMediumType)
        return {};
    // The ISBN is preferred and the ASIN steps in when it is empty. The number is percent-encoded
    // when the address is put together, so that a space or slash in it stays part of one path
    // segment.
    QString number = stringValue(Keys::IsbnKey);
    if (number.isEmpty())
        number = stringValue(Keys::AsinKey);
    if (number.isEmpty())
        return {};
    return QUrl(QStringLiteral("http://") + CatalogueStores::hostnameForMediumViewing(QStringLiteral("us"))
                + QStringLiteral("/gp/reader/") + QString::fromLatin1(QUrl::toPercentEncoding(number)));
}

bool QUMedia::openBestAssociatedURL() const
{
    const QUrl url = bestAssociatedURL();
    // The empty address is sorted out first, so openURL is not called for an item that has none
    // and the caller gets false.
    return !url.isEmpty() && openURL(url);
}

bool QUMedia::revealInFinderBestAssociatedURL() const
{
    const QUrl url = bestAssociatedURL();
    // An empty address is not a local file either, so it needs no test of its own. For a file
    // /a/b.pdf the folder /a is opened.
    if (!url.isLocalFile())
        return false;
    // The file manager opens the folder that holds the file.
    return openURL(QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absolutePath()));
}

// ---- Placeholder thumbnail --------------------------------------------------

QByteArray QUMedia::plainTinyCoverImageData() const
{
    // The relationship is looked up in the entity before toOne follows it, as some entities may
    // lack it. The cast gives null for a missing cover, which leads to the placeholder.
    auto* cover = entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)
        ? dynamic_cast<QUCoverImageManagedObject*>(toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey))
        : nullptr;
    if (cover) {
        const QByteArray tiny = cover->valueForKey(QUCoverImageTinyCoverGifAttributeKey).toByteArray();
        if (!tiny.isEmpty())
            return tiny;
        // A cover without a tiny image is asked to load on each such call, so this const getter
        // has a side effect. The placeholder is returned meanwhile, and a later call finds the
        // image once the attribute is filled.
        cover->createConnectionToLoadCoverImageFromNet();
    }
    return placeholderTinyCoverImageData();
}

const QByteArray& QUMedia::placeholderTinyCoverImageData()
{
    // A dashed, light-grey rounded square on a 30-point page, drawn once.
    static const QByteArray placeholder = [] {
        // The drawing is a PDF, so callers of plainTinyCoverImageData must cope with PDF bytes as
        // well as with the stored image data. The static initializer runs once, even when several
        // threads ask first at the same time.
        QByteArray pdf;
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one painter unit is one point, so the coordinates below match the
        // 30-point page. At the writer's much finer default the square would shrink into a corner.
        writer.setResolution(72);
        // ExactMatch keeps the page at 30 by 30 points instead of letting it snap to a standard
        // paper size that is close.
        writer.setPageSize(QPageSize(QSizeF(30, 30), QPageSize::Point, QString(), QPageSize::ExactMatch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setCreator(QStringLiteral("Quindle Library 2"));
        QPainter painter(&writer);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f));
        pen.setWidthF(1.0);
        pen.setCapStyle(Qt::RoundCap);
        // Dash lengths count in pen widths, which here equal points because the pen is 1 wide. The
        // round caps add half a point at each end of a dash, so a gap of 3.5 looks like 2.5.
        pen.setDashPattern({4.666667, 3.5});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath path;
        // The square runs from 2 to 28, leaving a margin of 2 points on each side so that the
        // outer half of the pen's width is not cut off.
        path.addRoundedRect(QRectF(2, 2, 26, 26), 5, 5);
        painter.drawPath(path);
        // Ending the painter makes the writer complete the document in the buffer. It has to
        // happen before pdf is returned, because the destructors run only after the return value
        // has been taken.
        painter.end();
        return pdf;
    }();
    return placeholder;
}

// ---- Group labels -----------------------------------------------------------

QString QUMedia::sortingLabelStringForKeyPathHolder(const QUMediumKeyPathHolder* holder, const QDateTime& now) const
{
    if (!holder)
        return {};
    const QString keyPath = holder->keyPath();
    // Most labels are made from the sort variant of the value, so that items sorted next to each
    // other share a label. Prices and colours go back to the plain value at keyPath.
    const QVariant sorting = valueForKeyPath(keyPath + QUMediaForSortingAttributeKeySuffix);
    const QString sortingText = VariantValues::isNil(sorting) ? QString() : sorting.toString();
    switch (holder->valueType()) {
    case QUMediumKeyPathHolder::TextValueType:
        // Prices are of the text type but need a label in the user's currency, so they are picked
        // out by key before the general text case. A missing price gets a label of its own.
        if (keyPath == Keys::PriceKey || keyPath == Keys::BuyPriceKey || keyPath == Keys::CurrentValueKey) {
            const QString price = valueForKeyPath(keyPath).toString();
            return price.isEmpty() ? QULocalizedString("unpriced")
                                   : BKCurrency::stringValueInPreferredDisplayCurrency(price);
        }
        // Lowering the case first gives values that differ only in upper and lower case the same
        // label.
        return BKExtensions::iCapitalizedString(sortingText.toLower());
    case QUMediumKeyPathHolder::TextListValueType:
        return BKExtensions::capitalizedString(sortingText);
    case QUMediumKeyPathHolder::MediumTypeValueType:
        return BKExtensions::iCapitalizedString(sortingText.toLower());
    case QUMediumKeyPathHolder::DecimalNumberValueType:
    case QUMediumKeyPathHolder::WholeNumberValueType:
        return sortingText;
    case QUMediumKeyPathHolder::YesNoValueType: {
        const QString name = QUMediumKeyPathHolder::humanReadableNameForKey(keyPath);
        // A missing value converts to false and is therefore labelled "not" with the name, just
        // like an explicit no.
        return LocalizedStrings::stringWithFormat(QULocalizedString(sorting.toBool() ? "%@" : "not %@"), {name});
    }
    case QUMediumKeyPathHolder::RatingValueType: {
        const double rating = sorting.toDouble();
        // Written as a negated comparison so that a rating that is not a number also ends up here
        // and never reaches the rounding below.
        if (!(rating >= 0.5))
            return QULocalizedString("unrated");
        // Whole stars, then a half for a remainder of one half or more.
        const double whole = std::floor(std::min(rating, 100.0));
        // A rating of 3.7 gives three stars and a half sign, 3.4 gives three stars, and 0.5 gives
        // the half sign alone. The cap of 100 keeps an absurd stored rating from producing a huge
        // string.
        QString label(qsizetype(whole), QChar(0x2605));
        if (rating - whole >= 0.5)
            label.append(QChar(0x00BD));
        return label;
    }
    case QUMediumKeyPathHolder::DateValueType: {
        const QDateTime date = sorting.toDateTime();
        if (!date.isValid())
            return QULocalizedString("undated");
        const QDateTime local = date.toLocalTime();
        // Both moments are turned into local time before their days are compared. The test is by
        // calendar day, not by hours passed: a date of 23:50 seen at 00:10 is already "yesterday".
        const QDate today = now.toLocalTime().date();
        const QLocale locale;
        const QString time = locale.toString(local.time(), QStringLiteral("hh:mm AP"));
        if (local.date() == today)
            return time;
        if (local.date() == today.addDays(-1))
            return LocalizedStrings::stringWithFormat(QULocalizedString("%@, %@"),
                                                      {QULocalizedString("yesterday"), time});
        // A day of one digit is padded with a space, so that 5 and 15 take up the same number of
        // characters.
        const QString dayAndMonth = QStringLiteral("%1 %2")
                                        .arg(local.date().day(), 2, 10, QLatin1Char(' '))
                                        .arg(locale.monthName(local.date().month(), QLocale::ShortFormat));
        if (local.date().year() == today.year())
            return dayAndMonth;
        // The year is cut to two digits with a leading zero, so 2007 becomes '07. Adding 100
        // before the second remainder keeps the result from being negative for years before the
        // common era, where % alone would give, for example, -1.
        return dayAndMonth
            + QStringLiteral(" '%1").arg(((local.date().year() % 100) + 100) % 100, 2, 10, QLatin1Char('0'));
    }
    case QUMediumKeyPathHolder::ColorValueType:
        return BKExtensions::capitalizedString(valueForKeyPath(keyPath).toString());
    default:
        return {};
    }
}

// ---- Empty test and identifier matching -------------------------------------

bool QUMedia::isEmpty() const
{
    // One filled value among these is enough to make the item count as not empty. The medium type
    // is not in the list, so an item that has nothing but a type is still empty.
    static const QStringList plainKeys = {
        Keys::TitleKey,
        Keys::SeriesSingularStringKey,
        Keys::EditionsCompositeStringKey,
        Keys::GenresCompositeStringKey,
        Keys::PriceKey,
        Keys::CurrentValueKey,
        Keys::LanguagesCompositeStringKey,
        Keys::EanKey,
        Keys::AsinKey,
        Keys::PublishersCompositeStringKey,
        QUMediaNotesAttributeKey,
        QUMediaLocationStringAttributeKey,
        Keys::ConditionSingularStringKey,
        QUMediaOwnerStringAttributeKey,
    };
    for (const QString& key : plainKeys) {
        if (!QUAbstractManagedObject::isBlank(valueForKey(key)))
            return false;
    }
    // Numbers need tests of their own, since a stored 0 is not blank text yet says nothing about
    // the item. Missing values convert to 0 and pass as empty.
    if (valueForKey(Keys::NumberInSeriesKey).toLongLong() != 0)
        return false;
    for (const QString& key : {Keys::NetRatingKey, QUMediaRatingAttributeKey}) {
        if (valueForKey(key).toDouble() >= 0.1)
            return false;
    }
    return true;
}

bool QUMedia::matchesNumericIdentifierString(const QString& string) const
{
    return matchesScannedCode(ScannedCode::parse(string));
}

QString QUMedia::matchingTextOfScannedCode(const ScannedCode& code)
{
    // The normalized form is used only when the kind was recognized and the form is not empty.
    // Otherwise the text itself is compared, which lets an object ID or UUID be matched too.
    return code.kind() == ScannedCode::Kind::Unknown || code.normalized().isEmpty() ? code.text().trimmed()
                                                                                    : code.normalized();
}

QString QUMedia::catalogueNumberForMatching(const ScannedCode& code)
{
    // A valid code already knows its number; anything else is converted from its text. The result
    // can be empty, which matchesScannedCode checks before comparing. eanForMatching follows the
    // same pattern.
    if (code.isValid())
        return code.catalogueNumber();
    return UPCAndEANAndISBN::amazonStringForUnknownNumericIdentifierString(matchingTextOfScannedCode(code));
}

QString QUMedia::eanForMatching(const ScannedCode& code)
{
    if (code.isValid())
        return code.ean13();
    return UPCAndEANAndISBN::eanStringForUnknownNumericIdentifierString(matchingTextOfScannedCode(code));
}

bool QUMedia::matchesScannedCode(const ScannedCode& code) const
{
    const QString string = matchingTextOfScannedCode(code);
    // An empty text must stop here, or it could equal an empty identifier in the last comparison.
    if (string.isEmpty())
        return false;
    const QString asin = stringValue(Keys::AsinKey);
    // The comparison ignores case because an ISBN-10 may end in X. For the longer form,
    // 9780306406157 matches the catalogue number 0306406152: its first twelve digits end in
    // 030640615. The check digits are left out, as the two forms calculate them differently.
    if (!asin.isEmpty()) {
        if (string.size() == 10 && string.compare(asin, Qt::CaseInsensitive) == 0)
            return true;
        // The ISBN-13 (perhaps with a 5-digit supplement) of a book whose
        // catalogue number is its ISBN-10: the same nine digits before the
        // check digit.
        if (asin.size() == 10 && (string.size() == 13 || string.size() == 18)
            && string.left(12).endsWith(asin.left(9), Qt::CaseInsensitive))
            return true;
    }
    const QString ean = stringValue(Keys::EanKey);
    const QString scannedEAN = eanForMatching(code);
    // Both sides must be filled, since two empty strings would compare as equal and match every
    // item without an EAN. The same holds for the ASIN test below.
    if (!ean.isEmpty() && !scannedEAN.isEmpty() && ean.compare(scannedEAN, Qt::CaseInsensitive) == 0)
        return true;
    const QString scannedASIN = catalogueNumberForMatching(code);
    if (!asin.isEmpty() && !scannedASIN.isEmpty() && asin.compare(scannedASIN, Qt::CaseInsensitive) == 0)
        return true;
    // Numbers as a file import left them: a UPC of 12 digits in the EAN, an
    // ISBN of either length (hyphens and all) in the ISBN field alone.
    if (!scannedEAN.isEmpty()) {
        for (const QString& key : {Keys::EanKey, Keys::IsbnKey}) {
            const QString stored = stringValue(key);
            if (stored.isEmpty())
                continue;
            // The stored text is parsed like a scanned one, so that two ean13 forms are compared
            // and not the spellings. Text that does not parse to a valid code is passed over, and
            // the next key is tried.
            const ScannedCode storedCode = ScannedCode::parse(stored);
            if (storedCode.isValid() && storedCode.ean13() == scannedEAN)
                return true;
        }
    }
    // Last come the item's own identifiers, so a code that carries one of them finds its item even
    // if no catalogue number fits.
    return string.compare(objectIDString(), Qt::CaseInsensitive) == 0
        || string.compare(uuidString(), Qt::CaseInsensitive) == 0;
}

// ---- Publishing record ------------------------------------------------------

QVariantMap QUMedia::attributeDictionaryForPublishing() const
{
    QVariantMap record;
    for (const AttributeDescription* attribute : entity()->attributes()) {
        // The stored sort keys are worked out from other attributes, so publishing them would only
        // repeat what the record already holds.
        if (QUMediaSortKeys::storedKeys().contains(attribute->name()))
            continue;
        const QVariant value = valueForKey(attribute->name());
        // Blank and zero values are left out, so a reader of the record cannot tell a stored 0
        // from a missing value.
        if (!isEmptyOrZero(value))
            record.insert(attribute->name(), value);
    }
    const auto* cover = entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)
        ? dynamic_cast<const QUCoverImageManagedObject*>(
            toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey))
        : nullptr;
    if (!cover)
        return record;
    QVariantMap coverRecord = cover->attributeDictionary();
    coverRecord.remove(QUAbstractManagedObjectUUIDStringAttributeKey);
    const qsizetype length = cover->plainCoverImageData().size();
    // Receivers load a catalogue picture from its addresses; a picture the
    // user dragged in travels along unless it is too large to publish.
    const bool draggedIn = cover->valueForKey(QUCoverImageIsCoverImageDraggedInAttributeKey).toBool();
    // A picture that was not dragged in, or is over the limit, loses its full data and keeps the
    // tiny image. One of 1 byte up to and including the limit keeps the full data and drops the
    // tiny image as redundant. With a length of 0 neither is removed here, and the loop below
    // clears out what is blank.
    if (!draggedIn || length > LargestPublishedCoverImageDataLength)
        coverRecord.remove(QUCoverLazyCoverImageDataTransientAttributeKey);
    else if (length > 0)
        coverRecord.remove(QUCoverImageTinyCoverGifAttributeKey);
    // erase returns the entry after the removed one, so the iterator moves on only when nothing
    // was erased; otherwise an entry would be skipped.
    for (auto it = coverRecord.begin(); it != coverRecord.end();) {
        if (isEmptyOrZero(it.value()))
            it = coverRecord.erase(it);
        else
            ++it;
    }
    // The cover's values sit in a map of their own under the entity name, apart from the item's
    // attributes. It is inserted even if nothing was left in it.
    record.insert(QUCoverImageEntityName, coverRecord);
    return record;
}
