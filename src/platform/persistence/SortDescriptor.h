#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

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

    bool operator==(const SortDescriptor& other) const;
    bool operator!=(const SortDescriptor& other) const { return !(*this == other); }

    // "title ascending (caseInsensitiveCompare:)", for logs and tests.
    QString description() const;

private:
    static QList<qsizetype> sortedOrder(const QList<const KeyValueCoding*>& objects,
                                        const QList<SortDescriptor>& descriptors);

    QString keyPath_;
    bool ascending_ = true;
    Comparator comparator_ = Comparator::Plain;
    std::shared_ptr<const Function> custom_;
};

template <typename T>
void SortDescriptor::sort(QList<T*>& objects, const QList<SortDescriptor>& descriptors)
{
    if (descriptors.isEmpty() || objects.size() < 2)
        return;
    QList<const KeyValueCoding*> plain;
    plain.reserve(objects.size());
    for (T* object : objects)
        plain.append(object);
    const QList<qsizetype> order = sortedOrder(plain, descriptors);
    QList<T*> sorted;
    sorted.reserve(objects.size());
    for (qsizetype index : order)
        sorted.append(objects.at(index));
    objects = std::move(sorted);
}
