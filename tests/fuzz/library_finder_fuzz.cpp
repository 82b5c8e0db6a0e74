// A search result page from the network, read for the folders its result
// links point into, and each link alone. Whatever comes in, the
// candidates are few, distinct web folders: never a local file, never
// another scheme.

#include "FuzzSupport.h"
#include "QULibraryFinderResultPage.h"

#include <QSet>

#include <cstddef>
#include <cstdint>

namespace {

bool isWebFolder(const QUrl& folder)
{
    return (folder.scheme() == QLatin1String("http") || folder.scheme() == QLatin1String("https"))
        && !folder.host().isEmpty() && !folder.path().isEmpty() && folder.query().isEmpty()
        && (folder.path().endsWith(QLatin1Char('/')) || folder.path().endsWith(QLatin1String("quindlelibrary")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const QByteArray page = input.rest();
    const QUrl pageUrl(QStringLiteral("https://search.example/search?q=x"));
    for (const QString& selector : {QStringLiteral("//a[@class='l']"), QStringLiteral("//a/@href")}) {
        const std::optional<QList<QUrl>> folders = QULibraryFinderResultPage::candidateFolders(page, pageUrl, selector);
        FUZZ_REQUIRE(folders.has_value());
        FUZZ_REQUIRE(folders->size() <= QULibraryFinderResultPage::MaximumCandidates);
        QSet<QString> seen;
        for (const QUrl& folder : *folders) {
            FUZZ_REQUIRE(isWebFolder(folder));
            FUZZ_REQUIRE(!seen.contains(folder.toString()));
            seen.insert(folder.toString());
            FUZZ_REQUIRE(QULibraryFinderResultPage::controlFileUrl(folder).host() == folder.host());
        }
    }
    const QUrl folder = QULibraryFinderResultPage::candidateFolderForLink(pageUrl.resolved(QUrl(input.restAsUtf8())));
    FUZZ_REQUIRE(folder.isEmpty() || isWebFolder(folder));
    return 0;
}
