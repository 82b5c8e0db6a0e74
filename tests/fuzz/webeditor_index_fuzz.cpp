// The web editor's domain index, as a user's domain folder hands it to us
// (compressed or not): either refused with the publisher's error, or read
// into sites that each have a name and an element, and whose site folder,
// when there is one, is a plain relative path that cannot leave the domain.

#include "FuzzSupport.h"
#include "QUiWebDomain.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Error error;
    WebEditorXml::DocPtr index = QUiWebDomain::indexFromData(bytes, QStringLiteral("/fuzz/Domain.sites2"), &error);
    if (!index) {
        FUZZ_REQUIRE(error.domain() == QUiWebDomain::ErrorDomain);
        FUZZ_REQUIRE(!error.localizedFailureReason().isEmpty());
        return 0;
    }
    FUZZ_REQUIRE(QUiWebDomain::whyNotAnIndex(index.get()).isEmpty());
    const QList<QUiWebDomain::Site> sites = QUiWebDomain::sites(index.get());
    for (const QUiWebDomain::Site& site : sites) {
        FUZZ_REQUIRE(!site.name.isEmpty());
        FUZZ_REQUIRE(site.element != nullptr);
        const QString folder = QUiWebDomain::siteFolderName(index.get(), site.element);
        FUZZ_REQUIRE(folder.isEmpty()
                     || (folder.startsWith(QStringLiteral("domain-")) && !folder.contains(QStringLiteral(".."))
                         && folder.count(QLatin1Char('/')) == 1));
        QUiWebDomain::themeNameOfSite(index.get(), site.element);
        for (WebEditorXml::Node* page : QUiWebDomain::libraryPagesOfSite(index.get(), site.element))
            FUZZ_REQUIRE(page != nullptr);
    }
    const QString holding = QUiWebDomain::siteNameHoldingLibraryPages(index.get());
    if (!holding.isEmpty() && !sites.isEmpty())
        QUiWebDomain::siteNamed(index.get(), holding);
    // What the run writes back must read again as an index.
    FUZZ_REQUIRE(QUiWebDomain::indexFromData(WebEditorXml::serialize(index.get()), {}, nullptr) != nullptr);
    return 0;
}
