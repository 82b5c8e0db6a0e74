/*
 * Compares two snapshots of a record folder by identifier and digest, and reports what was
 * inserted, updated or deleted between them.
 */
#include "RecordChanges.h"

std::optional<RecordChanges> RecordChanges::between(const Seen& before, const Seen& after)
{
    if (!before.available && !after.available)
        return std::nullopt;
    if (before.available != after.available)
        return RecordChanges{};  // appearing or vanishing as a whole
    QStringList inserted, updated, deleted;
    for (auto it = after.digests.cbegin(); it != after.digests.cend(); ++it) {
        // A record in both snapshots counts as updated only if its digest differs; a changed path
        // alone is not reported.
        const auto old = before.digests.constFind(it.key());
        if (old == before.digests.cend())
            inserted.append(it.key());
        else if (*old != *it)
            updated.append(it.key());
    }
    for (auto it = before.digests.cbegin(); it != before.digests.cend(); ++it) {
        if (!after.digests.contains(it.key()))
            deleted.append(it.key());
    }
    if (inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty())
        return std::nullopt;
    // QHash iterates in no fixed order, so sorting makes the lists predictable.
    inserted.sort();
    updated.sort();
    deleted.sort();
    return RecordChanges{inserted, updated, deleted};
}
