// What a template bundle holds that the application reads: its strings
// table, and its page template, read once with libxml2 and written out
// around its item row. The first byte chooses which; the rest is the file.
// A strings table read with a fault gives nothing at all; a page template
// is either refused with the template error or gives pages that hold every
// item block given, each once.

#include "FuzzSupport.h"
#include "QUAbstractTemplate.h"
#include "QUHTMLPageTemplate.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    if (input.takeByte() & 1) {
        Error error;
        const std::optional<QUHTMLPageTemplate> page = QUHTMLPageTemplate::fromData(input.rest(), &error);
        if (!page) {
            FUZZ_REQUIRE(error.domain() == QUHTMLPageTemplate::ErrorDomain);
            FUZZ_REQUIRE(error.code() == QUHTMLPageTemplate::InvalidTemplateError);
            return 0;
        }
        FUZZ_REQUIRE(page->columnsPerPage() >= 1 && page->columnsPerPage() <= QUHTMLPageTemplate::MaximumColumnsPerPage);
        FUZZ_REQUIRE(page->mediaPerColumn() >= 0);
        const QStringList blocks = {QStringLiteral("\x01" "one\x02"), QStringLiteral("\x01" "two\x02"),
                                    QStringLiteral("\x01" "three\x02")};
        const QString text = page->pageWithMediumBlocks(blocks);
        const QString empty = page->pageWithMediumBlocks({});
        const qsizetype fitting =
            page->mediaPerPage() == 0 ? blocks.size() : std::min<qsizetype>(blocks.size(), page->mediaPerPage());
        for (qsizetype i = 0; i < blocks.size(); ++i)
            FUZZ_REQUIRE(text.count(blocks[i]) - empty.count(blocks[i]) == (i < fitting ? 1 : 0));
        return 0;
    }
    int errorLine = 0;
    const QHash<QString, QString> strings = QUAbstractTemplate::stringsTableFromData(input.rest(), &errorLine);
    FUZZ_REQUIRE(errorLine >= 0);
    if (errorLine > 0)
        FUZZ_REQUIRE(strings.isEmpty());
    return 0;
}
