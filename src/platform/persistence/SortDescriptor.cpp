#include "SortDescriptor.h"

#include "KeyValueCoding.h"
#include "ValueComparison.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <span>
#include <vector>

namespace {

int sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

int localizedCompare(const QString& a, const QString& b)
{
    // A collator is costly to make and not safe to share between threads.
    thread_local QCollator collator;
    thread_local QString localeName;
    // Without a locale of their own (the C locale) users still expect names
    // ordered as people read them, not by code point.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    if (localeName != locale.name() || localeName.isEmpty()) {
        collator = QCollator(locale);
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        localeName = locale.name();
    }
    const int c = collator.compare(a, b);
    // Strings the collator finds equal still get a fixed order.
    return c != 0 ? sign(c) : ValueComparison::compareCodePoints(a, b);
}

}  // namespace

SortDescriptor::SortDescriptor() = default;

SortDescriptor::SortDescriptor(const QString& keyPath, bool ascending, Comparator comparator)
    : keyPath_(keyPath), ascending_(ascending),
      comparator_(comparator == Comparator::Custom ? Comparator::Plain : comparator)
{
}

SortDescriptor::SortDescriptor(const QString& keyPath, bool ascending, Function custom)
    : keyPath_(keyPath), ascending_(ascending), comparator_(custom ? Comparator::Custom : Comparator::Plain)
{
    if (custom)
        custom_ = std::make_shared<const Function>(std::move(custom));
}

QString SortDescriptor::selectorName() const
{
    switch (comparator_) {
    case Comparator::Plain:
        return QStringLiteral("compare:");
    case Comparator::CaseInsensitive:
        return QStringLiteral("caseInsensitiveCompare:");
    case Comparator::LocalizedStandard:
        return QStringLiteral("localizedStandardCompare:");
    case Comparator::Numeric:
        return QStringLiteral("compareNumeric:");
    case Comparator::Custom:
        return {};
    }
    return {};
}

std::optional<SortDescriptor::Comparator> SortDescriptor::comparatorForSelector(const QString& selector)
{
    if (selector.isEmpty() || selector == u"compare:")
        return Comparator::Plain;
    if (selector == u"caseInsensitiveCompare:")
        return Comparator::CaseInsensitive;
    if (selector == u"localizedStandardCompare:")
        return Comparator::LocalizedStandard;
    if (selector == u"compareNumeric:")
        return Comparator::Numeric;
    return std::nullopt;
}

SortDescriptor SortDescriptor::reversed() const
{
    SortDescriptor copy = *this;
    copy.ascending_ = !ascending_;
    return copy;
}

int SortDescriptor::compareValues(const QVariant& a, const QVariant& b) const
{
    int c = 0;
    using ValueComparison::Kind;
    const bool strings = ValueComparison::kindOf(a) == Kind::String && ValueComparison::kindOf(b) == Kind::String;
    switch (comparator_) {
    case Comparator::Plain:
        c = ValueComparison::sortCompare(a, b);
        break;
    case Comparator::CaseInsensitive:
        c = ValueComparison::sortCompare(a, b, ValueComparison::CaseInsensitive);
        break;
    case Comparator::LocalizedStandard:
        c = strings ? localizedCompare(a.toString(), b.toString()) : ValueComparison::sortCompare(a, b);
        break;
    case Comparator::Numeric:
        c = strings ? ValueComparison::compareNumeric(a.toString(), b.toString()) : ValueComparison::sortCompare(a, b);
        break;
    case Comparator::Custom: {
        // nil still sorts first; the function sees only values.
        const bool aNil = ValueComparison::kindOf(a) == Kind::Nil;
        const bool bNil = ValueComparison::kindOf(b) == Kind::Nil;
        if (aNil || bNil)
            c = aNil == bNil ? 0 : (aNil ? -1 : 1);
        else
            c = sign((*custom_)(a, b));
        break;
    }
    }
    return ascending_ ? c : -c;
}

int SortDescriptor::compare(const KeyValueCoding* a, const KeyValueCoding* b) const
{
    return compareValues(a ? a->valueForKeyPath(keyPath_) : QVariant(), b ? b->valueForKeyPath(keyPath_) : QVariant());
}

int SortDescriptor::compare(const KeyValueCoding* a, const KeyValueCoding* b, const QList<SortDescriptor>& descriptors)
{
    for (const SortDescriptor& descriptor : descriptors) {
        if (const int c = descriptor.compare(a, b))
            return c;
    }
    return 0;
}

namespace {

// One object's value for one descriptor, read once. Texts compared plainly
// or without case are kept in the form they are compared in (folded once
// here, not at every comparison) as code-point ranks, all of them one after
// another in one buffer, with their first sixteen ranks packed beside the
// object's index: most comparisons read only the sorted entries, and the
// rest read the compact buffer rather than strings scattered over the heap.
struct SortEntry {
    std::array<quint64, 4> head{0, 0, 0, 0};
    bool text = false;
    qsizetype index = 0;  // into the objects, which also orders ties
    qsizetype key = 0;  // text: its first rank in the buffer; other: into the values
    qsizetype length = 0;  // text: its length in ranks
};

// The texts of one level: ranks in code-point order (see
// ValueComparison::compareCodePoints), so that plain comparison of the
// ranks orders the texts.
class RankedTexts {
public:
    // `storage`, when given, is used (emptied first) instead of a buffer
    // of its own.
    RankedTexts(size_t expected, std::vector<char16_t>* storage) : ranks_(storage ? *storage : own_)
    {
        ranks_.clear();
        ranks_.reserve(expected * 24);
    }

    void append(const QString& text, SortEntry& entry)
    {
        entry.key = qsizetype(ranks_.size());
        entry.length = text.size();
        entry.head = ValueComparison::codePointHead(text);
        const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
        for (qsizetype i = 0; i < text.size(); ++i)
            ranks_.push_back(ValueComparison::codePointRank(units[i]));
    }

    int compare(const SortEntry& a, const SortEntry& b) const
    {
        if (a.head != b.head)
            return a.head < b.head ? -1 : 1;
        // Equal heads: the units the heads hold (as many as both texts
        // have, up to sixteen) are equal.
        const qsizetype n = std::min(a.length, b.length);
        const char16_t* x = ranks_.data() + a.key;
        const char16_t* y = ranks_.data() + b.key;
        for (qsizetype i = std::min<qsizetype>(n, 16); i < n; ++i) {
            if (x[i] != y[i])
                return x[i] < y[i] ? -1 : 1;
        }
        return a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
    }

private:
    std::vector<char16_t> own_;
    std::vector<char16_t>& ranks_;
};

// The buffers of the outermost sort of a thread, kept from one sort to the
// next: a list of a hundred thousand items needs some ten megabytes of
// them, and memory the process has not touched before costs a page fault
// for every few kilobytes, which took longer than the sorting itself.
struct SortScratch {
    std::vector<SortEntry> entries;
    std::vector<char16_t> ranks;
    bool inUse = false;
};

SortScratch& threadScratch()
{
    thread_local SortScratch scratch;
    return scratch;
}

// Sorts `entries` by descriptor `level` and, within each run the level
// leaves tied, by the next ones. A later key is read only for objects whose
// earlier keys tie, so the usual sort on a nearly unique first key reads
// one value per object however many descriptors follow.
void sortLevel(std::span<SortEntry> entries, const QList<const KeyValueCoding*>& objects,
               const QList<SortDescriptor>& descriptors, qsizetype level, std::vector<qsizetype>* runStarts = nullptr,
               std::vector<char16_t>* rankStorage = nullptr)
{
    if (entries.size() < 2)
        return;
    if (level == descriptors.size()) {
        // Equal under every descriptor: the original order stands.
        std::sort(entries.begin(), entries.end(),
                  [](const SortEntry& a, const SortEntry& b) { return a.index < b.index; });
        return;
    }
    const SortDescriptor& descriptor = descriptors.at(level);
    using Comparator = SortDescriptor::Comparator;
    const Comparator comparator = descriptor.comparator();
    const bool foldable = comparator == Comparator::Plain || comparator == Comparator::CaseInsensitive;
    RankedTexts texts(foldable ? entries.size() : 0, rankStorage);
    std::vector<QVariant> values;
    // Reading walks objects scattered over the heap, so most of its time
    // is spent waiting for memory: each object is fetched some steps
    // before it is read, and its values a few steps before.
    constexpr size_t objectAhead = 16;
    constexpr size_t valuesAhead = 8;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i + objectAhead < entries.size())
            __builtin_prefetch(objects.at(entries[i + objectAhead].index));
        if (i + valuesAhead < entries.size()) {
            if (const KeyValueCoding* ahead = objects.at(entries[i + valuesAhead].index))
                ahead->prefetchValues();
        }
        SortEntry& entry = entries[i];
        const KeyValueCoding* object = objects.at(entry.index);
        QVariant value = object ? object->valueForKeyPath(descriptor.keyPath()) : QVariant();
        entry.text = foldable && ValueComparison::kindOf(value) == ValueComparison::Kind::String;
        if (entry.text) {
            texts.append(comparator == Comparator::Plain
                             ? value.toString()
                             : ValueComparison::fold(value.toString(), ValueComparison::CaseInsensitive),
                         entry);
        } else {
            entry.head = {0, 0, 0, 0};
            entry.key = qsizetype(values.size());
            values.push_back(std::move(value));
        }
    }
    const bool ascending = descriptor.ascending();
    const auto compare = [&](const SortEntry& a, const SortEntry& b) {
        if (!a.text && !b.text)
            return descriptor.compareValues(values[size_t(a.key)], values[size_t(b.key)]);
        int c = 0;
        if (a.text && b.text) {
            c = texts.compare(a, b);
        } else {
            // A text and a value of another kind: the kinds decide, as
            // they do for values compared plainly or without case.
            const auto kind = [&](const SortEntry& entry) {
                return entry.text ? ValueComparison::Kind::String : ValueComparison::kindOf(values[size_t(entry.key)]);
            };
            c = int(kind(a)) < int(kind(b)) ? -1 : 1;
        }
        return ascending ? c : -c;
    };
    std::sort(entries.begin(), entries.end(),
              [&compare](const SortEntry& a, const SortEntry& b) { return compare(a, b) < 0; });
    for (size_t first = 0; first < entries.size();) {
        size_t last = first + 1;
        while (last < entries.size() && compare(entries[first], entries[last]) == 0)
            ++last;
        if (runStarts)
            runStarts->push_back(qsizetype(first));
        if (last - first > 1)
            sortLevel(entries.subspan(first, last - first), objects, descriptors, level + 1);
        first = last;
    }
}

}  // namespace

QList<qsizetype> SortDescriptor::sortedOrder(const QList<const KeyValueCoding*>& objects,
                                             const QList<SortDescriptor>& descriptors,
                                             std::vector<qsizetype>* firstRunStarts)
{
    // A sort started while reading values for another (a derived value
    // that sorts) has buffers of its own.
    SortScratch& scratch = threadScratch();
    const bool reuses = !scratch.inUse;
    std::vector<SortEntry> ownEntries;
    std::vector<SortEntry>& entries = reuses ? scratch.entries : ownEntries;
    struct Release {
        SortScratch* scratch;
        ~Release()
        {
            if (scratch)
                scratch->inUse = false;
        }
    } release{reuses ? &scratch : nullptr};
    scratch.inUse = true;
    entries.resize(size_t(objects.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i] = SortEntry{};
        entries[i].index = qsizetype(i);
    }
    sortLevel(entries, objects, descriptors, 0, firstRunStarts, reuses ? &scratch.ranks : nullptr);
    QList<qsizetype> order;
    order.reserve(objects.size());
    for (const SortEntry& entry : entries)
        order.append(entry.index);
    return order;
}

bool SortDescriptor::operator==(const SortDescriptor& other) const
{
    return keyPath_ == other.keyPath_ && ascending_ == other.ascending_ && comparator_ == other.comparator_
        && custom_ == other.custom_;
}

QString SortDescriptor::description() const
{
    QString text = keyPath_ + (ascending_ ? QStringLiteral(" ascending") : QStringLiteral(" descending"));
    if (comparator_ == Comparator::Custom)
        return text + QStringLiteral(" (custom)");
    return text + QStringLiteral(" (") + selectorName() + u')';
}
