#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class KeyValueCoding;

// One key of an order: the key path whose values are compared, the
// direction and how values compare. Nil sorts first when ascending.
class SortDescriptor {
public:
    enum class Comparator {
        Plain,  // numbers, dates; strings by code point
        CaseInsensitive,  // strings case-folded; other values as Plain
        LocalizedStandard,  // strings as the user's locale orders names, digits by value
        Numeric,  // strings by code point with digit runs by value
        Custom,
    };
    // Negative, zero or positive like a three-way comparison.
    using Function = std::function<int(const QVariant& a, const QVariant& b)>;

    SortDescriptor();
    explicit SortDescriptor(const QString& keyPath, bool ascending = true, Comparator comparator = Comparator::Plain);
    SortDescriptor(const QString& keyPath, bool ascending, Function custom);

    const QString& keyPath() const { return keyPath_; }
    bool ascending() const { return ascending_; }
    Comparator comparator() const { return comparator_; }

    // The archived selector names: "compare:", "caseInsensitiveCompare:",
    // "localizedStandardCompare:", "compareNumeric:"; empty for Custom.
    QString selectorName() const;
    static std::optional<Comparator> comparatorForSelector(const QString& selector);

    SortDescriptor reversed() const;

    // Values in this descriptor's order (the direction included).
    int compareValues(const QVariant& a, const QVariant& b) const;
    int compare(const KeyValueCoding* a, const KeyValueCoding* b) const;

    // The order of several descriptors: the first that tells two objects
    // apart decides.
    static int compare(const KeyValueCoding* a, const KeyValueCoding* b, const QList<SortDescriptor>& descriptors);

    // Sorts stably (objects equal under every descriptor keep their order);
    // each key path is read once per object.
    template <typename T>
    static void sort(QList<T*>& objects, const QList<SortDescriptor>& descriptors);
    // Sorts as sort() does, and answers where each run of objects that the
    // first descriptor finds equal begins (rows in the sorted objects).
    template <typename T>
    static std::vector<qsizetype> sortTellingRuns(QList<T*>& objects, const QList<SortDescriptor>& descriptors);
    // Objects sorted by some descriptors, with the runs sortTellingRuns()
    // told, in the order the same descriptors give with the first one
    // reversed: the runs turned around, each keeping its own order (the
    // later descriptors and the original order still decide inside a run).
    // No value is read. `runStarts` becomes the runs of the answer.
    template <typename T>
    static QList<T*> reversedOnFirstDescriptor(const QList<T*>& sorted, std::vector<qsizetype>& runStarts);

    // Makes this thread's buffers for a sort of about `objects` objects
    // ahead of it, their memory backed at once: for a thread with time to
    // spare just before a large sort (one that waits for a read of the
    // rows to sort). Given back after a few idle seconds, as after a sort.
    static void prepareToSort(qsizetype objects);

    bool operator==(const SortDescriptor& other) const;
    bool operator!=(const SortDescriptor& other) const { return !(*this == other); }

    // "title ascending (caseInsensitiveCompare:)", for logs and tests.
    QString description() const;

private:
    static QList<qsizetype> sortedOrder(const QList<const KeyValueCoding*>& objects,
                                        const QList<SortDescriptor>& descriptors,
                                        std::vector<qsizetype>* firstRunStarts = nullptr);
    template <typename T>
    static void sortInto(QList<T*>& objects, const QList<SortDescriptor>& descriptors,
                         std::vector<qsizetype>* firstRunStarts);

    QString keyPath_;
    bool ascending_ = true;
    Comparator comparator_ = Comparator::Plain;
    std::shared_ptr<const Function> custom_;
};

template <typename T>
void SortDescriptor::sort(QList<T*>& objects, const QList<SortDescriptor>& descriptors)
{
    sortInto(objects, descriptors, nullptr);
}

template <typename T>
std::vector<qsizetype> SortDescriptor::sortTellingRuns(QList<T*>& objects, const QList<SortDescriptor>& descriptors)
{
    std::vector<qsizetype> runStarts;
    sortInto(objects, descriptors, &runStarts);
    return runStarts;
}

template <typename T>
QList<T*> SortDescriptor::reversedOnFirstDescriptor(const QList<T*>& sorted, std::vector<qsizetype>& runStarts)
{
    QList<T*> turned;
    turned.reserve(sorted.size());
    std::vector<qsizetype> turnedStarts;
    turnedStarts.reserve(runStarts.size());
    for (size_t run = runStarts.size(); run-- > 0;) {
        const qsizetype first = runStarts[run];
        const qsizetype end = run + 1 < runStarts.size() ? runStarts[run + 1] : sorted.size();
        turnedStarts.push_back(turned.size());
        turned.append(sorted.mid(first, end - first));
    }
    runStarts = std::move(turnedStarts);
    return turned;
}

template <typename T>
void SortDescriptor::sortInto(QList<T*>& objects, const QList<SortDescriptor>& descriptors,
                              std::vector<qsizetype>* firstRunStarts)
{
    if (firstRunStarts)
        firstRunStarts->clear();
    if (descriptors.isEmpty() || objects.size() < 2) {
        // One run holds everything: without a descriptor nothing tells
        // objects apart.
        if (firstRunStarts && !objects.isEmpty())
            firstRunStarts->push_back(0);
        return;
    }
    QList<const KeyValueCoding*> plain;
    plain.reserve(objects.size());
    for (T* object : objects)
        plain.append(object);
    const QList<qsizetype> order = sortedOrder(plain, descriptors, firstRunStarts);
    QList<T*> sorted;
    sorted.reserve(objects.size());
    for (qsizetype index : order)
        sorted.append(objects.at(index));
    objects = std::move(sorted);
}
