// The open catalogues' replies come from the network. The first byte names
// the source whose parsers read the rest ('o' Open Library, 'g' Google
// Books, 'm' MusicBrainz, 'u' UPCitemdb, 'p' Open Products Facts; any
// other byte picks one by its value). Beyond not crashing: a reply is
// either read or refused with a reason, and every product read from one is
// one the cache can keep.

#include "FuzzSupport.h"
#include "GoogleBooksSource.h"
#include "MusicBrainzSource.h"
#include "OpenLibrarySource.h"
#include "OpenProductsFactsSource.h"
#include "UpcItemDbSource.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace catalogue;

QList<ParsedReply> parse(char source, const QByteArray& reply)
{
    switch (source) {
    case 'o': {
        const QUrl covers(QStringLiteral("https://covers.openlibrary.org"));
        return {OpenLibrarySource::parseBooksReply(reply, QStringLiteral("9780140328721"), covers),
                OpenLibrarySource::parseSearchReply(reply, covers)};
    }
    case 'g':
        return {GoogleBooksSource::parseVolumesReply(reply, QStringLiteral("9780553804577")),
                GoogleBooksSource::parseVolumesReply(reply, QString())};
    case 'm': {
        QString problem;
        const std::optional<QStringList> ids = MusicBrainzSource::parseReleaseIds(reply, &problem);
        FUZZ_REQUIRE(ids.has_value() == problem.isEmpty());
        static const QRegularExpression uuid(QStringLiteral("^[0-9a-f-]{36}$"));
        for (const QString& id : ids.value_or(QStringList()))
            FUZZ_REQUIRE(uuid.match(id).hasMatch());
        const QUrl coverArt(QStringLiteral("https://coverartarchive.org"));
        return {MusicBrainzSource::parseRelease(reply, QStringLiteral("0886987654326"), coverArt),
                MusicBrainzSource::parseSearchReply(reply, coverArt)};
    }
    case 'u':
        return {UpcItemDbSource::parseItemsReply(reply, QStringLiteral("0012345678905")),
                UpcItemDbSource::parseItemsReply(reply, QString())};
    default: {
        const ParsedReply product = OpenProductsFactsSource::parseProductReply(reply, QStringLiteral("5901234123457"));
        FUZZ_REQUIRE(product.products.size() <= 1);
        return {product};
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const char sources[] = {'o', 'g', 'm', 'u', 'p'};
    char source = static_cast<char>(data[0]);
    if (source != 'o' && source != 'g' && source != 'm' && source != 'u' && source != 'p')
        source = sources[data[0] % 5];
    const QByteArray reply(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    for (const ParsedReply& parsed : parse(source, reply)) {
        FUZZ_REQUIRE(parsed.ok != !parsed.problem.isEmpty());
        for (const SourceProduct& product : parsed.products)
            FUZZ_REQUIRE(product.problem().isEmpty());
    }
    return 0;
}
