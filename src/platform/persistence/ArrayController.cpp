#include "ArrayController.h"

#include "EndOfEventHook.h"
#include "FetchRequest.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "ObjectChanges.h"
#include "PersistenceLogging.h"
#include "ValueComparison.h"

#include <QHash>
#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

namespace {

void collectKeyPaths(const Expression& expression, QStringList* paths)
{
    if (expression.type() == Expression::Type::KeyPath) {
        if (!paths->contains(expression.keyPath()))
            paths->append(expression.keyPath());
    } else if (expression.type() == Expression::Type::Function) {
        collectKeyPaths(expression.operand(), paths);
        for (const Expression& argument : expression.arguments())
            collectKeyPaths(argument, paths);
    }
}

void collectKeyPaths(const Predicate& predicate, QStringList* paths)
{
    if (predicate.kind() == Predicate::Kind::Comparison) {
        collectKeyPaths(predicate.leftExpression(), paths);
        collectKeyPaths(predicate.rightExpression(), paths);
    }
    for (const Predicate& sub : predicate.subpredicates())
        collectKeyPaths(sub, paths);
}

// QList's own comparison hands memcmp the null data of an empty list,
// which the sanitizer rightly reports; compare the elements ourselves.
bool sameObjects(const QList<ManagedObject*>& a, const QList<ManagedObject*>& b)
{
    return a.size() == b.size() && (a.isEmpty() || std::equal(a.cbegin(), a.cend(), b.cbegin()));
}

// The addresses of `objects`, as numbers.
std::vector<std::uintptr_t> addressesOf(const QList<ManagedObject*>& objects)
{
    std::vector<std::uintptr_t> keys;
    keys.reserve(size_t(objects.size()));
    for (ManagedObject* object : objects)
        keys.push_back(reinterpret_cast<std::uintptr_t>(object));
    return keys;
}

// Sorts addresses in increasing order. A long list is sorted digit by
// digit over the bits in which its addresses differ (a few passes: objects
// read together lie close together), which takes a fraction of the time a
// comparison sort of a hundred thousand takes; `scratch` is room for it,
// kept for the next list.
void sortAddresses(std::vector<std::uintptr_t>& keys, std::vector<std::uintptr_t>& scratch)
{
    constexpr size_t SortedByComparison = 512;
    if (keys.size() < SortedByComparison) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    std::uintptr_t differing = 0;
    for (std::uintptr_t key : keys)
        differing |= key ^ keys.front();
    if (differing == 0)
        return;
    constexpr int DigitBits = 11;
    constexpr size_t Digits = size_t(1) << DigitBits;
    const int lowest = std::countr_zero(differing);
    const int end = std::numeric_limits<std::uintptr_t>::digits - std::countl_zero(differing);
    scratch.resize(keys.size());
    std::vector<size_t> starts(Digits);
    for (int shift = lowest; shift < end; shift += DigitBits) {
        std::fill(starts.begin(), starts.end(), 0);
        for (std::uintptr_t key : keys)
            ++starts[(key >> shift) & (Digits - 1)];
        size_t next = 0;
        for (size_t& start : starts)
            next += std::exchange(start, next);
        for (std::uintptr_t key : keys)
            scratch[starts[(key >> shift) & (Digits - 1)]++] = key;
        keys.swap(scratch);
    }
}

// Whether `a` and `b` hold the same objects, each as often, in any order.
bool sameObjectsInAnyOrder(const QList<ManagedObject*>& a, const QList<ManagedObject*>& b)
{
    if (a.size() != b.size())
        return false;
    if (a.isEmpty())
        return true;
    std::vector<std::uintptr_t> x = addressesOf(a);
    std::vector<std::uintptr_t> y = addressesOf(b);
    std::vector<std::uintptr_t> scratch;
    sortAddresses(x, scratch);
    sortAddresses(y, scratch);
    return x == y;
}

}  // namespace

const QString ArrayController::SelectionKeyPathPrefix = QStringLiteral("selection.");

ArrayController::ArrayController(QObject* parent) : QObject(parent) { }

ArrayController::~ArrayController()
{
    disconnect(connection_);
    if (rearrangeHook_ != 0)
        EndOfEventHook::remove(rearrangeHook_);
}

void ArrayController::setManagedObjectContext(ManagedObjectContext* context)
{
    if (context_ == context)
        return;
    disconnect(connection_);
    context_ = context;
    if (context)
        connection_ =
            connect(context, &ManagedObjectContext::objectsDidChange, this, &ArrayController::objectsDidChange);
}

bool ArrayController::fetch(Error* error)
{
    if (!context_ || entityName_.isEmpty()) {
        if (error) {
            *error = Error::make(Error::CocoaErrorDomain, Error::FileReadUnknownError,
                                 QStringLiteral("The objects could not be fetched."),
                                 QStringLiteral("the controller has no context or no entity"));
        }
        return false;
    }
    FetchRequest request(entityName_);
    request.setIncludesSubentities(includesSubentities_);
    request.setPredicate(fetchPredicate_);
    Error fetchError;
    const QList<ManagedObject*> objects = context_->executeFetchRequest(request, &fetchError);
    if (fetchError) {
        if (error)
            *error = fetchError;
        return false;
    }
    owner_ = nullptr;
    fetched_ = true;
    replaceContent(objects);
    return true;
}

void ArrayController::fetchAmong(const QList<ManagedObject*>& candidates)
{
    QList<ManagedObject*> objects;
    for (ManagedObject* object : candidates) {
        if (object && belongsToFetch(object))
            objects.append(object);
    }
    owner_ = nullptr;
    fetched_ = true;
    replaceContent(objects);
}

void ArrayController::setContentRelationship(ManagedObject* owner, const QString& key)
{
    owner_ = owner;
    ownerKey_ = key;
    fetched_ = false;
    replaceContent(owner ? owner->toMany(key) : QList<ManagedObject*>());
}

void ArrayController::setContent(const QList<ManagedObject*>& objects)
{
    owner_ = nullptr;
    fetched_ = false;
    replaceContent(objects);
}

void ArrayController::replaceContent(const QList<ManagedObject*>& objects)
{
    const qsizetype firstIndex = selectionIndex();
    emit arrangedObjectsAboutToBeReset();
    dropMergedValues();
    setContentList(objects);
    QList<ManagedObject*> arranged = arrangeObjects(content_);
    const bool changed = !sameObjects(arranged, arranged_);
    arranged_ = std::move(arranged);
    emit arrangedObjectsReset();
    emit contentChanged();
    if (changed)
        emit arrangedObjectsChanged();
    applySelection(selected_, firstIndex);
}

void ArrayController::setFilterPredicate(const Predicate& predicate)
{
    if (predicate == filterPredicate_)
        return;
    if (filterPredicate_.isNull() && arranged_.size() == content_.size() && !arrangingDescriptors_.isEmpty()
        && !(context_ && context_->hasUnprocessedChanges()))
        unfiltered_ = Unfiltered{content_, arranged_, arrangingDescriptors_, objectChanges_};
    filterPredicate_ = predicate;
    rearrangeObjects();
}

std::optional<QList<ManagedObject*>> ArrayController::takeUnfilteredArrangement()
{
    if (!unfiltered_ || !filterPredicate_.isNull())
        return std::nullopt;
    Unfiltered unfiltered = std::move(*unfiltered_);
    unfiltered_.reset();
    if (unfiltered.changes != objectChanges_ || unfiltered.descriptors != arrangingDescriptors_
        || (context_ && context_->hasUnprocessedChanges()) || !sameObjects(unfiltered.content, content_))
        return std::nullopt;
    return std::move(unfiltered.arranged);
}

void ArrayController::setSortDescriptors(const QList<SortDescriptor>& descriptors)
{
    if (descriptors == sortDescriptors_)
        return;
    sortDescriptors_ = descriptors;
    updateArrangingSortDescriptors();
    if (!turnAroundLastSort())
        rearrangeObjects();
}

bool ArrayController::turnAroundLastSort()
{
    // Without a context no change is heard of: every sort reads again.
    if (!lastSort_ || !context_ || lastSort_->changes != objectChanges_ || context_->hasUnprocessedChanges())
        return false;
    const QList<SortDescriptor>& was = lastSort_->descriptors;
    const QList<SortDescriptor>& now = arrangingDescriptors_;
    if (was.isEmpty() || was.size() != now.size() || was.first().reversed() != now.first()
        || !std::equal(was.cbegin() + 1, was.cend(), now.cbegin() + 1))
        return false;
    if (!(filterPredicate_ == lastSort_->filter) || !sameObjects(content_, lastSort_->content)
        || !sameObjects(arranged_, lastSort_->arranged))
        return false;
    QList<ManagedObject*> turned = SortDescriptor::reversedOnFirstDescriptor(arranged_, lastSort_->runStarts);
    lastSort_->arranged = turned;
    lastSort_->descriptors = now;
    const qsizetype firstIndex = selectionIndex();
    // The same rows in another order: one layout change, without the
    // comparison of both sets that applyArrangement makes for an order of
    // unknown rows.
    if (!sameObjects(turned, arranged_)) {
        emit layoutAboutToBeChanged();
        arranged_ = std::move(turned);
        emit layoutChanged();
        emit arrangedObjectsChanged();
    }
    applySelection(selected_, firstIndex);
    return true;
}

QList<SortDescriptor> ArrayController::arrangingSortDescriptorsFor(const QList<SortDescriptor>& descriptors) const
{
    return descriptors;
}

void ArrayController::updateArrangingSortDescriptors()
{
    arrangingDescriptors_ = arrangingSortDescriptorsFor(sortDescriptors_);
    dropMergedValues();
}

QList<ManagedObject*> ArrayController::arrangeObjects(const QList<ManagedObject*>& objects) const
{
    // Without a filter every object is shown: the list is shared, not
    // copied object by object (the sort makes its own).
    QList<ManagedObject*> arranged;
    if (filterPredicate_.isNull()) {
        arranged = objects;
    } else {
        arranged.reserve(objects.size());
        for (ManagedObject* object : objects) {
            if (filterPredicate_.evaluate(object))
                arranged.append(object);
        }
    }
    if (!arrangingDescriptors_.isEmpty())
        fireFaultsTogether(arranged);
    // The whole content arranged: kept for turning it around later.
    if (objects.constData() == content_.constData() && objects.size() == content_.size()
        && !arrangingDescriptors_.isEmpty()) {
        std::vector<qsizetype> runStarts = SortDescriptor::sortTellingRuns(arranged, arrangingDescriptors_);
        lastSort_ =
            LastSort{content_, arranged, filterPredicate_, arrangingDescriptors_, std::move(runStarts), objectChanges_};
    } else {
        SortDescriptor::sort(arranged, arrangingDescriptors_);
    }
    return arranged;
}

void ArrayController::fireFaultsTogether(const QList<ManagedObject*>& objects) const
{
    // Below this many, one query each costs less than gathering them.
    constexpr qsizetype FewFaults = 64;
    if (!context_ || objects.size() < FewFaults)
        return;
    QList<ManagedObjectID> faults;
    for (const ManagedObject* object : objects) {
        if (object && object->isFault() && object->managedObjectContext() == context_)
            faults.append(object->objectID());
    }
    if (faults.size() < FewFaults)
        return;
    Error error;
    // On failure each fault is fired on its own as it is read, and says
    // what went wrong there.
    if (!context_->prefetchObjectsWithIDs(faults, &error))
        qCWarning(lcPersistence) << "Reading" << faults.size() << "objects together failed:" << error.toString();
}

qsizetype ArrayController::indexOfArrangedObject(const ManagedObject* object) const
{
    return object ? arranged_.indexOf(object) : -1;
}

void ArrayController::rearrangeObjects()
{
    const qsizetype firstIndex = selectionIndex();
    // Every object of an unchanged content shown before and after (no
    // filter, nothing changed since the last sort of it): the new
    // arrangement is the same rows in another order.
    const bool reordersSameRows = filterPredicate_.isNull() && lastSort_ && context_
        && lastSort_->changes == objectChanges_ && !context_->hasUnprocessedChanges() && lastSort_->filter.isNull()
        && sameObjects(content_, lastSort_->content) && sameObjects(arranged_, lastSort_->arranged)
        && arranged_.size() == content_.size();
    dropMergedValues();
    std::optional<QList<ManagedObject*>> restored = takeUnfilteredArrangement();
    QList<ManagedObject*> arranged = restored ? std::move(*restored) : arrangeObjects(content_);
    if (reordersSameRows && arranged.size() == arranged_.size()) {
        if (!sameObjects(arranged, arranged_)) {
            emit layoutAboutToBeChanged();
            arranged_ = std::move(arranged);
            emit layoutChanged();
            emit arrangedObjectsChanged();
        }
    } else if (applyArrangement(arranged)) {
        emit arrangedObjectsChanged();
    }
    // The selection keeps what is still shown; when nothing is left it
    // moves to the object now at its old place.
    applySelection(selected_, firstIndex);
}

namespace {

// Beyond this many separate runs of rows a new arrangement is told as one
// layout change: removing or inserting each run costs a move of the rows
// behind it, in the controller and in every view.
constexpr qsizetype MaximumRowRuns = 64;
// Beyond this many objects moved in one event, sorting all again is cheaper
// than placing each.
constexpr qsizetype MaximumPlacedMovers = 64;
// Beyond this many objects joining in one event they are merged into the
// arrangement at once rather than inserted one by one.
constexpr qsizetype MaximumPlacedOneByOne = 8;

// Contiguous runs of sorted rows, as (first, last) pairs.
QList<std::pair<qsizetype, qsizetype>> runsOf(QList<qsizetype> rows)
{
    // Rows found by walking the arrangement come in order already.
    if (!std::is_sorted(rows.cbegin(), rows.cend()))
        std::sort(rows.begin(), rows.end());
    QList<std::pair<qsizetype, qsizetype>> runs;
    for (qsizetype row : rows) {
        if (row < 0)
            continue;
        if (!runs.isEmpty() && runs.last().second + 1 >= row)
            runs.last().second = std::max(runs.last().second, row);
        else
            runs.append({row, row});
    }
    return runs;
}

// Whether `part` is `whole` with some rows left out, the others in the
// same order; the rows of `whole` left out go to `omitted`.
bool rowsLeftOut(const QList<ManagedObject*>& whole, const QList<ManagedObject*>& part, QList<qsizetype>* omitted)
{
    omitted->clear();
    const qsizetype spare = whole.size() - part.size();
    if (spare < 0)
        return false;
    qsizetype next = 0;
    for (qsizetype row = 0; row < whole.size(); ++row) {
        if (next < part.size() && whole.at(row) == part.at(next)) {
            ++next;
        } else {
            omitted->append(row);
            if (omitted->size() > spare)
                return false;
        }
    }
    return next == part.size();
}

}  // namespace

bool ArrayController::applyArrangement(const QList<ManagedObject*>& arranged)
{
    if (sameObjects(arranged, arranged_))
        return false;
    // A new order of the same objects (a sort) is one layout change. The
    // objects sorted by address tell it, without the two sets of every
    // object the general case below builds.
    if (arranged.size() == arranged_.size()) {
        if (sameObjectsInAnyOrder(arranged, arranged_)) {
            emit layoutAboutToBeChanged();
            arranged_ = arranged;
            emit layoutChanged();
            return true;
        }
    }
    QList<qsizetype> leaving;
    QList<qsizetype> entering;
    QList<ManagedObject*> kept;
    // A filter that narrows or widens keeps the order of the rows that
    // stay: one arrangement is the other with rows left out, which one
    // pass over both tells, without a set of every object.
    if (rowsLeftOut(arranged_, arranged, &leaving)) {
        kept = arranged;
    } else if (rowsLeftOut(arranged, arranged_, &entering)) {
        kept = arranged_;
    } else {
        leaving.clear();
        entering.clear();
        const QSet<ManagedObject*> before(arranged_.cbegin(), arranged_.cend());
        const QSet<ManagedObject*> after(arranged.cbegin(), arranged.cend());
        for (qsizetype row = 0; row < arranged_.size(); ++row) {
            if (!after.contains(arranged_.at(row)))
                leaving.append(row);
        }
        kept.reserve(arranged.size());
        for (qsizetype row = 0; row < arranged.size(); ++row) {
            if (before.contains(arranged.at(row)))
                kept.append(arranged.at(row));
            else
                entering.append(row);
        }
    }
    const auto leavingRuns = runsOf(leaving);
    const auto enteringRuns = runsOf(entering);
    if (leavingRuns.size() + enteringRuns.size() > MaximumRowRuns) {
        emit layoutAboutToBeChanged();
        arranged_ = arranged;
        emit layoutChanged();
        return true;
    }
    // Removed from the back so that the rows before stay where they are.
    for (auto run = leavingRuns.crbegin(); run != leavingRuns.crend(); ++run)
        removeRows(run->first, run->second);
    if (!sameObjects(kept, arranged_)) {
        emit layoutAboutToBeChanged();
        arranged_ = kept;
        emit layoutChanged();
    }
    // Inserted from the front: everything before a run is in place by then.
    for (const auto& [first, last] : enteringRuns) {
        emit rowsAboutToBeInserted(first, last);
        arranged_.insert(first, last - first + 1, nullptr);
        std::copy(arranged.cbegin() + first, arranged.cbegin() + last + 1, arranged_.begin() + first);
        emit rowsInserted(first, last);
    }
    return true;
}

void ArrayController::insertRow(qsizetype row, ManagedObject* object)
{
    emit rowsAboutToBeInserted(row, row);
    arranged_.insert(row, object);
    emit rowsInserted(row, row);
}

void ArrayController::removeRows(qsizetype first, qsizetype last)
{
    emit rowsAboutToBeRemoved(first, last);
    arranged_.remove(first, last - first + 1);
    emit rowsRemoved(first, last);
}

void ArrayController::removeShownObjects(const QList<ManagedObject*>& objects)
{
    const auto runs = runsOf(rowsOf(objects));
    for (auto run = runs.crbegin(); run != runs.crend(); ++run)
        removeRows(run->first, run->second);
}

void ArrayController::moveRow(qsizetype from, qsizetype to)
{
    if (from == to)
        return;
    emit rowsAboutToBeMoved(from, from, to);
    arranged_.move(from, to);
    emit rowsMoved(from, from, to);
}

void ArrayController::emitRowsChanged(const QList<ManagedObject*>& objects)
{
    for (const auto& [first, last] : runsOf(rowsOf(objects)))
        emit rowsChanged(first, last);
}

QList<qsizetype> ArrayController::rowsOf(const QList<ManagedObject*>& objects) const
{
    QList<qsizetype> rows;
    rows.reserve(objects.size());
    // A few objects are looked up one by one: walking the rows compares
    // pointers only. Many are looked for first where the sort order puts
    // each, a few comparisons apiece rather than a walk of every row.
    QList<qsizetype> missed;
    const bool few = objects.size() <= 8;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const qsizetype row = few ? -1 : searchedRowOf(objects.at(i));
        rows.append(row);
        if (row < 0)
            missed.append(i);
    }
    if (missed.size() <= 8) {
        for (qsizetype i : std::as_const(missed))
            rows[i] = arranged_.indexOf(objects.at(i));
        return rows;
    }
    // The rest are found in one pass over the shown objects, looking each
    // up among the few asked for: an index of every shown object would
    // cost a hash insert per row of a large library.
    QHash<const ManagedObject*, qsizetype> wanted;
    wanted.reserve(missed.size());
    for (qsizetype i : std::as_const(missed))
        wanted.insert(objects.at(i), -1);
    qsizetype found = 0;
    for (qsizetype row = 0; row < arranged_.size() && found < wanted.size(); ++row) {
        const auto it = wanted.find(arranged_.at(row));
        if (it != wanted.end() && *it < 0) {
            *it = row;
            ++found;
        }
    }
    for (qsizetype i : std::as_const(missed))
        rows[i] = wanted.value(objects.at(i));
    return rows;
}

qsizetype ArrayController::searchedRowOf(const ManagedObject* object) const
{
    // A deleted object's values are no longer its own to compare by.
    if (!object || arrangingDescriptors_.isEmpty() || arranged_.isEmpty() || object->isDeleted())
        return -1;
    const auto compare = [&](qsizetype row) {
        return SortDescriptor::compare(arranged_.at(row), object, arrangingDescriptors_);
    };
    // The first row that does not sort before `object`...
    qsizetype low = 0;
    qsizetype high = arranged_.size();
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (compare(middle) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    // ...and the object among the few that sort equal to it; a long run of
    // equals is left to the caller's walk.
    constexpr qsizetype MaximumEqualsSearched = 32;
    for (qsizetype row = low; row < arranged_.size() && row - low < MaximumEqualsSearched; ++row) {
        if (arranged_.at(row) == object)
            return row;
        if (compare(row) > 0)
            break;
    }
    return -1;
}

bool ArrayController::anySelectedAmong(const QList<ManagedObject*>& objects) const
{
    if (selected_.isEmpty() || objects.isEmpty())
        return false;
    // A set of the shorter list, the longer one walked.
    const bool fewerSelected = selected_.size() <= objects.size();
    const QList<ManagedObject*>& few = fewerSelected ? selected_ : objects;
    const QList<ManagedObject*>& many = fewerSelected ? objects : selected_;
    const QSet<const ManagedObject*> set(few.cbegin(), few.cend());
    return std::any_of(many.cbegin(), many.cend(), [&](const ManagedObject* object) { return set.contains(object); });
}

qsizetype ArrayController::insertionRow(const ManagedObject* object, qsizetype skip) const
{
    const qsizetype count = arranged_.size() - (skip >= 0 ? 1 : 0);
    if (arrangingDescriptors_.isEmpty())
        return count;
    const auto at = [&](qsizetype row) { return arranged_.at(skip >= 0 && row >= skip ? row + 1 : row); };
    // The first row whose object sorts after `object`.
    qsizetype low = 0;
    qsizetype high = count;
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (SortDescriptor::compare(object, at(middle), arrangingDescriptors_) < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

bool ArrayController::mergeIntoArranged(QList<ManagedObject*> newcomers)
{
    if (newcomers.isEmpty())
        return false;
    const QList<SortDescriptor>& descriptors = arrangingDescriptors_;
    const qsizetype count = arranged_.size();
    // For each newcomer, the number of shown objects that go before it.
    std::vector<qsizetype> before(size_t(newcomers.size()), count);
    if (!descriptors.isEmpty()) {
        // Each newcomer's values are read once: it is compared a few times
        // with the shown objects and with the other newcomers, and a value
        // can be derived or read back from the store each time it is asked.
        // Newcomers are mostly objects just made, which hold their values
        // unpacked: a stored key is read in place.
        std::vector<KeyValueCoding::StoredRead> reads(size_t(descriptors.size()));
        for (qsizetype d = 0; d < descriptors.size(); ++d) {
            if (!descriptors.at(d).keyPath().contains(u'.'))
                reads[size_t(d)].key = descriptors.at(d).keyPath();
        }
        std::vector<MergedValues> values;
        values.reserve(size_t(newcomers.size()));
        for (qsizetype k = 0; k < newcomers.size(); ++k) {
            QVariantList own;
            own.reserve(descriptors.size());
            const ManagedObject* newcomer = newcomers.at(k);
            for (qsizetype d = 0; d < descriptors.size(); ++d) {
                KeyValueCoding::StoredRead& read = reads[size_t(d)];
                if (!newcomer)
                    own.append(QVariant());
                else if (const QVariant* held = read.key.isEmpty() ? nullptr : newcomer->heldValueForKey(read))
                    own.append(*held);
                else
                    own.append(newcomer->valueForKeyPath(descriptors.at(d).keyPath()));
            }
            values.push_back(mergedValues(std::move(own)));
        }
        const bool keepsValues = !throughRelationships();
        const auto compareNewcomers = [&](qsizetype a, qsizetype b) {
            return compareMerged(values[size_t(a)], values[size_t(b)]);
        };
        std::vector<qsizetype> order(size_t(newcomers.size()));
        std::iota(order.begin(), order.end(), qsizetype(0));
        const auto newcomerBefore = [&](qsizetype a, qsizetype b) { return compareNewcomers(a, b) < 0; };
        if (!std::is_sorted(order.cbegin(), order.cend(), newcomerBefore)) {
            std::stable_sort(order.begin(), order.end(), newcomerBefore);
            QList<ManagedObject*> sorted;
            sorted.reserve(newcomers.size());
            std::vector<MergedValues> sortedValues;
            sortedValues.reserve(values.size());
            for (qsizetype k : order) {
                sorted.append(newcomers.at(k));
                sortedValues.push_back(std::move(values[size_t(k)]));
            }
            newcomers = std::move(sorted);
            values = std::move(sortedValues);
        }
        // Each goes after the shown objects it sorts equal to, and after the
        // newcomers before it, as insertionRow() places one: the shown
        // objects up to it are found by a search that gallops from where
        // the last one went, so that a slice costs a few comparisons per
        // newcomer.
        qsizetype next = 0;
        for (qsizetype k = 0; k < newcomers.size(); ++k) {
            const MergedValues& own = values[size_t(k)];
            const auto afterNewcomer = [&](qsizetype row) {
                const ManagedObject* shown = arranged_.at(row);
                if (keepsValues)
                    return compareMerged(own, mergedValuesOf(shown)) < 0;
                for (qsizetype d = 0; d < descriptors.size(); ++d) {
                    const SortDescriptor& descriptor = descriptors.at(d);
                    if (const int c =
                            descriptor.compareValues(own.values.at(d), shown->valueForKeyPath(descriptor.keyPath())))
                        return c < 0;
                }
                return false;
            };
            qsizetype step = 1;
            qsizetype low = next;
            qsizetype high = next;
            while (high < count && !afterNewcomer(high)) {
                low = high + 1;
                high = std::min(count, high + step);
                step *= 2;
            }
            while (low < high) {
                const qsizetype middle = low + (high - low) / 2;
                if (afterNewcomer(middle))
                    high = middle;
                else
                    low = middle + 1;
            }
            before[size_t(k)] = low;
            next = low;
        }
        // Kept for the next merge, where the newcomers are shown objects.
        if (keepsValues) {
            for (qsizetype k = 0; k < newcomers.size(); ++k) {
                if (newcomers.at(k))
                    mergedValues_.emplace(newcomers.at(k), std::move(values[size_t(k)]));
            }
        }
    }
    // Newcomer k lands on row before[k] + k: those sharing a place make one
    // run of rows.
    QList<std::pair<qsizetype, qsizetype>> runs;
    for (qsizetype k = 0; k < newcomers.size(); ++k) {
        const qsizetype row = before[size_t(k)] + k;
        if (!runs.isEmpty() && runs.last().second + 1 == row)
            runs.last().second = row;
        else
            runs.append({row, row});
    }
    if (runs.size() > MaximumRowRuns) {
        // Merged from the back into the grown list: every shown object
        // moves once, and nothing is copied whole.
        emit layoutAboutToBeChanged();
        arranged_.resize(count + newcomers.size());
        qsizetype from = count;
        qsizetype to = arranged_.size();
        for (qsizetype k = newcomers.size() - 1; k >= 0; --k) {
            while (from > before[size_t(k)])
                arranged_[--to] = arranged_[--from];
            arranged_[--to] = newcomers.at(k);
        }
        emit layoutChanged();
        return true;
    }
    // Inserted from the front: everything before a run is in place by then.
    qsizetype k = 0;
    for (const auto& [first, last] : std::as_const(runs)) {
        emit rowsAboutToBeInserted(first, last);
        arranged_.insert(first, last - first + 1, nullptr);
        for (qsizetype row = first; row <= last; ++row)
            arranged_[row] = newcomers.at(k++);
        emit rowsInserted(first, last);
    }
    return true;
}

ArrayController::MergedValues ArrayController::mergedValues(QVariantList values) const
{
    MergedValues merged;
    if (!arrangingDescriptors_.isEmpty() && !values.isEmpty()
        && arrangingDescriptors_.constFirst().comparator() == SortDescriptor::Comparator::Plain) {
        if (const QString* text = ValueComparison::stringIn(values.constFirst())) {
            merged.head = ValueComparison::codePointHead(*text);
            merged.headed = true;
            merged.text = *text;
        }
    }
    merged.values = std::move(values);
    return merged;
}

int ArrayController::compareMerged(const MergedValues& a, const MergedValues& b) const
{
    const QList<SortDescriptor>& descriptors = arrangingDescriptors_;
    qsizetype d = 0;
    if (a.headed && b.headed) {
        // Word by word, as the heads are made to be compared. Equal heads
        // leave the texts to decide.
        int c = 0;
        for (size_t word = 0; word < a.head.size() && c == 0; ++word) {
            if (a.head[word] != b.head[word])
                c = a.head[word] < b.head[word] ? -1 : 1;
        }
        if (c == 0)
            c = ValueComparison::compareCodePoints(a.text, b.text);
        if (c != 0)
            return descriptors.constFirst().ascending() ? c : -c;
        d = 1;
    }
    for (; d < descriptors.size(); ++d) {
        if (const int c = descriptors.at(d).compareValues(a.values.at(d), b.values.at(d)))
            return c;
    }
    return 0;
}

const ArrayController::MergedValues& ArrayController::mergedValuesOf(const ManagedObject* object) const
{
    auto found = mergedValues_.find(object);
    if (found == mergedValues_.end()) {
        QVariantList values;
        values.reserve(arrangingDescriptors_.size());
        for (const SortDescriptor& descriptor : arrangingDescriptors_)
            values.append(object ? object->valueForKeyPath(descriptor.keyPath()) : QVariant());
        found = mergedValues_.insert(object, mergedValues(std::move(values)));
    }
    return found.value();
}

void ArrayController::dropMergedValues()
{
    // Lists of values hold texts, dates and numbers whose shared parts are
    // counted atomically: another thread may let go of them.
    constexpr qsizetype FreedHere = 4096;
    if (mergedValues_.size() <= FreedHere) {
        mergedValues_.clear();
        return;
    }
    auto dropped = std::make_shared<QHash<const ManagedObject*, MergedValues>>(std::move(mergedValues_));
    mergedValues_ = {};
    // Moved along, so that the worker holds the only reference.
    QThreadPool::globalInstance()->start([dropped = std::move(dropped)]() mutable { dropped.reset(); });
}

void ArrayController::forgetMergedValues(const QList<ManagedObject*>& objects)
{
    for (const ManagedObject* object : objects)
        mergedValues_.remove(object);
}

bool ArrayController::isInPlace(qsizetype row) const
{
    if (arrangingDescriptors_.isEmpty())
        return true;
    const ManagedObject* object = arranged_.at(row);
    if (row > 0 && SortDescriptor::compare(arranged_.at(row - 1), object, arrangingDescriptors_) > 0)
        return false;
    return row + 1 >= arranged_.size()
        || SortDescriptor::compare(object, arranged_.at(row + 1), arrangingDescriptors_) <= 0;
}

void ArrayController::rearrangeObjectsAfterCurrentEvent()
{
    if (rearrangeHook_ != 0 && EndOfEventHook::isPending(rearrangeHook_))
        return;
    rearrangeHook_ = EndOfEventHook::add([this] {
        rearrangeHook_ = 0;
        rearrangeObjects();
    });
}

void ArrayController::applySelection(const QList<ManagedObject*>& objects, qsizetype fallbackIndex)
{
    QList<ManagedObject*> selection;
    if (objects.size() <= 16) {
        // A small selection is found row by row rather than by walking
        // every arranged object.
        QList<qsizetype> rows = rowsOf(objects);
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        for (qsizetype row : rows) {
            if (row >= 0)
                selection.append(arranged_.at(row));
        }
    } else {
        const QSet<ManagedObject*> wanted(objects.cbegin(), objects.cend());
        for (ManagedObject* object : std::as_const(arranged_)) {
            if (wanted.contains(object))
                selection.append(object);
        }
    }
    if (selection.isEmpty() && avoidsEmptySelection_ && !arranged_.isEmpty())
        selection.append(arranged_.at(std::clamp<qsizetype>(fallbackIndex, 0, arranged_.size() - 1)));
    if (!sameObjects(selection, selected_)) {
        selected_ = selection;
        emit selectionChanged();
    }
}

void ArrayController::addObject(ManagedObject* object)
{
    if (!object)
        return;
    const qsizetype firstIndex = selectionIndex();
    const bool clearsFilter = clearsFilterOnInsertion_ && !filterPredicate_.isNull();
    if (clearsFilter)
        filterPredicate_ = Predicate();
    if (owner_) {
        owner_->addToMany(object, ownerKey_);
        setContentList(owner_->toMany(ownerKey_));
    } else if (!contentSet_.contains(object)) {
        content_.append(object);
        contentSet_.insert(object);
    }
    emit contentChanged();
    if (clearsFilter) {
        rearrangeObjects();
    } else if (!arranged_.contains(object)) {
        const QList<ManagedObject*> placed = arrangeObjects({object});
        if (!placed.isEmpty()) {
            insertRow(insertionRow(object), object);
            emit arrangedObjectsChanged();
        }
        applySelection(selected_, firstIndex);
    }
    if (selectsInsertedObjects_)
        setSelectedObjects({object});
}

void ArrayController::addObjects(const QList<ManagedObject*>& objects)
{
    if (objects.size() <= 1) {
        if (!objects.isEmpty())
            addObject(objects.first());
        return;
    }
    const qsizetype firstIndex = selectionIndex();
    const bool clearsFilter = clearsFilterOnInsertion_ && !filterPredicate_.isNull();
    if (clearsFilter)
        filterPredicate_ = Predicate();
    // Only objects new to the content can be new to the arrangement.
    QList<ManagedObject*> added;
    QSet<ManagedObject*> seen;
    seen.reserve(objects.size());
    for (ManagedObject* object : objects) {
        if (object && !contentSet_.contains(object) && !seen.contains(object)) {
            seen.insert(object);
            added.append(object);
        }
    }
    if (owner_) {
        for (ManagedObject* object : objects) {
            if (object)
                owner_->addToMany(object, ownerKey_);
        }
        setContentList(owner_->toMany(ownerKey_));
    } else {
        content_.append(added);
        contentSet_.unite(seen);
    }
    emit contentChanged();
    if (clearsFilter) {
        rearrangeObjects();
    } else {
        const QList<ManagedObject*> placed = arrangeObjects(added);
        bool changed = false;
        if (placed.size() > MaximumPlacedOneByOne) {
            changed = mergeIntoArranged(placed);
        } else {
            for (ManagedObject* object : placed) {
                insertRow(insertionRow(object), object);
                changed = true;
            }
        }
        if (changed)
            emit arrangedObjectsChanged();
        applySelection(selected_, firstIndex);
    }
    if (selectsInsertedObjects_ && !added.isEmpty())
        setSelectedObjects({added.last()});
}

void ArrayController::removeObjects(const QList<ManagedObject*>& objects)
{
    if (objects.size() <= 1) {
        if (!objects.isEmpty())
            removeObject(objects.first());
        return;
    }
    QSet<ManagedObject*> leaving;
    for (ManagedObject* object : objects) {
        if (owner_)
            owner_->removeFromMany(object, ownerKey_);
        if (contentSet_.remove(object))
            leaving.insert(object);
    }
    if (leaving.isEmpty())
        return;
    for (const ManagedObject* object : std::as_const(leaving))
        mergedValues_.remove(object);
    content_.removeIf([&](ManagedObject* object) { return leaving.contains(object); });
    emit contentChanged();
    const qsizetype firstIndex = selectionIndex();
    QList<ManagedObject*> kept = arranged_;
    kept.removeIf([&](ManagedObject* object) { return leaving.contains(object); });
    if (applyArrangement(kept))
        emit arrangedObjectsChanged();
    applySelection(selected_, firstIndex);
}

void ArrayController::removeObject(ManagedObject* object)
{
    if (owner_)
        owner_->removeFromMany(object, ownerKey_);
    if (content_.removeAll(object) == 0)
        return;
    contentSet_.remove(object);
    mergedValues_.remove(object);
    emit contentChanged();
    const qsizetype firstIndex = selectionIndex();
    const qsizetype row = arranged_.indexOf(object);
    if (row >= 0) {
        removeRows(row, row);
        emit arrangedObjectsChanged();
    }
    applySelection(selected_, firstIndex);
}

bool ArrayController::setSelectedObjects(const QList<ManagedObject*>& objects)
{
    const QList<ManagedObject*> before = selected_;
    applySelection(objects);
    return selected_ != before;
}

QList<qsizetype> ArrayController::selectionIndexes() const
{
    QList<qsizetype> indexes;
    const QSet<ManagedObject*> selected(selected_.cbegin(), selected_.cend());
    for (qsizetype i = 0; i < arranged_.size(); ++i) {
        if (selected.contains(arranged_.at(i)))
            indexes.append(i);
    }
    return indexes;
}

bool ArrayController::setSelectionIndexes(const QList<qsizetype>& indexes)
{
    QList<ManagedObject*> objects;
    for (qsizetype index : indexes) {
        if (index >= 0 && index < arranged_.size())
            objects.append(arranged_.at(index));
    }
    return setSelectedObjects(objects);
}

qsizetype ArrayController::selectionIndex() const
{
    return selected_.isEmpty() ? -1 : arranged_.indexOf(selected_.first());
}

bool ArrayController::setSelectionIndex(qsizetype index)
{
    return setSelectionIndexes(index < 0 ? QList<qsizetype>() : QList<qsizetype>{index});
}

bool ArrayController::canSelectPrevious() const
{
    return selectionIndex() > 0;
}

bool ArrayController::canSelectNext() const
{
    if (selected_.isEmpty())
        return false;
    return arranged_.indexOf(selected_.last()) + 1 < arranged_.size();
}

void ArrayController::selectPrevious()
{
    if (canSelectPrevious())
        setSelectionIndex(selectionIndex() - 1);
}

void ArrayController::selectNext()
{
    if (canSelectNext())
        setSelectionIndex(arranged_.indexOf(selected_.last()) + 1);
}

QStringList ArrayController::automaticRearrangementKeyPaths() const
{
    return automaticallyRearranges_ ? rearrangingKeyPaths() : QStringList();
}

QStringList ArrayController::rearrangingKeyPaths() const
{
    QStringList paths;
    collectKeyPaths(filterPredicate_, &paths);
    for (const SortDescriptor& descriptor : sortDescriptors_) {
        if (!paths.contains(descriptor.keyPath()))
            paths.append(descriptor.keyPath());
    }
    return paths;
}

void ArrayController::setContentList(const QList<ManagedObject*>& objects)
{
    // Other objects: what was shown of the last ones is no use.
    if (!sameObjects(objects, content_))
        unfiltered_.reset();
    content_ = objects;
    contentSet_ = QSet<ManagedObject*>(objects.cbegin(), objects.cend());
}

bool ArrayController::belongsToFetch(const ManagedObject* object) const
{
    if (object->isDeleted())
        return false;
    const bool kind = includesSubentities_ ? object->isKindOfEntity(entityName_) : object->entityName() == entityName_;
    return kind && fetchPredicate_.evaluate(object);
}

void ArrayController::objectsDidChange(const ObjectChanges& changes)
{
    if (changes.inserted.isEmpty()) {
        dropMergedValues();
    } else if (!mergedValues_.isEmpty()) {
        forgetMergedValues(changes.updated);
        forgetMergedValues(changes.deleted);
    }
    // A change that can alter a shown value (one of the content, or any
    // object while a key path goes through relationships, as rearranging
    // itself counts them) ends what the last sort knew.
    bool touchesShown = !changes.inserted.isEmpty() || !changes.deleted.isEmpty() || throughRelationships();
    for (qsizetype i = 0; !touchesShown && i < changes.updated.size(); ++i)
        touchesShown = contentSet_.contains(changes.updated.at(i));
    if (touchesShown) {
        ++objectChanges_;
        // The last sort no longer holds, and its copies of the content and
        // of the arrangement would make the first change to either copy
        // it whole.
        lastSort_.reset();
        unfiltered_.reset();
    }
    // What left and what joined the content.
    QList<ManagedObject*> leaving;
    QList<ManagedObject*> entering;
    // Deleted objects go at once: they are freed soon after this signal.
    if (!changes.deleted.isEmpty()) {
        const QSet<ManagedObject*> deleted(changes.deleted.cbegin(), changes.deleted.cend());
        if (owner_ && deleted.contains(owner_)) {
            owner_ = nullptr;
            leaving = content_;
            setContentList({});
        }
        const qsizetype left = leaving.size();
        for (ManagedObject* object : changes.deleted) {
            if (contentSet_.remove(object))
                leaving.append(object);
        }
        if (leaving.size() > left)
            content_.removeIf([&](ManagedObject* object) { return deleted.contains(object); });
    }
    if (owner_) {
        if (changes.updated.contains(owner_) || changes.inserted.contains(owner_)) {
            const QList<ManagedObject*> now = owner_->toMany(ownerKey_);
            if (!sameObjects(now, content_)) {
                const QSet<ManagedObject*> nowSet(now.cbegin(), now.cend());
                for (ManagedObject* object : content_) {
                    if (!nowSet.contains(object))
                        leaving.append(object);
                }
                for (ManagedObject* object : now) {
                    if (!contentSet_.contains(object))
                        entering.append(object);
                }
                setContentList(now);
            }
        }
    } else if (fetched_) {
        for (ManagedObject* object : changes.inserted) {
            if (!contentSet_.contains(object) && belongsToFetch(object)) {
                content_.append(object);
                contentSet_.insert(object);
                entering.append(object);
            }
        }
        for (ManagedObject* object : changes.updated) {
            const bool in = contentSet_.contains(object);
            if (in == belongsToFetch(object))
                continue;
            if (in) {
                content_.removeAll(object);
                contentSet_.remove(object);
                leaving.append(object);
            } else {
                content_.append(object);
                contentSet_.insert(object);
                entering.append(object);
            }
        }
    }
    const bool contentChanges = !leaving.isEmpty() || !entering.isEmpty();

    // The changed objects that stay in the content: shown ones that the
    // filter now hides or that are out of order move, hidden ones that
    // the filter now shows join.
    const QSet<ManagedObject*> joined(entering.cbegin(), entering.cend());
    const QSet<ManagedObject*> left(leaving.cbegin(), leaving.cend());
    QList<ManagedObject*> stayed;
    bool relatedChanged = false;
    for (ManagedObject* object : changes.updated) {
        if (!contentSet_.contains(object))
            relatedChanged = relatedChanged || !left.contains(object);
        else if (!joined.contains(object))
            stayed.append(object);
    }
    const QList<qsizetype> stayedRows = rowsOf(stayed);
    QList<ManagedObject*> hidden;
    QList<ManagedObject*> shownChanged;
    QList<ManagedObject*> toPlace = entering;
    bool outOfPlace = false;
    if (automaticallyRearranges_ && (!filterPredicate_.isNull() || !sortDescriptors_.isEmpty())) {
        for (qsizetype i = 0; i < stayed.size(); ++i) {
            ManagedObject* object = stayed.at(i);
            const bool shown = stayedRows.at(i) >= 0;
            const bool passes = filterPredicate_.evaluate(object);
            if (shown && !passes)
                hidden.append(object);
            else if (!shown && passes)
                toPlace.append(object);
            else if (shown)
                shownChanged.append(object);
            if (shown && passes && !isInPlace(stayedRows.at(i)))
                outOfPlace = true;
        }
        // A key path through a related object orders or filters anew when
        // that object changes; too many movers are cheaper sorted again.
        if ((relatedChanged && throughRelationships()) || (outOfPlace && shownChanged.size() > MaximumPlacedMovers)) {
            if (contentChanges)
                emit contentChanged();
            rearrangeObjects();
            QList<ManagedObject*> shown;
            for (ManagedObject* object : changes.updated) {
                if (contentSet_.contains(object))
                    shown.append(object);
            }
            emitRowsChanged(shown);
            if (anySelectedAmong(shown))
                emit selectedObjectsChanged();
            return;
        }
    } else {
        for (qsizetype i = 0; i < stayed.size(); ++i) {
            if (stayedRows.at(i) >= 0)
                shownChanged.append(stayed.at(i));
        }
    }

    if (contentChanges)
        emit contentChanged();
    const qsizetype firstIndex = selectionIndex();
    const qsizetype rowsBefore = arranged_.size();
    bool arrangementChanged = false;
    if (!leaving.isEmpty() || !hidden.isEmpty()) {
        forgetMergedValues(leaving);
        removeShownObjects(leaving + hidden);
        arrangementChanged = arranged_.size() != rowsBefore;
    }
    // Objects out of place are placed again; when several are, all changed
    // ones are, since one out of place can make its neighbour look in place.
    const QList<ManagedObject*> movers = outOfPlace ? shownChanged : QList<ManagedObject*>();
    if (contentChanges || !toPlace.isEmpty() || !movers.isEmpty()) {
        const QList<ManagedObject*> placed = arrangeObjects(toPlace + movers);
        const QSet<ManagedObject*> placedSet(placed.cbegin(), placed.cend());
        QList<ManagedObject*> unplaced;
        for (ManagedObject* object : movers) {
            if (!placedSet.contains(object))
                unplaced.append(object);
        }
        if (!unplaced.isEmpty()) {
            removeShownObjects(unplaced);
            arrangementChanged = true;
        }
        QList<ManagedObject*> placedMovers;
        for (ManagedObject* object : placed) {
            if (movers.contains(object))
                placedMovers.append(object);
        }
        const QSet<ManagedObject*> moving(placedMovers.cbegin(), placedMovers.cend());
        if (placedMovers.size() == 1) {
            const qsizetype from = arranged_.indexOf(placedMovers.first());
            const qsizetype to = insertionRow(placedMovers.first(), from);
            if (to != from) {
                moveRow(from, to);
                arrangementChanged = true;
            }
        } else if (placedMovers.size() > 1) {
            emit layoutAboutToBeChanged();
            arranged_.removeIf([&](ManagedObject* object) { return moving.contains(object); });
            for (ManagedObject* object : placedMovers)
                arranged_.insert(insertionRow(object), object);
            emit layoutChanged();
            arrangementChanged = true;
        }
        QList<ManagedObject*> newcomers;
        for (ManagedObject* object : placed) {
            if (!moving.contains(object))
                newcomers.append(object);
        }
        if (newcomers.size() > MaximumPlacedOneByOne) {
            // Many at once (a slice of an import): merged in one pass and
            // told as a few runs of rows or one layout change, not as a
            // row each that moves every row behind it in every view.
            arrangementChanged = mergeIntoArranged(newcomers) || arrangementChanged;
        } else {
            for (ManagedObject* object : newcomers) {
                insertRow(insertionRow(object), object);
                arrangementChanged = true;
            }
        }
    }
    emitRowsChanged(shownChanged);
    if (arrangementChanged)
        emit arrangedObjectsChanged();
    applySelection(selected_, firstIndex);
    if (anySelectedAmong(shownChanged))
        emit selectedObjectsChanged();
}

bool ArrayController::throughRelationships() const
{
    const QStringList paths = rearrangingKeyPaths();
    return std::any_of(paths.cbegin(), paths.cend(), [](const QString& path) { return path.contains(u'.'); });
}

bool ArrayController::setValueForKeyPath(const QVariant& value, const QString& keyPath)
{
    if (!keyPath.startsWith(SelectionKeyPathPrefix)) {
        qCWarning(lcPersistence) << "An array controller has no settable key path" << keyPath;
        return false;
    }
    const QString rest = keyPath.mid(SelectionKeyPathPrefix.size());
    // A snapshot: setting may change the selection.
    const QList<ManagedObject*> objects = selected_;
    for (ManagedObject* object : objects)
        object->setValueForKeyPath(value, rest);
    return true;
}
