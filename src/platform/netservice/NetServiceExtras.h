#pragma once

#include <QString>

// Service-name operations shared by every DNS-SD service the application
// publishes or browses.
namespace NetServiceExtras {

// The text before the first possessive "'s " (or "’s "); the whole text
// when it has none.
QString stringWithEverythingAfterPossesiveTruncated(const QString& string);

// A name fit for a DNS-SD instance label: the possessive tail cut off,
// characters dropped from the end while the UTF-8 form is 56 bytes or
// longer (never splitting a surrogate pair), "…" appended when anything
// was dropped, and "-" for an empty result. The result never exceeds 63
// UTF-8 bytes.
QString stringPossiblyTruncatedTo63OctetsForNetServiceName(const QString& string);

// "UUID|human readable" names of the phone services.
QString netServiceNameLibraryUUIDPortion(const QString& name);
QString netServiceNameHumanReadablePortion(const QString& name);
int netServiceNameCompareHumanReadablePortionFirst(const QString& name, const QString& other);

}  // namespace NetServiceExtras
