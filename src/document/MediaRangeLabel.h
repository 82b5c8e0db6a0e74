#pragma once

#include <QList>
#include <QString>

#include <functional>

class ManagedObject;
class QUMediumKeyPathHolder;

// The short label of a run of sorted items that the scrolling notice shows
// ("B – C", "Br – Ch", "★★ – ★★★★"): the sorting labels of the run's first and
// last items, for text sorts cut to the fewest leading characters that still
// tell them from their neighbours outside the run.
namespace MediaRangeLabel {

// Whether labels of the holder's attribute are cut: plain text (but not
// prices, whose labels are whole amounts) and lists of names.
bool shortensLabelsForKeyPathHolder(const QUMediumKeyPathHolder* holder);

// The label of the items at [location, location + length) of `count`
// sorted items, whose sorting labels `sortingLabelAt` gives (asked only for
// the run's ends and their outside neighbours). An empty end reads as an
// empty pair of curly quotation marks; equal ends are shown once. An empty
// run, or one outside the items, has no label (the empty string).
QString labelForRange(qsizetype location, qsizetype length, qsizetype count,
                      const std::function<QString(qsizetype)>& sortingLabelAt, bool shortens);

// The same for items of the library sorted by the holder's attribute.
QString labelForMediaInRange(qsizetype location, qsizetype length, const QUMediumKeyPathHolder* holder,
                             const QList<ManagedObject*>& media);

}  // namespace MediaRangeLabel
