/*
 * Builds a range label in three steps: fetch the labels of both ends, cut them if asked, then join
 * them. labelForMediaInRange() supplies labels from library items and decides on cutting by the
 * holder, while labelForRange() knows only indexes and a callback.
 */
#include "MediaRangeLabel.h"

#include "QUAmazonItemDictionaryKeys.h"
#include "QUMedia.h"
#include "QUMediumKeyPathHolder.h"
#include "ShelfTalkerHelpers.h"

namespace MediaRangeLabel {

namespace {

using ShelfTalkerHelpers::commonPrefixLength;
using ShelfTalkerHelpers::leftCharacters;
using ShelfTalkerHelpers::stringByTruncatingToTwoCharactersWithNoPunctuation;

// Counted with the helper's own splitting rather than QString::size(), because the result is
// weighed against lengths from commonPrefixLength().
qsizetype characterCount(const QString& text)
{
    return ShelfTalkerHelpers::characters(text).size();
}

}  // namespace

bool shortensLabelsForKeyPathHolder(const QUMediumKeyPathHolder* holder)
{
    if (!holder)
        return false;
    namespace Keys = QUAmazonItemDictionaryKeys;
    const QString& keyPath = holder->keyPath();
    switch (holder->valueType()) {
    case QUMediumKeyPathHolder::TextValueType:
        return keyPath != Keys::PriceKey && keyPath != Keys::BuyPriceKey && keyPath != Keys::CurrentValueKey;
    case QUMediumKeyPathHolder::TextListValueType:
        return true;
    // Other value types, and a missing holder above, keep their labels whole; a new text-like type
    // has to be listed here to be cut.
    default:
        return false;
    }
}

QString labelForRange(qsizetype location, qsizetype length, qsizetype count,
                      const std::function<QString(qsizetype)>& sortingLabelAt, bool shortens)
{
    // Written as a subtraction because location + length could overflow. Passing this test also
    // keeps every index given to the callback within 0 and count - 1.
    if (location < 0 || length <= 0 || location >= count || length > count - location)
        return {};
    const qsizetype lastIndex = location + length - 1;
    const QString firstLabel = sortingLabelAt(location);
    const QString lastLabel = sortingLabelAt(lastIndex);
    QString first = firstLabel;
    QString last = lastLabel;

    if (shortens) {
        // Each end keeps one character more than it shares with the item
        // just outside the run on its side, so the two runs read apart.
        first = stringByTruncatingToTwoCharactersWithNoPunctuation(firstLabel);
        // With nothing before the run one character is enough. Otherwise, "Br" after a neighbour
        // "Ba" shares one character, so n is 2 and "Br" stays whole.
        qsizetype n = 1;
        if (location > 0)
            n = commonPrefixLength(first,
                                   stringByTruncatingToTwoCharactersWithNoPunctuation(sortingLabelAt(location - 1)))
                + 1;
        first = leftCharacters(first, n);

        last = stringByTruncatingToTwoCharactersWithNoPunctuation(lastLabel);
        // The last end is no longer than the first, but keeps a character
        // when the first end has none: an item with a label never shows as
        // an empty one.
        qsizetype m = std::min(std::max<qsizetype>(characterCount(first), 1), commonPrefixLength(last, firstLabel) + 1);
        // The neighbour after the run may lift the limit set above. With "Brazil" first, shown as
        // "Br", and "Ch" last, m starts at 1; a following "Ci" shares one character, so m becomes
        // 2 and the label reads "Br – Ch".
        if (lastIndex + 1 < count)
            m = std::max(m,
                         commonPrefixLength(
                             last, stringByTruncatingToTwoCharactersWithNoPunctuation(sortingLabelAt(lastIndex + 1)))
                             + 1);
        last = leftCharacters(last, m);

        // Avoids a label such as "Br – B", which shows as "Br" alone. Both ends must hold text,
        // since every string starts with the empty one and an empty last end would otherwise
        // vanish.
        if (!first.isEmpty() && !last.isEmpty() && first.startsWith(last))
            last = first;
    }

    // Put in only after the cutting, so the quotation marks never take part in the prefix
    // comparisons.
    static const QString emptyEnd = QStringLiteral("\u201C\u201D");
    if (first.isEmpty())
        first = emptyEnd;
    if (last.isEmpty())
        last = emptyEnd;
    if (first == last)
        return first;
    return first + QStringLiteral(" \u2013 ") + last;
}

QString labelForMediaInRange(qsizetype location, qsizetype length, const QUMediumKeyPathHolder* holder,
                             const QList<ManagedObject*>& media)
{
    // An object that is not a QUMedia gives an empty label and so shows as an empty end. The
    // captured references suffice because labelForRange() calls this only while it runs.
    const auto sortingLabelAt = [&](qsizetype index) {
        const auto* medium = dynamic_cast<const QUMedia*>(media.at(index));
        return medium ? medium->sortingLabelStringForKeyPathHolder(holder) : QString();
    };
    return labelForRange(location, length, media.size(), sortingLabelAt, shortensLabelsForKeyPathHolder(holder));
}

}  // namespace MediaRangeLabel
