/*
 * Selects items in a list by typing the beginning of their sort value. wantsKey tells whether a
 * key press belongs here, and keyDown collects the typed text into prefix_ until a pause and looks
 * it up through matchingMedia. The lookup uses a sorted index of case-folded texts that is rebuilt
 * when the list or the sort key changes. invalidate must be called when item values change but the
 * list does not, because only the pointers are compared.
 */
#include "TypeToSelect.h"

#include "ManagedObject.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"

#include <algorithm>

bool TypeToSelect::wantsKey(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    // Comes first, so that Ctrl+Home is left alone as well. Shift and Alt are let through, since
    // they take part in typing characters.
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    // Accepted before the text test, because these keys carry no text.
    if (key == Qt::Key_Home || key == Qt::Key_End)
        return true;
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Delete || key == Qt::Key_Backspace)
        return false;
    if (text.isEmpty())
        return false;
    // Control characters (Return, Escape, ...) are the view's.
    const char16_t first = text.front().unicode();
    return first >= 0x20 && first != 0x7f;
}

QString TypeToSelect::sortingText(const ManagedObject* item, const QString& sortKey)
{
    // A null item gets an empty text, which sorts to the front and matches no prefix.
    if (!item)
        return {};
    const QVariant value = item->valueForKey(sortKey + QUMediaForSortingAttributeKeySuffix);
    return value.toString();
}

void TypeToSelect::invalidate()
{
    index_.clear();
    indexed_.clear();
    indexedKey_.clear();
}

void TypeToSelect::buildIndex(const QList<ManagedObject*>& arranged, const QString& sortKey)
{
    index_.clear();
    index_.reserve(size_t(arranged.size()));
    // Keeps each row number beside its folded text, so that a hit in sorted order leads back to
    // its place in the list.
    for (qsizetype row = 0; row < arranged.size(); ++row)
        index_.push_back({sortingText(arranged.at(row), sortKey).toCaseFolded(), row});
    std::stable_sort(index_.begin(), index_.end(), [](const Entry& a, const Entry& b) { return a.folded < b.folded; });
    indexed_ = arranged;
    indexedKey_ = sortKey;
}

QList<ManagedObject*> TypeToSelect::matchingMedia(const QList<ManagedObject*>& arranged, const QString& sortKey,
                                                  const QString& prefix)
{
    if (prefix.isEmpty() || arranged.isEmpty())
        return {};
    // Comparing the lists is a pointer comparison when the controller's
    // list is untouched, and a quick walk of pointers when it was copied.
    if (indexedKey_ != sortKey || indexed_ != arranged)
        buildIndex(arranged, sortKey);
    // Folded like the index, so "wa" finds "War" and "WALDEN".
    const QString folded = prefix.toCaseFolded();
    // Values that begin with the prefix form one run in folded order.
    auto first = std::lower_bound(index_.begin(), index_.end(), folded,
                                  [](const Entry& entry, const QString& value) { return entry.folded < value; });
    std::vector<qsizetype> rows;
    for (auto it = first; it != index_.end() && it->folded.startsWith(folded); ++it)
        rows.push_back(it->row);
    // Puts the hits back into the order of the list: rows found as 7, 2, 5 are returned as 2, 5,
    // 7.
    std::sort(rows.begin(), rows.end());
    QList<ManagedObject*> result;
    result.reserve(qsizetype(rows.size()));
    for (const qsizetype row : rows)
        result.append(arranged.at(row));
    return result;
}

TypeToSelect::Outcome TypeToSelect::keyDown(int key, const QString& text, quint64 timestamp,
                                            const QList<ManagedObject*>& arranged, const QString& sortKey,
                                            QList<ManagedObject*>* matches)
{
    if (key == Qt::Key_Home)
        return Outcome::ScrollToTop;
    if (key == Qt::Key_End)
        return Outcome::ScrollToBottom;
    if (text.isEmpty())
        return Outcome::Ignored;
    // Strictly more than the pause ends the prefix; a clock that went back
    // does too.
    if (!typing_ || timestamp < lastKeyTimestamp_ || timestamp - lastKeyTimestamp_ > PauseMilliseconds) {
        typing_ = false;
        prefix_.clear();
        // A space toggles the panel only at the start of a prefix; within one it is an ordinary
        // character, as in "war and". typing_ stays false here, so the next space toggles again.
        if (text == QStringLiteral(" "))
            return Outcome::ToggleDetailsPanel;
    }
    lastKeyTimestamp_ = timestamp;
    typing_ = true;
    prefix_ += text;
    QList<ManagedObject*> found = matchingMedia(arranged, sortKey, prefix_);
    // The prefix is kept after a miss: "x" without a match followed quickly by "a" searches for
    // "xa". `matches` is written only when something was found.
    if (found.isEmpty())
        return Outcome::NoMatch;
    if (matches)
        *matches = std::move(found);
    return Outcome::Selected;
}
