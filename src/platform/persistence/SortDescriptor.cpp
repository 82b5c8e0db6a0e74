#include "SortDescriptor.h"

#include "KeyValueCoding.h"
#include "ValueComparison.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <numeric>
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

QList<qsizetype> SortDescriptor::sortedOrder(const QList<const KeyValueCoding*>& objects,
                                             const QList<SortDescriptor>& descriptors)
{
    // Each object's values are read once. Texts compared plainly or
    // without case are kept in the form they are compared in (folded once
    // here, not at every comparison), so most comparisons are a binary
    // compare of two strings.
    struct Key {
        ValueComparison::Kind kind = ValueComparison::Kind::Nil;
        bool text = false;
        QString string;
        QVariant value;
    };
    // The head of each text, kept apart from the keys so that most
    // comparisons read only this compact array and never the strings.
    struct Head {
        std::array<quint64, 4> units{0, 0, 0, 0};
        bool text = false;
    };
    const qsizetype keys = descriptors.size();
    QList<Key> values;
    values.reserve(objects.size() * keys);
    std::vector<Head> heads;
    heads.reserve(size_t(objects.size() * keys));
    for (const KeyValueCoding* object : objects) {
        for (const SortDescriptor& descriptor : descriptors) {
            Key key;
            key.value = object ? object->valueForKeyPath(descriptor.keyPath()) : QVariant();
            key.kind = ValueComparison::kindOf(key.value);
            const Comparator comparator = descriptor.comparator();
            Head head;
            if (key.kind == ValueComparison::Kind::String
                && (comparator == Comparator::Plain || comparator == Comparator::CaseInsensitive)) {
                key.text = true;
                key.string = comparator == Comparator::Plain
                    ? key.value.toString()
                    : ValueComparison::fold(key.value.toString(), ValueComparison::CaseInsensitive);
                head.text = true;
                head.units = ValueComparison::codePointHead(key.string);
            }
            values.append(std::move(key));
            heads.push_back(head);
        }
    }
    QList<qsizetype> order(objects.size());
    std::iota(order.begin(), order.end(), 0);
    // Ties end in the original order, which makes the unstable sort stable.
    std::sort(order.begin(), order.end(), [&](qsizetype x, qsizetype y) {
        for (qsizetype k = 0; k < keys; ++k) {
            const Head& p = heads[size_t(x * keys + k)];
            const Head& q = heads[size_t(y * keys + k)];
            const SortDescriptor& descriptor = descriptors.at(k);
            int c = 0;
            if (p.text && q.text) {
                if (p.units != q.units)
                    c = p.units < q.units ? -1 : 1;
                else
                    c = ValueComparison::compareCodePoints(values.at(x * keys + k).string,
                                                           values.at(y * keys + k).string);
                if (!descriptor.ascending())
                    c = -c;
            } else {
                c = descriptor.compareValues(values.at(x * keys + k).value, values.at(y * keys + k).value);
            }
            if (c != 0)
                return c < 0;
        }
        return x < y;
    });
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
