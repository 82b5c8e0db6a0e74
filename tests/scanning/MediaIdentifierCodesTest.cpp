/*
 * Runs two tables through the code finder and the check-digit rules beneath it. The first gives
 * free text to embeddedMediaIdentifierCodes and compares the codes found, joined by commas in the
 * order EAN, ISBN, B-code. The second calls the EAN and ISBN checks directly, so a failure there
 * points to the arithmetic and not to the search in the text.
 */
#include "MediaIdentifierCodes.h"
#include "MediaIdentifierCodesPrivate.h"

#include <gtest/gtest.h>

using namespace MediaIdentifierCodes;
using namespace MediaIdentifierCodesPrivate;

namespace {

// Nothing found prints as "<nil>", which keeps it apart from an empty list, printed as an empty
// string.
std::string show(const std::optional<QStringList>& codes)
{
    return codes ? codes->join(u',').toStdString() : std::string("<nil>");
}

TEST(MediaIdentifierCodes, CodesFoundInText)
{
    const struct {
        const char* text;
        const char* expected;  // joined by commas; nullptr: nothing found
    } cases[] = {
        {"4006381333931", "4006381333931"},
        {"scanned: 036000291452\n", "0036000291452"},  // UPC-A gains a leading 0
        {"12345678905 3", "0012345678905"},  // 11 digits by the same rule
        {"036000291453 then 4006381333931", nullptr},  // only the first run is checked
        {"40063813339312", nullptr},  // 14 digits: neither pattern
        {"0306406152", "0306406152"},
        {"isbn 080442957x.", "080442957x"},  // kept as found
        {"ISBN 0-306-40615-2", nullptr},  // hyphens break the runs
        {"0306406153", nullptr},
        {"B000123ABC", "B000123ABC"},
        {"item b000123abc", "B000123ABC"},  // typed in lower case
        {"B000123ABCD", nullptr},  // a further letter follows
        {"AB000123ABC", "B000123ABC"},
        {"bB000123ABC", nullptr},  // "b" may not stand before it
        {"xB000123ABC!", "B000123ABC"},
        {"9780306406157 0306406152 B000123ABC", "9780306406157,0306406152,B000123ABC"},
        {"Grüße 9780306406157 — B00012345X", "9780306406157,B00012345X"},
        {"nothing to see here", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The rows are read as UTF-8 because one has letters outside ASCII around its codes.
        EXPECT_EQ(show(embeddedMediaIdentifierCodes(QString::fromUtf8(c.text))),
                  c.expected ? std::string(c.expected) : std::string("<nil>"));
    }
}

TEST(MediaIdentifierCodes, CheckRules)
{
    // EAN weights digits 1 and 3 in turn from the right and needs a multiple of 10: 4006381333931
    // sums to 90, and ending in 2 it gives 91. ISBN weights them 10 down to 1 and needs a multiple
    // of 11: 0306406152 sums to 132. An X counts as 10 and is accepted only in the last place.
    const struct {
        bool (*check)(const QString&);
        const char* input;
        bool valid;
    } cases[] = {
        {_validateEAN, "4006381333931", true},
        {_validateEAN, "4006381333932", false},
        {_validateEAN, "036000291452", true},
        {_validateEAN, "03600029145", false},
        {_validateEAN, "00", true},
        {_validateEAN, "0", false},
        {_validateEAN, "12a4", false},
        {_validateISBN, "0306406152", true},
        {_validateISBN, "080442957X", true},
        {_validateISBN, "080442957x", true},
        {_validateISBN, "0804429571", false},
        {_validateISBN, "030640615", false},
        {_validateISBN, "03064061X2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.check(QString::fromLatin1(c.input)), c.valid);
    }
}

}  // namespace
