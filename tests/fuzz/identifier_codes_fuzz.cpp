// Free text as a keyboard scanner or a paste hands it over, searched for
// product identifiers. At most one of each kind comes out, each passing
// its own check and each found in the text.

#include "FuzzSupport.h"
#include "MediaIdentifierCodes.h"
#include "MediaIdentifierCodesPrivate.h"

#include <cstddef>
#include <cstdint>

namespace {

bool isDigits(const QString& text)
{
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<QStringList> codes = MediaIdentifierCodes::embeddedMediaIdentifierCodes(text);
    if (!codes)
        return 0;
    FUZZ_REQUIRE(!codes->isEmpty() && codes->size() <= 3);
    int eans = 0;
    int isbns = 0;
    int asins = 0;
    for (const QString& code : *codes) {
        if (code.size() == 13) {
            ++eans;
            FUZZ_REQUIRE(isDigits(code) && MediaIdentifierCodesPrivate::_validateEAN(code));
            QString digits = code;
            while (digits.size() > 11 && digits.startsWith(QLatin1Char('0')) && !text.contains(digits))
                digits.remove(0, 1);
            FUZZ_REQUIRE(text.contains(digits));
        } else if (code.startsWith(QLatin1String("B000"))) {
            ++asins;
            FUZZ_REQUIRE(code.size() == 10 && code == code.toUpper());
            FUZZ_REQUIRE(text.contains(code, Qt::CaseInsensitive));
        } else {
            ++isbns;
            FUZZ_REQUIRE(MediaIdentifierCodesPrivate::_validateISBN(code));
            FUZZ_REQUIRE(text.contains(code));
        }
    }
    FUZZ_REQUIRE(eans <= 1 && isbns <= 1 && asins <= 1);
    return 0;
}
