#include "QUTemplateExtensions.h"

#include "AddressBook.h"
#include "ImageReading.h"
#include "KeyValueCoding.h"
#include "LocalizedStrings.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUAbstractManagedObject.h"
#include "QUImageHolder.h"
#include "QUTemplateExtensionsPrivate.h"
#include "QUTemplateImageFolder.h"
#include "RunFolder.h"
#include "SafeText.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QHashFunctions>
#include <QImage>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTextDocument>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace QUTemplateExtensionsPrivate;

namespace {

// Placeholder names are plain ASCII; the two sets of the scanner are
// tests on a character, built into the code.
bool isNameStart(QChar c)
{
    return c >= QLatin1Char('a') && c <= QLatin1Char('z');
}

bool isNameCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

// Copies `text` to the result, handing each placeholder's name to
// `appendValue` (which appends its value) and keeping every "$" that starts
// none. Values are appended, never scanned again.
template <class AppendValue>
QString scan(const QString& text, AppendValue appendValue)
{
    QString result;
    result.reserve(text.size() + text.size() / 4);
    const qsizetype size = text.size();
    qsizetype position = 0;
    while (position < size) {
        const qsizetype dollar = text.indexOf(QLatin1Char('$'), position);
        if (dollar < 0) {
            result.append(QStringView(text).mid(position));
            break;
        }
        result.append(QStringView(text).mid(position, dollar - position));
        const qsizetype start = dollar + 1;
        qsizetype end = start;
        while (end < size && isNameStart(text.at(end)))
            ++end;
        if (end == start) {
            result.append(QLatin1Char('$'));
            position = start;
            continue;
        }
        while (end < size && isNameCharacter(text.at(end)))
            ++end;
        appendValue(text.mid(start, end - start), result);
        position = end;
    }
    return result;
}

bool isRatingName(const QString& name)
{
    using namespace QUTemplateExtensions;
    return name == RatingName || name == NetRatingName || name == RatingOrNetRatingName;
}

QByteArray pngData(const QImage& image)
{
    if (image.isNull())
        return {};
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return data;
}

// Writes a picture into this run's private folder unless it is there
// already; the file's URL as text, also when it could not be written.
QString temporaryImageURL(const QString& fileName, const std::function<QImage()>& image)
{
    const QString path = RunFolder::filePath(fileName);
    if (path.isEmpty())
        return {};
    if (!QFileInfo::exists(path)) {
        const QByteArray data = pngData(image());
        QSaveFile file(path);
        if (!data.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(data) == data.size())
            file.commit();
    }
    return QUrl::fromLocalFile(path).toString();
}

QImage squareImage(const QImage& image, int size)
{
    if (image.isNull())
        return {};
    const QImage scaled = image.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - size) / 2, (scaled.height() - size) / 2, size, size);
}

bool onMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

// The owner's card is read where the address book lives, on the main
// thread; elsewhere the pictures are the generic person.
std::optional<Person> ownerCard()
{
    if (!onMainThread())
        return std::nullopt;
    return AddressBook::shared().me();
}

// The owner's card as the site's publish took it on the main thread, else
// read here when this is the main thread.
std::optional<Person> ownerCardFor(const QUTemplateImageFolder* imageFolder)
{
    if (imageFolder) {
        if (std::optional<Person> card = imageFolder->ownerCard())
            return card;
    }
    return ownerCard();
}

// The owner picture's file name stays the same for the whole run, so every
// page of every site of the run names the same files.
QString ownerPictureBaseName(const std::optional<Person>& card)
{
    static QMutex lock;
    static QString baseName;
    const QMutexLocker locker(&lock);
    if (baseName.isEmpty()) {
        QString uniqueId = card ? card->uniqueId : QString();
        if (uniqueId.startsWith(QLatin1String("urn:uuid:"), Qt::CaseInsensitive))
            uniqueId = uniqueId.mid(9);
        uniqueId = uniqueId.section(QLatin1Char(':'), 0, 0);
        baseName = safeFileBaseName(uniqueId, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    }
    return baseName;
}

// The card's picture (`encoded`, bytes from outside: decoded within the
// limits, only as large as the square needs) or the generic person, as a
// square of `size` pixels. Any thread.
QImage ownerPicture(const QByteArray& encoded, int size)
{
    QImage picture;
    if (!encoded.isEmpty()) {
        if (std::optional<QImage> decoded = ImageReading::readForSize(encoded, QSize(size, size)))
            picture = *decoded;
    }
    if (picture.isNull() && onMainThread()) {
        if (const QUImageHolder* holder = QUImageHolder::imageHolderForImageName(QStringLiteral("User")))
            picture = holder->image();
    }
    if (picture.isNull())
        picture = QImage(QStringLiteral(":/images/User.png"));
    if (picture.isNull()) {
        // Never a page with a broken picture: a plain square at the least.
        picture = QImage(size, size, QImage::Format_ARGB32);
        picture.fill(QColor(0xb0, 0xb0, 0xb0));
    }
    return squareImage(picture, size);
}

// A key of what a picture shows, for folders that name pictures by it.
QString contentKey(size_t hash)
{
    return QStringLiteral("%1").arg(quint64(hash), 16, 16, QLatin1Char('0'));
}

size_t coverSketchHash(const QUAbstractAmazonAttributesHolderManagedObject::FancyCoverSketch& sketch)
{
    // The images held in the sketch are shared, never changed in place:
    // their cache keys tell them apart within the run.
    return qHashMulti(0, sketch.size.width(), sketch.size.height(), sketch.pictureData, sketch.placeholder.cacheKey(),
                      sketch.removesWhiteBackground, sketch.areaOfInterest.x(), sketch.areaOfInterest.y(),
                      sketch.areaOfInterest.width(), sketch.areaOfInterest.height(), sketch.frame.cacheKey(),
                      sketch.frameSize.width(), sketch.frameSize.height(), sketch.pictureBoundsInFrame.x(),
                      sketch.pictureBoundsInFrame.y(), sketch.pictureBoundsInFrame.width(),
                      sketch.pictureBoundsInFrame.height(), sketch.cornerRadius);
}

QString ownerPictureValue(const QString& name, QUTemplateImageFolder* imageFolder, int imagePathDepth)
{
    const int size = imageSizeForName(name);
    const std::optional<Person> card = ownerCardFor(imageFolder);
    const QByteArray encoded = card ? card->imageData : QByteArray();
    // One file per size: a template that shows the owner small and large
    // gets both, not the first size asked for in both places.
    QString fileName = QStringLiteral("%1-%2").arg(ownerPictureBaseName(card)).arg(size);
    if (imageFolder && imageFolder->namesPicturesByContent())
        fileName += QLatin1Char('-') + contentKey(qHash(encoded));
    fileName += QStringLiteral(".png");
    if (!imageFolder)
        return temporaryImageURL(fileName, [encoded, size] { return ownerPicture(encoded, size); });
    // Decoded where the folder makes its pictures (a publish's workers),
    // not in the page pass.
    if (!imageFolder->hasFile(fileName))
        imageFolder->addFile(fileName, [encoded, size] { return pngData(ownerPicture(encoded, size)); });
    return relativeImagePath(*imageFolder, imagePathDepth, fileName);
}

QString coverValue(const QString& name, const KeyValueCoding& medium, QUTemplateImageFolder* imageFolder,
                   int imagePathDepth)
{
    const int size = imageSizeForName(name);
    const QString uuid = textOfValue(medium.valueForKey(QUAbstractManagedObjectUUIDStringAttributeKey));
    QString fileName = QStringLiteral("%1-%2").arg(safeFileBaseName(uuid, QStringLiteral("item"))).arg(size);
    const auto* holder = dynamic_cast<const QUAbstractAmazonAttributesHolderManagedObject*>(&medium);
    if (!imageFolder) {
        return temporaryImageURL(fileName + QStringLiteral(".png"), [holder, size] {
            return holder ? holder->fancyCoverImageWithMaximumSideLengthInPixels(size) : QImage();
        });
    }
    // What the drawing needs is read here, on the item's thread; the
    // drawing itself may run wherever the folder has it run.
    QUAbstractAmazonAttributesHolderManagedObject::FancyCoverSketch sketch;
    const bool byContent = imageFolder->namesPicturesByContent();
    if (holder && byContent)
        sketch = holder->fancyCoverSketchWithMaximumSideLengthInPixels(size);
    if (byContent)
        fileName += QLatin1Char('-') + contentKey(coverSketchHash(sketch));
    fileName += QStringLiteral(".png");
    if (!imageFolder->hasFile(fileName)) {
        if (holder && !byContent)
            sketch = holder->fancyCoverSketchWithMaximumSideLengthInPixels(size);
        imageFolder->addFile(fileName, [sketch = std::move(sketch)] {
            return pngData(QUAbstractAmazonAttributesHolderManagedObject::drawFancyCover(sketch));
        });
    }
    return relativeImagePath(*imageFolder, imagePathDepth, fileName);
}

QString xmlEscaped(const QString& text)
{
    QString result;
    result.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': result.append(QLatin1String("&amp;")); break;
        case u'<': result.append(QLatin1String("&lt;")); break;
        case u'>': result.append(QLatin1String("&gt;")); break;
        case u'"': result.append(QLatin1String("&quot;")); break;
        case u'\'': result.append(QLatin1String("&#39;")); break;
        // A "$" in a value is text, never a placeholder of a later pass.
        case u'$': result.append(QLatin1String("&#36;")); break;
        default: result.append(c);
        }
    }
    return result;
}

QMutex& searchStringLock()
{
    static QMutex lock;
    return lock;
}

std::function<QString()>& searchStringSource()
{
    static std::function<QString()> source;
    return source;
}

}  // namespace

namespace QUTemplateExtensionsPrivate {

int imageSizeForName(const QString& name)
{
    qsizetype start = 0;
    qsizetype end = name.size();
    while (start < end && name.at(start).isLetter())
        ++start;
    while (end > start && name.at(end - 1).isLetter())
        --end;
    // Read as a whole number from the front, as far as digits go; more than
    // any picture could be is the most a picture can be asked for.
    qint64 value = 0;
    for (qsizetype i = start; i < end && name.at(i).isDigit(); ++i) {
        value = value * 10 + name.at(i).digitValue();
        if (value > 1'000'000)
            break;
    }
    return value <= 0 ? QUTemplateExtensions::DefaultImageSize : int(std::min<qint64>(value, 1'000'000));
}

QString relativeImagePath(const QUTemplateImageFolder& imageFolder, int imagePathDepth, const QString& fileName)
{
    return QStringLiteral("../").repeated(std::max(0, imagePathDepth)) + imageFolder.folderName() + QLatin1Char('/')
        + fileName;
}

QString textOfValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QDateTime:
        return QUTemplateExtensions::publishDateString(value.toDateTime().toLocalTime().date());
    case QMetaType::QDate:
        return QUTemplateExtensions::publishDateString(value.toDate());
    case QMetaType::QStringList:
        return value.toStringList().join(QLatin1Char('\n'));
    case QMetaType::QVariantList: {
        QStringList lines;
        for (const QVariant& element : value.toList()) {
            const QString line = textOfValue(element);
            if (!line.isEmpty())
                lines.append(line);
        }
        return lines.join(QLatin1Char('\n'));
    }
    case QMetaType::QByteArray:
        return {};  // pictures and archives have no text
    default:
        break;
    }
    if (value.canConvert<QTextDocument*>()) {
        if (const QTextDocument* document = value.value<QTextDocument*>())
            return document->toPlainText();
    }
    if (value.metaType() == QMetaType::fromType<KeyValueCoding*>())
        return {};
    return value.toString();
}

QString escapedItemValue(const QString& value, bool useCDATAWrappers)
{
    QString text = SafeText::withoutControlCharacters(value);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (!useCDATAWrappers)
        text = xmlEscaped(text);
    // An em dash, the character two hyphens stand for in typed text.
    text.replace(QLatin1String("--"), QString(QChar(0x2014)));
    text.replace(QLatin1String("\n"), QLatin1String("<br />"));
    return text;
}

QString safeFileBaseName(const QString& name, const QString& fallback)
{
    QString result;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'_'
            || (u == u'.' && !result.isEmpty()))
            result.append(c);
    }
    return result.isEmpty() ? fallback : result.left(200);
}

QString stringForPrintRating(double rating, double maximumRating)
{
    if (!(rating >= 1e-5))
        return {};
    rating = std::min(rating, maximumRating);
    const int filled = std::max(0, int(std::lround(rating)));
    const int empty = std::max(0, int(std::lround(maximumRating)) - filled);
    return QStringLiteral("&#9733;").repeated(filled) + QStringLiteral("&#9734;").repeated(empty);
}

QString stringForImageRating(double rating, double maximumRating, const QUTemplateImageFolder& imageFolder,
                             int imagePathDepth)
{
    if (!(rating >= 1e-5))
        return {};
    // A rating above the scale (a damaged or foreign value) shows a full
    // row of stars, not thousands of pictures.
    rating = std::min(rating, maximumRating);
    const int full = std::max(0, int(std::floor(rating)));
    const int half = rating > std::floor(rating) ? 1 : 0;
    const int empty = std::max(0, int(std::lround(maximumRating - full - half)));
    const QString folder = QStringLiteral("../").repeated(std::max(0, imagePathDepth)) + imageFolder.folderName();
    return QStringLiteral("<img src=\"%1/star-filled.png\" alt=\"*\"/>").arg(folder).repeated(full)
        + QStringLiteral("<img src=\"%1/star-half.png\"  alt=\"~\"/>").arg(folder).repeated(half)
        + QStringLiteral("<img src=\"%1/star-empty.png\"  alt=\"-\"/>").arg(folder).repeated(empty);
}

std::optional<QString> stringForSpeciallyHandledPagePropertyName(const QString& name,
                                                                 QUTemplateImageFolder* imageFolder, int imagePathDepth)
{
    using namespace QUTemplateExtensions;
    if (name.contains(QUTemplateAddressBookImagePropertyName, Qt::CaseInsensitive))
        return ownerPictureValue(name, imageFolder, imagePathDepth);
    if (name.contains(QUTemplateLibrarySearchStringPropertyName, Qt::CaseInsensitive)) {
        std::function<QString()> source;
        {
            const QMutexLocker locker(&searchStringLock());
            source = searchStringSource();
        }
        // The phrase is made of names from the address book: text.
        return source ? escapedMarkupText(source()) : QString();
    }
    return std::nullopt;
}

std::optional<QString> stringForSpeciallyHandledPropertyName(const QString& name, const KeyValueCoding& medium,
                                                             QUTemplateImageFolder* imageFolder, int imagePathDepth)
{
    using namespace QUTemplateExtensions;
    if (isRatingName(name)) {
        const double rating = medium.valueForKey(name).toDouble();
        return imageFolder && imageFolder->showsRatingsAsPictures()
            ? stringForImageRating(rating, MaximumRating, *imageFolder, imagePathDepth)
            : stringForPrintRating(rating, MaximumRating);
    }
    if (name.contains(CreatorsCompositeStringName, Qt::CaseInsensitive))
        return textOfValue(medium.valueForKey(name)).replace(QLatin1Char('\n'), QLatin1String(", "));
    if (name.contains(CoverImageName, Qt::CaseInsensitive))
        return coverValue(name, medium, imageFolder, imagePathDepth);
    return std::nullopt;
}

}  // namespace QUTemplateExtensionsPrivate

namespace QUTemplateExtensions {

QString stringByFillingInWithPageReplacementDictionary(const QString& text, const QVariantMap& dictionary,
                                                       QUTemplateImageFolder* imageFolder, int imagePathDepth)
{
    return scan(text, [&](const QString& name, QString& result) {
        if (const std::optional<QString> special =
                stringForSpeciallyHandledPagePropertyName(name, imageFolder, imagePathDepth)) {
            result.append(*special);
            return;
        }
        const auto found = dictionary.constFind(name);
        if (found == dictionary.constEnd() || !found->isValid()) {
            // Left for the item pass, or for whoever reads the page.
            result.append(QLatin1Char('$'));
            result.append(name);
            return;
        }
        result.append(textOfValue(*found));
    });
}

QString stringByFillingInWithPageReplacementDictionary(const QString& text, const QVariantMap& dictionary)
{
    return stringByFillingInWithPageReplacementDictionary(text, dictionary, nullptr, 0);
}

QString stringByFillingInPropertyVariablesFromMedium(const QString& text, const KeyValueCoding& medium,
                                                     QUTemplateImageFolder* imageFolder, int imagePathDepth,
                                                     bool useCDATAWrappers)
{
    return scan(text, [&](const QString& name, QString& result) {
        QString value;
        if (std::optional<QString> special =
                stringForSpeciallyHandledPropertyName(name, medium, imageFolder, imagePathDepth))
            value = std::move(*special);
        else
            value = textOfValue(medium.valueForKey(name));
        if (!value.isEmpty() && !isRatingName(name))
            value = escapedItemValue(value, useCDATAWrappers);
        if (useCDATAWrappers) {
            // A value holding the end of a section is split across two.
            value.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
            result.append(QLatin1String("<![CDATA["));
            result.append(value);
            result.append(QLatin1String("]]>"));
        } else {
            result.append(value);
        }
    });
}

QString stringByFillingInPropertyVariablesFromMedium(const QString& text, const KeyValueCoding& medium,
                                                     bool useCDATAWrappers)
{
    return stringByFillingInPropertyVariablesFromMedium(text, medium, nullptr, 0, useCDATAWrappers);
}

QString escapedMarkupText(const QString& text)
{
    return xmlEscaped(SafeText::withoutControlCharacters(text));
}

QString publishDateString(const QDate& date)
{
    if (!date.isValid())
        return {};
    const QLocale locale;
    return QStringLiteral("%1 %2, %3")
        .arg(locale.monthName(date.month(), QLocale::ShortFormat))
        .arg(date.day(), 2, 10, QLatin1Char(' '))
        .arg(date.year(), 4, 10, QLatin1Char('0'));
}

QVariantMap pageReplacementDictionary(const QUTemplatePageValues& values)
{
    return {
        {QUTemplateShelfAttributeName, escapedMarkupText(values.shelfName)},
        {QUTemplateTotalItemsAttributeName, LocalizedStrings::stringWithFormat(
                                                QULocalizedString("%@ Items"), {QString::number(values.totalItems)})},
        {QUTemplatePublishDateAttributeName, publishDateString(values.publishDate)},
        {QUTemplateFullNameAttributeName, escapedMarkupText(values.fullName)},
        {QUTemplateTotalPageCountAttributeName, QString::number(values.totalPages)},
        {QUTemplateCurrentPageNumberAttributeName, QString::number(values.currentPage)},
        {QUTemplatePageNavigationAttributeName, values.pageNavigation},
        {QUTemplateShelfNavigationAttributeName, values.shelfNavigation},
        {QUTemplateShelfNavigationPopupAttributeName, values.shelfNavigationPopup},
    };
}

void setLibrarySearchStringSource(std::function<QString()> source)
{
    const QMutexLocker locker(&searchStringLock());
    searchStringSource() = std::move(source);
}

}  // namespace QUTemplateExtensions
