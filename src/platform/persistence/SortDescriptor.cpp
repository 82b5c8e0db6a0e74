#include "SortDescriptor.h"

#include "AttributeDescription.h"
#include "KeyValueCoding.h"
#include "StoredCell.h"
#include "ValueComparison.h"

#include <QAbstractEventDispatcher>
#include <QCollator>
#include <QDateTime>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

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
    // Merging many rows compares their texts thousands of times: they are
    // read where the values hold them, not copied out.
    const QString* x = ValueComparison::stringIn(a);
    const QString* y = x ? ValueComparison::stringIn(b) : nullptr;
    switch (comparator_) {
    case Comparator::Plain:
        c = ValueComparison::sortCompare(a, b);
        break;
    case Comparator::CaseInsensitive:
        c = ValueComparison::sortCompare(a, b, ValueComparison::CaseInsensitive);
        break;
    case Comparator::LocalizedStandard:
        c = y ? localizedCompare(*x, *y) : ValueComparison::sortCompare(a, b);
        break;
    case Comparator::Numeric:
        c = y ? ValueComparison::compareNumeric(*x, *y) : ValueComparison::sortCompare(a, b);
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

// Memory for the buffers of a sort. A list of a hundred thousand items
// needs some fifteen megabytes of them: that much is given back to the
// system once the sort is done rather than kept for the next one, and
// taken in huge pages where the system gives them, so that making it again
// costs a page fault per two megabytes rather than one every few
// kilobytes. Smaller buffers come from the heap.
namespace sortmemory {

constexpr std::size_t HugePage = 2 * 1024 * 1024;
constexpr std::size_t LargeBytes = 512 * 1024;

std::size_t mappedBytes(std::size_t bytes)
{
    return (bytes + HugePage - 1) & ~(HugePage - 1);
}

void* allocate(std::size_t bytes)
{
#ifdef __linux__
    if (bytes >= LargeBytes) {
        const std::size_t length = mappedBytes(bytes);
        // Room to start on a huge page's boundary; what lies outside it
        // goes back at once.
        void* mapped = mmap(nullptr, length + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (start + HugePage - 1) & ~std::uintptr_t(HugePage - 1);
        if (aligned > start)
            munmap(mapped, aligned - start);
        if (const std::size_t after = start + length + HugePage - (aligned + length))
            munmap(reinterpret_cast<void*>(aligned + length), after);
#ifdef MADV_HUGEPAGE
        // Advice only: without huge pages the buffer is made of ordinary ones.
        madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
        return reinterpret_cast<void*>(aligned);
    }
#endif
    return ::operator new(bytes);
}

void release(void* pointer, std::size_t bytes) noexcept
{
    if (!pointer)
        return;
#ifdef __linux__
    if (bytes >= LargeBytes) {
        munmap(pointer, mappedBytes(bytes));
        return;
    }
#endif
    ::operator delete(pointer);
}

// Backs `bytes` at `pointer` (a buffer of allocate()) with memory now, so
// that writing it later faults no page. Advice only: a system without the
// advice backs the pages when they are first written.
void populate(void* pointer, std::size_t bytes) noexcept
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (pointer && bytes >= LargeBytes)
        madvise(pointer, mappedBytes(bytes), MADV_POPULATE_WRITE);
#else
    (void)pointer;
    (void)bytes;
#endif
}

// Stateless, so any two compare equal (as the standard allocators do).
template <typename T>
struct Allocator : std::allocator<T> {
    Allocator() = default;
    template <typename U>
    Allocator(const Allocator<U>&) noexcept : std::allocator<T>()
    {
    }
    T* allocate(std::size_t count) { return static_cast<T*>(sortmemory::allocate(count * sizeof(T))); }
    void deallocate(T* pointer, std::size_t count) noexcept { sortmemory::release(pointer, count * sizeof(T)); }
};

}  // namespace sortmemory

template <typename T>
using Buffer = std::vector<T, sortmemory::Allocator<T>>;

// One object's value for one descriptor, read once. Texts compared plainly
// or without case are kept in the form they are compared in (folded once
// here, not at every comparison) as code-point ranks, all of them one after
// another in one buffer, with their first ranks packed beside the object's
// index (sixteen of them, or thirty-two when every rank of the level fits
// in a byte, as in texts of Latin letters): most comparisons read only the
// sorted entries, and the rest read the compact buffer rather than strings
// scattered over the heap.
// Dates, which every comparator but a custom one orders by their instant,
// are kept as milliseconds rather than as values, and nil is told by its
// flag alone: a key nobody gave (a publication date) costs no value.
struct SortEntry {
    std::array<quint64, 4> head{0, 0, 0, 0};
    bool text = false;
    bool nil = false;  // nil, which every comparator puts first
    bool date = false;  // a valid date, `key` its milliseconds since the epoch
    qsizetype index = 0;  // into the objects, which also orders ties
    qsizetype key = 0;  // text: its first rank in the buffer; date: see above; other: into the values
    qsizetype length = 0;  // text: its length in ranks
};

// Room a level's texts are given at first, in ranks per text.
constexpr size_t ExpectedRanksPerText = 32;

// The texts of one level: ranks in code-point order (see
// ValueComparison::compareCodePoints), so that plain comparison of the
// ranks orders the texts.
class RankedTexts {
public:
    // `storage`, when given, is used (emptied first) instead of a buffer
    // of its own.
    RankedTexts(size_t expected, Buffer<char16_t>* storage) : ranks_(storage ? *storage : own_)
    {
        ranks_.clear();
        ranks_.reserve(expected * ExpectedRanksPerText);
    }

    void append(const QString& text, SortEntry& entry)
    {
        char16_t* ranks = take(text.size(), entry);
        const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
        for (qsizetype i = 0; i < text.size(); ++i) {
            ranks[i] = ValueComparison::codePointRank(units[i]);
            widest_ |= ranks[i];
        }
        packNarrowHead(ranks, entry);
    }

    // Stored text, as UTF-8: ASCII is taken as it is (its bytes are its
    // ranks, which leave the level narrow), folded to lower case when asked
    // (all that case folding does to ASCII); anything else is decoded as a
    // value read would be.
    void appendStored(const char* data, qsizetype size, bool folded, SortEntry& entry)
    {
        unsigned char high = 0;
        for (qsizetype i = 0; i < size; ++i)
            high |= static_cast<unsigned char>(data[i]);
        if (high >= 0x80) {
            const QString text = QString::fromUtf8(data, size);
            append(folded ? ValueComparison::fold(text, ValueComparison::CaseInsensitive) : text, entry);
            return;
        }
        char16_t* ranks = take(size, entry);
        for (qsizetype i = 0; i < size; ++i) {
            const auto unit = char16_t(static_cast<unsigned char>(data[i]));
            ranks[i] = folded ? ValueComparison::foldedAscii(unit) : unit;
        }
        packNarrowHead(ranks, entry);
    }

    // Once every text is appended: whether the heads packed as each text
    // came, a byte a rank, hold. A level with a rank beyond a byte packs
    // them again, wide, by packWideHead().
    bool finish()
    {
        narrow_ = widest_ < 0x100;
        return narrow_;
    }
    void packWideHead(SortEntry& entry) const
    {
        entry.head = ValueComparison::rankHead(ranks_.data() + entry.key, entry.length);
    }

    int compare(const SortEntry& a, const SortEntry& b) const
    {
        // Word by word: comparing the arrays whole calls memcmp for every
        // comparison, and most are told by their first word.
        for (size_t word = 0; word < a.head.size(); ++word) {
            if (a.head[word] != b.head[word])
                return a.head[word] < b.head[word] ? -1 : 1;
        }
        // Equal heads: the units the heads hold (as many as both texts
        // have, up to sixteen or thirty-two) are equal.
        const qsizetype n = std::min(a.length, b.length);
        const char16_t* x = ranks_.data() + a.key;
        const char16_t* y = ranks_.data() + b.key;
        for (qsizetype i = std::min<qsizetype>(n, narrow_ ? 32 : 16); i < n; ++i) {
            if (x[i] != y[i])
                return x[i] < y[i] ? -1 : 1;
        }
        return a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
    }

private:
    // Packed while the text's ranks and its entry are at hand: a second
    // pass over every entry once the level is read waits for memory again.
    static void packNarrowHead(const char16_t* ranks, SortEntry& entry)
    {
        entry.head = {0, 0, 0, 0};
        const qsizetype n = std::min<qsizetype>(entry.length, 32);
        for (qsizetype i = 0; i < n; ++i)
            entry.head[size_t(i / 8)] |= quint64(ranks[i] & 0xff) << (56 - 8 * (i % 8));
    }

    // Room for `length` ranks of `entry`'s text, at the end of the buffer.
    char16_t* take(qsizetype length, SortEntry& entry)
    {
        entry.key = qsizetype(ranks_.size());
        entry.length = length;
        ranks_.resize(ranks_.size() + size_t(length));
        return ranks_.data() + entry.key;
    }

    Buffer<char16_t> own_;
    Buffer<char16_t>& ranks_;
    char16_t widest_ = 0;  // every rank appended, or-ed together
    bool narrow_ = false;
};

// An object to read, and the place of its entry.
struct EntryRead {
    const KeyValueCoding* object;
    size_t position;
};

// The buffers of the outermost sort of a thread, kept from one sort to the
// next: sorts come in bursts (an import merges slice after slice), and
// each would make its buffers again. Large ones are given back once the
// thread has sorted nothing for a while (see sortmemory).
struct SortScratch {
    Buffer<SortEntry> entries;
    Buffer<char16_t> ranks;
    Buffer<EntryRead> reads;
    Buffer<size_t> byIndex;
    Buffer<QVariant> values;
    bool inUse = false;
    // Counts the sorts that kept large buffers, so that only the release
    // asked for after the last of them gives them back.
    quint64 sortsKeeping = 0;

    bool holdsLargeBuffers() const
    {
        const auto large = [](const auto& buffer) {
            using Value = typename std::remove_reference_t<decltype(buffer)>::value_type;
            return buffer.capacity() * sizeof(Value) >= sortmemory::LargeBytes;
        };
        return large(entries) || large(ranks) || large(reads) || large(byIndex) || large(values);
    }
    void releaseLargeBuffers()
    {
        const auto releaseIfLarge = [](auto& buffer) {
            using Value = typename std::remove_reference_t<decltype(buffer)>::value_type;
            if (buffer.capacity() * sizeof(Value) >= sortmemory::LargeBytes)
                std::remove_reference_t<decltype(buffer)>().swap(buffer);
        };
        releaseIfLarge(entries);
        releaseIfLarge(ranks);
        releaseIfLarge(reads);
        releaseIfLarge(byIndex);
        releaseIfLarge(values);
    }
};

SortScratch& threadScratch()
{
    thread_local SortScratch scratch;
    return scratch;
}

// Gives the thread's large sort buffers back after a few idle seconds; at
// once on a thread without an event loop to wait in.
void releaseLargeBuffersLater(SortScratch& scratch)
{
    if (!scratch.holdsLargeBuffers())
        return;
    if (!QAbstractEventDispatcher::instance()) {
        scratch.releaseLargeBuffers();
        return;
    }
    const quint64 sort = ++scratch.sortsKeeping;
    QTimer::singleShot(std::chrono::seconds(3), [sort] {
        SortScratch& idle = threadScratch();
        if (!idle.inUse && idle.sortsKeeping == sort)
            idle.releaseLargeBuffers();
    });
}

// Reads the value of `descriptor` of the objects of `reads`, in that
// order, into their entries.
void readLevel(std::span<SortEntry> entries, std::span<const EntryRead> reads, const SortDescriptor& descriptor,
               RankedTexts& texts, Buffer<QVariant>& values)
{
    using Comparator = SortDescriptor::Comparator;
    const Comparator comparator = descriptor.comparator();
    const bool foldable = comparator == Comparator::Plain || comparator == Comparator::CaseInsensitive;
    // An object that holds the value as stored gives its cell: a text is
    // taken from it without a value made for it, what else it holds is
    // the value a read would give.
    KeyValueCoding::StoredRead read;
    read.key = descriptor.keyPath();
    const bool storedReads = !read.key.contains(u'.');
    // Dates go by their instant unless a function of the caller's compares.
    const bool dates = comparator != Comparator::Custom;
    // Fills what a stored cell tells at once (a text, a date, nil) into
    // `entry` and answers an empty value; otherwise answers the value.
    const auto readValue = [&](const KeyValueCoding* object, SortEntry& entry) -> QVariant {
        StoredCell cell;
        if (!object)
            return {};
        if (!storedReads || !object->storedCellForKey(read, cell))
            return object->valueForKeyPath(descriptor.keyPath());
        const AttributeDescription::Type type = read.attribute->type();
        if (foldable && cell.kind == StoredCell::Text && type == AttributeDescription::Type::String) {
            entry.text = true;
            texts.appendStored(cell.data, cell.size, comparator == Comparator::CaseInsensitive, entry);
            return {};
        }
        if (dates && type == AttributeDescription::Type::Date) {
            const std::optional<qint64> milliseconds = storedCellDateMilliseconds(cell);
            entry.date = milliseconds.has_value();
            entry.key = milliseconds.value_or(0);
            return {};
        }
        return storedCellValue(read.attribute, cell);
    };
    // Reading walks objects scattered over the heap, so most of its time
    // is spent waiting for memory: each object is fetched some steps
    // before it is read, the place of its value in its row a few steps
    // later, and the value itself a few steps before it is read.
    constexpr size_t objectAhead = 16;
    constexpr size_t placeAhead = 10;
    constexpr size_t valueAhead = 5;
    const auto ahead = [&](size_t i, size_t steps) -> const KeyValueCoding* {
        return i + steps < reads.size() ? reads[i + steps].object : nullptr;
    };
    for (size_t i = 0; i < reads.size(); ++i) {
        if (const KeyValueCoding* next = ahead(i, objectAhead)) {
            // Its first two lines: a managed object's row is named in the
            // second.
            __builtin_prefetch(next);
            __builtin_prefetch(reinterpret_cast<const char*>(next) + 64);
        }
        if (const KeyValueCoding* next = ahead(i, placeAhead))
            next->prefetchStoredCell(read, false);
        if (const KeyValueCoding* next = ahead(i, valueAhead)) {
            next->prefetchStoredCell(read, true);
            __builtin_prefetch(&entries[reads[i + valueAhead].position], 1);
        }
        SortEntry& entry = entries[reads[i].position];
        entry.text = false;
        entry.nil = false;
        entry.date = false;
        entry.head = {0, 0, 0, 0};
        const QVariant value = readValue(reads[i].object, entry);
        if (entry.text || entry.date)
            continue;
        const ValueComparison::Kind kind = ValueComparison::kindOf(value);
        entry.text = foldable && kind == ValueComparison::Kind::String;
        entry.nil = kind == ValueComparison::Kind::Nil;
        if (entry.text) {
            texts.append(comparator == Comparator::Plain
                             ? value.toString()
                             : ValueComparison::fold(value.toString(), ValueComparison::CaseInsensitive),
                         entry);
        } else if (dates && kind == ValueComparison::Kind::Date && ValueComparison::toDateTime(value).isValid()) {
            entry.date = true;
            entry.key = ValueComparison::toDateTime(value).toMSecsSinceEpoch();
        } else if (!entry.nil) {
            entry.key = qsizetype(values.size());
            values.push_back(value);
        }
    }
    if (!texts.finish()) {
        for (const EntryRead& r : reads) {
            if (SortEntry& entry = entries[r.position]; entry.text)
                texts.packWideHead(entry);
        }
    }
}

// Sorts `entries` by the first descriptor and, within each run a
// descriptor leaves tied, by the next ones, one descriptor at a time. A
// later key is read only for objects whose earlier keys tie, so the usual
// sort on a nearly unique first key reads one value per object however
// many descriptors follow. The objects of every run are read together, in
// their own order rather than the order of the runs: the objects of a list
// lie in memory about in its order, and reading them that way waits for
// memory less than jumping about, which matters when most of them tie (a
// sort by creators, then by date and series).
void sortLevels(std::span<SortEntry> entries, const QList<const KeyValueCoding*>& objects,
                const QList<SortDescriptor>& descriptors, std::vector<qsizetype>* runStarts, SortScratch* scratch)
{
    struct Run {
        size_t first;
        size_t size;
    };
    std::vector<Run> runs;
    if (entries.size() > 1)
        runs.push_back({0, entries.size()});
    Buffer<EntryRead> ownReads;
    Buffer<size_t> ownByIndex;
    Buffer<QVariant> ownValues;
    Buffer<EntryRead>& reads = scratch ? scratch->reads : ownReads;
    Buffer<size_t>& byIndex = scratch ? scratch->byIndex : ownByIndex;
    Buffer<QVariant>& values = scratch ? scratch->values : ownValues;
    Buffer<char16_t>* rankStorage = scratch ? &scratch->ranks : nullptr;
    for (qsizetype level = 0; level < descriptors.size() && !runs.empty(); ++level) {
        const SortDescriptor& descriptor = descriptors.at(level);
        // The entries of the runs, in the order of their objects.
        reads.clear();
        if (level == 0) {
            reads.reserve(entries.size());
            for (size_t i = 0; i < entries.size(); ++i)
                reads.push_back({objects.at(entries[i].index), i});
        } else {
            byIndex.assign(entries.size(), entries.size());
            for (const Run& run : runs) {
                for (size_t i = run.first; i < run.first + run.size; ++i)
                    byIndex[size_t(entries[i].index)] = i;
            }
            for (size_t index = 0; index < byIndex.size(); ++index) {
                if (byIndex[index] < entries.size())
                    reads.push_back({objects.at(qsizetype(index)), byIndex[index]});
            }
        }
        const bool foldable = descriptor.comparator() == SortDescriptor::Comparator::Plain
            || descriptor.comparator() == SortDescriptor::Comparator::CaseInsensitive;
        RankedTexts texts(foldable ? reads.size() : 0, rankStorage);
        values.clear();
        readLevel(entries, reads, descriptor, texts, values);
        const bool ascending = descriptor.ascending();
        // A value of an entry that holds none: a date's.
        const auto valueOf = [&](const SortEntry& entry) {
            return entry.date ? QVariant(QDateTime::fromMSecsSinceEpoch(entry.key, Qt::UTC))
                              : values[size_t(entry.key)];
        };
        const auto compare = [&](const SortEntry& a, const SortEntry& b) {
            int c = 0;
            if (a.nil || b.nil) {
                // Often every value of a key is nil (a date nobody gave):
                // told apart here without comparing values.
                c = a.nil == b.nil ? 0 : (a.nil ? -1 : 1);
            } else if (a.date && b.date) {
                c = a.key == b.key ? 0 : (a.key < b.key ? -1 : 1);
            } else if (a.text && b.text) {
                c = texts.compare(a, b);
            } else if (a.text || b.text) {
                // A text and a value of another kind: the kinds decide, as
                // they do for values compared plainly or without case.
                const auto kind = [&](const SortEntry& entry) {
                    if (entry.text)
                        return ValueComparison::Kind::String;
                    return entry.date ? ValueComparison::Kind::Date
                                      : ValueComparison::kindOf(values[size_t(entry.key)]);
                };
                c = int(kind(a)) < int(kind(b)) ? -1 : 1;
            } else {
                return descriptor.compareValues(valueOf(a), valueOf(b));
            }
            return ascending ? c : -c;
        };
        std::vector<Run> tied;
        for (const Run& run : runs) {
            const std::span<SortEntry> part = entries.subspan(run.first, run.size);
            std::sort(part.begin(), part.end(),
                      [&compare](const SortEntry& a, const SortEntry& b) { return compare(a, b) < 0; });
            for (size_t first = 0; first < part.size();) {
                size_t last = first + 1;
                while (last < part.size() && compare(part[first], part[last]) == 0)
                    ++last;
                if (level == 0 && runStarts)
                    runStarts->push_back(qsizetype(first));
                if (last - first > 1)
                    tied.push_back({run.first + first, last - first});
                first = last;
            }
        }
        runs = std::move(tied);
    }
    // The values read are the objects' business: none is held on to.
    values.clear();
    // Equal under every descriptor: the original order stands.
    for (const Run& run : runs) {
        const std::span<SortEntry> part = entries.subspan(run.first, run.size);
        std::sort(part.begin(), part.end(), [](const SortEntry& a, const SortEntry& b) { return a.index < b.index; });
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
    Buffer<SortEntry> ownEntries;
    Buffer<SortEntry>& entries = reuses ? scratch.entries : ownEntries;
    struct Release {
        SortScratch* scratch;
        ~Release()
        {
            if (!scratch)
                return;
            scratch->inUse = false;
            releaseLargeBuffersLater(*scratch);
        }
    } release{reuses ? &scratch : nullptr};
    scratch.inUse = true;
    entries.resize(size_t(objects.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i] = SortEntry{};
        entries[i].index = qsizetype(i);
    }
    sortLevels(entries, objects, descriptors, firstRunStarts, reuses ? &scratch : nullptr);
    QList<qsizetype> order;
    order.reserve(objects.size());
    for (const SortEntry& entry : entries)
        order.append(entry.index);
    return order;
}

void SortDescriptor::prepareToSort(qsizetype objects)
{
    SortScratch& scratch = threadScratch();
    // A thread without an event loop gives large buffers back at once.
    if (scratch.inUse || objects <= 0 || !QAbstractEventDispatcher::instance())
        return;
    // What the first level of a sort of that many objects takes (see
    // sortedOrder(), sortLevels() and RankedTexts).
    const auto prepare = [](auto& buffer, size_t size) {
        using Value = typename std::remove_reference_t<decltype(buffer)>::value_type;
        if (buffer.capacity() >= size)
            return;
        buffer.clear();
        buffer.shrink_to_fit();
        buffer.reserve(size);
        sortmemory::populate(buffer.data(), buffer.capacity() * sizeof(Value));
    };
    prepare(scratch.entries, size_t(objects));
    prepare(scratch.reads, size_t(objects));
    prepare(scratch.ranks, size_t(objects) * ExpectedRanksPerText);
    releaseLargeBuffersLater(scratch);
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
