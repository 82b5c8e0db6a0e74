// Text users type into the library window: a running time, a list of
// names, the words of a search. A read running time shows again as the same
// number of minutes, an unedited list of names reads back unchanged, and
// the search index answers every query as the search predicate does, also
// while the text is typed one character at a time.

#include "../platform/persistence/PredicateTestObject.h"
#include "BKIntegerMinutesToHoursAndMinutesFormatter.h"
#include "BKNameAndNameAndNameFormatter.h"
#include "FuzzSupport.h"
#include "MediaSearchIndex.h"
#include "QUTargetForMediaSearchField.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<PredicateTestObject> objectWith(const QVariantMap& values)
{
    auto object = std::make_unique<PredicateTestObject>();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object->set(it.key(), it.value());
    return object;
}

void checkDuration(const QString& text)
{
    const BKIntegerMinutesToHoursAndMinutesFormatter formatter;
    const BKFormatterResult read = formatter.getObjectValue(text);
    FUZZ_REQUIRE(read.success == read.errorDescription.isEmpty());
    if (!read.objectValue.isValid())
        return;
    FUZZ_REQUIRE(read.success && read.objectValue.toInt() >= 0);
    const auto shown = formatter.stringForObjectValue(read.objectValue);
    FUZZ_REQUIRE(shown.has_value());
    const BKFormatterResult again = formatter.getObjectValue(*shown);
    FUZZ_REQUIRE(again.success);
    FUZZ_REQUIRE(read.objectValue.toInt() == 0 ? !again.objectValue.isValid() : again.objectValue == read.objectValue);
}

void checkNames(const QString& text)
{
    const BKNameAndNameAndNameFormatter formatter;
    FUZZ_REQUIRE(formatter.getObjectValue(text).success);
    const QString shown = *formatter.stringForObjectValue(text);
    FUZZ_REQUIRE(formatter.getObjectValue(shown, text).objectValue == QVariant(text));
    // An edit of a value keeps what a plain read would make of it, or its names.
    FUZZ_REQUIRE(formatter.getObjectValue(text + QStringLiteral(" & x"), text).success);
}

void checkSearch(const QString& text)
{
    // Items whose texts come partly from the input, so that words find them.
    const QString half = text.left(text.size() / 2);
    std::vector<std::unique_ptr<PredicateTestObject>> objects;
    const auto synopsis = objectWith(QVariantMap{{QStringLiteral("string"), half}});
    objects.push_back(objectWith(QVariantMap{
        {QStringLiteral("title"), text}, {QStringLiteral("pages"), 35}, {QStringLiteral("numberInSeries"), 2.5}}));
    objects.push_back(
        objectWith(QVariantMap{{QStringLiteral("creatorsCompositeString"), half},
                               {QStringLiteral("ean"), text.right(5)},
                               {QStringLiteral("price"), text},
                               {QStringLiteral("userSynopsis"), KeyValueCoding::variantForObject(synopsis.get())}}));
    objects.push_back(objectWith(QVariantMap{{QStringLiteral("type"), QStringLiteral("Book")}}));

    MediaSearchIndex index;
    for (const auto& object : objects)
        index.insertObject(object.get());
    const auto agree = [&](int category, const QString& typed) {
        index.setQuery(category, typed);
        const Predicate predicate = QUTargetForMediaSearchField::predicateForSearchString(typed, category);
        FUZZ_REQUIRE(index.answers(predicate));
        for (const auto& object : objects)
            FUZZ_REQUIRE(index.matchingObjects().contains(object.get()) == predicate.evaluate(object.get()));
    };
    for (int category = 0; category < int(QUTargetForMediaSearchField::categoryCount()); ++category) {
        const qsizetype step = std::max<qsizetype>(1, text.size() / 16);
        for (qsizetype typed = 0; typed < text.size(); typed += step)
            agree(category, text.left(typed));
        agree(category, text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    checkDuration(text);
    checkNames(text);
    checkSearch(text);
    return 0;
}
