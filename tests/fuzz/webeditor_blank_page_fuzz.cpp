// The editor theme's blank page, as the theme's folder hands it to us:
// either refused with an error, or made with a small
// library template of our own into a page template whose pages (the index
// page with the sharing block, and one more, with their navigation) each
// carry their identifier where the next publish finds it, and read again
// as XML.

#include "FuzzSupport.h"
#include "QUiWebDomain.h"
#include "QUiWebPageHolder.h"
#include "QUiWebPageTemplate.h"

#include <cstddef>
#include <cstdint>

namespace {

// The entry point checks figures taken from this text, so the two must change together: bk:columns
// 2 comes back as numberOfColumns, bk:rows 3 as mediaPerColumn, the item's bk:height 100 as
// rowHeight, and the single bk:cover as exactly one cover XPath.
const QByteArray LibraryTemplate =
    "<bk:library-template xmlns:bk=\"urn:f:bk\" xmlns:bl=\"urn:f:bl\" xmlns:sf=\"urn:f:sf\" xmlns:sfa=\"urn:f:sfa\">"
    "<bk:styles><sf:paragraph-style sfa:ID=\"s\"/></bk:styles>"
    "<bk:page bk:columns=\"2\" bk:rows=\"3\" bk:padding-top=\"5\"/>"
    "<bk:navigation bk:height=\"10\" bk:hide-from-navbar=\"true\"><sf:drawable-shape><sf:geometry>"
    "<sf:position sfa:x=\"0\" sfa:y=\"4\"/></sf:geometry><sf:p><bk:each-shelf><sf:perma-link-field href=\"$link\">"
    "<bk:value-of bk:select=\"shelfName\"/></sf:perma-link-field><bk:separator><sf:br/></bk:separator>"
    "</bk:each-shelf></sf:p><sf:p><bk:current-shelf><bk:each-page><sf:perma-link-field href=\"$link\">"
    "<bk:value-of bk:select=\"pageNumber\"/></sf:perma-link-field></bk:each-page></bk:current-shelf></sf:p>"
    "</sf:drawable-shape></bk:navigation>"
    "<bk:item bk:height=\"100\"><sf:drawable-shape sfa:ID=\"title\" sf:style=\"s\"><sf:geometry>"
    "<sf:position sfa:x=\"1\" sfa:y=\"2\"/></sf:geometry><sf:link sfa:IDREF=\"title\"/></sf:drawable-shape>"
    "<bk:cover sfa:w=\"80\" sfa:h=\"0\"><sf:image/></bk:cover></bk:item></bk:library-template>";

// Binds the bk, sf and sfa prefixes to the same URIs as the library template above, and names its
// style "m", apart from that template's "s".
const QByteArray Magic =
    "<bk:magic xmlns:bk=\"urn:f:bk\" xmlns:sf=\"urn:f:sf\" xmlns:sfa=\"urn:f:sfa\">"
    "<bk:magic-styles><sf:graphic-style sfa:ID=\"m\"/></bk:magic-styles>"
    "<bk:magic-drawables><sf:drawable-shape><sf:geometry><sf:position sfa:x=\"0\" sfa:y=\"0\"/></sf:geometry>"
    "</sf:drawable-shape></bk:magic-drawables></bk:magic>";

// The page reads again, and its metadata names it by its identifier.
void checkPage(const QUiWebPageHolder& page)
{
    // The prefix counts towards the 36 characters, the length of a hyphenated UUID without braces.
    const QString uuid = page.uuidString();
    FUZZ_REQUIRE(uuid.size() == 36 && uuid.startsWith(QUiWebDomain::QUiWebUUIDPrefix));
    FUZZ_REQUIRE(WebEditorXml::attributeValue(
                     WebEditorXml::elementAtPath(page.metadataElement(), QStringLiteral("bl:MDUUID/bl:string")),
                     QStringLiteral("sfa:string"))
                 == uuid);
    // Only a successful parse is asked for here; the reread document is not compared with the
    // page.
    Error error;
    WebEditorXml::DocPtr again = WebEditorXml::parse(WebEditorXml::serialize(page.pageDocument()), &error);
    FUZZ_REQUIRE(again != nullptr);
    WebEditorXml::Node* entry = page.indexPageElement();
    FUZZ_REQUIRE(entry != nullptr);
    FUZZ_REQUIRE(WebEditorXml::serializeNode(entry).contains(uuid.toUtf8()));
    // The entry is a raw pointer, unlike the DocPtr above, so it is removed by hand, and only
    // after its last use.
    WebEditorXml::remove(entry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // One Error serves every call below, so it is read only straight after a call that failed.
    Error error;
    WebEditorXml::DocPtr blank = QUiWebPageTemplate::blankPageFromData(bytes, QStringLiteral("Plain White"), &error);
    // Most arbitrary bytes may end here: a refusal is a valid result as long as it gives a reason.
    if (!blank) {
        FUZZ_REQUIRE(!error.localizedFailureReason().isEmpty());
        return 0;
    }
    // This text is fixed, so a failed parse means a broken constant and not bad input; it stops
    // the run where a refused blank page just returns.
    WebEditorXml::DocPtr library = WebEditorXml::parse(LibraryTemplate, &error, WebEditorXml::Whitespace::Drop);
    FUZZ_REQUIRE(library != nullptr);
    // Both documents are moved in and must not be used afterwards; the pages below are built from
    // the document that the result hands out.
    std::unique_ptr<QUiWebPageTemplate> made =
        QUiWebPageTemplate::make(std::move(blank), std::move(library), &error, Magic);
    if (!made) {
        FUZZ_REQUIRE(error.domain() == QUiWebDomain::ErrorDomain);
        FUZZ_REQUIRE(!error.localizedFailureReason().isEmpty());
        return 0;
    }
    FUZZ_REQUIRE(made->numberOfColumns() == 2 && made->mediaPerColumn() == 3 && made->rowHeight() == 100);
    FUZZ_REQUIRE(made->pageTemplateElement() != nullptr);
    FUZZ_REQUIRE(made->magicElement() != nullptr);
    FUZZ_REQUIRE(made->coverXPaths().size() == 1);
    // The item template is held as a string, so it has to parse on its own, outside the page.
    FUZZ_REQUIRE(WebEditorXml::parse(made->itemTemplateString().toUtf8(), &error) != nullptr);

    // Filled through its address below. Being declared before both page holders, it outlives them,
    // while the sharing block itself is only a raw pointer.
    WebEditorXml::DocPtr sharingHolder;
    const WebEditorXml::Node* sharing =
        sharingBlock(&sharingHolder, made->pageTemplateDocument(), QStringLiteral("phrase"),
                     QStringLiteral("library.control"), QStringLiteral("library.dump"));
    QUiWebPageHolder index(made->pageTemplateDocument());
    index.setAsIndexPage(sharing);
    // Built from the same template document as the index page, so the identifiers compared below
    // must come out different for each holder.
    QUiWebPageHolder second(made->pageTemplateDocument());
    second.setName(QStringLiteral("Books 2"));
    FUZZ_REQUIRE(index.uuidString() != second.uuidString());
    // One group of two pages goes with the one shelf name. This runs before the page checks, so
    // what they serialize and reread includes the navigation.
    appendNavigationToPageHolders({{&index, &second}}, {QStringLiteral("Books")}, *made);
    checkPage(index);
    checkPage(second);
    // No setName call is made on this page, unlike the second one, yet it must answer with this
    // name.
    FUZZ_REQUIRE(index.name() == QStringLiteral("Library"));
    return 0;
}
