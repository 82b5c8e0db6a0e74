// Descriptions from the catalogue: simple HTML read into styled text. The
// first byte chooses whether a base look is given; the rest is the markup.
// Whatever comes in, the text comes out tidy: nothing blank at either end,
// no two blanks in a row, no blank before a line break and at most one
// empty line in a row.

#include "FuzzSupport.h"
#include "MinimalHTMLReading.h"

#include <QFont>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const bool withBase = input.takeByte() & 1;
    BaseTextAttributes base;
    base.character.setFontFamilies({QStringLiteral("Helvetica")});
    base.character.setFontPointSize(11);
    base.paragraph.setAlignment(Qt::AlignJustify);
    const std::unique_ptr<QTextDocument> document = MinimalHTMLReading::attributedStringByMinimallyParsingHTMLString(
        input.restAsUtf8(), withBase ? &base : nullptr);
    FUZZ_REQUIRE(document != nullptr);
    QString text = document->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    if (text.isEmpty())
        return 0;
    FUZZ_REQUIRE(!text.front().isSpace() && !text.back().isSpace());
    FUZZ_REQUIRE(!text.contains(QLatin1String("  ")));
    FUZZ_REQUIRE(!text.contains(QLatin1String(" \n")));
    FUZZ_REQUIRE(!text.contains(QLatin1String("\n\n\n")));
    return 0;
}
