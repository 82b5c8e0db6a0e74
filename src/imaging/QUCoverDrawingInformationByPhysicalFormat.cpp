/*
 * Turns an item into the shared description of how its cover is drawn. Two resources feed it, each
 * loaded on first use: a JSON table with one row per format number, and a property list of text
 * rules per medium type. A holder goes through recognise(), which finds a format name by those
 * rules; the name becomes a number, and the number selects an object built from its table row.
 * Values that depend on the template image wait until an accessor calls completeFromTemplate(). A
 * thread-local pointer to the open recogniser lets the static lookups share its per-entity
 * attributes.
 */
#include "QUCoverDrawingInformationByPhysicalFormat.h"

#include "AttributeDescription.h"
#include "BKExtensions.h"
#include "EntityDescription.h"
#include "ImagingLogging.h"
#include "KeyValueCoding.h"
#include "ManagedObject.h"
#include "PropertyList.h"
#include "QUImageHolder.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QVarLengthArray>
#include <QVariantList>
#include <QVariantMap>
#include <QtDebug>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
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

// The rows are indexed by format number, 0 to 37, so a row's place in the array equals its
// `number`; names map back to the same numbers.
struct FormatTable {
    std::array<Info::Row, Info::LastPhysicalFormat + 1> rows;
    QHash<QString, int> numbersByName;
};

float floatAt(const QJsonArray& array, int index)
{
    return float(array.at(index).toDouble());
}

// Accepts the table only when it is complete: every number from 0 to LastPhysicalFormat exactly
// once, each with four bounds. Anything else throws std::logic_error, so code that indexes the
// rows needs no check for gaps.
FormatTable loadFormatTable()
{
    QFile file(kTableResourcePath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::logic_error("the physical format table is not among the application's resources");
    // Unparsable JSON gives an empty array here rather than an error; the check for absent formats
    // after the loop then throws.
    const QJsonArray formats =
        QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("formats")).toArray();
    FormatTable table;
    std::array<bool, Info::LastPhysicalFormat + 1> seen{};
    for (const QJsonValue value : formats) {
        const QJsonObject object = value.toObject();
        // A number that is absent or not an integer becomes -1 and fails the range test below.
        const int number = object.value(QLatin1String("number")).toInt(-1);
        const QJsonArray bounds = object.value(QLatin1String("bounds")).toArray();
        // The range test has to come before seen[] is indexed, and short-circuiting keeps that
        // order. A repeated number is refused too.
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
        // A row without a name can be reached by number only. If two rows share a name, the later
        // one takes it.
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
    // A function-local static is initialised by one thread while others wait. If loading throws,
    // it stays uninitialised and the next call tries again.
    static const FormatTable table = loadFormatTable();
    return table;
}

// Searches lists element by element, nested variant lists by recursion, and compares everything
// else as its string form. One matching element is enough, so a list of "Audio CD" and "Import"
// contains "cd".
bool valueContains(const QVariant& value, const QString& text)
{
    // Nil contains nothing (most items leave most keys empty).
    if (!value.isValid())
        return false;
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

// One rule of a medium type: the value at every key path (by its position
// among the rules' key paths) contains its text.
struct FormatRecognitionRule {
    // A rule without conditions matches every holder of its type, because all_of over an empty
    // range is true.
    std::vector<std::pair<int, QString>> keyPathsAndTexts;
    QString resultingFormatName;
};

// The rules of every medium type, read once into plain structures: a
// library's every item is recognised when the bookshelf shows it, and
// walking variant maps per item cost more than the rest of laying the
// shelves out. The few key paths the rules read are numbered, the type's
// first, so that a reader can resolve each once.
struct FormatRecognitionRules {
    // "type" must stay at index 0: recognise() reads it from there before it knows which rules
    // apply.
    QStringList keyPaths{QStringLiteral("type")};
    // Medium type -> ordered rules; empty when the resource is missing.
    QHash<QString, std::vector<FormatRecognitionRule>> byType;
};

const FormatRecognitionRules& recognitionRules()
{
    // On a read failure the empty rule set is kept for the life of the process: the warning
    // appears once and every holder then gets format 0.
    static const FormatRecognitionRules rules = [] {
        FormatRecognitionRules read;
        Error error;
        const auto value = PropertyList::readFile(Info::RulesResourcePath, &error);
        if (!value) {
            qCWarning(lcImaging).noquote() << "Physical format rules could not be read:" << error.plainDescription();
            return read;
        }
        const QVariantMap types = value->toMap();
        for (auto type = types.cbegin(); type != types.cend(); ++type) {
            // The reference into the hash holds because byType gains no other entry until this
            // type's rules are done.
            std::vector<FormatRecognitionRule>& compiled = read.byType[type.key()];
            const QVariantList entries = type.value().toList();
            for (const QVariant& entry : entries) {
                const QVariantMap rule = entry.toMap();
                FormatRecognitionRule one;
                // QVariantMap iterates in key order, so a rule's conditions are tested in the
                // order of their key paths, not as written in the resource.
                for (auto it = rule.cbegin(); it != rule.cend(); ++it) {
                    if (it.key() == Info::ResultingPhysicalFormatKey) {
                        one.resultingFormatName = it.value().toString();
                        continue;
                    }
                    // Rules that name the same key path share one index. With "type" at 0, the
                    // first other path gets 1, the next new one 2, and a later rule repeating the
                    // first gets 1 again.
                    qsizetype index = read.keyPaths.indexOf(it.key());
                    if (index < 0) {
                        index = read.keyPaths.size();
                        read.keyPaths.append(it.key());
                    }
                    one.keyPathsAndTexts.emplace_back(int(index), it.value().toString());
                }
                compiled.push_back(std::move(one));
            }
        }
        return read;
    }();
    return rules;
}

// The innermost recogniser open on this thread.
thread_local PhysicalFormatRecogniser* openPhysicalFormatRecogniser = nullptr;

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

// Only the stored bounds are set here; coverImageBounds_ stays empty until completeFromTemplate()
// fills it.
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
    if (PhysicalFormatRecogniser* open = openPhysicalFormatRecogniser)
        return open->coverDrawingInformation(holder);
    // The temporary lives until the end of this statement. The pointer it returns stays valid, as
    // it refers to a shared object and not to the recogniser.
    return PhysicalFormatRecogniser().coverDrawingInformation(holder);
}

const Info* QUCoverDrawingInformationByPhysicalFormat::coverDrawingInformationForAbstractAmazonAttributesHolder(
    const ManagedObject& holder)
{
    if (PhysicalFormatRecogniser* open = openPhysicalFormatRecogniser)
        return open->coverDrawingInformation(holder);
    return PhysicalFormatRecogniser().coverDrawingInformation(holder);
}

// Double-checked creation: a lock-free load serves the usual case, and the mutex is taken only
// while the format's slot is still null.
const Info* QUCoverDrawingInformationByPhysicalFormat::coverDrawingInformationForPhysicalFormat(int physicalFormat)
{
    // Must precede the indexing below; a number such as 99 or -1 would run past the array.
    if (physicalFormat < 0 || physicalFormat > LastPhysicalFormat)
        physicalFormat = NoPhysicalFormat;
    Slots& shared = slotsInstance();
    auto& slot = shared.objects[size_t(physicalFormat)];
    // Pairs with the release store below, so a thread that sees the pointer also sees the finished
    // object.
    if (const Info* existing = slot.load(std::memory_order_acquire))
        return existing;
    QMutexLocker locker(&shared.mutex);
    // Another thread may have filled the slot while this one waited. The mutex already orders the
    // accesses, so a relaxed load is enough.
    if (const Info* existing = slot.load(std::memory_order_relaxed))
        return existing;
    // Made once per format and kept for the life of the process.
    static std::array<std::unique_ptr<Info>, LastPhysicalFormat + 1> owners;
    // The table may throw while loading; the slot is then still null and a later call starts over.
    owners[size_t(physicalFormat)].reset(new Info(formatTable().rows[size_t(physicalFormat)]));
    slot.store(owners[size_t(physicalFormat)].get(), std::memory_order_release);
    return owners[size_t(physicalFormat)].get();
}

// Fills the template-dependent members once; threads that arrive meanwhile wait in call_once. Each
// early return leaves the stored bounds in force. A width below 0.1 counts as open: height 10 over
// a 300 by 400 template gives width 7.5.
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
        // Guards the division by the template's height below.
        if (templateSize.isEmpty())
            return;
        // The table's sizes are single precision; so is what follows from them.
        if (realWorldSize_.width() < 0.1 && realWorldSize_.height() > 0)
            realWorldSize_.setWidth(float(realWorldSize_.height()) * float(templateSize.width())
                                    / float(templateSize.height()));
        // Bounds with zero size reach from their corner to the template's far edges. In a 300 by
        // 400 template, a stored corner (10, 20) without size becomes 290 by 380, and its top
        // after the flip is 400 - 20 - 380 = 0.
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
    // Has to run before the member is read, here and in the two accessors below; until then it
    // holds only its initial value.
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

// Recognisers on a thread nest: each remembers the one open before it and puts it back when
// destroyed. They must therefore be destroyed on the thread that made them, in reverse order.
PhysicalFormatRecogniser::PhysicalFormatRecogniser() : outer_(openPhysicalFormatRecogniser)
{
    openPhysicalFormatRecogniser = this;
}

PhysicalFormatRecogniser::~PhysicalFormatRecogniser()
{
    openPhysicalFormatRecogniser = outer_;
}

int PhysicalFormatRecogniser::physicalFormat(const KeyValueCoding& holder)
{
    // The cast lets a managed object passed as a plain holder use the stored-attribute path as
    // well.
    return recognise(holder, dynamic_cast<const ManagedObject*>(&holder));
}

int PhysicalFormatRecogniser::physicalFormat(const ManagedObject& object)
{
    return recognise(object, &object);
}

const Info* PhysicalFormatRecogniser::coverDrawingInformation(const KeyValueCoding& holder)
{
    return Info::coverDrawingInformationForPhysicalFormat(physicalFormat(holder));
}

const Info* PhysicalFormatRecogniser::coverDrawingInformation(const ManagedObject& object)
{
    return Info::coverDrawingInformationForPhysicalFormat(physicalFormat(object));
}

// Entities are compared by address and resolved on first sight. The returned reference lasts only
// until another entity is added to entities_.
const PhysicalFormatRecogniser::EntityKeys& PhysicalFormatRecogniser::keysOf(const EntityDescription* entity)
{
    for (const EntityKeys& keys : entities_) {
        if (keys.entity == entity)
            return keys;
    }
    EntityKeys keys{entity, {}};
    for (const QString& keyPath : recognitionRules().keyPaths) {
        // A managed object answers a key with its derived value when it has
        // one, else with the stored value; a text attribute's nil is nil
        // whatever the object's class makes of empty numbers.
        const AttributeDescription* attribute =
            entity->derivedGetter(keyPath) ? nullptr : entity->attributeNamed(keyPath);
        // A null is pushed too, so that the list stays parallel to the rules' key paths and one
        // index serves both.
        keys.attributes.push_back(attribute && attribute->type() == AttributeDescription::Type::String ? attribute
                                                                                                       : nullptr);
    }
    entities_.push_back(std::move(keys));
    return entities_.back();
}

// Finds the first rule of the holder's type whose conditions all hold and returns its format
// number. An empty type, a type without rules, or no matching rule gives 0.
int PhysicalFormatRecogniser::recognise(const KeyValueCoding& holder, const ManagedObject* object)
{
    const FormatRecognitionRules& rules = recognitionRules();
    const EntityKeys* keys = object && object->entity() ? &keysOf(object->entity()) : nullptr;
    // Many rules test the same key path: each is read once, when first
    // needed.
    QVarLengthArray<std::optional<QVariant>, 8> read(rules.keyPaths.size());
    // The optional tells a value not yet read from one read as nil, so nil is not fetched again.
    // `read` keeps its size, which keeps the returned references valid.
    const auto valueAt = [&](int index) -> const QVariant& {
        std::optional<QVariant>& value = read[index];
        if (!value) {
            const AttributeDescription* attribute = keys ? keys->attributes[size_t(index)] : nullptr;
            value = attribute ? object->primitiveValueForKey(attribute->name())
                              : holder.valueForKeyPath(rules.keyPaths.at(index));
        }
        return *value;
    };
    const QString type = valueAt(0).toString();
    if (type.isEmpty())
        return Info::NoPhysicalFormat;
    // The type must equal the resource's key exactly, including case, unlike the texts of the
    // rules.
    const auto typeRules = rules.byType.constFind(type);
    if (typeRules == rules.byType.cend())
        return Info::NoPhysicalFormat;
    for (const FormatRecognitionRule& rule : *typeRules) {
        // all_of stops at the first condition that fails, so key paths after it are not read for
        // this rule.
        const bool matches = std::all_of(
            rule.keyPathsAndTexts.cbegin(), rule.keyPathsAndTexts.cend(),
            [&valueAt](const auto& condition) { return valueContains(valueAt(condition.first), condition.second); });
        // The first match ends the search even if the table does not know its format name; the
        // result is then 0.
        if (matches)
            return Info::physicalFormatForName(rule.resultingFormatName);
    }
    return Info::NoPhysicalFormat;
}
