#include "QUCoverDrawingInformationByPhysicalFormat.h"

#include "BKExtensions.h"
#include "ImagingLogging.h"
#include "KeyValueCoding.h"
#include "PropertyList.h"
#include "QUImageHolder.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QVariantList>
#include <QVariantMap>
#include <QtDebug>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

using Info = QUCoverDrawingInformationByPhysicalFormat;

// One row of the format table, as the resource holds it.
struct QUCoverDrawingInformationByPhysicalFormat::Row {
    int number = 0;
    QString name;
    QString templateName;
    bool crop = false;
    bool pad = false;
    float width = 0;
    float height = 0;
    float boundsX = 0;
    float boundsY = 0;
    float boundsWidth = 0;
    float boundsHeight = 0;
    float radius = 0;
};

namespace {

const QString kTableResourcePath = QStringLiteral(":/covers/templates.json");

struct FormatTable {
    std::array<Info::Row, Info::LastPhysicalFormat + 1> rows;
    QHash<QString, int> numbersByName;
};

float floatAt(const QJsonArray& array, int index)
{
    return float(array.at(index).toDouble());
}

FormatTable loadFormatTable()
{
    QFile file(kTableResourcePath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::logic_error("the physical format table is not among the application's resources");
    const QJsonArray formats =
        QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("formats")).toArray();
    FormatTable table;
    std::array<bool, Info::LastPhysicalFormat + 1> seen{};
    for (const QJsonValue value : formats) {
        const QJsonObject object = value.toObject();
        const int number = object.value(QLatin1String("number")).toInt(-1);
        const QJsonArray bounds = object.value(QLatin1String("bounds")).toArray();
        if (number < 0 || number > Info::LastPhysicalFormat || bounds.size() != 4 || seen[size_t(number)])
            throw std::logic_error("the physical format table holds a malformed row");
        seen[size_t(number)] = true;
        Info::Row& row = table.rows[size_t(number)];
        row.number = number;
        row.name = object.value(QLatin1String("name")).toString();
        row.templateName = object.value(QLatin1String("template")).toString();
        row.crop = object.value(QLatin1String("crop")).toBool();
        row.pad = object.value(QLatin1String("pad")).toBool();
        row.width = float(object.value(QLatin1String("width")).toDouble());
        row.height = float(object.value(QLatin1String("height")).toDouble());
        row.boundsX = floatAt(bounds, 0);
        row.boundsY = floatAt(bounds, 1);
        row.boundsWidth = floatAt(bounds, 2);
        row.boundsHeight = floatAt(bounds, 3);
        row.radius = float(object.value(QLatin1String("radius")).toDouble());
        if (!row.name.isEmpty())
            table.numbersByName.insert(row.name, number);
    }
    for (const bool present : seen) {
        if (!present)
            throw std::logic_error("the physical format table lacks a format");
    }
    return table;
}

const FormatTable& formatTable()
{
    static const FormatTable table = loadFormatTable();
    return table;
}

bool valueContains(const QVariant& value, const QString& text)
{
    if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        for (const QVariant& element : list) {
            if (valueContains(element, text))
                return true;
        }
        return false;
    }
    if (value.typeId() == QMetaType::QStringList) {
        const QStringList list = value.toStringList();
        for (const QString& element : list) {
            if (BKExtensions::containsStringCaseInsensitive(element, text))
                return true;
        }
        return false;
    }
    return BKExtensions::containsStringCaseInsensitive(value.toString(), text);
}

// One rule of a medium type: every key path's value contains its text.
struct FormatRecognitionRule {
    std::vector<std::pair<QString, QString>> keyPathsAndTexts;
    QString resultingFormatName;
};

// Medium type -> ordered rules; empty when the resource is missing. Read
// once into plain structures: a library's every item is recognised when the
// bookshelf shows it, and walking variant maps per item cost more than the
// rest of laying the shelves out.
const QHash<QString, std::vector<FormatRecognitionRule>>& recognitionRules()
{
    static const QHash<QString, std::vector<FormatRecognitionRule>> rules = [] {
        QHash<QString, std::vector<FormatRecognitionRule>> byType;
        Error error;
        const auto value = PropertyList::readFile(Info::RulesResourcePath, &error);
        if (!value) {
            qCWarning(lcImaging).noquote() << "Physical format rules could not be read:" << error.plainDescription();
            return byType;
        }
        const QVariantMap types = value->toMap();
        for (auto type = types.cbegin(); type != types.cend(); ++type) {
            std::vector<FormatRecognitionRule>& compiled = byType[type.key()];
            const QVariantList entries = type.value().toList();
            for (const QVariant& entry : entries) {
                const QVariantMap rule = entry.toMap();
                FormatRecognitionRule one;
                for (auto it = rule.cbegin(); it != rule.cend(); ++it) {
                    if (it.key() == Info::ResultingPhysicalFormatKey)
                        one.resultingFormatName = it.value().toString();
                    else
                        one.keyPathsAndTexts.emplace_back(it.key(), it.value().toString());
                }
                compiled.push_back(std::move(one));
            }
        }
        return byType;
    }();
    return rules;
}

int recognisedPhysicalFormat(const KeyValueCoding& holder)
{
    const QString type = holder.valueForKey(QStringLiteral("type")).toString();
    if (type.isEmpty())
        return Info::NoPhysicalFormat;
    const auto& rulesByType = recognitionRules();
    const auto rules = rulesByType.constFind(type);
    if (rules == rulesByType.cend())
        return Info::NoPhysicalFormat;
    // Many rules test the same key path: each is read once.
    std::vector<std::pair<const QString*, QVariant>> read;
    const auto valueAt = [&holder, &read](const QString& keyPath) -> const QVariant& {
        for (const auto& [path, value] : read)
            if (*path == keyPath)
                return value;
        read.emplace_back(&keyPath, holder.valueForKeyPath(keyPath));
        return read.back().second;
    };
    for (const FormatRecognitionRule& rule : *rules) {
        const bool matches = std::all_of(
            rule.keyPathsAndTexts.cbegin(), rule.keyPathsAndTexts.cend(),
            [&valueAt](const auto& condition) { return valueContains(valueAt(condition.first), condition.second); });
        if (matches)
            return Info::physicalFormatForName(rule.resultingFormatName);
    }
    return Info::NoPhysicalFormat;
}

// The shared objects: filled under the lock, read without it.
struct Slots {
    QMutex mutex;
    std::array<std::atomic<const Info*>, Info::LastPhysicalFormat + 1> objects{};
};

Slots& slotsInstance()
{
    static Slots instance;
    return instance;
}

}  // namespace

QUCoverDrawingInformationByPhysicalFormat::QUCoverDrawingInformationByPhysicalFormat(const Row& row)
    : physicalFormat_(row.number), coverImageName_(row.templateName), automaticallyCropCoverArt_(row.crop),
      padImageToFitCoverImageBounds_(row.pad), coverCornerRadius_(row.radius), realWorldSize_(row.width, row.height),
      storedBounds_(row.boundsX, row.boundsY, row.boundsWidth, row.boundsHeight)
{
}

int QUCoverDrawingInformationByPhysicalFormat::physicalFormatForName(const QString& name)
{
    return formatTable().numbersByName.value(name, NoPhysicalFormat);
}

const Info* QUCoverDrawingInformationByPhysicalFormat::coverDrawingInformationForAbstractAmazonAttributesHolder(
    const KeyValueCoding& holder)
{
    return coverDrawingInformationForPhysicalFormat(recognisedPhysicalFormat(holder));
}

const Info* QUCoverDrawingInformationByPhysicalFormat::coverDrawingInformationForPhysicalFormat(int physicalFormat)
{
    if (physicalFormat < 0 || physicalFormat > LastPhysicalFormat)
        physicalFormat = NoPhysicalFormat;
    Slots& shared = slotsInstance();
    auto& slot = shared.objects[size_t(physicalFormat)];
    if (const Info* existing = slot.load(std::memory_order_acquire))
        return existing;
    QMutexLocker locker(&shared.mutex);
    if (const Info* existing = slot.load(std::memory_order_relaxed))
        return existing;
    // Made once per format and kept for the life of the process.
    static std::array<std::unique_ptr<Info>, LastPhysicalFormat + 1> owners;
    owners[size_t(physicalFormat)].reset(new Info(formatTable().rows[size_t(physicalFormat)]));
    slot.store(owners[size_t(physicalFormat)].get(), std::memory_order_release);
    return owners[size_t(physicalFormat)].get();
}

void QUCoverDrawingInformationByPhysicalFormat::completeFromTemplate() const
{
    std::call_once(templateOnce_, [this] {
        coverImageBounds_ = storedBounds_;
        if (coverImageName_.isEmpty())
            return;
        coverImageHolder_ = QUImageHolder::imageHolderForImageName(coverImageName_);
        if (!coverImageHolder_)
            return;
        const QSizeF templateSize = coverImageHolder_->imageSize();
        if (templateSize.isEmpty())
            return;
        // The table's sizes are single precision; so is what follows from them.
        if (realWorldSize_.width() < 0.1 && realWorldSize_.height() > 0)
            realWorldSize_.setWidth(float(realWorldSize_.height()) * float(templateSize.width())
                                    / float(templateSize.height()));
        QRectF bounds = storedBounds_;
        if (bounds.size() == QSizeF(0, 0))
            bounds.setSize(QSizeF(templateSize.width() - bounds.x(), templateSize.height() - bounds.y()));
        // The table measures from the bottom left; images count rows from the top.
        coverImageBounds_ =
            QRectF(bounds.x(), templateSize.height() - bounds.y() - bounds.height(), bounds.width(), bounds.height());
    });
}

QUImageHolder* QUCoverDrawingInformationByPhysicalFormat::coverImageHolder() const
{
    completeFromTemplate();
    return coverImageHolder_;
}

QSizeF QUCoverDrawingInformationByPhysicalFormat::realWorldSize() const
{
    completeFromTemplate();
    return realWorldSize_;
}

QRectF QUCoverDrawingInformationByPhysicalFormat::coverImageBounds() const
{
    completeFromTemplate();
    return coverImageBounds_;
}
