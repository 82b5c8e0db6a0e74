// The European Central Bank's daily file comes from the network. Beyond not
// crashing: a file read gives a day and rates that are finite and above
// zero, the euro's being one; a file refused says why.

#include "ExchangeRates.h"
#include "FuzzSupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString problem;
    const std::optional<catalogue::ExchangeRates::Rates> rates =
        catalogue::ExchangeRates::parseDailyFile(file, &problem);
    FUZZ_REQUIRE(rates.has_value() == problem.isEmpty());
    if (!rates)
        return 0;
    FUZZ_REQUIRE(rates->date.isValid());
    FUZZ_REQUIRE(rates->perEuro.value(QStringLiteral("EUR")) == 1.0);
    for (auto it = rates->perEuro.begin(); it != rates->perEuro.end(); ++it)
        FUZZ_REQUIRE(it.key().size() == 3 && std::isfinite(it.value()) && it.value() > 0);
    return 0;
}
