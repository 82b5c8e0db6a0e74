// The scanned-code value reads whatever a scanner, a link, a drop or a
// script hands over. Beyond not crashing, every code it gives must hold
// together: valid exactly when it has no error, forms only when valid, and
// the same forms when its own normalized characters are read again.

#include "FuzzSupport.h"
#include "ScannedCode.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

bool isUpperAlphanumeric(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z')))
            return false;
    }
    return true;
}

bool hasNoForms(const ScannedCode& code)
{
    return code.isbn10().isEmpty() && code.isbn13().isEmpty() && code.ean13().isEmpty() && code.upc().isEmpty()
        && code.catalogueNumber().isEmpty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ScannedCode code = ScannedCode::parse(text);
    FUZZ_REQUIRE(code.text() == text);
    FUZZ_REQUIRE(code.isValid() == code.errorDescription().isEmpty());
    FUZZ_REQUIRE(isUpperAlphanumeric(code.normalized()));
    if (!code.isValid()) {
        FUZZ_REQUIRE(hasNoForms(code));
        return 0;
    }
    FUZZ_REQUIRE(code.kind() != ScannedCode::Kind::Unknown && code.hasValidCheckDigit());
    FUZZ_REQUIRE(!code.ean13().isEmpty() || !code.catalogueNumber().isEmpty());
    const ScannedCode again = ScannedCode::parse(code.normalized());
    FUZZ_REQUIRE(again.kind() == code.kind() && again.ean13() == code.ean13() && again.upc() == code.upc()
                 && again.isbn10() == code.isbn10() && again.isbn13() == code.isbn13()
                 && again.catalogueNumber() == code.catalogueNumber());
    if (!code.isbn10().isEmpty())
        FUZZ_REQUIRE(ScannedCode::parse(code.isbn10()).isbn13() == code.isbn13());
    if (!code.upc().isEmpty())
        FUZZ_REQUIRE(ScannedCode::parse(code.upc()).ean13() == code.ean13());
    return 0;
}
