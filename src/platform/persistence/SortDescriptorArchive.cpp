/*
 * Writes a list of sort descriptors as a keyed archive and reads such an archive back. Writing
 * makes one object per descriptor and then an array of references to them; reading goes from the
 * top key to the root object and passes each stored descriptor through decode(). While reading,
 * failures collect in the reader's error, which decides whether a result is returned and is what
 * the caller receives.
 */
#include "SortDescriptorArchive.h"

#include "KeyedArchiveReader.h"
#include "KeyedArchiveWriter.h"

namespace {

const QString kSortDescriptor = QStringLiteral("NSSortDescriptor");

// Checks the class before any field, so an object of another kind is reported by its class name
// and not as a missing key.
std::optional<SortDescriptor> decode(KeyedArchiveReader& reader, quint64 uid)
{
    QString className;
    const auto fields = reader.object(uid, &className);
    if (!fields)
        return std::nullopt;
    if (className != kSortDescriptor) {
        reader.fail(QStringLiteral("unknown class %1 where a sort descriptor belongs").arg(className));
        return std::nullopt;
    }
    const auto key = reader.string(*fields, QStringLiteral("NSKey"), true);
    if (!key)
        return std::nullopt;
    const auto selector = reader.string(*fields, QStringLiteral("NSSelector"), false);
    // A missing selector need not be a failure, so the reader's error, not the empty optional,
    // decides whether to stop here.
    if (!reader.error().isNull())
        return std::nullopt;
    const auto comparator = SortDescriptor::comparatorForSelector(selector.value_or(QString()));
    if (!comparator) {
        reader.fail(QStringLiteral("unknown comparison %1").arg(*selector));
        return std::nullopt;
    }
    return SortDescriptor(*key, reader.boolean(*fields, QStringLiteral("NSAscending"), true), *comparator);
}

}  // namespace

std::optional<QByteArray> SortDescriptorArchive::archive(const QList<SortDescriptor>& descriptors, Error* error,
                                                         const QString& topKey)
{
    KeyedArchiveWriter writer;
    // The root is reserved before the items but filled after them, because its contents are the
    // references to their uids.
    const PropertyListUid root = writer.reserve();
    QList<PropertyListUid> items;
    for (const SortDescriptor& descriptor : descriptors) {
        // A function has no selector name to write. One such descriptor fails the whole list,
        // since leaving it out would archive a different order.
        if (descriptor.comparator() == SortDescriptor::Comparator::Custom) {
            if (error) {
                *error =
                    Error::make(Error::CocoaErrorDomain, 4866, QStringLiteral("The sort order can\u2019t be archived."),
                                QStringLiteral("the order on %1 uses a function").arg(descriptor.keyPath()));
            }
            return std::nullopt;
        }
        const PropertyListUid uid = writer.reserve();
        // The key path and the selector become string objects of their own, referred to by uid,
        // while the direction is stored in place.
        writer.fill(
            uid, {kSortDescriptor, QStringLiteral("NSObject")},
            {{QStringLiteral("NSKey"), KeyedArchiveWriter::ref(writer.string(descriptor.keyPath()))},
             {QStringLiteral("NSAscending"), descriptor.ascending()},
             {QStringLiteral("NSSelector"), KeyedArchiveWriter::ref(writer.string(descriptor.selectorName()))}});
        items.append(uid);
    }
    QVariantList refs;
    for (PropertyListUid item : items)
        refs.append(KeyedArchiveWriter::ref(item));
    writer.fill(root, {QStringLiteral("NSArray"), QStringLiteral("NSObject")}, {{QStringLiteral("NS.objects"), refs}});
    return writer.xml(topKey, root, error);
}

std::optional<QList<SortDescriptor>> SortDescriptorArchive::unarchive(const QByteArray& data, Error* error,
                                                                      const QString& topKey)
{
    KeyedArchiveReader reader;
    // Stays empty on every path that fails, so all of them end at the single error report below.
    std::optional<QList<SortDescriptor>> result;
    if (reader.open(data)) {
        if (const auto root = reader.top(topKey)) {
            QString className;
            if (reader.object(*root, &className)) {
                if (className == kSortDescriptor) {
                    if (auto one = decode(reader, *root))
                        result = QList<SortDescriptor>{*one};
                } else if (const auto items = reader.arrayItems(*root)) {
                    QList<SortDescriptor> list;
                    for (quint64 item : *items) {
                        const auto descriptor = decode(reader, item);
                        if (!descriptor)
                            break;
                        list.append(*descriptor);
                    }
                    // Descriptors decoded before a bad one are not returned as a shorter order: if
                    // the second of three has an unknown class, the list holds one entry, the
                    // reader has an error and the result stays empty.
                    if (reader.error().isNull())
                        result = list;
                }
            }
        }
    }
    // On success the caller's error is left as it was, so the returned optional is what tells the
    // outcome.
    if (!result && error)
        *error = reader.error();
    return result;
}
