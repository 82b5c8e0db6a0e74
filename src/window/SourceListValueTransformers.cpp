/*
 * Turns the small-icons preference into sizes, a shelf's stored order into a full list of sort
 * descriptors, and a root shelf into its holder's name. The functions keep no state and do not
 * depend on one another, except that the sort transformer passes usable input to
 * filledOutSortDescriptors.
 */
#include "SourceListValueTransformers.h"

#include "LocalizedStrings.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QUMedia.h"

#include <QApplication>
#include <QFont>

double QUSourceListFontSizeValueTransformer::transformedValue(bool smallIcons)
{
    // A font set in pixels reports a point size of -1; 10 stands in then, which gives 8.5 for
    // small icons.
    const double regular = QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10.0;
    return smallIcons ? regular * 0.85 : regular;
}

int QUSourceListRowHeightValueTransformer::transformedValue(bool smallIcons)
{
    return smallIcons ? 22 : 33;
}

QList<SortDescriptor> QUSortDescriptorsValueTransformer::filledOutSortDescriptors(const SortDescriptor& first)
{
    // Compared without case, whatever the stored descriptor said (dates
    // and numbers compare as themselves that way).
    const SortDescriptor caseInsensitive = first.comparator() == SortDescriptor::Comparator::CaseInsensitive
        ? first
        : SortDescriptor(first.keyPath(), first.ascending(), SortDescriptor::Comparator::CaseInsensitive);
    QList<SortDescriptor> descriptors{caseInsensitive};
    // With defaults a, b, c and b stored first, the result is b, a, c.
    for (const SortDescriptor& fallback : QUMedia::defaultSortDescriptors()) {
        if (fallback.keyPath() != first.keyPath())
            descriptors.append(fallback);
    }
    return descriptors;
}

QList<SortDescriptor> QUSortDescriptorsValueTransformer::transformedValue(const QList<SortDescriptor>& descriptors)
{
    if (descriptors.isEmpty() || descriptors.first().keyPath().isEmpty())
        return QUMedia::defaultSortDescriptors();
    return filledOutSortDescriptors(descriptors.first());
}

QString QURootShelfToBorrowerNameValueTransformer::transformedValue(const ManagedObject* rootShelf)
{
    if (const auto* person = dynamic_cast<const QUFriend*>(rootShelf))
        return person->name();
    // Reached with null too, since the cast above gives null for it; null ends as "unknown".
    if (rootShelf && rootShelf->entityName() == QULibraryEntityName)
        return QULocalizedString("you");
    return QStringLiteral("unknown");
}
