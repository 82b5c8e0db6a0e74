// Price strings and the currency converter service's replies. The first
// byte chooses: bit 0 a reply (1) or a price string (0); bits 1-2 the
// locale the symbols are read in (en_US, en_CA, de_DE, ja_JP). Every amount
// read must be a number, and every rate a reply stores a usable one.

#include "BKCurrency.h"
#include "FuzzSupport.h"
#include "UserDefaults.h"

#include <QLocale>
#include <QTimeZone>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

const QDateTime Now(QDate(2026, 12, 12), QTime(10, 0), QTimeZone::utc());

QLocale localeFor(int index)
{
    switch (index) {
    case 0:
        return QLocale(QLocale::English, QLocale::UnitedStates);
    case 1:
        return QLocale(QLocale::English, QLocale::Canada);
    case 2:
        return QLocale(QLocale::German, QLocale::Germany);
    default:
        return QLocale(QLocale::Japanese, QLocale::Japan);
    }
}

void checkStoredRates()
{
    const QVariantMap rates = UserDefaults::standard().dictionaryForKey(BKCurrency::currencyInformationPreferenceKey);
    for (auto it = rates.cbegin(); it != rates.cend(); ++it) {
        FUZZ_REQUIRE(!it.key().isEmpty());
        const std::optional<double> rate = BKCurrency::conversionRateForCurrencyCode(it.key());
        FUZZ_REQUIRE(rate && std::isfinite(*rate) && *rate > 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const std::uint8_t selector = input.takeByte();

    // Each input starts from the bundled rates alone, in its locale, and no
    // converter service is ever asked.
    QLocale::setDefault(localeFor((selector >> 1) & 3));
    UserDefaults& defaults = UserDefaults::standard();
    defaults.removeObjectForKey(BKCurrency::currencyInformationPreferenceKey);
    defaults.removeObjectForKey(BKCurrency::currencyConverterServiceURLPreferenceKey);
    BKCurrency::resetForTesting([] { return Now; });

    if (selector & 1) {
        const int read = BKCurrency::storeRatesFromConverterServiceReply(input.rest(), Now);
        FUZZ_REQUIRE(read >= -1);
        checkStoredRates();
    } else {
        const QString price = input.restAsUtf8();
        QString code;
        const double value = BKCurrency::valueAndCurrencyCode(price, &code);
        FUZZ_REQUIRE(std::isfinite(value));
        FUZZ_REQUIRE(!code.isEmpty());
        FUZZ_REQUIRE(std::isfinite(BKCurrency::valueInUnitedStatesDollars(price)));
        FUZZ_REQUIRE(std::isfinite(BKCurrency::valueInLocalCurrency(price)));
        BKCurrency::stringValueInPreferredDisplayCurrency(price);
    }
    return 0;
}
